// The converted networks on real photos (made by setup): a person, a cat, noise, and a short clip of
// the person moving, made here by shifting the photo over a background.

#include "facetta/faces/FaceMesh.h"
#include "facetta/faces/FaceTracker.h"
#include "facetta/faces/Inference.h"
#include "facetta/image/Parallel.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <fstream>
#include <numbers>
#include <optional>
#include <thread>

using namespace facetta;

namespace {

const std::filesystem::path kSource(QUILLORA_SOURCE_DIR);
const std::filesystem::path kModels = modelFolder();

cv::Mat photo(const char* name)
{
    const auto path = kSource / "resources" / "media" / "generated" / name;
    cv::Mat bgr = cv::imread(path.string(), cv::IMREAD_COLOR);
    cv::Mat bgra;
    if (!bgr.empty())
        cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    return bgra;
}

// The astronaut photo on a grey 1280x720 frame with its top-left corner at (x, y), turned by `degrees`
// (counter-clockwise on screen) about her face.
cv::Mat clipFrame(const cv::Mat& astronaut, int x, int y, double degrees = 0)
{
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(225, 112), degrees, 1.0);
    m.at<double>(0, 2) += x;
    m.at<double>(1, 2) += y;
    cv::Mat frame;
    cv::warpAffine(astronaut, frame, m, cv::Size(1280, 720), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(90, 100, 110, 255));
    return frame;
}

bool insideSquare(QPointF p, const MeshBox& box)
{
    const QPointF d = p - box.center;
    const double c = std::cos(box.angle), s = std::sin(box.angle);
    return std::abs(c * d.x() + s * d.y()) <= box.side / 2 && std::abs(-s * d.x() + c * d.y()) <= box.side / 2;
}

class RealPictures : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Inference::setThreads(0);
        astronaut = photo("astronaut.png");
        chelsea = photo("chelsea.png");
        tracker = std::make_unique<FaceTracker>(kModels);
        std::string error;
        mesher = FaceMesh::create(kModels, &error);
    }
    static void TearDownTestSuite()
    {
        tracker.reset();
        mesher.reset();
    }
    void SetUp() override
    {
        ASSERT_FALSE(astronaut.empty()) << "test photos missing: run scripts/setup";
        ASSERT_FALSE(chelsea.empty()) << "test photos missing: run scripts/setup";
        ASSERT_TRUE(tracker->available()) << tracker->unavailableReason();
        ASSERT_TRUE(mesher);
        tracker->detectEvery = 1;
        tracker->analysisWidth = 960;
    }
    static inline cv::Mat astronaut, chelsea;
    static inline std::unique_ptr<FaceTracker> tracker;
    static inline std::unique_ptr<FaceMesh> mesher;
};

}  // namespace

TEST_F(RealPictures, AstronautFoundOnceWithEyesAboveMouth)
{
    const auto r = tracker->track(astronaut, true, false, {0, 0}, true, {}, false);
    ASSERT_EQ(r.faces.size(), 1u);
    const Face& f = r.faces[0];
    EXPECT_TRUE(r.full);
    EXPECT_FALSE(f.isPet);
    EXPECT_GT(f.eyeA.y(), f.mouth.y());
    EXPECT_GT(f.eyeB.y(), f.mouth.y());
    EXPECT_GT(f.noseTip.y(), f.mouth.y());
    EXPECT_GT(f.mouth.y(), f.chin.y());
    EXPECT_LT(f.eyeA.x(), f.eyeB.x());
    // Her face is in the upper middle of the 512x512 photo (frame y up).
    EXPECT_NEAR(f.center.x(), 225, 25);
    EXPECT_NEAR(f.center.y(), 400, 30);
    EXPECT_NEAR(f.roll, 0, 0.2);
    EXPECT_GT(f.eyeDistance(), 30);
    EXPECT_LT(f.eyeDistance(), 60);
    EXPECT_GT(f.faceW, f.eyeDistance());
    // The mesh the face was measured from comes with it.
    ASSERT_EQ(r.meshes.size(), 1u);
    ASSERT_TRUE(r.meshes[0]);
    EXPECT_EQ(r.meshes[0]->points.size(), 478u);
    EXPECT_GT(r.meshes[0]->presence, 0.9f);
    const MeshBox box = meshCropBox(f);
    for (int i = 0; i < Mesh::count; ++i)
        EXPECT_TRUE(insideSquare(r.meshes[0]->point(i), box)) << "point " << i;
}

