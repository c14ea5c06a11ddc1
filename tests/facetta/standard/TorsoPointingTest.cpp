// Pointing with the suit: a press on the preview raises the pose on the side of the press as the user
// sees it (the preview and recordings), with the preview mirrored or not, over the room or a picture;
// the camera's picture points at the spot of the picture under the press.
#include "facetta/engine/EngineSeam.h"
#include "facetta/faces/FaceTracker.h"
#include "facetta/people/Person.h"
#include "facetta/standard/StandardEngine.h"
#include "facetta/torso/TorsoPack.h"
#include "platform/PixelBuffer.h"
#include "tests/support/PersonPicture.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace facetta;
using quillora::test::personPicture;

namespace {

cv::Mat pictureOf(platform::PixelBuffer& out)
{
    return cv::Mat(out.height(), out.width(), CV_8UC4, out.data(), out.bytesPerRow()).clone();
}

cv::Mat flipped(const cv::Mat& m)
{
    cv::Mat f;
    cv::flip(m, f, 1);
    return f;
}

// How much more `posed` differs from `rest` right of column `x` than left of it: positive when the
// pose reaches to the right of the picture.
double rightward(const cv::Mat& rest, const cv::Mat& posed, int x)
{
    cv::Mat diff;
    cv::absdiff(rest, posed, diff);
    const cv::Scalar l = cv::sum(diff(cv::Rect(0, 0, x, diff.rows)));
    const cv::Scalar r = cv::sum(diff(cv::Rect(x, 0, diff.cols - x, diff.rows)));
    return (r[0] + r[1] + r[2]) - (l[0] + l[1] + l[2]);
}

struct PointCase {
    const char* name;
    bool mirror;     // the preview is shown mirrored
    bool backdrop;   // the room is replaced by a picture
    double pressDx;  // the press, in view fractions from where the face shows on screen
};

class SuitPointing : public testing::TestWithParam<PointCase> {};

TEST_P(SuitPointing, ThePoseReachesTowardThePress)
{
    const PointCase& c = GetParam();
    // Off the middle, so that the spot under the press and its mirror lie on different sides.
    const auto source = personPicture(-160);
    if (!source)
        GTEST_SKIP() << "the test photo is missing (made by scripts/setup)";
    auto engine = makeStandardEngine(QUILLORA_ART_DIR);
    if (!engine->tracker().available())
        GTEST_SKIP() << "face models unavailable";
    EngineSettings settings;
    settings.torso = std::make_shared<TorsoPack>("suit", QUILLORA_ART_DIR);
    settings.presenter = true;
    settings.presenterArms = true;
    engine->setSettings(settings);
    if (c.backdrop) {
        // Stripes, so that the mirrored preview's own backdrop differs from the camera's.
        image::Img backdrop = image::Img::clear(cv::Rect(0, 0, 1280, 720));
        backdrop.px.setTo(cv::Scalar(40, 160, 60, 255));
        backdrop.px(cv::Rect(0, 0, 300, 720)).setTo(cv::Scalar(160, 60, 40, 255));
        engine->setBackground(backdrop);
    }
    engine->setMirrorBackgroundForPreview(c.mirror);
    auto out = platform::PixelBuffer::create(1280, 720);
    auto pv = platform::PixelBuffer::create(1280, 720);
    // What the user sees: the preview's own picture or the output, mirrored while the view mirrors.
    auto shown = [&] {
        const cv::Mat picture = engine->renderPreview(*pv) ? pictureOf(*pv) : pictureOf(*out);
        return c.mirror ? flipped(picture) : picture;
    };
    for (int i = 0; i < 15; ++i)
        engine->render(source, *out);
    const Person& me = EngineSeam::wearer(*engine);
    ASSERT_TRUE(me.placement);
    const double faceX = me.placement->cx / 1280;
    const cv::Mat restOut = pictureOf(*out), restShown = shown();

    // The press as the preview hands it on: a fraction of the true picture.
    const double faceScreen = c.mirror ? 1 - faceX : faceX;
    const double screen = faceScreen + c.pressDx;
    const double picture = c.mirror ? 1 - screen : screen;
    engine->setPointAt(QPointF(picture, 0.3));
    for (int i = 0; i < 15; ++i)
        engine->render(source, *out);
    const cv::Mat posedOut = pictureOf(*out), posedShown = shown();
    if (const char* dir = std::getenv("QUILLORA_POINT_OUT")) {
        cv::imwrite(std::string(dir) + "/" + c.name + "-shown.png", posedShown);
        cv::imwrite(std::string(dir) + "/" + c.name + "-out.png", posedOut);
    }

    const int faceShownX = int(faceScreen * 1280);
    const double seen = rightward(restShown, posedShown, faceShownX);
    EXPECT_EQ(seen > 0, c.pressDx > 0) << "the pose shown reaches the other way (" << seen << ")";
    // The camera's picture: toward the spot under the press, the mirrored one over the room, the
    // same spot of the backdrop over a picture (the preview mirrors it to keep it readable).
    const double spot = c.backdrop ? screen : picture;
    const double sent = rightward(restOut, posedOut, int(faceX * 1280));
    EXPECT_EQ(sent > 0, spot > faceX) << "the camera's pose reaches the other way (" << sent << ")";
}

INSTANTIATE_TEST_SUITE_P(MirrorAndBackdrop, SuitPointing,
                         testing::Values(PointCase{"mirrored_room_right", true, false, 0.2},
                                         PointCase{"mirrored_room_left", true, false, -0.2},
                                         PointCase{"mirrored_backdrop_right", true, true, 0.2},
                                         PointCase{"mirrored_backdrop_left", true, true, -0.2},
                                         PointCase{"plain_room_right", false, false, 0.2},
                                         PointCase{"plain_room_left", false, false, -0.2},
                                         PointCase{"plain_backdrop_right", false, true, 0.2},
                                         PointCase{"plain_backdrop_left", false, true, -0.2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
