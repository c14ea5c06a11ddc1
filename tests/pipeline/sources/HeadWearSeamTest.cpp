// Across the seam: the Pipeline's own engine carries the head-wear stage, so a worn item chosen on the
// Pipeline shows on the face in the pictures it sends.
#include "../PipelineTestSupport.h"
#include "pipeline/FilterState.h"
#include "pipeline/Sources.h"

#include <opencv2/core.hpp>

#include <filesystem>

using namespace pipeline;
using namespace pipeline::testing;

namespace {

const fs::path sample = fs::path(QUILLORA_SOURCE_DIR) / "resources/media/generated/sample.mp4";

cv::Mat copyOf(CountingSink& sink)
{
    std::lock_guard g(sink.lock);
    const auto& p = sink.last;
    return cv::Mat(p->height(), p->width(), CV_8UC4, p->data(), p->bytesPerRow()).clone();
}

TEST(HeadWearSeam, AWornHatShowsInThePicturesSent)
{
    if (!fs::exists(sample))
        GTEST_SKIP() << "sample clip not made (scripts/setup.d/30-media.sh)";
    TempDir dir;
    platform::Defaults store{dir.path / "settings.json"};
    Pipeline::Options o = quietOptions(store, dir.path);
    auto owned = std::make_unique<CountingSink>();
    CountingSink& sink = *owned;
    o.sink = std::move(owned);
    Pipeline p(std::move(o));
    p.filters().setEffect(facetta::Effect::none);
    p.sources().openVideo(sample.string());
    ASSERT_TRUE(pumpUntil([&] { return sink.sent() >= 20; }, 30s));
    // Paused, the same picture is rendered again and again: only the wear can change it.
    p.sources().toggleVideoPause();
    int mark = sink.sent();
    ASSERT_TRUE(pumpUntil([&] { return sink.sent() >= mark + 15; }, 30s));
    const cv::Mat bare = copyOf(sink);

    p.filters().setWorn({{facetta::AccessoryKind::hat, "tophat"}});
    mark = sink.sent();
    ASSERT_TRUE(pumpUntil([&] { return sink.sent() >= mark + 15; }, 30s));
    const cv::Mat worn = copyOf(sink);
    cv::Mat diff;
    cv::absdiff(bare, worn, diff);
    EXPECT_GT(cv::countNonZero(diff.reshape(1) > 40), 3000);
}

}  // namespace
