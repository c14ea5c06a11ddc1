// Virtual camera latency: from the application's VirtualCameraSink::send to the moment the running
// quillora-camera program has written the converted picture to its output (a FIFO standing in for the
// v4l2loopback device, read here), at 1920x1080. Also the two stages alone.

#include "camera_extension/DeviceSource.h"
#include "camera_extension/SinkServer.h"
#include "camera_extension/YuyvConverter.h"
#include "camera_extension/protocol/SinkProtocol.h"
#include "outputs/vcam/VirtualCameraSink.h"
#include "platform/PixelBuffer.h"
#include "platform/UniqueFd.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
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

// Counts the bright (relayed) pictures a stand-in device received and when the last one was complete.
class Relays {
public:
    void note()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ++count_;
        lastAt_ = Clock::now();
        changed_.notify_all();
    }
    // Waits for a relay beyond `seen`: the count then and when the last one was complete.
    std::optional<std::pair<std::uint64_t, Clock::time_point>> waitBeyond(std::uint64_t seen)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        if (!changed_.wait_for(hold, std::chrono::seconds(5), [&] { return count_ > seen; }))
            return std::nullopt;
        return std::make_pair(count_, lastAt_);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t count_ = 0;
    Clock::time_point lastAt_;
};

// Sends a white picture each iteration, timed from the send until the device has it; pictures the
// sink drops count as no time. The latency figures go into the state's counters.
void timeRelays(benchmark::State& state, outputs::VirtualCameraSink& sink, Relays& relays)
{
    platform::PixelBufferPool pool(1920, 1080, 2);
    std::vector<double> latencies;
    std::vector<double> sendTimes;  // the application's part: copying into the slot
    std::uint64_t seen = 0;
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
        const auto relay = relays.waitBeyond(seen);
        if (!relay) {
            state.SkipWithError("picture never reached the device");
            break;
        }
        seen = relay->first;
        const double seconds = std::chrono::duration<double>(relay->second - start).count();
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

// A new folder of its own for one run's socket (and FIFO).
std::string freshFolder()
{
    std::string dir = (std::filesystem::temp_directory_path() / "vcam-bench-XXXXXX").string();
    ::mkdtemp(dir.data());
    return dir;
}

// Stands in for the loopback device: one copy of the picture into kernel memory, as the driver's
// write does; notes each bright (relayed) picture.
class TimedWriter : public camera::FrameWriter {
public:
    explicit TimedWriter(Relays& relays)
        : relays_(relays)
        , fd_(::memfd_create("vcam-bench-device", MFD_CLOEXEC))
    {
    }
    bool write(const std::uint8_t* data, std::size_t size, std::string&) override
    {
        const bool ok = ::pwrite(fd_.get(), data, size, 0) == ssize_t(size);
        if (data[0] > 200)
            relays_.note();
        return ok;
    }
    std::string describe() const override { return "memfd"; }

private:
    Relays& relays_;
    platform::UniqueFD fd_;
};

void BM_SendToDeviceWrite(benchmark::State& state)
{
    app();
    const std::string dir = freshFolder();
    const std::string socket = dir + "/quillora-camera.sock";
    Relays relays;
    {
        camera::DeviceSource device(std::make_unique<TimedWriter>(relays));
        camera::SinkServer server(device, socket, "bench");
        std::string error;
        server.listen(error);
        server.start();
        device.startSource();

        outputs::VirtualCameraSink sink(socket);
        while (!sink.connected())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        timeRelays(state, sink, relays);
        server.stop();
        device.stopSource();
        device.flush();
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SendToDeviceWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// The running program, its output a FIFO read here: adds the hand-over to a reading process.
// Reads whole pictures from the FIFO; notes each bright (relayed) one.
class Drain {
public:
    explicit Drain(std::string path)
        : path_(std::move(path))
    {
        thread_ = std::thread([this] {
            const platform::UniqueFD fifo(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
            ::fcntl(fifo.get(), F_SETPIPE_SZ, 1 << 20);
            std::vector<std::uint8_t> frame(kYuyvBytes);
            for (;;) {
                std::size_t got = 0;
                while (got < frame.size()) {
                    const ssize_t n = ::read(fifo.get(), frame.data() + got, frame.size() - got);
                    if (n <= 0)
                        break;
                    got += std::size_t(n);
                }
                if (got < frame.size())
                    break;
                if (frame[0] > 200)  // white from the app, not the dark placeholder
                    relays_.note();
            }
        });
    }
    ~Drain() { thread_.join(); }

    Relays& relays() { return relays_; }

private:
    std::string path_;
    Relays relays_;
    std::thread thread_;
};

void BM_SendToHelperWrite(benchmark::State& state)
{
    app();
    const std::string dir = freshFolder();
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
        timeRelays(state, sink, drain.relays());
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

}  // namespace

BENCHMARK_MAIN();
