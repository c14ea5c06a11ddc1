#pragma once
// Our own kernels for the convolutions the networks spend their time in, on channels-last pictures,
// each with its bias and activation (and for the matrix ones a residual) in the same pass.
//
// The packaged XNNPACK runs these at under half the processor's speed: its matrix kernel keeps one
// sum in memory between steps, its depthwise kernel reads a table of pointers for every pixel, and
// residuals and activations it can't fuse cost a pass each. XnnGraph runs them between stretches of
// XNNPACK nodes. Every kernel has a plain C++ path for processors without AVX2 and FMA.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace facetta {

// What a layer does to its sums before they are stored.
struct Activation {
    enum class Kind { None, Clamp, HardSwish, PRelu };
    Kind kind = Kind::None;
    float lo = 0, hi = 0;       // Clamp's bounds
    float scale = 0;            // HardSwish: y = x * clamp(x + 3, 0, 6) * scale
    std::vector<float> slopes;  // PRelu: y = x < 0 ? x * slope : x, a slope per channel, then zeros to
                                // a whole group of 8

    // The sum v of channel `channel`.
    float operator()(float v, size_t channel) const;
};

// A 1x1 convolution: a matrix product per pixel.
struct Pointwise {
    size_t inputs = 0;          // channels in
    size_t outputs = 0;         // channels out
    std::vector<float> filter;  // inputs x outputs, rounded up to whole groups of 8 outputs with zeros
    std::vector<float> bias;    // outputs, rounded up the same way
    Activation activation;

    // `onnxFilter` is outputs x inputs; `onnxBias` empty or one per output.
    Pointwise(size_t in, size_t out, const float* onnxFilter, const std::vector<float>& onnxBias);

    // y (pixels x outputs) = activation(x (pixels x inputs) * filter + bias + residual); `residual` may be
    // null and may not be `y`.
    void run(const float* x, const float* residual, float* y, size_t pixels) const;
};

// Whether the kernels use the processor's AVX2 and FMA where it has them (the default); false runs the
// plain path, as on processors without them, for comparing the two.
void useVectorKernels(bool on);

// A network's input from a BGRA picture: `pixels` pixels of `bgra` as red, green, blue floats, each
// v·scale + offset (as cv::Mat::convertTo computes them), into `rgb`.
void bgraToRgbFloats(const unsigned char* bgra, size_t pixels, float scale, float offset, float* rgb);

// A squeeze-and-excitation block's ends, on channels-last pictures of `pixels` x `channels`:
// y = a · sigmoid(gate[channel]) + b (each product rounded before the add, as two passes would), and
// y[channel] = the mean over the pixels of a + b.
void gatedAdd(const float* a, const float* gate, const float* b, float* y, size_t pixels, size_t channels);
void addedMean(const float* a, const float* b, float* y, size_t pixels, size_t channels);

// A 2x2 max pool of stride 2 on a channels-last picture `inW` pixels wide: each output pixel the
// largest of its window, channel by channel (p > q ? p : q, taken in the same order on every path),
// with `before` and `after` zero channels around; the first `rows` output rows, inW / 2 pixels each.
void halvingMaxPool(const float* x, size_t inW, size_t channels, size_t before, size_t after, float* y, size_t rows);

// Where a convolution's window falls: input and output sizes, kernel, stride and the padding before.
struct ConvGeometry {
    size_t inH = 0, inW = 0, outH = 0, outW = 0;
    size_t kh = 1, kw = 1, stride = 1;
    size_t padTop = 0, padLeft = 0;
};

// One filter per channel.
struct Depthwise {
    ConvGeometry at;
    size_t channels = 0;
    std::vector<float> filter;  // (ky * kw + kx) x channels rounded up to 8
    std::vector<float> bias;
    Activation activation;

    // `onnxFilter` is channels x 1 x kh x kw.
    Depthwise(const ConvGeometry& at, size_t channels, const float* onnxFilter, const std::vector<float>& onnxBias);
    void run(const float* x, float* y) const;
    // y = activation(convolution of x) + residual, a row at a time while it is in the cache; `residual`
    // may be null and may not be `y`. The first `rows` output rows only, when given.
    void run(const float* x, const float* residual, float* y, size_t rows = SIZE_MAX) const;
    // Output rows top to bottom (not included) only, into y from its start.
    void run(const float* x, float* y, size_t top, size_t bottom) const;
};

// A depthwise convolution whose output only a 1x1 convolution reads, run a row at a time so that the
// row in between stays in the first-level cache instead of going through memory.
struct Separable {
    Depthwise depthwise;
    Pointwise pointwise;
    mutable std::vector<float> row;

    Separable(Depthwise d, Pointwise p);
    // The first `rows` output rows only, when given.
    void run(const float* x, const float* residual, float* y, size_t rows = SIZE_MAX) const;
};

// Any other convolution, as matrix products: for the windows inside the picture one per filter row,
// reading the picture in place; the windows cut by its edges laid out with their zeros first.
struct PatchConv {
    ConvGeometry at;
    size_t channels = 0;  // in
    Pointwise product;
    mutable std::vector<float> patches;  // one window

    // `onnxFilter` is outputs x channels x kh x kw.
    PatchConv(const ConvGeometry& at, size_t channels, size_t outputs, const float* onnxFilter,
              const std::vector<float>& onnxBias);
    // The first `rows` output rows only, when given.
    void run(const float* x, const float* residual, float* y, size_t rows = SIZE_MAX) const;
};

// A transposed convolution whose windows tile its output (stride = kernel, no padding, one group): each
// input pixel makes its own kh x kw block of output pixels, every one a dot product with its channels.
struct TilingDeconv {
    size_t inH = 0, inW = 0, channels = 0, outputs = 0, kh = 1, kw = 1;
    std::vector<float> filter;  // a row of `channels` for each (ky·kw + kx)·outputs + o
    std::vector<float> bias;    // outputs (zeros when the node has none)

    // `onnxFilter` is channels x outputs x kh x kw; `onnxBias` empty or one per output.
    TilingDeconv(size_t inH, size_t inW, size_t channels, size_t outputs, size_t kh, size_t kw,
                 const float* onnxFilter, const std::vector<float>& onnxBias);
    // x is inH x inW x channels, y (inH·kh) x (inW·kw) x outputs.
    // The blocks of the first `rows` input rows only, when given.
    void run(const float* x, float* y, size_t rows = SIZE_MAX) const;
};

}  // namespace facetta
