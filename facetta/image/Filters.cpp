#include "facetta/image/Filters.h"

#include "facetta/image/Bands.h"
#include "facetta/image/KernelPaths.h"
#include "facetta/image/Resize.h"

#include <opencv2/imgproc.hpp>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace facetta::image {
namespace {

constexpr int kEdge = cv::BORDER_REPLICATE | cv::BORDER_ISOLATED;

// Full-size blurs up to this sigma; wider ones go through a reduced copy.
constexpr double kFullSigma = 1.6;

// Bands read rows that other bands write when the filter runs in place: such a source is copied
// to scratch first. (Bands are isolated from any parent matrix, so views need no copy.)
const cv::Mat& standalone(const Img& src, const Img& dst, cv::Mat& scratch)
{
    const bool sameMemory = &src == &dst || src.px.data == dst.px.data;
    if (!sameMemory)
        return src.px;
    src.px.copyTo(scratch);
    return scratch;
}

using detail::bandedFilter;

void gaussianFull(const cv::Mat& s, cv::Mat& d, double sigma)
{
    const int k = std::max(3, 2 * static_cast<int>(std::ceil(3.0 * sigma)) + 1);
    if (static_cast<long>(s.total()) < kPixelsWorthSharing) {
        // The same pixels as the bands: each is the same sum over rows clamped at the same edges.
        cv::GaussianBlur(s, d, cv::Size(k, k), sigma, sigma, kEdge);
        return;
    }
    bandedFilter(s, d, k / 2, [&](const cv::Mat& in, cv::Mat& out) {
        cv::GaussianBlur(in, out, cv::Size(k, k), sigma, sigma, kEdge);
    });
}

// Half the size by 2×2 area averages. When both sides are even each output row averages two input
// rows of its own, so the rows go in our bands (the same pixels as one cv::resize, which would run
// serially while a job's network runs); odd sizes go whole.
void halve(const cv::Mat& src, cv::Mat& dst)
{
    const cv::Size half(std::max(1, (src.cols + 1) / 2), std::max(1, (src.rows + 1) / 2));
    dst.create(half, src.type());
    if (src.cols % 2 != 0 || src.rows % 2 != 0 || half.height < 32) {
        cv::resize(src, dst, half, 0, 0, cv::INTER_AREA);
        return;
    }
    detail::forBands(half.height, [&](int r0, int r1) {
        cv::Mat rows = dst.rowRange(r0, r1);
        cv::resize(src.rowRange(2 * r0, 2 * r1), rows, rows.size(), 0, 0, cv::INTER_AREA);
    });
}

// Disc minimum / maximum as a union of horizontal spans: the disc's row at offset dy covers
// [x - w(dy), x + w(dy)], so each output row is the extreme, over the disc's 2r + 1 source rows, of
// that row's running extreme at its half-width. Running extremes grow by overlapping two narrower
// ones, a few byte-wise passes per width, so the cost barely depends on the radius. Exact: edges
// repeat as before (rows and columns clamped to the picture).
template <bool Max>
struct Extreme {
    static std::uint8_t pick(std::uint8_t a, std::uint8_t b) { return Max ? std::max(a, b) : std::min(a, b); }
    static constexpr std::uint8_t identity = Max ? 0 : 255;
};

// out[i] = extreme(a[i], b[i]) for n bytes (vectorised by the compiler), and its wider twin built for
// AVX2 from the same loop; both give the same bytes.
template <bool Max>
[[gnu::always_inline]] inline void extremeOfLoop(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                                                 std::uint8_t* __restrict out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = Extreme<Max>::pick(a[i], b[i]);
}

template <bool Max>
[[gnu::always_inline]] inline void extremeIntoLoop(std::uint8_t* __restrict acc, const std::uint8_t* __restrict b,
                                                   std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        acc[i] = Extreme<Max>::pick(acc[i], b[i]);
}

template <bool Max>
void extremeOfPlain(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, std::uint8_t* __restrict out,
                    std::size_t n)
{
    extremeOfLoop<Max>(a, b, out, n);
}

template <bool Max>
void extremeIntoPlain(std::uint8_t* __restrict acc, const std::uint8_t* __restrict b, std::size_t n)
{
    extremeIntoLoop<Max>(acc, b, n);
}

#if defined(__x86_64__) || defined(__i386__)
template <bool Max>
__attribute__((target("avx2"))) void extremeOfAvx2(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                                                   std::uint8_t* __restrict out, std::size_t n)
{
    extremeOfLoop<Max>(a, b, out, n);
}

template <bool Max>
__attribute__((target("avx2"))) void extremeIntoAvx2(std::uint8_t* __restrict acc, const std::uint8_t* __restrict b,
                                                     std::size_t n)
{
    extremeIntoLoop<Max>(acc, b, n);
}
#endif

// The pair of loops one call of a filter runs.
template <bool Max>
struct ExtremeLoops {
    void (*of)(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t) = extremeOfPlain<Max>;
    void (*into)(std::uint8_t*, const std::uint8_t*, std::size_t) = extremeIntoPlain<Max>;

