#include "facetta/faces/Kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#define FACETTA_AVX2 1
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>

namespace facetta {

namespace {

size_t roundUp8(size_t n)
{
    return (n + 7) / 8 * 8;
}

std::atomic<bool> vectorsAllowed{true};

[[maybe_unused]] bool hasAvx2()
{
#ifdef FACETTA_AVX2
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes && vectorsAllowed.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

#ifdef FACETTA_AVX2
// The lanes below `count` (0..8).
__attribute__((target("avx2,fma"))) inline __m256i lanesBelow(int count)
{
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Which activation a kernel applies, known when it is compiled (`Any`: looked up for each group of sums).
// `Floor` is a Clamp with no upper bound (a ReLU).
enum class Act { Any, None, Clamp, Floor, HardSwish, PRelu };

template <Act A = Act::Any>
struct Avx2Activation {
    Activation::Kind kind;
    __m256 lo, hi, zero, three, six, scale;
    const float* slopes;

    __attribute__((target("avx2,fma"))) explicit Avx2Activation(const Activation& a)
        : kind(a.kind)
        , lo(_mm256_set1_ps(a.lo))
        , hi(_mm256_set1_ps(a.hi))
        , zero(_mm256_setzero_ps())
        , three(_mm256_set1_ps(3.0f))
        , six(_mm256_set1_ps(6.0f))
        , scale(_mm256_set1_ps(a.scale))
        , slopes(a.slopes.data())
    {
    }

    // The sums of channels `channel` to `channel` + 7.
    __attribute__((target("avx2,fma"))) __m256 operator()(__m256 s, size_t channel) const
    {
        if constexpr (A == Act::Any) {
            if (kind == Activation::Kind::PRelu)
                return prelu(s, channel);
            if (kind == Activation::Kind::Clamp)
                return _mm256_min_ps(_mm256_max_ps(s, lo), hi);
            if (kind == Activation::Kind::HardSwish)
                return hardSwish(s);
            return s;
        } else if constexpr (A == Act::PRelu) {
            return prelu(s, channel);
        } else if constexpr (A == Act::Clamp) {
            return _mm256_min_ps(_mm256_max_ps(s, lo), hi);
        } else if constexpr (A == Act::Floor) {
            return _mm256_max_ps(s, lo);  // the same as with min(·, +infinity)
        } else if constexpr (A == Act::HardSwish) {
            return hardSwish(s);
        } else {
            return s;
        }
    }

    __attribute__((target("avx2,fma"))) __m256 prelu(__m256 s, size_t channel) const
    {
        return _mm256_add_ps(_mm256_max_ps(s, zero),
                             _mm256_mul_ps(_mm256_loadu_ps(slopes + channel), _mm256_min_ps(s, zero)));
    }

    __attribute__((target("avx2,fma"))) __m256 hardSwish(__m256 s) const
    {
        return _mm256_mul_ps(_mm256_mul_ps(s, _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(s, three), zero), six)),
                             scale);
    }
};

// Calls `run(activation)` with `a` as an Avx2Activation of the kind it is: one choice for a whole
// kernel instead of one for every group of sums it stores, which cost as many instructions as the
// multiply-adds of a narrow layer.
#define FACETTA_BY_KIND(a, run)                                                                                      \
    switch ((a).kind) {                                                                                              \
    case Activation::Kind::PRelu: run(Avx2Activation<Act::PRelu>(a)); break;                                         \
    case Activation::Kind::Clamp:                                                                                    \
        if ((a).hi < INFINITY)                                                                                       \
            run(Avx2Activation<Act::Clamp>(a));                                                                      \
        else                                                                                                         \
            run(Avx2Activation<Act::Floor>(a));                                                                      \
        break;                                                                                                       \
    case Activation::Kind::HardSwish: run(Avx2Activation<Act::HardSwish>(a)); break;                                 \
    case Activation::Kind::None: run(Avx2Activation<Act::None>(a)); break;                                           \
    }
#endif

// A matrix product's shape: the filter's rows from `filter` (a Pointwise's layout), taken by
// `segments` runs of K values of x, `segmentStep` apart, the pixels' runs `lda` apart.
struct Pass {
    const float* filter;
    size_t K, lda;
    size_t segments = 1, segmentStep = 0;
};

void pointwisePlain(const Pointwise& p, const Pass& pass, const float* x, const float* residual, float* y,
                    size_t pixels)
{
    const size_t N = p.outputs, stride = roundUp8(N);
    std::vector<float> sum(N);
    for (size_t m = 0; m < pixels; ++m) {
        std::copy_n(p.bias.data(), N, sum.begin());
        const float* f = pass.filter;
        for (size_t s = 0; s < pass.segments; ++s)
            for (size_t k = 0; k < pass.K; ++k, f += stride) {
                const float v = x[m * pass.lda + s * pass.segmentStep + k];
                for (size_t n = 0; n < N; ++n)
                    sum[n] += v * f[n];
            }
        for (size_t n = 0; n < N; ++n)
            y[m * N + n] = p.activation(sum[n] + (residual ? residual[m * N + n] : 0.0f), n);
    }
}

#ifdef FACETTA_AVX2
// A tile's sums with the residual, activated and stored.
template <int R, int V, class Act>
__attribute__((target("avx2,fma"), always_inline)) inline void finishTile(const __m256 (&acc)[R][V], const Act& act,
                                                                          const float* residual, float* y, size_t N,
                                                                          size_t n0, int tail, __m256i last)
{
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 3
        for (int v = 0; v < V; ++v) {
            const size_t at = r * N + n0 + 8 * v;
            const bool whole = v + 1 < V || tail == 8;
            __m256 s = acc[r][v];
            if (residual)
                s = _mm256_add_ps(s,
                                  whole ? _mm256_loadu_ps(residual + at) : _mm256_maskload_ps(residual + at, last));
            s = act(s, n0 + 8 * v);
            if (whole)
                _mm256_storeu_ps(y + at, s);
            else
                _mm256_maskstore_ps(y + at, last, s);
        }
    }
}

// R pixels by V groups of 8 outputs starting at output n0; the last group may be cut short by `cols`.
// The sums stay in registers: R * V + V + 1 of the 16.
template <int R, int V>
__attribute__((target("avx2,fma"))) void tile(const Pointwise& p, const Pass& pass, const float* x,
                                              const float* residual, float* y, size_t n0, size_t cols)
{
    const size_t N = p.outputs, stride = roundUp8(N), K = pass.K, lda = pass.lda;
    // Lanes of the last group past the outputs are neither read nor written.
    const int tail = int(cols) - 8 * (V - 1);
    const __m256i last = lanesBelow(tail);
    __m256 acc[R][V];
#pragma GCC unroll 3
    for (int v = 0; v < V; ++v) {
        const __m256 b = _mm256_loadu_ps(p.bias.data() + n0 + 8 * v);
#pragma GCC unroll 6
        for (int r = 0; r < R; ++r)
            acc[r][v] = b;
    }
    const float* f = pass.filter + n0;
    for (size_t s = 0; s < pass.segments; ++s) {
        const float* xs = x + s * pass.segmentStep;
#pragma GCC unroll 2
        for (size_t k = 0; k < K; ++k, f += stride) {
            __m256 w[V];
#pragma GCC unroll 3
            for (int v = 0; v < V; ++v)
                w[v] = _mm256_loadu_ps(f + 8 * v);
#pragma GCC unroll 6
            for (int r = 0; r < R; ++r) {
                const __m256 a = _mm256_broadcast_ss(xs + r * lda + k);
#pragma GCC unroll 3
                for (int v = 0; v < V; ++v)
                    acc[r][v] = _mm256_fmadd_ps(a, w[v], acc[r][v]);
            }
        }
    }
#define FINISH(act) finishTile<R, V>(acc, act, residual, y, N, n0, tail, last)
    FACETTA_BY_KIND(p.activation, FINISH)
#undef FINISH
}

using Tile = void (*)(const Pointwise&, const Pass&, const float*, const float*, float*, size_t, size_t);

template <int R>
constexpr Tile tiles[3] = {tile<R, 1>, tile<R, 2>, tile<R, 3>};

// One pixel through a large filter (a fully connected layer): its rows read in order, every output's
// sum kept in memory between them. Tiles of 24 outputs would walk the whole filter once each, a row
// (a page or more) apart at every step; this reads it once, front to back. The same sums as a tile's,
// term for term.
__attribute__((target("avx2,fma"))) void pointwiseOnePixel(const Pointwise& p, const Pass& pass, const float* x,
                                                           const float* residual, float* y)
{
    const size_t N = p.outputs, stride = roundUp8(N);
    thread_local std::vector<float> sums;
    sums.assign(p.bias.begin(), p.bias.end());
    float* sum = sums.data();
    const float* f = pass.filter;
    for (size_t s = 0; s < pass.segments; ++s) {
        const float* xs = x + s * pass.segmentStep;
        for (size_t k = 0; k < pass.K; ++k, f += stride) {
            const __m256 a = _mm256_broadcast_ss(xs + k);
            for (size_t n = 0; n < stride; n += 8)
                _mm256_storeu_ps(sum + n, _mm256_fmadd_ps(a, _mm256_loadu_ps(f + n), _mm256_loadu_ps(sum + n)));
        }
    }
    const Avx2Activation<> act(p.activation);
    for (size_t n = 0; n < N; n += 8) {
        const bool whole = n + 8 <= N;
        const __m256i lanes = lanesBelow(int(N - n));
        __m256 v = _mm256_loadu_ps(sum + n);
        if (residual)
            v = _mm256_add_ps(v, whole ? _mm256_loadu_ps(residual + n) : _mm256_maskload_ps(residual + n, lanes));
        v = act(v, n);
        if (whole)
            _mm256_storeu_ps(y + n, v);
        else
            _mm256_maskstore_ps(y + n, lanes, v);
    }
}

__attribute__((target("avx2,fma"))) void pointwiseAvx2(const Pointwise& p, const Pass& pass, const float* x,
                                                       const float* residual, float* y, size_t pixels)
{
    static constexpr const Tile* byRows[4] = {tiles<1>, tiles<2>, tiles<3>, tiles<4>};
    // Up to 16 outputs: six pixels at a time, twelve sums in flight instead of eight.
    static constexpr Tile narrow[6][2] = {{tile<1, 1>, tile<1, 2>}, {tile<2, 1>, tile<2, 2>},
                                          {tile<3, 1>, tile<3, 2>}, {tile<4, 1>, tile<4, 2>},
                                          {tile<5, 1>, tile<5, 2>}, {tile<6, 1>, tile<6, 2>}};
    const size_t N = p.outputs;
    if (pixels == 1 && N > 24 && pass.segments * pass.K * roundUp8(N) >= 16384) {
        pointwiseOnePixel(p, pass, x, residual, y);
        return;
    }
    if (N <= 16) {
        for (size_t m = 0; m < pixels; m += 6) {
            const size_t rows = std::min<size_t>(6, pixels - m);
            narrow[rows - 1][(N + 7) / 8 - 1](p, pass, x + m * pass.lda, residual ? residual + m * N : nullptr,
                                              y + m * N, 0, N);
        }
        return;
    }
    for (size_t m = 0; m < pixels; m += 4) {
        const size_t rows = std::min<size_t>(4, pixels - m);
        const Tile* kernels = byRows[rows - 1];
        const float* r = residual ? residual + m * N : nullptr;
        // All output groups for these pixels while they are in the first-level cache. A last group
        // of 8 after one of 24 goes as two of 16 instead: alone it keeps only four sums in flight,
        // which wait on each other.
        for (size_t n0 = 0, cols = 0; n0 < N; n0 += cols) {
            cols = N - n0 > 24 && N - n0 <= 32 ? 16 : std::min<size_t>(24, N - n0);
            kernels[(cols + 7) / 8 - 1](p, pass, x + m * pass.lda, r, y + m * N, n0, cols);
        }
    }
}
#endif

void multiply(const Pointwise& p, const Pass& pass, const float* x, const float* residual, float* y, size_t pixels)
{
#ifdef FACETTA_AVX2
    if (hasAvx2()) {
        pointwiseAvx2(p, pass, x, residual, y, pixels);
        return;
    }
#endif
    pointwisePlain(p, pass, x, residual, y, pixels);
}

// The input rows and columns a window at output (oy, ox) covers, as kernel offsets [k0, k1).
struct Window {
    size_t k0, k1;
    ptrdiff_t origin;  // input row or column of kernel offset 0
};

Window window(size_t out, size_t stride, size_t pad, size_t k, size_t in)
{
    const ptrdiff_t origin = ptrdiff_t(out * stride) - ptrdiff_t(pad);
    const size_t k0 = origin < 0 ? size_t(-origin) : 0;
    const ptrdiff_t room = ptrdiff_t(in) - origin;
    const size_t k1 = room <= 0 ? 0 : std::min(k, size_t(room));
    return {std::min(k0, k1), k1, origin};
}

void depthwisePlain(const Depthwise& d, const float* x, float* y, size_t top, size_t bottom)
{
    const ConvGeometry& g = d.at;
    const size_t C = d.channels, stride = roundUp8(C);
    for (size_t oy = top; oy < bottom; ++oy) {
        const Window wy = window(oy, g.stride, g.padTop, g.kh, g.inH);
        for (size_t ox = 0; ox < g.outW; ++ox) {
            const Window wx = window(ox, g.stride, g.padLeft, g.kw, g.inW);
            float* out = y + ((oy - top) * g.outW + ox) * C;
            for (size_t c = 0; c < C; ++c) {
                float s = d.bias[c];
                for (size_t ky = wy.k0; ky < wy.k1; ++ky)
                    for (size_t kx = wx.k0; kx < wx.k1; ++kx)
                        s += x[(size_t(wy.origin + ptrdiff_t(ky)) * g.inW + size_t(wx.origin + ptrdiff_t(kx))) * C +
                               c] *
                             d.filter[(ky * g.kw + kx) * stride + c];
                out[c] = d.activation(s, c);
            }
        }
    }
}

#ifdef FACETTA_AVX2
// A pixel's sums of G groups of 8 channels from c, activated, to `out`; `Whole` false for a single last
// group cut short.
template <int G, bool Whole, class Act>
__attribute__((target("avx2,fma"), always_inline)) inline void storeGroups(float* out, size_t c, __m256i mask,
                                                                           const Act& act, const __m256 (&s)[G])
{
#pragma GCC unroll 4
    for (int k = 0; k < G; ++k)
        if (Whole)
            _mm256_storeu_ps(out + c + 8 * size_t(k), act(s[k], c + 8 * size_t(k)));
        else
            _mm256_maskstore_ps(out + c, mask, act(s[k], c));
}

// One output pixel's groups of 8 channels from c, G at a time (G sums to wait on instead of one), its
// window cut by the picture's edges; `Whole` false for a single last group cut short.
template <int G, bool Whole, class Act>
__attribute__((target("avx2,fma"))) inline void depthwiseEdge(const Depthwise& d, const float* in, float* out,
                                                              const Window& wy, const Window& wx, size_t c,
                                                              __m256i mask, const Act& act)
{
    const ConvGeometry& g = d.at;
    const size_t C = d.channels, stride = roundUp8(C);
    __m256 s[G];
#pragma GCC unroll 4
    for (int k = 0; k < G; ++k)
        s[k] = _mm256_loadu_ps(d.bias.data() + c + 8 * size_t(k));
    for (size_t ky = wy.k0; ky < wy.k1; ++ky) {
        const float* row = in + (ky - wy.k0) * g.inW * C + c;
        const float* f = d.filter.data() + (ky * g.kw + wx.k0) * stride + c;
        for (size_t kx = wx.k0; kx < wx.k1; ++kx, row += C, f += stride)
#pragma GCC unroll 4
            for (int k = 0; k < G; ++k) {
                const __m256 v = Whole ? _mm256_loadu_ps(row + 8 * k) : _mm256_maskload_ps(row, mask);
                s[k] = _mm256_fmadd_ps(v, _mm256_loadu_ps(f + 8 * k), s[k]);
            }
    }
    storeGroups<G, Whole>(out, c, mask, act, s);
}

// One output pixel, its window cut by the picture's edges.
template <class Act>
__attribute__((target("avx2,fma"))) void depthwisePixel(const Depthwise& d, const float* x, float* y, size_t top,
                                                        size_t oy, size_t ox, __m256i tail, const Act& act)
{
    const ConvGeometry& g = d.at;
    const size_t C = d.channels, whole = C / 8 * 8;
    const Window wy = window(oy, g.stride, g.padTop, g.kh, g.inH);
    const Window wx = window(ox, g.stride, g.padLeft, g.kw, g.inW);
    const float* in = x + (size_t(wy.origin + ptrdiff_t(wy.k0)) * g.inW + size_t(wx.origin + ptrdiff_t(wx.k0))) * C;
    float* out = y + ((oy - top) * g.outW + ox) * C;
    size_t c = 0;
    for (; c + 32 <= whole; c += 32)
        depthwiseEdge<4, true>(d, in, out, wy, wx, c, tail, act);
    for (; c + 16 <= whole; c += 16)
        depthwiseEdge<2, true>(d, in, out, wy, wx, c, tail, act);
    for (; c < whole; c += 8)
        depthwiseEdge<1, true>(d, in, out, wy, wx, c, tail, act);
    if (whole < C)
        depthwiseEdge<1, false>(d, in, out, wy, wx, whole, tail, act);
}

// A pixel at the left (`Left`) or right edge of a 3x3 filter at stride 1 whose first or last column
// falls outside the picture: the other two columns, filter rows ky0 to ky1, G groups of 8 channels
// from c; `in` is the first column inside, at row ky0. The terms in depthwiseEdge's order.
template <bool Left, int G, bool Whole, class Act>
__attribute__((target("avx2,fma"))) inline void depthwiseSide3(const Depthwise& d, const float* in, float* out,
                                                               size_t ky0, size_t ky1, size_t c, __m256i mask,
                                                               const Act& act)
{
    const size_t C = d.channels, stride = roundUp8(C), rowStep = d.at.inW * C;
    __m256 s[G];
#pragma GCC unroll 4
    for (int k = 0; k < G; ++k)
        s[k] = _mm256_loadu_ps(d.bias.data() + c + 8 * size_t(k));
    const float* f = d.filter.data() + ky0 * 3 * stride + (Left ? stride : 0) + c;
    const float* row = in + c;
    for (size_t ky = ky0; ky < ky1; ++ky, row += rowStep, f += 3 * stride)
#pragma GCC unroll 2
        for (int t = 0; t < 2; ++t)
#pragma GCC unroll 4
            for (int k = 0; k < G; ++k) {
                const float* at = row + size_t(t) * C + 8 * size_t(k);
                const __m256 v = Whole ? _mm256_loadu_ps(at) : _mm256_maskload_ps(at, mask);
                s[k] = _mm256_fmadd_ps(v, _mm256_loadu_ps(f + size_t(t) * stride + 8 * size_t(k)), s[k]);
            }
    storeGroups<G, Whole>(out, c, mask, act, s);
}

// Pixel ox (0 or the last) of row oy of a 3x3 filter at stride 1 padded by one column each side.
template <bool Left, class Act>
__attribute__((target("avx2,fma"))) void depthwiseSide(const Depthwise& d, const float* x, float* y, size_t top,
                                                       size_t oy, size_t ox, __m256i tail, const Act& act)
{
    const ConvGeometry& g = d.at;
    const size_t C = d.channels, whole = C / 8 * 8;
    const Window wy = window(oy, g.stride, g.padTop, g.kh, g.inH);
    if (wy.k0 >= wy.k1) {
        depthwisePixel(d, x, y, top, oy, ox, tail, act);
        return;
    }
    const float* in = x + (size_t(wy.origin + ptrdiff_t(wy.k0)) * g.inW + (Left ? 0 : ox - 1)) * C;
    float* out = y + ((oy - top) * g.outW + ox) * C;
    size_t c = 0;
    for (; c + 32 <= whole; c += 32)
        depthwiseSide3<Left, 4, true>(d, in, out, wy.k0, wy.k1, c, tail, act);
    for (; c + 16 <= whole; c += 16)
        depthwiseSide3<Left, 2, true>(d, in, out, wy.k0, wy.k1, c, tail, act);
    for (; c < whole; c += 8)
        depthwiseSide3<Left, 1, true>(d, in, out, wy.k0, wy.k1, c, tail, act);
    if (whole < C)
        depthwiseSide3<Left, 1, false>(d, in, out, wy.k0, wy.k1, whole, tail, act);
}

// P pixels' sums of channels c to c + 7, activated, to pixels `C` apart from `out`.
template <int P, bool Whole, class Act>
__attribute__((target("avx2,fma"))) inline void storePixels(float* out, size_t C, size_t c, __m256i mask,
                                                            const Act& act, const __m256 (&s)[P])
{
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p)
        if (Whole)
            _mm256_storeu_ps(out + size_t(p) * C + c, act(s[p], c));
        else
            _mm256_maskstore_ps(out + size_t(p) * C + c, mask, act(s[p], c));
}

