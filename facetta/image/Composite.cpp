/*
 * Combines two premultiplied pictures pixel by pixel. Each public function hands a row kernel to
 * mapRows2, which finds the union of the extents, saves any source the resized destination would
 * disturb, sizes the destination and runs the kernel over its rows in bands. Integer modes do
 * their arithmetic with mul255 or 8-bit weights, while soft light and divide go through blendRows
 * in floating point. Pixels are four bytes with alpha last, and since d may be the same row as s
 * or b, a kernel must read what it needs of a pixel before writing it.
 */
#include "facetta/image/Composite.h"

#include "facetta/image/Bands.h"
#include "facetta/image/Simd.h"

#include <algorithm>
#include <vector>

namespace facetta::image {
namespace {

// Keeps a copy of a source that is also the destination when the destination must grow.
const Img& detach(const Img& in, const Img& dst, const cv::Rect& out, Img& keep)
{
    // With equal extents no copy is made, as the row kernels can work in place. The test is on the
    // object's address, so it catches only a source that is dst itself.
    if (&in == &dst && in.extent != out) {
        copy(in, keep);
        return keep;
    }
    return in;
}

// Runs kernel(s, b, m, d, n) over the union of the extents of a and b, with rows of each
// source (clear where it has no pixels). m is null unless a mask is given.
template <class K>
void mapRows2(const Img& a0, const Img& b0, const Img* mask0, Img& dst, K kernel)
{
    // The mask takes no part in the union, so it can't widen the result.
    const cv::Rect out = detail::unite(a0.empty() ? cv::Rect() : a0.extent, b0.empty() ? cv::Rect() : b0.extent);
    if (out.width <= 0 || out.height <= 0) {
        dst.create({});
        return;
    }
    // Three separate copies, because more than one argument may be dst. They are thread_local, so
    // the band lambda must reach them through ra, rb and rm: naming them there would give a worker
    // its own instances.
    thread_local Img keepA, keepB, keepM;
    const Img& a = detach(a0, dst, out, keepA);
    const Img& b = detach(b0, dst, out, keepB);
    const Img* mask = mask0 ? &detach(*mask0, dst, out, keepM) : nullptr;
    // Must follow the detach calls: resizing dst first would change a source that is the same
    // object.
    dst.create(out);
    const int w = out.width;
    const detail::RowSource ra(a, out.x, w), rb(b, out.x, w);
    // Lets rm be constructed when there is no mask; its rows are then not requested.
    const Img emptyMask;
    const detail::RowSource rm(mask ? *mask : emptyMask, out.x, w);
    // A source reads straight from its rows only where it covers every row and column of the union;
    // a missing row (one picture reaching below the other) is a clear scratch row like a short one.
    const auto covers = [&out](const Img& img) { return !img.empty() && (img.extent & out) == out; };
    const bool needLines = !covers(a) || !covers(b) || (mask && !covers(*mask));
    detail::forBands(out.height, [&](int r0, int r1) {
        thread_local std::vector<std::uint8_t> lines;  // grows once per worker thread
        // Three scratch rows of w four-byte pixels, one per source. For w = 100 that is 1200
        // bytes, with rows starting at 0, 400 and 800.
        if (needLines && lines.size() < static_cast<std::size_t>(12) * w)
            lines.resize(static_cast<std::size_t>(12) * w);
        for (int r = r0; r < r1; ++r) {
            // Matrix rows run from the top while y grows upwards. With out.y = 10 and height 5,
            // row 0 is y = 14 and row 4 is y = 10.
            const int y = out.y + out.height - 1 - r;
            const std::uint8_t* s = ra.row(y, lines.data());
            const std::uint8_t* bg = rb.row(y, lines.data() + 4 * w);
            const std::uint8_t* m = mask ? rm.row(y, lines.data() + 8 * w) : nullptr;
            kernel(s, bg, m, dst.px.ptr<std::uint8_t>(r), w);
        }
    });
}

template <class K>
void mapRows2(const Img& a, const Img& b, Img& dst, K kernel)
{
    mapRows2(a, b, nullptr, dst,
             [&](const std::uint8_t* s, const std::uint8_t* bg, const std::uint8_t*, std::uint8_t* d, int n) {
                 kernel(s, bg, d, n);
             });
}

// Takes x and y in 0..255. The shifts replace a division: 200·128 gives t = 25728, then (25728 +
// 100) >> 8 = 100, the rounding of 100.39. A factor of 255 returns the other one unchanged.
inline std::uint8_t mul255(int x, int y)
{
    // Exact rounding of x·y/255.
    const int t = x * y + 128;
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

// Separable blend mode on unpremultiplied colour: B(cb, cs), vectors of 0..1 values.
template <class B>
void blendRows(const std::uint8_t* s, const std::uint8_t* b, std::uint8_t* d, int n, B blend)
{
    using detail::splat;
    detail::simdRow2(s, b, d, n, [&](const detail::Px4& ps, const detail::Px4& pb) {
        const detail::Colour4 cs = detail::unpremultiply(ps), cb = detail::unpremultiply(pb);
        const detail::V one = splat(1.f), k255 = splat(255.f);
        // Weights for source alone, background alone and overlap. The premultiplied pixels are on
        // a 0..255 scale and blend returns 0..1, hence the 255 in `both`. Two opaque pixels leave
        // just 255·B; a clear background leaves just the source.
        const detail::V ks = (one - cb.a), kb = (one - cs.a), both = cs.a * cb.a * k255;
        detail::Px4 o;
        o.r = ks * ps.r + kb * pb.r + both * blend(cb.r, cs.r);
        o.g = ks * ps.g + kb * pb.g + both * blend(cb.g, cs.g);
        o.b = ks * ps.b + kb * pb.b + both * blend(cb.b, cs.b);
        o.a = ps.a + pb.a - ps.a * pb.a * splat(1.f / 255.f);
        const detail::V zero = splat(0.f);
        // Keeps the result validly premultiplied: no colour may exceed alpha, so o.a has to be
        // computed first.
        o.r = detail::clampV(o.r, zero, o.a);
        o.g = detail::clampV(o.g, zero, o.a);
        o.b = detail::clampV(o.b, zero, o.a);
        return o;
    });
}

}  // namespace

void sourceOver(const Img& src, const Img& bg, Img& dst)
{
    mapRows2(src, bg, dst, [](const std::uint8_t* s, const std::uint8_t* b, std::uint8_t* d, int n) {
        for (int i = 0; i < 4 * n; i += 4) {
            // A colour above its own alpha could overflow the sum: 200 with alpha 100 over 255
            // makes 200 + 155 = 355, which the cast would wrap to 99 without the min.
            const int k = 255 - s[i + 3];
            for (int c = 0; c < 4; ++c)
                d[i + c] = static_cast<std::uint8_t>(std::min(255, s[i + c] + mul255(b[i + c], k)));
        }
    });
}

void sourceOut(const Img& src, const Img& bg, Img& dst)
{
    mapRows2(src, bg, dst, [](const std::uint8_t* s, const std::uint8_t* b, std::uint8_t* d, int n) {
        for (int i = 0; i < 4 * n; i += 4) {
            // Where the background is clear, k is 255 and the source passes unchanged.
            const int k = 255 - b[i + 3];
            for (int c = 0; c < 4; ++c)
                d[i + c] = mul255(s[i + c], k);
        }
    });
}

void sourceAtop(const Img& src, const Img& bg, Img& dst)
{
    mapRows2(src, bg, dst, [](const std::uint8_t* s, const std::uint8_t* b, std::uint8_t* d, int n) {
        for (int i = 0; i < 4 * n; i += 4) {
            // The result's alpha is exactly ab. For as = 100 and ab = 200 the products round to 78
            // and 122, which add back to 200.
            const int ab = b[i + 3], ks = 255 - s[i + 3];
            for (int c = 0; c < 4; ++c)
                d[i + c] = static_cast<std::uint8_t>(std::min(255, mul255(s[i + c], ab) + mul255(b[i + c], ks)));
        }
    });
}

void multiplyCompositing(const Img& src, const Img& bg, Img& dst)
{
    // Alpha is multiplied too, so the result is clear wherever either picture is.
    mapRows2(src, bg, dst, [](const std::uint8_t* s, const std::uint8_t* b, std::uint8_t* d, int n) {
        for (int i = 0; i < 4 * n; ++i)
            d[i] = mul255(s[i], b[i]);
    });
}

void additionCompositing(const Img& src, const Img& bg, Img& dst)
{
    mapRows2(src, bg, dst, [](const std::uint8_t* s, const std::uint8_t* b, std::uint8_t* d, int n) {
        for (int i = 0; i < 4 * n; ++i)
            d[i] = static_cast<std::uint8_t>(std::min(255, s[i] + b[i]));
    });
}

void maximumCompositing(const Img& src, const Img& bg, Img& dst)
{
    // Each channel picks its larger value separately, so a pixel may mix both pictures. Colour
    // still stays within alpha if it did in both sources.
    mapRows2(src, bg, dst, [](const std::uint8_t* s, const std::uint8_t* b, std::uint8_t* d, int n) {
        for (int i = 0; i < 4 * n; ++i)
            d[i] = std::max(s[i], b[i]);
    });
}

void multiplyBlend(const Img& src, const Img& bg, Img& dst)
{
    // Cs·Cb + Cs·(1 − αb) + Cb·(1 − αs); alpha αs + αb − αs·αb.
    mapRows2(src, bg, dst, [](const std::uint8_t* s, const std::uint8_t* b, std::uint8_t* d, int n) {
        for (int i = 0; i < 4 * n; i += 4) {
            const int as = s[i + 3], ab = b[i + 3];
            // The three products are rounded separately, so their sum can land slightly above the
            // exact value; the min stops it wrapping.
            for (int c = 0; c < 3; ++c)
                d[i + c] = static_cast<std::uint8_t>(
                    std::min(255,
                             mul255(s[i + c], b[i + c]) + mul255(s[i + c], 255 - ab) + mul255(b[i + c], 255 - as)));
            // Needs no clamp, as it equals 255 − (255 − as)(255 − ab)/255. Two alphas of 128 give
            // 256 − 64 = 192.
            d[i + 3] = static_cast<std::uint8_t>(as + ab - mul255(as, ab));
        }
    });
}

void darkenBlend(const Img& src, const Img& bg, Img& dst)
{
    // min(Cs·αb, Cb·αs) + Cs·(1 − αb) + Cb·(1 − αs)
    mapRows2(src, bg, dst, [](const std::uint8_t* s, const std::uint8_t* b, std::uint8_t* d, int n) {
        for (int i = 0; i < 4 * n; i += 4) {
            const int as = s[i + 3], ab = b[i + 3];
            for (int c = 0; c < 3; ++c) {
                // Multiplying each colour by the other's alpha compares the unpremultiplied
                // colours without dividing. Source 100 at alpha 200 (0.5) against background 100
                // at alpha 100 (1.0) compares 39 with 78, and the source wins.
                const int m = std::min<int>(mul255(s[i + c], ab), mul255(b[i + c], as));
                d[i + c] = static_cast<std::uint8_t>(
                    std::min(255, m + mul255(s[i + c], 255 - ab) + mul255(b[i + c], 255 - as)));
            }
            d[i + 3] = static_cast<std::uint8_t>(as + ab - mul255(as, ab));
        }
    });
}

void lightenBlend(const Img& src, const Img& bg, Img& dst)
{
    mapRows2(src, bg, dst, [](const std::uint8_t* s, const std::uint8_t* b, std::uint8_t* d, int n) {
        for (int i = 0; i < 4 * n; i += 4) {
            const int as = s[i + 3], ab = b[i + 3];
            for (int c = 0; c < 3; ++c) {
                // Same cross-multiplied comparison as in darkenBlend, keeping the larger: 78 in
                // its example.
                const int m = std::max<int>(mul255(s[i + c], ab), mul255(b[i + c], as));
                d[i + c] = static_cast<std::uint8_t>(
                    std::min(255, m + mul255(s[i + c], 255 - ab) + mul255(b[i + c], 255 - as)));
            }
            d[i + 3] = static_cast<std::uint8_t>(as + ab - mul255(as, ab));
        }
    });
}

void softLightBlend(const Img& src, const Img& bg, Img& dst)
{
    using detail::splat;
    using detail::V;
    mapRows2(src, bg, dst, [](const std::uint8_t* s, const std::uint8_t* b, std::uint8_t* d, int n) {
        blendRows(s, b, d, n, [](V cb, V cs) {
            const V one = splat(1.f), two = splat(2.f);
            const V darker = cb - (one - two * cs) * cb * (one - cb);
            // The polynomial and the square root meet at cb = 0.25, where both give 0.5, so there
            // is no step in tone.
            const V dcb = cv::v_select(cb <= splat(0.25f), ((splat(16.f) * cb - splat(12.f)) * cb + splat(4.f)) * cb,
                                       cv::v_sqrt(cb));
            const V lighter = cb + (two * cs - one) * (dcb - cb);
            // Both formulas are computed for every lane and one is selected. They agree at cs =
            // 0.5, where each returns cb.
            return cv::v_select(cs <= splat(0.5f), darker, lighter);
        });
    });
}

void divideBlend(const Img& src, const Img& bg, Img& dst)
{
    // The source divided by the background (a weighted mean: a blurred masked picture over its
    // blurred mask); a zero background gives 1 under colour, 0 under none.
    using detail::splat;
    using detail::V;
    mapRows2(src, bg, dst, [](const std::uint8_t* s, const std::uint8_t* b, std::uint8_t* d, int n) {
        blendRows(s, b, d, n, [](V cb, V cs) {
            const V zero = splat(0.f), one = splat(1.f);
            // The division also runs in lanes where cb is 0, so the floor keeps it finite until
            // the select below replaces it. Quotients are capped at 1: 0.3 / 0.6 gives 0.5, but
            // 0.6 / 0.3 gives 1.
            const V q = cv::v_min(one, cs / cv::v_max(cb, splat(1e-6f)));
            return cv::v_select(cb > zero, q, cv::v_select(cs > zero, one, zero));
        });
    });
}

void dissolve(const Img& src, const Img& target, float t, Img& dst)
{
    // A weight in 0..256, not 0..255, so t = 1 gives k = 256 and reproduces the target exactly.
    // Values of t outside 0..1 are clamped; 0.3 becomes 77.
    const int k = static_cast<int>(std::clamp(t, 0.f, 1.f) * 256.f + 0.5f);
    mapRows2(src, target, dst, [k](const std::uint8_t* s, const std::uint8_t* b, std::uint8_t* d, int n) {
        for (int i = 0; i < 4 * n; ++i)
            d[i] = static_cast<std::uint8_t>((s[i] * (256 - k) + b[i] * k + 128) >> 8);
    });
}

void blendWithMask(const Img& src, const Img& bg, const Img& mask, Img& dst, MaskChannel channel)
{
    const bool alpha = channel == MaskChannel::Alpha;
    mapRows2(src, bg, &mask, dst,
             [alpha](const std::uint8_t* s, const std::uint8_t* b, const std::uint8_t* m, std::uint8_t* d, int n) {
                 for (int i = 0; i < 4 * n; i += 4) {
                     // Weight 0..256.
                     int w;
                     // Both choices yield 0..255. The luminance weights sum to 256, so white stays
                     // 255, and a clear mask pixel weighs 0 and leaves the background.
                     if (alpha)
                         w = m[i + 3];
                     else
                         w = (m[i + 0] * 18 + m[i + 1] * 183 + m[i + 2] * 55 + 128) >> 8;  // 0.0721, 0.7154, 0.2125
                     // Stretches 0..255 to 0..256 so that a full mask gives the source exactly:
                     // 127 stays 127, 128 becomes 129 and 255 becomes 256.
                     w += w >> 7;
                     for (int c = 0; c < 4; ++c)
                         d[i + c] = static_cast<std::uint8_t>((b[i + c] * (256 - w) + s[i + c] * w + 128) >> 8);
                 }
             });
}

void blendWithMask(const Img& src, const Img& bg, const cv::Mat& grey, Img& dst)
{
    // The same union mapRows2 will compute, so row r of grey lines up with row r of dst.
    const cv::Rect out = detail::unite(src.empty() ? cv::Rect() : src.extent, bg.empty() ? cv::Rect() : bg.extent);
    CV_Assert(grey.type() == CV_8UC1 && grey.cols == out.width && grey.rows == out.height);
    // The kernel looks at dst.px only when it runs, after dst.create, so base pointer and step
    // belong to the final matrix. With a step of 400, an offset of 800 bytes is row 2.
    mapRows2(src, bg, nullptr, dst,
             [&](const std::uint8_t* s, const std::uint8_t* b, const std::uint8_t*, std::uint8_t* d, int n) {
                 // The row being written: recover it from the destination pointer.
                 const int r = static_cast<int>((d - dst.px.ptr<std::uint8_t>(0)) /
                                                static_cast<std::ptrdiff_t>(dst.px.step));
                 using detail::splat;
                 detail::simdRowMask(s, b, grey.ptr<std::uint8_t>(r), d, n,
                                     [](const detail::Px4& ps, const detail::Px4& pb, detail::V m) {
                                         // A mask byte of 255 gives weight 1 and the source, 0
                                         // gives the background, and 51 takes a fifth of the
                                         // source.
                                         const detail::V w = m * splat(1.f / 255.f);
                                         return detail::Px4{pb.b + (ps.b - pb.b) * w, pb.g + (ps.g - pb.g) * w,
                                                            pb.r + (ps.r - pb.r) * w, pb.a + (ps.a - pb.a) * w};
                                     });
             });
}

}  // namespace facetta::image
