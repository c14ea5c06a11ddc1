#include "facetta/image/Resize.h"

#include "facetta/image/Bands.h"
#include "facetta/image/Filters.h"
#include "facetta/image/KernelPaths.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#if defined(__x86_64__) || defined(__i386__)
#define FACETTA_RESIZE_AVX2 1
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace facetta::image {

namespace {

// OpenCV's fixed point for 8-bit bilinear weights.
constexpr int kCoefBits = 11;
constexpr float kCoefScale = 1 << kCoefBits;

bool useAvx2()
{
#ifdef FACETTA_RESIZE_AVX2
    return avx2Kernels();
#else
    return false;
#endif
}

// Where each output column or row samples the source and with what weights, worked out as
// cv::resize does: positions in float, weights rounded to 11 bits. Across a row the weights of a
// position outside the source drop to the edge pixel alone; down the rows they stay, over rows
// clamped to the picture.
struct Axis {
    std::vector<int> lo, hi;
    std::vector<std::int16_t> w0, w1;

    Axis(int from, int to, bool edgeAlone)
        : lo(std::size_t(to))
        , hi(std::size_t(to))
        , w0(std::size_t(to))
        , w1(std::size_t(to))
    {
        const double scale = 1. / (double(to) / from);
        for (int d = 0; d < to; ++d) {
            float f = static_cast<float>((d + 0.5) * scale - 0.5);
            int s = static_cast<int>(std::floor(f));
            f -= static_cast<float>(s);
            if (edgeAlone && s < 0)
                f = 0, s = 0;
            if (edgeAlone && s >= from - 1)
                f = 0, s = from - 1;
            lo[std::size_t(d)] = std::clamp(s, 0, from - 1);
            hi[std::size_t(d)] = std::clamp(s + 1, 0, from - 1);
            w0[std::size_t(d)] = cv::saturate_cast<std::int16_t>((1.f - f) * kCoefScale);
            w1[std::size_t(d)] = cv::saturate_cast<std::int16_t>(f * kCoefScale);
        }
    }
};

// The across pass keeps each sum shifted down 4 bits, in 16 bits (at most 255 · 2048 / 16); the
// down pass multiplies by the row weights keeping the high 16 bits, adds and rounds off two more,
// as OpenCV's vector rows do.
inline std::int16_t acrossSum(int a, int b, int w0, int w1)
{
    return static_cast<std::int16_t>((a * w0 + b * w1) >> 4);
}

inline std::uint8_t downSum(int h0, int h1, int b0, int b1)
{
    const int v = (((h0 * b0) >> 16) + ((h1 * b1) >> 16) + 2) >> 2;
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

namespace detail {

// How the rows of one resize are made (kept per thread for the sizes it last resized between).
class Plan {
public:
    Plan(cv::Size from, cv::Size to)
        : from_(from)
        , to_(to)
        , x_(from.width, to.width, true)
        , y_(from.height, to.height, false)
    {
#ifdef FACETTA_RESIZE_AVX2
        for (int d = 0; d < to.width; ++d)
            weightPairs_.push_back(std::int32_t(std::uint16_t(x_.w0[std::size_t(d)])) |
                                   std::int32_t(std::uint32_t(std::uint16_t(x_.w1[std::size_t(d)])) << 16));
        if (useAvx2())
            planAcross();
#endif
    }

    // How many output rows, from the first, read only source rows before `sourceRows`.
    int rowsWithin(int sourceRows) const
    {
        return int(std::lower_bound(y_.hi.begin(), y_.hi.end(), sourceRows) - y_.hi.begin());
    }

    // Output rows [r0, r1).
    void rows(const cv::Mat& src, cv::Mat& dst, int r0, int r1) const
    {
        const std::size_t n = std::size_t(4) * std::size_t(to_.width);
        // Called for a few rows at a time by LinearRows: the two lines are kept on the thread.
        thread_local std::vector<std::int16_t> lines;
        lines.resize(2 * n);
        std::int16_t* const line[2] = {lines.data(), lines.data() + n};
        int heldRow[2] = {-1, -1};
        const auto held = [&](int row) { return heldRow[0] == row ? 0 : heldRow[1] == row ? 1 : -1; };
        const auto fill = [&](int slot, int row) {
            across(src.ptr<std::uint8_t>(row), line[slot]);
            heldRow[slot] = row;
        };
        for (int r = r0; r < r1; ++r) {
            const int a = y_.lo[std::size_t(r)], b = y_.hi[std::size_t(r)];
            int sa = held(a);
            if (sa < 0) {
                sa = heldRow[0] == b ? 1 : 0;  // keep the other row if it is already there
                fill(sa, a);
            }
            int sb = held(b);
            if (sb < 0) {
                sb = 1 - sa;
                fill(sb, b);
            }
            down(line[sa], line[sb], y_.w0[std::size_t(r)], y_.w1[std::size_t(r)], dst.ptr<std::uint8_t>(r), n);
        }
    }

private:
    void acrossPlain(const std::uint8_t* s, std::int16_t* h, int d0, int d1) const
    {
        for (int d = d0; d < d1; ++d) {
            const std::uint8_t* a = s + 4 * x_.lo[std::size_t(d)];
            const std::uint8_t* b = s + 4 * x_.hi[std::size_t(d)];
            const int w0 = x_.w0[std::size_t(d)], w1 = x_.w1[std::size_t(d)];
            std::int16_t* o = h + 4 * d;
            for (int c = 0; c < 4; ++c)
                o[c] = acrossSum(a[c], b[c], w0, w1);
        }
    }

    static void downPlain(const std::int16_t* h0, const std::int16_t* h1, int b0, int b1, std::uint8_t* d,
                          std::size_t begin, std::size_t n)
    {
        for (std::size_t i = begin; i < n; ++i)
            d[i] = downSum(h0[i], h1[i], b0, b1);
    }

    void across(const std::uint8_t* s, std::int16_t* h) const
    {
#ifdef FACETTA_RESIZE_AVX2
        if (!groups_.empty()) {
            acrossAvx2(s, h);
            return;
        }
        if (useAvx2()) {
            acrossPairsAvx2(s, h);
            return;
        }
#endif
        acrossPlain(s, h, 0, to_.width);
    }

    static void down(const std::int16_t* h0, const std::int16_t* h1, int b0, int b1, std::uint8_t* d, std::size_t n)
    {
#ifdef FACETTA_RESIZE_AVX2
        if (useAvx2()) {
            downAvx2(h0, h1, b0, b1, d, n);
            return;
        }
#endif
        downPlain(h0, h1, b0, b1, d, 0, n);
    }

#ifdef FACETTA_RESIZE_AVX2
    // The vector rows take four output pixels at a time from one 16-byte load of four source
    // pixels, put in both lanes: two byte shuffles spread it into (pixel, next pixel) channel pairs,
    // outputs 0 and 2 in one, 1 and 3 in the other, ready to multiply by their weight pairs. This
    // needs each group's taps within four source pixels, which holds for scaling up. A pixel's
    // second tap is always the next pixel: where the axis clamped it to the first, its weight is 0.
    struct Group {
        alignas(32) std::int16_t weights[2][16];  // outputs 0, 2 | outputs 1, 3
        int offset = 0;                           // bytes to the group's first source pixel
        int shuffle = 0;                          // which of shuffles_
    };
    struct Shuffle {
        alignas(32) std::int8_t lanes[2][32];
    };

    void planAcross()
    {
        const int count = to_.width / 4;
        std::vector<Group> groups(static_cast<std::size_t>(count));
        std::vector<bool> fits(static_cast<std::size_t>(count));
        for (int g = 0; g < count; ++g) {
            Group& gr = groups[std::size_t(g)];
            const int base = x_.lo[std::size_t(4 * g)];
            gr.offset = 4 * base;
            bool ok = base + 4 <= from_.width;
            Shuffle sh{};
            for (int k = 0; k < 2; ++k)
                for (int lane = 0; lane < 2; ++lane) {
                    const std::size_t d = std::size_t(4 * g + 2 * lane + k);
                    const int first = x_.lo[d] - base;
                    ok = ok && first >= 0 && first + 1 < 4;
                    for (int c = 0; c < 4; ++c) {
                        std::int8_t* m = sh.lanes[k] + 16 * lane + 4 * c;
                        m[0] = static_cast<std::int8_t>(ok ? 4 * first + c : 0);
                        m[1] = -128;  // zero high byte
                        m[2] = static_cast<std::int8_t>(ok ? 4 * (first + 1) + c : 0);
                        m[3] = -128;
                        gr.weights[k][8 * lane + 2 * c] = x_.w0[d];
                        gr.weights[k][8 * lane + 2 * c + 1] = x_.w1[d];
                    }
                }
            fits[std::size_t(g)] = ok;
            if (!ok)
                continue;
            const auto same = std::find_if(shuffles_.begin(), shuffles_.end(), [&](const Shuffle& o) {
                return std::memcmp(o.lanes, sh.lanes, sizeof sh.lanes) == 0;
            });
            gr.shuffle = int(same - shuffles_.begin());
            if (same == shuffles_.end())
                shuffles_.push_back(sh);
        }
        // The vector rows take the longest run of groups that fit (all but the edges when scaling up).
        int best = 0;
        for (int g = 0; g < count;) {
            int e = g;
            while (e < count && fits[std::size_t(e)])
                ++e;
            if (e - g > best)
                best = e - g, first_ = g;
            g = e + 1;
        }
        if (best == 0)
            return;
        groups_.assign(groups.begin() + first_, groups.begin() + first_ + best);
        // A whole ratio of sizes repeats its shuffles and weights every few groups (3 for 1.5) after
        // the first one or two: those few are then kept in registers.
        for (int lead = 0; lead <= 3 && period_ == 0; ++lead)
            for (int p = 1; p <= 3 && period_ == 0; ++p) {
                if (best < lead + 2 * p)
                    break;
                bool repeats = true;
                const int step = groups_[std::size_t(lead + p)].offset - groups_[std::size_t(lead)].offset;
                for (std::size_t g = std::size_t(lead); repeats && g + std::size_t(p) < groups_.size(); ++g) {
                    const Group &a = groups_[g], &b = groups_[g + std::size_t(p)];
                    repeats = a.shuffle == b.shuffle && b.offset - a.offset == step &&
                              std::memcmp(a.weights, b.weights, sizeof a.weights) == 0;
                }
                if (repeats)
                    period_ = p, lead_ = lead;
            }
    }

    // Four output pixels from 16 source bytes.
    __attribute__((target("avx2"))) static void acrossFour(const std::uint8_t* s, __m256i m0, __m256i m1, __m256i w0,
                                                           __m256i w1, std::int16_t* h)
    {
        const __m256i taps = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
        const __m256i even = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(taps, m0), w0), 4);
        const __m256i odd = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(taps, m1), w1), 4);
        // Packing interleaves within lanes: outputs 0, 1 | 2, 3.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(h), _mm256_packs_epi32(even, odd));
    }

    __attribute__((target("avx2"))) void acrossGroups(const std::uint8_t* s, std::int16_t* h, std::size_t g0,
                                                      std::size_t g1) const
    {
        for (std::size_t g = g0; g < g1; ++g) {
            const Group& gr = groups_[g];
            const Shuffle& sh = shuffles_[std::size_t(gr.shuffle)];
            acrossFour(s + gr.offset, _mm256_load_si256(reinterpret_cast<const __m256i*>(sh.lanes[0])),
                       _mm256_load_si256(reinterpret_cast<const __m256i*>(sh.lanes[1])),
                       _mm256_load_si256(reinterpret_cast<const __m256i*>(gr.weights[0])),
                       _mm256_load_si256(reinterpret_cast<const __m256i*>(gr.weights[1])), h + 16 * g);
        }
    }

    template <int P>
    __attribute__((target("avx2"))) std::size_t acrossPeriods(const std::uint8_t* s, std::int16_t* h) const
    {
        __m256i m0[P], m1[P], w0[P], w1[P];
        int rel[P];
        const std::size_t lead = std::size_t(lead_);
        for (int k = 0; k < P; ++k) {
            const Group& gr = groups_[lead + std::size_t(k)];
            const Shuffle& sh = shuffles_[std::size_t(gr.shuffle)];
            m0[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(sh.lanes[0]));
            m1[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(sh.lanes[1]));
            w0[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(gr.weights[0]));
            w1[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(gr.weights[1]));
            rel[k] = gr.offset - groups_[lead].offset;
        }
        const int step = groups_[lead + P].offset - groups_[lead].offset;
        const std::uint8_t* p = s + groups_[lead].offset;
        std::size_t g = lead;
        for (; g + P <= groups_.size(); g += P, p += step)
            for (int k = 0; k < P; ++k)
                acrossFour(p + rel[k], m0[k], m1[k], w0[k], w1[k], h + 16 * (g + std::size_t(k)));
        return g;
    }

    __attribute__((target("avx2"))) void acrossAvx2(const std::uint8_t* s, std::int16_t* h) const
    {
        const int begin = 4 * first_, end = 4 * (first_ + int(groups_.size()));
        acrossPlain(s, h, 0, begin);
        std::int16_t* const run = h + 4 * begin;
        std::size_t done = 0;
        if (period_ > 0) {
            acrossGroups(s, run, 0, std::size_t(lead_));
            done = std::size_t(lead_);
        }
        switch (period_) {
        case 1: done = acrossPeriods<1>(s, run); break;
        case 2: done = acrossPeriods<2>(s, run); break;
        case 3: done = acrossPeriods<3>(s, run); break;
        default: break;
        }
        acrossGroups(s, run, done, groups_.size());
        acrossPlain(s, h, end, to_.width);
    }

    __attribute__((target("avx2"))) static void downAvx2(const std::int16_t* h0, const std::int16_t* h1, int b0,
                                                         int b1, std::uint8_t* d, std::size_t n)
    {
        const __m256i w0 = _mm256_set1_epi16(static_cast<std::int16_t>(b0));
        const __m256i w1 = _mm256_set1_epi16(static_cast<std::int16_t>(b1));
        const __m256i two = _mm256_set1_epi16(2);
        std::size_t i = 0;
        for (; i + 32 <= n; i += 32) {
            __m256i v[2];
            for (int k = 0; k < 2; ++k) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h0 + i + 16 * k));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1 + i + 16 * k));
                const __m256i sum = _mm256_add_epi16(_mm256_mulhi_epi16(a, w0), _mm256_mulhi_epi16(b, w1));
                v[k] = _mm256_srai_epi16(_mm256_add_epi16(sum, two), 2);
            }
            // Packing interleaves within lanes: put the quarters back in order.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i),
                                _mm256_permute4x64_epi64(_mm256_packus_epi16(v[0], v[1]), 0xD8));
        }
        downPlain(h0, h1, b0, b1, d, i, n);
    }

    // Scaling down, where a group's taps spread wider than four pixels: two output pixels at a time,
    // each one's two taps loaded apart and interleaved into (pixel, next pixel) channel pairs,
    // multiplied by its weight pair and shifted as acrossSum does.
    __attribute__((target("avx2"))) void acrossPairsAvx2(const std::uint8_t* s, std::int16_t* h) const
    {
        const auto pixel = [s](int at) {
            int v;
            std::memcpy(&v, s + 4 * at, 4);
            return _mm_cvtsi32_si128(v);
        };
        const auto pairs = [&](std::size_t d) { return _mm_unpacklo_epi8(pixel(x_.lo[d]), pixel(x_.hi[d])); };
        int d = 0;
        for (; d + 2 <= to_.width; d += 2) {
            const std::size_t a = std::size_t(d), b = a + 1;
            const __m256i taps = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(pairs(a), pairs(b)));
            const __m256i w = _mm256_set_m128i(_mm_set1_epi32(weightPairs_[b]), _mm_set1_epi32(weightPairs_[a]));
            const __m256i sums = _mm256_srai_epi32(_mm256_madd_epi16(taps, w), 4);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4 * a),
                             _mm_packs_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1)));
        }
        acrossPlain(s, h, d, to_.width);
    }

    std::vector<std::int32_t> weightPairs_;  // per output column: w0 in the low 16 bits, w1 in the high

    std::vector<Group> groups_;  // the run of groups the vector rows take
    std::vector<Shuffle> shuffles_;
    int first_ = 0;   // the run's first group
    int period_ = 0;  // groups after which the run repeats, if it does within 3
    int lead_ = 0;    // groups before it starts repeating
