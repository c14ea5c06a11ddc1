/*
 * Builds small head-like models from formulas, so tests need no model files. makeShape lays out an
 * ellipsoid as flat arrays, and the rest starts from those arrays or from its size options:
 * shapeModel fills a HeadModel in memory, while shapeWriter and shapeGlb produce a GLB. The necked
 * pair adds a tube below the head before writing. faceOnShape places the canonical face on the
 * front of the same ellipsoid, so it must be given the same options as the shape it is used with.
 */
#include "tests/facetta/heads/HeadFixtures.h"

#include "facetta/faces/MeshTables.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quillora::test {

Shape makeShape(const ShapeOptions& o)
{
    Shape s;
    const int rings = o.rings, segs = o.segments;
    for (int i = 0; i <= rings; ++i) {
        const float v = float(i) / float(rings);
        // phi runs from 0 at the crown to pi at the bottom. A hat stops at pi / 2, which leaves
        // the upper half, open below.
        const float phi = (o.hatOnly ? 0.5f * v : v) * 3.14159265f;  // from the top down
        // The last column repeats the place of the first but has u = 1 instead of 0; sharing one
        // vertex would squeeze the whole picture backwards into the last quad. The seam lies at x
        // = 0 on the front, since th = 0 points along +z.
        for (int j = 0; j <= segs; ++j) {
            const float u = float(j) / float(segs), th = u * 6.2831853f;
            const float nx = std::sin(phi) * std::sin(th), ny = std::cos(phi), nz = std::sin(phi) * std::cos(th);
            s.pos.insert(s.pos.end(), {o.rx * nx, o.cy + o.ry * ny, o.cz + o.rz * nz});
            s.nrm.insert(s.nrm.end(), {nx, ny, nz});
            s.uv.insert(s.uv.end(), {u, v});
        }
    }
    // Each ring holds segs + 1 vertices: with 48 segments, ring 1 starts at vertex 49.
    auto vid = [&](int i, int j) { return std::uint32_t(i * (segs + 1) + j); };
    int t = 0;
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segs; ++j) {
            // Leaves out one quad on each side of the front middle line, in the row just above the
            // equator. Columns 1 and segs - 2 mirror each other about the seam.
            if (o.eyeHoles && (i == rings / 2 - 1) && (j == 1 || j == segs - 2))
                continue;
            const std::uint32_t a = vid(i, j), b = vid(i, j + 1), c = vid(i + 1, j), d = vid(i + 1, j + 1);
            // Outward: seen from outside, counter-clockwise.
            std::uint32_t t1[3] = {a, c, b}, t2[3] = {b, c, d};
            // The counter moves only when misWound is set, and the first triangle of every second
            // quad is then flipped.
            if (o.misWound && (t++ % 2 == 0))
                std::swap(t1[1], t1[2]);
            s.idx.insert(s.idx.end(), t1, t1 + 3);
            s.idx.insert(s.idx.end(), t2, t2 + 3);
        }
    return s;
}

// Only options that makeShape reads have an effect here; texture, rig and face width belong to the
// written file. The model is imported but not marked finished.
std::shared_ptr<facetta::HeadModel> shapeModel(const ShapeOptions& o)
{
    const Shape s = makeShape(o);
    auto m = std::make_shared<facetta::HeadModel>();
    m->imported = true;
    const std::size_t n = s.pos.size() / 3;
    for (std::size_t i = 0; i < n; ++i) {
        m->pos.emplace_back(s.pos[3 * i], s.pos[3 * i + 1], s.pos[3 * i + 2]);
        m->nrm.emplace_back(s.nrm[3 * i], s.nrm[3 * i + 1], s.nrm[3 * i + 2]);
        m->col.emplace_back(0.9f, 0.75f, 0.65f);
        m->uv.push_back({s.uv[2 * i], s.uv[2 * i + 1]});
    }
    m->tris = s.idx;
    m->triPic.assign(s.idx.size() / 3, -1);
    m->triBoth.assign(s.idx.size() / 3, 0);
    m->fileTriangles = std::int64_t(s.idx.size() / 3);
    m->setBase();
    return m;
}

QImage checkerPicture(int w, int h, QColor a, QColor b)
{
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    // Each square is one pixel larger than its cell, so sizes not divisible by 8 leave no
    // unpainted gaps; the next square covers the excess.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            p.fillRect(QRectF(x * w / 8.0, y * h / 8.0, w / 8.0 + 1, h / 8.0 + 1), (x + y) % 2 ? a : b);
    return img;
}

