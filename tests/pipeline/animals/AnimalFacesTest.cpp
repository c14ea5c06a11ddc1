// The installed animal faces: titles and list pictures, choice and loading, deletion, the stored
// choice at start, the first-start copy of the built-in faces, and the Pipeline wearing one.
#include "pipeline/AnimalFaces.h"

#include "facetta/looks/AnimalFace.h"
#include "pipeline/FilterState.h"
#include "tests/pipeline/PipelineTestSupport.h"

#include <QSignalSpy>

#include <fstream>

using namespace pipeline;
using namespace pipeline::testing;
using facetta::Effect;

namespace {

fs::path builtInFaces()
{
    return fs::path(QUILLORA_ART_DIR) / "faces";
}

// A face pack folder with copies of the built-in faces, and an AnimalFaces over it with a fake host.
class AnimalFacesTest : public ::testing::Test {
protected:
    // The faces are copied so that tests can overwrite and delete them without touching the art
    // folder.
    void SetUp() override
    {
        quillora::test::guiApp();
        folder = dir.path / "Packs" / "faces";
        fs::create_directories(folder);
        for (const auto& e : fs::directory_iterator(builtInFaces()))
            fs::copy_file(e.path(), folder / e.path().filename());
    }

    // Builds the object on the first call and returns the same one afterwards. Files and stored
    // settings that the first listing should see must be in place before that call; resetting
    // `made` gives a fresh start over the same folder and store.
    AnimalFaces& faces()
    {
        if (!made) {
            AnimalFaces::Host h;
            h.defaults = &store;
            h.folder = folder;
            h.effect = [this] { return effect; };
            // Sets the value that the `effect` callback reads back and also records it, so a test
            // sees both the present effect and how often it was switched.
            h.setEffect = [this](Effect e) { effects.push_back(effect = e); };
            h.restoreShapeFace = [this] { ++shapeRestores; };
            h.setStatus = [this](const QString& text) { status = text; };
            h.handToEngine = [this](std::shared_ptr<facetta::AnimalFace> f) { handed.push_back(f->name); };
            made = std::make_unique<AnimalFaces>(std::move(h));
            made->reloadAnimals();
        }
        return *made;
    }

