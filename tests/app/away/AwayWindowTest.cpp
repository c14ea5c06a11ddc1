// The Unattended pieces mounted in the main window: the button and I'm back swap places, the mode
// banner joins the top bar and the red frame and the LOOP PLAYING badge lie over the preview, in place
// of the call-status badges.
#include "app/ContentView.h"
#include "app/ModeBanner.h"
#include "app/SourcesStrip.h"
#include "pipeline/AwayMode.h"
#include "tests/app/rows/RowsFixture.h"
#include "tests/outputs/away/Clips.h"

#include <QPushButton>
#include <QtTest/QTest>

namespace {

class AwayWindow : public rows::RowsFixture {
protected:
    void SetUp() override
    {
        RowsFixture::SetUp();
        pipeline::AwayMode::Services s;
        s.muteMicrophones = [] { return outputs::MicMute::Result{{"Desk Microphone"}, {}, {}, true}; };
        s.restoreMicrophones = [] {};
        p->away().setServices(s);
        view = std::make_unique<app::ContentView>(*p, *installer, *store);
        view->resize(1200, 800);
        view->show();
    }
    void TearDown() override
    {
        view.reset();
        RowsFixture::TearDown();
    }
    template <class T = QWidget>
    T* find(const char* name)
    {
        return view->findChild<T*>(QString::fromLatin1(name));
    }
    std::unique_ptr<app::ContentView> view;
};

TEST_F(AwayWindow, TheWindowShowsTheModeAndILeadsBack)
{
    auto* unattended = find<QPushButton>("unattendedButton");
    auto* back = find<QPushButton>("imBackButton");
    ASSERT_TRUE(unattended && back);
    EXPECT_TRUE(unattended->isVisible());
    EXPECT_FALSE(back->isVisible());
    EXPECT_FALSE(find("unattendedBorder")->isVisible());
    EXPECT_FALSE(find("loopPlayingBadge")->isVisible());
    app::StatusBadges* statusBadges = view->badges();
    ASSERT_TRUE(statusBadges);
    EXPECT_TRUE(statusBadges->isVisible());
    auto* banner = find<app::ModeBanner>("modeBanner");
    ASSERT_TRUE(banner);
    EXPECT_FALSE(banner->isVisible());

    // The popover opens from the button; its "Go unattended now" waits for a loop.
    QTest::mouseClick(unattended, Qt::LeftButton);
    auto* go = find<QPushButton>("goUnattended");
    ASSERT_TRUE(go);
    EXPECT_TRUE(go->isVisible());
    EXPECT_FALSE(go->isEnabled());

    away_test::writeClip(p->away().loopURL(), 90);
    p->away().refreshLoopState();
    ASSERT_TRUE(go->isEnabled());
    QTest::mouseClick(go, Qt::LeftButton);
    ASSERT_TRUE(p->away().isUnattended());
    EXPECT_FALSE(go->isVisible());  // the popover closed
    EXPECT_FALSE(unattended->isVisible());
    EXPECT_TRUE(quillora::test::pumpUntil([&] { return back->isVisible(); }));
    EXPECT_TRUE(find("unattendedBorder")->isVisible());
    EXPECT_TRUE(find("loopPlayingBadge")->isVisible());
    EXPECT_FALSE(statusBadges->isVisible());  // the loop's badge alone in the corner
    // A stream going live while away leaves the row hidden.
    statusBadges->setStreaming(true);
    EXPECT_FALSE(statusBadges->isVisible());
    EXPECT_TRUE(quillora::test::pumpUntil([&] { return banner->isVisible(); }));  // its place follows it
    EXPECT_EQ(banner->kind(), app::ModeBanner::Kind::unattended);

    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_FALSE(p->away().isUnattended());
    EXPECT_TRUE(quillora::test::pumpUntil([&] { return unattended->isVisible(); }));
    EXPECT_FALSE(back->isVisible());
    EXPECT_FALSE(find("unattendedBorder")->isVisible());
    EXPECT_FALSE(find("loopPlayingBadge")->isVisible());
    EXPECT_TRUE(statusBadges->isVisible());
    EXPECT_TRUE(quillora::test::pumpUntil([&] { return !banner->isVisible(); }));
}

}  // namespace