// Four pixels' group of 8 channels at c, filter rows ky0 to ky1 (the others fall outside the
// picture), all columns inside: four sums to wait on instead of one. `in` is the first pixel's
// window at row ky0. Only a last group cut short is read and written through a mask (slow on some
// processors).
template <int K, bool Whole, class Act>
__attribute__((target("avx2,fma"))) inline void depthwiseFour(const Depthwise& d, const float* in, float* out,
                                                              size_t ky0, size_t ky1, size_t c, __m256i mask,
                                                              const Act& act)
{
    const ConvGeometry& g = d.at;
    const size_t C = d.channels, stride = roundUp8(C), step = g.stride * C;
#define load(at) (Whole ? _mm256_loadu_ps(at) : _mm256_maskload_ps(at, mask))
    const __m256 bias = _mm256_loadu_ps(d.bias.data() + c);
    __m256 s0 = bias, s1 = bias, s2 = bias, s3 = bias;
    const float* f = d.filter.data() + ky0 * K * stride + c;
    const float* row = in + c;
    for (size_t ky = ky0; ky < ky1; ++ky, row += g.inW * C) {
#pragma GCC unroll 5
        for (int kx = 0; kx < K; ++kx, f += stride) {
            const float* at = row + size_t(kx) * C;
            const __m256 w = _mm256_loadu_ps(f);
            s0 = _mm256_fmadd_ps(load(at), w, s0);
            s1 = _mm256_fmadd_ps(load(at + step), w, s1);
            s2 = _mm256_fmadd_ps(load(at + 2 * step), w, s2);
            s3 = _mm256_fmadd_ps(load(at + 3 * step), w, s3);
        }
    }
#undef load
    const __m256 s[4] = {s0, s1, s2, s3};
    storePixels<4, Whole>(out, C, c, mask, act, s);
}

