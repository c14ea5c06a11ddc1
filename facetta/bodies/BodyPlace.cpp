#include "facetta/bodies/BodyPlace.h"

#include <cmath>

namespace facetta::bodies {

using namespace facetta::image;

QPointF BodyPlace::toOutput(QPointF p) const
{
    const cv::Point2d q = affineApply(T, {p.x(), p.y()});
    return {q.x, q.y};
}

QPointF layoutPoint(QPointF f, double w, double h)
{
    return {f.x() * w, (1 - f.y()) * h};
}

Affine chain(std::initializer_list<Affine> steps)
{
    Affine out = affineIdentity();
    for (const Affine& a : steps)
        out = affineThen(out, a);
    return out;
}

std::optional<BodyPlace> placeBody(const Body& body, const Placement& p)
{
    const double w = body.w, h = body.h, faceW = body.layout.faceW;
    if (!(w > 0) || !(h > 0) || !(faceW > 0) || !std::isfinite(p.cx) || !std::isfinite(p.cy) ||
        !std::isfinite(p.roll) || !std::isfinite(p.size) || !(p.size > 0))
        return std::nullopt;
    BodyPlace b;
    b.w = w;
    b.h = h;
    b.k = p.size / (faceW * w);
    b.kv = b.k * body.layout.length;
    b.C = layoutPoint(body.layout.center, w, h);
    b.cx = p.cx;
    b.cy = p.cy;
    b.roll = p.roll;
    b.T = chain({affineTranslate(-b.C.x(), -b.C.y()), affineScale(b.k, b.kv), affineRotate(p.roll),
                 affineTranslate(p.cx, p.cy)});
    b.eyeA = layoutPoint(body.layout.eyeA, w, h);
    b.eyeB = layoutPoint(body.layout.eyeB, w, h);
    b.mouth = layoutPoint(body.layout.mouth, w, h);
    if (!std::isfinite(b.k) || !std::isfinite(b.kv) || !(b.kv > 0))
        return std::nullopt;
    return b;
}

}  // namespace facetta::bodies

#include "facetta/image/Bands.h"

#include <cstring>

namespace facetta::bodies {

void overInPlace(const image::Img& layer, image::Img& canvas)
{
    const cv::Rect common = layer.extent & canvas.extent;
    if (common.empty() || layer.empty())
        return;
    image::Img region = image::crop(canvas, common);
    const image::Img top = image::crop(layer, common);
    // Written in place: most pixels of a drawn piece are clear or opaque, so those skip the blend.
    const int n = common.width;
    image::detail::forBands(common.height, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            const std::uint8_t* s = top.px.ptr<std::uint8_t>(r);
            std::uint8_t* d = region.px.ptr<std::uint8_t>(r);
            for (int i = 0; i < 4 * n; i += 4) {
                const int a = s[i + 3];
                if (a == 0)
                    continue;
                if (a == 255) {
                    std::memcpy(d + i, s + i, 4);
                    continue;
                }
                const int k = 255 - a;
                for (int c = 0; c < 4; ++c) {
                    const int t = d[i + c] * k + 128;
                    d[i + c] = static_cast<std::uint8_t>(std::min(255, s[i + c] + ((t + (t >> 8)) >> 8)));
                }
            }
        }
    });
}

}  // namespace facetta::bodies
