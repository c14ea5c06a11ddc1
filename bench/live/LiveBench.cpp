// What the live stream adds per picture: the H.264 encode of a 1080p picture, the AAC frame, cutting a
// coded picture into chunks, and the whole delay from a picture handed to a live stream until its
// message has arrived at a loopback server.
#include "tests/support/FakePeer.h"

#include "outputs/live/LiveEncoders.h"
#include "outputs/live/LiveStream.h"
#include "outputs/live/RtmpChunkStream.h"
#include "platform/HostClock.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <vector>

using namespace outputs;

namespace {

// Measures the live path first in pieces and then end to end. The encoders and the chunk writer
// are called directly in timed loops, while the last benchmark runs a whole LiveStream against a
// scripted loopback server. That server and the timing loop meet in Arrivals, where a locked
// counter and time stamp tell when a picture has come through. Test pictures are painted before
// timing starts; their patterns shift with the frame number and wrap at 256, so the encoder sees
// motion.
void paint(platform::PixelBuffer& p, int frame)
{
    for (int y = 0; y < p.height(); ++y) {
        std::uint8_t* row = p.row(y);
        for (int x = 0; x < p.width(); ++x) {
            row[4 * x + 0] = std::uint8_t(x + frame * 3);
            row[4 * x + 1] = std::uint8_t(y + frame);
            row[4 * x + 2] = std::uint8_t((x ^ y) + frame * 2);
            row[4 * x + 3] = 255;
        }
    }
}

void BM_EncodePicture(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    int status = 0;
    // The width picks the rate: 1920 gets 4,500,000, while the upright 720x1280 picture gets
    // 3,500,000.
    auto enc = LiveVideoEncoder::make(w, h, w >= 1920 ? 4'500'000 : 3'500'000, status);
    if (!enc) {
        state.SkipWithError("encoder didn't start");
        return;
    }
    // A few pictures so the moving content is not trivially predicted.
    std::vector<platform::PixelBufferRef> pictures;
    for (int i = 0; i < 8; ++i) {
        pictures.push_back(platform::PixelBuffer::create(w, h));
        paint(*pictures.back(), i);
    }
    int frame = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Times advance by 1/30 s, and the last argument is true at frames 0, 60, 120 and so on,
        // every 2 s of picture time. A call that returns nothing adds no bytes but still counts as
        // a picture in the average.
        auto coded = enc->encode(*pictures[frame % 8], frame / 30.0, frame % 60 == 0);
        bytes += coded ? coded->data.size() : 0;
        ++frame;
    }
    state.counters["bytes/picture"] = double(bytes) / double(std::max(frame, 1));
}
BENCHMARK(BM_EncodePicture)->Args({1920, 1080})->Args({720, 1280})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AacFrame(benchmark::State& state)
{
    auto enc = LiveAudioEncoder::make();
    if (!enc) {
        state.SkipWithError("AAC encoder missing");
        return;
    }
    std::vector<float> tone(LiveAudioEncoder::frameSamples);
    // A sine of amplitude 0.3, with a period of 2π / 0.0575, about 109 values.
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(0.3 * std::sin(i * 0.0575));
    std::vector<LiveAudioEncoder::Packet> out;
    std::int64_t pos = 0;
    for (auto _ : state) {
        enc->encode(tone.data(), pos, out);
        // The position moves on by one frame each time, so the encoder is given an unbroken
        // timeline although the samples repeat. Clearing the packets keeps the vector's capacity
        // and stops them from piling up.
        pos += LiveAudioEncoder::frameSamples;
        out.clear();
    }
}
BENCHMARK(BM_AacFrame)->Unit(benchmark::kMicrosecond);

