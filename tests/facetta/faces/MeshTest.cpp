// The mesh tables, the crop geometry and the mesh read from raw network values.

#include "facetta/faces/FaceMesh.h"
#include "facetta/faces/MeshTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <set>

using namespace facetta;

namespace {

const std::filesystem::path kModels = modelFolder();

// A mesh standing upright in the frame: the canonical face scaled by `scale` pixels around `centre`.
Mesh canonicalMesh(QPointF centre, double scale)
{
    const auto& c = canonicalFaceMesh();
    Mesh m;
    m.presence = 1;
    m.points.resize(Mesh::count);
    for (int i = 0; i < Mesh::count; ++i) {
        const int j = std::min(i, 467);  // iris points sit on vertex 467; the tables only need 468
        m.points[size_t(i)] = QVector3D(float(centre.x() + scale * c[size_t(3 * j)]),
                                        float(centre.y() + scale * c[size_t(3 * j + 1)]),
                                        float(scale * c[size_t(3 * j + 2)]));
    }
    return m;
}

class MeshTables : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(meshGeometryError(), "") << "run scripts/setup to make the face geometry file";
    }
};

}  // namespace

TEST_F(MeshTables, FaceOvalIsThePackagesClosedOutline)
{
    const auto& oval = faceOvalIndices();
    ASSERT_EQ(oval.size(), 36u);
    EXPECT_EQ(oval.front(), 10);
    EXPECT_EQ(oval.back(), 109);
    const auto g = detail::loadMeshGeometry(kModels / "face_geometry.json");
    EXPECT_EQ(g.faceOval, oval);
}

TEST_F(MeshTables, RigidPointsLeaveOutLipsLidsAndJaw)
{
    const auto& rigid = rigidMeshIndices();
    ASSERT_EQ(rigid.size(), 283u);
    EXPECT_TRUE(std::is_sorted(rigid.begin(), rigid.end()));
    EXPECT_EQ(std::set<std::uint16_t>(rigid.begin(), rigid.end()).size(), rigid.size());
    EXPECT_LT(rigid.back(), 468);
    for (int excluded : {0, 7, 13, 14, 17, 61, 152, 159, 145, 291, 466})
        EXPECT_FALSE(std::binary_search(rigid.begin(), rigid.end(), std::uint16_t(excluded))) << excluded;
    for (int kept : {1, 6, 10, 234, 454, 465, 467})
        EXPECT_TRUE(std::binary_search(rigid.begin(), rigid.end(), std::uint16_t(kept))) << kept;
}

TEST_F(MeshTables, CanonicalFaceIsNormalisedOnTheCheeks)
{
    const auto& c = canonicalFaceMesh();
    ASSERT_EQ(c.size(), 1404u);
    auto v = [&](int i) {
        return std::array<float, 3>{c[size_t(3 * i)], c[size_t(3 * i + 1)], c[size_t(3 * i + 2)]};
    };
    EXPECT_EQ(v(234), (std::array<float, 3>{-0.5f, 0.0f, 0.0f}));
    EXPECT_EQ(v(454), (std::array<float, 3>{0.5f, 0.0f, 0.0f}));
    EXPECT_NEAR(v(1)[0], 0.0, 1e-6);
    EXPECT_NEAR(v(1)[1], -0.11743, 1e-6);
    EXPECT_NEAR(v(1)[2], 0.64661, 1e-6);
    EXPECT_GT(v(10)[1], v(152)[1]);  // y up: forehead above chin
    float zMin = 1, zMax = -1;
    for (int i = 0; i < 468; ++i) {
        zMin = std::min(zMin, v(i)[2]);
        zMax = std::max(zMax, v(i)[2]);
        EXPECT_FLOAT_EQ(c[size_t(3 * i)], float(std::round(c[size_t(3 * i)] * 1e5) / 1e5));
    }
    EXPECT_NEAR(zMin, 0.0, 1e-6);
    EXPECT_NEAR(zMax, 0.654, 0.001);
}

