// Virtual camera latency: from the application's VirtualCameraSink::send to the moment the running
// quillora-camera program has written the converted picture to its output (a FIFO standing in for the
// v4l2loopback device, read here), at 1920x1080. Also the two stages alone.

#include "camera_extension/YuyvConverter.h"
#include "camera_extension/protocol/SinkProtocol.h"
#include "outputs/VirtualCameraSink.h"
#include "platform/PixelBuffer.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kYuyvBytes = std::size_t(1920) * 2 * 1080;

QCoreApplication& app()
{
    static int argc = 1;
    static char arg0[] = "vcam_bench";
    static char* argv[] = {arg0, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// Reads whole pictures from the FIFO; notes when each bright (relayed) one was complete.
class Drain {
public:
    explicit Drain(std::string path) : path_(std::move(path))
    {
        thread_ = std::thread([this] {
            const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
            std::vector<std::uint8_t> frame(kYuyvBytes);
            for (;;) {
                std::size_t got = 0;
                while (got < frame.size()) {
                    const ssize_t n = ::read(fd, frame.data() + got, frame.size() - got);
                    if (n <= 0)
                        break;
                    got += std::size_t(n);
                }
                if (got < frame.size())
                    break;
                if (frame[0] > 200) {  // white from the app, not the dark placeholder
                    std::lock_guard<std::mutex> hold(mutex_);
                    ++relayed_;
                    lastAt_ = Clock::now();
                    changed_.notify_all();
                }
            }
            ::close(fd);
        });
    }
    ~Drain() { thread_.join(); }

    // Waits for relayed picture number `n`; its completion time.
    std::optional<Clock::time_point> waitFor(std::uint64_t n)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        if (!changed_.wait_for(hold, std::chrono::seconds(5), [&] { return relayed_ >= n; }))
            return std::nullopt;
        return lastAt_;
    }
    std::uint64_t relayed()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return relayed_;
    }

private:
    std::string path_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t relayed_ = 0;
    Clock::time_point lastAt_;
    std::thread thread_;
};

void BM_SendToHelperWrite(benchmark::State& state)
{
    app();
    std::string dir = (std::filesystem::temp_directory_path() / "vcam-bench-XXXXXX").string();
    ::mkdtemp(dir.data());
    const std::string fifo = dir + "/device";
    const std::string socket = dir + "/quillora-camera.sock";
    ::mkfifo(fifo.c_str(), 0600);
    Drain drain(fifo);

    std::vector<std::string> args{QUILLORA_CAMERA_PROGRAM, "--output", fifo, "--socket", socket};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);

    outputs::VirtualCameraSink sink(socket);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!sink.connected() && Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!sink.connected()) {
        state.SkipWithError("the helper did not come up");
    } else {
        platform::PixelBufferPool pool(1920, 1080, 2);
        std::vector<double> latencies;
        std::uint64_t expected = 0;
        for (auto _ : state) {
            auto buffer = pool.take();
            std::memset(buffer->data(), 0xff, buffer->byteCount());
            // Let the helper's answer to the last picture arrive so this one is not dropped.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            const auto sent = sink.counters().sent;
            const auto start = Clock::now();
            sink.send(buffer);
            if (sink.counters().sent == sent) {
                state.SetIterationTime(0);
                continue;
            }
            const auto done = drain.waitFor(++expected);
            if (!done) {
                state.SkipWithError("picture never arrived");
                break;
            }
            const double seconds = std::chrono::duration<double>(*done - start).count();
            latencies.push_back(seconds * 1e3);
            state.SetIterationTime(seconds);
        }
        if (!latencies.empty()) {
            std::sort(latencies.begin(), latencies.end());
            state.counters["p50_ms"] = latencies[latencies.size() / 2];
            state.counters["p95_ms"] = latencies[latencies.size() * 95 / 100];
            state.counters["max_ms"] = latencies.back();
            state.counters["dropped"] = double(sink.counters().dropped);
        }
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SendToHelperWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// The helper's conversion alone.
void BM_ConvertBgraToYuyv(benchmark::State& state)
{
    camera::YuyvConverter converter;
    std::vector<std::uint8_t> in(sinkproto::kSlotSize, 0x80);
    std::vector<std::uint8_t> out(camera::YuyvConverter::kFrameBytes);
    for (auto _ : state) {
        converter.convert(in.data(), sinkproto::kStride, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ConvertBgraToYuyv)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
