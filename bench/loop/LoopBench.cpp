// Unattended mode's costs at 1080p: one away tick beyond the render (the loop picture plus a soften
// or a dissolve with the live picture), baking a 30 s loop (against reading it in one pass, the
// baseline; the wall time is the figure), and how many repeats found their next
// pass without a picture ready. The clip is made here with the recorder the app uses.
#include "outputs/away/LoopBaker.h"
#include "outputs/away/LoopPlayer.h"
#include "outputs/recorder/Recorder.h"
#include "pipeline/AwayMix.h"
#include "platform/HostClock.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr int W = 1920, H = 1080;

const std::filesystem::path& clip()
{
    static const std::filesystem::path file = [] {
        auto path = std::filesystem::temp_directory_path() / ("quillora-loop-bench-" + std::to_string(getpid()) + ".mp4");
        outputs::Recorder::Options options;
        options.maxPendingFrames = 1 << 20;
        auto recorder = outputs::Recorder::create(path, W, H, false, 10'000'000, options);
        std::vector<double> across(W), down(H);
        for (int i = 0; i < 900; ++i) {  // 30 s; the last part replays from 1 s on
            const int shown = i >= 600 ? i - 570 : i;
            // The wave is a product of a row and a column term: each worked out once per picture.
            for (int x = 0; x < W; ++x)
                across[std::size_t(x)] = std::sin(x * 0.004 + shown * 0.05);
            for (int y = 0; y < H; ++y)
                down[std::size_t(y)] = std::cos(y * 0.006 - shown * 0.03);
            auto b = platform::PixelBuffer::create(W, H);
            for (int y = 0; y < H; ++y) {
                std::uint8_t* row = b->row(y);
                for (int x = 0; x < W; ++x) {
                    const double wave = across[std::size_t(x)] * down[std::size_t(y)];
                    row[4 * x] = std::uint8_t(90 + 60 * wave);
                    row[4 * x + 1] = std::uint8_t(128 + 100 * wave);
                    row[4 * x + 2] = std::uint8_t(150 - 50 * wave);
                    row[4 * x + 3] = 255;
                }
            }
            recorder->appendFrame(b, 1000.0 + i / 30.0);
        }
        std::promise<void> done;
        recorder->finish([&](auto) { done.set_value(); });
        done.get_future().wait();
        return path;
    }();
    return file;
}

void BM_Bake30s(benchmark::State& state)
{
    clip();  // made before the clock starts: only the bake is timed
    for (auto _ : state) {
        auto meta = outputs::LoopBaker::bake(clip());
        benchmark::DoNotOptimize(meta);
        state.counters["length_s"] = meta.length();
    }
}

// The baseline of the same run: the clip read in one pass (one decoder on its own threads).
void BM_Bake30sOnePass(benchmark::State& state)
{
    clip();
    for (auto _ : state) {
        auto pictures = outputs::LoopBaker::readPictures(clip(), 1);
        auto meta = outputs::LoopBaker::findLoop(pictures.signatures, pictures.times);
        benchmark::DoNotOptimize(meta);
        state.counters["length_s"] = meta.length();
    }
}

// One tick as the away timer runs it, 30 a second in real time, with a soften or a dissolve.
void awayTicks(benchmark::State& state, bool soften)
{
    auto player = outputs::LoopPlayer::open(clip(), {std::uint32_t(1), false});
    if (!player) {
        state.SkipWithError("the loop does not open");
        return;
    }
    pipeline::AwayMixer mixer;
    auto live = platform::PixelBuffer::create(W, H);
    std::memset(live->data(), 120, live->byteCount());
    const double t0 = platform::HostClock::now();
    int ticks = 0;
    double worst = 0;
    for (auto _ : state) {
        // The tick's deadline: pictures become due at the pace of the clock, as in the app.
        const double due = t0 + ticks / 30.0;
        while (platform::HostClock::now() < due)
            std::this_thread::yield();
        const double start = platform::HostClock::now();
        auto picture = player->nextFrame(start);
        platform::PixelBufferRef out;
        if (picture)
            out = soften ? mixer.soften(*picture, 0.6) : mixer.dissolve(*live, *picture, 0.5);
        benchmark::DoNotOptimize(out);
        worst = std::max(worst, platform::HostClock::now() - start);
        ++ticks;
        state.SetIterationTime(platform::HostClock::now() - start);
    }
    state.counters["worst_ms"] = worst * 1000;
    state.counters["repeats"] = player->repeats();
    state.counters["repeats_waited"] = player->repeatsThatWaited();
}

void BM_AwayTickSoften(benchmark::State& state)
{
    awayTicks(state, true);
}
void BM_AwayTickDissolve(benchmark::State& state)
{
    awayTicks(state, false);
}

BENCHMARK(BM_Bake30s)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Bake30sOnePass)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AwayTickSoften)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(900);
BENCHMARK(BM_AwayTickDissolve)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(900);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(clip());
    return 0;
}