TEST_F(RealPictures, MeshPointsLieInsideTheFaceBox)
{
    const auto face = tracker->detectOne(astronaut);
    ASSERT_TRUE(face);
    const MeshBox box = meshCropBox(*face);
    const auto mesh = mesher->predict(astronaut, box.center, box.side, box.angle);
    ASSERT_TRUE(mesh);
    EXPECT_GT(mesh->presence, 0.9f);
    ASSERT_EQ(mesh->points.size(), 478u);
    for (int i = 0; i < Mesh::count; ++i)
        EXPECT_TRUE(insideSquare(mesh->point(i), box)) << "point " << i;
    // The topology: forehead above nose above chin, iris centres near their eyes.
    EXPECT_GT(mesh->point(Mesh::forehead).y(), mesh->point(Mesh::noseTip).y());
    EXPECT_GT(mesh->point(Mesh::noseTip).y(), mesh->point(Mesh::chin).y());
    EXPECT_LT(meshPointDistance(468, 159, *mesh), face->eyeDistance() * 0.5);
    EXPECT_LT(meshPointDistance(473, 386, *mesh), face->eyeDistance() * 0.5);
    EXPECT_GT(mesher->lastMs(), 0);
    const MeshBox oval = meshFaceBox(*mesh);
    EXPECT_NEAR(oval.center.x(), box.center.x(), box.side * 0.2);
}

// A thread of one core runs both eyes through one network, one with a second core each eye through its
// own side by side: the same networks, so the same mesh to the last bit.
TEST_F(RealPictures, EyesOnOneThreadOrTwoGiveTheSameMesh)
{
    const auto face = tracker->detectOne(astronaut);
    ASSERT_TRUE(face);
    const MeshBox box = meshCropBox(*face);
    auto predictOn = [&](int threads) {
        std::optional<Mesh> mesh;
        std::thread run([&] {
            image::keepThreadToItself(threads);
            mesh = mesher->predict(astronaut, box.center, box.side, box.angle);
            image::keepThreadToItself(0);
        });
        run.join();
        return mesh;
    };
    const auto one = predictOn(1), two = predictOn(2), oneAgain = predictOn(1);
    ASSERT_TRUE(one && two && oneAgain);
    ASSERT_EQ(one->points.size(), 478u);
    ASSERT_EQ(two->points.size(), 478u);
    for (size_t i = 0; i < one->points.size(); ++i) {
        EXPECT_EQ(one->points[i], two->points[i]) << "point " << i;
        EXPECT_EQ(one->points[i], oneAgain->points[i]) << "point " << i;
    }
    // The two eyes' irises are their own, not one eye's twice.
    EXPECT_GT(meshPointDistance(468, 473, *one), face->eyeDistance() * 0.5);
}

TEST_F(RealPictures, MeshOfAnEmptyCropHasLowPresence)
{
    const cv::Mat wall(400, 400, CV_8UC4, cv::Scalar(120, 130, 140, 255));
    const auto mesh = mesher->predict(wall, {200, 200}, 200, 0);
    ASSERT_TRUE(mesh);
    EXPECT_LT(mesh->presence, 0.5f);
    EXPECT_EQ(mesh->points.size(), 478u);
}

TEST_F(RealPictures, MeshSideLimit)
{
    EXPECT_FALSE(mesher->predict(astronaut, {225, 390}, 8.0, 0));
    EXPECT_TRUE(mesher->predict(astronaut, {225, 390}, 8.5, 0));
}

