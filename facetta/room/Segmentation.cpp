#include "facetta/room/Segmentation.h"

#include "facetta/faces/Inference.h"
#include "facetta/image/Filters.h"
#include "facetta/image/KernelPaths.h"
#include "facetta/image/Resize.h"
#include "platform/Env.h"
#include "platform/Log.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace facetta {

// ---------------------------------------------------------------- the selfie network

SelfieRunner::SelfieRunner(std::filesystem::path modelFolder)
    : folder_(std::move(modelFolder))
{
}
SelfieRunner::~SelfieRunner() = default;

namespace {

// The guided filter goes down the picture one row at a time. The window sums of the guide and the
// mask (g, m, g·g, g·m) are whole numbers, kept exactly as running column sums in 32 bits; each row's
// (a, b) is summed across, and the last 2r + 1 such rows down. Each step below does its first columns
// eight at a time where AVX2 is there and returns where the plain loop, doing the same arithmetic, takes
// over: both give the same bits.
struct WindowSums {
    int* g;
    int* m;
    int* gg;
    int* gm;
};

// a = cov / (var + e) and b = (Sm − a·Sg)·unit of one column from its window sums.
inline void coefficientsAt(int sg, int sm, int sgg, int sgm, int area, float e, float unit, float& a, float& b)
{
    const int var = area * sgg - sg * sg, cov = area * sgm - sg * sm;
    a = float(cov) / (float(var) + e);
    b = (float(sm) - a * float(sg)) * unit;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"), always_inline)) inline __m256i eightBytes(const std::uint8_t* p)
{
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"), always_inline)) inline void addTo(int* sum, __m256i in, __m256i out)
{
    __m256i* at = reinterpret_cast<__m256i*>(sum);
    _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), _mm256_sub_epi32(in, out)));
}

// The sum of p[0..n).
__attribute__((target("avx2"), always_inline)) inline __m256i sumOf(const int* p, int n)
{
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    for (int k = 1; k < n; ++k)
        s = _mm256_add_epi32(s, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k)));
    return s;
}

__attribute__((target("avx2"))) int moveColumnsAvx2(const WindowSums& c, const std::uint8_t* gIn,
                                                    const std::uint8_t* mIn, const std::uint8_t* gOut,
                                                    const std::uint8_t* mOut, int cols)
{
    int x = 0;
    for (; x + 8 <= cols; x += 8) {
        const __m256i gi = eightBytes(gIn + x), mi = eightBytes(mIn + x), go = eightBytes(gOut + x),
                      mo = eightBytes(mOut + x);
        addTo(c.g + x, gi, go);
        addTo(c.m + x, mi, mo);
        addTo(c.gg + x, _mm256_mullo_epi32(gi, gi), _mm256_mullo_epi32(go, go));
        addTo(c.gm + x, _mm256_mullo_epi32(gi, mi), _mm256_mullo_epi32(go, mo));
    }
    return x;
}

// a = cov / (var + e) and b = (Sm − a·Sg)·unit of eight columns from their window sums, stored.
__attribute__((target("avx2"), always_inline)) inline void
storeCoefficients(__m256i sg, __m256i sm, __m256i sgg, __m256i sgm, __m256i A, __m256 E, __m256 U, float* a, float* b)
{
    const __m256i var = _mm256_sub_epi32(_mm256_mullo_epi32(A, sgg), _mm256_mullo_epi32(sg, sg));
    const __m256i cov = _mm256_sub_epi32(_mm256_mullo_epi32(A, sgm), _mm256_mullo_epi32(sg, sm));
    const __m256 av = _mm256_div_ps(_mm256_cvtepi32_ps(cov), _mm256_add_ps(_mm256_cvtepi32_ps(var), E));
    const __m256 bv = _mm256_mul_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(sm), _mm256_mul_ps(av, _mm256_cvtepi32_ps(sg))),
                                    U);
    _mm256_storeu_ps(a, av);
    _mm256_storeu_ps(b, bv);
}

