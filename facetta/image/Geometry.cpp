#include "facetta/image/Geometry.h"

#include "facetta/image/Filters.h"
#include "facetta/image/KernelPaths.h"
#include "facetta/image/OverInPlace.h"

#include <opencv2/imgproc.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace facetta::image {

Affine affineIdentity()
{
    return Affine(1, 0, 0, 0, 1, 0);
}
Affine affineTranslate(double dx, double dy)
{
    return Affine(1, 0, dx, 0, 1, dy);
}
Affine affineScale(double sx, double sy)
{
    return Affine(sx, 0, 0, 0, sy, 0);
}
Affine affineRotate(double a)
{
    const double c = std::cos(a), s = std::sin(a);
    return Affine(c, -s, 0, s, c, 0);
}

Affine affineThen(const Affine& a, const Affine& b)
{
    const cv::Matx33d A(a(0, 0), a(0, 1), a(0, 2), a(1, 0), a(1, 1), a(1, 2), 0, 0, 1);
    const cv::Matx33d B(b(0, 0), b(0, 1), b(0, 2), b(1, 0), b(1, 1), b(1, 2), 0, 0, 1);
    const cv::Matx33d C = B * A;
    return Affine(C(0, 0), C(0, 1), C(0, 2), C(1, 0), C(1, 1), C(1, 2));
}

Affine affineChain(std::initializer_list<Affine> steps)
{
    Affine out = affineIdentity();
    for (const Affine& a : steps)
        out = affineThen(out, a);
    return out;
}

Affine affineInverse(const Affine& a)
{
    Affine inv;
    cv::invertAffineTransform(a, inv);
    return inv;
}

cv::Point2d affineApply(const Affine& a, cv::Point2d p)
{
    return {a(0, 0) * p.x + a(0, 1) * p.y + a(0, 2), a(1, 0) * p.x + a(1, 1) * p.y + a(1, 2)};
}

