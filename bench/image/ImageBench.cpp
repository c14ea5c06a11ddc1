// Median milliseconds of each image-kit op on a 1920×1080 picture.
// Run: image_bench (all cores) or `taskset -c 0,1 image_bench` (two cores).

#include "bench/ThreadsOption.h"
#include "facetta/image/ImageKit.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace facetta::image;

// Times one image operation per registered benchmark, on pictures that are built once and then
// shared. Each OP line wraps its body in a lambda, which run calls once outside the timed loop and
// then repeatedly with the same destination. That first call builds the lazy inputs and allocates
// the output, so neither cost reaches the figures. The inputs must stay unmodified, since later
// benchmarks read the same ones.
const cv::Rect kFrame(0, 0, 1920, 1080);

// A busy opaque picture and a soft half-transparent one, made once.
const Img& frameA()
{
    static const Img img = [] {
        Img i = Img::clear(kFrame);
        // The upper bound of randu is exclusive, so 256 gives bytes from 0 to 255. The noise
        // covers alpha too, which is why the next step sets it to 255.
        cv::randu(i.px, cv::Scalar::all(0), cv::Scalar::all(256));
        i.px.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 255; });
        return i;
    }();
    return img;
}

const Img& frameB()
{
    static const Img img = [] {
        Img i;
        radialGradient(i, kFrame, {960, 540}, 100, 900, {0.2f, 0.5f, 0.9f, 1.f}, {1.f, 0.9f, 0.1f, 0.3f});
        return i;
    }();
    return img;
}

// The sample clip's size, shown on the 1080p output.
const cv::Mat& frame720()
{
    static const cv::Mat m = [] {
        cv::Mat i(720, 1280, CV_8UC4);
        // Alpha stays random here, unlike in frameA.
        cv::randu(i, cv::Scalar::all(0), cv::Scalar::all(256));
        return i;
    }();
    return m;
}

// Google Benchmark may enter this function several times per benchmark, for its trial runs and the
// repetitions. The destination is new on each entry, while the static inputs survive.
void run(benchmark::State& state, const std::function<void(Img&)>& op)
{
    Img dst;
    op(dst);  // first call sizes the destination
    for (auto _ : state) {
        op(dst);
        benchmark::DoNotOptimize(dst.px.data);
    }
}

// The body sees its destination as d and can't use other locals, because the lambda captures
// nothing. Braces don't shield commas from the preprocessor, so a comma in the body must sit
// inside parentheses. Real time is used because work on other threads would be missing from the
// calling thread's processor time.
#define OP(name, body)                                                                                               \
    BENCHMARK_CAPTURE(run, name, [](Img& d) { body; })                                                               \
        ->Unit(benchmark::kMillisecond)                                                                              \
        ->UseRealTime()                                                                                              \
        ->Repetitions(7)                                                                                             \
        ->ReportAggregatesOnly(true)

ColorMatrix tan()
{
    // Only the diagonal is set, so each colour depends on itself alone: white (1, 1, 1) becomes
    // (0.96, 0.68, 0.5).
    ColorMatrix m;
    m.r = {0.96f, 0, 0, 0};
    m.g = {0, 0.68f, 0, 0};
    m.b = {0, 0, 0.5f, 0};
    return m;
}

ColorMatrix withBias()
{
    ColorMatrix m;
    // Three equal rows give a grey result, 4 - (6r + 11.8g + 2.2b). Black gives 4 and white gives
    // 4 - 20 = -16, so both ends fall outside 0 to 1.
    m.r = m.g = m.b = {-6, -11.8f, -2.2f, 0};
    m.bias = {4, 4, 4, 0};
    return m;
}