// Eight result bytes from the window sums of a and b and the guide g: (sa·g + sb·255)·k, clamped
// to 0..255 and rounded.
__attribute__((target("avx2"), always_inline)) inline void storeRefined(__m256 sa, __m256 sb, const std::uint8_t* g,
                                                                        __m256 k, std::uint8_t* out)
{
    const __m256 full = _mm256_set1_ps(255.f), zero = _mm256_setzero_ps();
    const __m256 gv = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g))));
    __m256 v = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(sa, gv), _mm256_mul_ps(sb, full)), k);
    v = _mm256_min_ps(_mm256_max_ps(v, zero), full);
    const __m256i i = _mm256_cvtps_epi32(v);
    const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(w, w));
}

__attribute__((target("avx2"))) int coefficientsAvx2(const WindowSums& c, int r, int area, float e, float unit,
                                                     float* a, float* b, int cols)
{
    const int n = 2 * r + 1;
    const __m256i A = _mm256_set1_epi32(area);
    const __m256 E = _mm256_set1_ps(e), U = _mm256_set1_ps(unit);
    int x = 0;
    for (; x + 8 <= cols; x += 8) {
        // Columns x − r..x + r.
        const __m256i sg = sumOf(c.g + x - r, n), sm = sumOf(c.m + x - r, n), sgg = sumOf(c.gg + x - r, n),
                      sgm = sumOf(c.gm + x - r, n);
        storeCoefficients(sg, sm, sgg, sgm, A, E, U, a + x, b + x);
    }
    return x;
}

__attribute__((target("avx2"))) int acrossAvx2(const float* p, int n, float* out, int cols)
{
    int x = 0;
    for (; x + 8 <= cols; x += 8) {
        __m256 s = _mm256_loadu_ps(p + x);
        for (int k = 1; k < n; ++k)
            s = _mm256_add_ps(s, _mm256_loadu_ps(p + x + k));
        _mm256_storeu_ps(out + x, s);
    }
    return x;
}

__attribute__((target("avx2"))) int refinedRowAvx2(const float* const* a, const float* const* b, int n,
                                                   const std::uint8_t* g, float inverseArea, std::uint8_t* out,
                                                   int cols)
{
    const __m256 k = _mm256_set1_ps(inverseArea);
    int x = 0;
    for (; x + 8 <= cols; x += 8) {
        __m256 sa = _mm256_loadu_ps(a[0] + x), sb = _mm256_loadu_ps(b[0] + x);
        for (int j = 1; j < n; ++j) {
            sa = _mm256_add_ps(sa, _mm256_loadu_ps(a[j] + x));
            sb = _mm256_add_ps(sb, _mm256_loadu_ps(b[j] + x));
        }
        storeRefined(sa, sb, g + x, k, out + x);
    }
    return x;
}

