// A torso replaces the wearer's own body: on the sample clip (a person in an orange suit) with the
// suit and a hood over a backdrop, through rest, pointing both ways and the signature move, no pixel
// of the orange suit shows outside the head cut-out, in the camera's picture or the mirrored preview.
// Set QUILLORA_TORSO_BODY_OUT to a folder to have the frame with the most orange (or hair) written there.
#include "facetta/engine/EngineSeam.h"
#include "facetta/faces/FaceTracker.h"
#include "facetta/people/Person.h"
#include "facetta/standard/StandardEngine.h"
#include "facetta/torso/TorsoPack.h"
#include "platform/PixelBuffer.h"
#include "tests/support/TempDir.h"
#include "tools/clip/ClipIO.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

using namespace facetta;

namespace {

const std::filesystem::path kSample = std::filesystem::path(QUILLORA_SOURCE_DIR) /
                                      "resources/media/generated/sample.mp4";

// The suit's orange: a strong red-orange hue, well saturated. Skin, lips, the drawn tie and hand,
// the backdrop and the moon all fall outside it.
bool suitOrange(const cv::Vec4b& p)
{
    const int b = p[0], g = p[1], r = p[2];
    if (r < 120 || !(r >= g && g > b))
        return false;
    const double saturation = double(r - b) / r;
    const double hue = 60.0 * (g - b) / std::max(1, r - b);
    return saturation > 0.55 && hue > 6 && hue < 32;
}

// Orange pixels of a buffer (first row at the top) outside the ellipse of the head cut-out, whose
// centre, half axes and turn are in picture coordinates (origin bottom-left).
int orangeOutside(const cv::Mat& picture, QPointF centre, double rx, double ry, double roll, cv::Mat* marks)
{
    const double c = std::cos(roll), s = std::sin(roll);
    int count = 0;
    for (int row = 0; row < picture.rows; ++row) {
        const double y = picture.rows - 1 - row + 0.5;
        for (int x = 0; x < picture.cols; ++x) {
            if (!suitOrange(picture.at<cv::Vec4b>(row, x)))
                continue;
            const double qx = x + 0.5 - centre.x(), qy = y - centre.y();
            const double u = (c * qx + s * qy) / rx, v = (-s * qx + c * qy) / ry;
            if (u * u + v * v <= 1)
                continue;
            ++count;
            if (marks)
                marks->at<cv::Vec4b>(row, x) = cv::Vec4b(255, 0, 255, 255);
        }
    }
    return count;
}

struct Backdrop {
    const char* name;
    cv::Scalar centre, edge;  // BGRA
};

class TorsoBody : public testing::TestWithParam<Backdrop> {};

TEST_P(TorsoBody, NoPixelOfTheWearersSuitShowsOutsideTheHeadCutOut)
{
    if (!std::filesystem::exists(kSample))
        GTEST_SKIP() << "the sample clip is missing (made by scripts/setup)";
    auto engine = makeStandardEngine(QUILLORA_ART_DIR);
    if (!engine->tracker().available())
        GTEST_SKIP() << "face models unavailable";
    cliptool::ClipReader reader(kSample.string());
    const int w = reader.width(), h = reader.height();
    EngineSettings settings;
    settings.effect = Effect::turvel;
    settings.torso = std::make_shared<TorsoPack>("suit", QUILLORA_ART_DIR);
    settings.presenter = true;
    settings.presenterArms = true;
    engine->setSettings(settings);
    // A backdrop with a darker rim, as the built-in ones have.
    const Backdrop& b = GetParam();
    image::Img backdrop = image::Img::clear(cv::Rect(0, 0, w, h));
    backdrop.px.setTo(b.edge);
    backdrop.px(cv::Rect(w / 8, h / 8, 3 * w / 4, 3 * h / 4)).setTo(b.centre);
    engine->setBackground(backdrop);
    engine->setMirrorBackgroundForPreview(true);

    auto out = platform::PixelBuffer::create(w, h);
    auto pv = platform::PixelBuffer::create(w, h);
    const FrameContext& ctx = EngineSeam::context(*engine);
    const Person& me = EngineSeam::wearer(*engine);
    const char* dump = std::getenv("QUILLORA_TORSO_BODY_OUT");
    int frame = 0, worst = 0, worstFrame = -1, counted = 0;
    std::string worstWhere;
    // Rest, pointing right then left (held, then let go), the signature move twice: 9 seconds.
    while (frame < 270) {
        auto source = reader.next();
        if (!source)
            break;
        if (frame == 30)
            engine->setPointAt(QPointF(0.9, 0.25));
        if (frame == 75)
            engine->setPointAt(QPointF(0.1, 0.35));
        if (frame == 100)
            engine->releasePoint();
        if (frame == 160 || frame == 215)
            engine->flex();
        ++frame;
        if (!engine->render(source, *out))
            continue;
        if (!me.placement || frame < 10)
            continue;
        // The cut-out is the head ellipse where the head is drawn: moved along while a pose or the
        // signature move carries it.
        const Placement& p = *me.placement;
        const double rx = 0.62 * p.size * settings.headMaskScale, ry = 0.86 * p.size * settings.headMaskScale;
        for (const auto& [where, buffer, moved] :
             {std::tuple{"camera", out.get(), ctx.poseHead}, std::tuple{"preview", pv.get(), ctx.poseHeadPV}}) {
            if (buffer == pv.get() && !engine->renderPreview(*pv))
                continue;
            const QPointF centre = moved.map(QPointF(p.cx, p.cy));
            cv::Mat picture(h, w, CV_8UC4, buffer->data(), buffer->bytesPerRow());
            cv::Mat marked = dump ? picture.clone() : cv::Mat();
            const int n = orangeOutside(picture, centre, rx, ry, p.roll, dump ? &marked : nullptr);
            ++counted;
            if (dump && n > 50)
                std::printf("frame %d %s: %d orange pixels outside the head\n", frame, where, n);
            if (n > worst) {
                worst = n;
                worstFrame = frame;
                worstWhere = where;
                if (dump)
                    cv::imwrite(std::string(dump) + "/" + b.name + "-worst.png", marked);
            }
        }
    }
    ASSERT_GT(counted, 300) << "too few frames with a face";
    // A few pixels of the soft head edge may take an orange tint.
    EXPECT_LE(worst, 40) << worst << " orange pixels outside the head cut-out in the " << worstWhere
                         << " picture of frame " << worstFrame;
}

// The wearer's hair on the sample clip: a light brown, well saturated and darker than skin. The drawn
// head's skin, the torso's neck and hands, the suit and the backdrop all fall outside it.
bool wearersHair(const cv::Vec4b& p)
{
    const int b = p[0], g = p[1], r = p[2];
    if (r < 60 || !(r >= g && g > b))
        return false;
    const double saturation = double(r - b) / r;
    const double hue = 60.0 * (g - b) / std::max(1, r - b);
    return saturation > 0.35 && r < 204 && hue > 22 && hue < 50;
}

// No effect and a copy of the bust model (in `dir`) worn as the head.
EngineSettings wearingTheBust(const quillora::test::TempDir& dir)
{
    const auto model = dir.path / "bust.glb";
    std::filesystem::copy_file(std::filesystem::path(QUILLORA_HEADS_DIR) / "Elderly_Man_Bust.glb", model);
    EngineSettings settings;
    settings.effect = Effect::none;
    settings.modelFile = model;
    settings.modelKeepDir = dir.path;
    return settings;
}

// A 3D head is the whole head: worn on a torso, none of the wearer's own head (their hair, the soft
// edge of their cut-out) shows around it, at rest, pointing or during the signature move.
TEST(TorsoModelHead, LeavesNoneOfTheWearersOwnHead)
{
    if (!std::filesystem::exists(kSample))
        GTEST_SKIP() << "the sample clip is missing (made by scripts/setup)";
    auto engine = makeStandardEngine(QUILLORA_ART_DIR);
    if (!engine->tracker().available())
        GTEST_SKIP() << "face models unavailable";
    quillora::test::TempDir dir;
    cliptool::ClipReader reader(kSample.string());
    const int w = reader.width(), h = reader.height();
    EngineSettings settings = wearingTheBust(dir);
    settings.torso = std::make_shared<TorsoPack>("suit", QUILLORA_ART_DIR);
    settings.presenter = true;
    engine->setSettings(settings);
    ASSERT_TRUE(engine->headModel());
    image::Img backdrop = image::Img::clear(cv::Rect(0, 0, w, h));
    backdrop.px.setTo(cv::Scalar(255, 120, 40, 255));
    engine->setBackground(backdrop);

    auto out = platform::PixelBuffer::create(w, h);
    const char* dump = std::getenv("QUILLORA_TORSO_BODY_OUT");
    const FrameContext& ctx = EngineSeam::context(*engine);
    const Person& me = EngineSeam::wearer(*engine);
    int frame = 0, worst = 0, worstFrame = -1, rendered = 0;
    while (frame < 270) {
        auto source = reader.next();
        if (!source)
            break;
        if (frame == 30)
            engine->setPointAt(QPointF(0.9, 0.25));
        if (frame == 100)
            engine->releasePoint();
        if (frame == 160)
            engine->flex();
        ++frame;
        if (!engine->render(source, *out) || frame < 10 || !me.placement)
            continue;
        ++rendered;
        // Around the head where it is drawn: half as wide again as the wearer's head cut-out.
        const Placement& p = *me.placement;
        const QPointF centre = ctx.poseHead.map(QPointF(p.cx, p.cy));
        const double rx = 1.5 * 0.62 * p.size, ry = 1.5 * 0.86 * p.size;
        const cv::Mat picture(h, w, CV_8UC4, out->data(), out->bytesPerRow());
        cv::Mat marked = dump ? picture.clone() : cv::Mat();
        int n = 0;
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x)
                if (const double qx = (x + 0.5 - centre.x()) / rx, qy = (h - 1 - row + 0.5 - centre.y()) / ry;
                    qx * qx + qy * qy <= 1 && wearersHair(picture.at<cv::Vec4b>(row, x))) {
                    ++n;
                    if (dump)
                        marked.at<cv::Vec4b>(row, x) = cv::Vec4b(255, 0, 255, 255);
                }
        if (n > worst) {
            worst = n;
            worstFrame = frame;
            if (dump)
                cv::imwrite(std::string(dump) + "/model-head-worst.png", marked);
        }
    }
    ASSERT_GT(rendered, 200);
    EXPECT_LE(worst, 40) << worst << " pixels of the wearer's hair in frame " << worstFrame;
}

