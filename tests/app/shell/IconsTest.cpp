// Every symbol name of the table resolves to a real icon on this system.
// Qt exports the pixmap cache's size only to tests that ask for it.
#define Q_TEST_QPIXMAPCACHE
#include "app/Icons.h"
#include "tests/support/QtApp.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>

#include <gtest/gtest.h>

#include <set>

TEST(Icons, EveryNameResolvesToAPicture)
{
    quillora::test::widgetsApp(app::icons::installTheme);
    std::set<std::string_view> seen;
    for (const auto& entry : app::icons::table()) {
        EXPECT_TRUE(seen.insert(entry.symbol).second) << "listed twice: " << entry.symbol;
        EXPECT_NE(entry.theme.empty(), entry.shipped.empty()) << entry.symbol;
        const QIcon icon = app::icons::icon(entry.symbol, Qt::white);
        ASSERT_FALSE(icon.isNull()) << "no icon for " << entry.symbol << " (" << entry.theme << ")";
        // Drawn, tinted white where it covers.
        const QImage img = icon.pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
        int covered = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) > 128) {
                    ++covered;
                    EXPECT_GT(qRed(img.pixel(x, y)), 200) << entry.symbol;
                }
        EXPECT_GT(covered, 4) << entry.symbol << " draws nothing";
    }
}

TEST(Icons, UnknownNameGivesNoIcon)
{
    quillora::test::widgetsApp(app::icons::installTheme);
    EXPECT_FALSE(app::icons::find("no.such.symbol"));
    EXPECT_TRUE(app::icons::icon("no.such.symbol").isNull());
    EXPECT_FALSE(app::icons::appIcon().isNull());
}

TEST(Icons, SameSymbolAndColourGiveTheSameIcon)
{
    quillora::test::widgetsApp(app::icons::installTheme);
    EXPECT_EQ(app::icons::icon("film", Qt::white).cacheKey(), app::icons::icon("film", Qt::white).cacheKey());
    EXPECT_NE(app::icons::icon("film", Qt::white).cacheKey(), app::icons::icon("film", Qt::red).cacheKey());
    EXPECT_NE(app::icons::icon("film", Qt::white).cacheKey(), app::icons::icon("plus", Qt::white).cacheKey());
}

// Badges and transport buttons ask for their icon on every paint and refresh, at sizes the icon does not
// hold: Qt's pixmap cache must not gain a scaled copy each time.
TEST(Icons, DrawingAgainAndAgainKeepsThePixmapCacheSize)
{
    quillora::test::widgetsApp(app::icons::installTheme);
    QImage canvas(48, 48, QImage::Format_ARGB32_Premultiplied);
    auto drawAll = [&] {
        QPainter p(&canvas);
        for (const char* symbol : {"film", "dot.radiowaves.left.and.right", "play.fill", "pause.fill"}) {
            app::icons::icon(symbol, Qt::white).paint(&p, QRect(0, 0, 40, 40));
            app::icons::icon(symbol).pixmap(40, 40);
        }
    };
    drawAll();
    const int used = QPixmapCache::totalUsed();
    for (int i = 0; i < 100; ++i)
        drawAll();
    EXPECT_EQ(QPixmapCache::totalUsed(), used);
}
