// The Faces tab offscreen: its rows from the model's state, the "Face" picker's options and note, the
// painted-face and age pickers, the photo face settings, and the grid's photo tiles and "Add yours".
#include "app/tabs/FacesTab.h"
#include "app/tabs/FaceGrid.h"

#include "tests/support/QtApp.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

using namespace app::tabs;
using facetta::Effect;
using facetta::ShapeFace;
using R = FacesRow;

namespace {

// Tests the Faces tab without a pipeline. Two tables feed the plain functions that decide which
// rows a state shows and which modes a face offers. The widget tests then build a FacesTab on a
// small fake model, whose binding answers from ordinary fields and writes each change into a log.
// Comparing the whole log shows the calls and their order, so an extra call fails as surely as a
// missing one. The binding points back at the fake, which is why each test declares the fake
// before the tab.
struct RowsCase {
    const char* name;
    FacesTabState state;
    std::vector<FacesRow> rows;
};

FacesTabState st(Effect e, std::string model = {}, std::optional<std::string> face = std::nullopt)
{
    FacesTabState s;
    s.effect = e;
    s.model = std::move(model);
    s.selectedFace = std::move(face);
    return s;
}

// The rows found in every case, whatever the state. The import hint is just as constant but is
// added by with().
const std::vector<FacesRow> always{R::touchUp,   R::divider,   R::floatingHead, R::faceGrid,        R::addHint,
                                   R::divider3D, R::heading3D, R::busts,        R::ownModelsHeader, R::ownModels};

// Builds the expected list from the constant rows, the given extras and the import hint.
std::vector<FacesRow> with(std::vector<FacesRow> extra)
{
    std::vector<FacesRow> rows = always;
    rows.insert(rows.end(), extra.begin(), extra.end());
    rows.push_back(R::importHint);
    // Rows sort by their enum value, which is the order on screen, so a case may list its extras
    // in any order. Duplicates survive the sort and would make the comparison fail.
    std::sort(rows.begin(), rows.end());
    return rows;
}

class FacesTabRows : public testing::TestWithParam<RowsCase> {};

TEST_P(FacesTabRows, ShowsTheRowsOfItsState)
{
    auto rows = facesTabRows(GetParam().state);
    // Checked apart from the contents, so that a wrong order can be told from a wrong set of rows.
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
    EXPECT_EQ(rows, GetParam().rows);
}

// Weight and mouth facts are separate. Below, 52000 against 20000 brings the slimming note while
// 20000 against 20000 does not; a mouth pair brings the controls row even when it holds an empty
// name and false.
FacesTabState ownModel(std::optional<std::pair<long long, long long>> weight,
                       std::optional<std::pair<std::string, bool>> mouth)
{
    auto s = st(Effect::none, "mine-ab12");
    s.modelWeight = weight;
    s.modelMouthFacts = mouth;
    return s;
}

FacesTabState paintsAndAge()
{
    auto s = st(Effect::none);
    s.paintNames = {"clown", "tiger"};
    s.oldNetworkPresent = s.allLooksEnabled = true;
    return s;
}

FacesTabState floating()
{
    auto s = st(Effect::none);
    s.bodyless = true;
    return s;
}

// The last argument names each test after its case, so the names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FacesTabRows,
    testing::Values(RowsCase{"noneNoModel", st(Effect::none), with({})},
                    RowsCase{"ownModelWorn", st(Effect::none, "mine-ab12"), with({R::adjust})},
                    RowsCase{"googly", st(Effect::googly), with({R::adjust})},
                    RowsCase{"turvel", st(Effect::turvel), with({R::faceOptions, R::adjust})},
                    RowsCase{"customWithoutFace", st(Effect::custom), with({R::adjust})},
                    RowsCase{"customWithFace", st(Effect::custom, {}, "a.png"), with({R::adjust, R::photoSettings})},
                    RowsCase{"floatingHead", floating(), with({R::headCutout})},
                    RowsCase{"paintsAndAge", paintsAndAge(), with({R::age, R::paintedFace})},
                    RowsCase{"slimmedOwnModel", ownModel(std::pair{52000LL, 20000LL}, std::nullopt),
                             with({R::adjust, R::slimmingNote})},
                    RowsCase{"notSlimmed", ownModel(std::pair{20000LL, 20000LL}, std::nullopt), with({R::adjust})},
                    RowsCase{"ownModelMouth", ownModel(std::nullopt, std::pair{std::string(), false}),
                             with({R::adjust, R::ownModelControls})},
                    RowsCase{"builtInModelHasNoOwnRows",
                             [] {
                                 // This state carries both kinds of facts that give an own model
                                 // its extra rows. Because "bust" is a built-in id, only the
                                 // adjust row may appear.
                                 auto s = st(Effect::none, "bust");
                                 s.modelWeight = std::pair{52000LL, 20000LL};
                                 s.modelMouthFacts = std::pair{std::string("jaw"), true};
                                 return s;
                             }(),
                             with({R::adjust})}),
    [](const auto& info) { return std::string(info.param.name); });

