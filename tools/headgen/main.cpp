// headgen: writes the built-in head models in face-width units ("model_<name>.glb").
//   headgen FOLDER     writes model_helmet.glb (a hat) and model_clay.glb (a bust)

#include "facetta/heads/GlbWriter.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <vector>

namespace {

// An ellipsoid about the head centre from the top down to `down` (0..1 of the way to the bottom).
facetta::heads::GlbWriter ellipsoid(float rx, float ry, float rz, float down, const float colour[3],
                                    const QImage* picture)
{
    const int rings = 48, segs = 64;
    const float cy = 0.3f, cz = -0.15f;
    std::vector<float> pos, nrm, uv;
    std::vector<std::uint32_t> idx;
    for (int i = 0; i <= rings; ++i) {
        const float phi = down * 3.14159265f * float(i) / float(rings);
        for (int j = 0; j <= segs; ++j) {
            const float th = 6.2831853f * float(j) / float(segs);
            const float nx = std::sin(phi) * std::sin(th), ny = std::cos(phi), nz = std::sin(phi) * std::cos(th);
            pos.insert(pos.end(), {rx * nx, cy + ry * ny, cz + rz * nz});
            const float l = std::sqrt(nx * nx / (rx * rx) + ny * ny / (ry * ry) + nz * nz / (rz * rz));
            nrm.insert(nrm.end(), {nx / rx / l, ny / ry / l, nz / rz / l});
            uv.insert(uv.end(), {float(j) / float(segs), float(i) / float(rings)});
        }
    }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segs; ++j) {
            const std::uint32_t a = std::uint32_t(i * (segs + 1) + j), b = a + 1, c = a + std::uint32_t(segs + 1),
                                d = c + 1;
            idx.insert(idx.end(), {a, c, b, b, c, d});
        }
    facetta::heads::GlbWriter w;
    const int p = w.addFloats(pos, "VEC3", true), n = w.addFloats(nrm, "VEC3"), t = w.addFloats(uv, "VEC2");
    const int tex = picture ? w.addTexture(*picture) : -1;
    w.addRootNode(w.addMesh(p, n, t, w.addIndices(idx), w.addMaterial(colour, tex, true)));
    w.markFaceWidth();
    return w;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: headgen FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Helmet: a striped cap over the top of the head, a little larger than it.
    QImage stripes(256, 256, QImage::Format_RGB32);
    {
        QPainter p(&stripes);
        for (int x = 0; x < 256; x += 32) {
            p.fillRect(x, 0, 16, 256, QColor(200, 40, 40));
            p.fillRect(x + 16, 0, 16, 256, QColor(240, 240, 240));
        }
    }
    const float white[3] = {1, 1, 1}, clay[3] = {0.86f, 0.66f, 0.56f};
    bool ok = ellipsoid(0.56f, 0.64f, 0.69f, 0.42f, white, &stripes).write(folder / "model_helmet.glb");
    ok = ellipsoid(0.5044f, 0.582f, 0.6305f, 1.0f, clay, nullptr).write(folder / "model_clay.glb") && ok;
    if (!ok) {
        std::cerr << "Couldn't write the models in " << folder.string() << ".\n";
        return 1;
    }
    return 0;
}