#endif

    cv::Size from_, to_;
    Axis x_, y_;
};

}  // namespace detail

using detail::Plan;

namespace {

// The calling thread's plan for its last two sizes: the frame path resizes between the same two
// sizes every frame (held by the caller too, should a call on this thread replace it meanwhile).
std::shared_ptr<const Plan> planFor(cv::Size from, cv::Size to)
{
    struct Kept {
        cv::Size from, to;
        bool avx2 = false;
        std::shared_ptr<const Plan> plan;
    };
    thread_local Kept kept;
    const bool avx2 = useAvx2();
    if (!kept.plan || kept.from != from || kept.to != to || kept.avx2 != avx2)
        kept = {from, to, avx2, std::make_shared<const Plan>(from, to)};
    return kept.plan;
}

// The picture a quarter of the size exactly: there a linear resize samples each output pixel as the
// mean of the middle two by two of its four by four block, rounded, so only the two middle rows and
// columns of each four are read.
#ifdef FACETTA_RESIZE_AVX2
// Eight output pixels a step, from 32 pixels of rows a and b: the row pairs summed by byte pairs, the
// middle two pixels of each group of four added, then rounded as below. Returns the pixels done.
__attribute__((target("avx2"))) int quarterWide(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* o, int w)
{
    const __m256i ones = _mm256_set1_epi8(1), two = _mm256_set1_epi16(2);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        __m256i sums[4];
        for (int k = 0; k < 4; ++k) {
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 16 * x + 32 * k));
            const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 16 * x + 32 * k));
            // Per 128-bit lane (one group of four pixels): the first and the last two, both rows added.
            const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(va, vb), ones);
            const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(va, vb), ones);
            sums[k] = _mm256_add_epi16(_mm256_srli_si256(lo, 8), hi);  // the middle two, in the low half
        }
        const __m256i p = _mm256_srli_epi16(_mm256_add_epi16(_mm256_unpacklo_epi64(sums[0], sums[1]), two), 2);
        const __m256i q = _mm256_srli_epi16(_mm256_add_epi16(_mm256_unpacklo_epi64(sums[2], sums[3]), two), 2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 4 * x),
                            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(p, q), order));
    }
    return x;
}
#endif

