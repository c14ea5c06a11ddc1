// Per-frame cost of the people stages: the still-frame fingerprint of a 1080p picture, one person's
// smoothing update with a wink reading, and drawing one googly eye.
#include "facetta/faces/FrameProbe.h"
#include "facetta/people/Googly.h"
#include "facetta/people/Person.h"
#include "platform/PixelBuffer.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <cmath>

using namespace facetta;

namespace {

// Builds a level face, mirrored about x, in coordinates whose y grows upward: brows 585, eyes 560,
// nose 520, mouth 480, chin 430. Only x varies, so a caller can slide the face sideways without
// changing its size or openness.
Face sampleFace(double x)
{
    Face f;
    f.center = {x, 540};
    f.eyeA = {x - 40, 560};
    f.eyeB = {x + 40, 560};
    f.browA = {x - 40, 585};
    f.browB = {x + 40, 585};
    f.eyeW = 28;
    f.openA = f.openB = 0.3;
    f.mouth = {x, 480};
    f.mouthW = 60;
    f.mouthH = 20;
    f.noseTip = {x, 520};
    f.chin = {x, 430};
    f.faceW = 200;
    f.gapCenter = f.mouth;
    return f;
}

void BM_FrameProbeBuild1080p(benchmark::State& state)
{
    auto buf = platform::PixelBuffer::create(1920, 1080);
    // Only the second byte of each four-byte pixel is written, with a pattern that varies along
    // both axes: x = 5, y = 3 gives 6.
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x)
            buf->row(y)[4 * x + 1] = std::uint8_t((x ^ y) & 0xff);
    // The argument is the number of faces, all on the same rectangle; 0 leaves the cost of the
    // picture alone.
    const std::vector<QRectF> faces(static_cast<std::size_t>(state.range(0)), QRectF(800, 300, 320, 320));
    for (auto _ : state)
        benchmark::DoNotOptimize(FrameProbe::build(*buf, faces));
}
BENCHMARK(BM_FrameProbeBuild1080p)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// Both probes come from the same unchanged buffer and faces, so this times the comparison of a
// picture with itself.
void BM_FrameProbeCompare(benchmark::State& state)
{
    auto buf = platform::PixelBuffer::create(1920, 1080);
    const std::vector<QRectF> faces{QRectF(800, 300, 320, 320)};
    const auto a = FrameProbe::build(*buf, faces), b = FrameProbe::build(*buf, faces);
    for (auto _ : state)
        benchmark::DoNotOptimize(FrameProbe::compare(*a, *b));
}
BENCHMARK(BM_FrameProbeCompare)->Unit(benchmark::kMicrosecond);

void BM_PersonUpdateAndWink(benchmark::State& state)
{
    Person p;
    double t = 0;
    for (auto _ : state) {
        // The person carries its state from frame to frame, so time must keep advancing; the face
        // sways between x = 880 and 920.
        p.update(sampleFace(900 + 20 * std::sin(t)), t);
        p.readWink(0.3, 0.29, t);
        benchmark::DoNotOptimize(p.lead(t + 0.01));
        t += 1.0 / 30;
    }
}
BENCHMARK(BM_PersonUpdateAndWink)->Unit(benchmark::kMicrosecond);

void BM_DrawGooglyEye(benchmark::State& state)
{
    // The canvas leaves room around the eye: radius 40 gives c = 64 and a 128-pixel square.
    const double r = double(state.range(0)), c = std::ceil(r * 1.6);
    QImage img(int(2 * c), int(2 * c), QImage::Format_ARGB32_Premultiplied);
    const Tone tone{0.85f, 0.65f, 0.5f};
    for (auto _ : state) {
        img.fill(Qt::transparent);
        QPainter p(&img);
        drawGooglyEye(p, tone, c, r, QPointF(0.2 * r, 0.1 * r), 0.4);
    }
}
BENCHMARK(BM_DrawGooglyEye)->Arg(40)->Arg(120)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