// The nine-wide window as three windows of three, three apart: t[x] = p[x − 1] + p[x] + p[x + 1] first,
// then the sum of t[x − 3], t[x], t[x + 3] (each added to the one before, left to right).
__attribute__((target("avx2"), always_inline)) inline __m256i addThree(__m256i a, __m256i b, __m256i c)
{
    return _mm256_add_epi32(_mm256_add_epi32(a, b), c);
}
__attribute__((target("avx2"), always_inline)) inline __m256 addThree(__m256 a, __m256 b, __m256 c)
{
    return _mm256_add_ps(_mm256_add_ps(a, b), c);
}
__attribute__((target("avx2"), always_inline)) inline __m256i loadEight(const int* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("avx2"), always_inline)) inline __m256 loadEight(const float* p)
{
    return _mm256_loadu_ps(p);
}
__attribute__((target("avx2"), always_inline)) inline void storeEight(int* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
__attribute__((target("avx2"), always_inline)) inline void storeEight(float* p, __m256 v)
{
    _mm256_storeu_ps(p, v);
}

// out[x] = p[x − k] + p[x] + p[x + k] for x in [0, count); returns where the plain loop takes over.
template <typename T>
__attribute__((target("avx2"))) int threeApartAvx2(const T* p, int k, T* out, int count)
{
    int x = 0;
    for (; x + 8 <= count; x += 8)
        storeEight(out + x, addThree(loadEight(p + x - k), loadEight(p + x), loadEight(p + x + k)));
    return x;
}

__attribute__((target("avx2"), always_inline)) inline __m256i tripleSum(const int* p)
{
    return addThree(loadEight(p - 3), loadEight(p), loadEight(p + 3));
}

// out[x] = p0[x] + p1[x] + p2[x] for x in [0, cols); returns where the plain loop takes over.
__attribute__((target("avx2"))) int threeRowsAvx2(const float* p0, const float* p1, const float* p2, float* out,
                                                  int cols)
{
    int x = 0;
    for (; x + 8 <= cols; x += 8)
        storeEight(out + x, addThree(loadEight(p0 + x), loadEight(p1 + x), loadEight(p2 + x)));
    return x;
}

// coefficientsAvx2 with each window sum the three triples three apart.
__attribute__((target("avx2"))) int coefficientsNineAvx2(const WindowSums& t, int area, float e, float unit, float* a,
                                                         float* b, int cols)
{
    const __m256i A = _mm256_set1_epi32(area);
    const __m256 E = _mm256_set1_ps(e), U = _mm256_set1_ps(unit);
    int x = 0;
    for (; x + 8 <= cols; x += 8) {
        const __m256i sg = tripleSum(t.g + x), sm = tripleSum(t.m + x), sgg = tripleSum(t.gg + x),
                      sgm = tripleSum(t.gm + x);
        storeCoefficients(sg, sm, sgg, sgm, A, E, U, a + x, b + x);
    }
    return x;
}

// refinedRowAvx2 with the window's rows summed as three sums of three rows each (a[0..2], b[0..2]).
__attribute__((target("avx2"))) int refinedRowNineAvx2(const float* const* a, const float* const* b,
                                                       const std::uint8_t* g, float inverseArea, std::uint8_t* out,
                                                       int cols)
{
    const __m256 k = _mm256_set1_ps(inverseArea);
    int x = 0;
    for (; x + 8 <= cols; x += 8) {
        const __m256 sa = addThree(loadEight(a[0] + x), loadEight(a[1] + x), loadEight(a[2] + x));
        const __m256 sb = addThree(loadEight(b[0] + x), loadEight(b[1] + x), loadEight(b[2] + x));
        storeRefined(sa, sb, g + x, k, out + x);
    }
    return x;
}
#endif

// Guide and mask rows gi, mi come into the column sums and go, mo leave them.
void moveRows(const WindowSums& c, const std::uint8_t* gi, const std::uint8_t* mi, const std::uint8_t* go,
              const std::uint8_t* mo, int cols, bool avx2)
{
    int x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (avx2)
        x = moveColumnsAvx2(c, gi, mi, go, mo, cols);
#endif
    for (; x < cols; ++x) {
        c.g[x] += gi[x] - go[x];
        c.m[x] += mi[x] - mo[x];
        c.gg[x] += gi[x] * gi[x] - go[x] * go[x];
        c.gm[x] += gi[x] * mi[x] - go[x] * mo[x];
    }
}

// The r columns each side of a row's cols repeat its edge values.
template <typename T>
void repeatEdgeColumns(T* p, int r, int cols)
{
    for (int k = 1; k <= r; ++k) {
        p[-k] = p[0];
        p[cols - 1 + k] = p[cols - 1];
    }
}

// Zeroed column sums of padded = cols + 2r columns in `columns`, r of them each side of the picture's.
WindowSums columnSums(std::vector<int>& columns, int padded, int r)
{
    columns.assign(std::size_t(4) * padded, 0);
    int* p = columns.data() + r;
    return {p, p + padded, p + 2 * padded, p + 3 * padded};
}

// The column sums moved to the window of row y (rows y − r..y + r, those past the picture repeating
// its edge rows; row 0's made from nothing), their r edge columns repeated.
void windowDown(const cv::Mat& guide8, const cv::Mat& mask8, int y, int r, const WindowSums& c, bool avx2)
{
    const int rows = guide8.rows, cols = guide8.cols;
    const auto row = [rows](const cv::Mat& m, int v) { return m.ptr<std::uint8_t>(std::clamp(v, 0, rows - 1)); };
    if (y == 0) {
        thread_local std::vector<std::uint8_t> zeros;
        zeros.assign(std::size_t(cols), 0);
        for (int k = -r; k <= r; ++k)
            moveRows(c, row(guide8, k), row(mask8, k), zeros.data(), zeros.data(), cols, avx2);
    } else {
        moveRows(c, row(guide8, y + r), row(mask8, y + r), row(guide8, y - r - 1), row(mask8, y - r - 1), cols, avx2);
    }
    for (int* p : {c.g, c.m, c.gg, c.gm})
        repeatEdgeColumns(p, r, cols);
}

// The plain loops of the same steps, in the same order.
template <typename T>
void threeApart(const T* p, int k, T* out, int from, int count)
{
    for (int x = from; x < count; ++x)
        out[x] = (p[x - k] + p[x]) + p[x + k];
}

std::uint8_t refinedLevel(float sa, float sb, float g, float inverseArea)
{
    const float v = (sa * g + sb * 255.f) * inverseArea;
    return cv::saturate_cast<std::uint8_t>(std::min(std::max(v, 0.f), 255.f));
}

// refineMaskEdges for the nine-wide window, every box sum taken as three sums of three, three apart:
// half the additions. The window sums of whole numbers stay exact; those of a and b round as their
// other order does, to within a level of the result here and there.
void refineNine(const cv::Mat& guide8, const cv::Mat& mask8, cv::Mat& out8, double eps)
{
    constexpr int r = 4, n = 9, area = n * n;
    const int rows = guide8.rows, cols = guide8.cols, padded = cols + 2 * r, inner = cols + 6;
    const bool avx2 = image::avx2Kernels();
    const float e = static_cast<float>(eps * double(area) * area * 255.0 * 255.0);
    const float unit = static_cast<float>(1.0 / (double(area) * 255.0));
    const float inverseArea = 1.f / float(area);
    // Column sums padded by r, their triples across (x − 3..cols + 3); a and b of one row, padded by r,
    // and their triples; the last three rows' sums across of a and b; the triples down of those, for
    // the rows o − 3..o + 3 (rows past the picture counted as its edge rows, one at a time).
    thread_local std::vector<int> columns, triples;
    thread_local std::vector<float> ab, abTriples, across, down;
    triples.resize(std::size_t(4) * inner);
    ab.resize(std::size_t(2) * padded);
    abTriples.resize(std::size_t(2) * inner);
    across.resize(std::size_t(2) * 3 * cols);
    down.resize(std::size_t(2) * 7 * cols);
    const WindowSums c = columnSums(columns, padded, r);
    const WindowSums t{triples.data() + 3, triples.data() + inner + 3, triples.data() + 2 * inner + 3,
                       triples.data() + 3 * inner + 3};
    float* const a = ab.data() + r;
    float* const b = ab.data() + padded + r;
    float* const ta = abTriples.data() + 3;
    float* const tb = abTriples.data() + inner + 3;
    const auto repeatEdges = [cols](auto* p) { repeatEdgeColumns(p, r, cols); };
    // out[x] = p[x − k] + p[x] + p[x + k] over x in [x0, x0 + count).
    const auto spread = [avx2](const auto* p, int k, auto* out, int x0, int count) {
        int x = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (avx2)
            x = threeApartAvx2(p + x0, k, out + x0, count);
#endif
        threeApart(p + x0, k, out + x0, x, count);
    };
    const auto acrossRow = [&](int y) {
        return across.data() + std::size_t(2 * (std::clamp(y, 0, rows - 1) % 3)) * cols;
    };
    const auto downRow = [&](int v) { return down.data() + std::size_t(2 * ((v + 7) % 7)) * cols; };
    // The triple down for virtual row v (−3..rows + 2), once the rows around it are across.
    const auto makeDown = [&](int v) {
        const float* sa[3] = {acrossRow(v - 1), acrossRow(v), acrossRow(v + 1)};
        float* to = downRow(v);
        for (int j = 0; j < 2; ++j) {
            float* o = to + j * cols;
            const float *p0 = sa[0] + j * cols, *p1 = sa[1] + j * cols, *p2 = sa[2] + j * cols;
            int x = 0;
#if defined(__x86_64__) || defined(__i386__)
            if (avx2)
                x = threeRowsAvx2(p0, p1, p2, o, cols);
#endif
            for (; x < cols; ++x)
                o[x] = (p0[x] + p1[x]) + p2[x];
        }
    };
    const auto refine = [&](int o) {
        const float* sa[3] = {downRow(o - 3), downRow(o), downRow(o + 3)};
        const float* sb[3] = {sa[0] + cols, sa[1] + cols, sa[2] + cols};
        const std::uint8_t* g = guide8.ptr<std::uint8_t>(o);
        std::uint8_t* out = out8.ptr<std::uint8_t>(o);
        int x = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (avx2)
            x = refinedRowNineAvx2(sa, sb, g, inverseArea, out, cols);
#endif
        for (; x < cols; ++x)
            out[x] = refinedLevel((sa[0][x] + sa[1][x]) + sa[2][x], (sb[0][x] + sb[1][x]) + sb[2][x], float(g[x]),
                                  inverseArea);
    };
    int nextDown = -3;
    const auto downTo = [&](int last) {
        for (; nextDown <= last; ++nextDown) {
            makeDown(nextDown);
            if (nextDown - 3 >= 0)
                refine(nextDown - 3);
        }
    };
    for (int y = 0; y < rows; ++y) {
        windowDown(guide8, mask8, y, r, c, avx2);
        for (const auto& [from, to] :
             {std::pair{c.g, t.g}, std::pair{c.m, t.m}, std::pair{c.gg, t.gg}, std::pair{c.gm, t.gm}})
            spread(from, 1, to, -3, inner);
        int x = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (avx2)
            x = coefficientsNineAvx2(t, area, e, unit, a, b, cols);
#endif
        for (; x < cols; ++x) {
            const int sg = (t.g[x - 3] + t.g[x]) + t.g[x + 3], sm = (t.m[x - 3] + t.m[x]) + t.m[x + 3];
            const int sgg = (t.gg[x - 3] + t.gg[x]) + t.gg[x + 3], sgm = (t.gm[x - 3] + t.gm[x]) + t.gm[x + 3];
            coefficientsAt(sg, sm, sgg, sgm, area, e, unit, a[x], b[x]);
        }
        repeatEdges(a);
        repeatEdges(b);
        spread(a, 1, ta, -3, inner);
        spread(b, 1, tb, -3, inner);
        float* const ra = acrossRow(y);
        spread(ta, 3, ra, 0, cols);
        spread(tb, 3, ra + cols, 0, cols);
        downTo(y == rows - 1 ? rows + 2 : y - 1);
    }
}

}  // namespace

