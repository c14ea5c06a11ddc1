// Our own convolution kernels against a plain double-precision convolution, on the shapes that take
// their every path: channel counts off the groups of 8, pixel counts off the blocks of 4, windows cut by
// every edge, strides 1 to 3, the residual and each activation; with the processor's vector
// instructions and without. Likewise the network input's conversion from BGRA bytes.

#include "facetta/faces/Kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace facetta;

namespace {

// Runs the kernels on repeatable input and compares them with slow, direct computations of the
// same formulas. For convolutions, a table row fixes the shapes, noise fills the inputs and
// weights, reference and activate work out the expected values, and expectClose compares them and
// inspects the guard values behind the output. Every test repeats its cases with vector
// instructions on and off through the shared useVectorKernels switch, and turns them on again at
// its end so that later tests start from the same state.
enum class Kind { Pointwise, Depthwise, Patch, Separable };

// One convolution to try. The bottom and right padding only enlarge the output, while the top and
// left padding also shift where each window starts.
struct Case {
    const char* name;
    Kind kind;
    size_t inH, inW, channels, outputs;  // outputs: of the 1x1 for Separable, = channels for Depthwise
    size_t k, stride;                    // square window
    size_t padTop, padLeft, padBottom, padRight;
    Activation::Kind activation;
    bool residual;
    float hi = 0.5f;  // Clamp's top (a ReLU has none)
};

// A fixed seed gives the same values on every run, so a failure can be repeated. Callers use a
// different seed for each buffer, so that mixing up two of them changes the result.
std::vector<float> noise(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(gen);
    return v;
}

Activation activation(Activation::Kind kind, size_t channels, float hi = 0.5f)
{
    Activation a;
    a.kind = kind;
    // The limits and the scale are filled in for every kind, and activate reads just those its
    // kind needs. The lower limit is below zero, so a kernel that clamps at 0 instead is noticed.
    a.lo = -0.25f, a.hi = hi;
    a.scale = 1.0f / 6;
    if (kind == Activation::Kind::PRelu) {
        a.slopes = noise(channels, 8);
        // The slopes are rounded up to whole groups of 8 with zeros: 45 channels get 48 slopes.
        // The extra ones belong to no channel and do not affect the expected values.
        a.slopes.resize((channels + 7) / 8 * 8, 0.0f);
    }
    return a;
}

// A convolution of a channels-last picture, groups 1 or one per channel, in doubles.
std::vector<double> reference(const std::vector<float>& x, size_t inH, size_t inW, size_t C, size_t O, size_t k,
                              size_t stride, size_t padTop, size_t padLeft, size_t outH, size_t outW,
                              const std::vector<float>& filter, const std::vector<float>& bias, bool depthwise)
{
    std::vector<double> y(outH * outW * O);
    for (size_t oy = 0; oy < outH; ++oy)
        for (size_t ox = 0; ox < outW; ++ox)
            for (size_t o = 0; o < O; ++o) {
                // An empty bias means none, so the sum starts at zero.
                double s = bias.empty() ? 0.0 : bias[o];
                for (size_t ky = 0; ky < k; ++ky)
                    for (size_t kx = 0; kx < k; ++kx) {
                        // The position is signed because a window may start before the picture:
                        // with a top padding of 1, the first row of the first window is at -1. In
                        // size_t it would wrap to a huge number.
                        const ptrdiff_t iy = ptrdiff_t(oy * stride + ky) - ptrdiff_t(padTop);
                        const ptrdiff_t ix = ptrdiff_t(ox * stride + kx) - ptrdiff_t(padLeft);
                        // Skipping positions outside the picture has the same effect as padding it
                        // with zeros.
                        if (iy < 0 || ix < 0 || iy >= ptrdiff_t(inH) || ix >= ptrdiff_t(inW))
                            continue;
                        const float* pixel = x.data() + (size_t(iy) * inW + size_t(ix)) * C;
                        // A depthwise filter holds one k x k plane per channel, and output o reads
                        // just channel o. Otherwise each output has C planes, one per input
                        // channel, stored one after another.
                        if (depthwise)
                            s += double(pixel[o]) * filter[(o * k + ky) * k + kx];
                        else
                            for (size_t c = 0; c < C; ++c)
                                s += double(pixel[c]) * filter[((o * C + c) * k + ky) * k + kx];
                    }
                y[(oy * outW + ox) * O + o] = s;
            }
    return y;
}

double activate(const Activation& a, double v, size_t channel)
{
    if (a.kind == Activation::Kind::PRelu)
        return v < 0 ? v * a.slopes[channel] : v;
    if (a.kind == Activation::Kind::Clamp)
        return std::clamp(v, double(a.lo), double(a.hi));
    // With the scale of 1/6 this is 0 up to -3 and v itself from 3 upwards; between them, v = 1
    // gives 1 * 4 / 6, about 0.667.
    if (a.kind == Activation::Kind::HardSwish)
        return v * std::clamp(v + 3.0, 0.0, 6.0) * a.scale;
    return v;
}

// `y` holds `want` to a relative 1e-5, and its 7s past the end are untouched.
void expectClose(const std::vector<float>& y, const std::vector<double>& want)
{
    double worst = 0;
    // Adding 1 to the divisor makes the tolerance absolute near zero, where a purely relative
    // error would blow up, and relative for large values.
    for (size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, std::abs(y[i] - want[i]) / (1.0 + std::abs(want[i])));
    EXPECT_LT(worst, 1e-5);
    for (size_t i = want.size(); i < y.size(); ++i)
        ASSERT_EQ(y[i], 7.0f) << "written past the end at " << i - want.size();
}

}  // namespace