// depthwiseFour for a 3x3 filter at stride 1 and P (4 or 8) pixels: each row's P + 2 input pixels are
// read once for the windows that share them. Eight pixels keep eight sums in flight, so that the
// multiply-adds do not wait on each other (four chains left the processor half idle); every sum adds
// its terms in the same order either way.
template <int P, bool Whole, class Act>
__attribute__((target("avx2,fma"))) inline void depthwiseRun3(const Depthwise& d, const float* in, float* out,
                                                              size_t ky0, size_t ky1, size_t c, __m256i mask,
                                                              const Act& act)
{
    const ConvGeometry& g = d.at;
    const size_t C = d.channels, stride = roundUp8(C);
    const __m256 bias = _mm256_loadu_ps(d.bias.data() + c);
    __m256 s[P];
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p)
        s[p] = bias;
    const float* f = d.filter.data() + ky0 * 3 * stride + c;
    const float* row = in + c;
    for (size_t ky = ky0; ky < ky1; ++ky, row += g.inW * C, f += 3 * stride) {
        const __m256 w0 = _mm256_loadu_ps(f), w1 = _mm256_loadu_ps(f + stride), w2 = _mm256_loadu_ps(f + 2 * stride);
        const float* at = row;
#pragma GCC unroll 10
        for (int k = 0; k < P + 2; ++k, at += C) {
            const __m256 i = Whole ? _mm256_loadu_ps(at) : _mm256_maskload_ps(at, mask);
            if (k < P)
                s[k] = _mm256_fmadd_ps(i, w0, s[k]);
            if (k >= 1 && k <= P)
                s[k - 1] = _mm256_fmadd_ps(i, w1, s[k - 1]);
            if (k >= 2)
                s[k - 2] = _mm256_fmadd_ps(i, w2, s[k - 2]);
        }
    }
    storePixels<P, Whole>(out, C, c, mask, act, s);
}