TEST_F(RealPictures, NoiseHasNoFaceAndNoPet)
{
    cv::Mat noise(480, 640, CV_8UC4);
    cv::RNG rng(7);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    const auto r = tracker->track(noise, true, true, {0, 0}, true, {}, true);
    EXPECT_TRUE(r.faces.empty());
    EXPECT_FALSE(tracker->detectOne(noise));
}

TEST_F(RealPictures, CatIsFoundAsAPet)
{
    // Pets are searched on every second call: the first call runs the detector, the second holds the pet.
    FaceTracker fresh(kModels);
    for (int i = 0; i < 2; ++i) {
        const auto r = fresh.track(chelsea, true, true, {0, 0}, true, {}, false);
        ASSERT_FALSE(r.faces.empty());
        for (const Face& f : r.faces)
            EXPECT_TRUE(f.isPet);
        const Face& cat = r.faces[0];
        EXPECT_GT(cat.eyeDistance(), 6);
        EXPECT_TRUE(QRectF(0, 0, chelsea.cols, chelsea.rows).contains(cat.center));
    }
    // Without the pets flag the cat is no face.
    EXPECT_TRUE(fresh.track(chelsea, true, false, {0, 0}, true, {}, false).faces.empty());
}

TEST_F(RealPictures, MovingFaceIsFollowedBySeededPasses)
{
    tracker->detectEvery = 3;
    tracker->analysisWidth = 640;
    const auto first = tracker->track(clipFrame(astronaut, 100, 100), true, false, {0, 0}, true, {}, false);
    ASSERT_EQ(first.faces.size(), 1u);
    const QPointF start = first.faces[0].center;
    const double roll0 = first.faces[0].roll;
    std::vector<bool> full;
    for (int i = 1; i <= 7; ++i) {
        // 12 pixels right, 4 up and 3 degrees of head tilt per frame.
        const auto r = tracker->track(clipFrame(astronaut, 100 + 12 * i, 100 - 4 * i, 3.0 * i), false, false, {0, 0},
                                      true, {}, false);
        full.push_back(r.full);
        ASSERT_EQ(r.faces.size(), 1u) << "frame " << i;
        EXPECT_NEAR(r.faces[0].roll, roll0 + 3.0 * i * std::numbers::pi / 180, 0.06) << "frame " << i;
        // The face centre sits a little below the eyes, so the tilt moves it a little too.
        EXPECT_NEAR(r.faces[0].center.x(), start.x() + 12 * i, 8) << "frame " << i;
        EXPECT_NEAR(r.faces[0].center.y(), start.y() + 4 * i, 8) << "frame " << i;
    }
    EXPECT_EQ(full, (std::vector<bool>{false, false, true, false, false, true, false}));
}

TEST_F(RealPictures, HintFindsASmallFaceTheWholePictureMisses)
{
    // The photo shrunk to a small face in a large frame: the hint's region search finds it.
    cv::Mat small;
    cv::resize(astronaut, small, cv::Size(160, 160), 0, 0, cv::INTER_AREA);
    cv::Mat frame(1080, 1920, CV_8UC4, cv::Scalar(90, 100, 110, 255));
    small.copyTo(frame(cv::Rect(1500, 700, 160, 160)));
    tracker->analysisWidth = 640;
    // Face centre in frame pixels (y up): about (1500 + 70, 1080 - 700 - 35).
    const QPointF hint(1570, 345);
    const auto r = tracker->track(frame, true, false, {0, 0}, true, {{hint, 30}}, false);
    ASSERT_EQ(r.faces.size(), 1u);
    EXPECT_LT(std::hypot(r.faces[0].center.x() - hint.x(), r.faces[0].center.y() - hint.y()), 30);
}