cv::Rect2d affineBounds(const Affine& a, const cv::Rect2d& r)
{
    const cv::Point2d pts[4] = {affineApply(a, {r.x, r.y}), affineApply(a, {r.x + r.width, r.y}),
                                affineApply(a, {r.x, r.y + r.height}),
                                affineApply(a, {r.x + r.width, r.y + r.height})};
    double x0 = pts[0].x, x1 = pts[0].x, y0 = pts[0].y, y1 = pts[0].y;
    for (const auto& p : pts) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

Img translated(const Img& src, int dx, int dy)
{
    Img out = src;
    out.extent.x += dx;
    out.extent.y += dy;
    return out;
}

namespace {

// A matrix position (column, row) of a picture covering `out` → picture → source picture (through
// the inverse of t) → source matrix position.
cv::Matx33d toSourceMatrix(const Img& src, const Affine& t, const cv::Rect& out)
{
    const cv::Matx33d d2p(1, 0, out.x + 0.5, 0, -1, out.y + out.height - 0.5, 0, 0, 1);
    const Affine inv = affineInverse(t);
    const cv::Matx33d tinv(inv(0, 0), inv(0, 1), inv(0, 2), inv(1, 0), inv(1, 1), inv(1, 2), 0, 0, 1);
    const cv::Rect& e = src.extent;
    const cv::Matx33d p2s(1, 0, -e.x - 0.5, 0, -1, e.y + e.height - 0.5, 0, 0, 1);
    return p2s * tinv * d2p;
}

// A move by whole pixels (the person mask led along its motion, a frame after frame): row copies,
// the same pixels as the linear warp gives at whole positions, at a small part of its cost. False
// where `m` (destination to source matrix positions) is not such a move.
bool shiftWhole(const cv::Mat& src, cv::Mat& dst, const cv::Matx33d& m, Edge edge)
{
    const double a = m(0, 2), b = m(1, 2);
    if (m(0, 0) != 1 || m(0, 1) != 0 || m(1, 0) != 0 || m(1, 1) != 1 || a != std::round(a) || b != std::round(b) ||
        std::abs(a) > 1e6 || std::abs(b) > 1e6)
        return false;
    const int dx = static_cast<int>(a), dy = static_cast<int>(b);
    const int W = src.cols, H = src.rows, w = dst.cols;
    const std::size_t px = src.elemSize();
    // The destination columns whose source column lies inside the picture.
    const int c0 = std::clamp(-dx, 0, w), c1 = std::clamp(W - dx, c0, w);
    for (int r = 0; r < dst.rows; ++r) {
        std::uint8_t* d = dst.ptr<std::uint8_t>(r);
        int sr = r + dy;
        if (sr < 0 || sr >= H) {
            if (edge == Edge::Clear) {
                std::memset(d, 0, px * static_cast<std::size_t>(w));
                continue;
            }
            sr = std::clamp(sr, 0, H - 1);
        }
        const std::uint8_t* s = src.ptr<std::uint8_t>(sr);
        if (c1 > c0)
            std::memcpy(d + px * c0, s + px * (c0 + dx), px * static_cast<std::size_t>(c1 - c0));
        const std::uint8_t* first = edge == Edge::Clamp ? s : nullptr;
        const std::uint8_t* last = edge == Edge::Clamp ? s + px * (W - 1) : nullptr;
        for (int c = 0; c < c0; ++c)
            first ? std::memcpy(d + px * c, first, px) : std::memset(d + px * c, 0, px);
        for (int c = c1; c < w; ++c)
            last ? std::memcpy(d + px * c, last, px) : std::memset(d + px * c, 0, px);
    }
    return true;
}

}  // namespace

void affineTransform(const Img& src, Img& dst, const Affine& t, const cv::Rect* clip, Edge edge)
{
    CV_Assert(&src != &dst);
    if (src.empty()) {
        dst.create({});
        return;
    }
    cv::Rect out = integralExtent(affineBounds(t, cv::Rect2d(src.extent)));
    if (edge == Edge::Clamp && clip)
        out = *clip;  // a clamped source reaches everywhere
    if (clip)
        out &= *clip;
    dst.create(out);
    if (dst.empty())
        return;
    const cv::Matx33d m = toSourceMatrix(src, t, out);
    if (shiftWhole(src.px, dst.px, m, edge))
        return;
    const cv::Matx23d map(m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2));
    cv::warpAffine(src.px, dst.px, map, dst.px.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   edge == Edge::Clear ? cv::BORDER_CONSTANT : cv::BORDER_REPLICATE, cv::Scalar::all(0));
}

