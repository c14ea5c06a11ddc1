// The torsos on the Pipeline: the list from the built-in art and the pack folder, the stored torso
// checked at start-up, a stored fit of three numbers, loads handed to the engine and the signature
// that follows the torso chosen last.
#include "pipeline/Torsos.h"

#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"
#include "pipeline/StoredDictionary.h"
#include "platform/Defaults.h"
#include "tests/support/QtApp.h"
#include "tests/support/QuietPipeline.h"
#include "tests/support/TempDir.h"

#include <QImage>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

struct Started {
    quillora::test::TempDir dir;
    platform::Defaults store{(dir.path / "settings.json").string()};
    std::unique_ptr<pipeline::Pipeline> pipeline;

    // Settings stored before the start, then a Pipeline made over them.
    explicit Started(const std::function<void(platform::Defaults&, const fs::path& data)>& before = {})
    {
        quillora::test::coreApp();
        if (before)
            before(store, dir.path / "data");
        pipeline = std::make_unique<pipeline::Pipeline>(quillora::test::quietOptions(store, dir.path));
        pipeline->torsos().waitForLoads();
    }
};

// A copy of the built-in hoodie under another name in `folder`, with a list picture.
void packCopy(const fs::path& folder, const std::string& name)
{
    fs::create_directories(folder);
    for (const auto& e : fs::directory_iterator(QUILLORA_ART_DIR)) {
        const std::string f = e.path().filename().string();
        if (f.rfind("torso_hoodie", 0) == 0)
            fs::copy_file(e.path(), folder / ("torso_" + name + f.substr(12)));
    }
}

TEST(Torsos, ListedFromTheArtAndThePackFolderWhichWins)
{
    Started s([](platform::Defaults&, const fs::path& data) {
        packCopy(data / "Packs" / "torsos", "robot");
        packCopy(data / "Packs" / "torsos", "suit");  // the same name as a built-in one
    });
    auto& t = s.pipeline->torsos();
    EXPECT_EQ(t.names(), (std::vector<std::string>{"hoodie", "robot", "suit"}));
    EXPECT_EQ(s.pipeline->torsoNames(), t.names());
    EXPECT_EQ(t.folderOf("suit"), s.dir.path / "data" / "Packs" / "torsos");
    EXPECT_EQ(t.folderOf("hoodie"), fs::path(QUILLORA_ART_DIR));
    EXPECT_EQ(t.folderOf("unlisted"), fs::path(QUILLORA_ART_DIR));
    EXPECT_EQ(t.thumbs().size(), 3u);
    // The pack folder's "suit" is the hoodie: no signature.
    s.pipeline->filters().setTorso("suit");
    t.waitForLoads();
    EXPECT_FALSE(t.hasSignature());
}

TEST(Torsos, TheStoredTorsoComesBackOnlyWhenListed)
{
    Started listed([](platform::Defaults& d, const fs::path&) {
        d.set("torso", std::string("suit"));
        pipeline::stored::writeNumberLists(d, "torsoFits", {{"suit", {1.2, 0.1, -0.05}}});
    });
    EXPECT_EQ(listed.pipeline->filters().torso(), "suit");
    EXPECT_TRUE(listed.pipeline->torsos().hasSignature());
    // A fit of three numbers: the tilt is 0.
    EXPECT_DOUBLE_EQ(listed.pipeline->filters().fit({pipeline::PieceKind::torso}).size, 1.2);
    EXPECT_DOUBLE_EQ(listed.pipeline->filters().fit({pipeline::PieceKind::torso}).y, -0.05);
    EXPECT_DOUBLE_EQ(listed.pipeline->filters().fit({pipeline::PieceKind::torso}).tilt, 0);

    Started gone([](platform::Defaults& d, const fs::path&) { d.set("torso", std::string("ghost")); });
    EXPECT_EQ(gone.pipeline->filters().torso(), "none");
    EXPECT_FALSE(gone.pipeline->torsos().hasSignature());
}

TEST(Torsos, TheTorsoChosenLastWinsAndABrokenPackGivesNone)
{
    Started s([](platform::Defaults&, const fs::path& data) {
        const fs::path folder = data / "Packs" / "torsos";
        fs::create_directories(folder);
        std::ofstream(folder / "torso_broken.json") << "{ \"frameW\": 10 }";
    });
    auto& f = s.pipeline->filters();
    auto& t = s.pipeline->torsos();
    f.setTorso("suit");
    f.setTorso("hoodie");
    t.waitForLoads();
    t.waitForLoads();
    EXPECT_FALSE(t.hasSignature());
    f.setTorso("suit");
    t.waitForLoads();
    EXPECT_TRUE(t.hasSignature());
    f.setTorso("broken");
    t.waitForLoads();
    EXPECT_EQ(f.torso(), "broken");  // the choice stays; the engine just has no torso
    EXPECT_FALSE(t.hasSignature());
}

}  // namespace