    TempDir dir;
    // Takes its path from `dir`, so it must be declared after it.
    platform::Defaults store{dir.path / "settings.json"};
    fs::path folder;
    Effect effect = Effect::none;
    std::vector<Effect> effects;
    int shapeRestores = 0;
    QString status;
    std::vector<std::string> handed;
    // Declared last so that it is destroyed first, while the store and the members its callbacks
    // write to still exist.
    std::unique_ptr<AnimalFaces> made;
};

void writeText(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

}  // namespace

TEST(CapitalisedWords, OnlyBlanksSeparateWords)
{
    // An underscore is an ordinary character here. The third case shows that the rest of a word is
    // made lower case and that a tab counts as a blank and is kept.
    EXPECT_EQ(capitalisedWords("red_panda"), "Red_panda");
    EXPECT_EQ(capitalisedWords("big cat"), "Big Cat");
    EXPECT_EQ(capitalisedWords("sNOW\towl"), "Snow\tOwl");
    EXPECT_EQ(capitalisedWords(""), "");
}

TEST_F(AnimalFacesTest, ListsTitlesAndPictures)
{
    fs::copy_file(folder / "face_fox.png", folder / "face_red_panda.png");
    // A title that is not text is passed over, and the capitalised name, "Red_panda", is used
    // instead.
    writeText(folder / "face_red_panda.json", R"({"title": 5})");
    AnimalFaces& f = faces();
    EXPECT_EQ(f.animalNames(),
              (std::vector<std::string>{"beastturvel", "coffeebean", "evilturvel", "fox", "owl", "red_panda"}));
    EXPECT_EQ(f.animalTitles().at("fox"), "Fox");
    // The name alone would give "Coffeebean", so this title comes from the face's description, and
    // it is shown as written: capitalising its words would give "Coffee Bean".
    EXPECT_EQ(f.animalTitles().at("coffeebean"), "Coffee bean");
    EXPECT_EQ(f.animalTitles().at("red_panda"), "Red_panda");
    // No "_thumb.jpg": the face picture is the list picture, made small.
    ASSERT_TRUE(f.animalThumbs().count("owl"));
    EXPECT_LE(f.animalThumbs().at("owl").width(), 256);

    // The spy is attached after the first listing, so it counts only the second reload, which
    // finds the same names and must not announce a change.
    QSignalSpy names(&f, &AnimalFaces::animalNamesChanged);
    f.reloadAnimals();
    EXPECT_EQ(names.count(), 0);
}

TEST_F(AnimalFacesTest, ChoosingLoadsHandsOverAndPutsItOn)
{
    AnimalFaces& f = faces();
    EXPECT_TRUE(f.selectAnimal("owl"));
    // The choice and its stored name are there at once. The hand-over and the effect come only
    // when the load has finished, which is why they are checked after waitForLoads().
    EXPECT_EQ(f.selectedAnimal(), "owl");
    EXPECT_EQ(store.string("animalID"), "owl");
    f.waitForLoads();
    EXPECT_EQ(handed, std::vector<std::string>{"owl"});
    EXPECT_EQ(effects, std::vector<Effect>{Effect::animal});
    // With the animal effect on, a new choice brings back that face's own face shape.
    const int before = shapeRestores;
    f.selectAnimal("fox");
    EXPECT_EQ(shapeRestores, before + 1);
    // The load calls back into the fixture, so it is finished before the test ends.
    f.waitForLoads();
}

TEST_F(AnimalFacesTest, OnlyTheLastChoicePutsItselfOn)
{
    AnimalFaces& f = faces();
    f.selectAnimal("owl");
    // The second choice comes without waiting for the first load, so the owl's result is out of
    // date when it arrives and must reach neither the engine nor the effect.
    f.selectAnimal("fox");
    f.waitForLoads();
    EXPECT_EQ(handed, std::vector<std::string>{"fox"});
    EXPECT_EQ(effects, std::vector<Effect>{Effect::animal});
}

TEST_F(AnimalFacesTest, UnlistedNamesDoNothing)
{
    AnimalFaces& f = faces();
    // A path leading out of the folder, a name that is not listed and an empty name are all
    // refused, because only listed names count.
    for (const char* name : {"../../settings", "lion", ""})
        EXPECT_FALSE(f.selectAnimal(name)) << name;
    EXPECT_FALSE(f.selectedAnimal());
    f.deleteAnimal("../Packs");
    EXPECT_EQ(f.animalNames().size(), 5u);
}

TEST_F(AnimalFacesTest, AFaceThatCannotBeOpenedSaysSoAndChangesNothing)
{
    AnimalFaces& f = faces();
    // The first eye lies at 0.7 and the second at 0.3, and the load refuses this description. The
    // choice itself goes through, so the failure shows only after the load, as a status text.
    writeText(folder / "face_owl.json", R"({"eyes": [[0.7, 0.5], [0.3, 0.5]]})");
    f.selectAnimal("owl");
    f.waitForLoads();
    EXPECT_TRUE(status.startsWith("Couldn't open that face: ")) << status.toStdString();
    EXPECT_TRUE(effects.empty());
    EXPECT_TRUE(handed.empty());

    // The files go while the list still holds the name, so the choice is accepted and the load is
    // what finds the description missing.
    fs::remove(folder / "face_fox.png");
    fs::remove(folder / "face_fox.json");
    f.selectAnimal("fox");  // still listed until the next reload
    f.waitForLoads();
    EXPECT_TRUE(status.startsWith("Couldn't open that face: the description face_fox.json")) << status.toStdString();
    EXPECT_TRUE(effects.empty());
}

TEST_F(AnimalFacesTest, DeletingTheWornFaceTakesTheEffectOff)
{
    AnimalFaces& f = faces();
    f.selectAnimal("owl");
    f.waitForLoads();
    ASSERT_EQ(effect, Effect::animal);
    f.deleteAnimal("fox");  // another face: the choice and effect stay
    EXPECT_EQ(f.selectedAnimal(), "owl");
    EXPECT_EQ(effect, Effect::animal);
    // Deleting removes the face's files, the mouth picture and the description among them, not
    // just its entry in the list.
    EXPECT_FALSE(fs::exists(folder / "face_fox_mouth.png"));
    EXPECT_FALSE(fs::exists(folder / "face_fox.json"));

    f.deleteAnimal("owl");
    EXPECT_FALSE(f.selectedAnimal());
    EXPECT_EQ(effect, Effect::none);
    EXPECT_EQ(f.animalNames(), (std::vector<std::string>{"beastturvel", "coffeebean", "evilturvel"}));
    EXPECT_FALSE(f.animalThumbs().count("owl"));
}

TEST_F(AnimalFacesTest, StartRuleChoosesTheStoredFaceOrEndsTheEffect)
{
    // Stored before the first faces() call, as it would be from an earlier run.
    store.set("animalID", "evilturvel");
    effect = Effect::animal;
    faces().restoreAtStart();
    EXPECT_EQ(faces().selectedAnimal(), "evilturvel");
    faces().waitForLoads();
    EXPECT_EQ(handed, std::vector<std::string>{"evilturvel"});

    // Dropping the object stands for a restart. The effect is still `animal` from the first half,
    // so only the second restoreAtStart() can have ended it.
    made.reset();
    handed.clear();
    store.set("animalID", "deleted_one");
    faces().restoreAtStart();
    EXPECT_EQ(effect, Effect::none);
    EXPECT_FALSE(faces().selectedAnimal());
}

TEST_F(AnimalFacesTest, BuiltInFacesAreCopiedOnceAndStayDeleted)
{
    // This folder does not exist yet, so the install has to create it.
    const fs::path packs = dir.path / "fresh";
    AnimalFaces::installBuiltIn(builtInFaces(), packs, store);
    EXPECT_EQ(facetta::AnimalFace::list(packs).size(), 5u);
    // The store keeps the names already copied, and this record, not the folder, decides what the
    // second install skips. So the deleted fox does not return and the edited owl is not
    // overwritten.
    EXPECT_EQ(store.stringArray("builtInAnimalFaces")->size(), 5u);
    fs::remove(packs / "face_fox.json");
    writeText(packs / "face_owl.json", R"({"title": "My owl"})");
    AnimalFaces::installBuiltIn(builtInFaces(), packs, store);
    EXPECT_FALSE(fs::exists(packs / "face_fox.json"));
    std::ifstream owl(packs / "face_owl.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(owl), {}), R"({"title": "My owl"})");
}

// Across the seam: a Pipeline's start copies the built-in faces, and choosing one wears it.
TEST(PipelineAnimals, ChoosingAFaceWearsIt)
{
    quillora::test::guiApp();
    TempDir dir;
    platform::Defaults store(dir.path / "settings.json");
    Pipeline::Options o = quietOptions(store, dir.path);
    // The built-in faces are taken from here while the Pipeline is constructed, so the names are
    // listed without a further call.
    o.resources = QUILLORA_ART_DIR;
    Pipeline p(std::move(o));
    EXPECT_EQ(p.animalNames(), (std::vector<std::string>{"beastturvel", "coffeebean", "evilturvel", "fox", "owl"}));
    ASSERT_TRUE(p.animals().selectAnimal("beastturvel"));
    p.animals().waitForLoads();
    EXPECT_EQ(p.filters().effect(), Effect::animal);
    EXPECT_EQ(p.filters().shapeFaceKey(), "animal-beastturvel");
    // Whether accessories can be worn depends on the face: this one allows them, the fox below
    // does not.
    EXPECT_TRUE(p.filters().canWearAccessories());
    p.animals().selectAnimal("fox");
    p.animals().waitForLoads();
    EXPECT_FALSE(p.filters().canWearAccessories());
    // Lets queued frame work finish before the Pipeline, the store and the folder are destroyed,
    // in that order.
    p.drainFrameQueue();
}
