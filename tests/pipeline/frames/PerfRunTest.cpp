// The developer performance run's frame samples: with QV_PERF "1" (set for this program by CTest)
// every rendered frame leaves one sample and every preview picture is counted.
#include "../PipelineTestSupport.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/Sources.h"

#include <algorithm>

using namespace pipeline;
using namespace pipeline::testing;

TEST(PerfRun, EveryRenderedFrameLeavesASampleAndThePreviewsAreCounted)
{
    const fs::path sample = fs::path(QUILLORA_SOURCE_DIR) / "resources/media/generated/sample.mp4";
    if (!fs::exists(sample))
        GTEST_SKIP() << "sample clip not made (scripts/setup.d/30-media.sh)";
    ASSERT_TRUE(FrameRoad::perfRun()) << "QV_PERF=1 did not reach the test";
    TempDir dir;
    platform::Defaults store{dir.path / "settings.json"};
    Pipeline p(quietOptions(store, dir.path));
    EXPECT_TRUE(p.frames().perfTimes().empty());

    p.sources().openVideo(sample.string());
    const auto renderedSamples = [&] {
        const auto all = p.frames().perfTimes();
        return std::count_if(all.begin(), all.end(), [](const FrameRoad::PerfSample& s) { return s.engine > 0; });
    };
    ASSERT_TRUE(pumpUntil([&] { return renderedSamples() >= 10 && p.frames().perfShown() >= 5; }, 60s));
    p.sources().stopSources();
    p.drainFrameQueue();
    const auto samples = p.frames().perfTimes();
    // A frame without an output buffer leaves a sample with no engine time.
    std::size_t rendered = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_GE(samples[i].engine, 0) << i;
        EXPECT_GE(samples[i].ms, samples[i].engine) << i;
        rendered += samples[i].engine > 0;
        if (i > 0) {
            EXPECT_GT(samples[i].start, samples[i - 1].start) << i;
        }
    }
    EXPECT_GE(rendered, 10u);
    p.frames().clearPerfTimes();
    EXPECT_TRUE(p.frames().perfTimes().empty());
}
