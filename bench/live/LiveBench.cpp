// What the live stream adds per picture: the H.264 encode of a 1080p picture (the bulk of the
// delay between a picture handed over and its bytes on the socket), the AAC frame, and cutting a
// coded picture into chunks.
#include "outputs/LiveEncoders.h"
#include "outputs/RtmpChunkStream.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace outputs;

namespace {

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
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(0.3 * std::sin(i * 0.0575));
    std::vector<LiveAudioEncoder::Packet> out;
    std::int64_t pos = 0;
    for (auto _ : state) {
        enc->encode(tone.data(), pos, out);
        pos += LiveAudioEncoder::frameSamples;
        out.clear();
    }
}
BENCHMARK(BM_AacFrame)->Unit(benchmark::kMicrosecond);

void BM_ChunkPicture(benchmark::State& state)
{
    std::vector<std::uint8_t> payload(std::size_t(state.range(0)), 0x5A);
    for (auto _ : state) {
        auto bytes = RtmpChunkWriter::message(6, 9, 1, 123456, payload.data(), payload.size());
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ChunkPicture)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