    static ExtremeLoops chosen()
    {
        ExtremeLoops loops;
#if defined(__x86_64__) || defined(__i386__)
        if (avx2Kernels())
            loops = {extremeOfAvx2<Max>, extremeIntoAvx2<Max>};
#endif
        return loops;
    }
};

template <bool Max>
void discFilter(const cv::Mat& s, cv::Mat& d, double radius)
{
    const int r = static_cast<int>(std::floor(radius));
    const int rows = s.rows, cols = s.cols;
    // Half-width of the disc's row at each |dy| (pixels within `radius` of the centre).
    std::vector<int> half(static_cast<std::size_t>(r) + 1);
    for (int dy = 0; dy <= r; ++dy) {
        int w = r;
        while (w > 0 && w * w + dy * dy > radius * radius)
            --w;
        half[static_cast<std::size_t>(dy)] = w;
    }
    std::vector<int> widths(half.begin(), half.end());
    std::sort(widths.begin(), widths.end());
    widths.erase(std::unique(widths.begin(), widths.end()), widths.end());

    const int padded = cols + 2 * r;                // pixels per padded row
    const int px = static_cast<int>(s.elemSize());  // bytes per pixel: channels are independent bytes
    const std::size_t rowBytes = static_cast<std::size_t>(px) * static_cast<std::size_t>(padded);
    const std::size_t outBytes = static_cast<std::size_t>(px) * static_cast<std::size_t>(cols);
    const int grain = std::max(16, 2 * (2 * r + 1));
    struct Band {
        const cv::Mat* s;
        cv::Mat* d;
        int r, rows, cols, padded, px;
        std::size_t rowBytes, outBytes;
        const std::vector<int>* half;
        const std::vector<int>* widths;
        ExtremeLoops<Max> loops;
    } band{&s, &d, r, rows, cols, padded, px, rowBytes, outBytes, &half, &widths, ExtremeLoops<Max>::chosen()};

    parallelRows(
        rows, grain,
        [](int r0, int r1, void* data) {
            const Band& b = *static_cast<const Band*>(data);
            const int r = b.r;
            const std::size_t px = static_cast<std::size_t>(b.px);
            const int a = std::max(0, r0 - r), z = std::min(b.rows, r1 + r);
            const int n = z - a;
            // Two padded copies of the band's source rows (ping-pong of the running extremes) and the
            // band's output rows.
            // Per thread: the body runs no nested loop, so a thread never holds two bands at once.
            thread_local std::vector<std::uint8_t> buf;
            buf.resize(2 * static_cast<std::size_t>(n) * b.rowBytes);
            std::uint8_t* cur = buf.data();
            std::uint8_t* next = cur + static_cast<std::size_t>(n) * b.rowBytes;
            for (int i = 0; i < n; ++i) {
                const std::uint8_t* src = b.s->template ptr<std::uint8_t>(a + i);
                std::uint8_t* row = cur + static_cast<std::size_t>(i) * b.rowBytes;
                std::memcpy(row + px * r, src, b.outBytes);
                for (int x = 0; x < r; ++x) {
                    std::memcpy(row + px * x, src, px);
                    std::memcpy(row + px * (r + b.cols + x), src + px * (b.cols - 1), px);
                }
            }
            for (int y = r0; y < r1; ++y)
                std::memset(b.d->template ptr<std::uint8_t>(y), Extreme<Max>::identity, b.outBytes);

            int width = 0;  // half-width of the running extreme in `cur`
            for (const int w : *b.widths) {
                while (width < w) {
                    // Two spans of half-width `width`, `step` pixels either side, cover half-width
                    // width + step when step <= width; from single pixels the first step takes three.
                    const int step = width == 0 ? 1 : std::min(w - width, width);
                    const std::size_t shift = px * static_cast<std::size_t>(step);
                    for (int i = 0; i < n; ++i) {
                        const std::uint8_t* in = cur + static_cast<std::size_t>(i) * b.rowBytes;
                        std::uint8_t* out = next + static_cast<std::size_t>(i) * b.rowBytes;
                        const std::size_t len = b.rowBytes - 2 * shift;
                        b.loops.of(in, in + 2 * shift, out + shift, len);
                        if (width == 0)
                            b.loops.into(out + shift, in + shift, len);
                    }
                    std::swap(cur, next);
                    width += step;
                }
                // Every disc row of this half-width joins the output rows it reaches.
                for (int dy = -r; dy <= r; ++dy) {
                    if ((*b.half)[static_cast<std::size_t>(std::abs(dy))] != w)
                        continue;
                    for (int y = r0; y < r1; ++y) {
                        const int sy = std::clamp(y + dy, 0, b.rows - 1) - a;
                        b.loops.into(b.d->template ptr<std::uint8_t>(y),
                                     cur + static_cast<std::size_t>(sy) * b.rowBytes + px * r, b.outBytes);
                    }
                }
            }
        },
        &band);
}

// Runs `filter` from the source's pixels into `dst` sized like the source; an empty source empties
// `dst`, and a filter in place reads a copy.
template <class Filter>
void filterInto(const Img& src, Img& dst, Filter filter)
{
    if (src.empty()) {
        dst.create({});
        return;
    }
    thread_local cv::Mat scratch;
    const cv::Mat& s = standalone(src, dst, scratch);
    dst.create(src.extent);
    filter(s, dst.px);
}

template <bool Max>
void disc(const Img& src, Img& dst, double radius)
{
    filterInto(src, dst, [&](const cv::Mat& s, cv::Mat& d) { discFilter<Max>(s, d, radius); });
}

void morph(const Img& src, Img& dst, int op, const cv::Mat& kernel)
{
    filterInto(src, dst, [&](const cv::Mat& s, cv::Mat& d) {
        bandedFilter(s, d, kernel.rows / 2, [&](const cv::Mat& in, cv::Mat& out) {
            cv::morphologyEx(in, out, op, kernel, cv::Point(-1, -1), 1, kEdge);
        });
    });
}

}  // namespace

void gaussianBlur(const Img& src, Img& dst, double sigma)
{
    if (src.empty()) {
        dst.create({});
        return;
    }
    if (sigma < 0.3) {
        copy(src, dst);
        return;
    }
    thread_local cv::Mat scratch, smallBlur;
    const cv::Mat& s = standalone(src, dst, scratch);
    dst.create(src.extent);
    if (sigma <= kFullSigma) {
        gaussianFull(s, dst.px, sigma);
        return;
    }
    // Reduce by halving (exact 2×2 averages, fast) until the remaining sigma is small; area
    // reduction plus linear enlargement add about f²/6 of variance, taken off the blur.
    int f = 1;
    while (sigma / (2 * f) >= 1.0 && f < 64)
        f *= 2;
    thread_local cv::Mat halves[2];
    const cv::Mat* cur = &s;
    for (int k = 1, i = 0; k < f; k *= 2, i ^= 1) {
        halve(*cur, halves[i]);
        cur = &halves[i];
    }
    const double rest = std::sqrt(std::max(sigma * sigma - f * f / 6.0, 0.25 * f * f)) / f;
    smallBlur.create(cur->size(), cur->type());
    gaussianFull(*cur, smallBlur, rest);
    resizeLinear(smallBlur, dst.px, dst.px.size());
}

