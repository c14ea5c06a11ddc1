/*
 * Follows an accessory choice from the tile lists, through the controls, to what the tab shows.
 * The list and choice functions are tested first without widgets, against a fake that keeps its
 * values in memory and logs selected calls. The widget tests put a real AccessoriesTab over the
 * same fake; a field changed directly there reaches the screen through refresh(), so the tests
 * call it themselves. The last test replaces the fake with PipelineAccessories over a real
 * Pipeline and reads the choices back from both sides.
 */
#include "app/tabs/AccessoriesTab.h"
#include "app/tabs/PipelineAccessories.h"
#include "pipeline/Pipeline.h"
#include "platform/Defaults.h"
#include "tests/support/FakeCameras.h"
#include "tests/support/QtApp.h"
#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"
#include "pipeline/FilterState.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace app {
namespace {

using facetta::AccessoryKind;
using facetta::Effect;
using facetta::Wig;
using quillora::test::PrintTo;

// The accessory fields in memory, with a log of the operations called.
class FakeControls : public AccessoryControls {
public:
    // The fields are public so that a test can set a state directly, without adding to the call
    // log.
    Effect effectValue = Effect::none;
    bool canWear = true;
    bool adjustable = false;
    AccessoryKind kind = AccessoryKind::wig;
    Wig wigValue = Wig::none;
    // Holds hats, glasses and beards. Hair is kept apart in wigValue, and a kind that isn't worn
    // has no entry.
    std::map<AccessoryKind, std::string> wornValue;
    // Operations in the order they were called. Plain value setters such as setWig() and setWorn()
    // stay out of it; tests check their effect through the fields.
    std::vector<std::string> calls;

