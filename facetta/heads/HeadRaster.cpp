// Drawing a head model on the processor: the vertex stage, the triangle rasteriser (depth, lighting,
// textures, metal-roughness shading, the made mouth interior), the resolves, the mouth hole and the still
// picture. Colours work on stored byte values / 255 with no transfer function.

#include "facetta/heads/HeadModel.h"
#include "facetta/heads/HeadSwitches.h"

#include "facetta/image/KernelPaths.h"
#include "facetta/image/Parallel.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RASTER_WIDE 1
#include <immintrin.h>
#if !defined(__clang__)
// Eight-lane helpers are inlined only into routines built for AVX2, never called across the ABI.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#else
#define RASTER_WIDE 0
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace facetta::heads {

namespace {

vec3 normalize(const vec3& v)
{
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return l > 0 ? vec3(v.x / l, v.y / l, v.z / l) : vec3(0, 0, 0);
}

float dot(const vec3& a, const vec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

float ease(float a, float b, float x)
{
    const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// floor without a library call for the magnitudes the sampler meets; the same value as std::floor
// (a zero keeps no sign, which nothing downstream can see).
inline float floorOf(float a)
{
    if (std::fabs(a) < 8388608.0f) {
        const float t = float(int(a));
        return t > a ? t - 1 : t;
    }
    return std::floor(a);  // whole already, or not finite
}

// A box edge in whole pixels, held within what an int and any buffer can take.
inline int boxEdge(float v)
{
    return int(std::clamp(v, -2.0f, 1e9f));
}

float frac(float a)
{
    return a - floorOf(a);
}

std::uint8_t toByte(float c)
{
    const float v = c * 255.0f + 0.5f;
    if (!(v > 0))
        return 0;
    return std::uint8_t(std::min(v, 255.0f));
}

template <class F>
void parallelFor(int count, F&& fn)
{
    if (count <= 1) {
        if (count == 1)
            fn(0);
        return;
    }
    using Fn = std::remove_reference_t<F>;
    image::parallelRows(
        count, 1,
        [](int b, int e, void* d) {
            for (int i = b; i < e; ++i)
                (*static_cast<Fn*>(d))(i);
        },
        &fn);
}

}  // namespace

const vec3& lightDir()
{
    static const vec3 l = normalize(vec3(0.25f, 0.55f, 0.8f));
    return l;
}

const vec3& halfDir()
{
    static const vec3 h = normalize(vec3(lightDir().x, lightDir().y, lightDir().z + 1));
    return h;
}

int workerCountFor(int processors)
{
    return std::min(6, std::max(2, processors - 2));
}

int workerCount()
{
    static const int n = workerCountFor(int(std::thread::hardware_concurrency()));
    return n;
}

int bandCount(int H, int workers)
{
    return std::max(1, std::min(workers, H < 64 ? 1 : H / 64));
}

const Proxy& headProxy()
{
    static const Proxy proxy = [] {
        Proxy p;
        const vec3 c(0, 0.3f, -0.15f), r(0.5044f, 0.582f, 0.6305f);
        for (int i = 0; i <= 10; ++i)
            for (int j = 0; j < 20; ++j) {
                const float phi = (float(i) / 10 - 0.5f) * 3.1415925f, th = float(j) * 6.283185f / 20;
                p.points.push_back(vec3(c.x + r.x * std::cos(phi) * std::sin(th), c.y + r.y * std::sin(phi),
                                        c.z + r.z * std::cos(phi) * std::cos(th)));
            }
        for (std::uint32_t i = 0; i < 10; ++i)
            for (std::uint32_t k = 1; k <= 20; ++k) {
                const std::uint32_t a = 20 * i + k - 1, b = 20 * i + (k % 20), a2 = a + 20, b2 = b + 20;
                p.tris.insert(p.tris.end(), {a, b, a2, b, b2, a2});
            }
        return p;
    }();
    return proxy;
}

namespace {

// The sampler itself, inlined into the rasteriser's pixel loop.
inline vec3 sampleLevel(const HeadModel::PicLevel& l, float u, float v)
{
    const int w = int(l.w), h = int(l.h);
    const float x = frac(u) * float(w) - 0.5f, y = frac(v) * float(h) - 0.5f;
    if (!std::isfinite(x) || !std::isfinite(y))
        return {};
    int x0 = int(floorOf(x)), y0 = int(floorOf(y));
    const float fx = x - float(x0), fy = y - float(y0);
    if (x0 < 0)
        x0 += w;
    x0 = std::clamp(x0, 0, w - 1);
    int x1 = x0 + 1;
    if (x1 >= w)
        x1 = 0;
    const int ya = std::clamp(y0, 0, h - 1), yb = std::clamp(y0 + 1, 0, h - 1);
    const std::uint8_t* p = l.px.data();
    auto at = [&](int row, int col, int ch) {
        return float(p[(std::size_t(row) * std::size_t(w) + std::size_t(col)) * 4 + std::size_t(ch)]);
    };
    float out[3];
    for (int ch = 0; ch < 3; ++ch)
        out[ch] = (at(ya, x0, ch) * (1 - fx) * (1 - fy) + at(ya, x1, ch) * fx * (1 - fy) +
                   at(yb, x0, ch) * (1 - fx) * fy + at(yb, x1, ch) * fx * fy) /
                  255.0f;
    return {out[0], out[1], out[2]};
}

}  // namespace

vec3 samplePicture(const HeadModel::PicLevel& l, float u, float v)
{
    return sampleLevel(l, u, v);
}

vec3 mouthColour(float u, float v, float up, float low)
{
    if (up < 0)
        return {1, 1, 1};
    const float au = std::fabs(u);
    const float deep = ease(1.0f, 0.3f, au) * ease(0.75f, 0.15f, std::fabs(v - 0.42f));
    vec3 c(0.24f * (1 - deep) + 0.05f * deep, 0.07f * (1 - deep) + 0.012f * deep, 0.08f * (1 - deep) + 0.018f * deep);
    const float td = (u / 0.68f) * (u / 0.68f) + ((v - 1.02f) / 0.5f) * ((v - 1.02f) / 0.5f);
    if (td < 1) {
        const float k = 0.5f + 0.5f * (1 - td);
        const vec3 tongue(0.62f * k, 0.27f * k, 0.29f * k);
        const float e = ease(1.0f, 0.72f, td);
        c = vec3(c.x + (tongue.x - c.x) * e, c.y + (tongue.y - c.y) * e, c.z + (tongue.z - c.z) * e);
    }
    auto tooth = [&](float wide, float span, float along, vec3& colour) {
        if (!(au < span))
            return false;
        const float f = frac(u / wide);
        if (!(along < 0.8f + 0.2f * std::sin(3.14159265f * f)))
            return false;
        const float line = ease(0, 0.1f, std::min(f, 1 - f));
        const float k = (0.62f + 0.38f * line) * (1 - 0.55f * au / span) * (0.8f + 0.2f * along);
        colour = vec3(0.90f * k, 0.88f * k, 0.80f * k);
        return true;
    };
    vec3 t;
    if (low > 0 && v > 1 - low && tooth(0.19f, 0.60f, (1 - v) / low, t))
        c = vec3(t.x * 0.86f, t.y * 0.86f, t.z * 0.86f);
    if (up > 0 && v < up && tooth(0.24f, 0.74f, v / up, t))
        c = t;
    return c;
}

namespace {

using v4f = float __attribute__((vector_size(16)));
using v4i = std::int32_t __attribute__((vector_size(16)));

// The pixel helpers below work on four lanes (v4f, v4i) or eight (v8f, v8i, in the wide drawing), with
// the same arithmetic lane by lane. They are always inlined, so that each width is built for the
// instructions of the routine that uses it.
#define RASTER_INLINE inline __attribute__((always_inline))

// floor, exact: values from 2^23 up are whole already (and not-a-number stays so).
template <class F, class I>
RASTER_INLINE F floorOf(F a)
{
    const F t = __builtin_convertvector(__builtin_convertvector(a, I), F);
    const F below = t > a ? t - 1.0f : t;
    const F mag = a < 0 ? -a : a;
    return mag < 8388608.0f ? below : a;
}

// The RGBA words at texel numbers `at` of a picture.
RASTER_INLINE v4i texels(const std::uint8_t* p, v4i at)
{
    auto texel = [&](int k) {
        std::int32_t t;
        std::memcpy(&t, p + std::size_t(std::uint32_t(at[k])) * 4, 4);
        return t;
    };
    // Built in registers: four stores read back as one vector would wait on store forwarding.
    return v4i{texel(0), texel(1), texel(2), texel(3)};
}

#if RASTER_WIDE
using v8f = float __attribute__((vector_size(32)));
using v8i = std::int32_t __attribute__((vector_size(32)));

#define RASTER_AVX2 __attribute__((target("avx2")))

RASTER_INLINE v8i texels(const std::uint8_t* p, v8i at)
{
    auto texel = [&](int k) {
        std::int32_t t;
        std::memcpy(&t, p + std::size_t(std::uint32_t(at[k])) * 4, 4);
        return t;
    };
    return v8i{texel(0), texel(1), texel(2), texel(3), texel(4), texel(5), texel(6), texel(7)};
}
#endif

// `sampleLevel` for several coordinates at once (the same arithmetic, lane by lane).
template <class F, class I>
RASTER_INLINE void sampleLanes(const HeadModel::PicLevel& l, F u, F v, F& r, F& g, F& b)
{
    const int w = int(l.w), h = int(l.h);
    F x = (u - floorOf<F, I>(u)) * float(w) - 0.5f, y = (v - floorOf<F, I>(v)) * float(h) - 0.5f;
    const I ok = (x - x == 0) & (y - y == 0);  // both finite
    const F zero{};
    x = ok ? x : zero;
    y = ok ? y : zero;
    const F fx0 = floorOf<F, I>(x), fy0 = floorOf<F, I>(y);
    const F fx = x - fx0, fy = y - fy0;
    I x0 = __builtin_convertvector(fx0, I), y0 = __builtin_convertvector(fy0, I);
    x0 = x0 < 0 ? x0 + w : x0;
    x0 = x0 < 0 ? 0 : x0;
    x0 = x0 > w - 1 ? w - 1 : x0;
    I x1 = x0 + 1;
    x1 = x1 >= w ? 0 : x1;
    I ya = y0 < 0 ? 0 : y0, yb = y0 + 1;
    ya = ya > h - 1 ? h - 1 : ya;
    yb = yb < 0 ? 0 : yb;
    yb = yb > h - 1 ? h - 1 : yb;
    // The four texels around each point as whole RGBA words, then split into channels.
    const std::uint8_t* p = l.px.data();
    ya *= w;
    yb *= w;
    const I ta = texels(p, ya + x0), tb = texels(p, ya + x1), tc = texels(p, yb + x0), td = texels(p, yb + x1);
    F out[3];
    for (int ch = 0; ch < 3; ++ch) {
        const int shift = 8 * ch;
        const F a = __builtin_convertvector((ta >> shift) & 0xff, F),
                c = __builtin_convertvector((tb >> shift) & 0xff, F);
        const F d = __builtin_convertvector((tc >> shift) & 0xff, F),
                e = __builtin_convertvector((td >> shift) & 0xff, F);
        const F s = (a * (1 - fx) * (1 - fy) + c * fx * (1 - fy) + d * (1 - fx) * fy + e * fx * fy) / 255.0f;
        out[ch] = ok ? s : zero;
    }
    r = out[0];
    g = out[1];
    b = out[2];
}

// `toByte` lane by lane: floor(clamp(c x 255 + 0.5, 0, 255)), not-a-number giving 0.
template <class F, class I>
RASTER_INLINE I toBytes(F c)
{
    const F zero{}, top = zero + 255.0f;
    F v = c * 255.0f + 0.5f;
    v = v > 0 ? v : zero;
    v = v < 255 ? v : top;
    return __builtin_convertvector(v, I);
}

// The colour of one covered pixel by the triangle's mode; the weights are the pixel's barycentric ones.
struct Shader {
    const RasterInput* in = nullptr;
    std::uint32_t i0 = 0, i1 = 0, i2 = 0;
    const HeadModel::PicLevel *colourPic = nullptr, *mrPic = nullptr, *nrmPic = nullptr;
    bool fullHere = false, mouth = false, textured = false;
    float metal = 0, rough = 1;
    vec3 T, B;

    vec3 mix(const vec3* a, float b0, float b1, float b2) const
    {
        const vec3 &p0 = a[i0], &p1 = a[i1], &p2 = a[i2];
        return vec3(b0 * p0.x + b1 * p1.x + b2 * p2.x, b0 * p0.y + b1 * p1.y + b2 * p2.y,
                    b0 * p0.z + b1 * p1.z + b2 * p2.z);
    }
    vec2 uvAt(float b0, float b1, float b2) const
    {
        const vec2 &p0 = in->uv[i0], &p1 = in->uv[i1], &p2 = in->uv[i2];
        return vec2{b0 * p0.x + b1 * p1.x + b2 * p2.x, b0 * p0.y + b1 * p1.y + b2 * p2.y};
    }
    vec3 colour(float b0, float b1, float b2) const
    {
        if (fullHere)
            return fullShading(b0, b1, b2);
        vec3 c = mix(in->lit, b0, b1, b2);
        if (textured) {
            const vec2 uv = uvAt(b0, b1, b2);
            const vec3 s = sampleLevel(*colourPic, uv.x, uv.y);
            c = vec3(c.x * s.x, c.y * s.y, c.z * s.z);
        } else if (mouth) {
            const vec2 uv = uvAt(b0, b1, b2);
            const vec3 s = mouthColour(uv.x, uv.y, in->up, in->low);
            c = vec3(c.x * s.x, c.y * s.y, c.z * s.z);
        }
        return c;
    }
    // The corner values of the lit and lit x picture modes, read once for a run of pixels.
    struct Corners {
        vec3 l0, l1, l2;
        vec2 t0, t1, t2;
        const HeadModel::PicLevel* pic = nullptr;
    };
    Corners corners() const
    {
        Corners c{in->lit[i0], in->lit[i1], in->lit[i2], {}, {}, {}, textured ? colourPic : nullptr};
        if (c.pic)
            c.t0 = in->uv[i0], c.t1 = in->uv[i1], c.t2 = in->uv[i2];
        return c;
    }
    // Those modes for several pixels side by side, as RGBA words, with the same arithmetic as `colour`.
    template <class F, class I>
    static RASTER_INLINE I colourLanes(const Corners& k, F b0, F b1, F b2)
    {
        F r = b0 * k.l0.x + b1 * k.l1.x + b2 * k.l2.x;
        F g = b0 * k.l0.y + b1 * k.l1.y + b2 * k.l2.y;
        F b = b0 * k.l0.z + b1 * k.l1.z + b2 * k.l2.z;
        if (k.pic) {
            const F u = b0 * k.t0.x + b1 * k.t1.x + b2 * k.t2.x, v = b0 * k.t0.y + b1 * k.t1.y + b2 * k.t2.y;
            F sr, sg, sb;
            sampleLanes<F, I>(*k.pic, u, v, sr, sg, sb);
            r = r * sr;
            g = g * sg;
            b = b * sb;
        }
        return toBytes<F, I>(r) | toBytes<F, I>(g) << 8 | toBytes<F, I>(b) << 16 | (I{} + 255) << 24;
    }
    vec3 fullShading(float b0, float b1, float b2) const
    {
        const vec3 L = lightDir(), Hv = halfDir();
        const vec2 uv = uvAt(b0, b1, b2);
        const vec3 vc = mix(in->vcol, b0, b1, b2), tex = sampleLevel(*colourPic, uv.x, uv.y);
        const vec3 base(vc.x * tex.x, vc.y * tex.y, vc.z * tex.z);
        vec3 N = normalize(mix(in->vn, b0, b1, b2));
        if (nrmPic) {
            const vec3 s = sampleLevel(*nrmPic, uv.x, uv.y);
            const vec3 c3(2 * s.x - 1, 2 * s.y - 1, 2 * s.z - 1);
            N = normalize(vec3(T.x * c3.x - B.x * c3.y + N.x * c3.z, T.y * c3.x - B.y * c3.y + N.y * c3.z,
                               T.z * c3.x - B.z * c3.y + N.z * c3.z));
        }
        float r = rough, m = metal;
        if (mrPic) {
            const vec3 s = sampleLevel(*mrPic, uv.x, uv.y);
            r *= s.y;
            m *= s.z;
        }
        r = r > 1 ? 1.0f : (r >= 0.12f ? r : 0.12f);
        const float ndl = std::max(0.0f, dot(N, L)), ndh = std::max(0.0f, dot(N, Hv));
        const float r2 = r * r, a2r = r2 * r2;
        const float d = ndh * ndh * (a2r - 1) + 1;
        const float shine = std::min(4.0f, a2r / (d * d) * 0.25f) * ndl * in->dif;
        const float sky = std::clamp(0.5f + N.y * N.z, 0.0f, 1.0f);
        const float room = (0.45f + 0.55f * sky) * (1 - r) + 0.72f * r;
        const float diff = (1 - m) * (in->amb + in->dif * ndl);
        const vec3 f0(0.04f * (1 - m) + base.x * m, 0.04f * (1 - m) + base.y * m, 0.04f * (1 - m) + base.z * m);
        return vec3(base.x * diff + f0.x * (shine + room), base.y * diff + f0.y * (shine + room),
                    base.z * diff + f0.z * (shine + room));
    }
};

// The per-triangle set-up of the picture, mouth and full-shading inputs (the tangent frame from the
// unshifted screen points).
void setUpShader(const RasterInput& in, std::size_t t, bool full, Shader& s)
{
    const int k = in.triPic ? in.triPic[t] : -1;
    if (k >= 0 && in.levels && std::size_t(k) < in.levels->size())
        s.colourPic = (*in.levels)[std::size_t(k)];
    if (full && s.colourPic && in.uv && std::size_t(k) < in.pictures->size()) {
        const auto& pic = (*in.pictures)[std::size_t(k)];
        if (pic.nrm >= 0 || pic.mr >= 0) {
            s.fullHere = true;
            s.metal = pic.metal;
            s.rough = pic.rough;
            if (pic.mr >= 0 && std::size_t(pic.mr) < in.levels->size())
                s.mrPic = (*in.levels)[std::size_t(pic.mr)];
            if (pic.nrm >= 0 && std::size_t(pic.nrm) < in.levels->size()) {
                const ScreenPoint &P0 = in.sp[s.i0], &P1 = in.sp[s.i1], &P2 = in.sp[s.i2];
                const vec2 &u0 = in.uv[s.i0], &u1 = in.uv[s.i1], &u2 = in.uv[s.i2];
                const vec3 e1(P1.x - P0.x, P1.y - P0.y, P1.z - P0.z), e2(P2.x - P0.x, P2.y - P0.y, P2.z - P0.z);
                const float du1 = u1.x - u0.x, dv1 = u1.y - u0.y, du2 = u2.x - u0.x, dv2 = u2.y - u0.y;
                const float det = du1 * dv2 - du2 * dv1;
                if (std::fabs(det) > 1e-14f) {
                    vec3 T((e1.x * dv2 - e2.x * dv1) / det, (e1.y * dv2 - e2.y * dv1) / det,
                           (e1.z * dv2 - e2.z * dv1) / det);
                    vec3 B((e2.x * du1 - e1.x * du2) / det, (e2.y * du1 - e1.y * du2) / det,
                           (e2.z * du1 - e1.z * du2) / det);
                    const float tl = dot(T, T), bl = dot(B, B);
                    if (tl > 0 && bl > 0) {
                        const float ts = pic.bump / std::sqrt(tl), bs = pic.bump / std::sqrt(bl);
                        s.T = vec3(T.x * ts, T.y * ts, T.z * ts);
                        s.B = vec3(B.x * bs, B.y * bs, B.z * bs);
                        s.nrmPic = (*in.levels)[std::size_t(pic.nrm)];
                    }
                }
            }
        }
    }
    s.mouth = k == -2 && in.uv;
    s.textured = s.colourPic && in.uv && !s.fullHere;
}

// A triangle placed on the buffer: its corners in buffer pixels, its doubled signed area and its box on
// the whole buffer (rows within the band it was placed for).
struct Placed {
    float x0, y0, x1, y1, x2, y2;
    float area2;
    int c0, c1, r0, r1;
    std::uint32_t t;
};

// Corners, area, culling and box of triangle t; false when it draws nothing in rows rowLo .. rowHi and
// columns colLo .. colHi (a point that cannot be placed, degenerate, a culled back face, off the box).
inline bool place(const RasterInput& in, const std::uint32_t* tris, const ScreenPoint* sp, std::size_t t,
                  bool cullAllBack, int rowLo, int rowHi, int colLo, int colHi, Placed& p)
{
    const ScreenPoint &P0 = sp[tris[3 * t]], &P1 = sp[tris[3 * t + 1]], &P2 = sp[tris[3 * t + 2]];
    const float x0 = (P0.x - in.ox) * in.scale, y0 = (P0.y - in.oy) * in.scale;
    const float x1 = (P1.x - in.ox) * in.scale, y1 = (P1.y - in.oy) * in.scale;
    const float x2 = (P2.x - in.ox) * in.scale, y2 = (P2.y - in.oy) * in.scale;
    if (!std::isfinite(x0 + y0 + x1 + y1 + x2 + y2 + P0.z + P1.z + P2.z))
        return false;
    const float area2 = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0);
    if (std::fabs(area2) <= 1e-5f)
        return false;
    if (area2 < 0 && (cullAllBack || !in.triBoth || in.triBoth[t] == 0))
        return false;
    const int r0 = std::max(rowLo, boxEdge(floorOf(std::min({y0, y1, y2}))));
    const int r1 = std::min(rowHi, boxEdge(-floorOf(-std::max({y0, y1, y2}))));
    if (r0 > r1)
        return false;
    const int c0 = std::max(0, boxEdge(floorOf(std::min({x0, x1, x2}))));
    const int c1 = std::min(in.W - 1, boxEdge(-floorOf(-std::max({x0, x1, x2}))));
    if (std::max(c0, colLo) > std::min(c1, colHi))
        return false;
    p = {x0, y0, x1, y1, x2, y2, area2, c0, c1, r0, r1, std::uint32_t(t)};
    return true;
}

// The pixels a triangle wins, gathered while its depth is tested and coloured together afterwards, so
// that the colouring works on full groups of four (or eight) however the triangle's rows fall.
struct Won {
    static constexpr int kCap = 512;
    // Column in the low 16 bits, row in the high ones.
    alignas(32) std::uint32_t xy[kCap + 8];
    // Adds the pixels of `mask` (bit k: column x + k) of the row and column packed in `at` after the
    // first n, and counts them in n (a local of the caller, so that it stays in a register).
    inline void add(int& n, int mask, std::uint32_t at);
};

// For each mask of four lanes, the drawn lanes' numbers packed to the front, and their count.
struct LanePacking {
    alignas(16) std::int32_t lanes[16][4];
    int count[16];
    constexpr LanePacking()
        : lanes()
        , count()
    {
        for (int m = 0; m < 16; ++m) {
            int n = 0;
            for (int k = 0; k < 4; ++k)
                if (m & (1 << k))
                    lanes[m][n++] = k;
            count[m] = n;
        }
    }
};
constexpr LanePacking kPacking;

void Won::add(int& n, int mask, std::uint32_t at)
{
    v4i v;
    std::memcpy(&v, kPacking.lanes[mask], sizeof v);
    v += std::int32_t(at);
    std::memcpy(xy + n, &v, sizeof v);
    n += kPacking.count[mask];
}

// Bit k set when lane k is.
inline int maskOf(v4i m)
{
#if RASTER_WIDE
    return _mm_movemask_ps(__m128(m));
#else
    return (m[0] & 1) | (m[1] & 2) | (m[2] & 4) | (m[3] & 8);
#endif
}

#if RASTER_WIDE
RASTER_AVX2 RASTER_INLINE int maskOf(v8i m)
{
    return _mm256_movemask_ps(__m256(m));
}
#endif

// The barycentric weights at pixel centres (cx, py), with the arithmetic of the depth test.
struct Weights {
    float x0, y0, x1, y1, x2, y2, inv;
    float A0, B0, A1, B1, A2, B2;
    explicit Weights(const Placed& p)
        : x0(p.x0)
        , y0(p.y0)
        , x1(p.x1)
        , y1(p.y1)
        , x2(p.x2)
        , y2(p.y2)
        , inv(1.0f / p.area2)
        , A0(p.x2 - p.x1)
        , B0(p.y2 - p.y1)
        , A1(p.x0 - p.x2)
        , B1(p.y0 - p.y2)
        , A2(p.x1 - p.x0)
        , B2(p.y1 - p.y0)
    {
    }
    // One pixel (float) or several side by side.
    template <class F>
    RASTER_INLINE void at(F cx, F py, F& b0, F& b1, F& b2) const
    {
        b0 = (A0 * (py - y1) - B0 * (cx - x1)) * inv;
        b1 = (A1 * (py - y2) - B1 * (cx - x2)) * inv;
        b2 = (A2 * (py - y0) - B2 * (cx - x0)) * inv;
    }
};

// Colours the first n won pixels, as many side by side as F has lanes.
template <class F, class I>
RASTER_INLINE void colourWon(const RasterInput& in, const Shader& shader, const Weights& wt, bool lanesAtOnce,
                             Won& won, int n)
{
    constexpr int N = int(sizeof(F) / sizeof(float));
    std::uint8_t* const colour = in.colour;
    const std::size_t W = std::size_t(in.W), top = std::size_t(in.H - 1);
    auto at = [&](std::uint32_t xy) { return (top - (xy >> 16)) * W + (xy & 0xffff); };
    if (lanesAtOnce) {
        const Shader::Corners corners = shader.corners();
        const Weights w = wt;
        for (int k = n; k < n + N - 1; ++k)  // lanes past the end repeat the first pixel, never written
            won.xy[k] = won.xy[0];
        for (int k = 0; k < n; k += N) {
            I xy;
            std::memcpy(&xy, won.xy + k, sizeof xy);
            const F cx = __builtin_convertvector(xy & 0xffff, F) + 0.5f;
            const F py = __builtin_convertvector((xy >> 16) & 0xffff, F) + 0.5f;
            F b0, b1, b2;
            w.at(cx, py, b0, b1, b2);
            const I bytes = Shader::colourLanes<F, I>(corners, b0, b1, b2);
            const int lanes = std::min(N, n - k);
            for (int j = 0; j < lanes; ++j) {
                const std::uint32_t v = std::uint32_t(bytes[j]);
                std::memcpy(colour + 4 * at(won.xy[k + j]), &v, 4);
            }
        }
        return;
    }
    for (int k = 0; k < n; ++k) {
        const std::uint32_t xy = won.xy[k];
        float b0, b1, b2;
        wt.at(float(xy & 0xffff) + 0.5f, float(xy >> 16) + 0.5f, b0, b1, b2);
        const vec3 c = shader.colour(b0, b1, b2);
        std::uint8_t* px = colour + 4 * at(xy);
        px[0] = toByte(c.x);
        px[1] = toByte(c.y);
        px[2] = toByte(c.z);
        px[3] = 255;
    }
}

// What drawing one triangle needs beyond its placing: its shading, weights and depths.
struct TriangleDraw {
    Shader shader;
    Weights wt;
    float z0, z1, z2, sign;
    bool lanesAtOnce, narrow;
    int r0, r1, c0, c1;

    TriangleDraw(const RasterInput& in, const Placed& p, bool full, int rowLo, int rowHi, int colLo, int colHi)
        : wt(p)
        , r0(std::max(rowLo, p.r0))
        , r1(std::min(rowHi, p.r1))
        , c0(std::max(colLo, p.c0))
        , c1(std::min(colHi, p.c1))
    {
        const std::uint32_t i0 = in.tris[3 * p.t], i1 = in.tris[3 * p.t + 1], i2 = in.tris[3 * p.t + 2];
        z0 = in.sp[i0].z, z1 = in.sp[i1].z, z2 = in.sp[i2].z;
        shader.in = &in;
        shader.i0 = i0, shader.i1 = i1, shader.i2 = i2;
        if (in.lit && r0 <= r1 && c0 <= c1)
            setUpShader(in, p.t, full, shader);
        lanesAtOnce = in.lit && !shader.fullHere && !shader.mouth;
        sign = p.area2 > 0 ? 1.0f : -1.0f;
        // A narrow triangle has every pixel of its box tested; a wider one only those of each row's span
        // between the edge crossings, taken wide enough to hold every pixel the exact test passes.
        narrow = p.c1 - p.c0 < 4;
        if (!narrow)
            setUpCrossings(p);
    }

    // Edge functions: e0 from edge P1->P2, e1 from P2->P0, e2 from P0->P1, each evaluated afresh at every
    // pixel centre (never stepped). They are taken times the sign of the area, exactly (a change of sign
    // rounds alike), so that a pixel is inside when none is below 0; the weights times it too, so their
    // products are unchanged.
    struct Edges {
        float x0, y0, x1, y1, x2, y2, inv, A0, B0, A1, B1, A2, B2;
        float z0, z1, z2;  // the corners' depths
    };
    Edges edges() const
    {
        const Weights& k = wt;
        return {k.x0,        k.y0,        k.x1,        k.y1,        k.x2,        k.y2, k.inv * sign, k.A0 * sign,
                k.B0 * sign, k.A1 * sign, k.B1 * sign, k.A2 * sign, k.B2 * sign, z0,   z1,           z2};
    }

    // The columns s0 .. s1 (from c0) to test in row y and, when `two`, row y + 1; false when the rows
    // surely have none. A span held by both rows' spans is wide enough for each.
    bool span(int y, bool two, int& s0, int& s1) const
    {
        s0 = 0, s1 = c1 - c0;
        return narrow || crossings(y, two, s0, s1);
    }

    // Where each edge crosses a row, in columns from c0: slope x (py - the edge's start y) + offset,
    // the offset moved out by more than the rounding of either this or the exact test can reach. An
    // edge starts the row's span, ends it, or bounds neither (level, or so nearly level that its
    // crossing can't be placed to a pixel). Lanes: the start in rows y and y + 1, then the end in
    // both, negated, so that one maximum over the edges gives all four (an edge that bounds nothing
    // there gives -1e30).
    v4f slope[3] = {}, offset[3] = {};
    float fromY[3] = {};

    void setUpCrossings(const Placed& p)
    {
        const Weights& k = wt;
        const float px = float(c0) + 0.5f, rows = float(p.r1 - p.r0 + 2), cols = float(p.c1 - p.c0 + 2);
        // Edge by edge from scalars (arrays of them here were read back two at a time, past the store
        // buffer).
        auto edge = [&](int e, float A, float B, float x, float y) {
            const float change = -B * k.inv;  // of the edge's weight per column
            const float m = A / B;
            const bool placeable = std::fabs(m) < 1e4f;
            const float slack = 0.01f + 1e-5f * (std::fabs(m) * rows + std::fabs(x - px) + cols);
            fromY[e] = y;
            const bool starts = placeable && change > 1e-12f, ends = placeable && change < -1e-12f;
            const float sm = starts ? m : 0.0f, so = starts ? x - px - slack : -1e30f;
            const float em = ends ? -m : 0.0f, eo = ends ? -(x - px + slack) : -1e30f;
            slope[e] = v4f{sm, sm, em, em};
            offset[e] = v4f{so, so, eo, eo};
        };
        edge(0, k.A0, k.B0, k.x1, k.y1);
        edge(1, k.A1, k.B1, k.x2, k.y2);
        edge(2, k.A2, k.B2, k.x0, k.y0);
    }

    bool crossings(int y, bool two, int& s0, int& s1) const
    {
        const float py = float(y) + 0.5f, last = float(c1 - c0);
        const v4f rowY{py, py + 1, py, py + 1};
        v4f m{0, 0, -last, -last};
        for (int e = 0; e < 3; ++e) {
            const v4f at = slope[e] * (rowY - fromY[e]) + offset[e];
            m = at > m ? at : m;
        }
        const float start = two ? std::min(m[0], m[1]) : m[0], end = two ? -std::min(m[2], m[3]) : -m[2];
        if (!(start <= end) || start > last || end < 0)
            return false;
        s0 = int(start);
        s0 += float(s0) < start;
        s1 = int(end);
        return s0 <= s1;
    }
};

// Where the depths of rows and columns are: the whole buffer's layout, or a tile's own block.
struct DepthView {
    float* base;
    std::size_t stride;  // floats from one row to the one below it
    int top, left;       // the row stored first, the column stored first
    float* at(int y, int x) const { return base + std::size_t(top - y) * stride + std::size_t(x - left); }
};

// Draws a placed triangle into rows rowLo .. rowHi and columns colLo .. colHi of the buffers, four
// pixels of a row at a time.
void drawPlaced(const RasterInput& in, const Placed& p, bool full, int rowLo, int rowHi, int colLo, int colHi,
                const DepthView& depths, Won& won)
{
    const TriangleDraw td(in, p, full, rowLo, rowHi, colLo, colHi);
    if (td.r0 > td.r1 || td.c0 > td.c1)
        return;
    const int r0 = td.r0, r1 = td.r1, c0 = td.c0;
    const auto [x0, y0, x1, y1, x2, y2, inv, A0, B0, A1, B1, A2, B2, z0, z1, z2] = td.edges();
    const v4f lane{0.5f, 1.5f, 2.5f, 3.5f};
    const v4i laneNumber{0, 1, 2, 3};
    std::uint8_t* const colourBuf = in.colour;
    const bool lit = in.lit;
    int n = 0;
    for (int y = r0; y <= r1; ++y) {
        int s0, s1;
        if (!td.span(y, false, s0, s1))
            continue;
        const float py = float(y) + 0.5f;
        const float E0 = A0 * (py - y1), E1 = A1 * (py - y2), E2 = A2 * (py - y0);
        const std::size_t rowBase = std::size_t(in.H - 1 - y) * std::size_t(in.W) + std::size_t(c0);
        for (int xi = s0; xi <= s1; xi += 4) {
            const v4f cx = float(c0 + xi) + lane;
            const v4f e0 = E0 - B0 * (cx - x1), e1 = E1 - B1 * (cx - x2), e2 = E2 - B2 * (cx - x0);
            const int lanes = std::min(4, s1 - xi + 1);
            // Not outside any edge (an edge value that is not a number counts as inside).
            const v4i inside = ~((e0 < 0) | (e1 < 0) | (e2 < 0)) & (laneNumber < lanes);
            if (!maskOf(inside))
                continue;
            const v4f z = (e0 * inv) * z0 + (e1 * inv) * z1 + (e2 * inv) * z2;
            float* depth = depths.at(y, c0 + xi);
            // A group whose four pixels lie within the columns drawn is read and written at once; pixels
            // past the span are written back unchanged, and no other thread owns them.
            const bool whole = c0 + xi + 3 <= colHi;
            v4f d;
            if (whole)
                std::memcpy(&d, depth, sizeof d);
            else
                for (int k = 0; k < 4; ++k)
                    d[k] = k < lanes ? depth[k] : 0.0f;
            const v4i nearer = inside & (z < d);
            const int drawn = maskOf(nearer);
            if (!drawn)
                continue;
            d = nearer ? z : d;
            if (whole)
                std::memcpy(depth, &d, sizeof d);
            else
                for (int k = 0; k < lanes; ++k)
                    depth[k] = d[k];
            if (!lit) {
                std::uint8_t* px = colourBuf + (rowBase + std::size_t(xi)) * 4;
                for (int k = 0; k < lanes; ++k)
                    if (drawn & (1 << k))
                        px[4 * k + 3] = 0;
                continue;
            }
            won.add(n, drawn, std::uint32_t(c0 + xi) | std::uint32_t(y) << 16);
            if (n > Won::kCap - 4) {
                colourWon<v4f, v4i>(in, td.shader, td.wt, td.lanesAtOnce, won, n);
                n = 0;
            }
        }
    }
    if (n > 0)
        colourWon<v4f, v4i>(in, td.shader, td.wt, td.lanesAtOnce, won, n);
}

#if RASTER_WIDE

// `drawPlaced` eight pixels at a time, four columns of two rows, for processors with AVX2: the same
// tests and arithmetic lane by lane, so the same pixels.
RASTER_AVX2 void drawPlacedWide(const RasterInput& in, const Placed& p, bool full, int rowLo, int rowHi, int colLo,
                                int colHi, const DepthView& depths, Won& won)
{
    const TriangleDraw td(in, p, full, rowLo, rowHi, colLo, colHi);
    if (td.r0 > td.r1 || td.c0 > td.c1)
        return;
    const int r0 = td.r0, r1 = td.r1, c0 = td.c0;
    const auto [x0, y0, x1, y1, x2, y2, inv, A0, B0, A1, B1, A2, B2, z0, z1, z2] = td.edges();
    const v8f laneX{0.5f, 1.5f, 2.5f, 3.5f, 0.5f, 1.5f, 2.5f, 3.5f};
    const v8f laneY{0.5f, 0.5f, 0.5f, 0.5f, 1.5f, 1.5f, 1.5f, 1.5f};
    const v8i laneColumn{0, 1, 2, 3, 0, 1, 2, 3};
    const v8i upper{0, 0, 0, 0, -1, -1, -1, -1};
    const std::size_t W = std::size_t(in.W), D = depths.stride;
    std::uint8_t* const colourBuf = in.colour;
    const bool lit = in.lit;
    int n = 0;
    for (int y = r0; y <= r1; y += 2) {
        // Rows y and y + 1 (when it is drawn), over the columns of either row's span.
        const bool two = y < r1;
        int s0, s1;
        if (!td.span(y, two, s0, s1))
            continue;
        const v8f py = float(y) + laneY;
        const v8f E0 = A0 * (py - y1), E1 = A1 * (py - y2), E2 = A2 * (py - y0);
        const v8i rows = two ? v8i{} - 1 : ~upper;
        const std::size_t rowBase = std::size_t(in.H - 1 - y) * W + std::size_t(c0);
        for (int xi = s0; xi <= s1; xi += 4) {
            const v8f cx = float(c0 + xi) + laneX;
            const v8f e0 = E0 - B0 * (cx - x1), e1 = E1 - B1 * (cx - x2), e2 = E2 - B2 * (cx - x0);
            const int lanes = std::min(4, s1 - xi + 1);
            const v8i inside = ~((e0 < 0) | (e1 < 0) | (e2 < 0)) & (laneColumn < lanes) & rows;
            if (!maskOf(inside))
                continue;
            const v8f z = (e0 * inv) * z0 + (e1 * inv) * z1 + (e2 * inv) * z2;
            float* depth = depths.at(y, c0 + xi);  // row y; row y + 1 is D before it
            const bool whole = c0 + xi + 3 <= colHi;
            v4f lo{}, hi{};
            if (whole) {
                std::memcpy(&lo, depth, sizeof lo);
                if (two)
                    std::memcpy(&hi, depth - D, sizeof hi);
            } else {
                for (int k = 0; k < lanes; ++k) {
                    lo[k] = depth[k];
                    if (two)
                        hi[k] = depth[k - std::ptrdiff_t(D)];
                }
            }
            v8f d = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
            const v8i nearer = inside & (z < d);
            const int drawn = maskOf(nearer);
            if (!drawn)
                continue;
            d = nearer ? z : d;
            lo = __builtin_shufflevector(d, d, 0, 1, 2, 3);
            hi = __builtin_shufflevector(d, d, 4, 5, 6, 7);
            if (whole) {
                std::memcpy(depth, &lo, sizeof lo);
                if (two)
                    std::memcpy(depth - D, &hi, sizeof hi);
            } else {
                for (int k = 0; k < lanes; ++k) {
                    depth[k] = lo[k];
                    if (two)
                        depth[k - std::ptrdiff_t(D)] = hi[k];
                }
            }
            if (!lit) {
                std::uint8_t* px = colourBuf + (rowBase + std::size_t(xi)) * 4;
                for (int k = 0; k < lanes; ++k) {
                    if (drawn & (1 << k))
                        px[4 * k + 3] = 0;
                    if (drawn & (16 << k))
                        px[4 * (k - std::ptrdiff_t(W)) + 3] = 0;
                }
                continue;
            }
            const std::uint32_t xy = std::uint32_t(c0 + xi) | std::uint32_t(y) << 16;
            won.add(n, drawn & 15, xy);
            won.add(n, drawn >> 4, xy + (1u << 16));
            if (n > Won::kCap - 8) {
                colourWon<v8f, v8i>(in, td.shader, td.wt, td.lanesAtOnce, won, n);
                n = 0;
            }
        }
    }
    if (n > 0)
        colourWon<v8f, v8i>(in, td.shader, td.wt, td.lanesAtOnce, won, n);
}

#endif

// n depths of +infinity from `depth` on, four at a time (the plain loop is built one by one).
void fillFar(float* depth, int n)
{
    const v4f far{INFINITY, INFINITY, INFINITY, INFINITY};
    int k = 0;
    for (; k + 4 <= n; k += 4)
        std::memcpy(depth + k, &far, sizeof far);
    for (; k < n; ++k)
        depth[k] = INFINITY;
}

using DrawTriangle = void (*)(const RasterInput&, const Placed&, bool, int, int, int, int, const DepthView&, Won&);

// The widest drawing this processor runs, unless the plain kernels are forced.
DrawTriangle triangleDrawing()
{
#if RASTER_WIDE
    return image::avx2Kernels() ? drawPlacedWide : drawPlaced;
#else
    return drawPlaced;
#endif
}

}  // namespace

void rasterize(const RasterInput& in)
{
    const bool full = in.vn && in.vcol && in.pictures && !in.pictures->empty();
    const std::size_t count = in.only ? in.onlyCount : in.triCount;
    const int colLo = std::max(0, in.col0), colHi = std::min(in.W, in.col1) - 1;
    const DepthView depths{in.depth, std::size_t(in.W), in.H - 1, 0};
    Won won;
    for (std::size_t n = 0; n < count; ++n) {
        Placed p;
        if (place(in, in.tris, in.sp, in.only ? in.only[n] : n, in.alwaysCullBack, in.row0, in.row1 - 1, colLo, colHi,
                  p))
            drawPlaced(in, p, full, in.row0, in.row1 - 1, colLo, colHi, depths, won);
    }
}

void resolveSuper(const std::uint8_t* ss, int w, int h, std::uint8_t* out)
{
    resolveSuperPart(ss, w, 0, w, 0, h, out);
}

void resolveSuperPart(const std::uint8_t* ss, int w, int x0, int x1, int y0, int y1, std::uint8_t* out)
{
    const std::size_t W = 2 * std::size_t(w);
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* top = ss + 2 * std::size_t(y) * W * 4 + 8 * std::size_t(x0);
        const std::uint8_t* bottom = top + W * 4;
        std::uint8_t* o = out + (std::size_t(y) * std::size_t(w) + std::size_t(x0)) * 4;
        int x = x0;
#if RASTER_WIDE
        // Two output pixels at a time: a covered sample counts its colour and 255 of alpha, an uncovered
        // one nothing; each sum of four, plus 2, over 4.
        const __m128i zero = _mm_setzero_si128(), alpha = _mm_set1_epi32(std::int32_t(0xff000000u));
        const __m128i two = _mm_set1_epi16(2);
        auto counted = [&](const std::uint8_t* p) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i bare = _mm_cmpeq_epi32(_mm_and_si128(v, alpha), zero);
            return _mm_andnot_si128(bare, _mm_or_si128(v, alpha));
        };
        for (; x + 2 <= x1; x += 2, o += 8, top += 16, bottom += 16) {
            const __m128i t = counted(top), b = counted(bottom);
            const __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(b, zero));
            const __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(b, zero));
            __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(left, right), _mm_unpackhi_epi64(left, right));
            sum = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(sum, sum));
        }
