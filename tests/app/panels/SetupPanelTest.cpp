// The setup panel's frame: remembered tabs and their fallback, the Wear caption and chips, Reset all,
// Adjust, the rename dialog and the adjust tray's height table.
#include "tests/app/panels/PanelFixture.h"
#include "tests/support/Rows.h"

#include "app/SetupPanel.h"
#include "pipeline/FilterState.h"
#include "pipeline/HeadModels.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using quillora::test::PrintTo;
using quillora::test::pumpUntil;

using panels::PanelFixture;

class SetupPanelTest : public PanelFixture {
protected:
    // Fills in resetAll and confirmReset only where the test gave none, so no real confirmation
    // dialog can block a run. The caller owns the panel, and as a local of the test body it is
    // gone before TearDown drops the pipeline it refers to.
    std::unique_ptr<app::SetupPanel> panel(app::SetupPanel::Hooks hooks = {})
    {
        if (!hooks.resetAll)
            hooks.resetAll = [this] { ++resets; };
        if (!hooks.confirmReset)
            hooks.confirmReset = [this](QWidget*) { return confirm; };
        auto s = std::make_unique<app::SetupPanel>(*p, *store, fit, std::move(hooks));
        s->resize(420, 700);
        s->show();
        return s;
    }
    // Handed to the panel by reference and owned by the fixture, so tests can look at the adjust
    // panel directly and it outlives each setup panel.
    app::FitPanel fit;
    int resets = 0;
    bool confirm = true;
};

struct StoredTabCase {
    const char* name;
    std::function<void(platform::Defaults&)> store;
    const char* shown;
};
// SetupPanelTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in testing::Test a second time.
class StoredTab : public SetupPanelTest, public testing::WithParamInterface<StoredTabCase> {};

TEST_P(StoredTab, ShowsANamedTabElseFaces)
{
    // The row writes its value before the panel exists, because the remembered tab is looked up
    // when the panel is built.
    GetParam().store(*store);
    auto s = panel();
    const QString shown = GetParam().shown;
    EXPECT_EQ(s->current(), shown);
    // Going through every tab proves that the shown one is marked as selected and that no other
    // is.
    for (const auto& t : app::setupTabs())
        EXPECT_EQ(s->tabButton(t.name)->property("selected").toBool(), shown == t.name) << t.name;
}

// Names are compared with their capitals, so "body" doesn't match "Body". A number under the key
// counts as no name, and like a missing or unknown value it falls back to Faces.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredTab,
    testing::Values(StoredTabCase{"Missing", [](platform::Defaults&) {}, "Faces"},
                    StoredTabCase{"Named", [](platform::Defaults& d) { d.set("setupTab", "Scenes"); }, "Scenes"},
                    StoredTabCase{"Unknown", [](platform::Defaults& d) { d.set("setupTab", "Props"); }, "Faces"},
                    StoredTabCase{"OtherCapitals", [](platform::Defaults& d) { d.set("setupTab", "body"); }, "Faces"},
                    StoredTabCase{"WrongType", [](platform::Defaults& d) { d.set("setupTab", 3); }, "Faces"}),
    quillora::test::RowName());

TEST_F(SetupPanelTest, UnknownStoredTabStaysStoredUntilTheUserPicks)
{
    // The fallback changes what is shown but writes nothing: the store still says "Props" while
    // Faces is open. The click is what replaces it, with "Body".
    store->set("setupTab", "Props");
    auto s = panel();
    EXPECT_EQ(s->contentTitle()->text(), "Faces");
    EXPECT_TRUE(s->contentTitle()->isVisible());
    EXPECT_EQ(store->string("setupTab"), "Props");
    QTest::mouseClick(s->tabButton("Body"), Qt::LeftButton);
    EXPECT_EQ(store->string("setupTab"), "Body");
}

TEST_F(SetupPanelTest, ChosenTabSurvivesARestart)
{
    {
        // The inner block destroys the panel before restart(), which frees the pipeline and the
        // store that the panel was built on.
        auto s = panel();
        QTest::mouseClick(s->tabButton("Script"), Qt::LeftButton);
    }
    restart();
    auto s = panel();
    EXPECT_EQ(s->current(), "Script");
    EXPECT_EQ(s->contentTitle()->text(), "Script");
}

