#include "facetta/room/UpscaleByTwo.h"

#include "facetta/image/Bands.h"
#include "facetta/image/KernelPaths.h"

#include <opencv2/core/hal/intrin.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace facetta {

namespace {

// (3·a + b + 2) / 4 per byte, rounded down: the mean of a with the mean of a and b, rounded down
// then up, is exactly that, in byte arithmetic.
inline cv::v_uint8x16 mix31(const cv::v_uint8x16& a, const cv::v_uint8x16& b)
{
#if CV_SSE2
    const __m128i up = _mm_avg_epu8(a.val, b.val);
    const __m128i down = _mm_sub_epi8(up, _mm_and_si128(_mm_xor_si128(a.val, b.val), _mm_set1_epi8(1)));
    return cv::v_uint8x16(_mm_avg_epu8(a.val, down));
#elif CV_NEON
    return cv::v_uint8x16(vrhaddq_u8(a.val, vhaddq_u8(a.val, b.val)));
#else
    cv::v_uint16x8 a0, a1, b0, b1;
    cv::v_expand(a, a0, a1);
    cv::v_expand(b, b0, b1);
    const cv::v_uint16x8 two = cv::v_setall_u16(2);
    return cv::v_pack(cv::v_shr<2>(a0 + a0 + a0 + b0 + two), cv::v_shr<2>(a1 + a1 + a1 + b1 + two));
#endif
}

inline std::uint8_t mix31(std::uint8_t a, std::uint8_t b)
{
    return static_cast<std::uint8_t>((3 * a + b + 2) >> 2);
}

#if defined(__x86_64__) && !defined(__clang__)
#define QUILLORA_DOUBLE_AVX2 1
// The same byte arithmetic 32 bytes at a time, for processors that have AVX2: a doubled frame is
// most of the room's composite, and the wider steps take about a third off it.
#define AVX2 __attribute__((target("avx2")))

AVX2 inline __m256i mix31(__m256i a, __m256i b)
{
    const __m256i up = _mm256_avg_epu8(a, b);
    const __m256i down = _mm256_sub_epi8(up, _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
    return _mm256_avg_epu8(a, down);
}

// The rows mixed 3 : 1 over `bytes` bytes, as far as whole steps go; returns the bytes done.
AVX2 int mixRowsWide(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* o, int bytes)
{
    int i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), mix31(va, vb));
    }
    return i;
}

// Output pixels x0 … of the doubled row from the mixed entries T (see doubleRowSpan), as far as
// whole steps go before x1; returns the first pixel not done.
AVX2 int doubleAcrossWide(const std::uint8_t* T, int j0, int C, int x0, int x1, std::uint8_t* out)
{
    int x = x0;
    if (C == 4) {
        for (; x + 16 <= x1; x += 16) {
            const std::uint8_t* c = T + (x / 2 - j0 + 1) * 4;
            const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
            const __m256i l = mix31(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c - 4)));
            const __m256i r = mix31(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 4)));
            const __m256i lo = _mm256_unpacklo_epi32(l, r), hi = _mm256_unpackhi_epi32(l, r);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * (x - x0)),
                                _mm256_permute2x128_si256(lo, hi, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * (x - x0) + 32),
                                _mm256_permute2x128_si256(lo, hi, 0x31));
        }
    } else if (C == 1) {
        for (; x + 64 <= x1; x += 64) {
            const std::uint8_t* c = T + (x / 2 - j0 + 1);
            const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
            const __m256i l = mix31(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c - 1)));
            const __m256i r = mix31(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 1)));
            const __m256i lo = _mm256_unpacklo_epi8(l, r), hi = _mm256_unpackhi_epi8(l, r);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (x - x0)), _mm256_permute2x128_si256(lo, hi, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (x - x0) + 32),
                                _mm256_permute2x128_si256(lo, hi, 0x31));
        }
    }
    return x;
}
#undef AVX2
#endif

}  // namespace

