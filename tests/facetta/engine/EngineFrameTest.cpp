// The whole frame on a real picture: the test photo of a person, tracked and drawn offline.
#include "EngineTestSupport.h"

#include "facetta/engine/FilterEngineImpl.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace facetta;
using namespace enginetest;

namespace {

// The photo centred on a grey 1280×720 picture; none when setup has not fetched it.
platform::PixelBufferRef personPicture()
{
    const std::filesystem::path file = std::filesystem::path(QUILLORA_SOURCE_DIR) /
                                       "resources/media/generated/astronaut.png";
    QImage photo(QString::fromStdString(file.string()));
    if (photo.isNull())
        return nullptr;
    photo = photo.convertToFormat(QImage::Format_ARGB32_Premultiplied).scaledToHeight(640, Qt::SmoothTransformation);
    auto buf = solid(1280, 720, 120, 120, 120);
    const int x0 = (1280 - photo.width()) / 2, y0 = 40;
    for (int y = 0; y < photo.height(); ++y)
        std::memcpy(buf->row(y0 + y) + 4 * x0, photo.constScanLine(y), static_cast<std::size_t>(photo.width()) * 4);
    return buf;
}

// The photo and an engine with googly eyes; skipped when setup has not fetched the photo or models.
class EngineFrameOnAFace : public testing::Test {
protected:
    void SetUp() override
    {
        source = personPicture();
        if (!source)
            GTEST_SKIP() << "the test photo is missing (made by scripts/setup)";
        engine = makeEngine();
        if (!engine->tracker().available())
            GTEST_SKIP() << "face models unavailable: " << engine->tracker().unavailableReason();
        change(*engine, [](EngineSettings& s) { s.effect = Effect::googly; });
    }
    platform::PixelBufferRef source;
    std::unique_ptr<FilterEngine> engine;
};

}  // namespace

TEST_F(EngineFrameOnAFace, GooglyEffectFindsTheFaceDrawsOnItAndPublishesItsBox)
{
    auto out = platform::PixelBuffer::create(1920, 1080);
    std::optional<FrameTiming> timing;
    for (int i = 0; i < 3; ++i)
        timing = engine->render(source, *out);
    ASSERT_TRUE(timing);
    EXPECT_TRUE(timing->faceFound);
    ASSERT_TRUE(engine->wearer().placement);

    const ThingBox* face = nullptr;
    for (const ThingBox& t : engine->things())
        if (t.thing == Thing::face())
            face = &t;
    ASSERT_NE(face, nullptr);
    // The face box lies in the upper middle of the view, inside it.
    EXPECT_GT(face->rect.center().x(), 0.35);
    EXPECT_LT(face->rect.center().x(), 0.65);
    EXPECT_LT(face->rect.center().y(), 0.6);
    EXPECT_GT(face->unit, 0);

    // The body covers the face: the output there is no longer the camera picture scaled up.
    const Placement& p = *engine->wearer().placement;
    const double s = 1.5;  // 1280×720 → 1920×1080
    const int cx = static_cast<int>(p.cx * s), cy = 1080 - static_cast<int>(p.cy * s);
    const std::uint8_t* drawn = px(*out, cx, cy);
    const std::uint8_t* camera = px(*source, static_cast<int>(p.cx), 720 - static_cast<int>(p.cy));
    const int diff = std::abs(drawn[0] - camera[0]) + std::abs(drawn[1] - camera[1]) + std::abs(drawn[2] - camera[2]);
    EXPECT_GT(diff, 30);
}

// The eye reading takes the lids from the mesh the face search measured, so the mesh network does
// not run a second time in the frame; the openings match a mesh measured around the face itself.
TEST_F(EngineFrameOnAFace, EyeReadingUsesTheSearchsMeshAndMatchesAMeshOfItsOwn)
{
    auto out = platform::PixelBuffer::create(1280, 720);
    ASSERT_TRUE(engine->render(source, *out));
    const Person& me = engine->wearer();
    const std::vector<double>& meshMs = FilterEngineImpl::of(*engine).ctx.meshMs;
    ASSERT_TRUE(me.lastFace);
    ASSERT_TRUE(me.winkRest) << "the first reading stores the usual openings";
    EXPECT_TRUE(meshMs.empty()) << "the frame ran the mesh network itself";

    auto mesher = FaceMesh::create(modelFolder());
    ASSERT_TRUE(mesher);
    const cv::Mat picture(720, 1280, CV_8UC4, source->data(), source->bytesPerRow());
    const MeshBox box = meshCropBox(*me.lastFace);
    const auto own = mesher->predict(picture, box.center, box.side, box.angle);
    ASSERT_TRUE(own);
    const double a = meshPointDistance(159, 145, *own) / std::max(1.0, meshPointDistance(33, 133, *own));
    const double b = meshPointDistance(386, 374, *own) / std::max(1.0, meshPointDistance(362, 263, *own));
    const bool aFirst = own->point(362).x() + own->point(263).x() > own->point(33).x() + own->point(133).x();
    EXPECT_NEAR(me.winkRest->l, aFirst ? a : b, 0.03);
    EXPECT_NEAR(me.winkRest->r, aFirst ? b : a, 0.03);

    // Later frames reuse the result the same way, with the picture unchanged.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(engine->render(source, *out));
    EXPECT_TRUE(meshMs.empty());
    EXPECT_EQ(me.wink, 0);
}

TEST(EngineFrame, NoEffectAndNothingWornLeavesThePictureAlone)
{
    auto source = personPicture();
    if (!source)
        GTEST_SKIP() << "the test photo is missing (made by scripts/setup)";
    auto engine = makeEngine();
    change(*engine, [](EngineSettings& s) { s.effect = Effect::none; });
    auto out = platform::PixelBuffer::create(1280, 720);
    ASSERT_TRUE(engine->render(source, *out));
    EXPECT_EQ(std::memcmp(out->row(300), source->row(300), 1280 * 4), 0);
    EXPECT_TRUE(engine->things().empty());
}