void quarterRows(const cv::Mat& src, cv::Mat& dst, int r0, int r1)
{
    const int w = dst.cols;
    const bool avx2 = useAvx2();
    for (int y = r0; y < r1; ++y) {
        const std::uint8_t* a = src.ptr<std::uint8_t>(4 * y + 1);
        const std::uint8_t* b = src.ptr<std::uint8_t>(4 * y + 2);
        std::uint8_t* o = dst.ptr<std::uint8_t>(y);
        int x = 0;
#ifdef FACETTA_RESIZE_AVX2
        if (avx2)
            x = quarterWide(a, b, o, w);
#endif
        // Four output pixels from 16 of each row.
        for (; x + 4 <= w; x += 4) {
            cv::v_uint16x8 lo[4], hi[4];
            for (int k = 0; k < 4; ++k) {
                cv::v_uint16x8 la, ha, lb, hb;
                cv::v_expand(cv::v_load(a + 16 * (x + k)), la, ha);
                cv::v_expand(cv::v_load(b + 16 * (x + k)), lb, hb);
                lo[k] = la + lb;  // the group's first two pixels, both rows
                hi[k] = ha + hb;  // its last two
            }
            const cv::v_uint16x8 p = cv::v_combine_high(lo[0], lo[1]) + cv::v_combine_low(hi[0], hi[1]);
            const cv::v_uint16x8 q = cv::v_combine_high(lo[2], lo[3]) + cv::v_combine_low(hi[2], hi[3]);
            cv::v_store(o + 4 * x, cv::v_rshr_pack<2>(p, q));
        }
        for (; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                o[4 * x + c] = static_cast<std::uint8_t>(
                    (a[16 * x + 4 + c] + a[16 * x + 8 + c] + b[16 * x + 4 + c] + b[16 * x + 8 + c] + 2) >> 2);
    }
}

}  // namespace