TEST(Kernels, ConvolutionsMatchAPlainOneOnEveryPath)
{
    using A = Activation::Kind;
    // The sizes are chosen for the remainders they leave: 63 pixels are fifteen blocks of 4 and 3
    // more, and 29 channels are three groups of 8 and 5 more. Changing a number in a row can
    // silently stop it from reaching the path it is named after.
    const Case cases[] = {
        {"1x1, 63 pixels, residual, clamp", Kind::Pointwise, 7, 9, 24, 24, 1, 1, 0, 0, 0, 0, A::Clamp, true},
        {"1x1, 13 to 29 channels, hard-swish", Kind::Pointwise, 5, 5, 13, 29, 1, 1, 0, 0, 0, 0, A::HardSwish, false},
        {"1x1, to fewer than 8", Kind::Pointwise, 3, 4, 16, 3, 1, 1, 0, 0, 0, 0, A::None, true},
        {"1x1, 16 outputs, 23 pixels, residual", Kind::Pointwise, 1, 23, 12, 16, 1, 1, 0, 0, 0, 0, A::PRelu, true},
        {"1x1, 11 outputs, 17 pixels", Kind::Pointwise, 17, 1, 9, 11, 1, 1, 0, 0, 0, 0, A::HardSwish, false},
        {"1x1, residual, PReLU", Kind::Pointwise, 6, 7, 32, 40, 1, 1, 0, 0, 0, 0, A::PRelu, true},
        {"1x1, 72 outputs, one pixel", Kind::Pointwise, 1, 1, 16, 72, 1, 1, 0, 0, 0, 0, A::Clamp, false},
        {"1x1, one pixel through a large filter", Kind::Pointwise, 1, 1, 600, 45, 1, 1, 0, 0, 0, 0, A::PRelu, true},
        {"depthwise 3x3, edges all round", Kind::Depthwise, 9, 11, 24, 24, 3, 1, 1, 1, 1, 1, A::Clamp, false},
        {"depthwise 3x3 stride 2, 28 channels", Kind::Depthwise, 10, 10, 28, 28, 3, 2, 0, 0, 1, 1, A::None, false},
        {"depthwise 5x5, 36 channels", Kind::Depthwise, 7, 7, 36, 36, 5, 1, 2, 2, 2, 2, A::HardSwish, false},
        {"depthwise 5x5 stride 2", Kind::Depthwise, 8, 8, 8, 8, 5, 2, 1, 1, 2, 2, A::None, false},
        {"depthwise 3x3 of one pixel", Kind::Depthwise, 1, 1, 96, 96, 3, 1, 1, 1, 1, 1, A::None, false},
        {"depthwise 3x3, 5 channels", Kind::Depthwise, 6, 13, 5, 5, 3, 1, 1, 1, 1, 1, A::Clamp, false},
        {"depthwise 3x3, 44 channels, PReLU", Kind::Depthwise, 9, 9, 44, 44, 3, 1, 1, 1, 1, 1, A::PRelu, false},
        {"depthwise 3x3, rows of eights, four and one", Kind::Depthwise, 5, 23, 44, 44, 3, 1, 1, 1, 1, 1, A::Clamp,
         false},
        {"depthwise 3x3, ReLU, then its input added", Kind::Depthwise, 7, 13, 16, 16, 3, 1, 1, 1, 1, 1, A::Clamp,
         true},
        {"depthwise 3x3, 5 channels, residual", Kind::Depthwise, 4, 6, 5, 5, 3, 1, 1, 1, 1, 1, A::None, true},
        {"depthwise 3x3, edges, a run of four and two", Kind::Depthwise, 5, 8, 56, 56, 3, 1, 1, 1, 1, 1, A::PRelu,
         false},
        {"depthwise 3x3, ReLU without a top", Kind::Depthwise, 3, 10, 16, 16, 3, 1, 1, 1, 1, 1, A::Clamp, false,
         INFINITY},
        {"1x1, ReLU without a top, residual", Kind::Pointwise, 3, 7, 24, 24, 1, 1, 0, 0, 0, 0, A::Clamp, true,
         INFINITY},
        {"5x5 stride 2 of a picture", Kind::Patch, 16, 16, 3, 24, 5, 2, 1, 1, 2, 2, A::Clamp, false},
        {"3x3 stride 2, odd size", Kind::Patch, 9, 9, 3, 16, 3, 2, 1, 1, 1, 1, A::HardSwish, false},
        {"2x2 stride 2, residual", Kind::Patch, 7, 7, 20, 13, 2, 2, 0, 0, 0, 0, A::None, true},
        {"2x2 stride 2, PReLU", Kind::Patch, 8, 8, 16, 21, 2, 2, 0, 0, 0, 0, A::PRelu, false},
        {"3x3 stride 3 to one pixel", Kind::Patch, 3, 3, 32, 40, 3, 3, 0, 0, 0, 0, A::None, false},
        {"3x3 stride 3 to one pixel, 300 outputs", Kind::Patch, 3, 3, 32, 300, 3, 3, 0, 0, 0, 0, A::HardSwish, true},
        {"3x3 padded, window larger than rows", Kind::Patch, 2, 9, 4, 8, 3, 1, 1, 1, 1, 1, A::None, false},
        {"depthwise then 1x1, residual", Kind::Separable, 10, 6, 24, 24, 3, 1, 1, 1, 1, 1, A::Clamp, true},
        {"depthwise then 1x1, wide rows", Kind::Separable, 4, 19, 21, 16, 3, 1, 1, 1, 1, 1, A::PRelu, true},
        {"depthwise stride 2 then 1x1", Kind::Separable, 9, 9, 28, 44, 3, 2, 0, 0, 1, 1, A::HardSwish, false},
    };
    for (const bool vectors : {true, false}) {
        // The switch is set before the kernels are built as well as before they run, so both steps
        // happen under the same setting.
        useVectorKernels(vectors);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (vectors ? ", vector path" : ", plain path"));
            ConvGeometry g;
            g.inH = c.inH, g.inW = c.inW, g.kh = g.kw = c.k, g.stride = c.stride;
            g.padTop = c.padTop, g.padLeft = c.padLeft;
            // The division rounds down, dropping a last window that does not fit: 10 rows with
            // padding 0 and 1, a window of 3 and stride 2 give 8 / 2 + 1 = 5. The values are
            // unsigned, so the padded input must be at least as large as the window.
            g.outH = (c.inH + c.padTop + c.padBottom - c.k) / c.stride + 1;
            g.outW = (c.inW + c.padLeft + c.padRight - c.k) / c.stride + 1;
            const size_t C = c.channels, O = c.outputs, pixels = g.outH * g.outW;
            const auto x = noise(c.inH * c.inW * C, 1);
            const bool depthwise = c.kind == Kind::Depthwise || c.kind == Kind::Separable;
            // The first stage of a separable convolution keeps the channel count; its 1x1 stage
            // then makes the O outputs. The first filter and bias are sized for that stage.
            const size_t firstOut = depthwise ? C : O;
            const auto filter = noise(firstOut * (depthwise ? 1 : C) * c.k * c.k, 2);
            const auto bias = noise(firstOut, 3);
            const auto pwFilter = noise(O * C, 4);
            const auto pwBias = noise(O, 5);
            // The residual has the shape of the final output, not of the input, since it is added
            // after the stride and the channel change.
            const auto residual = noise(pixels * O, 6);
            const Activation act = activation(c.activation, O, c.hi);

            std::vector<double> want = reference(x, c.inH, c.inW, C, firstOut, c.k, c.stride, c.padTop, c.padLeft,
                                                 g.outH, g.outW, filter, bias, depthwise);
            // The expected separable result is two plain convolutions in a row with no activation
            // between them. The middle values are narrowed to float because reference takes
            // floats.
            if (c.kind == Kind::Separable) {
                const std::vector<float> between(want.begin(), want.end());
                want = reference(between, g.outH, g.outW, C, O, 1, 1, 0, 0, g.outH, g.outW, pwFilter, pwBias, false);
            }
            // A depthwise convolution's residual comes after its activation, the others' before.
            for (size_t i = 0; i < want.size(); ++i) {
                const double r = c.residual ? residual[i] : 0.0;
                // The order matters once an activation bends the value: with a clamp at 0.5, a sum
                // of 0.9 and a residual of 0.3 give 0.8 for a depthwise convolution but 0.5 for
                // the others. As channels come last, i % O is the channel.
                want[i] = c.kind == Kind::Depthwise ? activate(act, want[i], i % O) + r
                                                    : activate(act, want[i] + r, i % O);
            }

            // Past the end: a kernel writing there is caught.
            std::vector<float> y(pixels * O + 16, 7.0f);
            // A null residual means that nothing is added. The depthwise case below calls an
            // overload without the argument instead, so both of its forms are exercised.
            const float* r = c.residual ? residual.data() : nullptr;
            switch (c.kind) {
            case Kind::Pointwise: {
                Pointwise p(C, O, filter.data(), bias);
                p.activation = act;
                p.run(x.data(), r, y.data(), pixels);
                break;
            }
            case Kind::Depthwise: {
                Depthwise d(g, C, filter.data(), bias);
                d.activation = act;
                if (r)
                    d.run(x.data(), r, y.data());
                else
                    d.run(x.data(), y.data());
                break;
            }
            case Kind::Patch: {
                PatchConv p(g, C, O, filter.data(), bias);
                // A patch convolution has no activation of its own here; it is set on the product
                // inside it.
                p.product.activation = act;
                p.run(x.data(), r, y.data());
                break;
            }
            case Kind::Separable: {
                Pointwise p(C, O, pwFilter.data(), pwBias);
                // The activation must be on the 1x1 stage before it is handed to the separable
                // kernel. The depthwise stage keeps its default, matching the expected values,
                // which have no activation between the stages.
                p.activation = act;
                Separable s(Depthwise(g, C, filter.data(), bias), p);
                s.run(x.data(), r, y.data());
                break;
            }
            }
            // This covers the values and the 16 guard floats in one go, since y is longer than
            // want.
            expectClose(y, want);
        }
    }
    useVectorKernels(true);
}

