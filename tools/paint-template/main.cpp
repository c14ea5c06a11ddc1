// Writes the drawing template of the face paints: every painted triangle in the texture layout.
#include "facetta/faces/MeshTables.h"

#include <cstdio>
#include <fstream>

// Draws the face mesh flat as an SVG, placing each point by its texture coordinates on a square of
// 1024. The tables are checked before the output is opened, so missing tables leave an existing
// file alone. Grey triangles come first, then three red rings and the blue face oval, because
// later shapes in an SVG cover earlier ones.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: facetta-paint-template OUT.svg\n");
        return 2;
    }
    const auto& tris = facetta::faceMeshTriangles();
    const auto& uv = facetta::faceMeshTexture();
    if (tris.empty()) {
        std::fprintf(stderr, "The face mesh tables are missing: %s\n", facetta::meshGeometryError().c_str());
        return 1;
    }
    std::ofstream out(argv[1]);
    if (!out) {
        std::fprintf(stderr, "Can't write %s.\n", argv[1]);
        return 1;
    }
    // Has to match the 1024 written out in the SVG header below, or the drawing won't fill the
    // page.
    constexpr double side = 1024;
    // Texture v grows upwards; SVG rows grow downwards.
    auto x = [&](int i) { return uv[2 * i] * side; };
    // A v of 0.25 lands on row 768, and a v of 1 on row 0.
    auto y = [&](int i) { return (1 - uv[2 * i + 1]) * side; };
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1024\" height=\"1024\" viewBox=\"0 0 1024 1024\">\n"
        << "<rect width=\"1024\" height=\"1024\" fill=\"#ffffff\"/>\n<g fill=\"none\" stroke=\"#9aa4b0\" "
           "stroke-width=\"0.8\">\n";
    // Three indices make one triangle; one or two left over at the end are ignored.
    for (std::size_t t = 0; t + 2 < tris.size(); t += 3)
        out << "<path d=\"M" << x(tris[t]) << ' ' << y(tris[t]) << " L" << x(tris[t + 1]) << ' ' << y(tris[t + 1])
            << " L" << x(tris[t + 2]) << ' ' << y(tris[t + 2]) << " Z\"/>\n";
    out << "</g>\n<g fill=\"none\" stroke=\"#d03030\" stroke-width=\"2\">\n";
    // Points must be given in order round the ring. The first is a move, the rest are lines, and Z
    // draws the closing side, so the first point is not repeated.
    auto ring = [&](std::initializer_list<int> points) {
        out << "<path d=\"";
        char op = 'M';
        for (int i : points) {
            out << op << x(i) << ' ' << y(i) << ' ';
            op = 'L';
        }
        out << "Z\"/>\n";
    };
    // These numbers index the same point table as the triangles, so they hold only for this mesh's
    // numbering.
    ring({33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246});
    ring({263, 249, 390, 373, 374, 380, 381, 382, 362, 398, 384, 385, 386, 387, 388, 466});
    ring({78, 191, 80, 81, 82, 13, 312, 311, 310, 415, 308, 324, 318, 402, 317, 14, 87, 178, 88, 95});
    out << "</g>\n<g fill=\"none\" stroke=\"#3050d0\" stroke-width=\"2\"><path d=\"";
    char op = 'M';
    for (int i : facetta::faceOvalIndices()) {
        out << op << x(i) << ' ' << y(i) << ' ';
        op = 'L';
    }
    out << "Z\"/></g>\n</svg>\n";
    // A stream stays failed once a write has failed, so the earlier writes need no tests of their
    // own.
    return out ? 0 : 1;
}