void refineMaskEdges(const cv::Mat& guide8, const cv::Mat& mask8, cv::Mat& out8, int r, double eps)
{
    CV_Assert(guide8.type() == CV_8UC1 && mask8.type() == CV_8UC1 && guide8.size() == mask8.size());
    // Window areas times g·g stay within 32 bits up to 13 pixels across.
    CV_Assert(r >= 0 && r <= 6);
    const int rows = guide8.rows, cols = guide8.cols, n = 2 * r + 1, area = n * n, padded = cols + 2 * r;
    out8.create(rows, cols, CV_8UC1);
    if (rows == 0 || cols == 0)
        return;
    if (r == 4) {
        refineNine(guide8, mask8, out8, eps);
        return;
    }
    const bool avx2 = image::avx2Kernels();
    // With sums S over the window (area N), in 0..1 values: var = (N·Sgg − Sg²) / (N·255)², likewise the
    // covariance, so a = cov / (var + eps) needs eps scaled by (N·255)²; b = (Sm − a·Sg) / (N·255).
    const float e = static_cast<float>(eps * double(area) * area * 255.0 * 255.0);
    const float unit = static_cast<float>(1.0 / (double(area) * 255.0));
    const float inverseArea = 1.f / float(area);
    // Column sums with r columns repeated on each side; a and b of one row likewise; the last n rows of
    // a and b summed across.
    thread_local std::vector<int> columns;
    thread_local std::vector<float> ab, ring;
    ab.resize(std::size_t(2) * padded);
    ring.resize(std::size_t(2) * n * cols);
    const WindowSums c = columnSums(columns, padded, r);
    float* const a = ab.data() + r;
    float* const b = ab.data() + padded + r;
    const auto repeatEdges = [r, cols](auto* p) { repeatEdgeColumns(p, r, cols); };
    // Row o of the result, once the ring holds the sums across of rows o − r..o + r (rows beyond the
    // picture repeat its edge row).
    const auto refine = [&](int o) {
        const float* sa[13];
        const float* sb[13];
        for (int j = 0; j < n; ++j) {
            sa[j] = ring.data() + std::size_t(2 * (std::clamp(o - r + j, 0, rows - 1) % n)) * cols;
            sb[j] = sa[j] + cols;
        }
        const std::uint8_t* g = guide8.ptr<std::uint8_t>(o);
        std::uint8_t* out = out8.ptr<std::uint8_t>(o);
        int x = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (avx2)
            x = refinedRowAvx2(sa, sb, n, g, inverseArea, out, cols);
#endif
        for (; x < cols; ++x) {
            float ta = sa[0][x], tb = sb[0][x];
            for (int j = 1; j < n; ++j) {
                ta += sa[j][x];
                tb += sb[j][x];
            }
            const float v = (ta * float(g[x]) + tb * 255.f) * inverseArea;
            out[x] = cv::saturate_cast<std::uint8_t>(std::min(std::max(v, 0.f), 255.f));
        }
    };
    for (int y = 0; y < rows; ++y) {
        windowDown(guide8, mask8, y, r, c, avx2);
        int x = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (avx2)
            x = coefficientsAvx2(c, r, area, e, unit, a, b, cols);
#endif
        for (; x < cols; ++x) {
            int sg = 0, sm = 0, sgg = 0, sgm = 0;
            for (int k = -r; k <= r; ++k) {
                sg += c.g[x + k];
                sm += c.m[x + k];
                sgg += c.gg[x + k];
                sgm += c.gm[x + k];
            }
            coefficientsAt(sg, sm, sgg, sgm, area, e, unit, a[x], b[x]);
        }
        repeatEdges(a);
        repeatEdges(b);
        float* const ra = ring.data() + std::size_t(2 * (y % n)) * cols;
        for (const auto& [from, to] : {std::pair{a, ra}, std::pair{b, ra + cols}}) {
            int x2 = 0;
#if defined(__x86_64__) || defined(__i386__)
            if (avx2)
                x2 = acrossAvx2(from - r, n, to, cols);
#endif
            for (; x2 < cols; ++x2) {
                float t = from[x2 - r];
                for (int k = 1; k < n; ++k)
                    t += from[x2 - r + k];
                to[x2] = t;
            }
        }
        if (y >= r)
            refine(y - r);
    }
    for (int o = std::max(0, rows - r); o < rows; ++o)
        refine(o);
}

