// The outputs as a list of frame consumers: each gets the picture it asks for, and each distinct
// picture is made once a frame.
#include "../PipelineTestSupport.h"

#include "pipeline/FilterState.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/Recording.h"

#include <cstring>

using namespace pipeline;
using namespace pipeline::testing;

namespace {

// What one consumer was given. It is shared with the test because the consumer itself is handed
// over to the Pipeline. Taking a picture locks it; the test reads without the lock, which holds
// only after the frame queue has been drained.
struct Received {
    std::mutex lock;
    std::vector<platform::PixelBufferRef> pictures;
    std::vector<int> order;  // the feed's sequence number of each picture
};

class TestConsumer final : public FrameConsumer {
public:
    TestConsumer(std::optional<PictureWant> wants, std::shared_ptr<Received> into,
                 std::shared_ptr<std::atomic<int>> seq)
        : wants_(wants)
        , into_(std::move(into))
        , seq_(std::move(seq))
    {
    }
    // The answer is fixed when the consumer is made and the argument is not used. An empty answer
    // means that no picture is to be handed over for this frame.
    std::optional<PictureWant> want(bool) const override { return wants_; }
    void take(const platform::PixelBufferRef& picture) override
    {
        std::lock_guard g(into_->lock);
        into_->pictures.push_back(picture);
        // The counter is shared by all the consumers of a test, so the number taken is the
        // picture's place in the whole feed and not in this consumer's own list.
        into_->order.push_back((*seq_)++);
    }

private:
    std::optional<PictureWant> wants_;
    std::shared_ptr<Received> into_;
    std::shared_ptr<std::atomic<int>> seq_;
};

// Adds the three colour bytes of a four-byte pixel. The dark half gives 3 × 20 = 60 and the bright
// half 3 × 230 = 690, well clear of the limits 100 and 600 used below.
int brightness(const platform::PixelBuffer& b, int x, int y)
{
    const std::uint8_t* px = b.row(y) + 4 * x;
    return px[0] + px[1] + px[2];
}

TEST(FrameConsumers, EachGetsThePictureItWantsAndEqualWantsShareOne)
{
    quillora::test::QuietPipeline quiet;
    Pipeline& p = quiet.pipeline;
    CountingSink* sink = quiet.sink;
    ASSERT_TRUE(p.hasEngine());
    p.filters().set(Param::mirrorPreview, true);
    p.filters().set(Param::filtersOn, false);  // the output is the picture as it comes
    p.recording().setVerticalRecording(true);  // the engine keeps what the tall cuts are made from

    // Equal wants come in pairs, so that sharing can be told from making the same picture twice.
    // The empty want stands last because it takes no sequence number; before the others it would
    // shift their order against their index.
    const struct {
        const char* name;
        std::optional<PictureWant> want;
    } cases[] = {
        {"wide", PictureWant{}},
        {"wide mirrored", PictureWant{false, true}},
        {"wide mirrored again", PictureWant{false, true}},
        {"tall mirrored", PictureWant{true, true, 720, 1280}},
        {"tall mirrored again", PictureWant{true, true, 720, 1280}},
        {"tall at a size no output had", PictureWant{true, false, 540, 960}},
        {"nothing now", std::nullopt},
    };
    auto seq = std::make_shared<std::atomic<int>>(0);
    std::vector<std::shared_ptr<Received>> got;
    for (const auto& c : cases) {
        got.push_back(std::make_shared<Received>());
        p.frames().addFrameConsumer(std::make_unique<TestConsumer>(c.want, got.back(), seq));
    }

    // Dark on the left, bright on the right.
    auto picture = platform::PixelBuffer::create(1920, 1080);
    for (int y = 0; y < 1080; ++y) {
        // A row has 1920 pixels of four bytes, so 960 × 4 bytes is its left half. Filling row by
        // row leaves any padding between rows out of the sum.
        std::memset(picture->row(y), 20, 960 * 4);
        std::memset(picture->row(y) + 960 * 4, 230, 960 * 4);
    }
    // The delivery runs on the engine's queue and holds its own reference to the picture. Draining
    // the queue lets it finish before the results are read.
    p.toEngine("test: picture", [&p, picture](facetta::FilterEngine&) { p.frames().deliverFrame(picture); });
    p.drainFrameQueue();

    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(got[i]->pictures.size(), cases[i].want ? 1u : 0u);
        if (!got[i]->pictures.empty()) {
            EXPECT_EQ(got[i]->order.front(), int(i)) << "fed in the order they were added";
        }
    }
    ASSERT_EQ(sink->sent(), 1);
    const auto& wide = got[0]->pictures.at(0);
    EXPECT_EQ(wide, sink->last) << "the true picture is the virtual camera's";
    EXPECT_LT(brightness(*wide, 200, 540), 100);

    const auto& mirrored = got[1]->pictures.at(0);
    EXPECT_EQ(mirrored, got[2]->pictures.at(0)) << "made once, shared";
    EXPECT_NE(mirrored, wide);
    // Column 200 of the mirrored picture comes from column 1919 − 200 = 1719, in the bright half,
    // and column 1700 comes from 219, in the dark one.
    EXPECT_GT(brightness(*mirrored, 200, 540), 600) << "the mirrored picture's left is the picture's right";
    EXPECT_LT(brightness(*mirrored, 1700, 540), 100);

    const auto& tall = got[3]->pictures.at(0);
    EXPECT_EQ(tall, got[4]->pictures.at(0)) << "made once, shared";
    EXPECT_EQ(tall->width(), 720);
    EXPECT_EQ(tall->height(), 1280);
    const auto& other = got[5]->pictures.at(0);
    EXPECT_EQ(other->width(), 540);
    EXPECT_EQ(other->height(), 960);
}

TEST(FrameConsumers, NoConsumerIsIgnored)
{
    quillora::test::QuietPipeline quiet;
    Pipeline& p = quiet.pipeline;
    CountingSink* sink = quiet.sink;
    ASSERT_TRUE(p.hasEngine());
    // Adding nothing must leave the feed as it was: the next picture still reaches the camera sink
    // and counts as one rendered frame.
    p.frames().addFrameConsumer(nullptr);
    auto picture = platform::PixelBuffer::create(640, 360);
    p.toEngine("test: picture", [&p, picture](facetta::FilterEngine&) { p.frames().deliverFrame(picture); });
    p.drainFrameQueue();
    EXPECT_EQ(sink->sent(), 1);
    EXPECT_EQ(p.frames().frameCounters().rendered, 1u);
}

}  // namespace