facetta::heads::GlbWriter shapeWriter(const ShapeOptions& o)
{
    const Shape s = makeShape(o);
    facetta::heads::GlbWriter w;
    const int pos = w.addFloats(s.pos, "VEC3", true);
    // The add calls return indices that addMesh uses to link the parts, so they come first. -1
    // stands for a part left out.
    const int nrm = o.normals ? w.addFloats(s.nrm, "VEC3") : -1;
    const int uv = w.addFloats(s.uv, "VEC2");
    const int idx = w.addIndices(s.idx);
    const float skin[3] = {0.9f, 0.75f, 0.65f};
    const int tex = o.textured ? w.addTexture(checkerPicture(128, 128)) : -1;
    const int mat = w.addMaterial(skin, tex);
    std::vector<std::pair<std::string, int>> targets;
    if (o.rig) {
        // A target stores an offset for every vertex, zero where nothing moves, because glTF
        // requires targets to be as long as the base positions.
        const std::size_t n = s.pos.size() / 3;
        std::vector<float> jaw(n * 3, 0.0f), left(n * 3, 0.0f), right(n * 3, 0.0f);
        for (std::size_t i = 0; i < n; ++i) {
            const float x = s.pos[3 * i], y = s.pos[3 * i + 1], z = s.pos[3 * i + 2];
            if (y < o.cy - 0.1f && z > o.cz)
                jaw[3 * i + 1] = -0.2f;  // the lower front drops
            // The lids are a band from 0.02 below to 0.22 above the centre, near the front.
            // Vertices at x = 0 go to the right side.
            if (std::fabs(y - (o.cy + 0.1f)) < 0.12f && z > o.cz + 0.3f)
                (x < 0 ? left : right)[3 * i + 1] = -0.05f;
        }
        targets = {{"jawOpen", w.addFloats(jaw, "VEC3", true)},
                   {"Blink_L", w.addFloats(left, "VEC3", true)},
                   {"Blink_R", w.addFloats(right, "VEC3", true)}};
    }
    w.addRootNode(w.addMesh(pos, nrm, uv, idx, mat, targets));
    if (o.faceWidth)
        w.markFaceWidth();
    return w;
}

std::vector<std::uint8_t> shapeGlb(const ShapeOptions& o)
{
    return shapeWriter(o).bytes();
}

Shape neckedShape(const ShapeOptions& o)
{
    Shape s = makeShape(o);
    const int rings = 8, segs = o.segments;
    // The tube starts half way between the centre and the bottom of the head and ends 0.5 below
    // it. With cy = 0 and ry = 0.5 it runs from -0.25 to -1.
    const float r = 0.2f, top = o.cy - 0.5f * o.ry, bottom = o.cy - o.ry - 0.5f, cz = o.cz + 0.05f;
    // Taken before the tube is appended, so its indices start after the vertices of the head.
    const auto first = std::uint32_t(s.pos.size() / 3);
    for (int i = 0; i <= rings; ++i) {
        const float y = top + (bottom - top) * float(i) / float(rings);
        for (int j = 0; j <= segs; ++j) {
            const float th = 6.2831853f * float(j) / float(segs);
            s.pos.insert(s.pos.end(), {r * std::sin(th), y, cz + r * std::cos(th)});
            s.nrm.insert(s.nrm.end(), {std::sin(th), 0, std::cos(th)});
            s.uv.insert(s.uv.end(), {float(j) / float(segs), float(i) / float(rings)});
        }
    }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segs; ++j) {
            const std::uint32_t a = first + std::uint32_t(i * (segs + 1) + j), b = a + 1,
                                c = a + std::uint32_t(segs + 1), d = c + 1;
            s.idx.insert(s.idx.end(), {a, c, b, b, c, d});
        }
    return s;
}

std::vector<std::uint8_t> neckedGlb(const ShapeOptions& o)
{
    const Shape s = neckedShape(o);
    facetta::heads::GlbWriter w;
    const int pos = w.addFloats(s.pos, "VEC3", true), nrm = w.addFloats(s.nrm, "VEC3"),
              uv = w.addFloats(s.uv, "VEC2");
    const float skin[3] = {0.9f, 0.75f, 0.65f};
    const int tex = o.textured ? w.addTexture(checkerPicture(128, 128)) : -1;
    w.addRootNode(w.addMesh(pos, nrm, uv, w.addIndices(s.idx), w.addMaterial(skin, tex, true)));
    return w.bytes();
}

std::vector<facetta::vec3> faceOnShape(const ShapeOptions& o)
{
    const auto& c = facetta::canonicalFaceMesh();
    std::vector<facetta::vec3> out;
    for (std::size_t i = 0; i + 2 < c.size() && out.size() < 468; i += 3) {
        // Only x and y of the canonical point are used, scaled to 0.9 of the radii. The depth
        // comes from the ellipsoid: at ex = 0.6, ey = 0 it is 0.8 of rz in front of the centre.
        const float x = c[i] * o.rx * 0.9f, y = o.cy + c[i + 1] * o.ry * 0.9f;
        const float ex = x / o.rx, ey = (y - o.cy) / o.ry;
        // Points outside the outline would give a negative root; the clamp puts them at the centre
        // depth instead.
        const float front = o.cz + o.rz * std::sqrt(std::max(0.0f, 1 - ex * ex - ey * ey));
        out.emplace_back(x, y, front + 0.01f);
    }
    return out;
}

}  // namespace quillora::test