TEST_F(RealPictures, QuarterFromTheAnalysisPictureFindsWhatTheFrameFinds)
{
    // Faces of several sizes in the upper-left quarter of a 1080p frame: the quarter's pixels taken from
    // the 640-wide analysis copy find each face where the frame's own pixels do.
    auto* finder = static_cast<NeuralFaceFinder*>(tracker->finder());
    const QRectF quarter(0, 0.444, 0.556, 0.556);
    for (const int side : {320, 400, 480}) {
        cv::Mat small;
        cv::resize(astronaut, small, cv::Size(side, side), 0, 0, cv::INTER_AREA);
        cv::Mat frame(1080, 1920, CV_8UC4, cv::Scalar(90, 100, 110, 255));
        small.copyTo(frame(cv::Rect(150, 60, side, side)));
        cv::Mat analysis;
        cv::resize(frame, analysis, cv::Size(640, 360), 0, 0, cv::INTER_AREA);
        std::vector<FaceObservation> fromFrame, fromCopy;
        ASSERT_TRUE(finder->facesInRegion(frame, quarter, fromFrame));
        ASSERT_TRUE(finder->facesInRegionWith(frame, analysis, 3.0, quarter, fromCopy));
        ASSERT_EQ(fromFrame.size(), 1u) << side;
        ASSERT_EQ(fromCopy.size(), 1u) << side;
        const QPointF a = fromFrame[0].box.center(), b = fromCopy[0].box.center();
        EXPECT_LT(std::hypot(a.x() - b.x(), a.y() - b.y()), 0.05 * side) << side;
        EXPECT_NEAR(fromCopy[0].box.width(), fromFrame[0].box.width(), 0.08 * fromFrame[0].box.width()) << side;
    }
}

TEST(Inference, MissingAndBrokenModelsSayWhy)
{
    const auto dir = std::filesystem::temp_directory_path() / "quillora-faces-inference";
    std::filesystem::create_directories(dir);
    std::string error;
    EXPECT_FALSE(Inference::load(dir, models::faceMesh(), &error));
    EXPECT_NE(error.find("facemesh.onnx"), std::string::npos) << error;
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    {
        std::ofstream(dir / "facemesh.onnx") << "not a network";
    }
    error.clear();
    EXPECT_FALSE(Inference::load(dir, models::faceMesh(), &error));
    EXPECT_FALSE(error.empty());
    std::string meshError;
    EXPECT_FALSE(FaceMesh::create(dir, &meshError));
    EXPECT_FALSE(meshError.empty());
    std::filesystem::remove_all(dir);
}

TEST(Inference, SelfieMaskCoversThePerson)
{
    const cv::Mat astronaut = photo("astronaut.png");
    ASSERT_FALSE(astronaut.empty()) << "test photos missing: run scripts/setup";
    auto net = Inference::load(kModels, models::selfie());
    ASSERT_TRUE(net);
    ASSERT_TRUE(net->run(astronaut));
    const cv::Mat& mask = net->output(0);
    ASSERT_EQ(mask.dims, 4);
    ASSERT_EQ(mask.size[2], 256);
    const float* m = mask.ptr<float>();
    EXPECT_GT(m[150 * 256 + 110], 0.7f);  // her suit, middle left
    EXPECT_GT(m[50 * 256 + 112], 0.7f);   // her face
    EXPECT_LT(m[20 * 256 + 240], 0.3f);   // the wall at the top right
}

TEST(Inference, DetectorTakesItsPictureAsIsInEitherLayout)
{
    const cv::Mat astronaut = photo("astronaut.png");
    ASSERT_FALSE(astronaut.empty());
    // BlazeFace wants NHWC, the mesh NCHW; both see the same picture.
    auto detector = Inference::load(kModels, models::blazeFace());
    ASSERT_TRUE(detector);
    ASSERT_EQ(detector->spec().layout, TensorLayout::NHWC);
    ASSERT_TRUE(detector->run(astronaut));
    float best = -100;
    for (int i = 0; i < 2; ++i) {
        const cv::Mat& s = detector->output(size_t(i));
        for (size_t k = 0; k < s.total(); ++k)
            best = std::max(best, s.ptr<float>()[k]);
    }
    EXPECT_GT(1 / (1 + std::exp(-best)), 0.9);
    // Grey pictures are spread over the three channels.
    cv::Mat grey;
    cv::cvtColor(astronaut, grey, cv::COLOR_BGRA2GRAY);
    EXPECT_TRUE(detector->run(grey));
}
