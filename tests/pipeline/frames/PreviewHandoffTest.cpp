// The preview hand-off: a main thread that does not keep up never starves the virtual camera.
#include "../PipelineTestSupport.h"
#include "pipeline/FrameRoad.h"

#include <cstring>

using namespace pipeline;
using namespace pipeline::testing;
using quillora::test::pumpQtEvents;

namespace {

TEST(PreviewHandoff, ABusyMainThreadGetsOnlyTheNewestPictureAndTheCameraGetsThemAll)
{
    quillora::test::QuietPipeline quiet;
    Pipeline& p = quiet.pipeline;
    CountingSink* sink = quiet.sink;
    ASSERT_TRUE(p.hasEngine());
    int previews = 0;
    QObject::connect(&p.frames(), &FrameRoad::previewReady,
                     [&](const QImage&, std::optional<double>) { ++previews; });

    // Far more pictures than the output pool holds, with no main-thread events turned meanwhile.
    constexpr int pictures = 20;
    for (int i = 0; i < pictures; ++i) {
        auto picture = platform::PixelBuffer::create(640, 360);
        std::memset(picture->data(), 40 + i, picture->bytesPerRow() * std::size_t(picture->height()));
        p.toEngine("picture", [&p, picture](facetta::FilterEngine&) { p.frames().deliverFrame(picture); });
        p.drainFrameQueue();
    }
    EXPECT_EQ(sink->sent(), pictures);
    EXPECT_EQ(p.frames().frameCounters().dropped, 0u);

    // The main thread shows one picture for all of them, and later pictures are shown again.
    ASSERT_TRUE(pumpUntil([&] { return previews >= 1; }));
    pumpQtEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(previews, 1);
    auto picture = platform::PixelBuffer::create(640, 360);
    std::memset(picture->data(), 90, picture->bytesPerRow() * std::size_t(picture->height()));
    p.toEngine("picture", [&p, picture](facetta::FilterEngine&) { p.frames().deliverFrame(picture); });
    ASSERT_TRUE(pumpUntil([&] { return previews == 2; }));
}

}  // namespace
