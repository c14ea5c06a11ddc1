// The frame road's own cost beside the engine's: camera intake (checksum, crop to 16:9) and the
// preview hand-off's picture wrap.
#include "pipeline/FrameIntake.h"

#include <QImage>

#include <benchmark/benchmark.h>

using namespace pipeline;

static void BM_Checksum1080p(benchmark::State& state)
{
    auto p = platform::PixelBuffer::create(1920, 1080);
    for (auto _ : state)
        benchmark::DoNotOptimize(samplingChecksum(*p));
}
BENCHMARK(BM_Checksum1080p);

static void BM_CutToWide(benchmark::State& state)
{
    // The argument is the height at a width of 1920: 1080 is already 16:9, while 1088 and 1440
    // have rows to lose.
    const int h = int(state.range(0));
    auto p = platform::PixelBuffer::create(1920, h);
    WideCutter cutter;
    for (auto _ : state) {
        auto out = cutter.cut(p);
        benchmark::DoNotOptimize(out->data());
    }
}
BENCHMARK(BM_CutToWide)->Arg(1080)->Arg(1088)->Arg(1440)->Unit(benchmark::kMicrosecond);

static void BM_PreviewWrap(benchmark::State& state)
{
    auto p = platform::PixelBuffer::create(1920, 1080);
    for (auto _ : state) {
        // QImage wraps the pixels without copying or owning them, so a reference on the heap goes
        // with it as the cleanup argument. The lambda deletes that reference when the last image
        // sharing the data goes, once per iteration here; the timing therefore includes one
        // allocation and its release.
        auto* keep = new platform::PixelBufferRef(p);
        QImage image(
            p->data(), p->width(), p->height(), qsizetype(p->bytesPerRow()), QImage::Format_ARGB32_Premultiplied,
            [](void* k) { delete static_cast<platform::PixelBufferRef*>(k); }, keep);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_PreviewWrap);

BENCHMARK_MAIN();
