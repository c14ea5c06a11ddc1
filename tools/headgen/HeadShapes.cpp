/*
 * Generates head-like triangle meshes from formulas and a face mesh, and hands them to a GLB
 * writer. A bust projects the face onto a grid of angles around one fixed centre, blends those
 * radii into a skull ellipsoid, and runs the same radius computation twice: once for the vertices
 * and once for the picture wrapped around them. The simpler shapes are ellipsoids or hand-indexed
 * grids. Positions and indices must be filled before normals are computed, and the face geometry
 * must have loaded without an error before a bust or mask is built from it, since fixed point
 * numbers index it unchecked.
 */
#include "tools/headgen/HeadShapes.h"

#include <nlohmann/json.hpp>

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

namespace headgen {

namespace {

constexpr float kPi = 3.14159265358979f;

struct V3 {
    float x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator-(V3 a, V3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator*(V3 a, float k)
{
    return {a.x * k, a.y * k, a.z * k};
}
float dot(V3 a, V3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 cross(V3 a, V3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float length(V3 a)
{
    return std::sqrt(dot(a, a));
}

// The head's centre and the skull around it (cm, the face mesh's frame).
const V3 kCentre{0, 1.0f, -2.5f};
// Semi-axes, not diameters: around a centre at y = 1 the skull runs from y = -10.4 up to 12.4.
const V3 kSkull{7.9f, 11.4f, 10.2f};

// Unit vector for a turn theta about y and an angle phi down from the top. Theta 0 looks along +z,
// where the face is, and phi 0 is +y. sampleFace applies the inverse with atan2 and acos, so the
// two must keep the same convention.
V3 direction(float theta, float phi)
{
    return {std::sin(phi) * std::sin(theta), std::cos(phi), std::sin(phi) * std::cos(theta)};
}

// Solves |t d / r| = 1 for t, the distance from the ellipsoid's own centre to its surface along
// the unit vector d. For d = (1, 0, 0) it gives r.x.
float ellipsoidRadius(V3 d, V3 r)
{
    const float a = d.x / r.x, b = d.y / r.y, c = d.z / r.z;
    return 1.0f / std::sqrt(a * a + b * b + c * c);
}

// The far crossing of the ray from the head centre along d with an ellipsoid (centre relative to the
// head centre); 0 when the ray misses it.
float farCrossing(V3 d, V3 centre, V3 r)
{
    // Dividing by the semi-axes turns the ellipsoid into a unit sphere, which leaves a plain
    // quadratic in the distance along d.
    const V3 q{d.x / r.x, d.y / r.y, d.z / r.z}, o{-centre.x / r.x, -centre.y / r.y, -centre.z / r.z};
    const float A = dot(q, q), B = 2 * dot(q, o), C = dot(o, o) - 1;
    const float disc = B * B - 4 * A * C;
    if (disc < 0)
        return 0;
    // The larger root is where the ray leaves the ellipsoid. An ellipsoid wholly behind the ray
    // gives a negative root, raised to 0 so that it counts as a miss.
    return std::max(0.0f, (-B + std::sqrt(disc)) / (2 * A));
}

float smoothstep(float x)
{
    x = std::clamp(x, 0.0f, 1.0f);
    return x * x * (3 - 2 * x);
}

// A hash in 0..1 for painted grain.
float grain(int x, int y, int seed)
{
    // Unsigned arithmetic wraps by definition, so the same pixel and seed give the same grain on
    // each run.
    std::uint32_t h = std::uint32_t(x) * 374761393u + std::uint32_t(y) * 668265263u +
                      std::uint32_t(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return float((h ^ (h >> 16)) & 0xffff) / 65535.0f;
}

// The face mesh seen from the head centre: per sample of an angle grid (columns over the turn about
// y from -pi, rows from the top), the outermost face radius and the face texture coordinates there.
struct FaceSamples {
    int cols = 0, rows = 0;  // samples; row y lies at the turn pi (y + offset) / scale from the top
    // Offset 0 puts samples on the mesh's vertices, 0.5 on the centres of the picture's texels.
    float scale = 1, offset = 0;
    std::vector<float> r, u, v;
    // 0 where no triangle covers the sample; r, u and v then stay 0 and must not be read as a
    // surface.
    std::vector<std::uint8_t> hit;
};

// Rasterises the face's triangles in angle space: vertices become fractional column and row
// positions, and each covered sample gets radius and texture coordinates by barycentric weights.
// It relies on no triangle crossing the seam behind the head, where the column jumps from one end
// of the grid to the other, and on triangle indices already checked by FaceGeometry::load.
FaceSamples sampleFace(const FaceGeometry& face, int cols, int rows, float scale, float offset)
{
    FaceSamples s;
    s.cols = cols, s.rows = rows, s.scale = scale, s.offset = offset;
    const std::size_t n = std::size_t(cols) * std::size_t(rows);
    s.r.assign(n, 0), s.u.assign(n, 0), s.v.assign(n, 0), s.hit.assign(n, 0);
    const std::size_t pts = face.vertices.size() / 3;
    std::vector<float> ax(pts), ay(pts), ar(pts);
    for (std::size_t i = 0; i < pts; ++i) {
        const V3 d = V3{face.vertices[3 * i], face.vertices[3 * i + 1], face.vertices[3 * i + 2]} - kCentre;
        ar[i] = length(d);
        // Rounding can push the quotient just past 1, where acos would return NaN; the clamp
        // prevents that.
        const float th = std::atan2(d.x, d.z), ph = std::acos(std::clamp(d.y / ar[i], -1.0f, 1.0f));
        // Straight ahead (theta 0) lands on column 128 of 256 with offset 0, and on 511.5 of 1024
        // with offset 0.5, midway between the two central texels.
        ax[i] = (th + kPi) / (2 * kPi) * float(cols) - offset;
        ay[i] = ph / kPi * scale - offset;
    }
    for (std::size_t t = 0; t + 2 < face.triangles.size(); t += 3) {
        const std::uint32_t a = face.triangles[t], b = face.triangles[t + 1], c = face.triangles[t + 2];
        // Twice the signed area. Dividing the weights by it makes them positive inside the
        // triangle for either winding; slivers near zero are skipped because the division would
        // blow up.
        const float area = (ax[b] - ax[a]) * (ay[c] - ay[a]) - (ax[c] - ax[a]) * (ay[b] - ay[a]);
        if (std::fabs(area) < 1e-9f)
            continue;
        const int x0 = std::max(0, int(std::floor(std::min({ax[a], ax[b], ax[c]})))),
                  x1 = std::min(cols - 1, int(std::ceil(std::max({ax[a], ax[b], ax[c]})))),
                  y0 = std::max(0, int(std::floor(std::min({ay[a], ay[b], ay[c]})))),
                  y1 = std::min(rows - 1, int(std::ceil(std::max({ay[a], ay[b], ay[c]}))));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const float px = float(x), py = float(y);
                const float wa = ((ax[b] - px) * (ay[c] - py) - (ax[c] - px) * (ay[b] - py)) / area;
                const float wb = ((ax[c] - px) * (ay[a] - py) - (ax[a] - px) * (ay[c] - py)) / area;
                const float wc = 1 - wa - wb;
                // The small tolerance lets samples lying exactly on a shared edge be claimed
                // despite rounding, so no pinholes open between neighbouring triangles.
                if (wa < -1e-4f || wb < -1e-4f || wc < -1e-4f)
                    continue;
                const float r = wa * ar[a] + wb * ar[b] + wc * ar[c];
                const std::size_t k = std::size_t(y) * std::size_t(cols) + std::size_t(x);
                // Where the face folds over itself along one direction, the outermost layer wins,
                // since a radial surface can hold one radius per direction.
                if (s.hit[k] && s.r[k] >= r)
                    continue;
                s.hit[k] = 1;
                s.r[k] = r;
                s.u[k] = wa * face.uv[2 * a] + wb * face.uv[2 * b] + wc * face.uv[2 * c];
                s.v[k] = wa * face.uv[2 * a + 1] + wb * face.uv[2 * b + 1] + wc * face.uv[2 * c + 1];
            }
    }
    return s;
}

// Distance in samples from each face sample to the nearest sample outside the face (chamfer).
std::vector<float> insideDistance(const FaceSamples& s)
{
    const int W = s.cols, H = s.rows;
    const float big = 1e9f;
    std::vector<float> d(std::size_t(W) * std::size_t(H));
    // Samples outside the face start at 0 and those inside at a huge value; the two sweeps below
    // then lower each one to its neighbour's distance plus the step between them.
    for (std::size_t i = 0; i < d.size(); ++i)
        d[i] = s.hit[i] ? big : 0;
    auto at = [&](int x, int y) -> float& { return d[std::size_t(y) * std::size_t(W) + std::size_t(x)]; };
    // This sweep carries distances from the left and from above. A lone row with three face
    // samples between two outside ones becomes 0 1 2 3 0.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float& v = at(x, y);
            if (x > 0)
                v = std::min(v, at(x - 1, y) + 1);
            if (y > 0) {
                v = std::min(v, at(x, y - 1) + 1);
                if (x > 0)
                    v = std::min(v, at(x - 1, y - 1) + 1.414f);
                if (x < W - 1)
                    v = std::min(v, at(x + 1, y - 1) + 1.414f);
            }
        }
    // The reverse sweep brings in the edges to the right and below, turning that row into 0 1 2 1
    // 0. The grid's own border does not count as outside.
    for (int y = H - 1; y >= 0; --y)
        for (int x = W - 1; x >= 0; --x) {
            float& v = at(x, y);
            if (x < W - 1)
                v = std::min(v, at(x + 1, y) + 1);
            if (y < H - 1) {
                v = std::min(v, at(x, y + 1) + 1);
                if (x < W - 1)
                    v = std::min(v, at(x + 1, y + 1) + 1.414f);
                if (x > 0)
                    v = std::min(v, at(x - 1, y + 1) + 1.414f);
            }
        }
    return d;
}

// The head's radius along each direction of an angle grid: the skull, the face blended into it over
// `blend` samples, and the beard when asked.
std::vector<float> headRadii(const FaceSamples& s, float blend, bool beard, std::vector<float>* faceWeight = nullptr)
{
    // Inside the face the weight climbs from near 0 at its edge to 1 at `blend` samples in, so the
    // mesh's rim melts into the skull instead of forming a step. The same weight is handed out
    // through faceWeight, when given, to fade the paint.
    const auto inside = insideDistance(s);
    std::vector<float> r(s.r.size());
    if (faceWeight)
        faceWeight->assign(s.r.size(), 0);
    for (int y = 0; y < s.rows; ++y)
        for (int x = 0; x < s.cols; ++x) {
            const std::size_t k = std::size_t(y) * std::size_t(s.cols) + std::size_t(x);
            // Must stay the inverse of the column and row formulas in sampleFace, or the face's
            // radii would be blended with the skull's from other directions.
            const float th = -kPi + 2 * kPi * (float(x) + s.offset) / float(s.cols),
                        ph = kPi * (float(y) + s.offset) / s.scale;
            const V3 d = direction(th, ph);
            float radius = ellipsoidRadius(d, kSkull);
            if (s.hit[k]) {
                const float w = smoothstep(inside[k] / blend);
                radius = w * s.r[k] + (1 - w) * radius;
                if (faceWeight)
                    (*faceWeight)[k] = w;
            }
            // Taking the larger radius means the beard can only add volume, and a ray that misses
            // it (0) changes nothing. Its centre is relative to the head centre, so it sits at y =
            // -9.3 and reaches down to -13.9.
            if (beard)
                radius = std::max(radius, farCrossing(d, V3{0, -10.3f, 5.2f}, V3{5.6f, 4.6f, 3.4f}));
            r[k] = radius;
        }
    return r;
}

// Smooth vertex normals. The cross products are summed without normalising, and as their length is
// twice the triangle's area, large triangles weigh more than slivers. Call it once positions and
// indices are complete.
void addNormals(Part& p)
{
    const std::size_t n = p.pos.size() / 3;
    std::vector<V3> acc(n);
    auto P = [&](std::uint32_t i) { return V3{p.pos[3 * i], p.pos[3 * i + 1], p.pos[3 * i + 2]}; };
    for (std::size_t t = 0; t + 2 < p.idx.size(); t += 3) {
        const std::uint32_t a = p.idx[t], b = p.idx[t + 1], c = p.idx[t + 2];
        const V3 f = cross(P(b) - P(a), P(c) - P(a));
        for (auto i : {a, b, c})
            acc[i] = acc[i] + f;
    }
    p.nrm.resize(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        const float l = length(acc[i]);
        // A vertex that no triangle uses, such as those within the mask's holes, has a zero sum;
        // it gets an upward normal rather than a division by zero.
        const V3 v = l > 1e-12f ? acc[i] * (1 / l) : V3{0, 1, 0};
        p.nrm[3 * i] = v.x, p.nrm[3 * i + 1] = v.y, p.nrm[3 * i + 2] = v.z;
    }
}

// A latitude-longitude grid of vertices at `radius(col, row)` around `centre`, closed at the poles
// and duplicated along the seam behind; triangles face outward.
template <typename Radius>
Part radialGrid(V3 centre, int cols, int rows, Radius radius, float lowest = kPi)
{
    // The callback receives the column wrapped by j % cols, so the seam's duplicate vertices share
    // a position while their u is 0 on one side and 1 on the other; without the duplicates the
    // last column would squeeze the whole picture in backwards. Rows run from 0 to `rows`
    // inclusive, so a lookup table behind the callback needs rows + 1 rows. A `lowest` below pi
    // leaves an open cap.
    Part p;
    const bool closed = lowest >= kPi;
    for (int i = 0; i <= rows; ++i)
        for (int j = 0; j <= cols; ++j) {
            const float th = -kPi + 2 * kPi * float(j) / float(cols), ph = lowest * float(i) / float(rows);
            const V3 d = direction(th, ph);
            const V3 q = centre + d * radius(j % cols, i, d);
            p.pos.insert(p.pos.end(), {q.x, q.y, q.z});
            p.uv.insert(p.uv.end(), {float(j) / float(cols), float(i) / float(rows)});
        }
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            const std::uint32_t a = std::uint32_t(i * (cols + 1) + j), b = a + 1, c = a + std::uint32_t(cols + 1),
                                d = c + 1;
            // At the top pole a and b coincide, so this triangle would have no area. The bottom
            // row of a closed grid drops the other triangle for the same reason: 256 x 128 gives
            // 65536 - 512 = 65024 triangles.
            if (i > 0)
                p.idx.insert(p.idx.end(), {a, c, b});
            if (i < rows - 1 || !closed)
                p.idx.insert(p.idx.end(), {b, c, d});
        }
    addNormals(p);
    return p;
}

// The picture stays null, which makes writer fall back to the plain colour.
Part ellipsoid(V3 centre, V3 radii, int cols, int rows, QColor colour)
{
    Part p = radialGrid(centre, cols, rows, [&](int, int, V3 d) { return ellipsoidRadius(d, radii); });
    p.colour = colour;
    return p;
}

QPointF faceUv(const FaceGeometry& f, int i, int side)
{
    return {f.uv[2 * std::size_t(i)] * float(side), f.uv[2 * std::size_t(i) + 1] * float(side)};
}

// Consecutive points become the polygon's edges, so the order of the numbers matters as much as
// the set.
QPolygonF ring(const FaceGeometry& f, std::initializer_list<int> points, int side)
{
    QPolygonF poly;
    for (int i : points)
        poly << faceUv(f, i, side);
    return poly;
}

// The face painted in the face mesh's texture layout: skin, brows, eyes, nostrils and lips.
QImage paintFace(const FaceGeometry& f, const BustLook& look, int side)
{
    QImage img(side, side, QImage::Format_RGB32);
    img.fill(look.skin);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Strokes and offsets are given for a picture 1024 pixels wide and scale with it: a 5-unit pen
    // is 2.5 pixels wide at 512.
    const float k = float(side) / 1024.0f;
    // Cheeks a little warmer.
    for (int c : {205, 425}) {
        QRadialGradient g(faceUv(f, c, side), 90 * k);
        g.setColorAt(0, QColor(look.skin.red(), int(look.skin.green() * 0.86), int(look.skin.blue() * 0.84)));
        // The same skin colour with zero alpha, so the glow fades into the skin without a rim.
        g.setColorAt(1, QColor(look.skin.red(), look.skin.green(), look.skin.blue(), 0));
        p.setBrush(g);
        p.setPen(Qt::NoPen);
        p.drawEllipse(faceUv(f, c, side), 90 * k, 90 * k);
    }
    // Brows.
    p.setPen(Qt::NoPen);
    p.setBrush(look.brows);
    p.drawPolygon(ring(f, {70, 63, 105, 66, 107, 55, 65, 52, 53, 46}, side));
    p.drawPolygon(ring(f, {300, 293, 334, 296, 336, 285, 295, 282, 283, 276}, side));
    // Eyes: the white, the iris and pupil, the lid line.
    const auto eyeA = ring(f, {33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246}, side);
    const auto eyeB = ring(f, {263, 249, 390, 373, 374, 380, 381, 382, 362, 398, 384, 385, 386, 387, 388, 466}, side);
    for (const auto& eye : {eyeA, eyeB}) {
        // The clip keeps the iris within the eyelids. Restoring before the lid line is drawn lets
        // that line spread over both sides of the outline, and leaves the nostrils and lips
        // unclipped.
        p.save();
        QPainterPath clip;
        clip.addPolygon(eye);
        p.setClipPath(clip);
        p.fillRect(eye.boundingRect(), QColor(236, 232, 226));
        const QPointF centre = eye.boundingRect().center();
        // The iris is 1.24 times as tall as the eye, so the lids cut off its top and bottom: an
        // eye 40 pixels high gets a radius of 24.8.
        const double rad = eye.boundingRect().height() * 0.62;
        p.setBrush(look.iris);
        p.drawEllipse(centre, rad, rad);
        p.setBrush(QColor(16, 12, 10));
        p.drawEllipse(centre, rad * 0.45, rad * 0.45);
        p.restore();
        // Without this the outline polygon would be filled and cover the iris just painted.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(look.brows.darker(140), 5 * k));
        p.drawPolygon(eye);
        p.setPen(Qt::NoPen);
    }
    // Nostrils.
    p.setBrush(look.skin.darker(260));
    // Each nostril lies halfway between the shared point 2 and a point on its own side.
    for (auto [a, b] : {std::pair{2, 98}, std::pair{2, 327}}) {
        const QPointF c = (faceUv(f, a, side) + faceUv(f, b, side)) / 2;
        p.drawEllipse(c, 10 * k, 6 * k);
    }
    // Lips, with the line between them.
    p.setBrush(look.lips);
    p.drawPolygon(
        ring(f, {61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291, 409, 270, 269, 267, 0, 37, 39, 40, 185}, side));
    p.setPen(QPen(look.lips.darker(220), 4 * k));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(ring(f, {61, 78, 191, 80, 81, 82, 13, 312, 311, 310, 415, 308, 291}, side));
    if (look.wrinkles) {
        p.setPen(QPen(look.skin.darker(135), 4 * k));
        const QPointF l = faceUv(f, 105, side), r = faceUv(f, 334, side);
        for (int i = 1; i <= 3; ++i) {
            // Image y grows downwards, so negative offsets climb the forehead: 72, 104 and 136
            // units above the two brow points.
            const double dy = -(40 + 32 * i) * k;
            QPainterPath line(l + QPointF(0, dy));
            line.quadTo((l + r) / 2 + QPointF(0, dy - 14 * k), r + QPointF(0, dy));
            p.drawPath(line);
        }
        for (int side_ : {33, 263}) {
            const QPointF c = faceUv(f, side_, side);
            // The lines fan out from the eye corner, to the left for 33 and to the right for 263,
            // starting 8 units apart and ending 22 apart.
            const double out = side_ == 33 ? -1 : 1;
            for (int i = -1; i <= 1; ++i)
                p.drawLine(c + QPointF(out * 14 * k, i * 8 * k), c + QPointF(out * 50 * k, i * 22 * k));
        }
        p.setPen(QPen(look.skin.darker(125), 5 * k));
        p.drawLine(faceUv(f, 129, side), faceUv(f, 61, side) + QPointF(-10 * k, 10 * k));
        p.drawLine(faceUv(f, 358, side), faceUv(f, 291, side) + QPointF(10 * k, 10 * k));
    }
    return img;
}

// Linear blend from a (t = 0) to b (t = 1). The result is opaque whatever the inputs' alpha, and t
// must stay within 0..1 to keep the channels in range.
QColor mix(QColor a, QColor b, float t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

// Scales the three channels by one factor so the hue holds: an amount of 0.45 gives factors from
// 0.775 to 1.225. Bright colours can pass 1, hence the clamps.
QColor grained(QColor c, float g, float amount)
{
    const float k = 1 + (g - 0.5f) * amount;
    return QColor::fromRgbF(std::clamp(c.redF() * k, 0.0f, 1.0f), std::clamp(c.greenF() * k, 0.0f, 1.0f),
                            std::clamp(c.blueF() * k, 0.0f, 1.0f));
}

// Takes a surface point in the face mesh's frame, not relative to the head centre. Hair covers the
// top, the back and the sides above the ears; a bald head loses the top and has its back region
// capped at y = 7.
bool isHair(const BustLook& look, V3 p)
{
    if (look.bald)
        return (p.z < -4.5f && p.y > -4.0f && p.y < 7.0f) ||
               (std::fabs(p.x) > 6.6f && p.y > 1.5f && p.y < 6.0f && p.z < -0.5f);
    return p.y > 7.4f || (p.z < -4.5f && p.y > -5.0f) || (std::fabs(p.x) > 6.4f && p.y > 2.6f && p.z < 0.5f);
}

// Three overlapping boxes: under the mouth, along the jaw, and a strip above the lip. The lower
// limit of -15.5 lies beneath the beard's added volume, which ends at -13.9, so that volume is
// coloured to its tip.
bool isBeard(const BustLook& look, V3 p)
{
    if (!look.beard)
        return false;
    const bool below = p.y < -5.0f && p.y > -15.5f && p.z > -3.0f;
    const bool jaw = p.y < -1.5f && p.y > -15.5f && std::fabs(p.x) > 5.2f && p.z > -3.5f;
    const bool moustache = p.y < -2.6f && p.y > -3.9f && std::fabs(p.x) < 3.0f && p.z > 4.0f;
    return below || jaw || moustache;
}

QImage metalPicture(int side, int seed)
{
    QImage img(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Halving x makes the grain two pixels wide, and the sine adds slow bands down the
            // picture. Values stay between 130 and 210, so no channel overflows.
            const int v = 150 + int(40 * grain(x / 2, y, seed)) + int(20 * std::sin(float(y) * 0.05f));
            img.setPixel(x, y, qRgb(v, v, v + 4));
        }
    return img;
}

}  // namespace

std::size_t Shape::triangles() const
{
    std::size_t n = 0;
    for (const auto& p : parts)
        n += p.idx.size() / 3;
    return n;
}

// Reports trouble through `error` instead of throwing; a missing key or wrong type raises an
// exception that is caught here. Callers should test `error` to learn whether the load worked.
FaceGeometry FaceGeometry::load(const std::string& file)
{
    FaceGeometry g;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        g.error = "Couldn't open " + file + ".";
        return g;
    }
    try {
        const auto j = nlohmann::json::parse(in);
        g.vertices = j.at("vertices").get<std::vector<float>>();
        g.uv = j.at("uv").get<std::vector<float>>();
        g.triangles = j.at("triangles").get<std::vector<std::uint32_t>>();
    } catch (const std::exception& e) {
        g.error = file + " is not face geometry: " + e.what();
        return g;
    }
    // Requires at least 1404 position and 936 texture values, because paintFace and hardMask look
    // up points by fixed number without checking.
    if (g.vertices.size() < 468 * 3 || g.uv.size() < 468 * 2 || g.triangles.empty() || g.triangles.size() % 3) {
        g.error = file + " does not hold the 468-point face mesh.";
        g.vertices.clear();
        return g;
    }
    for (auto i : g.triangles)
        if (i >= 468) {
            g.error = file + " names a face point beyond 468.";
            g.vertices.clear();
            return g;
        }
    return g;
}

Shape bust(const FaceGeometry& face, const BustLook& look)
{
    Shape shape;
    const int cols = look.segments, rows = look.rings;
    // 1/48 of a turn, or 7.5 degrees, whatever the number of columns. The picture below uses the
    // same fraction, so paint and geometry blend over the same band.
    const float blend = float(cols) / 48.0f;
    // The head: skull, face and (when asked) beard along each direction of the grid.
    const FaceSamples samples = sampleFace(face, cols, rows + 1, float(rows), 0);
    // The samples hold rows + 1 rows because the grid has vertices at both poles.
    const std::vector<float> radii = headRadii(samples, blend, look.beard);
    Part head = radialGrid(kCentre, cols, rows, [&](int j, int i, V3) {
        return radii[std::size_t(i) * std::size_t(cols) + std::size_t(j)];
    });
    // Its picture: the painted face where the face is, hair, beard and skin elsewhere.
    const int TW = 1024, TH = 512;
    // Sampled afresh at texel centres rather than at vertices. The picture covers the full turn
    // and height evenly, matching the u and v that radialGrid assigns.
    const FaceSamples texels = sampleFace(face, TW, TH, float(TH), 0.5f);
    std::vector<float> faceWeight;
    const std::vector<float> texRadii = headRadii(texels, float(TW) / 48.0f, look.beard, &faceWeight);
    const QImage painted = paintFace(face, look, 1024);
    QImage picture(TW, TH, QImage::Format_RGB32);
    for (int y = 0; y < TH; ++y)
        for (int x = 0; x < TW; ++x) {
            const std::size_t k = std::size_t(y) * TW + std::size_t(x);
            const float th = -kPi + 2 * kPi * (float(x) + 0.5f) / float(TW), ph = kPi * (float(y) + 0.5f) / float(TH);
            // The texel's place on the surface in centimetres, so hair and beard limits do not
            // depend on the picture's size.
            const V3 p = kCentre + direction(th, ph) * texRadii[k];
            const float g = grain(x, y, 7);
            QColor c = grained(look.skin, g, 0.06f);
            if (texels.hit[k]) {
                // A coordinate of exactly 1 would give pixel 1024, one past the end.
                const int px = std::clamp(int(texels.u[k] * 1024), 0, 1023),
                          py = std::clamp(int(texels.v[k] * 1024), 0, 1023);
                // Doubling the weight brings the paint to full strength where the geometry is only
                // half blended: a weight of 0.25 already shows half paint.
                c = mix(c, QColor(painted.pixel(px, py)), std::min(1.0f, faceWeight[k] * 2));
            }
            // Order decides who wins: hair covers face paint, and beard covers hair. Dividing x by
            // 3 here and y by 2 below stretches the grain into strands.
            if (isHair(look, p))
                c = grained(look.hair, grain(x / 3, y, 3), 0.45f);
            if (isBeard(look, p))
                c = grained(look.beardColour, grain(x, y / 2, 5), 0.4f);
            picture.setPixel(x, y, c.rgb());
        }
    head.picture = picture;
    shape.parts.push_back(std::move(head));
    // Ears, neck and shoulders.
    for (float side : {-1.0f, 1.0f}) {
        // Spans 6.3 to 8.9 cm sideways while the skull ends at 7.9, so the inner part is buried.
        // The parts overlap and are not welded together.
        Part ear = ellipsoid({side * 7.6f, 0.8f, -3.2f}, {1.3f, 3.1f, 2.0f}, 24, 12, look.skin.darker(108));
        shape.parts.push_back(std::move(ear));
    }
    // The neck runs from y = -20 to -4, into the skull above and into the shoulders, whose top is
    // at -14.5.
    shape.parts.push_back(ellipsoid({0, -12.0f, -3.0f}, {5.4f, 8.0f, 5.6f}, 48, 24, look.skin.darker(104)));
    shape.parts.push_back(ellipsoid({0, -23.0f, -3.5f}, {19.0f, 8.5f, 10.5f}, 64, 32, look.shirt));
    return shape;
}

Shape hat()
{
    // The crown is the upper half of an ellipsoid centred 4 cm above the head centre. It is open
    // below, so both parts are marked double-sided to keep their undersides visible.
    Shape shape;
    // A crown over the top of the head and a brim around it, in striped cloth.
    Part crown = radialGrid(
        kCentre + V3{0, 4.0f, 0}, 64, 16,
        [](int, int, V3 d) {
            return ellipsoidRadius(d, {8.6f, 8.5f, 10.8f});
        },
        kPi / 2);
    QImage cloth(256, 256, QImage::Format_RGB32);
    {
        QPainter p(&cloth);
        // Eight pairs of 16-pixel stripes; picture rows follow the angle from the top, so they
        // become rings around the crown.
        for (int y = 0; y < 256; y += 32) {
            p.fillRect(0, y, 256, 16, QColor(196, 40, 48));
            p.fillRect(0, y + 16, 256, 16, QColor(236, 200, 60));
        }
    }
    crown.picture = cloth;
    crown.doubleSided = true;
    shape.parts.push_back(std::move(crown));
    Part brim;
    const int segs = 64;
    const V3 c = kCentre + V3{0, 4.0f, 0};
    for (int j = 0; j <= segs; ++j) {
        const float th = 2 * kPi * float(j) / float(segs);
        const V3 d{std::sin(th), 0, std::cos(th)};
        // Must use the crown's semi-axes and 64 segments, so that the inner edge meets the crown's
        // open rim vertex for vertex.
        const float inner = ellipsoidRadius(d, {8.6f, 8.5f, 10.8f});
        for (float r : {inner, inner + 5.5f}) {
            const V3 q = c + d * r + V3{0, r > inner ? -1.2f : 0.0f, 0};
            brim.pos.insert(brim.pos.end(), {q.x, q.y, q.z});
            brim.uv.insert(brim.uv.end(), {float(j) / float(segs), r > inner ? 1.0f : 0.0f});
        }
    }
    for (int j = 0; j < segs; ++j) {
        // Vertices come in pairs, inner then outer, so the first segment uses 0 1 2 and 2 1 3. The
        // extra pair at j = segs closes the ring without wrapping the indices.
        const std::uint32_t a = std::uint32_t(2 * j), b = a + 1, cc = a + 2, d = a + 3;
        brim.idx.insert(brim.idx.end(), {a, b, cc, cc, b, d});
    }
    addNormals(brim);
    brim.colour = QColor(40, 90, 170);
    brim.doubleSided = true;
    shape.parts.push_back(std::move(brim));
    return shape;
}

Shape hardMask(const FaceGeometry& face)
{
    auto point = [&](int i) { return V3{face.vertices[3 * i], face.vertices[3 * i + 1], face.vertices[3 * i + 2]}; };
    // Eye centres are midpoints between the eye corners of the loaded face, so the holes follow
    // it; for the mouth only the height is used, as its hole is centred on x = 0.
    const V3 eyeA = (point(33) + point(133)) * 0.5f, eyeB = (point(263) + point(362)) * 0.5f,
             mouth = (point(13) + point(14)) * 0.5f;
    // The front of a smooth shell a little larger than the face, with holes for the eyes and mouth.
    const V3 shell{8.4f, 11.9f, 10.9f};
    const int cols = 128, rows = 96;
    // Radians: about 100 degrees to either side and from 26 to 146 degrees down, which leaves the
    // top, bottom and back open.
    const float th0 = -1.75f, th1 = 1.75f, ph0 = 0.45f, ph1 = 2.55f;
    Part p;
    auto at = [&](int j, int i) {
        const float th = th0 + (th1 - th0) * float(j) / float(cols), ph = ph0 + (ph1 - ph0) * float(i) / float(rows);
        const V3 d = direction(th, ph);
        return kCentre + d * ellipsoidRadius(d, shell);
    };
    for (int i = 0; i <= rows; ++i)
        for (int j = 0; j <= cols; ++j) {
            const V3 q = at(j, i);
            p.pos.insert(p.pos.end(), {q.x, q.y, q.z});
            p.uv.insert(p.uv.end(), {float(j) / float(cols), float(i) / float(rows)});
        }
    // Inside any of three ellipses seen from the front, in centimetres: half-axes 1.9 x 1.25 for
    // the eyes and 2.6 x 0.9 for the mouth. The z test restricts them to the front.
    auto hole = [&](V3 q) {
        const float a = (q.x - eyeA.x) / 1.9f, b = (q.y - eyeA.y) / 1.25f;
        const float c = (q.x - eyeB.x) / 1.9f, d = (q.y - eyeB.y) / 1.25f;
        const float m = q.x / 2.6f, n = (q.y - mouth.y) / 0.9f;
        return q.z > 0 && (a * a + b * b < 1 || c * c + d * d < 1 || m * m + n * n < 1);
    };
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            // A cell is dropped or kept whole by its middle, so hole edges follow the grid in
            // steps of about 0.3 cm. The unused vertices stay, which keeps the index arithmetic
            // below valid.
            const V3 mid = at(j, i) * 0.25f + at(j + 1, i) * 0.25f + at(j, i + 1) * 0.25f + at(j + 1, i + 1) * 0.25f;
            if (hole(mid))
                continue;
            const std::uint32_t a = std::uint32_t(i * (cols + 1) + j), b = a + 1, c = a + std::uint32_t(cols + 1),
                                d = c + 1;
            p.idx.insert(p.idx.end(), {a, c, b, b, c, d});
        }
    addNormals(p);
    p.picture = metalPicture(256, 11);
    p.doubleSided = true;
    Shape shape;
    shape.parts.push_back(std::move(p));
    return shape;
}

Shape closedHelmet()
{
    Shape shape;
    // Reaches from y = -11.1 to 14.1, beyond the skull at both ends.
    Part shell = ellipsoid(kCentre + V3{0, 0.5f, 0}, {8.9f, 12.6f, 11.4f}, 96, 48, Qt::white);
    shell.picture = metalPicture(256, 23);
    shape.parts.push_back(std::move(shell));
    return shape;
}

Shape shouldersOnly()
{
    Shape shape;
    // The same neck and shoulder ellipsoids as in bust, in the default skin and shirt colours of
    // BustLook.
    shape.parts.push_back(ellipsoid({0, -12.0f, -3.0f}, {5.4f, 8.0f, 5.6f}, 48, 24, QColor(222, 170, 140)));
    shape.parts.push_back(ellipsoid({0, -23.0f, -3.5f}, {19.0f, 8.5f, 10.5f}, 64, 32, QColor(40, 110, 170)));
    return shape;
}

// With cols = 2 rows the exact count is 4 rows² - 4 rows, slightly under the request: 1000000
// gives 500 rows and 998000 triangles. Four rows, or 48 triangles, is the least.
Shape sphere(int triangles)
{
    // 2 x cols x rows triangles less the two pole rows' halves, with cols = 2 rows.
    const int rows = std::max(4, int(std::lround(std::sqrt(double(triangles) / 4.0))));
    Shape shape;
    shape.parts.push_back(ellipsoid(kCentre, {9.0f, 9.0f, 9.0f}, 2 * rows, rows, QColor(200, 150, 120)));
    return shape;
}

facetta::heads::GlbWriter writer(const Shape& shape)
{
    facetta::heads::GlbWriter w;
    for (const auto& part : shape.parts) {
        const int pos = w.addFloats(part.pos, "VEC3", true), nrm = w.addFloats(part.nrm, "VEC3"),
                  uv = w.addFloats(part.uv, "VEC2");
        // -1 stands for no texture.
        const int tex = part.picture.isNull() ? -1 : w.addTexture(part.picture);
        const float rgb[3] = {float(part.colour.redF()), float(part.colour.greenF()), float(part.colour.blueF())};
        // Each part becomes its own mesh with its own material at the root, so colours and
        // double-sidedness never mix between parts.
        w.addRootNode(w.addMesh(pos, nrm, uv, w.addIndices(part.idx), w.addMaterial(rgb, tex, part.doubleSided)));
    }
    return w;
}

// Sets colours only; the flags, beard colour and grid size keep their defaults.
BustLook sunlitSeaside()
{
    BustLook look;
    look.skin = QColor(226, 168, 128);
    look.hair = QColor(150, 98, 48);
    look.brows = QColor(104, 66, 36);
    look.lips = QColor(190, 84, 78);
    look.iris = QColor(60, 120, 150);
    look.shirt = QColor(236, 236, 228);
    return look;
}

// The bald flag narrows what isHair accepts, and wrinkles switches on the extra lines in
// paintFace.
BustLook elderlyMan()
{
    BustLook look;
    look.skin = QColor(214, 172, 150);
    look.hair = QColor(196, 196, 192);
    look.brows = QColor(150, 146, 140);
    look.lips = QColor(160, 96, 92);
    look.iris = QColor(90, 80, 60);
    look.shirt = QColor(70, 62, 56);
    look.bald = true;
    look.wrinkles = true;
    return look;
}

}  // namespace headgen
