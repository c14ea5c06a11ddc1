#pragma once
// Small GLB models the head tests write themselves: an ellipsoid head (optionally textured, with jaw and
// blink targets), a hat, a mask with eye holes and a mesh wound both ways.

#include "facetta/heads/GlbWriter.h"
#include "facetta/heads/HeadModel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillora::test {

struct ShapeOptions {
    int rings = 12, segments = 16;
    float rx = 0.5f, ry = 0.6f, rz = 0.55f;  // ellipsoid radii
    float cy = 0.3f, cz = -0.15f;            // centre
    bool textured = false;
    bool rig = false;  // jawOpen, Blink_L, Blink_R targets
    bool faceWidth = false;
    bool hatOnly = false;   // only the top half (a cap)
    bool eyeHoles = false;  // two holes where the eyes are (a mask)
    bool misWound = false;  // every other triangle turned the other way
    bool normals = true;
};

// Geometry of the ellipsoid as plain arrays.
struct Shape {
    std::vector<float> pos, nrm, uv;
    std::vector<std::uint32_t> idx;
};
Shape makeShape(const ShapeOptions& o);

// The ellipsoid as a read model in memory (skin coloured, no pictures, base geometry set).
std::shared_ptr<facetta::HeadModel> shapeModel(const ShapeOptions& o);

facetta::heads::GlbWriter shapeWriter(const ShapeOptions& o);
std::vector<std::uint8_t> shapeGlb(const ShapeOptions& o);

// The progress reports of a read or preparation, in order.
struct Reports {
    std::vector<std::pair<std::string, double>> seen;
    facetta::ModelProgress callback()
    {
        return [this](const std::string& text, double f) { seen.emplace_back(text, f); };
    }
    // Whether a report begins with `start`, and how many do.
    bool has(const std::string& start) const { return count(start) > 0; }
    int count(const std::string& start) const
    {
        int n = 0;
        for (const auto& [t, f] : seen)
            n += t.rfind(start, 0) == 0;
        return n;
    }
};

// Eight by eight checks of two colours.
QImage checkerPicture(int w, int h, QColor a = QColor(200, 60, 40), QColor b = QColor(40, 160, 200));

}  // namespace quillora::test
