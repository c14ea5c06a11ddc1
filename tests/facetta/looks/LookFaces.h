#pragma once
// Faces and meshes for the look tests, made from the canonical face (y up, picture pixels).
#include "facetta/faces/Face.h"
#include "facetta/faces/FaceMesh.h"
#include "facetta/faces/MeshTables.h"

#include <algorithm>

namespace looks_test {

// The canonical face standing upright, scaled so its cheeks lie `scale` pixels apart, around `centre`.
inline facetta::Mesh canonicalMesh(QPointF centre, double scale, double scaleY = 0)
{
    const auto& c = facetta::canonicalFaceMesh();
    facetta::Mesh m;
    m.presence = 1;
    m.points.resize(facetta::Mesh::count);
    const double sy = scaleY > 0 ? scaleY : scale;
    for (int i = 0; i < facetta::Mesh::count; ++i) {
        const int j = std::min(i, 467);
        m.points[size_t(i)] = QVector3D(float(centre.x() + scale * c[size_t(3 * j)]),
                                        float(centre.y() + sy * c[size_t(3 * j + 1)]),
                                        float(scale * c[size_t(3 * j + 2)]));
    }
    return m;
}

inline std::vector<QPointF> points(const facetta::Mesh& m)
{
    std::vector<QPointF> p;
    for (const auto& v : m.points)
        p.emplace_back(v.x(), v.y());
    return p;
}

// The face measured from a mesh in a picture of the given size.
inline facetta::Face faceOf(const facetta::Mesh& m, QSizeF size)
{
    return *facetta::Face::fromLandmarks(facetta::landmarksFromMesh(m, size), size);
}

}  // namespace looks_test