void maskDiscMinimum(const cv::Mat& src, cv::Mat& dst, double radius)
{
    CV_Assert(src.type() == CV_8UC1);
    if (radius < 0.5 || src.empty()) {
        if (dst.data != src.data)
            src.copyTo(dst);
        return;
    }
    thread_local cv::Mat scratch;
    const cv::Mat* s = &src;
    if (dst.data == src.data) {
        src.copyTo(scratch);
        s = &scratch;
    }
    dst.create(src.size(), src.type());
    discFilter<false>(*s, dst, radius);
}

void morphologyMinimum(const Img& src, Img& dst, double radius)
{
    if (radius < 0.5)
        return copy(src, dst);
    disc<false>(src, dst, radius);
}

void morphologyMaximum(const Img& src, Img& dst, double radius)
{
    if (radius < 0.5)
        return copy(src, dst);
    disc<true>(src, dst, radius);
}

void morphologyRectangleMinimum(const Img& src, Img& dst, int width, int height)
{
    const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(std::max(1, width), std::max(1, height)));
    morph(src, dst, cv::MORPH_ERODE, k);
}

void morphologyRectangleMaximum(const Img& src, Img& dst, int width, int height)
{
    const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(std::max(1, width), std::max(1, height)));
    morph(src, dst, cv::MORPH_DILATE, k);
}

void pixellate(const Img& src, Img& dst, cv::Point2d center, double scale)
{
    if (src.empty()) {
        dst.create({});
        return;
    }
    thread_local cv::Mat scratch;
    const Img* in = &src;
    Img held;
    if (&src == &dst || src.px.data == dst.px.data) {
        src.px.copyTo(scratch);
        held = Img::wrap(scratch, src.extent.tl());
        in = &held;
    }
    dst.create(src.extent);
    scale = std::max(1.0, scale);
    const cv::Rect e = src.extent;
    // Source column of every output column (picture x of the cell centre, clamped to the extent).
    thread_local std::vector<int> cols;
    cols.resize(e.width);
    auto cellCentre = [&](double p, double c) { return c + (std::floor((p - c) / scale) + 0.5) * scale; };
    for (int i = 0; i < e.width; ++i) {
        const int x = static_cast<int>(std::floor(cellCentre(e.x + i + 0.5, center.x)));
        cols[i] = std::clamp(x, e.x, e.x + e.width - 1) - e.x;
    }
    const int* colp = cols.data();
    detail::forBands(e.height, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            const int y = e.y + e.height - 1 - r;
            const int sy = std::clamp(static_cast<int>(std::floor(cellCentre(y + 0.5, center.y))), e.y,
                                      e.y + e.height - 1);
            const auto* s = reinterpret_cast<const std::uint32_t*>(in->row(sy));
            auto* d = dst.px.ptr<std::uint32_t>(r);
            for (int i = 0; i < e.width; ++i)
                d[i] = s[colp[i]];
        }
    });
}

cv::Vec4f areaAverage(const Img& src, const cv::Rect& rect)
{
    const Img part = crop(src, rect);
    if (part.empty())
        return {0, 0, 0, 0};
    const cv::Scalar m = cv::mean(part.px);
    return {static_cast<float>(m[2] / 255.0), static_cast<float>(m[1] / 255.0), static_cast<float>(m[0] / 255.0),
            static_cast<float>(m[3] / 255.0)};
}

namespace {

// One source pixel's share of one output pixel, as OpenCV's area resize tabulates it.
struct AreaShare {
    int out, in;
    float weight;
};

// OpenCV's table of shares along one axis (cells of `scale` source pixels), in output order.
std::vector<AreaShare> areaShares(int sourceLength, int outLength, double scale)
{
    std::vector<AreaShare> tab;
    tab.reserve(std::size_t(2 * sourceLength));
    for (int d = 0; d < outLength; ++d) {
        const double f1 = d * scale, f2 = f1 + scale;
        const double cell = std::min(scale, sourceLength - f1);
        int s1 = cvCeil(f1), s2 = cvFloor(f2);
        s2 = std::min(s2, sourceLength - 1);
        s1 = std::min(s1, s2);
        if (s1 - f1 > 1e-3)
            tab.push_back({d, s1 - 1, static_cast<float>((s1 - f1) / cell)});
        for (int s = s1; s < s2; ++s)
            tab.push_back({d, s, static_cast<float>(1.0 / cell)});
        if (f2 - s2 > 1e-3)
            tab.push_back({d, s2, static_cast<float>(std::min(std::min(f2 - s2, 1.), cell) / cell)});
    }
    return tab;
}

constexpr int greyB = 3735, greyG = 19235, greyR = 9798;
inline int greyOf(const std::uint8_t* bgra)
{
    return (bgra[0] * greyB + bgra[1] * greyG + bgra[2] * greyR + (1 << 14)) >> 15;
}

#if defined(__x86_64__) || defined(__i386__)
// Eight rows of eight floats become eight columns of eight.
__attribute__((target("avx2"))) inline void transpose8(__m256 (&r)[8])
{
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// Eight greys as cv::cvtColor's BGRA2GRAY makes them, in 32-bit lanes: fixed point with 15 fraction
// bits, rounded. The channels widened to 16 bits, one multiply-and-add gives b·B + g·G and r·R (alpha
// weighs 0) of each pixel, and a horizontal add joins the two, keeping the pixels in order.
__attribute__((target("avx2"))) inline __m256i greyEight(const std::uint8_t* bgra)
{
    const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi32(1 << 14);
    const __m256i weights = _mm256_set1_epi64x(std::int64_t(greyB) | std::int64_t(greyG) << 16 |
                                               std::int64_t(greyR) << 32);
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgra));
    const __m256i low = _mm256_madd_epi16(_mm256_unpacklo_epi8(p, zero), weights),
                  high = _mm256_madd_epi16(_mm256_unpackhi_epi8(p, zero), weights);
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_hadd_epi32(low, high), half), 15);
}