// A transposed convolution whose windows tile its output, against the plain sum in doubles: channels in
// groups of 8 (the vector path) and off them, one output or several, square and oblong kernels.
TEST(Kernels, TilingDeconvolutionsMatchAPlainOneOnEveryPath)
{
    struct DeconvCase {
        const char* name;
        size_t inH, inW, channels, outputs, kh, kw;
        bool bias;
    };
    const DeconvCase cases[] = {
        {"16 channels to 1, 2x2, as the person mask ends", 6, 9, 16, 1, 2, 2, true},
        {"24 channels to 3, 2x3", 5, 4, 24, 3, 2, 3, false},
        {"5 channels to 2, 3x3", 4, 7, 5, 2, 3, 3, true},
        {"8 channels to 1, 1x1, one pixel", 1, 1, 8, 1, 1, 1, true},
    };
    for (const bool vectors : {true, false}) {
        useVectorKernels(vectors);
        for (const DeconvCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (vectors ? ", vector path" : ", plain path"));
            // The windows neither overlap nor leave gaps, so each input pixel becomes a block of
            // kh x kw outputs: 6 x 9 pixels with a 2x2 kernel give 12 x 18.
            const size_t C = c.channels, O = c.outputs, outH = c.inH * c.kh, outW = c.inW * c.kw;
            const auto x = noise(c.inH * c.inW * C, 11);
            const auto filter = noise(C * O * c.kh * c.kw, 12);
            // The row without a bias passes an empty vector, so the kernel has to cope with having
            // none.
            const auto bias = c.bias ? noise(O, 13) : std::vector<float>();
            std::vector<double> want(outH * outW * O);
            for (size_t py = 0; py < c.inH; ++py)
                for (size_t px = 0; px < c.inW; ++px)
                    for (size_t ky = 0; ky < c.kh; ++ky)
                        for (size_t kx = 0; kx < c.kw; ++kx)
                            for (size_t o = 0; o < O; ++o) {
                                double s = c.bias ? bias[o] : 0.0;
                                // This filter is ordered by input channel first and output second,
                                // the reverse of the convolutions above. With several outputs,
                                // swapping the two would pick the wrong weights.
                                for (size_t ch = 0; ch < C; ++ch)
                                    s += double(x[(py * c.inW + px) * C + ch]) *
                                         filter[((ch * O + o) * c.kh + ky) * c.kw + kx];
                                // A plain assignment is enough because one input pixel alone feeds
                                // each output. With a kernel 3 wide, input column 2 and kernel
                                // column 1 land in output column 7.
                                want[((py * c.kh + ky) * outW + px * c.kw + kx) * O + o] = s;
                            }
            std::vector<float> y(want.size() + 16, 7.0f);
            TilingDeconv(c.inH, c.inW, C, O, c.kh, c.kw, filter.data(), bias).run(x.data(), y.data());
            expectClose(y, want);
        }
    }
    useVectorKernels(true);
}