#endif
        for (; x < x1; ++x, o += 4, top += 8, bottom += 8) {
            // An uncovered sample adds nothing; a covered one adds its colour and 255 of alpha.
            const unsigned ka = top[3] ? 255u : 0u, kb = top[7] ? 255u : 0u, kc = bottom[3] ? 255u : 0u,
                           kd = bottom[7] ? 255u : 0u;
            for (int c = 0; c < 3; ++c)
                o[c] = std::uint8_t(
                    ((top[c] & ka) + (top[4 + c] & kb) + (bottom[c] & kc) + (bottom[4 + c] & kd) + 2) / 4);
            o[3] = std::uint8_t((ka + kb + kc + kd + 2) / 4);
        }
    }
}

void resolveSingle(const std::uint8_t* ss, int w, int h, int row0, int row1, std::uint8_t* out)
{
    auto px = [&](int x, int y) { return ss + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4; };
    auto covered = [&](int x, int y) { return px(x, y)[3] != 0; };
    for (int y = row0; y < row1; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = px(x, y);
            std::uint8_t* o = out + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4;
            if (p[3] != 0) {
                const bool inner = x > 0 && x < w - 1 && y > 0 && y < h - 1 && covered(x - 1, y) &&
                                   covered(x + 1, y) && covered(x, y - 1) && covered(x, y + 1);
                if (inner) {
                    o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = 255;
                } else {
                    o[0] = p[0] >> 1, o[1] = p[1] >> 1, o[2] = p[2] >> 1, o[3] = 127;
                }
                continue;
            }
            const std::uint8_t *a = nullptr, *b = nullptr;
            if (x > 0 && x < w - 1 && covered(x - 1, y) && covered(x + 1, y))
                a = px(x - 1, y), b = px(x + 1, y);
            else if (y > 0 && y < h - 1 && covered(x, y - 1) && covered(x, y + 1))
                a = px(x, y - 1), b = px(x, y + 1);
            if (a) {
                for (int c = 0; c < 3; ++c)
                    o[c] = std::uint8_t((a[c] + b[c]) / 2);
                o[3] = 255;
            } else {
                o[0] = o[1] = o[2] = o[3] = 0;
            }
        }
}

