// Across the seam: the engine with the look stage installed draws the chosen look on a real face.
#include "facetta/looks/LookStage.h"
#include "facetta/engine/FilterEngine.h"
#include "platform/PixelBuffer.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>

using namespace facetta;

namespace {

platform::PixelBufferRef astronautFrame()
{
    const auto path = std::filesystem::path(QUILLORA_SOURCE_DIR) / "resources/media/generated/astronaut.png";
    cv::Mat bgr = cv::imread(path.string(), cv::IMREAD_COLOR), bgra;
    if (bgr.empty())
        return nullptr;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    auto buf = platform::PixelBuffer::create(960, 540);
    cv::Mat frame(540, 960, CV_8UC4, buf->row(0), buf->bytesPerRow());
    frame.setTo(cv::Scalar(90, 100, 110, 255));
    bgra(cv::Rect(0, 0, 512, 512)).copyTo(frame(cv::Rect(224, 14, 512, 512)));
    return buf;
}

// Renders the frame a few times (tracking settles) with the look and returns the last output.
cv::Mat renderWith(Look look, bool masculine)
{
    FaceStages stages;
    installLookStage(stages);
    FilterEngine engine(QUILLORA_ART_DIR, std::move(stages));
    EngineSettings s = engine.settings();
    s.effect = Effect::none;
    s.look = look;
    s.lookMasculine = masculine;
    engine.setSettings(s);
    const auto src = astronautFrame();
    auto out = platform::PixelBuffer::create(960, 540);
    for (int i = 0; i < 4; ++i)
        engine.render(src, *out);
    return cv::Mat(540, 960, CV_8UC4, out->row(0), out->bytesPerRow()).clone();
}

}  // namespace

TEST(LookStage, EngineDrawsTheLookOnTheFace)
{
    ASSERT_TRUE(astronautFrame()) << "run scripts/setup";
    const cv::Mat plain = renderWith(Look::none, false);
    for (Look look : {Look::bold, Look::glamour, Look::old}) {
        SCOPED_TRACE(std::string(textValue(look)));
        const cv::Mat drawn = renderWith(look, false);
        cv::Mat diff;
        cv::absdiff(plain, drawn, diff);
        // The face changes; the frame's corners don't.
        EXPECT_GT(cv::mean(diff(cv::Rect(410, 80, 110, 160)))[2], 1.0);
        EXPECT_EQ(cv::norm(diff(cv::Rect(0, 0, 100, 100)), cv::NORM_INF), 0);
    }
}