// The pixels of row oy from ox0 to ox1, whose windows' columns lie inside the picture, four at a time,
// all their channels while the windows are in the first-level cache.
template <int K, class Act>
__attribute__((target("avx2,fma"))) void depthwiseInside(const Depthwise& d, const float* x, float* y, size_t top,
                                                         size_t oy, size_t ox0, size_t ox1, __m256i tail,
                                                         const Act& act)
{
    const ConvGeometry& g = d.at;
    const size_t C = d.channels, stride = roundUp8(C), step = g.stride * C, whole = C / 8 * 8;
    const Window wy = window(oy, g.stride, g.padTop, g.kh, g.inH);
    if (wy.k0 >= wy.k1) {
        for (size_t ox = ox0; ox < ox1; ++ox)
            depthwisePixel(d, x, y, top, oy, ox, tail, act);
        return;
    }
    const float* in = x + (size_t(wy.origin + ptrdiff_t(wy.k0)) * g.inW + ox0 * g.stride - g.padLeft) * C;
    float* out = y + ((oy - top) * g.outW + ox0) * C;
    size_t ox = ox0;
    if (K == 3 && g.stride == 1)
        for (; ox + 8 <= ox1; ox += 8, in += 8 * step, out += 8 * C) {
            for (size_t c = 0; c < whole; c += 8)
                depthwiseRun3<8, true>(d, in, out, wy.k0, wy.k1, c, tail, act);
            if (whole < stride)
                depthwiseRun3<8, false>(d, in, out, wy.k0, wy.k1, whole, tail, act);
        }
    for (; ox + 4 <= ox1; ox += 4, in += 4 * step, out += 4 * C) {
        if (K == 3 && g.stride == 1) {
            for (size_t c = 0; c < whole; c += 8)
                depthwiseRun3<4, true>(d, in, out, wy.k0, wy.k1, c, tail, act);
            if (whole < stride)
                depthwiseRun3<4, false>(d, in, out, wy.k0, wy.k1, whole, tail, act);
            continue;
        }
        for (size_t c = 0; c < whole; c += 8)
            depthwiseFour<K, true>(d, in, out, wy.k0, wy.k1, c, tail, act);
        if (whole < stride)
            depthwiseFour<K, false>(d, in, out, wy.k0, wy.k1, whole, tail, act);
    }
    if (K == 3 && g.stride == 1 && ox + 2 <= ox1) {
        for (size_t c = 0; c < whole; c += 8)
            depthwiseRun3<2, true>(d, in, out, wy.k0, wy.k1, c, tail, act);
        if (whole < stride)
            depthwiseRun3<2, false>(d, in, out, wy.k0, wy.k1, whole, tail, act);
        ox += 2;
    }
    for (; ox < ox1; ++ox)
        depthwisePixel(d, x, y, top, oy, ox, tail, act);
}