namespace {

double msSince(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct TileGrid {
    int cols = 0, rows = 0;
    int count() const { return cols * rows; }
};

// Places triangles begin .. end - 1 and sorts them into the tiles their box reaches, in order;
// degenerate, unplaceable and culled back faces reach none.
void binTriangles(const RasterInput& in, const std::uint32_t* tris, const ScreenPoint* sp, std::size_t begin,
                  std::size_t end, bool cullAllBack, const TileGrid& grid, std::vector<Placed>* bins)
{
    for (std::size_t t = begin; t < end; ++t) {
        Placed p;
        if (!place(in, tris, sp, t, cullAllBack, 0, in.H - 1, 0, in.W - 1, p))
            continue;
        for (int ty = p.r0 / kTile; ty <= p.r1 / kTile; ++ty)
            for (int tx = p.c0 / kTile; tx <= p.c1 / kTile; ++tx)
                bins[std::size_t(ty * grid.cols + tx)].push_back(p);
    }
}

}  // namespace

FrameTimes drawFrame(const FrameDraw& f)
{
    using Clock = std::chrono::steady_clock;
    const auto T0 = Clock::now();
    const TileGrid grid{(f.W + kTile - 1) / kTile, (f.H + kTile - 1) / kTile};
    const int tiles = grid.count();
    RasterInput base = f.model;
    base.W = f.W;
    base.H = f.H;
    base.colour = f.colour;
    base.depth = f.depth;
    base.only = nullptr;
    base.onlyCount = 0;
    const bool full = base.vn && base.vcol && base.pictures && !base.pictures->empty();
    const DrawTriangle draw = triangleDrawing();

    // Placed triangles per chunk and tile, reused from frame to frame: bins[chunk * tiles + tile].
    const std::size_t triCount = base.triCount;
    const int chunks = triCount >= 4096 ? workerCount() : 1;
    // Kept by the drawing thread; the workers must reach them through these references (a thread_local
    // named in a worker would be the worker's own).
    thread_local std::vector<std::vector<Placed>> keptBins, keptOccBins;
    auto& bins = keptBins;
    auto& occBins = keptOccBins;
    bins.resize(std::max(bins.size(), std::size_t(chunks) * std::size_t(tiles)));
    occBins.resize(std::max(occBins.size(), std::size_t(tiles)));
    for (auto& b : bins)
        b.clear();
    for (auto& b : occBins)
        b.clear();
    RasterInput occ = base;
    if (f.occTris && f.occCount > 0) {
        occ.tris = f.occTris;
        occ.triCount = f.occCount;
        occ.sp = f.occPts;
        occ.lit = nullptr;
        occ.triBoth = nullptr;
        occ.alwaysCullBack = true;
        binTriangles(occ, f.occTris, f.occPts, 0, f.occCount, true, grid, occBins.data());
    }
    parallelFor(chunks, [&](int c) {
        binTriangles(base, base.tris, base.sp, std::size_t(c) * triCount / std::size_t(chunks),
                     std::size_t(c + 1) * triCount / std::size_t(chunks), false, grid,
                     bins.data() + std::size_t(c) * std::size_t(tiles));
    });
    // The busiest tiles first, so that no thread is left with a long one at the end.
    thread_local std::vector<std::pair<std::size_t, int>> keptOrder;
    auto& order = keptOrder;
    order.resize(std::size_t(tiles));
    for (int j = 0; j < tiles; ++j) {
        std::size_t load = occBins[std::size_t(j)].size();
        for (int c = 0; c < chunks; ++c)
            load += bins[std::size_t(c) * std::size_t(tiles) + std::size_t(j)].size();
        order[std::size_t(j)] = {load, j};
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const auto T1 = Clock::now();

    parallelFor(tiles, [&](int k) {
        const int j = order[std::size_t(k)].second;
        const int tx = j % grid.cols, ty = j / grid.cols;
        const int cx0 = tx * kTile, cx1 = std::min(f.W, cx0 + kTile);
        const int ry0 = ty * kTile, ry1 = std::min(f.H, ry0 + kTile);  // rows counted upward
        for (int y = ry0; y < ry1; ++y) {
            const std::size_t at = std::size_t(f.H - 1 - y) * std::size_t(f.W) + std::size_t(cx0);
            std::memset(f.colour + 4 * at, 0, 4 * std::size_t(cx1 - cx0));
        }
        // The tile's depths in a block of their own, which stays in the core's cache while it draws:
        // the tile rows below it whole, then the tiles to its left in its row.
        const std::size_t tileH = std::size_t(ry1 - ry0), tileW = std::size_t(cx1 - cx0);
        float* const block = f.depth + std::size_t(ry0) * std::size_t(f.W) + std::size_t(cx0) * tileH;
        fillFar(block, int(tileW * tileH));
        const DepthView depths{block, tileW, ry1 - 1, cx0};
        Won won;
        for (const Placed& p : occBins[std::size_t(j)])
            draw(occ, p, false, ry0, ry1 - 1, cx0, cx1 - 1, depths, won);
        for (int c = 0; c < chunks; ++c)
            for (const Placed& p : bins[std::size_t(c) * std::size_t(tiles) + std::size_t(j)])
                draw(base, p, full, ry0, ry1 - 1, cx0, cx1 - 1, depths, won);
        if (f.super)  // the tile's rows and columns are even, so its output pixels are its own
            resolveSuperPart(f.colour, f.w, cx0 / 2, cx1 / 2, (f.H - ry1) / 2, (f.H - ry0) / 2, f.out);
    });
    const auto T2 = Clock::now();

    if (!f.super) {
        // After every tile has drawn: the crack filling reads neighbouring rows and columns.
        const int bands = bandCount(f.h, workerCount());
        parallelFor(bands,
                    [&](int a) { resolveSingle(f.colour, f.w, f.h, a * f.h / bands, (a + 1) * f.h / bands, f.out); });
    }
    const auto T3 = Clock::now();
    return {msSince(T0, T1), msSince(T1, T2), msSince(T2, T3)};
}

void cutMouthHole(std::uint8_t* out, int w, int h, int x0, int x1, int y0, int y1, cv::Point2d centre,
                  cv::Point2d axis, double rx, double ry)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, w);
    y1 = std::min(y1, h);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const double dx = x + 0.5 - centre.x, dy = y + 0.5 - centre.y;
            const double a = (dx * axis.x + dy * axis.y) / rx, b = (dx * -axis.y + dy * axis.x) / ry;
            const double e = a * a + b * b;
            if (!(e < 1))
                continue;
            double f = std::clamp((e - 0.72) / 0.28, 0.0, 1.0);
            f = f * f * (3 - 2 * f);
            std::uint8_t* p = out + (std::size_t(h - 1 - y) * std::size_t(w) + std::size_t(x)) * 4;
            for (int c = 0; c < 4; ++c)
                p[c] = std::uint8_t(p[c] * f);
        }
}