void BM_ChunkPicture(benchmark::State& state)
{
    std::vector<std::uint8_t> payload(std::size_t(state.range(0)), 0x5A);
    for (auto _ : state) {
        // 9 is RTMP's video message type, the same one that Arrivals counts.
        auto bytes = RtmpChunkWriter::message(6, 9, 1, 123456, payload.data(), payload.size());
        benchmark::DoNotOptimize(bytes);
    }
    // Counts payload bytes only, so the chunk headers are not part of the reported rate.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ChunkPicture)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMicrosecond);

// ---- a picture handed to a live stream until its bytes reach a loopback server

std::string firstCommand(const FakePeer::Got& g)
{
    // Type 20 is an AMF0 command, whose first value is its name. Anything else gives an empty
    // string, which matches none of the names in the script.
    auto v = Amf0::decodeAll(g.payload);
    return (g.type == 20 && !v.empty() && v[0].isString()) ? v[0].string : std::string();
}

FakePeer::Bytes publishStatus()
{
    return Amf0::object({{"level", Amf0::string("status")},
                         {"code", Amf0::string("NetStream.Publish.Start")},
                         {"description", Amf0::string("go")}});
}

// Takes the publish and notes when each video message has arrived whole.
struct Arrivals {
    // Guards the count and the time, which the server's callback writes and the benchmark reads.
    std::mutex lock;
    std::condition_variable cv;
    int videoMessages = 0;
    double lastAt = 0;

    // Plays the server's side of an RTMP publish: it answers connect, createStream and publish in
    // turn, then records the video messages.
    bool script(FakePeer& p, const FakePeer::Got& g)
    {
        const std::string name = firstCommand(g);
        if (name == "connect") {
            // Message type 1 sets the chunk size, here big-endian 0x1000 = 4096 bytes, and it goes
            // out before the answer to connect.
            p.send(2, 1, 0, {0, 0, 0x10, 0});
            p.command({Amf0::string("_result"), Amf0::number(1), Amf0::null(),
                       Amf0::object({{"level", Amf0::string("status")},
                                     {"code", Amf0::string("NetConnection.Connect.Success")}})});
        } else if (name == "createStream") {
            // The 4 is a fixed transaction number that has to match the client's createStream
            // call. The 7 is the new stream's id, on which the publish answer is then sent.
            p.command({Amf0::string("_result"), Amf0::number(4), Amf0::null(), Amf0::number(7)});
        } else if (name == "publish") {
            p.command({Amf0::string("onStatus"), Amf0::number(0), Amf0::null(), publishStatus()}, 5, 7);
        } else if (g.type == 9) {
            std::lock_guard g2(lock);
            ++videoMessages;
            // Stamped under the lock together with the count, so a woken waiter reads a matching
            // pair.
            lastAt = platform::HostClock::now();
            cv.notify_all();
        }
        return true;
    }
};

void BM_PictureToSocket(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    // Declared before the peer and the stream so that it outlives both, as the peer's callback
    // holds a reference to it.
    Arrivals arrivals;
    FakePeer peer([&](FakePeer& p, const FakePeer::Got& g) { return arrivals.script(p, g); });
    std::shared_ptr<LiveStream> stream;
    try {
        stream = LiveStream::create("rtmp://127.0.0.1:" + std::to_string(peer.port()) + "/live", "bench", w, h,
                                    w >= 1920 ? 4'500'000 : 3'500'000, false);
    } catch (const LiveStream::Problem& p) {
        state.SkipWithError(p.text().c_str());
        return;
    }
    std::promise<bool> live;
    auto wentLive = live.get_future();
    // A promise can be set only once and a second set_value would throw, so only the first state
    // report decides. The handler is installed before start() so that this report can't be missed.
    bool told = false;
    stream->onState = [&](const LiveStream::State& s) {
        if (!told) {
            told = true;
            live.set_value(s.kind == LiveStream::State::Kind::live);
        }
    };
    stream->start();
    // The timed wait comes first because get() alone could block for ever.
    if (wentLive.wait_for(std::chrono::seconds(10)) != std::future_status::ready || !wentLive.get()) {
        state.SkipWithError("the loopback server never took the stream");
        return;
    }
    std::vector<platform::PixelBufferRef> pictures;
    for (int i = 0; i < 8; ++i) {
        pictures.push_back(platform::PixelBuffer::create(w, h));
        paint(*pictures.back(), i);
    }
    int frame = 0, lost = 0;
    double lastHandOver = 0;
    for (auto _ : state) {
        // The stream takes at most 30 pictures a second: keep to its pace.
        const double due = lastHandOver + 1.0 / 29;
        while (platform::HostClock::now() < due)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        int before;
        {
            // The count is read before the hand-over; read afterwards, it might already include
            // this picture.
            std::lock_guard g(arrivals.lock);
            before = arrivals.videoMessages;
        }
        const double t0 = platform::HostClock::now();
        lastHandOver = t0;
        stream->encode(pictures[frame++ % 8], t0);
        std::unique_lock g(arrivals.lock);
        // The first picture also brings the decoder set-up message.
        const int want = before + (before == 0 ? 2 : 1);
        // The condition is checked before sleeping, so a message that arrived before this wait
        // still counts. A picture not seen within 2 s is counted as lost and enters the figures as
        // 2 s, since manual timing needs a value for every iteration.
        if (!arrivals.cv.wait_for(g, std::chrono::seconds(2), [&] { return arrivals.videoMessages >= want; })) {
            ++lost;
            state.SetIterationTime(2);
            continue;
        }
        // Uses the server's own time stamp, so the delay in waking this thread is left out.
        state.SetIterationTime(arrivals.lastAt - t0);
    }
    state.counters["lost"] = lost;
    stream->stop();
}
// The fixed count avoids trial runs, each of which would connect again. 90 pictures at 29 a second
// take about 3.1 s.
BENCHMARK(BM_PictureToSocket)
    ->Args({1920, 1080})
    ->Args({720, 1280})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(90);

}  // namespace

// The stream's socket needs the application object.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Removes the options it knows from argv, so whatever is left is reported as unrecognised and
    // ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