// Row by row: the pixels whose windows' columns lie inside the picture four at a time, the others
// one by one.
template <class Act>
__attribute__((target("avx2,fma"))) void depthwiseRows(const Depthwise& d, const float* x, float* y, size_t top,
                                                       size_t bottom, const Act& act)
{
    const ConvGeometry& g = d.at;
    const size_t C = d.channels, stride = roundUp8(C);
    const __m256i tail = lanesBelow(int(C - (stride - 8)));
    const bool square = g.kh == g.kw && (g.kh == 3 || g.kh == 5);
    // Columns whose windows lie inside: ox * stride >= padLeft and ox * stride - padLeft + kw <= inW.
    const size_t first = (g.padLeft + g.stride - 1) / g.stride;
    const size_t last = g.inW + g.padLeft >= g.kw ? std::min(g.outW, (g.inW + g.padLeft - g.kw) / g.stride + 1) : 0;
    const size_t a = square ? std::min(first, g.outW) : g.outW, b = std::max(a, square ? last : a);
    // A 3x3 filter at stride 1 padded by one column: the two edge pixels have a path of their own.
    const bool sides = g.kh == 3 && g.kw == 3 && g.stride == 1 && g.padLeft == 1 && g.inW == g.outW && g.inW >= 3 &&
                       a == 1 && b + 1 == g.outW;
    for (size_t oy = top; oy < bottom; ++oy) {
        if (sides) {
            depthwiseSide<true>(d, x, y, top, oy, 0, tail, act);
            depthwiseInside<3>(d, x, y, top, oy, a, b, tail, act);
            depthwiseSide<false>(d, x, y, top, oy, b, tail, act);
            continue;
        }
        for (size_t ox = 0; ox < a; ++ox)
            depthwisePixel(d, x, y, top, oy, ox, tail, act);
        if (a < b && g.kh == 3)
            depthwiseInside<3>(d, x, y, top, oy, a, b, tail, act);
        else if (a < b)
            depthwiseInside<5>(d, x, y, top, oy, a, b, tail, act);
        for (size_t ox = b; ox < g.outW; ++ox)
            depthwisePixel(d, x, y, top, oy, ox, tail, act);
    }
}

__attribute__((target("avx2,fma"))) void depthwiseAvx2(const Depthwise& d, const float* x, float* y, size_t top,
                                                       size_t bottom)
{
#define ROWS(act) depthwiseRows(d, x, y, top, bottom, act)
    FACETTA_BY_KIND(d.activation, ROWS)
#undef ROWS
}
#endif

