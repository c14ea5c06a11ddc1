#pragma once
// The project's own head models, made from the canonical face mesh: two painted busts (a closed head
// with its face, ears, neck and shoulders), and the shapes the import tests wear (a bearded head, a
// hat, a hard mask with eye and mouth holes, a closed helmet, a piece that is all shoulders and a big
// sphere). Lengths are centimetres of the canonical face; the importer rescales them.

#include "facetta/heads/GlbWriter.h"

#include <QColor>
#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

namespace headgen {

// One closed (or open, for the mask) surface with its own material.
struct Part {
    std::vector<float> pos, nrm, uv;
    std::vector<std::uint32_t> idx;
    QColor colour = Qt::white;
    QImage picture;  // none: plain colour
    bool doubleSided = false;
};

struct Shape {
    std::vector<Part> parts;
    std::size_t triangles() const;
};

struct BustLook {
    QColor skin{222, 170, 140}, hair{92, 60, 36}, lips{178, 86, 82}, iris{70, 100, 140}, brows{70, 46, 30},
        shirt{40, 110, 170};
    bool bald = false;      // hair only at the sides and back
    bool wrinkles = false;  // lines on the forehead and beside the eyes
    bool beard = false;     // a full beard below the mouth, joined to the chin
    QColor beardColour{70, 48, 32};
    int segments = 256, rings = 128;  // the head's grid (2 x segments x rings triangles)
};

// The face mesh read from "face_geometry.json"; empty with a sentence in `error` when it cannot be read.
struct FaceGeometry {
    std::vector<float> vertices, uv;  // 468 x 3 (cm), 468 x 2 (v down)
    std::vector<std::uint32_t> triangles;
    std::string error;
    static FaceGeometry load(const std::string& file);
};

Shape bust(const FaceGeometry& face, const BustLook& look);
Shape hat();
Shape hardMask(const FaceGeometry& face);
Shape closedHelmet();
Shape shouldersOnly();
// A sphere of about `triangles` triangles (a grid of latitude rings).
Shape sphere(int triangles);

facetta::heads::GlbWriter writer(const Shape& shape);

// The two busts the 3D heads section offers, by their names.
BustLook sunlitSeaside();
BustLook elderlyMan();

}  // namespace headgen