// The horizontal sums of eight source rows at once (rows past the picture repeat its last one):
// the rows turned on their side so that one column of eight is one load, each output column's
// shares added in the table's order with a multiply and an add each (no fused step), then turned
// back. Every lane does the plain loop's arithmetic: the same sums to the bit, with no per-pixel
// gathering. `side` holds cols × 8 floats, `out` 8 × n.
__attribute__((target("avx2"))) void sumAcrossEight(const cv::Mat& src, int r0, const int* at, const float* weight,
                                                    std::size_t K, std::size_t n, float* side, float* out)
{
    const std::size_t cols = std::size_t(src.cols);
    const std::uint8_t* rows[8];
    for (int j = 0; j < 8; ++j)
        rows[j] = src.ptr<std::uint8_t>(std::min(r0 + j, src.rows - 1));
    const bool bgra = src.channels() == 4;
    std::size_t x = 0;
    for (; x + 8 <= cols; x += 8) {
        __m256 r[8];
        for (int j = 0; j < 8; ++j) {
            if (bgra) {
                r[j] = _mm256_cvtepi32_ps(greyEight(rows[j] + 4 * x));
            } else {
                r[j] = _mm256_cvtepi32_ps(
                    _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[j] + x))));
            }
        }
        transpose8(r);
        for (int j = 0; j < 8; ++j)
            _mm256_storeu_ps(side + (x + std::size_t(j)) * 8, r[j]);
    }
    for (; x < cols; ++x)
        for (int j = 0; j < 8; ++j)
            side[x * 8 + std::size_t(j)] = bgra ? float(greyOf(rows[j] + 4 * x)) : float(rows[j][x]);
    std::size_t d = 0;
    for (; d + 8 <= n; d += 8) {
        // Eight sums side by side, each still adding its shares in order.
        __m256 r[8];
        for (int i = 0; i < 8; ++i)
            r[i] = _mm256_setzero_ps();
        for (std::size_t k = 0; k < K; ++k) {
            const int* a = at + k * n + d;
            const float* w = weight + k * n + d;
            for (int i = 0; i < 8; ++i)
                r[i] = _mm256_add_ps(r[i], _mm256_mul_ps(_mm256_loadu_ps(side + std::size_t(a[i]) * 8),
                                                         _mm256_set1_ps(w[i])));
        }
        transpose8(r);
        for (int j = 0; j < 8; ++j)
            _mm256_storeu_ps(out + std::size_t(j) * n + d, r[j]);
    }
    for (; d < n; ++d)
        for (int j = 0; j < 8; ++j) {
            float acc = 0.f;
            for (std::size_t k = 0; k < K; ++k)
                acc += side[std::size_t(at[k * n + d]) * 8 + std::size_t(j)] * weight[k * n + d];
            out[std::size_t(j) * n + d] = acc;
        }
}

// A finished output row stored as cv::saturate_cast would (rounded to nearest even, clamped to the
// byte range) and its sums restarted with the next row's share, over the first whole groups of
// eight; returns where it stopped.
__attribute__((target("avx2"))) std::size_t storeAndRestartEight(std::uint8_t* o, float* sum, const float* across,
                                                                 float weight, std::size_t n)
{
    const __m256 w = _mm256_set1_ps(weight);
    std::size_t d = 0;
    for (; d + 8 <= n; d += 8) {
        const __m256i i = _mm256_cvtps_epi32(_mm256_loadu_ps(sum + d));
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + d), _mm_packus_epi16(words, words));
        _mm256_storeu_ps(sum + d, _mm256_mul_ps(w, _mm256_loadu_ps(across + d)));
    }
    return d;
}
#else
void sumAcrossEight(const cv::Mat&, int, const int*, const float*, std::size_t, std::size_t, float*, float*) {}
std::size_t storeAndRestartEight(std::uint8_t*, float*, const float*, float, std::size_t)
{
    return 0;
}
#endif

}  // namespace