std::optional<cv::Mat> SelfieRunner::run(const cv::Mat& bgra, Quality quality, bool fresh, std::string& reason)
{
    if (fresh && !reloaded_) {
        net_.reset();  // the last step starts over with a new network
        reloaded_ = true;
    }
    if (!net_) {
        std::string error;
        net_ = Inference::load(folder_, models::selfie(), &error);
        if (!net_) {
            reason = error.empty() ? "the person model could not be loaded" : error;
            return std::nullopt;
        }
    }
    // Balanced: the mask is pulled onto the picture's own edges, with a grey guide at 512 wide. The
    // guide's pass over the frame also makes the network's input, from each band of rows it has just
    // read: the frame goes through memory once instead of twice.
    const bool balanced = quality == Quality::balanced;
    const int w = 512, h = std::max(2, static_cast<int>(std::lround(512.0 * bgra.rows / std::max(1, bgra.cols))));
    const cv::Mat* input = &bgra;
    if (balanced && bgra.type() == CV_8UC4) {
        const ModelSpec& spec = net_->spec();
        image::LinearRows rows(bgra, input_, cv::Size(spec.width, spec.height));
        image::reduceBgraToGreyArea(bgra, guide_, cv::Size(w, h), &rows);
        rows.finish();
        input = &input_;
    }
    if (!net_->run(*input)) {
        reason = net_->lastError();
        return std::nullopt;
    }
    const cv::Mat& out = net_->output(0);  // 1×1×256×256 person probability
    if (out.total() != 256u * 256u) {
        reason.clear();
        return std::nullopt;
    }
    const cv::Mat prob(256, 256, CV_32F, const_cast<void*>(static_cast<const void*>(out.ptr<float>())));
    prob.convertTo(mask_, CV_8U, 255.0);
    if (!balanced)
        return mask_.clone();
    // The mask brought to the picture's aspect at 512 wide. The guide: grey first, then averaged down,
    // the same to within one level at half the cost of averaging all four channels.
    cv::resize(mask_, small_, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    if (bgra.type() != CV_8UC4) {
        cv::cvtColor(bgra, grey_, cv::COLOR_BGRA2GRAY);
        image::reduceGreyArea(grey_, guide_, cv::Size(w, h));
    }
    refineMaskEdges(guide_, small_, refined_, 4, 1e-3);
    return refined_.clone();
}

// ---------------------------------------------------------------- the ladder

Segmentation::Segmentation(std::unique_ptr<PersonMaskRunner> runner)
    : runner_(std::move(runner))
{
}

Segmentation& Segmentation::shared()
{
    static Segmentation instance(std::make_unique<SelfieRunner>(modelFolder()));
    return instance;
}

std::optional<std::string> Segmentation::problem() const
{
    std::lock_guard<std::mutex> hold(problemLock_);
    return problem_;
}

std::optional<cv::Mat> Segmentation::run(const cv::Mat& bgra)
{
    if (step_ >= givenUp)
        return std::nullopt;
    const auto quality = step_ == 0 && !fast.load() ? PersonMaskRunner::Quality::balanced
                                                    : PersonMaskRunner::Quality::fast;
    std::string reason;
    std::optional<cv::Mat> mask;
    try {
        mask = runner_->run(bgra, quality, step_ == 2, reason);
    } catch (const cv::Exception& e) {
        reason = e.err.empty() ? std::string(e.what()) : e.err;
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (mask && !mask->empty()) {
        failures_ = 0;
        made_.fetch_add(1, std::memory_order_relaxed);
        return mask;
    }
    if (reason.empty())
        reason = "no mask";
    if (++failures_ < failuresPerStep)
        return std::nullopt;
    platform::log(platform::Category::segmentation, platform::Level::error,
                  "person segmentation step " + std::to_string(step_) + " failed: " + reason);
    ++step_;
    failures_ = 0;
    if (step_ >= givenUp) {
        std::lock_guard<std::mutex> hold(problemLock_);
        problem_ = "Backgrounds can't run on this computer: the person cut-out failed (" + reason + ").";
    }
    return std::nullopt;
}

std::optional<QPointF> maskCentre(const cv::Mat& grey)
{
    if (grey.empty() || grey.type() != CV_8UC1)
        return std::nullopt;
    double sumX = 0, sumY = 0;
    long n = 0;
    for (int r = 0; r < grey.rows; r += 2) {
        const std::uint8_t* p = grey.ptr<std::uint8_t>(r);
        for (int c = 0; c < grey.cols; c += 2)
            if (p[c] >= 128) {
                sumX += c;
                sumY += r;
                ++n;
            }
    }
    if (n <= 50)
        return std::nullopt;
    return QPointF(sumX / n / grey.cols, 1.0 - sumY / n / grey.rows);
}

std::optional<Segmentation::PersonMask> Segmentation::personMask(const cv::Mat& bgra)
{
    std::optional<cv::Mat> grey = run(bgra);
    if (!grey)
        return std::nullopt;
    PersonMask out;
    out.grey = *grey;
    out.centre = maskCentre(out.grey);
    out.mask.create(cv::Rect(0, 0, grey->cols, grey->rows));  // every pixel written below
    cv::cvtColor(out.grey, out.mask.px, cv::COLOR_GRAY2BGRA);
    return out;
}

// ---------------------------------------------------------------- the governor

const GovernorSwitches& GovernorSwitches::shared()
{
    static const GovernorSwitches switches = [] {
        GovernorSwitches s;
        s.on = platform::envOnUnlessZero("QV_GOV");
        s.slow = platform::envNumber("QV_GOV_SLOW", 55);
        s.room = platform::envNumber("QV_GOV_ROOM", 14);
        return s;
    }();
    return switches;
}

void MaskGovernor::update(double ms, double at, Segmentation& segmentation, const GovernorSwitches& switches)
{
    if (!switches.on)
        return;
    ++n;
    if (n == 1) {
        avg = ms;
        return;
    }
    avg = 0.15 * ms + 0.85 * avg;
    if (n < 12)
        return;
    if (segmentation.fast.load()) {
        if (avg < switches.room) {
            if (!roomSince)
                roomSince = at;
            if (at - *roomSince >= 8) {
                segmentation.fast.store(false);
                ++ups;
                n = 0;
                roomSince.reset();
            }
        } else {
            roomSince.reset();
        }
    } else if (segmentation.step() == 0 && avg > switches.slow) {
        segmentation.fast.store(true);
        ++downs;
        n = 0;
        roomSince.reset();
    }
}

void logSegmentation(std::string_view text)
{
    platform::log(platform::Category::segmentation, text);
}

}  // namespace facetta