LinearRows::LinearRows(const cv::Mat& src, cv::Mat& dst, cv::Size size)
    : src_(src)
    , dst_(dst)
    , plan_(src.type() == CV_8UC4 && !src.empty() && !size.empty() && size != src.size() ? planFor(src.size(), size)
                                                                                         : nullptr)
    , size_(size)
{
    if (plan_)
        dst_.create(size, CV_8UC4);
}

void LinearRows::read(int sourceRows)
{
    if (!plan_)
        return;
    const int upTo = sourceRows >= src_.rows ? size_.height : plan_->rowsWithin(sourceRows);
    if (upTo > done_)
        plan_->rows(src_, dst_, done_, upTo);
    done_ = std::max(done_, upTo);
}

void LinearRows::finish()
{
    if (plan_)
        read(src_.rows);
    else
        resizeLinear(src_, dst_, size_);
}

void resizeLinear(const cv::Mat& src, cv::Mat& dst, cv::Size size)
{
    const cv::Mat in = src;  // keeps the source's pixels should dst be the same matrix
    if (in.type() != CV_8UC4 || in.empty() || size.width <= 0 || size.height <= 0) {
        cv::resize(in, dst, size, 0, 0, cv::INTER_LINEAR);
        return;
    }
    dst.create(size, CV_8UC4);
    if (size == in.size()) {
        if (dst.data != in.data)
            in.copyTo(dst);
        return;
    }
    if (in.cols == 4 * size.width && in.rows == 4 * size.height) {
        detail::forBands(size.height, [&](int r0, int r1) { quarterRows(in, dst, r0, r1); });
        return;
    }
    const std::shared_ptr<const Plan> held = planFor(in.size(), size);
    const Plan& plan = *held;
    // Few tall bands, two for each thread: each band works out its first source rows afresh.
    const int grain = std::max(32, (size.height + 2 * cv::getNumThreads() - 1) / (2 * cv::getNumThreads()));
    detail::forBands(size.height, grain, [&](int r0, int r1) { plan.rows(in, dst, r0, r1); });
}

}  // namespace facetta::image