// One render without the worn head (what a saved scene gives): the picture as it came, since nothing
// else is drawn; the next frame has the head again.
TEST(ModelHead, OneRenderWithoutTheHeadLeavesItOnForTheNext)
{
    if (!std::filesystem::exists(kSample))
        GTEST_SKIP() << "the sample clip is missing (made by scripts/setup)";
    auto engine = makeStandardEngine(QUILLORA_ART_DIR);
    if (!engine->tracker().available())
        GTEST_SKIP() << "face models unavailable";
    quillora::test::TempDir dir;
    cliptool::ClipReader reader(kSample.string());
    const int w = reader.width(), h = reader.height();
    EngineSettings settings = wearingTheBust(dir);
    engine->setSettings(settings);
    ASSERT_TRUE(engine->headModel());
    auto out = platform::PixelBuffer::create(w, h);
    // Mean difference from the camera's picture over the face's box.
    auto changed = [&](const platform::PixelBufferRef& source) {
        const Placement& p = *EngineSeam::wearer(*engine).placement;
        const cv::Rect box = cv::Rect(int(p.cx - p.size / 2), int(h - p.cy - p.size / 2), int(p.size), int(p.size)) &
                             cv::Rect(0, 0, w, h);
        const cv::Mat made(h, w, CV_8UC4, out->data(), out->bytesPerRow());
        const cv::Mat came(h, w, CV_8UC4, source->data(), source->bytesPerRow());
        const cv::Scalar d = cv::mean(cv::abs(made(box) - came(box)) + cv::abs(came(box) - made(box)));
        return (d[0] + d[1] + d[2]) / 3;
    };
    platform::PixelBufferRef source;
    for (int frame = 0; frame < 30; ++frame) {
        source = reader.next();
        ASSERT_TRUE(source && engine->render(source, *out));
    }
    ASSERT_TRUE(EngineSeam::wearer(*engine).placement);
    EXPECT_GT(changed(source), 20) << "the head is drawn";
    ASSERT_TRUE(engine->renderWithoutHead(source, *out));
    EXPECT_LT(changed(source), 1) << "nothing but the head was drawn";
    EXPECT_TRUE(engine->headModel());
    source = reader.next();
    ASSERT_TRUE(source && engine->render(source, *out));
    EXPECT_GT(changed(source), 20) << "the head is drawn again";
}

INSTANTIATE_TEST_SUITE_P(Backdrops, TorsoBody,
                         testing::Values(Backdrop{"night", cv::Scalar(110, 50, 25, 255), cv::Scalar(60, 20, 10, 255)},
                                         Backdrop{"blue_studio", cv::Scalar(255, 120, 40, 255),
                                                  cv::Scalar(150, 60, 20, 255)}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