TEST_F(SetupPanelTest, WearCaptionAndNoTitleOverItsContent)
{
    auto s = panel();
    // Only the caption says Wear. The tab's name stays "Accessories", and that is what lookups and
    // selectSetupTab use.
    EXPECT_EQ(s->tabButton("Accessories")->text(), "Wear");
    s->selectSetupTab("Accessories");
    EXPECT_FALSE(s->contentTitle()->isVisible());
    s->selectSetupTab("Background");
    EXPECT_FALSE(s->contentTitle()->isVisible());
    s->selectSetupTab("Scenes");
    EXPECT_FALSE(s->contentTitle()->isVisible());
    s->selectSetupTab("Body");
    // Going back to Body brings the title back, so hiding it belongs to the chosen tab and doesn't
    // stick.
    EXPECT_TRUE(s->contentTitle()->isVisible());
}

TEST_F(SetupPanelTest, ChipsOnTheWearTabWhenAccessoriesCanBeWorn)
{
    bool can = true;
    std::optional<std::string> hat;
    app::SetupPanel::Hooks hooks;
    // Both hooks capture by reference, so the test can change the answers under a live panel;
    // refreshChips() makes the panel ask again.
    hooks.canWearAccessories = [&] { return can; };
    hooks.wornItem = [&](facetta::AccessoryKind k) { return k == facetta::AccessoryKind::hat ? hat : std::nullopt; };
    auto s = panel(hooks);
    // Accessories can be worn here but Faces is the open tab, so the row needs both: the
    // Accessories tab and a yes from canWearAccessories.
    EXPECT_FALSE(s->chipsRow()->isVisible());
    s->selectSetupTab("Accessories");
    EXPECT_TRUE(s->chipsRow()->isVisible());
    EXPECT_EQ(s->chip(facetta::AccessoryKind::hat)->text(), "Hat");
    hat = "hat_top";
    s->refreshChips();
    // A worn item adds a bullet to its own chip only. The hook gives nothing for kinds other than
    // the hat, so Glasses stays plain.
    EXPECT_EQ(s->chip(facetta::AccessoryKind::hat)->text(), QString::fromUtf8("Hat \u2022"));
    EXPECT_EQ(s->chip(facetta::AccessoryKind::glasses)->text(), "Glasses");
    can = false;
    s->refreshChips();
    EXPECT_FALSE(s->chipsRow()->isVisible());
}

TEST_F(SetupPanelTest, HatChipScrollsToTheHatSection)
{
    app::SetupPanel::Hooks hooks;
    hooks.canWearAccessories = [] { return true; };
    // Four sections of 500 px make at least 2000 px in a panel 700 px high. The hat comes second,
    // a little over 500 px down, so the scroll bar can reach its top without stopping at the end.
    hooks.tabs["Accessories"] = [](QWidget* parent) {
        auto* box = new QWidget(parent);
        auto* rows = new QVBoxLayout(box);
        for (const char* raw : {"wig", "hat", "glasses", "beard"}) {
            auto* section = new QLabel(raw, box);
            // The chip finds its section by this object name, "acc-" and the kind, so the hat chip
            // looks for "acc-hat".
            section->setObjectName(QStringLiteral("acc-") + raw);
            section->setFixedHeight(500);
            rows->addWidget(section);
        }
        return box;
    };
    auto s = panel(hooks);
    s->selectSetupTab("Accessories");
    // The user clicks once the new content is laid out.
    ASSERT_TRUE(pumpUntil([&] { return s->scroll()->verticalScrollBar()->maximum() > 1000; }));
    QTest::mouseClick(s->chip(facetta::AccessoryKind::hat), Qt::LeftButton);
    auto* hat = s->content()->findChild<QWidget*>("acc-hat");
    // The section's top is mapped into the scrolled widget, whose coordinates match the bar's
    // value: equal numbers mean the hat sits at the upper edge.
    EXPECT_EQ(s->scroll()->verticalScrollBar()->value(), hat->mapTo(s->scroll()->widget(), QPoint()).y());
    // Rules out a pass where both sides are 0 because nothing was laid out or scrolled.
    EXPECT_GT(s->scroll()->verticalScrollBar()->value(), 0);
}

