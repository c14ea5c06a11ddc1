// The Adjust panel in the real window: opened by the Wear, Body and Faces tabs' "Adjust" and by the
// setup panel's header button, placed over the preview column by its height rule, closed by its own
// button; the figure and sliders moving the picked piece, each step undone.
#include "app/AppShell.h"
#include "app/ContentView.h"
#include "app/SetupPanel.h"
#include "app/adjust/AdjustDiagram.h"
#include "app/adjust/AdjustTray.h"
#include "app/adjust/FitPanelView.h"
#include "app/adjust/FitSliders.h"
#include "app/adjust/PieceChips.h"
#include "app/tabs/BodyTab.h"
#include "app/tabs/FacesTab.h"
#include "pipeline/FilterState.h"
#include "platform/Defaults.h"
#include "tests/support/FakeCameras.h"
#include "tests/support/Fits.h"
#include "tests/support/QtApp.h"
#include "tests/support/Wait.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using namespace testing_fits;

[[maybe_unused]] const bool screenChosen = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" QUILLORA_SOURCE_DIR "/tests/app/window/screen-1920x1080.json");
    return true;
}();

using facetta::AccessoryKind;
using facetta::Thing;
using quillora::test::pumpUntil;

class AdjustWindow : public testing::Test {
protected:
    void SetUp() override
    {
        quillora::test::widgetsApp();
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<platform::Defaults>((dir.path() + "/settings.json").toStdString());
        app::FitPanel::shared().hide();
    }
    void TearDown() override { app::FitPanel::shared().hide(); }

    void open(const char* tab)
    {
        defaults->set("setupTab", tab);
        app::AppShell::Options o;
        o.defaults = defaults.get();
        o.pipeline.appData = (dir.path() + "/data").toStdString();
        o.pipeline.cameras = std::make_unique<quillora::test::FakeCameraSystem>();
        o.pipeline.sink = std::make_unique<quillora::test::NoSink>();
        o.pipeline.inhibitSleep = false;
        o.pipeline.playSound = false;
        o.trayIcon = false;
        shell = std::make_unique<app::AppShell>(std::move(o));
        shell->start();
        content = shell->mainWindow()->content();
        overlay = content->adjustTray();
        ASSERT_TRUE(overlay);
        tray = qobject_cast<app::AdjustTray*>(overlay->tray());
        ASSERT_TRUE(tray) << "the window's tray is the real Adjust panel";
    }
    pipeline::FilterState& filters() { return shell->pipeline().filters(); }
    bool settled() { return overlay->isVisible() && !overlay->sliding(); }
    bool gone() { return !overlay->isVisible(); }
    QPushButton* adjustIn(const char* block)
    {
        auto* box = content->setupPanel()->findChild<QWidget*>(block);
        return box ? box->findChild<QPushButton*>("adjust") : nullptr;
    }

    QTemporaryDir dir;
    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<app::AppShell> shell;
    app::ContentView* content = nullptr;
    app::AdjustTrayOverlay* overlay = nullptr;
    app::AdjustTray* tray = nullptr;
};

TEST_F(AdjustWindow, WearTabAdjustOpensThePanelOnTheHatAndItsCloseLetsGo)
{
    open("Accessories");
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_FALSE(adjustIn("acc-hat"));
    filters().setWorn({{AccessoryKind::hat, "tophat"}});
    ASSERT_TRUE(pumpUntil([&] { return adjustIn("acc-hat") != nullptr; }));
    adjustIn("acc-hat")->click();
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));
    EXPECT_EQ(app::FitPanel::shared().pipeline(), &shell->pipeline());
    EXPECT_EQ(filters().selectedThing(), Thing::wear(AccessoryKind::hat));
    EXPECT_EQ(tray->content()->title()->text(), "Hat");
    // Over the preview column: hugging its right edge, 92 below its top, 490 high when it has room.
    QWidget* column = overlay->parentWidget();
    EXPECT_EQ(overlay->geometry().top(), app::kTrayTop);
    EXPECT_EQ(overlay->geometry().right(), column->width() - 1);
    EXPECT_EQ(overlay->height(), app::placedTrayHeight(490, column->height()));
    EXPECT_EQ(tray->geometry(), overlay->rect());
    EXPECT_TRUE(content->setupPanel()->adjustButton()->property("lit").toBool());

    // The Size slider moves the hat, one undo step for the movement.
    QSlider* size = tray->content()->sizeSlider();
    ASSERT_TRUE(size->isEnabled());
    size->setSliderDown(true);
    size->setValue(size->value() + 200);
    size->setSliderDown(false);
    EXPECT_GT(filters().fit(wornPiece(filters())).size, 1.15);
    EXPECT_TRUE(filters().canUndo());
    filters().undo();
    EXPECT_DOUBLE_EQ(filters().fit(wornPiece(filters())).size, 1.0);

    tray->closeButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return gone(); }));
    EXPECT_FALSE(app::FitPanel::shared().shown());
    EXPECT_FALSE(filters().selectedThing());
}