void transformVertices(const VertexInput& in, int chunks, VertexOutput& out)
{
    const HeadModel& m = *in.model;
    const std::size_t n = m.pos.size();
    out.sp.resize(n);
    out.lit.resize(n);
    if (in.full) {
        out.vn.resize(n);
        out.vcol.resize(n);
    }
    chunks = std::max(1, chunks);
    std::vector<ScreenPoint> los(static_cast<std::size_t>(chunks)), his(static_cast<std::size_t>(chunks));
    const vec3 L = lightDir();
    const bool tiesOn = in.offsets && m.tieW.size() == 4 * n && m.tieIdx.size() == 4 * n;
    const bool lidsOn = in.lidsOn && m.lidDy.size() == n && m.lidSide.size() == n;
    const bool hingeOn = in.hingeOn && m.jaw.size() == n;
    const Pose& P = in.pose;
    const vec3 up = m.fitR.c[1];
    parallelFor(chunks, [&](int a) {
        const std::size_t b = std::size_t(a) * n / std::size_t(chunks),
                          e = std::size_t(a + 1) * n / std::size_t(chunks);
        ScreenPoint lo{INFINITY, INFINITY, INFINITY, 0}, hi{-INFINITY, -INFINITY, -INFINITY, 0};
        for (std::size_t i = b; i < e; ++i) {
            vec3 p = m.pos[i], nn = i < m.nrm.size() ? m.nrm[i] : vec3(0, 0, 1);
            if (tiesOn) {
                vec3 d;
                for (int j = 0; j < 4; ++j) {
                    const float w = m.tieW[4 * i + std::size_t(j)];
                    if (w > 0) {
                        const vec3& o = in.offsets[m.tieIdx[4 * i + std::size_t(j)]];
                        d = vec3(d.x + w * o.x, d.y + w * o.y, d.z + w * o.z);
                    }
                }
                const vec3 r = m.fitR * vec3(d.x * m.fitK, d.y * m.fitK, d.z * m.fitK);
                p = vec3(p.x + r.x, p.y + r.y, p.z + r.z);
            }
            if (lidsOn && m.lidDy[i] != 0) {
                const float s = m.lidSide[i] ? in.eyeShut.y : in.eyeShut.x;
                const float k = m.lidDy[i] * s * m.fitK;
                p = vec3(p.x + up.x * k, p.y + up.y * k, p.z + up.z * k);
            }
            if (in.shapesOn) {
                vec3 d;
                if (i < m.shapeJaw.size())
                    d = vec3(in.jawOpen * m.shapeJaw[i].x, in.jawOpen * m.shapeJaw[i].y,
                             in.jawOpen * m.shapeJaw[i].z);
                if (i < m.shapeBlink.size())
                    d = vec3(d.x + in.lidShut * m.shapeBlink[i].x, d.y + in.lidShut * m.shapeBlink[i].y,
                             d.z + in.lidShut * m.shapeBlink[i].z);
                const vec3 r = m.fitR * vec3(d.x * m.fitK, d.y * m.fitK, d.z * m.fitK);
                p = vec3(p.x + r.x, p.y + r.y, p.z + r.z);
            }
            float push = 0;
            if (hingeOn && m.jaw[i] != 0) {
                const float c = m.jaw[i] == 1 ? in.cosA : in.cosH, s = m.jaw[i] == 1 ? in.sinA : in.sinH;
                const vec3& h = m.hingeAt;
                const float dy = p.y - h.y, dz = p.z - h.z;
                p.y = h.y + dy * c - dz * s;
                p.z = h.z + dz * c + dy * s;
                const float ny = nn.y * c - nn.z * s, nz = nn.z * c + nn.y * s;
                nn.y = ny;
                nn.z = nz;
                push = (m.jaw[i] == 1 ? in.push : in.push * 0.5f) * P.s;
            }
            const vec3 q = P.R * p;
            ScreenPoint sp{P.s * q.x + P.t.x, P.s * q.y + P.t.y, -(P.s * q.z + P.t.z) - push, 0};
            out.sp[i] = sp;
            vec3 mm = P.R * nn;
            if (mm.z < 0)
                mm = vec3(-mm.x, -mm.y, -mm.z);
            const vec3& c = i < m.col.size() ? m.col[i] : vec3(1, 1, 1);
            const float k = (std::max(0.0f, dot(mm, L)) * in.dif + in.amb) * in.light;
            out.lit[i] = vec3(c.x * k, c.y * k, c.z * k);
            if (in.full) {
                out.vn[i] = mm;
                out.vcol[i] = vec3(c.x * in.light, c.y * in.light, c.z * in.light);
            }
            lo = {std::min(lo.x, sp.x), std::min(lo.y, sp.y), std::min(lo.z, sp.z), 0};
            hi = {std::max(hi.x, sp.x), std::max(hi.y, sp.y), std::max(hi.z, sp.z), 0};
        }
        los[std::size_t(a)] = lo;
        his[std::size_t(a)] = hi;
    });
    out.lo = {INFINITY, INFINITY, INFINITY, 0};
    out.hi = {-INFINITY, -INFINITY, -INFINITY, 0};
    for (int a = 0; a < chunks; ++a) {
        const auto &l = los[std::size_t(a)], &h = his[std::size_t(a)];
        out.lo = {std::min(out.lo.x, l.x), std::min(out.lo.y, l.y), std::min(out.lo.z, l.z), 0};
        out.hi = {std::max(out.hi.x, h.x), std::max(out.hi.y, h.y), std::max(out.hi.z, h.z), 0};
    }
}

}  // namespace facetta::heads