// The outputs of one input pixel of a tiling deconvolution, at `y` for its block's top-left pixel,
// output rows `row` floats apart.
void deconvPixelPlain(const TilingDeconv& d, const float* x, float* y, size_t row)
{
    const size_t C = d.channels, O = d.outputs;
    const float* f = d.filter.data();
    for (size_t ky = 0; ky < d.kh; ++ky)
        for (size_t kx = 0; kx < d.kw; ++kx)
            for (size_t o = 0; o < O; ++o, f += C) {
                float s = 0.0f;
                for (size_t c = 0; c < C; ++c)
                    s += x[c] * f[c];
                y[ky * row + kx * O + o] = s + d.bias[o];
            }
}

#ifdef FACETTA_AVX2
// The totals of eight sums of eight lanes, in one vector.
__attribute__((target("avx2,fma"))) inline __m256 totalsOfEight(const __m256 (&a)[8])
{
    // Each half of g0 holds a0..a3 summed over that half's lanes, g1 the same of a4..a7.
    const __m256 g0 = _mm256_hadd_ps(_mm256_hadd_ps(a[0], a[1]), _mm256_hadd_ps(a[2], a[3]));
    const __m256 g1 = _mm256_hadd_ps(_mm256_hadd_ps(a[4], a[5]), _mm256_hadd_ps(a[6], a[7]));
    return _mm256_add_ps(_mm256_permute2f128_ps(g0, g1, 0x20), _mm256_permute2f128_ps(g0, g1, 0x31));
}

// Channels in whole groups of 8; eight input pixels of a row at a time, each output's eight sums
// added up together.
__attribute__((target("avx2,fma"))) void deconvAvx2(const TilingDeconv& d, const float* x, float* y, size_t rows)
{
    const size_t C = d.channels, O = d.outputs, run = d.kw * O, row = d.inW * run, Q = d.kh * run;
    for (size_t py = 0; py < rows; ++py) {
        const float* in = x + py * d.inW * C;
        float* out = y + py * d.kh * row;
        size_t px = 0;
        for (; px + 8 <= d.inW; px += 8) {
            const float* f = d.filter.data();
            for (size_t q = 0; q < Q; ++q, f += C) {
                __m256 a[8];
                for (size_t i = 0; i < 8; ++i)
                    a[i] = _mm256_mul_ps(_mm256_loadu_ps(in + (px + i) * C), _mm256_loadu_ps(f));
                for (size_t c = 8; c < C; c += 8)
                    for (size_t i = 0; i < 8; ++i)
                        a[i] = _mm256_fmadd_ps(_mm256_loadu_ps(in + (px + i) * C + c), _mm256_loadu_ps(f + c), a[i]);
                alignas(32) float v[8];
                _mm256_store_ps(v, _mm256_add_ps(totalsOfEight(a), _mm256_set1_ps(d.bias[q % O])));
                float* o = out + (q / run) * row + px * run + q % run;
                for (size_t i = 0; i < 8; ++i)
                    o[i * run] = v[i];
            }
        }
        for (; px < d.inW; ++px)
            deconvPixelPlain(d, in + px * C, out + px * run, row);
    }
}
#endif

#ifdef FACETTA_AVX2
// One pixel a step: its four bytes turned to red, green, blue (and a zero) floats and stored four
// wide, the fourth overwritten by the next pixel; the last pixel is left to the plain loop. Without
// FMA, so that the multiply and the add round as the plain loop's do.
__attribute__((target("avx2"))) size_t bgraToRgbAvx2(const unsigned char* bgra, size_t pixels, float scale,
                                                     float offset, float* rgb)
{
    const __m128i order = _mm_setr_epi8(2, -1, -1, -1, 1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1);
    const __m128 k = _mm_set1_ps(scale), b = _mm_set1_ps(offset);
    size_t p = 0;
    for (; p + 1 < pixels; ++p) {
        int word;
        __builtin_memcpy(&word, bgra + 4 * p, 4);
        const __m128i v = _mm_shuffle_epi8(_mm_cvtsi32_si128(word), order);
        _mm_storeu_ps(rgb + 3 * p, _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(v), k), b));
    }
    return p;
}
#endif

}  // namespace

void bgraToRgbFloats(const unsigned char* bgra, size_t pixels, float scale, float offset, float* rgb)
{
    size_t p = 0;
#ifdef FACETTA_AVX2
    if (hasAvx2())
        p = bgraToRgbAvx2(bgra, pixels, scale, offset, rgb);
#endif
    for (; p < pixels; ++p)
        for (size_t c = 0; c < 3; ++c)
            rgb[3 * p + c] = float(bgra[4 * p + 2 - c]) * scale + offset;
}

namespace {

#ifdef FACETTA_AVX2
// Whole groups of 8 channels; no fused multiply-add, so that the product rounds before the add.
__attribute__((target("avx2"))) void gatedAddAvx2(const float* a, const float* scale, const float* b, float* y,
                                                  size_t pixels, size_t channels)
{
    for (size_t p = 0; p < pixels; ++p, a += channels, b += channels, y += channels)
        for (size_t c = 0; c < channels; c += 8)
            _mm256_storeu_ps(y + c, _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(a + c), _mm256_loadu_ps(scale + c)),
                                                  _mm256_loadu_ps(b + c)));
}

// y += r over the first whole groups of 8; returns where it stopped.
__attribute__((target("avx2"))) size_t addTo(float* y, const float* r, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_add_ps(_mm256_loadu_ps(y + i), _mm256_loadu_ps(r + i)));
    return i;
}

// Up to 32 channels in whole groups of 8, their sums kept in registers.
template <size_t Groups>
__attribute__((target("avx2"))) void addedMeanAvx2(const float* a, const float* b, float* y, size_t pixels, float k)
{
    __m256 sum[Groups];
    for (size_t g = 0; g < Groups; ++g)
        sum[g] = _mm256_setzero_ps();
    for (size_t p = 0; p < pixels; ++p, a += 8 * Groups, b += 8 * Groups)
        for (size_t g = 0; g < Groups; ++g)
            sum[g] = _mm256_add_ps(sum[g], _mm256_add_ps(_mm256_loadu_ps(a + 8 * g), _mm256_loadu_ps(b + 8 * g)));
    for (size_t g = 0; g < Groups; ++g)
        _mm256_storeu_ps(y + 8 * g, _mm256_mul_ps(sum[g], _mm256_set1_ps(k)));
}
#endif

}  // namespace