namespace {

// Widens [lo, hi] to the x of the parts of polygon `poly` between the rows y = above and y = below.
void stripSpan(const cv::Point2d (&poly)[4], double above, double below, double& lo, double& hi)
{
    const auto take = [&](const cv::Point2d& p) {
        lo = std::min(lo, p.x);
        hi = std::max(hi, p.x);
    };
    for (int i = 0; i < 4; ++i) {
        const cv::Point2d a = poly[i], b = poly[(i + 1) % 4];
        if (a.y >= above && a.y <= below)
            take(a);
        for (const double y : {above, below})
            if ((a.y - y) * (b.y - y) < 0)
                take(a + (b - a) * ((y - a.y) / (b.y - a.y)));
    }
}

// OpenCV's 15-bit bilinear weights at a position fx/32, fy/32 into a pixel, for its upper left, upper
// right, lower left and lower right neighbours: 32·(32 − fx)(32 − fy) and so on, summing to 32768.
// At a whole position the first (32768) does not fit in 16 bits: OpenCV's table holds it at 32767
// and moves the 1 left over to the last, and so does this, so that a warp done here gives its pixels
// exactly.
inline std::array<int, 4> bilinearWeights(int fx, int fy)
{
    const int gx = 32 - fx, gy = 32 - fy, whole = fx == 0 && fy == 0 ? 1 : 0;
    return {32 * gx * gy - whole, 32 * fx * gy, 32 * gx * fy, 32 * fx * fy + whole};
}

// cvRound: to the nearest whole number, halves to even.
inline int roundEven(double v)
{
#if defined(__x86_64__)
    return _mm_cvtsd_si32(_mm_set_sd(v));
#else
    return int(std::nearbyint(v));
#endif
}

// One bilinear sample at fixed-point source position (X, Y) in 1/32 pixels, as OpenCV's remap takes
// it: the four neighbours weighted where all four lie inside, else those inside (clear beyond).
inline void samplePixel(const cv::Mat& src, int X, int Y, std::uint8_t* out)
{
    const int W = src.cols, H = src.rows;
    const std::size_t step = src.step;
    const int sx = std::clamp(X >> 5, -32768, 32767), sy = std::clamp(Y >> 5, -32768, 32767);
    const std::array<int, 4> w = bilinearWeights(X & 31, Y & 31);
#if defined(__x86_64__)
    if (unsigned(sx) < unsigned(W - 1) && unsigned(sy) < unsigned(H - 1)) {
        const std::uint8_t* a = src.data + std::size_t(sy) * step + std::size_t(sx) * 4;
        const std::uint8_t* b = a + step;
        // Each channel's two neighbours side by side, times their two weights, summed in pairs.
        const __m128i zero = _mm_setzero_si128();
        const __m128i pa = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
        const __m128i pb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b));
        const __m128i ra = _mm_unpacklo_epi8(_mm_unpacklo_epi8(pa, _mm_srli_si128(pa, 4)), zero);
        const __m128i rb = _mm_unpacklo_epi8(_mm_unpacklo_epi8(pb, _mm_srli_si128(pb, 4)), zero);
        // Each row's two weights as a pair of 16-bit numbers.
        const auto pair = [](int left, int right) { return int((std::uint32_t(right) << 16) | std::uint32_t(left)); };
        __m128i sum = _mm_add_epi32(_mm_madd_epi16(ra, _mm_set1_epi32(pair(w[0], w[1]))),
                                    _mm_madd_epi16(rb, _mm_set1_epi32(pair(w[2], w[3]))));
        sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << 14)), 15);
        sum = _mm_packus_epi16(_mm_packs_epi32(sum, sum), zero);
        const std::int32_t px = _mm_cvtsi128_si32(sum);
        std::memcpy(out, &px, 4);
        return;
    }
#endif
    std::memset(out, 0, 4);
    if (sx >= W || sx + 1 < 0 || sy >= H || sy + 1 < 0)
        return;
    int total[4] = {0, 0, 0, 0};
    for (int t = 0; t < 4; ++t) {
        const int x = sx + (t & 1), y = sy + (t >> 1);
        if (x < 0 || x >= W || y < 0 || y >= H)
            continue;
        const std::uint8_t* p = src.data + std::size_t(y) * step + std::size_t(x) * 4;
        for (int k = 0; k < 4; ++k)
            total[k] += p[k] * w[std::size_t(t)];
    }
    for (int k = 0; k < 4; ++k)
        out[k] = std::uint8_t(std::clamp((total[k] + (1 << 14)) >> 15, 0, 255));
}

