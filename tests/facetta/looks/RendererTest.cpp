// The look renderer with a counting mesh runner: what runs at each strength, the mesh kept from frame
// to frame, the fallback makeup of a lost frame, and the network looks' amounts.
#include "LookFaces.h"

#include "facetta/looks/LookRenderer.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

using namespace facetta;
using namespace looks_test;

namespace {

class CountingRunner : public MeshRunner {
public:
    std::optional<Mesh> mesh;
    int calls = 0;
    std::optional<Mesh> predict(const image::Img&, const MeshBox&) override
    {
        ++calls;
        return mesh;
    }
    double lastMs() const override { return 3; }
};

// Adds a fixed amount of red to the whole square.
class RedderNet : public LookNetwork {
public:
    bool takesMasculine() const override { return false; }
    bool run(const cv::Mat& crop, std::optional<float>, cv::Mat& out) override
    {
        crop.copyTo(out);
        cv::add(out, cv::Scalar(0, 0, 100, 0), out);
        return true;
    }
};

struct Scene {
    Mesh mesh = canonicalMesh({200, 200}, 200);
    Face face = faceOf(mesh, {400, 400});
    cv::Mat px{400, 400, CV_8UC4, cv::Scalar(120, 140, 180, 255)};
    image::Img pic = image::Img::wrap(px);
    CountingRunner runner;
    bool withNetwork = true;
    LookRenderer renderer{[this]() -> MeshRunner* { return &runner; },
                          [this](bool old) {
                              return withNetwork ? GlamNet::make(std::make_unique<RedderNet>(), 1.0, old ? 0.3 : 1.0)
                                                 : nullptr;
                          }};
    Scene()
    {
        // Some texture, so smoothing and warps have something to move.
        cv::randu(px, cv::Scalar(100, 120, 160, 255), cv::Scalar(140, 160, 200, 255));
        for (int r = 0; r < px.rows; ++r)
            for (int c = 0; c < px.cols; ++c)
                px.at<cv::Vec4b>(r, c)[3] = 255;
        runner.mesh = mesh;
    }
};

}  // namespace

TEST(LookRenderer, StrengthZeroRunsNothing)
{
    Scene s;
    const cv::Mat before = s.px.clone();
    std::vector<double> meshMs;
    s.renderer.apply(s.pic, s.face, {Look::bold, 0, false, 1}, {&meshMs, nullptr});
    s.renderer.apply(s.pic, s.face, {Look::bold, -2, false, 1});
    s.renderer.apply(s.pic, s.face, {Look::natural, std::nan(""), false, 1});
    EXPECT_EQ(s.runner.calls, 0);
    EXPECT_TRUE(meshMs.empty());
    EXPECT_EQ(cv::norm(s.px, before, cv::NORM_INF), 0);
}

TEST(LookRenderer, FollowsTheMeshAndShowsFallbackMakeupOnALostFrame)
{
    Scene s;
    std::vector<double> meshMs;
    const cv::Mat before = s.px.clone();
    s.renderer.apply(s.pic, s.face, {Look::bold, 1, false, 1}, {&meshMs, nullptr});
    EXPECT_EQ(s.runner.calls, 1);  // the face's landmark crop
    EXPECT_TRUE(s.renderer.lastMakeupFromMesh());
    EXPECT_EQ(meshMs, std::vector<double>{3});
    EXPECT_GT(cv::norm(s.px, before, cv::NORM_L1), 0);

    s.runner.mesh.reset();  // lost: the mesh's own crop, then the landmark crop, both fail
    s.renderer.apply(s.pic, s.face, {Look::bold, 1, false, 2}, {&meshMs, nullptr});
    EXPECT_EQ(s.runner.calls, 3);
    EXPECT_FALSE(s.renderer.lastMakeupFromMesh());
    EXPECT_FALSE(s.renderer.lookMesh());
    EXPECT_EQ(meshMs.size(), 1u);

    s.runner.mesh = s.mesh;  // found again from the landmark crop
    s.renderer.apply(s.pic, s.face, {Look::bold, 1, false, 3}, {&meshMs, nullptr});
    EXPECT_EQ(s.runner.calls, 4);
    EXPECT_TRUE(s.renderer.lastMakeupFromMesh());
}

TEST(LookRenderer, DistrustsShortBrokenOrFarMeshes)
{
    const Mesh good = canonicalMesh({200, 200}, 200);
    const QPointF m = (good.point(33) + good.point(263)) / 2;
    const double d = 100;
    EXPECT_TRUE(meshTrustedNear(good, m, d));
    Mesh shortMesh = good;
    shortMesh.points.resize(466);
    EXPECT_FALSE(meshTrustedNear(shortMesh, m, d));
    Mesh broken = good;
    broken.points[10].setX(std::nanf(""));
    EXPECT_FALSE(meshTrustedNear(broken, m, d));
    EXPECT_FALSE(meshTrustedNear(good, m + QPointF(0.7 * d, 0), d));
    Mesh unsure = good;
    unsure.presence = 0.5f;
    EXPECT_FALSE(meshTrustedNear(unsure, m, d));
}

TEST(LookRenderer, FlatFaceSkipsTheNarrowWarps)
{
    Scene s;
    s.face.faceW = 0;  // the slimming ellipses have no width
    s.renderer.apply(s.pic, s.face, {Look::bold, 1, false, 1});
    const cv::Scalar mean = cv::mean(s.px);
    EXPECT_GT(mean[2], 150);  // no black holes from a division by zero
}

TEST(LookRenderer, NarrowWarpPullsTowardsTheCentreLine)
{
    const QPointF c(100, 100), ax(1, 0);
    EXPECT_EQ(narrowSource(c, c, ax, 50, 50, 0.2), c);
    const QPointF inside = narrowSource({110, 100}, c, ax, 50, 50, 0.2);
    EXPECT_GT(inside.x(), 110);  // content from further out
    EXPECT_EQ(narrowSource({160, 100}, c, ax, 50, 50, 0.2), QPointF(160, 100));
}

TEST(LookRenderer, NetworkAmountsFollowTheLook)
{
    auto redAt = [](Look look, double strength) {
        Scene s;
        s.px.setTo(cv::Scalar(120, 140, 100, 255));
        const QPointF cheek = s.mesh.point(50);
        s.renderer.apply(s.pic, s.face, {look, strength, false, 1});
        return s.pic.rgbaAt(int(cheek.x()), int(cheek.y())).r - 100 / 255.f;
    };
    // Glamour: strength / 1.5; old: the strength itself, both added at most in full.
    EXPECT_NEAR(redAt(Look::glamour, 1) / redAt(Look::glamour, 1.5), 2.0 / 3.0, 0.02);
    EXPECT_NEAR(redAt(Look::old, 2), redAt(Look::old, 1), 1e-6);
    EXPECT_GT(redAt(Look::old, 1), 0.3);
}

TEST(LookRenderer, NetworkLookWithoutItsNetworkLeavesThePicture)
{
    Scene s;
    s.withNetwork = false;
    const cv::Mat before = s.px.clone();
    s.renderer.apply(s.pic, s.face, {Look::glamour, 1, false, 1});
    EXPECT_EQ(cv::norm(s.px, before, cv::NORM_INF), 0);
    EXPECT_EQ(s.runner.calls, 0);
}