namespace {

// The shares of each output value (of `cn` channels side by side) in the table's order, padded to as
// many as the most any value has with shares of weight 0 (adding +0 to a sum of non-negative terms
// leaves it as it is). The sums add one share of every value per pass, so the values' additions
// overlap instead of each waiting on the one before, and every rounding step is OpenCV's.
struct ShareTable {
    std::size_t K = 0, n = 0;  // shares per value, values
    std::vector<int> at;       // K x n source values
    std::vector<float> weight;
};

ShareTable shareTable(const std::vector<AreaShare>& xs, int width, int cn)
{
    ShareTable t;
    const std::size_t w = std::size_t(width), channels = std::size_t(cn);
    t.n = w * channels;
    std::vector<std::size_t> count(w, 0);
    for (const AreaShare& a : xs)
        ++count[std::size_t(a.out)];
    t.K = *std::max_element(count.begin(), count.end());
    t.at.assign(t.K * t.n, 0);
    t.weight.assign(t.K * t.n, 0.f);
    std::fill(count.begin(), count.end(), 0);
    for (const AreaShare& a : xs) {
        const std::size_t d = std::size_t(a.out), k = count[d]++;
        for (std::size_t c = 0; c < channels; ++c) {
            t.at[k * t.n + d * channels + c] = a.in * cn + int(c);
            t.weight[k * t.n + d * channels + c] = a.weight;
        }
    }
    for (std::size_t d = 0; d < w; ++d)
        for (std::size_t k = count[d]; k < t.K; ++k)
            for (std::size_t c = 0; c < channels; ++c)
                t.at[k * t.n + d * channels + c] = t.at[(count[d] - 1) * t.n + d * channels + c];
    return t;
}

void writeRow(const std::vector<float>& sum, int row, cv::Mat& dst)
{
    std::uint8_t* o = dst.ptr<std::uint8_t>(row);
    for (std::size_t d = 0; d < sum.size(); ++d)
        o[d] = cv::saturate_cast<std::uint8_t>(sum[d]);
}

// One source row's sums across added into the output row's, in OpenCV's order: the first source row of
// the next output row writes the finished one out.
void addAcross(const AreaShare& y, const float* across, std::vector<float>& sum, int& row, cv::Mat& dst, bool wide)
{
    if (y.out != row) {
        std::uint8_t* o = dst.ptr<std::uint8_t>(row);
        const std::size_t n = sum.size();
        for (std::size_t d = wide ? storeAndRestartEight(o, sum.data(), across, y.weight, n) : 0; d < n; ++d) {
            o[d] = cv::saturate_cast<std::uint8_t>(sum[d]);
            sum[d] = y.weight * across[d];
        }
        row = y.out;
    } else {
        for (std::size_t d = 0; d < sum.size(); ++d)
            sum[d] += y.weight * across[d];
    }
}

// cv::resize's INTER_AREA for other factors, the channels side by side: each value's shares added in
// OpenCV's order with a multiply and an add each, so every rounding step is its own.
void reduceFractionArea(const cv::Mat& src, cv::Mat& dst, cv::Size size, double sx, double sy)
{
    const std::vector<AreaShare> xs = areaShares(src.cols, size.width, sx),
                                 ys = areaShares(src.rows, size.height, sy);
    const ShareTable t = shareTable(xs, size.width, src.channels());
    dst.create(size, src.type());
    std::vector<float> across(t.n), sum(t.n, 0.f);
    const bool wide = avx2Kernels();
    int row = ys.front().out;
    for (const AreaShare& y : ys) {
        const std::uint8_t* s = src.ptr<std::uint8_t>(y.in);
        std::fill(across.begin(), across.end(), 0.f);
        for (std::size_t k = 0; k < t.K; ++k) {
            const int* a = t.at.data() + k * t.n;
            const float* w = t.weight.data() + k * t.n;
            for (std::size_t d = 0; d < t.n; ++d)
                across[d] += s[a[d]] * w[d];
        }
        addAcross(y, across.data(), sum, row, dst, wide);
    }
    writeRow(sum, row, dst);
}

// An axis's shares as whole numbers over one odd denominator `den`, when every share is one: each
// output's run of sources starts at `first` and takes up to eight `taps` (zeros past its end).
struct WholeShares {
    int den = 0;
    int most = 0;  // shares an output takes at most
    std::vector<int> first;
    std::vector<std::int16_t> taps;  // 8 per output
};

std::optional<WholeShares> wholeShares(const std::vector<AreaShare>& shares, int outLength)
{
    for (int den = 1; den <= 63; den += 2) {
        WholeShares w;
        w.den = den;
        w.first.assign(std::size_t(outLength), -1);
        w.taps.assign(std::size_t(8) * std::size_t(outLength), 0);
        std::vector<int> total(std::size_t(outLength), 0), count(std::size_t(outLength), 0);
        bool fits = true;
        for (const AreaShare& a : shares) {
            const double q = double(a.weight) * den;
            const long k = std::lround(q);
            const std::size_t d = std::size_t(a.out);
            if (w.first[d] < 0)
                w.first[d] = a.in;
            const int tap = a.in - w.first[d];
            // Within two float steps of k / den: the weight is that fraction as a float.
            if (k <= 0 || std::abs(q - double(k)) > double(k) * std::ldexp(1.0, -22) || tap < 0 || tap >= 8) {
                fits = false;
                break;
            }
            w.taps[8 * d + std::size_t(tap)] = std::int16_t(k);
            total[d] += int(k);
            w.most = std::max(w.most, ++count[d]);
        }
        for (std::size_t d = 0; fits && d < total.size(); ++d)
            fits = total[d] == den;
        if (fits)
            return w;
    }
    return std::nullopt;
}

// What reduceAreaWhole needs for one pair of sizes, made once: whether it applies, both axes' shares
// and the taps across laid out by groups of eight outputs.
struct WholePlan {
    cv::Size from, to;
    bool made = false, applies = false;
    WholeShares xs, down;
    std::vector<AreaShare> ys;
    std::vector<std::int16_t> paired;  // per group of 8 outputs, per j < 4: the taps of d + j, d + 4 + j
};

// The calling thread's plan for its last sizes (the mask's guide reduces the same sizes every frame).
const WholePlan& wholePlanFor(cv::Size from, cv::Size to, double sx, double sy)
{
    thread_local WholePlan plan;
    if (plan.made && plan.from == from && plan.to == to)
        return plan;
    plan = WholePlan{from, to};
    plan.made = true;
    const std::optional<WholeShares> xs = wholeShares(areaShares(from.width, to.width, sx), to.width);
    plan.ys = areaShares(from.height, to.height, sy);
    const std::optional<WholeShares> down = wholeShares(plan.ys, to.height);
    if (!xs || !down)
        return plan;
    // OpenCV's float sums, each share's weight, product and addition rounded once, stray from the
    // exact sum by at most this many levels (doubled for safety).
    const double stray = 2.0 * 255.0 * (xs->most + down->most + 8) * std::ldexp(1.0, -24);
    if (0.5 / (xs->den * down->den) <= stray)
        return plan;
    plan.xs = *xs;
    plan.down = *down;
    const int groups = to.width / 8;
    plan.paired.assign(std::size_t(64) * std::size_t(groups), 0);
    for (int gi = 0; gi < groups; ++gi)
        for (int j = 0; j < 4; ++j)
            for (int t = 0; t < 8; ++t) {
                plan.paired[std::size_t(64 * gi + 16 * j + t)] = xs->taps[std::size_t(8 * (8 * gi + j) + t)];
                plan.paired[std::size_t(64 * gi + 16 * j + 8 + t)] = xs->taps[std::size_t(8 * (8 * gi + 4 + j) + t)];
            }
    plan.applies = true;
    return plan;
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen greys as cv::cvtColor's BGRA2GRAY makes them, in 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i greySixteen(const std::uint8_t* bgra)
{
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(greyEight(bgra), greyEight(bgra + 32)), 0xD8);
}

// Source row `s` (grey or BGRA) weighed by `w` into the column sums: set when `first`, else added.
// Its greys are kept in `greys` when `keep` (the next output row takes the same source row); `known`
// says they are there already. `ahead` (may be null), a row read soon after, is asked for meanwhile:
// the frame comes from memory, and the processor's own prefetching stops at each page's end.
__attribute__((target("avx2"))) void addRowDown(const std::uint8_t* s, const std::uint8_t* ahead, bool bgra,
                                                bool known, bool keep, std::int16_t w, bool first,
                                                std::uint16_t* greys, std::uint16_t* sums, int cols)
{
    const __m256i weight = _mm256_set1_epi16(w);
    const int bytes = bgra ? 64 : 16;  // read a step
    int x = 0;
    for (; x + 16 <= cols; x += 16) {
        if (ahead && (bgra || x % 64 == 0))
            _mm_prefetch(reinterpret_cast<const char*>(ahead + bytes * (x / 16)), _MM_HINT_T0);
        __m256i g;
        if (known)
            g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(greys + x));
        else {
            g = bgra ? greySixteen(s + 4 * x)
                     : _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x)));
            if (keep)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(greys + x), g);
        }
        __m256i v = _mm256_mullo_epi16(g, weight);
        auto* at = reinterpret_cast<__m256i*>(sums + x);
        if (!first)
            v = _mm256_add_epi16(v, _mm256_loadu_si256(at));
        _mm256_storeu_si256(at, v);
    }
    for (; x < cols; ++x) {
        if (!known)
            greys[x] = std::uint16_t(bgra ? greyOf(s + 4 * x) : s[x]);
        const int v = greys[x] * w;
        sums[x] = std::uint16_t(first ? v : sums[x] + v);
    }
}

