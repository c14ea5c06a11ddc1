// Virtual camera latency: from the application's VirtualCameraSink::send to the moment the running
// quillora-camera program has written the converted picture to its output (a FIFO standing in for the
// v4l2loopback device, read here), at 1920x1080. Also the two stages alone.

#include "camera_extension/DeviceSource.h"
#include "camera_extension/SinkServer.h"
#include "camera_extension/YuyvConverter.h"
#include "camera_extension/protocol/SinkProtocol.h"
#include "outputs/VirtualCameraSink.h"
#include "platform/PixelBuffer.h"

#include <QGuiApplication>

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
#include <sys/mman.h>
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication* instance = new QGuiApplication(argc, argv);
    return *instance;
}

// Stands in for the loopback device: one copy of the picture into kernel memory, as the driver's
// write does; notes when each bright (relayed) picture was written.
class TimedWriter : public camera::FrameWriter {
public:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::uint64_t relayed = 0;
        Clock::time_point lastAt;
    };
    explicit TimedWriter(std::shared_ptr<Shared> shared)
        : shared_(std::move(shared)), fd_(::memfd_create("vcam-bench-device", MFD_CLOEXEC)) {}
    ~TimedWriter() override { ::close(fd_); }
    bool write(const std::uint8_t* data, std::size_t size, std::string&) override
    {
        const bool ok = ::pwrite(fd_, data, size, 0) == ssize_t(size);
        if (data[0] > 200) {
            std::lock_guard<std::mutex> hold(shared_->mutex);
            ++shared_->relayed;
            shared_->lastAt = Clock::now();
            shared_->changed.notify_all();
        }
        return ok;
    }
    std::string describe() const override { return "memfd"; }

private:
    std::shared_ptr<Shared> shared_;
    int fd_;
};

void BM_SendToDeviceWrite(benchmark::State& state)
{
    app();
    std::string dir = (std::filesystem::temp_directory_path() / "vcam-bench-XXXXXX").string();
    ::mkdtemp(dir.data());
    const std::string socket = dir + "/quillora-camera.sock";
    auto shared = std::make_shared<TimedWriter::Shared>();
    {
        camera::DeviceSource device(std::make_unique<TimedWriter>(shared));
        camera::SinkServer server(device, socket, "bench");
        std::string error;
        server.listen(error);
        server.start();
        device.startSource();

        outputs::VirtualCameraSink sink(socket);
        while (!sink.connected())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        platform::PixelBufferPool pool(1920, 1080, 2);
        std::vector<double> latencies;
        std::uint64_t expected = 0;
        for (auto _ : state) {
            auto buffer = pool.take();
            std::memset(buffer->data(), 0xff, buffer->byteCount());
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            const auto sent = sink.counters().sent;
            const auto start = Clock::now();
            sink.send(buffer);
            if (sink.counters().sent == sent) {
                state.SetIterationTime(0);
                continue;
            }
            std::unique_lock<std::mutex> hold(shared->mutex);
            if (!shared->changed.wait_for(hold, std::chrono::seconds(5), [&] { return shared->relayed > expected; })) {
                state.SkipWithError("picture never written");
                break;
            }
            expected = shared->relayed;
            const double seconds = std::chrono::duration<double>(shared->lastAt - start).count();
            latencies.push_back(seconds * 1e3);
            state.SetIterationTime(seconds);
        }
        if (!latencies.empty()) {
            std::sort(latencies.begin(), latencies.end());
            state.counters["p50_ms"] = latencies[latencies.size() / 2];
            state.counters["p95_ms"] = latencies[latencies.size() * 95 / 100];
            state.counters["max_ms"] = latencies.back();
        }
        server.stop();
        device.stopSource();
        device.flush();
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SendToDeviceWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// The running program, its output a FIFO read here: adds the hand-over to a reading process.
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
        std::vector<double> sendTimes;  // the application's part: copying into the slot
        std::uint64_t expected = 0;
        for (auto _ : state) {
            auto buffer = pool.take();
            std::memset(buffer->data(), 0xff, buffer->byteCount());
            // Let the helper's answer to the last picture arrive so this one is not dropped.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            const auto sent = sink.counters().sent;
            const auto start = Clock::now();
            sink.send(buffer);
            sendTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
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
            std::sort(sendTimes.begin(), sendTimes.end());
            state.counters["send_p50_ms"] = sendTimes[sendTimes.size() / 2];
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