TEST_F(SetupPanelTest, ResetAllRunsOnlyWhenConfirmed)
{
    auto s = panel();
    confirm = false;
    QTest::mouseClick(s->resetButton(), Qt::LeftButton);
    // The refusal is checked before the confirmed click, so the final count of 1 can only come
    // from the second one.
    EXPECT_EQ(resets, 0);
    confirm = true;
    QTest::mouseClick(s->resetButton(), Qt::LeftButton);
    EXPECT_EQ(resets, 1);
}

TEST_F(SetupPanelTest, ResetAllIsOffWhileUnattendedAdjustStaysOn)
{
    app::SetupPanel::Hooks hooks;
    hooks.isUnattended = [] { return true; };
    auto s = panel(hooks);
    EXPECT_FALSE(s->resetButton()->isEnabled());
    EXPECT_TRUE(s->adjustButton()->isEnabled());
}

TEST_F(SetupPanelTest, AdjustOpensAndClosingDropsTheSelection)
{
    int dropped = 0;
    app::SetupPanel::Hooks hooks;
    hooks.selectNone = [&] { ++dropped; };
    auto s = panel(hooks);
    QTest::mouseClick(s->adjustButton(), Qt::LeftButton);
    EXPECT_TRUE(fit.shown());
    // Opening gives the adjust panel the pipeline of this setup panel, so what it changes belongs
    // to the same state.
    EXPECT_EQ(fit.pipeline(), p.get());
    EXPECT_TRUE(s->adjustButton()->property("lit").toBool());
    QTest::mouseClick(s->adjustButton(), Qt::LeftButton);
    EXPECT_FALSE(fit.shown());
    EXPECT_FALSE(s->adjustButton()->property("lit").toBool());
    // One click opened and one closed, yet the count is 1: opening leaves the selection alone.
    EXPECT_EQ(dropped, 1);
}

TEST_F(SetupPanelTest, ImportBannerLivesWhileAnImportRuns)
{
    int cancelled = 0;
    app::SetupPanel::Hooks hooks;
    hooks.importShown = [] { return app::SetupPanel::Hooks::ImportShown{"Robot", {}, true}; };
    hooks.cancelImport = [&] { ++cancelled; };
    auto s = panel(hooks);
    // The hook already describes an import, but the banner waits until the pipeline says that one
    // is running.
    EXPECT_EQ(s->importBanner(), nullptr);
    // Passing a start time makes the import a running one. Setting it again with no time, at the
    // end of the test, takes the banner away.
    p->importing().set("Reading the model", 0.3, QDateTime::currentDateTimeUtc());
    ASSERT_NE(s->importBanner(), nullptr);
    EXPECT_TRUE(s->importBanner()->isVisible());
    QStringList texts;
    for (auto* l : s->importBanner()->findChildren<QLabel*>())
        texts << l->text();
    // The title takes the name from the importShown hook, not the step text "Reading the model"
    // given to the pipeline.
    EXPECT_TRUE(texts.contains("Downloading Robot")) << texts.join("|").toStdString();
    QAbstractButton* cancel = nullptr;
    for (auto* b : s->importBanner()->findChildren<QAbstractButton*>())
        if (b->text() == "Cancel")
            cancel = b;
    // The button is found by its caption, so this stops the test before a null pointer is used if
    // the caption changes.
    ASSERT_TRUE(cancel);
    // Clicked once the banner is laid out.
    ASSERT_TRUE(pumpUntil([&] { return cancel->height() > 10; }));
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(cancelled, 1);
    p->importing().set({}, 0, std::nullopt);
    EXPECT_EQ(s->importBanner(), nullptr);
}

TEST_F(SetupPanelTest, ImportBannerShowsABustDownloadAndItsCancel)
{
    auto s = panel({});
    EXPECT_EQ(s->importBanner(), nullptr);
    // The model server's address is no https one here: the download ends, failed, at the next turn.
    p->filters().set(pipeline::Param::modelsBase, std::string("http://127.0.0.1:1/models/"));
    // The banner is there as soon as this returns; the failure arrives later through the event
    // loop, so the checks up to the wait see a download still running.
    p->models().downloadModel("Elderly_Man_Bust");
    ASSERT_NE(s->importBanner(), nullptr);
    QStringList texts;
    for (auto* l : s->importBanner()->findChildren<QLabel*>())
        texts << l->text();
    // Underscores of the model's id are shown as spaces, here and in the failure text.
    EXPECT_TRUE(texts.contains("Downloading Elderly Man Bust")) << texts.join("|").toStdString();
    ASSERT_TRUE(pumpUntil([&] { return s->importBanner() == nullptr; }));
    EXPECT_EQ(p->status().toStdString(),
              "Could not download Elderly Man Bust. Check the internet connection and try again.");
    // Cancel from the banner stops a download without a failure.
    p->models().downloadModel("Elderly_Man_Bust");
    // The status still held the failure of the first download, so finding it empty at the end
    // shows that the old text was cleared as well as that cancelling reported nothing new.
    ASSERT_NE(s->importBanner(), nullptr);
    for (auto* b : s->importBanner()->findChildren<QAbstractButton*>())
        if (b->text() == "Cancel")
            b->click();
    EXPECT_EQ(s->importBanner(), nullptr);
    EXPECT_TRUE(p->status().isEmpty());
}