TEST_F(AdjustWindow, HeaderButtonOpensWithoutPickingAndClosesLikeTheCloseButton)
{
    open("Body");
    filters().setProps({{"plant", {1, 0, 0, 0}, {}, {}}});
    filters().select(Thing::prop(0));
    content->setupPanel()->adjustButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));
    EXPECT_EQ(filters().selectedThing(), Thing::prop(0));
    EXPECT_EQ(tray->content()->title()->text(), "Nothing picked");
    EXPECT_FALSE(tray->content()->sliderGrid()->isEnabled());
    // A prop stays picked when the panel closes.
    content->setupPanel()->adjustButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return gone(); }));
    EXPECT_EQ(filters().selectedThing(), Thing::prop(0));

    // The Body tab's Adjust picks the body, also while the panel is open; the header button then
    // closes it and lets the body go.
    filters().setTorso("hoodie");
    auto* body = content->setupPanel()->findChild<app::tabs::BodyTab*>();
    ASSERT_TRUE(body);
    content->setupPanel()->adjustButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));
    ASSERT_TRUE(pumpUntil([&] { return body->adjustButton()->isVisible(); }));
    body->adjustButton()->click();
    EXPECT_EQ(filters().selectedThing(), Thing::torso());
    EXPECT_EQ(tray->content()->title()->text(), "Body");
    content->setupPanel()->adjustButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return gone(); }));
    EXPECT_FALSE(filters().selectedThing());
}

TEST_F(AdjustWindow, AHeadModelsGroupsSetThePanelsHeight)
{
    open("Faces");
    filters().setEffect(facetta::Effect::none);
    filters().setModel("mine-ab12");
    auto* faces = content->setupPanel()->findChild<app::tabs::FacesTab*>();
    ASSERT_TRUE(faces);
    ASSERT_TRUE(pumpUntil([&] { return faces->adjustButton() && faces->adjustButton()->isVisible(); }));
    faces->adjustButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));
    EXPECT_EQ(filters().selectedThing(), Thing::face());
    const int column = overlay->parentWidget()->height();
    EXPECT_EQ(overlay->height(), app::placedTrayHeight(550, column));
    auto* extras = tray->findChild<app::AdjustExtras*>();
    ASSERT_TRUE(extras);
    EXPECT_EQ(extras->groups(), app::AdjustGroups::model);
    extras->groupButton("3D")->click();
    extras->groupButton("Colour")->click();
    EXPECT_TRUE(overlay->open3D());
    EXPECT_TRUE(overlay->openColour());
    EXPECT_EQ(overlay->height(), app::placedTrayHeight(990, column));
    // Another pick: the groups go and the panel asks for 490 again; they come back as they were left.
    filters().select(Thing::torso());
    EXPECT_EQ(extras->groups(), app::AdjustGroups::none);
    EXPECT_EQ(overlay->height(), app::placedTrayHeight(490, column));
    filters().select(Thing::face());
    EXPECT_TRUE(extras->groupButton("3D")->isChecked());
}

TEST_F(AdjustWindow, ChipsOverThePreviewPickThePiecesOnScreen)
{
    open("Background");
    auto* chips = content->findChild<app::PieceChips*>();
    ASSERT_TRUE(chips);
    EXPECT_FALSE(chips->isVisible());
    filters().setProps({{"plant", {1, 0, 0, 0}, {}, {}}, {"dog", {1, 0.2, 0, 0}, {}, {}}});
    // The frame's boxes: two props, the face and a hat; only the props get chips.
    auto box = [](Thing t, double x) { return facetta::ThingBox{t, QRectF(x, 0.5, 0.1, 0.1), 1, 0}; };
    filters().showThings({box(Thing::prop(0), 0.1), box(Thing::face(), 0.4), box(Thing::prop(1), 0.7),
                          box(Thing::wear(AccessoryKind::hat), 0.4)});
    ASSERT_EQ(chips->chips().size(), 2u);
    EXPECT_TRUE(chips->isVisible());
    EXPECT_FALSE(chips->badge());
    chips->chips()[1]->click();
    EXPECT_EQ(filters().selectedThing(), Thing::prop(1));
    EXPECT_TRUE(chips->chips()[1]->property("selected").toBool());
    chips->chips()[1]->click();
    EXPECT_FALSE(filters().selectedThing());
}

TEST_F(AdjustWindow, TheStoredCheckOpensThePanelAtStart)
{
    defaults->set("fitOpen", true);
    open("Faces");
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));
    EXPECT_FALSE(filters().selectedThing());
    EXPECT_EQ(tray->content()->title()->text(), "Nothing picked");
}

// "fitPick" must be exactly "body" to pick the body: "Body" picks the face. "fitTilt" stored as text turns
// the face to it ten seconds in and back six seconds later. The check runs again each time the strip
// comes back on screen.
TEST_F(AdjustWindow, TheStoredCheckTurnsThePickedPieceAndRunsEachTimeTheStripComesBack)
{
    using namespace std::chrono_literals;
    defaults->set("fitOpen", true);
    defaults->set("fitPick", "Body");
    defaults->set("fitTilt", "12.5");
    open("Faces");
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));
    ASSERT_TRUE(pumpUntil([&] { return filters().selectedThing().has_value(); }, 20s));
    EXPECT_EQ(filters().selectedThing(), Thing::face());
    ASSERT_TRUE(pumpUntil([&] { return filters().fit({pipeline::PieceKind::shape}).tilt != 0; }, 20s));
    EXPECT_DOUBLE_EQ(filters().fit({pipeline::PieceKind::shape}).tilt, 12.5);
    ASSERT_TRUE(pumpUntil([&] { return filters().fit({pipeline::PieceKind::shape}).tilt == 0; }, 20s));
    // It ran once at start: no second run turns the face back to its own "old" tilt.
    EXPECT_FALSE(pumpUntil([&] { return filters().fit({pipeline::PieceKind::shape}).tilt != 0; }, 2s));

    // The window goes and comes back: the panel opens again.
    app::FitPanel::shared().hide();
    ASSERT_TRUE(pumpUntil([&] { return gone(); }));
    shell->mainWindow()->hide();
    shell->mainWindow()->show();
    EXPECT_TRUE(pumpUntil([&] { return settled(); }));
}

}  // namespace