namespace facetta {

std::vector<std::uint8_t> HeadModel::drawStill(int side) const
{
    using namespace heads;
    if (pos.empty() || tris.empty() || side <= 0 || side > 4096)
        return {};
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (auto i : tris) {
        if (i >= pos.size())
            return {};
        const float v[3] = {pos[i].x, pos[i].y, pos[i].z};
        for (int a = 0; a < 3; ++a)
            if (std::isfinite(v[a])) {
                lo[a] = std::min(lo[a], v[a]);
                hi[a] = std::max(hi[a], v[a]);
            }
    }
    if (lo[0] > hi[0] || lo[1] > hi[1])
        return {};
    const int Q = 2 * side;
    const float cx = (lo[0] + hi[0]) / 2, cy = (lo[1] + hi[1]) / 2;
    const float k = 0.9f * float(Q) / std::max({hi[0] - lo[0], hi[1] - lo[1], 1e-6f});
    const float dif = imported ? 0.26f : 0.68f, amb = imported ? 0.8f : 0.42f;
    std::vector<ScreenPoint> sp(pos.size());
    std::vector<vec3> lit(pos.size());
    const vec3 L = lightDir();
    for (std::size_t j = 0; j < pos.size(); ++j) {
        const vec3& p = pos[j];
        sp[j] = {(p.x - cx) * k + float(Q) / 2, (p.y - cy) * k + float(Q) / 2, -p.z, 0};
        vec3 n = j < nrm.size() ? nrm[j] : vec3(0, 0, 1);
        if (n.z < 0)
            n = vec3(-n.x, -n.y, -n.z);
        const vec3& c = j < col.size() ? col[j] : vec3(1, 1, 1);
        const float f = std::max(0.0f, n.x * L.x + n.y * L.y + n.z * L.z) * dif + amb;
        lit[j] = vec3(c.x * f, c.y * f, c.z * f);
    }
    LevelList levels;
    for (const auto& p : pictures) {
        const PicLevel* chosen = p.levels.empty() ? nullptr : &p.levels.back();
        for (const auto& l : p.levels)
            if (std::max(l.w, l.h) <= 4 * side) {
                chosen = &l;
                break;
            }
        levels.push_back(chosen);
    }
    const std::size_t tc = tris.size() / 3;
    std::vector<std::int32_t> pics(tc, -1);
    if (triPic.size() == tc)
        for (std::size_t t = 0; t < tc; ++t)
            pics[t] = triPic[t] < 0 || !levels[std::size_t(triPic[t])] ? -1 : triPic[t];
    std::vector<std::uint8_t> both(tc, 1);
    const bool uvOk = uv.size() == pos.size();
    std::vector<std::uint8_t> buf(std::size_t(Q) * std::size_t(Q) * 4, 0);
    std::vector<float> depth(std::size_t(Q) * std::size_t(Q), INFINITY);
    const int bands = std::max(1, std::min(Q / 64, workerCount()));
    parallelFor(bands, [&](int a) {
        RasterInput in;
        in.row0 = a * Q / bands;
        in.row1 = (a + 1) * Q / bands;
        in.W = in.H = Q;
        in.colour = buf.data();
        in.depth = depth.data();
        in.tris = tris.data();
        in.triCount = tc;
        in.sp = sp.data();
        in.lit = lit.data();
        in.uv = uvOk ? uv.data() : nullptr;
        in.triPic = pics.data();
        in.triBoth = both.data();
        in.levels = &levels;
        rasterize(in);
    });
    std::vector<std::uint8_t> out(std::size_t(side) * std::size_t(side) * 4);
    resolveSuper(buf.data(), side, side, out.data());
    return out;
}

}  // namespace facetta
