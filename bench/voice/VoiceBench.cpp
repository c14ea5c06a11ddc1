// The voice changer's cost on one core: VoiceProcessor per 10 ms block (480 samples) in every mode,
// a new processor's first blocks and the block at a change of voice, and SoundMix.mix with all three
// slots playing. Each benchmark reports the median and the worst block in milliseconds of the
// thread's own CPU time beside the goals (1.5 ms median and 4 ms worst per block; 0.1 ms per mix).
#include "bench/OneCore.h"
#include "voice/SoundMix.h"
#include "voice/VoiceProcessor.h"
#include "voice/VoiceSettings.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace {

// The block's own work: this thread's CPU time, so that a preemption on a busy machine does not count.
double threadMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// A voice-like test signal: a gliding buzz with noise.
std::vector<float> voiceLike(int count)
{
    std::vector<float> v(static_cast<std::size_t>(count));
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0, 0.02f);
    double phase = 0;
    for (int i = 0; i < count; ++i) {
        const double f = 140 + 40 * std::sin(2 * std::numbers::pi * 0.5 * i / 48000);
        phase += 2 * std::numbers::pi * f / 48000;
        v[std::size_t(i)] = float(0.3 * std::sin(phase) + 0.1 * std::sin(3 * phase)) + noise(rng);
    }
    return v;
}

void report(benchmark::State& state, std::vector<double>& ms, double medianGoal, double worstGoal)
{
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2], worst = ms.back();
    state.counters["p999_ms"] = ms[std::min(ms.size() - 1, ms.size() * 999 / 1000)];
    state.counters["median_ms"] = median;
    state.counters["worst_ms"] = worst;
    state.counters["median_goal_ms"] = medianGoal;
    if (worstGoal < 1e9)
        state.counters["worst_goal_ms"] = worstGoal;
    state.counters["within_goals"] = median <= medianGoal && worst <= worstGoal ? 1 : 0;
}

void BM_VoiceProcessor(benchmark::State& state, voice::VoiceSettings settings)
{
    bench::pinToOneCore();
    const auto input = voiceLike(48000 * 10);
    voice::VoiceProcessor p;
    std::vector<float> block(480);
    std::size_t at = 0;
    // Past priming first: the goal is about steady blocks.
    for (int i = 0; i < 100; ++i) {
        std::copy_n(input.begin() + long(at), 480, block.begin());
        p.process(block.data(), 480, settings);
        at += 480;
    }
    std::vector<double> ms;
    ms.reserve(std::size_t(state.max_iterations));
    for (auto _ : state) {
        if (at + 480 > input.size())
            at = 0;
        std::copy_n(input.begin() + long(at), 480, block.begin());
        at += 480;
        const double t0 = threadMs();
        p.process(block.data(), 480, settings);
        ms.push_back(threadMs() - t0);
        benchmark::DoNotOptimize(block.data());
    }
    report(state, ms, 1.5, 4.0);
}

// The blocks a steady run leaves out: a new processor's first blocks (priming, then the first
// pitched block) and the block at each change of voice, cycling through the modes. Each iteration is
// one new processor, made outside the timing as an audio path makes it ahead.
void BM_VoiceStartAndSwitch(benchmark::State& state)
{
    bench::pinToOneCore();
    const auto input = voiceLike(48000 * 10);
    const voice::VoiceMode cycle[] = {voice::VoiceMode::monster, voice::VoiceMode::chipmunk, voice::VoiceMode::alien,
                                      voice::VoiceMode::off, voice::VoiceMode::chipmunk, voice::VoiceMode::monster};
    std::vector<float> block(480);
    std::vector<double> firstMs, switchMs;
    for (auto _ : state) {
        state.PauseTiming();
        auto p = voice::VoiceProcessor::make();
        state.ResumeTiming();
        std::size_t at = 0;
        for (std::size_t m = 0; m < std::size(cycle); ++m) {
            const auto settings = voice::effectiveSettings(cycle[m], {});
            double worst = 0;
            // The first mode's blocks run through priming into its first pitched blocks.
            for (int i = 0; i < (m == 0 ? 20 : 5); ++i) {
                std::copy_n(input.begin() + long(at), 480, block.begin());
                at += 480;
                const double t0 = threadMs();
                p->process(block.data(), 480, settings);
                worst = std::max(worst, threadMs() - t0);
            }
            (m == 0 ? firstMs : switchMs).push_back(worst);
        }
    }
    auto worstOf = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    auto medianOf = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["first_blocks_median_worst_ms"] = medianOf(firstMs);
    state.counters["first_blocks_worst_ms"] = worstOf(firstMs);
    state.counters["switch_median_worst_ms"] = medianOf(switchMs);
    state.counters["switch_worst_ms"] = worstOf(switchMs);
    state.counters["worst_goal_ms"] = 4.0;
}