    Effect effect() const override { return effectValue; }
    bool canWearAccessories() const override { return canWear; }
    // Joins the two stores into one answer: hair comes from the Wig value as its stored text, with
    // Wig::none read as nothing worn, and the other kinds come from the map.
    std::optional<std::string> wornItem(AccessoryKind k) const override
    {
        if (k == AccessoryKind::wig)
            return wigValue == Wig::none ? std::nullopt : std::optional<std::string>(facetta::textValue(wigValue));
        const auto it = wornValue.find(k);
        return it == wornValue.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    AccessoryKind accKind() const override { return kind; }
    void setAccKind(AccessoryKind k) override
    {
        kind = k;
        calls.push_back("setAccKind");
    }
    void restoreAccessoryFit() override { calls.push_back("restoreAccessoryFit"); }
    Wig wig() const override { return wigValue; }
    // Not logged, so an expected log names applyWig as the sign that the new value was put to use.
    void setWig(Wig w) override { wigValue = w; }
    void applyWig() override { calls.push_back("applyWig"); }
    std::map<AccessoryKind, std::string> worn() const override { return wornValue; }
    void setWorn(std::map<AccessoryKind, std::string> w) override { wornValue = std::move(w); }
    void applyWorn() override { calls.push_back("applyWorn"); }
    bool canAdjust() const override { return adjustable; }
    // The kind goes into the log entry, so a test can tell which block's button was pressed.
    void adjust(AccessoryKind k) override { calls.push_back("adjust " + std::string(facetta::textValue(k))); }
};

// Reduces choices to their titles, so a whole list, order included, can be compared at once.
std::vector<std::string> titles(const std::vector<AccessoryChoice>& choices)
{
    std::vector<std::string> out;
    for (const auto& c : choices)
        out.push_back(c.title);
    return out;
}

// The order matters beyond looks, since the current tile is given as an index into these lists.
// The first tile takes the item off: it is called "My hair" for wigs and "None" for the other
// kinds.
TEST(AccessoryChoices, EveryKindInCatalogueOrder)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(titles(accessoryChoices(AccessoryKind::wig, Effect::none)),
              (V{"My hair", "Swept", "Spiky", "Black bob", "Long wavy", "Platinum pixie", "Afro", "Mullet", "Quiffa",
                 "Bowl cut", "Bald"}));
    EXPECT_EQ(titles(accessoryChoices(AccessoryKind::hat, Effect::none)),
              (V{"None", "Top hat", "Santa hat", "Cowboy hat", "Cap", "Party hat", "Crown", "Beanie", "Wizard hat"}));
    EXPECT_EQ(titles(accessoryChoices(AccessoryKind::glasses, Effect::turvel)),
              (V{"None", "Aviators", "Classic square", "Round", "Thick frames", "Stars", "Gold wire", "Browline",
                 "Clear frames", "Cat-eye"}));
    EXPECT_EQ(titles(accessoryChoices(AccessoryKind::beard, Effect::none)),
              (V{"None", "Full beard", "Short beard", "Handlebar", "Santa beard", "Pencil"}));
    const auto hats = accessoryChoices(AccessoryKind::hat, Effect::none);
    // The tile for nothing has an id for its widget but no value, and that missing value is what
    // takes the item off when chosen.
    EXPECT_EQ(hats[0], (AccessoryChoice{"none", std::nullopt, "None"}));
    // A hat's id carries the "hat_" prefix while its stored value does not, so the two can't be
    // swapped. For a wig both are the same text.
    EXPECT_EQ(hats[1], (AccessoryChoice{"hat_tophat", "tophat", "Top hat"}));
    EXPECT_EQ(accessoryChoices(AccessoryKind::wig, Effect::none)[8], (AccessoryChoice{"quiffa", "quiffa", "Quiffa"}));
}

struct BlocksRow {
    const char* name;
    Effect effect;
    Wig wig;
    std::map<AccessoryKind, std::string> worn;
    // Title of the last hair tile, which shows whether "Bald" was offered: it ends the list with
    // Effect::none, and "Bowl cut" does with the other effects tried here.
    std::string lastHair;
    // Index of the outlined tile in each block: 0 for nothing worn, and no value when the worn
    // item has no tile.
    std::array<std::optional<std::size_t>, 4> current;  // hair, hat, glasses, beard
    // Whether something is worn in each block. The fake's canAdjust() stays false throughout these
    // rows, so this flag doesn't depend on the adjust tray.
    std::array<bool, 4> adjustable;
};
class AccessoryBlocks : public ::testing::TestWithParam<BlocksRow> {};
TEST_P(AccessoryBlocks, ChoicesCurrentTileAndAdjust)
{
    const BlocksRow& row = GetParam();
    FakeControls c;
    c.effectValue = row.effect;
    c.wigValue = row.wig;
    c.wornValue = row.worn;
    const auto blocks = accessoryBlocks(c);
    // Stops here on a wrong count, because the loop below indexes four blocks.
    ASSERT_EQ(blocks.size(), 4u);
    const std::array<const char*, 4> ids{"acc-wig", "acc-hat", "acc-glasses", "acc-beard"};
    const std::array<const char*, 4> heads{"Hair", "Hat", "Glasses", "Beard"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(blocks[i].identifier, ids[i]);
        EXPECT_EQ(blocks[i].title, heads[i]);
        EXPECT_EQ(blocks[i].current, row.current[i]) << heads[i];
        EXPECT_EQ(blocks[i].adjustable, row.adjustable[i]) << heads[i];
    }
    EXPECT_EQ(blocks[0].choices.back().title, row.lastHair);
}
// Outline and adjusting are decided separately. An unknown hat such as "fez" matches no tile, so
// nothing is outlined, yet it is worn and can be adjusted; the same holds for Bald while a face
// without that tile is shown. Quiffa gives 8 and Pencil 5, counting the tile for nothing as 0. The
// row with {} for the last field has four false values.
INSTANTIATE_TEST_SUITE_P(
    Rows, AccessoryBlocks,
    ::testing::Values(
        BlocksRow{"NothingWorn", Effect::none, Wig::none, {}, "Bald", {0, 0, 0, 0}, {false, false, false, false}},
        BlocksRow{"OtherFaceHasNoBald", Effect::turvel, Wig::none, {}, "Bowl cut", {0, 0, 0, 0}, {}},
        BlocksRow{"TophatWorn",
                  Effect::none,
                  Wig::none,
                  {{AccessoryKind::hat, "tophat"}},
                  "Bald",
                  {0, 1, 0, 0},
                  {false, true, false, false}},
        BlocksRow{"UnknownHatOutlinesNothingButAdjusts",
                  Effect::none,
                  Wig::none,
                  {{AccessoryKind::hat, "fez"}},
                  "Bald",
                  {0, std::nullopt, 0, 0},
                  {false, true, false, false}},
        BlocksRow{"QuiffaAndPencil",
                  Effect::custom,
                  Wig::quiffa,
                  {{AccessoryKind::beard, "pencil"}},
                  "Bowl cut",
                  {8, 0, 0, 5},
                  {true, false, false, true}},
        BlocksRow{"BaldWornWhileAnotherFaceShowsNoTile",
                  Effect::turvel,
                  Wig::bald,
                  {},
                  "Bowl cut",
                  {std::nullopt, 0, 0, 0},
                  {true, false, false, false}}),
    quillora::test::RowName{});

TEST(ChooseAccessory, WearsTakesOffAndRestoresTheFitOnlyForANewKind)
{
    FakeControls c;
    // The fake starts on the wig kind, so a hat is a new kind: the kind is set first, then its
    // saved fit is restored, and the item is applied last.
    chooseAccessory(c, AccessoryKind::hat, "tophat");
    EXPECT_EQ(c.wornValue, (std::map<AccessoryKind, std::string>{{AccessoryKind::hat, "tophat"}}));
    EXPECT_EQ(c.kind, AccessoryKind::hat);
    EXPECT_EQ(c.calls, (std::vector<std::string>{"setAccKind", "restoreAccessoryFit", "applyWorn"}));

    c.calls.clear();
    chooseAccessory(c, AccessoryKind::hat, "cowboy");
    chooseAccessory(c, AccessoryKind::hat, "cowboy");  // the current tile again: same value, applied again
    // Still on hats, so the kind is not set again and the fit is left alone, which keeps any
    // adjustment while trying other hats.
    EXPECT_EQ(c.calls, (std::vector<std::string>{"applyWorn", "applyWorn"}));
    EXPECT_EQ(c.wornValue.at(AccessoryKind::hat), "cowboy");

    chooseAccessory(c, AccessoryKind::beard, "full");
    chooseAccessory(c, AccessoryKind::hat, std::nullopt);
    // Taking the hat off removes its entry rather than storing an empty value, and the beard worn
    // meanwhile is untouched.
    EXPECT_EQ(c.wornValue, (std::map<AccessoryKind, std::string>{{AccessoryKind::beard, "full"}}));

    c.calls.clear();
    // The hat removal above left hats as the current kind, so going to hair counts as a new kind
    // and restores the fit again. Hair ends in applyWig, not applyWorn.
    chooseAccessory(c, AccessoryKind::wig, "quiffa");
    EXPECT_EQ(c.wigValue, Wig::quiffa);
    EXPECT_EQ(c.calls, (std::vector<std::string>{"setAccKind", "restoreAccessoryFit", "applyWig"}));
    chooseAccessory(c, AccessoryKind::wig, std::nullopt);
    EXPECT_EQ(c.wigValue, Wig::none);
    chooseAccessory(c, AccessoryKind::wig, "quiffa");
    // "Quiffa" is the title; the stored value is "quiffa". Matching is by exact case, and an
    // unmatched text clears the wig instead of keeping the previous one.
    chooseAccessory(c, AccessoryKind::wig, "Quiffa");  // not a stored value: back to your own hair
    EXPECT_EQ(c.wigValue, Wig::none);
}

class AccessoriesTabWidget : public ::testing::Test {
protected:
    void SetUp() override { quillora::test::widgetsApp(); }
    // Stands in for the app's symbol lookup. It records each name asked for, so tests can count
    // the tiles that had no picture, and returns a small icon that isn't null.
    QIcon symbol(std::string_view name)
    {
        asked.emplace_back(name);
        QPixmap pm(8, 8);
        pm.fill(Qt::red);
        return QIcon(pm);
    }
    std::vector<std::string> asked;
    FakeControls controls;
};

TEST_F(AccessoriesTabWidget, NoteWhenTheFaceTakesNoAccessories)
{
    controls.canWear = false;
    AccessoriesTab tab(controls, QUILLORA_ART_DIR, [this](std::string_view s) { return symbol(s); });
    EXPECT_EQ(tab.findChild<QWidget*>("acc-wig"), nullptr);
    QStringList texts;
    for (auto* label : tab.findChildren<QLabel*>())
        texts << label->text();
    // An exact match on all labels: the heading and the note are there, and no label of a block
    // is.
    EXPECT_EQ(texts,
              (QStringList{"Accessories", "This face doesn't take accessories. Under Faces, pick My face (they "
                                          "go on your real face) or a photo face."}));
    controls.canWear = true;
    tab.refresh();
    // Carries out pending deleteLater() calls. No event loop is running here, so without this a
    // widget replaced by refresh() could still be found by its name.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_NE(tab.findChild<QWidget*>("acc-beard"), nullptr);
    EXPECT_EQ(tab.findChild<QLabel*>("accessoriesNote"), nullptr);
}

TEST_F(AccessoriesTabWidget, BlocksDividersTilesAndChoosing)
{
    AccessoriesTab tab(controls, QUILLORA_ART_DIR, [this](std::string_view s) { return symbol(s); });
    for (const char* id : {"acc-wig", "acc-hat", "acc-glasses", "acc-beard"})
        EXPECT_NE(tab.findChild<QWidget*>(id), nullptr) << id;
    int dividers = 0;
    // A QLabel is a QFrame too, so the shape is checked as well as the name.
    for (auto* f : tab.findChildren<QFrame*>("accDivider"))
        dividers += f->frameShape() == QFrame::HLine ? 1 : 0;
    // Dividers go between blocks, not around them: four blocks have three gaps.
    EXPECT_EQ(dividers, 3);
    // Only the first tiles lack pictures: each kind asks for "nosign" once.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "nosign"), 4);
    // Nothing is worn and the tray is absent, so there are two reasons for no button; the steps
    // below remove them one at a time.
    EXPECT_EQ(tab.findChild<QPushButton*>("adjust"), nullptr);

    // The search starts from the hat block, so a tile of another kind can't be picked up by
    // mistake.
    auto* hats = tab.findChild<QWidget*>("acc-hat");
    auto* tophat = hats->findChild<QPushButton*>("hat_tophat");
    ASSERT_NE(tophat, nullptr);
    tophat->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(controls.wornValue.at(AccessoryKind::hat), "tophat");
    EXPECT_EQ(controls.kind, AccessoryKind::hat);
    // "Adjust" comes once the adjust tray exists.
    EXPECT_EQ(tab.findChild<QPushButton*>("adjust"), nullptr);
    controls.adjustable = true;
    tab.refresh();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Looked up afresh from the tab, since the refresh may have replaced the block and its tiles;
    // the earlier hats and tophat pointers must not be used from here on.
    auto* adjust = tab.findChild<QWidget*>("acc-hat")->findChild<QPushButton*>("adjust");
    ASSERT_NE(adjust, nullptr);
    EXPECT_EQ(adjust->toolTip(), "Move, size, tilt and colour it in the Adjust tray");
    adjust->click();
    // The button passes on the kind of its own block, here the hat.
    EXPECT_EQ(controls.calls.back(), "adjust hat");
}

TEST_F(AccessoriesTabWidget, BaldWithoutAPictureShowsTheHalfCircle)
{
    // The art has no bald picture: its tile falls back to the symbol.
    AccessoriesTab tab(controls, QUILLORA_ART_DIR, [this](std::string_view s) { return symbol(s); });
    // One request while building the tab, so no other tile uses this symbol.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "circle.tophalf.filled"), 1);
    EXPECT_FALSE(AccessoriesTab::thumbnail(QUILLORA_ART_DIR, AccessoryKind::hat, "hat_tophat").isNull());
    EXPECT_FALSE(AccessoriesTab::thumbnail(QUILLORA_ART_DIR, AccessoryKind::wig, "afro").isNull());
    // An id without a picture gives a null result rather than an error, and that is the tile's cue
    // to use a symbol.
    EXPECT_TRUE(AccessoriesTab::thumbnail(QUILLORA_ART_DIR, AccessoryKind::hat, "hat_fez").isNull());
    EXPECT_TRUE(AccessoriesTab::thumbnail(QUILLORA_ART_DIR, AccessoryKind::wig, "bald").isNull());
}

// Across the seam: the tab's choices reach the Pipeline's worn items, which go to the engine.
TEST(PipelineAccessoriesSeam, ChoicesReachThePipeline)
{
    quillora::test::widgetsApp();
    quillora::test::TempDir dir;
    platform::Defaults store(dir.path / "settings.json");
    pipeline::Pipeline::Options o;
    // The Pipeline gets just a pointer to the store, which is therefore declared earlier and
    // destroyed later than the Pipeline.
    o.defaults = &store;
    o.appData = dir.path / "data";
    // Sleep blocking and sound are turned off, and the camera and sink are fakes, so the test
    // needs no devices and leaves the desktop alone.
    o.inhibitSleep = false;
    o.playSound = false;
    o.cameras = std::make_unique<quillora::test::FakeCameraSystem>();
    o.sink = std::make_unique<quillora::test::CountingSink>();
    pipeline::Pipeline p(std::move(o));
    // Works on p, so it is declared after it and goes first.
    PipelineAccessories controls(p);
    int changes = 0;
    QObject::connect(&controls, &PipelineAccessories::changed, [&] { ++changes; });

    chooseAccessory(controls, AccessoryKind::glasses, "round");
    chooseAccessory(controls, AccessoryKind::wig, "afro");
    // The afro is missing from this map on purpose: the Pipeline too keeps hair apart from the
    // other items, and wornItem() brings them together.
    EXPECT_EQ(p.filters().worn(), (std::map<AccessoryKind, std::string>{{AccessoryKind::glasses, "round"}}));
    EXPECT_EQ(p.filters().wig(), Wig::afro);
    EXPECT_EQ(controls.wornItem(AccessoryKind::glasses), "round");
    EXPECT_EQ(controls.wornItem(AccessoryKind::wig), "afro");
    // One signal for each choice, although a choice for a new kind makes several calls on the
    // controls.
    EXPECT_EQ(changes, 2);
    // Set on the Pipeline directly, which shows that the controls ask it for the current effect
    // each time instead of remembering an answer.
    p.filters().setEffect(Effect::lostKitten);
    EXPECT_FALSE(controls.canWearAccessories());
    p.filters().setEffect(Effect::none);
    EXPECT_TRUE(controls.canWearAccessories());
}

}  // namespace
}  // namespace app
