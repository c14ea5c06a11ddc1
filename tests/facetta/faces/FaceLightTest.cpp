// The face light measured on the middle of a flat face laid out as the mesh's texture.
#include "facetta/faces/FaceLight.h"
#include "facetta/faces/MeshTables.h"

#include <gtest/gtest.h>

#include <QPointF>

using namespace facetta;

namespace {

// Lays the face texture coordinates out as a flat, square mesh and checks that light measured on a
// uniformly coloured picture follows its brightness, waits between measurements and blends each
// new value into the old one.
std::vector<QVector3D> flatMesh(double size, QPointF at)
{
    const auto& uv = faceMeshTexture();
    std::vector<QVector3D> m;
    for (int i = 0; i < 468; ++i)
        m.emplace_back(float(at.x() + uv[2 * i] * size), float(at.y() + uv[2 * i + 1] * size), 0.f);
    return m;
}

TEST(FaceLight, MeasuredEverySixFramesAndSmoothed)
{
    image::Img picture = image::Img::clear({0, 0, 300, 300});
    picture.px.setTo(cv::Scalar(128, 128, 128, 255));
    const auto mesh = flatMesh(250, {20, 20});
    double lum = 0;
    std::int64_t at = 0;
    measureFaceLight(lum, at, 10, picture, mesh);
    EXPECT_NEAR(lum, 128 / 255.0, 1e-3);
    EXPECT_EQ(at, 10);
    picture.px.setTo(cv::Scalar(255, 255, 255, 255));
    measureFaceLight(lum, at, 15, picture, mesh);  // too soon
    EXPECT_NEAR(lum, 128 / 255.0, 1e-3);
    // Six frames after 10, so the measurement runs: 0.3 of white (1.0) plus 0.7 of the previous
    // 0.502 gives about 0.651.
    measureFaceLight(lum, at, 16, picture, mesh);
    EXPECT_NEAR(lum, 0.3 * 1.0 + 0.7 * (128 / 255.0), 1e-3);
}

}  // namespace