TEST_F(MeshTables, TexturesAndTrianglesCoverTheMesh)
{
    const auto& uv = meshTextureCoords();
    const auto& tri = meshTriangles();
    ASSERT_EQ(uv.size(), 936u);
    for (float t : uv) {
        EXPECT_GE(t, 0.0f);
        EXPECT_LE(t, 1.0f);
    }
    ASSERT_EQ(tri.size() % 3, 0u);
    EXPECT_GT(tri.size() / 3, 800u);
    std::set<int> used(tri.begin(), tri.end());
    EXPECT_EQ(used.size(), 468u);
    EXPECT_LT(*used.rbegin(), 468);
}

TEST(MeshGeometryFile, MissingOrBrokenFileSaysWhy)
{
    const auto dir = std::filesystem::temp_directory_path() / "quillora-faces-geometry";
    std::filesystem::create_directories(dir);
    EXPECT_NE(detail::loadMeshGeometry(dir / "absent.json").error.find("missing"), std::string::npos);
    {
        std::ofstream(dir / "broken.json") << "{\"vertices\": [1, 2";
    }
    const auto broken = detail::loadMeshGeometry(dir / "broken.json");
    EXPECT_FALSE(broken.error.empty());
    EXPECT_TRUE(broken.canonical.empty());
    {
        std::ofstream(dir / "short.json") << R"({"vertices": [1, 2, 3], "uv": [0, 0], "triangles": [0, 0, 0]})";
    }
    EXPECT_NE(detail::loadMeshGeometry(dir / "short.json").error.find("468"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(SquareCrop, MapsFrameToCropAndBack)
{
    // 100-pixel square around (300, 200), turned 30 degrees, into a 192 crop, mirrored.
    const SquareCrop crop{{300, 200}, 100, std::numbers::pi / 6, 192, true};
    for (QPointF p : {QPointF(300, 200), QPointF(250, 240), QPointF(1000, -40)}) {
        const QPointF back = crop.toFrame(crop.toCrop(p).x(), crop.toCrop(p).y());
        EXPECT_NEAR(back.x(), p.x(), 1e-9);
        EXPECT_NEAR(back.y(), p.y(), 1e-9);
    }
    EXPECT_NEAR(crop.toCrop({300, 200}).x(), 96, 1e-9);
    // Without turn or mirror, frame y up is crop y down.
    const SquareCrop upright{{300, 200}, 100, 0, 100, false};
    EXPECT_NEAR(upright.toCrop({300, 240}).y(), 10, 1e-9);
    EXPECT_NEAR(upright.toCrop({340, 200}).x(), 90, 1e-9);
}

TEST(SquareCrop, CutsThePictureWithBlackOutside)
{
    // A 200x100 picture: top half red, bottom half blue (rows run down; frame y up).
    cv::Mat pic(100, 200, CV_8UC4, cv::Scalar(255, 0, 0, 255));
    pic.rowRange(0, 50).setTo(cv::Scalar(0, 0, 255, 255));
    cv::Mat out;
    // Centred on the picture's right edge: the right half of the crop lies outside.
    cropSquare(pic, SquareCrop{{200, 50}, 40, 0, 40, false}, out);
    ASSERT_EQ(out.size(), cv::Size(40, 40));
    EXPECT_EQ(out.at<cv::Vec4b>(5, 35), cv::Vec4b(0, 0, 0, 255));
    EXPECT_EQ(out.at<cv::Vec4b>(5, 5), cv::Vec4b(0, 0, 255, 255));   // upper part is the top (red)
    EXPECT_EQ(out.at<cv::Vec4b>(35, 5), cv::Vec4b(255, 0, 0, 255));  // lower part is blue
}

TEST(MeshFromNetwork, NeedsEnoughValuesAndUsesTheFirst1434)
{
    const SquareCrop crop{{500, 400}, 192, 0, 192, false};
    std::vector<float> values(1434, 96.0f);
    EXPECT_TRUE(FaceMesh::fromNetwork(values, 0.0f, crop));
    EXPECT_FALSE(FaceMesh::fromNetwork(std::span<const float>(values.data(), 1433), 0.0f, crop));
    values.resize(1500, -1000.0f);
    const auto longer = FaceMesh::fromNetwork(values, 0.0f, crop);
    ASSERT_TRUE(longer);
    ASSERT_EQ(longer->points.size(), 478u);
    EXPECT_NEAR(longer->points.back().x(), 500, 1e-3);  // the crop centre maps to the given centre
    EXPECT_NEAR(longer->points.back().y(), 400, 1e-3);
}

TEST(MeshFromNetwork, PresenceIsTheLogisticOfTheScore)
{
    const SquareCrop crop{{0, 0}, 96, 0, 192, false};
    std::vector<float> values(1434, 0.0f);
    values[2] = 10;  // z in crop pixels, halved at this scale
    EXPECT_FLOAT_EQ(FaceMesh::fromNetwork(values, std::nullopt, crop)->presence, 0.5f);
    EXPECT_NEAR(FaceMesh::fromNetwork(values, 2.0f, crop)->presence, 1 / (1 + std::exp(-2.0)), 1e-6);
    EXPECT_FLOAT_EQ(FaceMesh::fromNetwork(values, 0.0f, crop)->points[0].z(), 5.0f);
    // crop pixel (0, 0) is the top-left corner: frame (-48, +48) around the centre
    EXPECT_NEAR(FaceMesh::fromNetwork(values, 0.0f, crop)->points[0].y(), 48, 1e-4);
}

TEST(MeshCropBox, ReachesFromTheEyesTowardsTheChin)
{
    Face f;
    f.eyeA = {100, 200};
    f.eyeB = {140, 200};
    f.chin = {120, 120};  // 80 below the eye midpoint
    const MeshBox b = meshCropBox(f);
    EXPECT_NEAR(b.center.x(), 120, 1e-9);
    EXPECT_NEAR(b.center.y(), 200 - 0.35 * 80, 1e-9);
    EXPECT_NEAR(b.side, 2.1 * 80, 1e-9);
    f.chin = {120, 190};  // short reach: raised to 1.5 eye distances
    EXPECT_NEAR(meshCropBox(f).side, 2.1 * 60, 1e-9);
    f.roll = std::numbers::pi / 2;  // turned a quarter: down is +x
    EXPECT_NEAR(meshCropBox(f).center.x(), 120 + 0.35 * 60, 1e-9);
}

TEST_F(MeshTables, FaceBoxAndHeadPoseOfAnUprightFace)
{
    const Mesh m = canonicalMesh({400, 300}, 200);
    const MeshBox box = meshFaceBox(m);
    EXPECT_NEAR(box.angle, 0, 1e-3);
    EXPECT_NEAR(box.center.x(), 400, 1.0);
    EXPECT_GE(box.side, 1.5 * 200);  // at least 1.5 cheek spans
    for (int i : faceOvalIndices()) {
        const QPointF p = m.point(i);
        EXPECT_LT(std::abs(p.x() - box.center.x()), box.side / 2);
        EXPECT_LT(std::abs(p.y() - box.center.y()), box.side / 2);
    }
    const HeadPose pose = meshHeadPose(m, {400, 300}, 0);
    EXPECT_NEAR(pose.sinY, 0, 1e-3);
    EXPECT_NEAR(pose.sinP, 0, 0.35);
    EXPECT_NEAR(pose.sideA, 1, 0.1);
    EXPECT_NEAR(pose.sideB, 1, 0.1);
    EXPECT_GT(pose.anchorY, 0);  // the crown is above the centre
    EXPECT_NEAR(meshPointDistance(Mesh::cheekA, Mesh::cheekB, m), 200, 1e-3);
}

TEST_F(MeshTables, StrongTurnDrivesOneSideToItsLimit)
{
    Mesh m = canonicalMesh({400, 300}, 200);
    // Turn the head 60 degrees about the vertical axis.
    const double a = std::numbers::pi / 3;
    for (QVector3D& p : m.points) {
        const double x = p.x() - 400, z = p.z();
        p.setX(float(400 + std::cos(a) * x + std::sin(a) * z));
        p.setZ(float(-std::sin(a) * x + std::cos(a) * z));
    }
    const HeadPose pose = meshHeadPose(m, {400, 300}, 0);
    EXPECT_GT(std::abs(pose.sinY), 0.5);
    EXPECT_TRUE(pose.sideA == 1.5 || pose.sideB == 1.5 || pose.sideA == 0.2 || pose.sideB == 0.2);
}