void doubleRowSpan(const std::uint8_t* nearRow, const std::uint8_t* farRow, int width, int channels, int x0, int x1,
                   std::uint8_t* out, std::vector<std::uint8_t>& scratch)
{
    const int C = channels;
    const int j0 = x0 / 2, j1 = (x1 + 1) / 2;  // the small pixels the span lies in
    const int n = j1 - j0;
    if (n <= 0)
        return;
    // The row mixed 3 : 1 with its neighbour row, for small pixels j0 − 1 … j1 (entry t is pixel
    // j0 − 1 + t), the ends clamped.
    // Grown only: a vector grown back after a shorter span clears the bytes it grows by.
    const std::size_t need = static_cast<std::size_t>((n + 2) * C + 16);
    if (scratch.size() < need)
        scratch.resize(need);
    std::uint8_t* T = scratch.data();
    const int ja = std::max(0, j0 - 1), jb = std::min(width, j1 + 1);
    {
        const std::uint8_t *a = nearRow + ja * C, *b = farRow + ja * C;
        std::uint8_t* o = T + (ja - (j0 - 1)) * C;
        const int bytes = (jb - ja) * C;
        int i = 0;
#ifdef QUILLORA_DOUBLE_AVX2
        if (image::avx2Kernels())
            i = mixRowsWide(a, b, o, bytes);
#endif
        for (; i + 16 <= bytes; i += 16)
            cv::v_store(o + i, mix31(cv::v_load(a + i), cv::v_load(b + i)));
        for (; i < bytes; ++i)
            o[i] = mix31(a[i], b[i]);
    }
    if (j0 == 0)
        std::copy(T + C, T + 2 * C, T);
    if (j1 >= width)
        std::copy(T + n * C, T + (n + 1) * C, T + (n + 1) * C);
    // Output pixel x = 2j (+1) mixes entry j with j − 1 (j + 1) as 3 : 1.
    int x = x0;
#ifdef QUILLORA_DOUBLE_AVX2
    if (image::avx2Kernels())
        x = doubleAcrossWide(T, j0, C, x0, x1, out);
#endif
    if (C == 4) {
        for (; x + 8 <= x1; x += 8) {
            const std::uint8_t* c = T + (x / 2 - j0 + 1) * 4;
            const cv::v_uint8x16 m = cv::v_load(c);
            cv::v_uint32x4 a, b;
            cv::v_zip(cv::v_reinterpret_as_u32(mix31(m, cv::v_load(c - 4))),
                      cv::v_reinterpret_as_u32(mix31(m, cv::v_load(c + 4))), a, b);
            cv::v_store(out + 4 * (x - x0), cv::v_reinterpret_as_u8(a));
            cv::v_store(out + 4 * (x - x0) + 16, cv::v_reinterpret_as_u8(b));
        }
    } else if (C == 1) {
        for (; x + 32 <= x1; x += 32) {
            const std::uint8_t* c = T + (x / 2 - j0 + 1);
            const cv::v_uint8x16 m = cv::v_load(c);
            cv::v_uint8x16 a, b;
            cv::v_zip(mix31(m, cv::v_load(c - 1)), mix31(m, cv::v_load(c + 1)), a, b);
            cv::v_store(out + (x - x0), a);
            cv::v_store(out + (x - x0) + 16, b);
        }
    }
    for (; x < x1; ++x) {
        const std::uint8_t* c = T + (x / 2 - j0 + 1) * C;
        const std::uint8_t* side = x % 2 == 0 ? c - C : c + C;
        for (int k = 0; k < C; ++k)
            out[(x - x0) * C + k] = mix31(c[k], side[k]);
    }
}

void doubleSize(const cv::Mat& small, cv::Mat& out)
{
    CV_Assert(small.type() == CV_8UC1 || small.type() == CV_8UC4);
    out.create(2 * small.rows, 2 * small.cols, small.type());
    image::detail::forBands(out.rows, [&](int r0, int r1) {
        thread_local std::vector<std::uint8_t> scratch;
        for (int y = r0; y < r1; ++y) {
            const DoubledRows rows = doubledRowsOf(y, small.rows);
            doubleRowSpan(small.ptr<std::uint8_t>(rows.nearRow), small.ptr<std::uint8_t>(rows.farRow), small.cols,
                          small.channels(), 0, out.cols, out.ptr<std::uint8_t>(y), scratch);
        }
    });
}

}  // namespace facetta