// BGRA bytes to scaled RGB floats: every value as v·scale + offset, on rows of one pixel and more,
// nothing written past the row.
TEST(Kernels, BgraBecomesScaledRgbOnEveryPath)
{
    // A single pixel and 37 pixels leave remainders for code that works in blocks, while 256
    // divides evenly. The scales and offsets map bytes to 0..1 or to -1..1.
    const struct {
        size_t pixels;
        float scale, offset;
    } cases[] = {{1, 1.0f / 255, 0.0f}, {2, 1.0f / 255, 0.0f}, {37, 2.0f / 255, -1.0f}, {256, 1.0f / 127.5f, -1.0f}};
    for (const bool vectors : {true, false}) {
        useVectorKernels(vectors);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.pixels) + " pixels" + (vectors ? ", vector path" : ", plain path"));
            std::vector<unsigned char> bgra(4 * c.pixels);
            // Neighbouring bytes differ, alpha included: the first pixel is 11, 48, 85, 122. A
            // swapped channel or a shifted read therefore gives a wrong value.
            for (size_t i = 0; i < bgra.size(); ++i)
                bgra[i] = static_cast<unsigned char>((i * 37 + 11) % 256);
            std::vector<float> rgb(3 * c.pixels + 8, 7.0f);
            bgraToRgbFloats(bgra.data(), c.pixels, c.scale, c.offset, rgb.data());
            for (size_t p = 0; p < c.pixels; ++p)
                for (size_t k = 0; k < 3; ++k)
                    ASSERT_EQ(rgb[3 * p + k], float(bgra[4 * p + 2 - k]) * c.scale + c.offset)
                        << "pixel " << p << " channel " << k;
            for (size_t i = 3 * c.pixels; i < rgb.size(); ++i)
                ASSERT_EQ(rgb[i], 7.0f) << "written past the end at " << i;
        }
    }
    useVectorKernels(true);
}

