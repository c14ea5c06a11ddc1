// Large frames are analysed on a reduced copy and what is found there is mapped back to full-size
// frame pixels: the factor by size, the pixel-centre mapping, and a real face search on a 4K frame
// against the same search on its 1080p copy.

#include "facetta/engine/AnalysisFrame.h"
#include "facetta/engine/TrackAndMask.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>

namespace facetta {
namespace {

struct SizeCase {
    int width, height, factor;
};

class AnalysisFactor : public testing::TestWithParam<SizeCase> {};

TEST_P(AnalysisFactor, ReducesOnlyFramesBeyondFullHd)
{
    const SizeCase c = GetParam();
    EXPECT_EQ(AnalysisFrame::factorFor(c.width, c.height), c.factor);
    cv::Mat frame(c.height, c.width, CV_8UC4, cv::Scalar(10, 20, 30, 255)), scratch;
    const AnalysisFrame a(frame, scratch);
    EXPECT_EQ(a.reduced(), c.factor > 1);
    EXPECT_LE(std::max(a.picture().cols, a.picture().rows), AnalysisFrame::longestSide);
    EXPECT_EQ(a.picture().at<cv::Vec4b>(0, 0), cv::Vec4b(10, 20, 30, 255));
}

INSTANTIATE_TEST_SUITE_P(Sizes, AnalysisFactor,
                         testing::Values(SizeCase{1280, 720, 1}, SizeCase{1920, 1080, 1}, SizeCase{1080, 1920, 1},
                                         SizeCase{2560, 1440, 2}, SizeCase{3840, 2160, 2}, SizeCase{2160, 3840, 2},
                                         SizeCase{5760, 3240, 3}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST(AnalysisFrame, ReducedPixelMapsToTheCentreOfItsBlock)
{
    // A bright 2×2 block at columns 100–101 and rows 200–201 of a 4K frame: its centre is at
    // x = 100.5 and, rows counting down from y = H, y = 2160 − 200.5.
    cv::Mat frame(2160, 3840, CV_8UC4, cv::Scalar(0, 0, 0, 255)), scratch;
    frame(cv::Rect(100, 200, 2, 2)).setTo(cv::Scalar(255, 255, 255, 255));
    const AnalysisFrame a(frame, scratch);
    ASSERT_EQ(a.picture().size(), cv::Size(1920, 1080));
    EXPECT_EQ(a.picture().at<cv::Vec4b>(100, 50)[0], 255);
    EXPECT_EQ(a.picture().at<cv::Vec4b>(100, 51)[0], 0);
    const QPointF centre = a.toFull(QPointF(50, 1080 - 100));
    EXPECT_DOUBLE_EQ(centre.x(), 100.5);
    EXPECT_DOUBLE_EQ(centre.y(), 2160 - 200.5);
    const QPointF p(1234.25, 987.5);
    EXPECT_NEAR(a.toFull(a.toReduced(p)).x(), p.x(), 1e-9);
    EXPECT_NEAR(a.toFull(a.toReduced(p)).y(), p.y(), 1e-9);
}

// A mask runner that notes the size of the pictures it is given.
class SizeNotingRunner : public PersonMaskRunner {
public:
    cv::Size seen;
    std::optional<cv::Mat> run(const cv::Mat& bgra, Quality, bool, std::string&) override
    {
        seen = bgra.size();
        return cv::Mat(36, 64, CV_8UC1, cv::Scalar(255));
    }
};

platform::PixelBufferRef bufferOf(const cv::Mat& picture)
{
    auto b = platform::PixelBuffer::create(picture.cols, picture.rows);
    for (int y = 0; y < picture.rows; ++y)
        std::memcpy(b->row(y), picture.ptr(y), 4 * static_cast<std::size_t>(picture.cols));
    return b;
}

TEST(AnalysisFrame, FaceOnA4kFrameLandsWhereItsFullHdCopyPutsIt)
{
    const cv::Mat bgr = cv::imread((std::filesystem::path(QUILLORA_SOURCE_DIR) / "resources" / "media" /
                                    "generated" / "astronaut.png")
                                       .string());
    ASSERT_FALSE(bgr.empty()) << "test photos missing: run scripts/setup";
    FaceTracker tracker;
    ASSERT_TRUE(tracker.available()) << tracker.unavailableReason();
    // The photo at twice its size on a grey 4K frame, right of centre, and the frame's 1080p copy.
    cv::Mat uhd(2160, 3840, CV_8UC4, cv::Scalar(90, 100, 110, 255)), photo, fullHd;
    cv::cvtColor(bgr, photo, cv::COLOR_BGR2BGRA);
    cv::resize(photo, uhd(cv::Rect(2000, 600, 2 * photo.cols, 2 * photo.rows)),
               cv::Size(2 * photo.cols, 2 * photo.rows), 0, 0, cv::INTER_CUBIC);
    cv::resize(uhd, fullHd, cv::Size(1920, 1080), 0, 0, cv::INTER_AREA);

    const FaceTracker::Result small = tracker.track(fullHd, true, false, {}, true, {}, false);
    ASSERT_EQ(small.faces.size(), 1u);
    ASSERT_TRUE(small.meshes.at(0));

    auto runner = std::make_unique<SizeNotingRunner>();
    SizeNotingRunner& masks = *runner;
    Segmentation segmentation(std::move(runner));
    FaceTracker fresh;  // a second tracker, so the 4K search starts from the same state
    TrackAndMask jobs(
        [&fresh](const cv::Mat& frame, bool findAll, bool pets, QPointF near, bool useFirst,
                 const std::vector<FaceTracker::Hint>& hints,
                 bool quarter) { return fresh.track(frame, findAll, pets, near, useFirst, hints, quarter); },
        segmentation, [] { return 0.0; });
    TrackAndMask::Inputs in;
    in.maskNeeded = true;
    in.allFaces = true;
    FrameTiming timing;
    const TrackAndMask::Output out = jobs.step(bufferOf(uhd), in, timing);

    EXPECT_EQ(masks.seen, cv::Size(1920, 1080));
    ASSERT_EQ(out.faces.size(), 1u);
    const Face& big = out.faces[0];
    const Face& want = small.faces[0];
    // Full-size pixel = 2 × reduced pixel, moved to the centre of its 2×2 block.
    auto expectAt = [](QPointF got, QPointF reduced) {
        EXPECT_NEAR(got.x(), 2 * reduced.x() + 0.5, 1e-6);
        EXPECT_NEAR(got.y(), 2 * reduced.y() - 0.5, 1e-6);
    };
    expectAt(big.eyeA, want.eyeA);
    expectAt(big.eyeB, want.eyeB);
    expectAt(big.mouth, want.mouth);
    expectAt(big.center, want.center);
    EXPECT_NEAR(big.faceW, 2 * want.faceW, 1e-6);
    EXPECT_NEAR(big.eyeW, 2 * want.eyeW, 1e-6);
    EXPECT_DOUBLE_EQ(big.openA, want.openA);
    EXPECT_DOUBLE_EQ(big.roll, want.roll);
    ASSERT_TRUE(out.meshes.at(0));
    expectAt(out.meshes[0]->point(Mesh::noseTip), small.meshes[0]->point(Mesh::noseTip));
    // And it is the photo's face: between the photo's eyes in the 4K frame, in its upper half.
    const QPointF mid = big.eyeMid();
    EXPECT_GT(mid.x(), 2000);
    EXPECT_LT(mid.x(), 2000 + 2 * photo.cols);
    EXPECT_GT(2160 - mid.y(), 600);
    EXPECT_LT(2160 - mid.y(), 600 + photo.rows);
}

}  // namespace
}  // namespace facetta