TEST_F(SetupPanelTest, RenameHandsOverTheNameAndCancelDoesNot)
{
    std::vector<std::pair<std::string, QString>> renamed;
    // Captures the list by reference; the list outlives both dialogs below, which are the ones
    // calling this.
    auto rename = [&](const std::string& id, const QString& name) { renamed.emplace_back(id, name); };
    {
        app::RenameSceneDialog d("scene-1", "Desk", rename);
        d.show();
        d.nameField()->setText("Office");
        QTest::mouseClick(d.renameButton(), Qt::LeftButton);
        // The button both hands over the name and closes the dialog as accepted. Cancelling closes
        // it as rejected.
        EXPECT_EQ(d.result(), QDialog::Accepted);
    }
    {
        app::RenameSceneDialog d("scene-1", "Office", rename);
        d.show();
        d.nameField()->setText("Lost");
        QTest::mouseClick(d.cancelButton(), Qt::LeftButton);
        EXPECT_EQ(d.result(), QDialog::Rejected);
    }
    // Exactly one entry after two dialogs: "Lost" was typed but never passed on.
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0].first, "scene-1");
    EXPECT_EQ(renamed[0].second, "Office");
}

// ------------------------------------------------------------------ the tray

struct TrayCase {
    const char* name;
    bool face;
    app::AdjustWorn worn;
    // Whether the two folding parts of the tray are open. They matter only for some of the worn
    // kinds, as the rows below show.
    bool open3D, openColour;
    int height;
};
class TrayHeight : public testing::TestWithParam<TrayCase> {};
TEST_P(TrayHeight, ByWhatTheFaceWears)
{
    const auto& c = GetParam();
    EXPECT_EQ(app::adjustTrayHeight(c.face, c.worn, c.open3D, c.openColour), c.height);
}
using W = app::AdjustWorn;
// For a 3D model the parts add up: 550 closed, 190 more for the 3D part, 250 more for colour, so
// 990 with both. A photo face goes from 520 to 710 with both flags set. Another element, or a face
// wearing something else, stays at 490 even with both flags on.
INSTANTIATE_TEST_SUITE_P(Cases, TrayHeight,
                         testing::Values(TrayCase{"NotTheFace", false, W::model3D, true, true, 490},
                                         TrayCase{"ModelClosed", true, W::model3D, false, false, 550},
                                         TrayCase{"Model3DOpen", true, W::model3D, true, false, 740},
                                         TrayCase{"ModelColourOpen", true, W::model3D, false, true, 800},
                                         TrayCase{"ModelBothOpen", true, W::model3D, true, true, 990},
                                         TrayCase{"PhotoClosed", true, W::photoFace, false, false, 520},
                                         TrayCase{"PhotoColourOpen", true, W::photoFace, true, true, 710},
                                         TrayCase{"OtherFace", true, W::other, true, true, 490}),
                         quillora::test::RowName());

TEST(TrayPlace, ClampedBetween360AndTheColumnLess104)
{
    // The limit here is 1000 - 104 = 896, so 490 passes unchanged.
    EXPECT_EQ(app::placedTrayHeight(490, 1000), 490);
    EXPECT_EQ(app::placedTrayHeight(990, 800), 800 - 104);
    // 464 - 104 is exactly 360, the point where both bounds meet.
    EXPECT_EQ(app::placedTrayHeight(490, 464), 360);
    // The column would allow only 400 - 104 = 296, but the lower bound wins and the tray keeps
    // 360.
    EXPECT_EQ(app::placedTrayHeight(490, 400), 360);
}