void gatedAdd(const float* a, const float* gate, const float* b, float* y, size_t pixels, size_t channels)
{
    // Every frame, for every block: scratch kept on the thread rather than made each call.
    thread_local std::vector<float> scale;
    scale.resize(channels);
    for (size_t c = 0; c < channels; ++c)
        scale[c] = 1.0f / (1.0f + std::exp(-gate[c]));
#ifdef FACETTA_AVX2
    if (hasAvx2() && channels % 8 == 0) {
        gatedAddAvx2(a, scale.data(), b, y, pixels, channels);
        return;
    }
#endif
    for (size_t p = 0; p < pixels; ++p, a += channels, b += channels, y += channels)
        for (size_t c = 0; c < channels; ++c) {
            const float product = a[c] * scale[c];
            y[c] = product + b[c];
        }
}

void addedMean(const float* a, const float* b, float* y, size_t pixels, size_t channels)
{
    const float k = 1.0f / float(std::max<size_t>(pixels, 1));
#ifdef FACETTA_AVX2
    if (hasAvx2() && channels % 8 == 0 && channels <= 32) {
        switch (channels / 8) {
        case 1: addedMeanAvx2<1>(a, b, y, pixels, k); return;
        case 2: addedMeanAvx2<2>(a, b, y, pixels, k); return;
        case 3: addedMeanAvx2<3>(a, b, y, pixels, k); return;
        case 4: addedMeanAvx2<4>(a, b, y, pixels, k); return;
        }
    }
#endif
    std::vector<float> sum(channels, 0.0f);
    for (size_t p = 0; p < pixels; ++p, a += channels, b += channels)
        for (size_t c = 0; c < channels; ++c)
            sum[c] += a[c] + b[c];
    for (size_t c = 0; c < channels; ++c)
        y[c] = sum[c] * k;
}

namespace {

inline float larger(float p, float q)
{
    return p > q ? p : q;
}

#ifdef FACETTA_AVX2
// The channels in whole groups of 8 (_mm256_max_ps is `larger`); returns where it stopped.
__attribute__((target("avx2"))) size_t halvingMaxAvx2(const float* a, const float* b, size_t channels, float* y)
{
    size_t c = 0;
    for (; c + 8 <= channels; c += 8)
        _mm256_storeu_ps(y + c,
                         _mm256_max_ps(_mm256_max_ps(_mm256_loadu_ps(a + c), _mm256_loadu_ps(a + channels + c)),
                                       _mm256_max_ps(_mm256_loadu_ps(b + c), _mm256_loadu_ps(b + channels + c))));
    return c;
}
#endif

}  // namespace

void halvingMaxPool(const float* x, size_t inW, size_t channels, size_t before, size_t after, float* y, size_t rows)
{
    const size_t outW = inW / 2;
#ifdef FACETTA_AVX2
    const bool vectors = hasAvx2();
#endif
    for (size_t oy = 0; oy < rows; ++oy) {
        const float* top = x + 2 * oy * inW * channels;
        const float* bottom = top + inW * channels;
        for (size_t ox = 0; ox < outW; ++ox) {
            const float *a = top + 2 * ox * channels, *b = bottom + 2 * ox * channels;
            std::fill_n(y, before, 0.0f);
            y += before;
            size_t c = 0;
#ifdef FACETTA_AVX2
            if (vectors)
                c = halvingMaxAvx2(a, b, channels, y);
#endif
            for (; c < channels; ++c)
                y[c] = larger(larger(a[c], a[channels + c]), larger(b[c], b[channels + c]));
            y += channels;
            std::fill_n(y, after, 0.0f);
            y += after;
        }
    }
}

void useVectorKernels(bool on)
{
    vectorsAllowed.store(on, std::memory_order_relaxed);
}

float Activation::operator()(float v, size_t channel) const
{
    switch (kind) {
    case Kind::PRelu: return v < 0 ? v * slopes[channel] : v;
    case Kind::Clamp: return std::min(std::max(v, lo), hi);
    case Kind::HardSwish: return v * std::min(std::max(v + 3.0f, 0.0f), 6.0f) * scale;
    case Kind::None: break;
    }
    return v;
}

Pointwise::Pointwise(size_t in, size_t out, const float* onnxFilter, const std::vector<float>& onnxBias)
    : inputs(in)
    , outputs(out)
    , filter(in * roundUp8(out), 0.0f)
    , bias(roundUp8(out), 0.0f)
{
    const size_t stride = roundUp8(out);
    for (size_t o = 0; o < out; ++o)
        for (size_t i = 0; i < in; ++i)
            filter[i * stride + o] = onnxFilter[o * in + i];
    std::copy(onnxBias.begin(), onnxBias.end(), bias.begin());
}

void Pointwise::run(const float* x, const float* residual, float* y, size_t pixels) const
{
    multiply(*this, {filter.data(), inputs, inputs}, x, residual, y, pixels);
}

Depthwise::Depthwise(const ConvGeometry& geometry, size_t c, const float* onnxFilter,
                     const std::vector<float>& onnxBias)
    : at(geometry)
    , channels(c)
    , filter(geometry.kh * geometry.kw * roundUp8(c), 0.0f)
    , bias(roundUp8(c), 0.0f)
{
    const size_t taps = at.kh * at.kw, stride = roundUp8(c);
    for (size_t ch = 0; ch < c; ++ch)
        for (size_t t = 0; t < taps; ++t)
            filter[t * stride + ch] = onnxFilter[ch * taps + t];
    std::copy(onnxBias.begin(), onnxBias.end(), bias.begin());
}

void Depthwise::run(const float* x, float* y, size_t top, size_t bottom) const
{
#ifdef FACETTA_AVX2
    if (hasAvx2()) {
        depthwiseAvx2(*this, x, y, top, bottom);
        return;
    }
#endif
    depthwisePlain(*this, x, y, top, bottom);
}

void Depthwise::run(const float* x, float* y) const
{
    run(x, y, 0, at.outH);
}