#if defined(__x86_64__) && !defined(__clang__)
#define QUILLORA_SAMPLE_AVX2 1
// Four samples at a time where all their neighbours lie inside; returns how many it took.
__attribute__((target("avx2"))) int sampleFours(const cv::Mat& src, int X0, int Y0, const int* acrossX,
                                                const int* acrossY, int n, std::uint8_t* out)
{
    const __m128i x0 = _mm_set1_epi32(X0), y0 = _mm_set1_epi32(Y0), fraction = _mm_set1_epi32(31);
    const __m128i thirtyTwo = _mm_set1_epi32(32);
    // How far along the row the source is asked for ahead of its sampling: a picture laid once a
    // frame is rarely still in the cache, and a row of samples takes its pixels too slowly for the
    // processor to have many fetches under way at once.
    constexpr int ahead = 32;
    const __m128i lastX = _mm_set1_epi32(src.cols - 2), lastY = _mm_set1_epi32(src.rows - 2);
    const __m128i step = _mm_set1_epi32(int(src.step)), none = _mm_setzero_si128();
    // Each pixel's two neighbours' bytes, channel by channel side by side.
    const __m256i pairUp = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3,
                                            7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi32(1 << 14);
    const auto* upper = reinterpret_cast<const long long*>(src.data);
    const auto* lower = reinterpret_cast<const long long*>(src.data + src.step);
    int c = 0;
    for (; c + 4 <= n; c += 4) {
        if (c + ahead < n) {
            const int sx = (X0 + acrossX[c + ahead]) >> 10, sy = (Y0 + acrossY[c + ahead]) >> 10;
            if (unsigned(sx) < unsigned(src.cols - 1) && unsigned(sy) < unsigned(src.rows - 1)) {
                __builtin_prefetch(src.data + std::size_t(sy) * src.step + std::size_t(sx) * 4);
                __builtin_prefetch(src.data + std::size_t(sy + 1) * src.step + std::size_t(sx) * 4);
            }
        }
        const __m128i X = _mm_srai_epi32(
            _mm_add_epi32(x0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(acrossX + c))), 5);
        const __m128i Y = _mm_srai_epi32(
            _mm_add_epi32(y0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(acrossY + c))), 5);
        const __m128i sx = _mm_srai_epi32(X, 5), sy = _mm_srai_epi32(Y, 5);
        const __m128i outside = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(sx, lastX), _mm_cmpgt_epi32(sy, lastY)),
                                             _mm_or_si128(_mm_cmpgt_epi32(none, sx), _mm_cmpgt_epi32(none, sy)));
        if (!_mm_testz_si128(outside, outside))
            break;
        const __m128i at = _mm_add_epi32(_mm_mullo_epi32(sy, step), _mm_slli_epi32(sx, 2));
        const __m128i cell = _mm_add_epi32(_mm_slli_epi32(_mm_and_si128(Y, fraction), 5), _mm_and_si128(X, fraction));
        const __m256i a = _mm256_shuffle_epi8(_mm256_i32gather_epi64(upper, at, 1), pairUp);
        const __m256i b = _mm256_shuffle_epi8(_mm256_i32gather_epi64(lower, at, 1), pairUp);
        // bilinearWeights, four at a time.
        const __m128i fx = _mm_and_si128(X, fraction), fy = _mm_and_si128(Y, fraction);
        const __m128i gx = _mm_sub_epi32(thirtyTwo, fx), gy = _mm_sub_epi32(thirtyTwo, fy);
        const __m128i whole = _mm_cmpeq_epi32(cell, none);  // −1 there
        const __m128i w0 = _mm_add_epi32(_mm_slli_epi32(_mm_mullo_epi32(gx, gy), 5), whole);
        const __m128i w1 = _mm_slli_epi32(_mm_mullo_epi32(fx, gy), 5);
        const __m128i w2 = _mm_slli_epi32(_mm_mullo_epi32(gx, fy), 5);
        const __m128i w3 = _mm_sub_epi32(_mm_slli_epi32(_mm_mullo_epi32(fx, fy), 5), whole);
        const __m128i upperPair = _mm_or_si128(w0, _mm_slli_epi32(w1, 16));
        const __m128i lowerPair = _mm_or_si128(w2, _mm_slli_epi32(w3, 16));
        const __m256i w = _mm256_set_m128i(_mm_unpackhi_epi32(upperPair, lowerPair),
                                           _mm_unpacklo_epi32(upperPair, lowerPair));
        // Pixels 0 and 2 in the low halves of the lanes, 1 and 3 in the high.
        __m256i even = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi8(a, zero),
                                                          _mm256_shuffle_epi32(w, 0x00)),
                                        _mm256_madd_epi16(_mm256_unpacklo_epi8(b, zero),
                                                          _mm256_shuffle_epi32(w, 0x55)));
        __m256i odd = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi8(a, zero),
                                                         _mm256_shuffle_epi32(w, 0xaa)),
                                       _mm256_madd_epi16(_mm256_unpackhi_epi8(b, zero),
                                                         _mm256_shuffle_epi32(w, 0xff)));
        even = _mm256_srai_epi32(_mm256_add_epi32(even, half), 15);
        odd = _mm256_srai_epi32(_mm256_add_epi32(odd, half), 15);
        __m256i px = _mm256_packs_epi32(even, odd);
        px = _mm256_packus_epi16(px, px);
        px = _mm256_permute4x64_epi64(px, 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * c), _mm256_castsi256_si128(px));
    }
    return c;
}
#endif