// One output row from the column sums: eight outputs at a time, each one's eight taps a
// multiply-and-add of 16-bit pairs (two outputs a register, d + j below and d + 4 + j above),
// the partial sums joined in order, scaled and rounded. `paired` holds each group's taps so laid
// out. Returns where the plain loop takes over.
__attribute__((target("avx2"))) int acrossRowWhole(const std::uint16_t* sums, const WholeShares& xs,
                                                   const std::int16_t* paired, float scale, std::uint8_t* out,
                                                   int groups)
{
    const __m256 k = _mm256_set1_ps(scale);
    for (int gi = 0; gi < groups; ++gi) {
        const int d = 8 * gi;
        __m256i p[4];
        for (int j = 0; j < 4; ++j) {
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + xs.first[std::size_t(d + j)]));
            const __m128i hi = _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(sums + xs.first[std::size_t(d + 4 + j)]));
            p[j] = _mm256_madd_epi16(_mm256_set_m128i(hi, lo),
                                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(paired + 64 * gi + 16 * j)));
        }
        const __m256i s = _mm256_hadd_epi32(_mm256_hadd_epi32(p[0], p[1]), _mm256_hadd_epi32(p[2], p[3]));
        const __m256i i = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(s), k));
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + d), _mm_packus_epi16(words, words));
    }
    return 8 * groups;
}

// reduceAreaReading where both axes' shares are whole numbers over small odd denominators (`plan`
// applies): the source rows' greys weighed and summed down in 16 bits, each output row then summed
// across in 32. The exact sum over the product of the denominators is never a half away from a whole
// level (the product is odd) and lies closer to OpenCV's float sum than any level boundary, so both
// round to the same byte.
__attribute__((target("avx2"))) void reduceAreaWhole(const cv::Mat& src, cv::Mat& dst, const WholePlan& plan,
                                                     LinearRows* rowsRead)
{
    const WholeShares* const xs = &plan.xs;
    const WholeShares* const down = &plan.down;
    const std::vector<AreaShare>& ys = plan.ys;
    const cv::Size size = plan.to;
    const int den = xs->den * down->den;
    const int cols = src.cols, width = size.width;
    // Whole groups of eight outputs; their eight-wide reads end at most 7 past the row, in its padding.
    const int groups = width / 8;
    std::vector<std::uint16_t> sums(std::size_t(cols) + 8, 0), greys(std::size_t(cols), 0);
    const bool bgra = src.channels() == 4;
    const float scale = 1.f / float(den);
    dst.create(size, CV_8UC1);
    int cached = -1;  // the source row whose greys `greys` holds
    std::size_t i = 0;
    for (int oy = 0; oy < size.height; ++oy) {
        for (bool first = true; i < ys.size() && ys[i].out == oy; ++i, first = false) {
            const int in = ys[i].in;
            const auto w = std::int16_t(std::lround(double(ys[i].weight) * down->den));
            const bool keep = i + 1 < ys.size() && ys[i + 1].in == in;
            const std::uint8_t* ahead = in + 2 < src.rows ? src.ptr<std::uint8_t>(in + 2) : nullptr;
            addRowDown(src.ptr<std::uint8_t>(in), ahead, bgra, in == cached, keep, w, first, greys.data(),
                       sums.data(), cols);
            cached = in;
        }
        std::uint8_t* o = dst.ptr<std::uint8_t>(oy);
        for (int d = acrossRowWhole(sums.data(), *xs, plan.paired.data(), scale, o, groups); d < width; ++d) {
            long s = 0;
            for (int t = 0; t < 8; ++t) {
                const int at = xs->first[std::size_t(d)] + t;
                if (at < cols)
                    s += long(xs->taps[std::size_t(8 * d + t)]) * sums[std::size_t(at)];
            }
            o[d] = cv::saturate_cast<std::uint8_t>((2 * s + den) / (2 * den));
        }
        if (rowsRead && cached >= 0)
            rowsRead->read(cached + 1);
    }
}
#else
void reduceAreaWhole(const cv::Mat&, cv::Mat&, const WholePlan&, LinearRows*) {}
#endif