struct OptionsCase {
    const char* name;
    Effect effect;
    bool plain;
    std::vector<QString> titles;
};

class ShapeFaceOptions : public testing::TestWithParam<OptionsCase> {};

TEST_P(ShapeFaceOptions, OffersTheModesOfTheWornFace)
{
    std::vector<QString> titles;
    // Only the titles and their order are compared; the tags are left out.
    for (const auto& [title, tag] : shapeFaceOptions(GetParam().effect, GetParam().plain))
        titles.push_back(title);
    EXPECT_EQ(titles, GetParam().titles);
}

INSTANTIATE_TEST_SUITE_P(
    Faces, ShapeFaceOptions,
    testing::Values(OptionsCase{"turvel", Effect::turvel, false, {"Eyes and mouth", "Whole face"}},
                    OptionsCase{"orange", Effect::orange, false, {"Eyes and mouth", "Googly eyes", "Whole face"}},
                    OptionsCase{"lostKitten", Effect::lostKitten, false, {"Animal's eyes", "Whole face"}},
                    OptionsCase{"plainAnimal", Effect::animal, true, {"Its mouth", "My mouth", "Whole face"}},
                    OptionsCase{"animal", Effect::animal, false, {"Animal's eyes", "Whole face"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FacesTabTexts, NotesNamesAndOptions)
{
    EXPECT_EQ(shapeFaceNote(Effect::lostKitten), "Whole face: your face, cut out and coloured like the animal.");
    EXPECT_EQ(shapeFaceNote(Effect::banana), "Whole face: your face, cut out and coloured like the banana.");
    EXPECT_EQ(capitalisedName("clown"), "Clown");
    // Each word gets a capital and the rest is lowered, so "TOP" becomes "Top".
    EXPECT_EQ(capitalisedName("big TOP"), "Big Top");
    const auto paints = paintOptions({"clown", "tiger"});
    // "None" comes before the names, so two paints give three options.
    ASSERT_EQ(paints.size(), 3u);
    EXPECT_EQ(paints[0].first, "None");
    EXPECT_EQ(paints[1].first, "Clown");
    EXPECT_EQ(paints[2].first, "Tiger");
    const auto photo = photoChoiceOptions("Photo eyes", "My eyes");
    // The number is the stored choice and not the position: the photo's option comes first but has
    // tag 1.
    EXPECT_EQ(photo[0], (std::pair<QString, int>{"Photo eyes", 1}));
    EXPECT_EQ(photo[1], (std::pair<QString, int>{"My eyes", 0}));
}

// The tab on a fake model.
struct Model {
    // A custom face together with a selected photo is the state in which the photo settings show.
    Effect effect = Effect::custom;
    std::optional<std::string> selected = "b.png";
    std::string paint;
    double neck = 0, hair = 0;
    bool photoEyes = true;
    // Setters and actions add to this in the order the tab calls them.
    std::vector<std::string> log;
    std::optional<std::filesystem::path> chosenFile;

    // The closures hold this, so the fake must outlive the tab and stay where it is in memory.
    FacesBinding binding()
    {
        FacesBinding b;
        b.effect = [this] { return effect; };
        b.model = [] { return std::string(); };
        b.selectedFace = [this] { return selected; };
        b.paint = [this] { return paint; };
        b.setPaint = [this](const std::string& p) { paint = p, log.push_back("paint=" + p); };
        b.paintNames = [] { return std::vector<std::string>{"clown", "tiger"}; };
        b.neck = [this] { return neck; };
        b.setNeck = [this](double v) { neck = v, log.push_back("neck"); };
        b.hair = [this] { return hair; };
        b.setHair = [this](double v) { hair = v, log.push_back("hair"); };
        b.photoEyes = [this] { return photoEyes; };
        b.setPhotoEyes = [this](bool on) { photoEyes = on, log.push_back(on ? "eyes=photo" : "eyes=mine"); };
        b.faces = [] {
            QImage thumb(320, 320, QImage::Format_RGB32);
            thumb.fill(Qt::gray);
            return std::vector<PhotoFaceTile>{{"a.png", thumb}, {"b.png", thumb}};
        };
        // Only logs the request; the selected face stays "b.png", so a click here does not move
        // the mark.
        b.wearFace = [this](const std::string& id) { log.push_back("wear " + id); };
        b.removeFace = [this](const std::string& id) { log.push_back("remove " + id); };
        b.addFace = [this](const std::filesystem::path& f) { log.push_back("add " + f.string()); };
        b.chooseFaceFile = [this](QWidget*) { return chosenFile; };
        // The undo hooks share the log with the setters, so a test can see whether the mark came
        // before the change.
        b.undo.markUndo = [this] { log.push_back("mark"); };
        b.undo.refreshUndoState = [this] { log.push_back("refresh"); };
        return b;
    }
};

TEST(FacesTabWidget, PhotoTilesMarkTheWornFaceAndRemoveFromTheirMenu)
{
    quillora::test::widgetsApp();
    Model m;
    FacesTab tab(m.binding());
    const auto& tiles = tab.faceGrid()->tiles();
    // Two photos from the fake and the "Add yours" tile. The photos are titled by position and not
    // by file name.
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_EQ(tiles[0].key, "a.png");
    EXPECT_EQ(tiles[0].title, "Photo 1");
    EXPECT_EQ(tiles[1].title, "Photo 2");
    EXPECT_FALSE(tiles[0].on);
    EXPECT_TRUE(tiles[1].on);
    EXPECT_EQ(tiles[2].title, "Add yours");
    EXPECT_FALSE(tiles[2].on);
    tab.faceGrid()->button("a.png")->click();
    EXPECT_TRUE(tab.faceGrid()->chooseMenuItem("b.png", "Remove"));
    EXPECT_EQ(m.log, (std::vector<std::string>{"wear a.png", "remove b.png"}));
}

TEST(FacesTabWidget, AddYoursAddsTheChosenFileAndNothingWhenCancelled)
{
    quillora::test::widgetsApp();
    Model m;
    FacesTab tab(m.binding());
    // The fake has no chosen file yet, which counts as a cancelled panel.
    tab.faceGrid()->button("addYours")->click();
    EXPECT_TRUE(m.log.empty());
    // Read at the moment of the click, so setting it after the tab was built is enough. The file
    // need not exist, as the fake only logs the path.
    m.chosenFile = "/tmp/face.jpg";
    tab.faceGrid()->button("addYours")->click();
    EXPECT_EQ(m.log, (std::vector<std::string>{"add /tmp/face.jpg"}));
}

TEST(FacesTabWidget, SectionsFromOutsideGoBeforeThePhotoFaces)
{
    quillora::test::widgetsApp();
    Model m;
    FacesTab tab(m.binding());
    // The new tiles appear without a rebuild call: the fox at 0, the photos at 1 and 2, "Add
    // yours" at 3.
    tab.faceGrid()->addSection("animals", FaceGrid::animalsOrder, [] {
        GridTile t;
        t.key = "fox";
        t.title = QString("Fox");
        return std::vector<GridTile>{t};
    });
    const auto& tiles = tab.faceGrid()->tiles();
    ASSERT_EQ(tiles.size(), 4u);
    EXPECT_EQ(tiles[0].key, "fox");
    EXPECT_EQ(tiles[3].key, "addYours");
}

TEST(FacesTabWidget, PaintedFacePickerSetsTheNameAndNone)
{
    quillora::test::widgetsApp();
    Model m;
    FacesTab tab(m.binding());
    EXPECT_EQ(tab.paintPicker()->titles(), (std::vector<QString>{"None", "Clown", "Tiger"}));
    tab.paintPicker()->choose("Tiger");
    tab.paintPicker()->choose("None");
    // The picker shows capitalised names but stores the original ones, so "Tiger" gives "tiger";
    // "None" gives the empty string.
    EXPECT_EQ(m.log, (std::vector<std::string>{"paint=tiger", "paint="}));
}

TEST(FacesTabWidget, NeckResetShowsAboveZeroAndLeavesOneUndoPoint)
{
    quillora::test::widgetsApp();
    Model m;
    FacesTab tab(m.binding());
    EXPECT_TRUE(tab.neckReset()->isHidden());
    // Written straight into the fake, so the tab learns of it only through the refresh below.
    m.neck = 0.01;
    tab.refresh();
    EXPECT_FALSE(tab.neckReset()->isHidden());
    m.log.clear();
    tab.neckReset()->click();
    EXPECT_EQ(m.neck, 0);
    // The mark must come before the write, so the undo point holds the old neck value. A single
    // "neck" also shows that the slider moving back to 0 does not store a second time.
    EXPECT_EQ(m.log, (std::vector<std::string>{"mark", "neck", "refresh"}));
    EXPECT_EQ(tab.neckSlider()->minimum(), 0);
    EXPECT_EQ(tab.neckSlider()->maximum(), 1000);
}

TEST(FacesTabWidget, EyesPickerStoresMyEyes)
{
    quillora::test::widgetsApp();
    Model m;
    FacesTab tab(m.binding());
    EXPECT_EQ(tab.eyesPicker()->titles(), (std::vector<QString>{"Photo eyes", "My eyes"}));
    // This is the tag of "Photo eyes", not its position, which is 0.
    EXPECT_EQ(tab.eyesPicker()->current(), 1);
    tab.eyesPicker()->choose("My eyes");
    EXPECT_FALSE(m.photoEyes);
}

}  // namespace