// The 2x2 max pool of blocks that halve the picture, against the largest of each window: channels in
// groups of 8 and off them, zero channels before or after, an odd width, the first rows only, and
// nothing written past them.
TEST(Kernels, HalvingMaxPoolsOnEveryPath)
{
    // The width of 7 gives 3 output columns and ignores the last input column. The final case asks
    // for 1 of its 4 possible rows, so the guard values also catch a kernel that pools the whole
    // picture.
    const struct {
        size_t inH, inW, channels, before, after, rows;
    } cases[] = {{4, 4, 8, 0, 0, 2}, {6, 7, 24, 0, 24, 3}, {8, 6, 5, 3, 0, 4}, {8, 10, 20, 0, 4, 1}};
    for (const bool vectors : {true, false}) {
        useVectorKernels(vectors);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.channels) + " channels" + (vectors ? ", vector path" : ", plain path"));
            std::vector<float> x(c.inH * c.inW * c.channels);
            // The values run from -13 to about 14.2 and repeat only after 1009 elements. Windows
            // of negative numbers expose a pool that starts from 0 instead of its first value.
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = float((i * 7919) % 1009) / 37.0f - 13.0f;
            // The added channels widen every output pixel: 3 before and 5 pooled make 8, so the
            // pooled ones start at offset 3.
            const size_t outW = c.inW / 2, out = c.before + c.channels + c.after;
            std::vector<float> y(c.rows * outW * out + 8, 7.0f);
            halvingMaxPool(x.data(), c.inW, c.channels, c.before, c.after, y.data(), c.rows);
            for (size_t oy = 0; oy < c.rows; ++oy)
                for (size_t ox = 0; ox < outW; ++ox)
                    for (size_t k = 0; k < out; ++k) {
                        // The channels before and after must be written as zeros; left alone, they
                        // would still hold 7.
                        float want = 0.0f;
                        if (k >= c.before && k < c.before + c.channels) {
                            want = -INFINITY;
                            for (size_t dy = 0; dy < 2; ++dy)
                                for (size_t dx = 0; dx < 2; ++dx)
                                    want = std::max(
                                        want, x[((2 * oy + dy) * c.inW + 2 * ox + dx) * c.channels + k - c.before]);
                        }
                        // No tolerance is needed, as a maximum is one of the inputs, unchanged.
                        ASSERT_EQ(y[(oy * outW + ox) * out + k], want) << oy << ", " << ox << ", channel " << k;
                    }
            for (size_t i = c.rows * outW * out; i < y.size(); ++i)
                ASSERT_EQ(y[i], 7.0f) << "written past the end at " << i;
        }
    }
    useVectorKernels(true);
}