// reduceGreyArea of a grey picture, or of the grey of a BGRA one; `rowsRead` (may be null) learns
// as the source rows are read, some of the time.
void reduceAreaReading(const cv::Mat& src, cv::Mat& dst, cv::Size size, LinearRows* rowsRead)
{
    CV_Assert(src.type() == CV_8UC1 || src.type() == CV_8UC4);
    const double sx = 1. / (double(size.width) / src.cols), sy = 1. / (double(size.height) / src.rows);
    const bool whole = std::abs(sx - cv::saturate_cast<int>(sx)) < DBL_EPSILON &&
                       std::abs(sy - cv::saturate_cast<int>(sy)) < DBL_EPSILON;
    const bool eightAtOnce = avx2Kernels();
    if (src.channels() == 4 && (whole || sx < 1 || sy < 1 || src.empty() || size.empty() || !eightAtOnce)) {
        cv::Mat grey;
        cv::cvtColor(src, grey, cv::COLOR_BGRA2GRAY);
        reduceAreaReading(grey, dst, size, nullptr);
        return;
    }
    if (whole || sx < 1 || sy < 1 || src.empty() || size.empty() || src.data == dst.data) {
        cv::resize(src, dst, size, 0, 0, cv::INTER_AREA);
        return;
    }
    if (!eightAtOnce) {
        reduceFractionArea(src, dst, size, sx, sy);
        return;
    }
    if (const WholePlan& plan = wholePlanFor(src.size(), size, sx, sy); plan.applies) {
        reduceAreaWhole(src, dst, plan, rowsRead);
        return;
    }
    const std::vector<AreaShare> xs = areaShares(src.cols, size.width, sx),
                                 ys = areaShares(src.rows, size.height, sy);
    dst.create(size, CV_8UC1);
    const ShareTable t = shareTable(xs, size.width, 1);
    std::vector<float> side(std::size_t(src.cols) * 8), eight(8 * t.n), sum(t.n, 0.f);
    int block = -8;  // the first of the eight rows in `eight`
    int row = ys.front().out;
    for (const AreaShare& y : ys) {
        if (y.in < block || y.in >= block + 8) {
            block = y.in;
            sumAcrossEight(src, block, t.at.data(), t.weight.data(), t.K, t.n, side.data(), eight.data());
            if (rowsRead)
                rowsRead->read(std::min(block + 8, src.rows));
        }
        addAcross(y, eight.data() + std::size_t(y.in - block) * t.n, sum, row, dst, true);
    }
    writeRow(sum, row, dst);
}

// The same, `rowsRead` told of all the rows in the end.
void reduceArea(const cv::Mat& src, cv::Mat& dst, cv::Size size, LinearRows* rowsRead = nullptr)
{
    reduceAreaReading(src, dst, size, rowsRead);
    if (rowsRead)
        rowsRead->read(src.rows);
}

#if defined(__x86_64__) || defined(__i386__)
// Eight 32-bit sums scaled and rounded as OpenCV does (the float product to the nearest, ties to even),
// stored as eight bytes.
__attribute__((target("avx2"))) inline void storeScaled(__m256 v, std::uint8_t* o)
{
    const __m256i r = _mm256_cvtps_epi32(v);
    const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(w, w));
}

// reduceWholeArea of a BGRA picture whose blocks hold at most 257 pixels, so that their sums fit 16
// bits: a block's rows summed sixteen values at a time, then each pixel's four channels at once.
__attribute__((target("avx2"))) void reduceWholeAreaFour(const cv::Mat& src, cv::Mat& dst, cv::Size size, int kx,
                                                         int ky)
{
    const std::size_t across = std::size_t(src.cols) * 4;
    std::vector<std::uint16_t> column(across);
    std::vector<const std::uint8_t*> rows(std::size_t(ky), nullptr);
    const __m256 scale = _mm256_set1_ps(1.f / float(kx * ky));
    dst.create(size, src.type());
    for (int oy = 0; oy < size.height; ++oy) {
        for (int j = 0; j < ky; ++j)
            rows[std::size_t(j)] = src.ptr<std::uint8_t>(oy * ky + j);
        std::size_t i = 0;
        for (; i + 16 <= across; i += 16) {
            __m256i c = _mm256_setzero_si256();
            for (const std::uint8_t* r : rows)
                c = _mm256_add_epi16(c,
                                     _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i))));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(column.data() + i), c);
        }
        for (; i < across; ++i) {
            int c = 0;
            for (const std::uint8_t* r : rows)
                c += r[i];
            column[i] = std::uint16_t(c);
        }
        std::uint8_t* o = dst.ptr<std::uint8_t>(oy);
        const std::uint16_t* c = column.data();
        const std::size_t step = std::size_t(kx) * 4;
        auto block = [&](std::size_t d) {
            __m128i a = _mm_setzero_si128();
            for (std::size_t j = 0; j < step; j += 4)
                a = _mm_add_epi16(a, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + d * step + j)));
            return a;
        };
        std::size_t d = 0;
        const std::size_t width = std::size_t(size.width);
        for (; d + 2 <= width; d += 2) {
            const __m256i sums = _mm256_cvtepu16_epi32(_mm_unpacklo_epi64(block(d), block(d + 1)));
            storeScaled(_mm256_mul_ps(_mm256_cvtepi32_ps(sums), scale), o + 4 * d);
        }
        if (d < width) {
            alignas(32) std::uint8_t last[8];
            const __m256i sums = _mm256_cvtepu16_epi32(block(d));
            storeScaled(_mm256_mul_ps(_mm256_cvtepi32_ps(sums), scale), last);
            std::memcpy(o + 4 * d, last, 4);
        }
    }
}

