// Parts of the engine that cannot run reach the status line, not only the log: with the models
// folder emptied, playing a video says which face model is missing and what to run, and a background
// then says that the person cut-out gave up. Its own program: the process-wide person cut-out is made
// here over the empty folder.
#include "../PipelineTestSupport.h"
#include "pipeline/FilterState.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/Sources.h"

#include <algorithm>
#include <cstdlib>

using namespace pipeline;
using namespace pipeline::testing;

namespace {

const fs::path sample = fs::path(QUILLORA_SOURCE_DIR) / "resources/media/generated/sample.mp4";

// Points the models at an empty folder while the Pipeline (and its engine) is made.
std::unique_ptr<Pipeline> makeWithoutModels(platform::Defaults& store, const fs::path& dir)
{
    const fs::path empty = dir / "no-models";
    fs::create_directories(empty);
    const char* before = std::getenv("QUILLORA_MODELS");
    const std::string kept = before ? before : "";
    setenv("QUILLORA_MODELS", empty.c_str(), 1);
    auto p = std::make_unique<Pipeline>(quietOptions(store, dir));
    if (before)
        setenv("QUILLORA_MODELS", kept.c_str(), 1);
    else
        unsetenv("QUILLORA_MODELS");
    return p;
}

}  // namespace

TEST(EngineProblems, MissingModelsAreSaidOnceEachInTheStatusLine)
{
    if (!fs::exists(sample))
        GTEST_SKIP() << "sample clip not made (scripts/setup.d/30-media.sh)";
    TempDir dir;
    platform::Defaults store{dir.path / "settings.json"};
    auto p = makeWithoutModels(store, dir.path);
    ASSERT_TRUE(p->hasEngine()) << "the engine renders without its models";

    std::vector<QString> said;
    QObject::connect(p.get(), &Pipeline::statusChanged, [&] { said.push_back(p->status()); });
    p->sources().openVideo(sample.string());
    const auto facesSaid = [&] {
        return std::find_if(said.begin(), said.end(), [](const QString& s) {
                   return s.startsWith("Face tracking is unavailable: ");
               }) != said.end();
    };
    ASSERT_TRUE(pumpUntil(facesSaid)) << "last status: " << p->status().toStdString();
    const QString faces = *std::find_if(said.begin(), said.end(), [](const QString& s) {
        return s.startsWith("Face tracking is unavailable: ");
    });
    EXPECT_TRUE(faces.contains("blazeface_back.onnx")) << faces.toStdString();
    EXPECT_TRUE(faces.contains("is missing; run scripts/setup to fetch the models.")) << faces.toStdString();

    // A background needs the person cut-out, which gives up without its model: said once, after.
    p->filters().set(pipeline::Param::bodyless, true);
    const auto cutOutSaid = [&] {
        return std::count_if(said.begin(), said.end(), [](const QString& s) {
                   return s.startsWith("Backgrounds can't run on this computer: the person cut-out failed (");
               }) > 0;
    };
    ASSERT_TRUE(pumpUntil(cutOutSaid, 60s)) << "last status: " << p->status().toStdString();
    EXPECT_TRUE(p->status().contains("selfie.onnx")) << p->status().toStdString();

    // Further frames say neither again.
    const std::uint64_t rendered = p->frames().frameCounters().rendered;
    ASSERT_TRUE(pumpUntil([&] { return p->frames().frameCounters().rendered >= rendered + 70; }, 60s));
    EXPECT_EQ(std::count(said.begin(), said.end(), faces), 1);
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [](const QString& s) { return s.startsWith("Backgrounds can't run"); }),
              1);
}
