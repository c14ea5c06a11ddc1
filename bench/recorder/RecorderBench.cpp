// Recorder cost per 1080p picture (BGRA → YUV 4:2:0 conversion + H.264 encode + mux) at the preset the
// recorder uses, on all cores and confined to two. Pictures are fed as fast as the encoder takes them,
// so frames/s is the sustainable rate; cpu_ms is the process CPU time per picture.
#include "outputs/recorder/Recorder.h"
#include "platform/PixelBuffer.h"
#include "platform/av/AvHandles.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int W = 1920, H = 1080;

double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// A camera-like picture: smooth gradient, some sensor noise, and a square that moves.
void paint(platform::PixelBuffer& b, int frame, std::mt19937& rng)
{
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < b.height(); ++y) {
        std::uint8_t* row = b.row(y);
        for (int x = 0; x < b.width(); ++x) {
            const int n = noise(rng);
            row[x * 4 + 0] = std::uint8_t(std::clamp(x * 255 / W + n, 0, 255));
            row[x * 4 + 1] = std::uint8_t(std::clamp(y * 255 / H + n, 0, 255));
            row[x * 4 + 2] = std::uint8_t(std::clamp(128 + n, 0, 255));
            row[x * 4 + 3] = 255;
        }
    }
    const int x0 = (frame * 9) % (W - 200), y0 = (frame * 5) % (H - 200);
    for (int y = y0; y < y0 + 200; ++y)
        std::memset(b.row(y) + x0 * 4, 230, 200 * 4);
}

class Cores {
public:
    explicit Cores(int count)
    {
        sched_getaffinity(0, sizeof saved_, &saved_);
        if (count <= 0)
            return;
        cpu_set_t set;
        CPU_ZERO(&set);
        int added = 0;
        for (int c = 0; c < CPU_SETSIZE && added < count; ++c)
            if (CPU_ISSET(c, &saved_)) {
                CPU_SET(c, &set);
                ++added;
            }
        sched_setaffinity(0, sizeof set, &set);
    }
    ~Cores() { sched_setaffinity(0, sizeof saved_, &saved_); }

private:
    cpu_set_t saved_;
};

void BM_Record1080p(benchmark::State& state)
{
    const int cores = int(state.range(0));
    static const char* const presets[] = {"ultrafast", "superfast", "veryfast"};
    outputs::RecorderOptions options;
    if (state.range(1) >= 0)
        options.preset = presets[state.range(1)];

    Cores pin(cores);  // threads made from here on (encoder, queue) inherit it
    const auto chosen = outputs::recorderEncoder();
    state.SetLabel(options.preset.empty() ? "default: " + chosen.preset + " " + chosen.x264Params
                                          : options.preset + " " + options.x264Params);
    const auto file = std::filesystem::temp_directory_path() /
                      ("quillora-bench-" + std::to_string(getpid()) + ".mp4");
    std::filesystem::remove(file);
    const auto format = outputs::recordingFormat(false, 1080);
    auto recorder = outputs::Recorder::create(file, format.width, format.height, false, format.bitRate, options);
    platform::PixelBufferPool pool(W, H, 3);
    // Three distinct pictures, painted once, shown in turn (painting is not the recorder's cost).
    std::mt19937 rng(7);
    std::vector<std::vector<std::uint8_t>> pictures;
    for (int i = 0; i < 3; ++i) {
        auto b = platform::PixelBuffer::create(W, H);
        paint(*b, i * 40, rng);
        pictures.emplace_back(b->data(), b->data() + b->byteCount());
    }
    int frame = 0;
    double t = 1000.0;
    const double cpuStart = processCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        platform::PixelBufferRef b;
        while (!(b = pool.take()))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto& p = pictures[std::size_t(frame % 3)];
        std::memcpy(b->data(), p.data(), p.size());
        recorder->appendFrame(b, t);
        t += 1.0 / 30;
        ++frame;
    }
    std::promise<void> done;
    recorder->finish([&](std::optional<std::filesystem::path>) { done.set_value(); });
    done.get_future().wait();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double cpu = processCpuSeconds() - cpuStart;
    state.counters["frames_per_s"] = double(frame) / wall;
    state.counters["cpu_ms_per_frame"] = cpu * 1000.0 / frame;
    state.counters["dropped"] = double(recorder->droppedFrames());
    recorder.reset();
    std::filesystem::remove(file);
}
// preset -1: the recorder's own default.
BENCHMARK(BM_Record1080p)
    ->ArgsProduct({{0, 2}, {-1, 0, 1, 2}})
    ->ArgNames({"cores", "preset"})
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The general path, for pictures of another size than the movie: 1080p BGRA scaled into a 720p movie.
void BM_ScaleBgra1080pToYuv720p(benchmark::State& state)
{
    auto src = platform::PixelBuffer::create(W, H);
    std::mt19937 rng(3);
    paint(*src, 0, rng);
    const platform::av::Frame dst = platform::av::makeFrame();
    dst->format = AV_PIX_FMT_YUV420P;
    dst->width = 1280;
    dst->height = 720;
    av_frame_get_buffer(dst.get(), 64);
    const platform::av::Scaler sws(sws_getContext(W, H, AV_PIX_FMT_BGRA, 1280, 720, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                                  nullptr, nullptr, nullptr));
    sws_setColorspaceDetails(sws.get(), sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0,
                             0, 1 << 16, 1 << 16);
    const std::uint8_t* in[4] = {src->data(), nullptr, nullptr, nullptr};
    const int inStride[4] = {int(src->bytesPerRow()), 0, 0, 0};
    for (auto _ : state)
        sws_scale(sws.get(), in, inStride, 0, H, dst->data, dst->linesize);
}
BENCHMARK(BM_ScaleBgra1080pToYuv720p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