// Bilinear samples of `src` (clear beyond it) through `map` (matrix position in the picture laid →
// source matrix position), for columns [c0, c1) of its row `row`, into `out`: the pixels
// cv::warpAffine gives there with that map, without its per-call set-up and threads. `acrossX` and
// `acrossY` hold the rounded column steps for c0.. . The ends whose four neighbours all lie outside
// `reach` (so sample clear) are left out: [from, to) of the columns are sampled, into out's start.
void sampleRow(const cv::Mat& src, const std::vector<cv::Range>& reach, const cv::Matx23d& map, int row, int c0,
               int c1, const int* acrossX, const int* acrossY, [[maybe_unused]] bool wide, std::uint8_t* out,
               int& from, int& to)
{
    constexpr int abScale = 1024, roundDelta = 16;
    const int X0 = roundEven((map(0, 1) * row + map(0, 2)) * abScale) + roundDelta;
    const int Y0 = roundEven((map(1, 1) * row + map(1, 2)) * abScale) + roundDelta;
    const int rows = int(reach.size());
    const auto takesAny = [&](int c) {
        const int sx = (X0 + acrossX[c]) >> 10, sy = (Y0 + acrossY[c]) >> 10;
        for (const int y : {sy, sy + 1})
            if (y >= 0 && y < rows && reach[std::size_t(y)].start <= sx + 1 && sx < reach[std::size_t(y)].end)
                return true;
        return false;
    };
    from = 0;
    to = c1 - c0;
    while (from < to && !takesAny(from))
        ++from;
    while (to > from && !takesAny(to - 1))
        --to;
    acrossX += from;
    acrossY += from;
    const int n = to - from;
    for (int c = 0; c < n;) {
#ifdef QUILLORA_SAMPLE_AVX2
        if (wide) {
            c += sampleFours(src, X0, Y0, acrossX + c, acrossY + c, n - c, out + 4 * c);
            if (c >= n)
                break;
        }
#endif
        // One at a time up to the next four that lie wholly inside.
        const int stop = std::min(n, c + 4);
        for (; c < stop; ++c)
            samplePixel(src, (X0 + acrossX[c]) >> 5, (Y0 + acrossY[c]) >> 5, out + 4 * c);
    }
}

}  // namespace

AffineOver::AffineOver(const Img& src, const Affine& t, const cv::Rect& canvasExtent,
                       const std::vector<cv::Range>* reach)
    : AffineOver(src, t, canvasExtent)
{
    if (out_.empty() || !reach || reach->size() != std::size_t(src.px.rows))
        return;
    reach_ = reach;
    toOut_ = toSource_.inv();
}

AffineOver::AffineOver(const Img& src, const Affine& t, const cv::Rect& canvasExtent)
    : src_(&src)
{
    if (src.empty())
        return;
    out_ = integralExtent(affineBounds(t, cv::Rect2d(src.extent))) & canvasExtent;
    if (out_.empty())
        return;
    toSource_ = toSourceMatrix(src, t, out_);
    const cv::Rect& e = src.extent;
    // Pixel edges at whole numbers.
    const cv::Point2d corners[4] = {{double(e.x), double(e.y)},
                                    {double(e.br().x), double(e.y)},
                                    {double(e.br().x), double(e.br().y)},
                                    {double(e.x), double(e.br().y)}};
    for (int i = 0; i < 4; ++i) {
        const cv::Point2d p = affineApply(t, corners[i]);
        quad_[std::size_t(i)] = {p.x - out_.x, out_.y + out_.height - p.y};
    }
}

cv::Range AffineOver::rows() const
{
    return out_.empty() ? cv::Range(0, 0) : cv::Range(out_.y, out_.br().y);
}