// reduceFractionArea of a BGRA picture: each source row made floats once, then a pixel's four channels
// take each share with one multiply and one add (not fused, as in OpenCV's loop).
__attribute__((target("avx2"))) void reduceFractionAreaFour(const cv::Mat& src, cv::Mat& dst, cv::Size size,
                                                            const std::vector<AreaShare>& xs,
                                                            const std::vector<AreaShare>& ys)
{
    const std::size_t n = std::size_t(size.width) * 4, cols = std::size_t(src.cols) * 4;
    std::vector<float> row(cols), across(n), sum(n, 0.f);
    dst.create(size, src.type());
    int out = ys.front().out;
    for (const AreaShare& y : ys) {
        const std::uint8_t* s = src.ptr<std::uint8_t>(y.in);
        std::size_t i = 0;
        for (; i + 8 <= cols; i += 8)
            _mm256_storeu_ps(row.data() + i, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i)))));
        for (; i < cols; ++i)
            row[i] = float(s[i]);
        // The shares come in output order: each pixel's sum starts at its first one (0 + v is v).
        __m128 acc = _mm_setzero_ps();
        int at = xs.front().out;
        for (const AreaShare& a : xs) {
            if (a.out != at) {
                _mm_storeu_ps(across.data() + 4 * std::size_t(at), acc);
                acc = _mm_setzero_ps();
                at = a.out;
            }
            acc = _mm_add_ps(acc,
                             _mm_mul_ps(_mm_loadu_ps(row.data() + 4 * std::size_t(a.in)), _mm_set1_ps(a.weight)));
        }
        _mm_storeu_ps(across.data() + 4 * std::size_t(at), acc);
        const __m256 w = _mm256_set1_ps(y.weight);
        const std::size_t whole = n / 8 * 8;
        if (y.out != out) {
            std::uint8_t* o = dst.ptr<std::uint8_t>(out);
            for (std::size_t d = 0; d < whole; d += 8) {
                storeScaled(_mm256_loadu_ps(sum.data() + d), o + d);
                _mm256_storeu_ps(sum.data() + d, _mm256_mul_ps(w, _mm256_loadu_ps(across.data() + d)));
            }
            for (std::size_t d = whole; d < n; ++d) {
                o[d] = cv::saturate_cast<std::uint8_t>(sum[d]);
                sum[d] = y.weight * across[d];
            }
            out = y.out;
        } else {
            for (std::size_t d = 0; d < whole; d += 8)
                _mm256_storeu_ps(sum.data() + d, _mm256_add_ps(_mm256_loadu_ps(sum.data() + d),
                                                               _mm256_mul_ps(w, _mm256_loadu_ps(across.data() + d))));
            for (std::size_t d = whole; d < n; ++d)
                sum[d] += y.weight * across[d];
        }
    }
    std::uint8_t* o = dst.ptr<std::uint8_t>(out);
    for (std::size_t d = 0; d < n; ++d)
        o[d] = cv::saturate_cast<std::uint8_t>(sum[d]);
}
#endif

// cv::resize's INTER_AREA for a whole factor in each direction: each block summed in whole numbers,
// then scaled and rounded as OpenCV does. Its own loop reads the block's pixels through a table of
// offsets one value at a time; here a block's rows are summed first, many values at once.
void reduceWholeArea(const cv::Mat& src, cv::Mat& dst, cv::Size size, int kx, int ky)
{
    const int cn = src.channels();
    const std::size_t n = std::size_t(size.width) * std::size_t(cn), across = std::size_t(src.cols) * std::size_t(cn);
    const float scale = 1.f / float(kx * ky);
    std::vector<int> column(across);
    dst.create(size, src.type());
    for (int oy = 0; oy < size.height; ++oy) {
        std::fill(column.begin(), column.end(), 0);
        for (int j = 0; j < ky; ++j) {
            const std::uint8_t* s = src.ptr<std::uint8_t>(oy * ky + j);
            for (std::size_t i = 0; i < across; ++i)
                column[i] += s[i];
        }
        std::uint8_t* o = dst.ptr<std::uint8_t>(oy);
        const std::size_t step = std::size_t(kx) * std::size_t(cn);
        for (std::size_t d = 0, at = 0; d < n; d += std::size_t(cn), at += step)
            for (std::size_t c = 0; c < std::size_t(cn); ++c) {
                int sum = 0;
                for (std::size_t j = 0; j < step; j += std::size_t(cn))
                    sum += column[at + j + c];
                o[d + c] = cv::saturate_cast<std::uint8_t>(float(sum) * scale);
            }
    }
}

}  // namespace

void reduceColourArea(const cv::Mat& src, cv::Mat& dst, cv::Size size)
{
    CV_Assert(src.depth() == CV_8U && src.channels() <= 4);
    // OpenCV's own factors, to the bit.
    const double sx = 1. / (double(size.width) / src.cols), sy = 1. / (double(size.height) / src.rows);
    const int kx = cv::saturate_cast<int>(sx), ky = cv::saturate_cast<int>(sy);
    const bool whole = std::abs(sx - kx) < DBL_EPSILON && std::abs(sy - ky) < DBL_EPSILON;
    const bool wide = avx2Kernels();
    if (src.empty() || size.empty() || sx < 1 || sy < 1 || src.data == dst.data)
        cv::resize(src, dst, size, 0, 0, cv::INTER_AREA);
#if defined(__x86_64__) || defined(__i386__)
    else if (src.channels() == 4 && wide && whole && kx * ky <= 257)
        reduceWholeAreaFour(src, dst, size, kx, ky);
    else if (src.channels() == 4 && wide && !whole)
        reduceFractionAreaFour(src, dst, size, areaShares(src.cols, size.width, sx),
                               areaShares(src.rows, size.height, sy));
#endif
    else if (whole)
        reduceWholeArea(src, dst, size, kx, ky);
    else if (src.channels() == 1)
        reduceArea(src, dst, size);
    else
        reduceFractionArea(src, dst, size, sx, sy);
}

void reduceGreyArea(const cv::Mat& src, cv::Mat& dst, cv::Size size)
{
    CV_Assert(src.type() == CV_8UC1);
    reduceArea(src, dst, size);
}

void reduceBgraToGreyArea(const cv::Mat& bgra, cv::Mat& dst, cv::Size size, LinearRows* rowsRead)
{
    CV_Assert(bgra.type() == CV_8UC4);
    reduceArea(bgra, dst, size, rowsRead);
}

}  // namespace facetta::image