void Depthwise::run(const float* x, const float* residual, float* y, size_t rows) const
{
    rows = std::min(rows, at.outH);
    if (!residual) {
        run(x, y, 0, rows);
        return;
    }
    const size_t n = at.outW * channels;
    for (size_t oy = 0; oy < rows; ++oy) {
        float* row = y + oy * n;
        const float* r = residual + oy * n;
        run(x, row, oy, oy + 1);
        size_t i = 0;
#ifdef FACETTA_AVX2
        if (hasAvx2())
            i = addTo(row, r, n);
#endif
        for (; i < n; ++i)
            row[i] += r[i];
    }
}

Separable::Separable(Depthwise d, Pointwise p)
    : depthwise(std::move(d))
    , pointwise(std::move(p))
    , row(depthwise.at.outW * roundUp8(depthwise.channels))
{
}

void Separable::run(const float* x, const float* residual, float* y, size_t rows) const
{
    const size_t W = depthwise.at.outW, N = pointwise.outputs;
    for (size_t oy = 0; oy < std::min(rows, depthwise.at.outH); ++oy) {
        depthwise.run(x, row.data(), oy, oy + 1);
        pointwise.run(row.data(), residual ? residual + oy * W * N : nullptr, y + oy * W * N, W);
    }
}

namespace {

// The filter reordered to match the windows: outputs x (ky, kx, channel).
std::vector<float> windowOrder(size_t outputs, size_t channels, size_t taps, const float* onnxFilter)
{
    std::vector<float> f(outputs * channels * taps);
    for (size_t o = 0; o < outputs; ++o)
        for (size_t c = 0; c < channels; ++c)
            for (size_t t = 0; t < taps; ++t)
                f[(o * taps + t) * channels + c] = onnxFilter[(o * channels + c) * taps + t];
    return f;
}

}  // namespace

PatchConv::PatchConv(const ConvGeometry& geometry, size_t c, size_t outputs, const float* onnxFilter,
                     const std::vector<float>& onnxBias)
    : at(geometry)
    , channels(c)
    , product(geometry.kh * geometry.kw * c, outputs,
              windowOrder(outputs, c, geometry.kh * geometry.kw, onnxFilter).data(), onnxBias)
    , patches(geometry.kh * geometry.kw * c)
{
}

void PatchConv::run(const float* x, const float* residual, float* y, size_t rows) const
{
    const ConvGeometry& g = at;
    const size_t C = channels, K = product.inputs, N = product.outputs, span = g.kw * C;
    const size_t stride = roundUp8(N);
    // Columns whose windows lie inside the picture: their filter rows read the picture in place, x
    // rows a stride apart, one pass per filter row. The others are laid out with their zeros.
    const size_t first = std::min(g.outW, (g.padLeft + g.stride - 1) / g.stride);
    const size_t last = g.inW + g.padLeft >= g.kw ? std::min(g.outW, (g.inW + g.padLeft - g.kw) / g.stride + 1) : 0;
    const size_t a = first, b = std::max(first, last);
    for (size_t oy = 0; oy < std::min(rows, g.outH); ++oy) {
        const Window wy = window(oy, g.stride, g.padTop, g.kh, g.inH);
        const float* r = residual ? residual + oy * g.outW * N : nullptr;
        float* out = y + oy * g.outW * N;
        for (size_t ox = 0; ox < g.outW; ++ox) {
            if (ox == a && a < b) {
                ox = b - 1;
                continue;
            }
            float* p = patches.data();
            const Window wx = window(ox, g.stride, g.padLeft, g.kw, g.inW);
            const size_t before = wx.k0 * C, inside = (wx.k1 - wx.k0) * C;
            for (size_t ky = 0; ky < g.kh; ++ky) {
                float* row = p + ky * span;
                std::fill_n(row, span, 0.0f);
                if (ky >= wy.k0 && ky < wy.k1)
                    std::copy_n(
                        x + (size_t(wy.origin + ptrdiff_t(ky)) * g.inW + size_t(wx.origin + ptrdiff_t(wx.k0))) * C,
                        inside, row + before);
            }
            multiply(product, {product.filter.data(), K, K}, p, r ? r + ox * N : nullptr, out + ox * N, 1);
        }
        if (a >= b)
            continue;
        if (wy.k0 >= wy.k1) {
            std::fill_n(patches.data(), K, 0.0f);
            for (size_t ox = a; ox < b; ++ox)
                multiply(product, {product.filter.data(), K, K}, patches.data(), r ? r + ox * N : nullptr,
                         out + ox * N, 1);
            continue;
        }
        const Pass pass{product.filter.data() + wy.k0 * span * stride, span, g.stride * C, wy.k1 - wy.k0, g.inW * C};
        const float* in = x + (size_t(wy.origin + ptrdiff_t(wy.k0)) * g.inW + a * g.stride - g.padLeft) * C;
        multiply(product, pass, in, r ? r + a * N : nullptr, out + a * N, b - a);
    }
}

TilingDeconv::TilingDeconv(size_t h, size_t w, size_t c, size_t o, size_t kernelH, size_t kernelW,
                           const float* onnxFilter, const std::vector<float>& onnxBias)
    : inH(h)
    , inW(w)
    , channels(c)
    , outputs(o)
    , kh(kernelH)
    , kw(kernelW)
    , filter(c * o * kernelH * kernelW)
    , bias(o, 0.0f)
{
    const size_t taps = kh * kw;
    for (size_t ch = 0; ch < c; ++ch)
        for (size_t out = 0; out < o; ++out)
            for (size_t t = 0; t < taps; ++t)
                filter[(t * o + out) * c + ch] = onnxFilter[(ch * o + out) * taps + t];
    std::copy(onnxBias.begin(), onnxBias.end(), bias.begin());
}

void TilingDeconv::run(const float* x, float* y, size_t rows) const
{
    rows = std::min(rows, inH);
#ifdef FACETTA_AVX2
    if (hasAvx2() && channels % 8 == 0 && channels > 0) {
        deconvAvx2(*this, x, y, rows);
        return;
    }
#endif
    const size_t row = inW * kw * outputs;
    for (size_t py = 0; py < rows; ++py)
        for (size_t px = 0; px < inW; ++px)
            deconvPixelPlain(*this, x + (py * inW + px) * channels, y + py * kh * row + px * kw * outputs, row);
}

}  // namespace facetta
