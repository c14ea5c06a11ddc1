// Animal face descriptions, their strict decoding, hostile values refused at load, the folder listing
// and the built-in art.
#include "facetta/looks/AnimalFace.h"

#include "tests/support/QtApp.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QImage>

#include <fstream>

using namespace facetta;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Puts face descriptions and pictures through decoding, loading and listing, and checks what is
// accepted and what the refusals say. Most cases start from one good description and spoil a
// single thing, so a refusal can be traced to it. Load tests write real files into a temporary
// folder and turn the exception into text, of which they compare only a telling word. The last
// tests load the built-in art and hold its pictures against the numbers in its descriptions.
json validSpec()
{
    return json::parse(R"({"eyes": [[0.3, 0.5], [0.7, 0.5]], "eyeR": [0.06, 0.05], "mouth": [0.5, 0.8],
                           "mouthW": 0.15, "jaw": 0.05, "spacing": 1.5, "down": 0.3})");
}

void writeText(const fs::path& file, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything reads it. Binary mode keeps line ends as given.
    std::ofstream(file, std::ios::binary) << text;
}

void writePng(const fs::path& file, int w, int h, QColor colour = QColor(200, 120, 40))
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(colour);
    // A failed assertion leaves only this helper, not the calling test, and works only because the
    // helper returns void.
    ASSERT_TRUE(img.save(QString::fromStdString(file.string()), "PNG"));
}

// A face "name" in `dir`: its description and a 100 × 80 main picture.
void writeFace(const fs::path& dir, const std::string& name, const std::string& description)
{
    // The shared prefix and the two extensions are what loading and listing look for.
    writeText(dir / ("face_" + name + ".json"), description);
    writePng(dir / ("face_" + name + ".png"), 100, 80);
}