// The ends of squeeze-and-excitation blocks against sums in doubles, channels in groups of 8 and off
// them, few pixels and many.
TEST(Kernels, GatedAddsAndAddedMeansOnEveryPath)
{
    const struct {
        size_t pixels, channels;
    } cases[] = {{1, 16}, {300, 16}, {17, 5}, {64, 24}, {9, 40}};
    for (const bool vectors : {true, false}) {
        useVectorKernels(vectors);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.pixels) + " pixels of " + std::to_string(c.channels) + " channels" +
                         (vectors ? ", vector path" : ", plain path"));
            const size_t n = c.pixels * c.channels;
            // The gate holds one value per channel, shared by all pixels, whereas a and b have a
            // value for every channel of every pixel.
            const auto a = noise(n, 21), b = noise(n, 22), gate = noise(c.channels, 23);
            std::vector<float> y(n + 8, 7.0f), mean(c.channels + 8, 7.0f);
            gatedAdd(a.data(), gate.data(), b.data(), y.data(), c.pixels, c.channels);
            addedMean(a.data(), b.data(), mean.data(), c.pixels, c.channels);
            std::vector<double> wantY(n), wantMean(c.channels, 0.0);
            for (size_t i = 0; i < n; ++i) {
                const size_t ch = i % c.channels;
                // The gate goes in raw and the kernel applies the sigmoid itself: a gate of 0
                // halves a before b is added.
                wantY[i] = a[i] / (1.0 + std::exp(-double(gate[ch]))) + b[i];
                // Dividing each term by the pixel count builds the mean directly, so no second
                // pass is needed. It is the mean of a + b, without the gate.
                wantMean[ch] += (double(a[i]) + b[i]) / double(c.pixels);
            }
            expectClose(y, wantY);
            expectClose(mean, wantMean);
        }
    }
    useVectorKernels(true);
}