class RunningClock : public voice::PlayerClock {
public:
    std::optional<double> mediaTimeAt(double hostTime) const override { return std::fmod(hostTime, 9.0); }
};

void writeTone(const std::filesystem::path& path, double hz)
{
    const std::uint32_t n = 48000 * 10;
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    u32(36 + n * 4);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(3);
    u16(1);
    u32(48000);
    u32(48000 * 4);
    u16(4);
    u16(32);
    f.write("data", 4);
    u32(n * 4);
    for (std::uint32_t i = 0; i < n; ++i) {
        const float v = 0.3f * float(std::sin(2 * std::numbers::pi * hz * i / 48000));
        f.write(reinterpret_cast<const char*>(&v), 4);
    }
}

void BM_SoundMixThreeSlots(benchmark::State& state)
{
    bench::pinToOneCore();
    const auto dir = std::filesystem::temp_directory_path() / ("quillora-voice-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    voice::SoundMix mix;
    std::vector<std::shared_ptr<voice::SoundTrack>> tracks;
    for (int slot = 0; slot < 3; ++slot) {
        const auto file = dir / ("tone" + std::to_string(slot) + ".wav");
        writeTone(file, 220.0 * (slot + 1));
        auto t = voice::SoundTrack::open(file);
        if (!t || !t->waitForChunk(0, 30) || !t->waitForChunk(1, 30)) {
            state.SkipWithError("the tone could not be decoded");
            return;
        }
        tracks.push_back(t);
        mix.setSource(slot, voice::SoundMix::Source{t, std::make_shared<RunningClock>(), 0.5f});
    }
    mix.setMicrophone(0.8f, false);
    voice::SoundMix::State mixState;
    const auto input = voiceLike(480);
    std::vector<float> block(480);
    double host = 1.0;
    std::vector<double> ms;
    ms.reserve(std::size_t(state.max_iterations));
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), block.begin());
        host += 0.01;
        if (host > 8.5)
            host = 1.0;
        const double t0 = threadMs();
        mix.mix(block.data(), 480, host, mixState);
        ms.push_back(threadMs() - t0);
        benchmark::DoNotOptimize(block.data());
    }
    report(state, ms, 0.1, 1e9);  // the mix's goal is its median
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK_CAPTURE(BM_VoiceProcessor, off, voice::effectiveSettings(voice::VoiceMode::off, {}));
BENCHMARK_CAPTURE(BM_VoiceProcessor, monster, voice::effectiveSettings(voice::VoiceMode::monster, {}));
BENCHMARK_CAPTURE(BM_VoiceProcessor, chipmunk, voice::effectiveSettings(voice::VoiceMode::chipmunk, {}));
BENCHMARK_CAPTURE(BM_VoiceProcessor, alien, voice::effectiveSettings(voice::VoiceMode::alien, {}));
BENCHMARK_CAPTURE(BM_VoiceProcessor, custom_everything, voice::VoiceSettings{-4, 50, 50, 50, 50});
BENCHMARK(BM_VoiceStartAndSwitch)->Iterations(40);
BENCHMARK(BM_SoundMixThreeSlots);

BENCHMARK_MAIN();