OP(colorMatrix_linear, colorMatrix(frameA(), d, tan()));
OP(colorMatrix_general, colorMatrix(frameB(), d, withBias()));
OP(colorClamp, colorClamp(frameB(), d, {0.1f, 0.1f, 0.1f, 0}, {0.9f, 0.9f, 0.9f, 1}));
OP(colorControls, colorControls(frameA(), d, 1.25f, -0.05f, 1.1f));
OP(exposureAdjust, exposureAdjust(frameA(), d, 0.3f));
OP(temperatureAndTint, temperatureAndTint(frameA(), d, {6500, 0}, {5000, 0}));
OP(colorInvert, colorInvert(frameA(), d));
OP(blendWithMask, blendWithMask(frameA(), frameB(), frameB(), d));
OP(sourceOver, sourceOver(frameB(), frameA(), d));
OP(sourceOut, sourceOut(frameB(), frameA(), d));
OP(sourceAtop, sourceAtop(frameB(), frameA(), d));
OP(multiplyCompositing, multiplyCompositing(frameB(), frameA(), d));
OP(additionCompositing, additionCompositing(frameB(), frameA(), d));
OP(maximumCompositing, maximumCompositing(frameB(), frameA(), d));
OP(multiplyBlend, multiplyBlend(frameB(), frameA(), d));
OP(softLightBlend, softLightBlend(frameB(), frameA(), d));
OP(darkenBlend, darkenBlend(frameB(), frameA(), d));
OP(lightenBlend, lightenBlend(frameB(), frameA(), d));
OP(divideBlend, divideBlend(frameB(), frameA(), d));
OP(dissolve, dissolve(frameA(), frameB(), 0.4f, d));
OP(gaussianBlur_sigma3, gaussianBlur(frameA(), d, 3.0));
// 0.012 * 1080 is 12.96, the 13 of the name.
OP(gaussianBlur_sigma13, gaussianBlur(frameA(), d, 0.012 * 1080));
OP(gaussianBlur_sigma40, gaussianBlur(frameA(), d, 40.0));
OP(morphologyMinimum_r4, morphologyMinimum(frameA(), d, 4.0));
OP(morphologyMaximum_r8, morphologyMaximum(frameA(), d, 8.0));
OP(morphologyRectangleMaximum_9x5, morphologyRectangleMaximum(frameA(), d, 9, 5));
// The outer radius is the distance from the centre to a corner, sqrt(960² + 540²) = 1101.45, so
// the ramp spans the whole frame.
OP(radialGradient, radialGradient(d, kFrame, {960, 540}, 0, 1101.45, {1, 1, 1, 1}, {0, 0, 0, 1}));
OP(linearGradient_smooth, linearGradient(d, kFrame, {0, 200}, {0, 800}, {0, 0, 0, 0}, {1, 1, 1, 1}, true));
OP(pixellate, pixellate(frameA(), d, {0, 0}, 24));
// The result is a value and not a picture, so it is kept alive explicitly, and d is only given a
// size for run.
OP(areaAverage_full, {
    const cv::Vec4f v = areaAverage(frameA(), kFrame);
    benchmark::DoNotOptimize(v);
    d.create(kFrame);
});
OP(bumpDistortion_r200, bumpDistortion(frameA(), d, {960, 540}, 200, 0.18));
// The frame's centre is moved to the origin, turned and scaled there, then moved back, so (960,
// 540) stays where it is.
OP(affineTransform_rotateScale, {
    const Affine t = affineThen(affineThen(affineTranslate(-960, -540),
                                           affineThen(affineRotate(0.2), affineScale(1.1, 1.1))),
                                affineTranslate(960, 540));
    affineTransform(frameA(), d, t, &kFrame);
});
// The fractional offsets put the sample points between pixels, so this can't become a plain row
// copy.
OP(warp_shift, warp(frameA(), d, kFrame, [](cv::Point2f p) { return cv::Point2f(p.x + 3.5f, p.y - 1.25f); }));
OP(crop_view, {
    const Img c = crop(frameA(), cv::Rect(100, 100, 800, 600));
    benchmark::DoNotOptimize(c.px.data);
    d.create(kFrame);
});
OP(copy, copy(frameA(), d));
// The destination needs its size first, because its matrix is passed directly. The scale is 1.5 on
// both axes.
OP(resizeLinear_720p_to_1080p, {
    d.create(kFrame);
    resizeLinear(frame720(), d.px, kFrame.size());
});
// OpenCV's own, for comparison.
OP(cvResize_720p_to_1080p, {
    d.create(kFrame);
    cv::resize(frame720(), d.px, kFrame.size(), 0, 0, cv::INTER_LINEAR);
});
// The person mask's pass over the frame: its 512-wide grey guide, and the network's 256 square input
// from the rows as they are read; and OpenCV's own steps to the same guide.
void personMaskGuideOf(const cv::Mat& frame, Img& d)
{
    // Static, so the buffers are reused between calls; this also means that two calls must not
    // overlap.
    static cv::Mat guide, input;
    LinearRows rows(frame, input, cv::Size(256, 256));
    // One pass over the frame serves both outputs: the reduction is handed the row resizer, and
    // finish() follows once all rows have been read. 1920 / 512 and 1080 / 288 are both 3.75, so
    // the guide keeps the frame's shape.
    reduceBgraToGreyArea(frame, guide, cv::Size(512, 288), &rows);
    rows.finish();
    d.create(cv::Rect(0, 0, 1, 1));
}

void personMaskGuide(Img& d)
{
    personMaskGuideOf(frameA().px, d);
}

// The same pass over frames from memory, as the engine's mask job reads them: 24 frames, more than
// the processor's caches hold.
void personMaskGuideFromMemory(Img& d)
{
    // Each clone has its own memory: 24 * 1920 * 1080 * 4 bytes is about 199 MB. The copying
    // happens in run's untimed first call.
    static const std::vector<cv::Mat> frames = [] {
        std::vector<cv::Mat> f(24);
        for (cv::Mat& m : f)
            m = frameA().px.clone();
        return f;
    }();
    // The position carries on across runs and wraps after 23, so a frame comes round again only
    // after the 23 others.
    static std::size_t next = 0;
    personMaskGuideOf(frames[next++ % frames.size()], d);
}

void cvPersonMaskGuide(Img& d)
{
    // This makes the guide alone, without the 256 square input, so it does less than
    // personMaskGuide. The full-size grey picture between the two steps is reused.
    static cv::Mat grey, guide;
    cv::cvtColor(frameA().px, grey, cv::COLOR_BGRA2GRAY);
    cv::resize(grey, guide, cv::Size(512, 288), 0, 0, cv::INTER_AREA);
    d.create(cv::Rect(0, 0, 1, 1));
}

OP(personMaskGuide, personMaskGuide(d));
OP(personMaskGuideFromMemory, personMaskGuideFromMemory(d));
OP(cvPersonMaskGuide, cvPersonMaskGuide(d));

}  // namespace

// `--threads=N` limits OpenCV's worker threads (the bands run on them); the rest goes to Google
// Benchmark.
int main(int argc, char** argv)
{
    return runBenchmarksWithThreadsOption(argc, argv);
}