void AffineOver::lay(Img& canvas, int y0, int y1) const
{
    if (out_.empty())
        return;
    // Matrix rows of out_, top first.
    const int top = out_.y + out_.height;
    const int from = std::max(0, top - y1), to = std::min(out_.height, top - y0);
    thread_local cv::Mat band;
    // With the reach known, narrower bands follow the source's outline more closely, and each is
    // resampled here (no set-up a call) with the pixels affineTransform gives.
    const int rowsABand = reach_ ? 16 : 32;
    const bool wide = avx2Kernels();
    for (int r0 = from; r0 < to; r0 += rowsABand) {
        const int r1 = std::min(to, r0 + rowsABand);
        // The columns where the source reaches these rows (a pixel more each way).
        double lo = 1e300, hi = -1e300;
        reachIn(r0 - 1.0, r1 + 1.0, lo, hi);
        if (!(lo <= hi))
            continue;  // nothing reaches these rows (lo and hi are still far outside int)
        // Kept within the layer before they become ints.
        const int c0 = int(std::max(0.0, std::floor(lo) - 1));
        const int c1 = int(std::min(double(out_.width), std::ceil(hi) + 1));
        if (c1 <= c0)
            continue;
        const int dx = out_.x - canvas.extent.x + c0;
        if (reach_) {
            // Sampled through the whole picture's map: the pixels of affineTransform into out_.
            const cv::Matx23d whole(toSource_(0, 0), toSource_(0, 1), toSource_(0, 2), toSource_(1, 0),
                                    toSource_(1, 1), toSource_(1, 2));
            thread_local std::vector<std::uint8_t> samples;
            if (samples.size() < std::size_t(4 * (c1 - c0)))
                samples.resize(std::size_t(4 * (c1 - c0)));
            thread_local std::vector<int> acrossX, acrossY;
            acrossX.resize(std::size_t(c1 - c0));
            acrossY.resize(std::size_t(c1 - c0));
            for (int c = c0; c < c1; ++c) {
                acrossX[std::size_t(c - c0)] = roundEven(whole(0, 0) * c * 1024);
                acrossY[std::size_t(c - c0)] = roundEven(whole(1, 0) * c * 1024);
            }
            for (int r = r0; r < r1; ++r) {
                int from = 0, to = 0;
                sampleRow(src_->px, *reach_, whole, r, c0, c1, acrossX.data(), acrossY.data(), wide, samples.data(),
                          from, to);
                if (to > from)
                    overRow(samples.data(), canvas.row(top - 1 - r) + 4 * (dx + from), to - from);
            }
            continue;
        }
        const cv::Matx33d m = toSource_ * cv::Matx33d(1, 0, c0, 0, 1, r0, 0, 0, 1);
        const cv::Matx23d map(m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2));
        band.create(r1 - r0, c1 - c0, CV_8UC4);
        cv::warpAffine(src_->px, band, map, band.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                       cv::Scalar::all(0));
        for (int r = r0; r < r1; ++r)
            overRow(band.ptr<std::uint8_t>(r - r0), canvas.row(top - 1 - r) + 4 * dx, c1 - c0);
    }
}

