// The engine the application, tools and benchmarks build: every effect stage is in it, so a look, a
// face paint, a worn hat, an animal face and a body each change the picture of a tracked face.
#include "facetta/standard/StandardEngine.h"

#include "facetta/faces/FaceTracker.h"
#include "facetta/looks/FacePaint.h"
#include "platform/PixelBuffer.h"
#include "tests/support/PersonPicture.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

using namespace facetta;
using quillora::test::personPicture;

namespace {

// The engine's output after a few offline renders of the photo with `edit` applied to plain settings.
cv::Mat rendered(const platform::PixelBufferRef& source, const std::function<void(EngineSettings&)>& edit)
{
    auto engine = makeStandardEngine(QUILLORA_ART_DIR);
    EngineSettings settings;
    settings.effect = Effect::none;
    edit(settings);
    engine->setSettings(settings);
    auto out = platform::PixelBuffer::create(1280, 720);
    for (int i = 0; i < 3; ++i)
        engine->render(source, *out);
    return cv::Mat(720, 1280, CV_8UC4, out->data(), out->bytesPerRow()).clone();
}

struct StageCase {
    const char* name;
    std::function<void(EngineSettings&)> edit;
};

class StandardEngineStages : public ::testing::TestWithParam<StageCase> {};

TEST_P(StandardEngineStages, ChangeThePictureOfTheFace)
{
    const auto source = personPicture();
    if (!source)
        GTEST_SKIP() << "the test photo is missing (made by scripts/setup)";
    if (!makeStandardEngine(QUILLORA_ART_DIR)->tracker().available())
        GTEST_SKIP() << "face models unavailable";
    const cv::Mat plain = rendered(source, [](EngineSettings&) {});
    const cv::Mat changed = rendered(source, GetParam().edit);
    // The face sits in the upper middle of the picture.
    const cv::Rect face(440, 60, 400, 420);
    cv::Mat diff;
    cv::absdiff(plain(face), changed(face), diff);
    EXPECT_GT(cv::countNonZero(diff.reshape(1) > 24), 2000) << GetParam().name << " left the face as it was";
}

INSTANTIATE_TEST_SUITE_P(
    EveryStage, StandardEngineStages,
    ::testing::Values(StageCase{"look", [](EngineSettings& s) { s.look = Look::bold; }},
                      StageCase{"paint",
                                [](EngineSettings& s) {
                                    const auto names = paintNames(QUILLORA_ART_DIR);
                                    ASSERT_FALSE(names.empty());
                                    s.paint = names.front();
                                }},
                      StageCase{"hat",
                                [](EngineSettings& s) {
                                    s.worn = {{AccessoryKind::hat, "tophat"}};
                                }},
                      StageCase{"animal face", [](EngineSettings& s) { s.effect = Effect::lostKitten; }},
                      StageCase{"turvel body", [](EngineSettings& s) { s.effect = Effect::turvel; }}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

}  // namespace