// Gives the sentence of the refusal. An exception of any other type is not caught here and fails
// the test that called.
std::string loadProblem(const fs::path& dir, const std::string& name)
{
    try {
        AnimalFace::init(name, dir);
    } catch (const AnimalFaceError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// ------------------------------------------------------------------ decoding

TEST(AnimalSpecDecode, ReadsEveryKeyAndIgnoresOthers)
{
    json j = validSpec();
    j["title"] = "Fox";
    j["lid"] = {2.0, 0.9};
    j["brows"] = {{0.3, 0.4}, {0.7, 0.4}};
    j["mouthFrames"] = {4, 2, 0.4, 0.7, 0.2, 0.1};
    j["fries"] = {{0.3, 0.4}, {0.7, 0.4}};
    // The JSON library reads braces as an object when each inner pair starts with a text, so this
    // is a nested object under an unknown key, while the number pairs above become lists.
    j["somethingElse"] = {{"a", 1}};
    const AnimalSpec s = AnimalSpec::decode(j);
    EXPECT_EQ(s.title, "Fox");
    EXPECT_EQ(s.eyes, (Points{{0.3, 0.5}, {0.7, 0.5}}));
    EXPECT_EQ(s.lid, (Numbers{2.0, 0.9}));
    EXPECT_EQ(s.mouthFrames->size(), 6u);
    EXPECT_EQ(s.fries->size(), 2u);
    // A key that is absent stays unset and does not become an empty list.
    EXPECT_FALSE(s.wideBox);
}

TEST(AnimalSpecDecode, AbsentOrNullOptionalKeysAreNone)
{
    json j = validSpec();
    // An explicit null counts as absent for optional keys; a required key set to null is refused,
    // as the table below shows.
    j["title"] = nullptr;
    j["mouthBox"] = nullptr;
    const AnimalSpec s = AnimalSpec::decode(j);
    EXPECT_FALSE(s.title);
    EXPECT_FALSE(s.mouthBox);
    EXPECT_FALSE(s.brows);
}

struct BadDecode {
    const char* name;
    // Damages a good description in one place.
    std::function<void(json&)> spoil;
    const char* key;  // named in the sentence
};

class AnimalSpecRefuses : public ::testing::TestWithParam<BadDecode> {};

TEST_P(AnimalSpecRefuses, WithTheKeyNamed)
{
    json j = validSpec();
    GetParam().spoil(j);
    try {
        AnimalSpec::decode(j);
        // Reached only when decoding did not throw.
        FAIL() << "decoded";
    } catch (const AnimalFaceError& e) {
        // Only the key is looked for, so the rest of the sentence can be reworded freely.
        EXPECT_NE(std::string(e.what()).find(GetParam().key), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnimalSpecRefuses,
    ::testing::Values(BadDecode{"MissingDown", [](json& j) { j.erase("down"); }, "down"},
                      BadDecode{"MissingEyes", [](json& j) { j.erase("eyes"); }, "eyes"},
                      BadDecode{"NullSpacing", [](json& j) { j["spacing"] = nullptr; }, "spacing"},
                      BadDecode{"EyesAsText", [](json& j) { j["eyes"] = "left, right"; }, "eyes"},
                      BadDecode{"EyePointOfTexts",
                                [](json& j) {
                                    // The second pair starts with a number, so this stays a list
                                    // of points and does not become an object. The refusal is then
                                    // about the texts inside the first point.
                                    j["eyes"] = {{"a", "b"}, {0.7, 0.5}};
                                },
                                "eyes"},
                      BadDecode{"EyeRWithText",
                                [](json& j) {
                                    j["eyeR"] = {0.06, "big"};
                                },
                                "eyeR"},
                      BadDecode{"MouthWAsBool", [](json& j) { j["mouthW"] = true; }, "mouthW"},
                      BadDecode{"TitleNumber", [](json& j) { j["title"] = 7; }, "title"},
                      BadDecode{"BrowsFlat",
                                [](json& j) {
                                    // Flat numbers where a list of points is expected: the depth
                                    // of the nesting is checked, not just that it is a list.
                                    j["brows"] = {0.3, 0.4};
                                },
                                "brows"},
                      BadDecode{"LoudAsObject",
                                [](json& j) {
                                    // A single pair that starts with a text becomes an object,
                                    // which is the wrong kind for this key.
                                    j["loud"] = {{"lo", 1}};
                                },
                                "loud"},
                      BadDecode{"NotAnObject",
                                [](json& j) {
                                    // Replaces the whole document, so no single key is at fault
                                    // and the sentence speaks of the object instead.
                                    j = json::array({1, 2});
                                },
                                "object"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ hostile descriptions at load

struct BadLoad {
    const char* name;
    // Kept as raw text, because broken syntax and numbers such as 1e999 could not be held in a
    // parsed document.
    const char* description;
    // A fragment that the refusal must contain.
    const char* says;
};

class AnimalFaceLoadRefuses : public ::testing::TestWithParam<BadLoad> {};

TEST_P(AnimalFaceLoadRefuses, WithASentence)
{
    quillora::test::guiApp();
    quillora::test::TempDir dir;
    // The picture written beside the description is a good one, so the refusal has to come from
    // the description.
    writeFace(dir.path, "bad", GetParam().description);
    const std::string problem = loadProblem(dir.path, "bad");
    EXPECT_NE(problem.find(GetParam().says), std::string::npos) << problem;
}

// Three keys the rows share, joined to their text as adjacent literals. A row's own part must end
// in a comma, and the row adds the closing brace. Rows that change or drop one of these keys are
// written out in full.
#define BASE R"("mouthW": 0.15, "jaw": 0.05, "down": 0.3)"
// A double ends near 1.8e308, so 1e999 already fails in parsing and is reported as unreadable. A
// spacing of 0 or -2 parses well and is refused by name. Eyes with the same x are refused like
// reversed ones, since the first must lie strictly to the left.
INSTANTIATE_TEST_SUITE_P(
    Table, AnimalFaceLoadRefuses,
    ::testing::Values(
        BadLoad{
            "EyesReversed",
            R"({"eyes": [[0.7, 0.5], [0.3, 0.5]], "eyeR": [0.06, 0.05], "mouth": [0.5, 0.8], "spacing": 1.5, )" BASE
            "}",
            "left eye first"},
        BadLoad{
            "EyesShareX",
            R"({"eyes": [[0.5, 0.4], [0.5, 0.6]], "eyeR": [0.06, 0.05], "mouth": [0.5, 0.8], "spacing": 1.5, )" BASE
            "}",
            "left eye first"},
        BadLoad{"OneEye",
                R"({"eyes": [[0.3, 0.5]], "eyeR": [0.06, 0.05], "mouth": [0.5, 0.8], "spacing": 1.5, )" BASE "}",
                "eyes"},
        BadLoad{"ShortEyePoint",
                R"({"eyes": [[0.3], [0.7, 0.5]], "eyeR": [0.06, 0.05], "mouth": [0.5, 0.8], "spacing": 1.5, )" BASE
                "}",
                "eyes"},
        BadLoad{"ShortMouth",
                R"({"eyes": [[0.3, 0.5], [0.7, 0.5]], "eyeR": [0.06, 0.05], "mouth": [0.5], "spacing": 1.5, )" BASE
                "}",
                "mouth"},
        BadLoad{"ShortEyeR",
                R"({"eyes": [[0.3, 0.5], [0.7, 0.5]], "eyeR": [0.06], "mouth": [0.5, 0.8], "spacing": 1.5, )" BASE
                "}",
                "eye radii"},
        BadLoad{
            "HugeSpacing",
            R"({"eyes": [[0.3, 0.5], [0.7, 0.5]], "eyeR": [0.06, 0.05], "mouth": [0.5, 0.8], "spacing": 1e999, )" BASE
            "}",
            "can't be read"},
        BadLoad{"ZeroSpacing",
                R"({"eyes": [[0.3, 0.5], [0.7, 0.5]], "eyeR": [0.06, 0.05], "mouth": [0.5, 0.8], "spacing": 0, )" BASE
                "}",
                "spacing"},
        BadLoad{
            "NegativeSpacing",
            R"({"eyes": [[0.3, 0.5], [0.7, 0.5]], "eyeR": [0.06, 0.05], "mouth": [0.5, 0.8], "spacing": -2, )" BASE
            "}",
            "spacing"},
        BadLoad{
            "InfiniteEye",
            R"({"eyes": [[-1e999, 0.5], [0.7, 0.5]], "eyeR": [0.06, 0.05], "mouth": [0.5, 0.8], "spacing": 1.5, )" BASE
            "}",
            "can't be read"},
        BadLoad{
            "InfiniteDown",
            R"({"eyes": [[0.3, 0.5], [0.7, 0.5]], "eyeR": [0.06, 0.05], "mouth": [0.5, 0.8], "spacing": 1.5, "mouthW": 0.15, "jaw": 0.05, "down": 1e999})",
            "can't be read"},
        BadLoad{"NotJson", "{ eyes: left }", "can't be read"},
        BadLoad{
            "MissingDown",
            R"({"eyes": [[0.3, 0.5], [0.7, 0.5]], "eyeR": [0.06, 0.05], "mouth": [0.5, 0.8], "spacing": 1.5, "mouthW": 0.15, "jaw": 0.05})",
            "down"}),
    [](const auto& info) { return std::string(info.param.name); });
#undef BASE

// Values JSON cannot carry but a description made in code can: each is refused by name.
TEST(AnimalSpecProblem, NonFiniteValuesAreNamed)
{
    const double nan = std::nan("");
    // Each row pairs one spoiled field with the words the sentence uses for it, which may differ
    // from the field's name: eyeR is reported as eye radii.
    const std::vector<std::pair<std::function<void(AnimalSpec&)>, std::string>> rows{
        {[&](AnimalSpec& s) { s.eyes[0][0] = nan; }, "eyes"},
        {[&](AnimalSpec& s) { s.mouth[1] = nan; }, "mouth"},
        {[&](AnimalSpec& s) { s.eyeR[1] = INFINITY; }, "eye radii"},
        {[&](AnimalSpec& s) { s.spacing = nan; }, "spacing"},
        {[&](AnimalSpec& s) { s.down = -INFINITY; }, "down"},
        {[&](AnimalSpec& s) { s.jaw = nan; }, "jaw"},
    };
    for (const auto& [spoil, says] : rows) {
        // A copy is spoiled, because the built-in description is shared by everyone who asks for
        // it.
        AnimalSpec s = AnimalSpec::lostKitten();
        spoil(s);
        const auto problem = animalSpecProblem(s);
        // The problem is optional and read on the next line, so the row stops here if there is
        // none.
        ASSERT_TRUE(problem) << says;
        EXPECT_NE(problem->find(says), std::string::npos) << *problem;
    }
}

TEST(AnimalFaceLoad, MainPictureThatIsTextOrMissingFails)
{
    quillora::test::guiApp();
    quillora::test::TempDir dir;
    // The description is good, which leaves the picture as the cause, and the sentence must name
    // that file.
    writeText(dir.path / "face_fake.json", validSpec().dump());
    writeText(dir.path / "face_fake.png", "just some words, not a picture");
    EXPECT_NE(loadProblem(dir.path, "fake").find("face_fake.png"), std::string::npos);
    // This face has a description but no picture; the one after it has neither.
    writeText(dir.path / "face_gone.json", validSpec().dump());
    EXPECT_NE(loadProblem(dir.path, "gone"), "");
    EXPECT_NE(loadProblem(dir.path, "nothing"), "");
}

TEST(AnimalFaceLoad, NamesThatLeaveTheFolderAreRefused)
{
    quillora::test::TempDir dir;
    // Each name has to end in an AnimalFaceError; any other exception would escape the helper and
    // fail the test.
    for (const char* name : {"../fox", "a/b", "..", "", "x..y"})
        EXPECT_NE(loadProblem(dir.path, name), "") << name;
}

TEST(AnimalFaceLoad, KeepsOnlyStatePicturesOfTheMainSizeAndAnySheet)
{
    quillora::test::guiApp();
    quillora::test::TempDir dir;
    json j = validSpec();
    j["extra"] = "kept out";
    writeFace(dir.path, "fox", j.dump());
    // State pictures lie over the main one pixel for pixel, so even 99 against 100 px is dropped.
    writePng(dir.path / "face_fox_shut.png", 99, 80);   // one pixel narrower
    writePng(dir.path / "face_fox_open.png", 100, 80);  // right size
    // An unreadable state picture is left out without failing the load, unlike an unreadable main
    // picture.
    writeText(dir.path / "face_fox_half.png", "not a picture");
    // A sheet holds a grid of cells and is not laid over the face as a whole, so its size is free.
    writePng(dir.path / "face_fox_mouth.png", 37, 1000);  // any size
    writePng(dir.path / "face_fox_brows.png", 50, 40);    // wrong size
    // The load succeeds in spite of the three unfit pictures; they are just missing from the
    // result.
    const auto face = AnimalFace::init("fox", dir.path);
    EXPECT_EQ(face->W, 100);
    EXPECT_EQ(face->H, 80);
    EXPECT_FALSE(face->hasState("shut"));
    EXPECT_TRUE(face->hasState("open"));
    EXPECT_FALSE(face->hasState("half"));
    ASSERT_TRUE(face->mouthSheet);
    // The sheet keeps its own height and is not scaled to the main picture.
    EXPECT_EQ(face->mouthSheet->height(), 1000);
    EXPECT_FALSE(face->browsLayer);
    EXPECT_FALSE(face->spec.title);
}

// ------------------------------------------------------------------ listing

TEST(AnimalFaceList, NeedsBothFilesAndSortsByCodePoint)
{
    quillora::test::guiApp();
    quillora::test::TempDir dir;
    // Listing looks at file names and does not decode: an empty object would be refused at load
    // for its missing keys, yet the face is listed once its picture exists.
    writeText(dir.path / "face_fox.json", "{}");
    EXPECT_TRUE(AnimalFace::list(dir.path).empty());
    writePng(dir.path / "face_fox.png", 4, 4);
    EXPECT_EQ(AnimalFace::list(dir.path), std::vector<std::string>{"fox"});
    writeFace(dir.path, "bear", "{}");
    writeFace(dir.path, "Owl", "{}");
    writeText(dir.path / "face_.json", "{}");
    writeText(dir.path / "Face_cat.json", "{}");
    // Code point order puts capitals first: O is 79, b is 98 and f is 102. The file without a name
    // and the one with a capital prefix are left out.
    EXPECT_EQ(AnimalFace::list(dir.path), (std::vector<std::string>{"Owl", "bear", "fox"}));
    // A folder that does not exist gives an empty list and does not throw.
    EXPECT_TRUE(AnimalFace::list(dir.path / "missing").empty());
}

TEST(AnimalFaceList, NameCutsAreSafe)
{
    // Only the leading prefix and the extension are cut, so underscores inside the name survive.
    EXPECT_EQ(animalNameFromFile("face_red_panda.json"), "red_panda");
    EXPECT_FALSE(animalNameFromFile("face_.json"));
    EXPECT_FALSE(animalNameFromFile("face_x.png"));
    // Cutting five characters at each end leaves two dots, which would mean the parent folder.
    EXPECT_FALSE(animalNameFromFile("face_...json"));
    EXPECT_FALSE(animalNameFromFile("fox.json"));
}

TEST(AnimalSpec, LostKittenIsBuiltIn)
{
    const AnimalSpec& k = AnimalSpec::lostKitten();
    // The same address twice: callers share one description and can hold a reference to it.
    EXPECT_EQ(&k, &AnimalSpec::lostKitten());
    EXPECT_EQ(k.title, "Lost kitten");
    // The expected positions in the drawing tests are worked out from this value and the next.
    EXPECT_DOUBLE_EQ(k.spacing, 1.7);
    EXPECT_DOUBLE_EQ(k.down, 0.34);
    EXPECT_FALSE(animalSpecProblem(k));
}

// ------------------------------------------------------------------ the built-in art

class BuiltInFace : public ::testing::TestWithParam<const char*> {
protected:
    static fs::path folder() { return fs::path(QUILLORA_ART_DIR) / "faces"; }
};

TEST_P(BuiltInFace, LoadsWithItsPicturesLinedUp)
{
    quillora::test::guiApp();
    const std::string name = GetParam();
    ASSERT_NE(std::find(AnimalFace::list(folder()).begin(), AnimalFace::list(folder()).end(), name),
              AnimalFace::list(folder()).end());
    const auto face = AnimalFace::init(name, folder());
    // Every state picture drawn for the face was kept: each is exactly W × H.
    int drawnStates = 0;
    // Each file found adds one, so the total is the number of state pictures in the folder for
    // this face.
    for (const char* s : animalStates)
        drawnStates += fs::exists(folder() / ("face_" + name + "_" + s + ".png"));
    // Loading drops a state picture of the wrong size, so a badly cut one shows up here as a lower
    // count.
    EXPECT_EQ(int(face->states.size()), drawnStates);
    EXPECT_EQ(face->browsLayer.has_value(), fs::exists(folder() / ("face_" + name + "_brows.png")));

    // Sheet cells match the frame counts.
    const AnimalSpec& s = face->spec;
    if (face->mouthSheet) {
        ASSERT_TRUE(s.mouthFrames && s.mouthFrames->size() == 6);
        // The row count is rounded up: 5 frames in 3 columns give (5 + 2) / 3 = 2 rows.
        const int n = int((*s.mouthFrames)[0]), cols = int((*s.mouthFrames)[1]), rows = (n + cols - 1) / cols;
        // The cell is rounded before it is multiplied. For a cell of 33.4 px, three columns make 3
        // × 33 = 99 px, while rounding the product would give 100.
        EXPECT_EQ(face->mouthSheet->width(), cols * int(std::lround((*s.mouthFrames)[4] * face->W)));
        EXPECT_EQ(face->mouthSheet->height(), rows * int(std::lround((*s.mouthFrames)[5] * face->H)));
    }
    if (face->flexSheet) {
        ASSERT_TRUE(s.flexFrames && s.flexFrames->size() == 6);
        const int n = int((*s.flexFrames)[0]), cols = int((*s.flexFrames)[1]), rows = (n + cols - 1) / cols;
        // A flex sheet is twice as wide as its columns suggest: three columns make six cells
        // across. Its cell height comes from the fourth number, not the sixth as for the mouth.
        EXPECT_EQ(face->flexSheet->width(), 2 * cols * int(std::lround((*s.flexFrames)[4] * face->W)));
        EXPECT_EQ(face->flexSheet->height(), rows * int(std::lround((*s.flexFrames)[3] * face->H)));
    }

    // Each eye point lies on the drawn pupil.
    for (const Numbers& e : s.eyes) {
        // Eye points are measured from the top, while pixels are read with y upwards, hence the
        // flip: 0.3 down a picture 100 px high is read at 70.
        const image::Rgba px = face->image.rgbaAt(int(e[0] * face->W), int((1 - e[1]) * face->H));
        EXPECT_LT(0.3 * px.r + 0.59 * px.g + 0.11 * px.b, 0.25) << name << " eye at " << e[0] << ", " << e[1];
        // A fully clear pixel could read as black and pass the brightness check, so the pupil must
        // be opaque as well.
        EXPECT_GT(px.a, 0.9f);
    }
    EXPECT_GT(face->seat.width, 0);
    // With y upwards, greater means higher: the top of the seat must lie above the first eye.
    EXPECT_GT(face->seat.top, (1 - s.eyes[0][1]) * face->H);
}

// Fixed names, so a built-in face that vanishes from the folder fails here and does not just go
// untested.
INSTANTIATE_TEST_SUITE_P(Art, BuiltInFace,
                         ::testing::Values("fox", "owl", "coffeebean", "evilturvel", "beastturvel"));