void AffineOver::reachIn(double above, double below, double& lo, double& hi) const
{
    if (!reach_) {
        // The source's outline cut to the rows.
        const cv::Point2d quad[4] = {quad_[0], quad_[1], quad_[2], quad_[3]};
        stripSpan(quad, above, below, lo, hi);
        return;
    }
    // The source rows under these rows: the rows' corners taken back to the source.
    double top = 1e300, bottom = -1e300;
    for (const double c : {-1.0, out_.width + 1.0})
        for (const double r : {above, below}) {
            const double y = toSource_(1, 0) * c + toSource_(1, 1) * r + toSource_(1, 2);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    const std::vector<cv::Range>& spans = *reach_;
    if (!(top <= bottom))
        return;
    // Kept within the source's rows before they become ints (a nearly flat map reaches far).
    const int first = int(std::clamp(std::floor(top) - 2, 0.0, double(spans.size())));
    const int last = int(std::clamp(std::ceil(bottom) + 2, -1.0, double(spans.size()) - 1));
    const auto toOut = [&](double x, double y) {
        return cv::Point2d(toOut_(0, 0) * x + toOut_(0, 1) * y + toOut_(0, 2),
                           toOut_(1, 0) * x + toOut_(1, 1) * y + toOut_(1, 2));
    };
    for (int sr = first; sr <= last; ++sr) {
        const cv::Range& s = spans[std::size_t(sr)];
        if (s.empty())
            continue;
        // Where a bilinear sample takes anything of this row's pixels: within a pixel of their
        // centres, a little more for the rounding of the sample positions.
        const double x0 = s.start - 1.05, x1 = s.end - 1 + 1.05, y0 = sr - 1.05, y1 = sr + 1.05;
        const cv::Point2d box[4] = {toOut(x0, y0), toOut(x1, y0), toOut(x1, y1), toOut(x0, y1)};
        stripSpan(box, above, below, lo, hi);
    }
}

std::vector<cv::Range> sourceReach(const Img& src)
{
    std::vector<cv::Range> out(std::size_t(src.px.rows), cv::Range(0, 0));
    const int w = src.px.cols;
    for (int r = 0; r < src.px.rows; ++r) {
        const auto* row = src.px.ptr<std::uint32_t>(r);
        int a = 0, b = w;
        while (a < w && row[a] == 0)
            ++a;
        while (b > a && row[b - 1] == 0)
            --b;
        out[std::size_t(r)] = cv::Range(a, std::max(a, b));
    }
    return out;
}

void affineOverInPlace(const Img& src, const Affine& t, Img& canvas)
{
    if (canvas.empty())
        return;
    affineOverInPlace(AffineOver(src, t, canvas.extent), canvas);
}

void affineOverHere(const Img& src, const Affine& t, Img& canvas)
{
    const std::vector<cv::Range> reach = sourceReach(src);
    const AffineOver layer(src, t, canvas.extent, &reach);
    const cv::Range rows = layer.rows();
    layer.lay(canvas, rows.start, rows.end);
}

void affineOverInPlace(const AffineOver& layer, Img& canvas)
{
    if (canvas.empty())
        return;
    const cv::Range rows = layer.rows();
    struct Job {
        const AffineOver* layer;
        Img* canvas;
        int y0;
    } job{&layer, &canvas, rows.start};
    const int threads = std::max(1, cv::getNumThreads());
    parallelRows(
        rows.size(), std::max(32, rows.size() / (4 * threads)),
        [](int r0, int r1, void* data) {
            const Job& j = *static_cast<const Job*>(data);
            j.layer->lay(*j.canvas, j.y0 + r0, j.y0 + r1);
        },
        &job);
}

namespace detail {
void remapRows(const Img& src, const cv::Mat& map, cv::Mat& out, Edge edge)
{
    cv::remap(src.px, out, map, cv::noArray(), cv::INTER_LINEAR,
              edge == Edge::Clear ? cv::BORDER_CONSTANT : cv::BORDER_REPLICATE, cv::Scalar::all(0));
}
}  // namespace detail

void bumpDistortion(const Img& src, Img& dst, cv::Point2d center, double radius, double scale)
{
    CV_Assert(&src != &dst);
    copy(src, dst);
    thread_local Img part;
    bumpDistortionInPlace(dst, part, center, radius, scale);
}

void bumpDistortionInPlace(Img& work, Img& scratch, cv::Point2d center, double radius, double scale)
{
    CV_Assert(&work != &scratch);
    if (work.empty() || radius <= 0 || scale == 0)
        return;
    const cv::Rect box = integralExtent(cv::Rect2d(center.x - radius, center.y - radius, 2 * radius, 2 * radius)) &
                         work.extent;
    if (box.width <= 0 || box.height <= 0)
        return;
    const float cx = static_cast<float>(center.x), cy = static_cast<float>(center.y);
    const float r = static_cast<float>(radius), k = static_cast<float>(scale);
    warp(
        work, scratch, box,
        [=](cv::Point2f p) {
            const float dx = p.x - cx, dy = p.y - cy;
            const float d = std::sqrt(dx * dx + dy * dy) / r;
            if (d >= 1.f)
                return p;
            const float s = d * d * (3.f - 2.f * d);
            const float f = 1.f - k * (1.f - s);
            return cv::Point2f(cx + dx * f, cy + dy * f);
        },
        Edge::Clamp);
    Img target = crop(work, box);
    scratch.px.copyTo(target.px);
}

int wholeReduction(cv::Size picture, int longest)
{
    const int longer = std::max(picture.width, picture.height);
    if (longest <= 0 || longer <= longest)
        return 1;
    return (longer + longest - 1) / longest;
}

}  // namespace facetta::image
