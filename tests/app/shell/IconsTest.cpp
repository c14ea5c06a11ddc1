// Every symbol name of the table resolves to a real icon on this system.
#include "QtApp.h"
#include "app/Icons.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <set>

TEST(Icons, EveryNameResolvesToAPicture) {
    apptest::qtApp();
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

TEST(Icons, UnknownNameGivesNoIcon) {
    apptest::qtApp();
    EXPECT_FALSE(app::icons::find("no.such.symbol"));
    EXPECT_TRUE(app::icons::icon("no.such.symbol").isNull());
    EXPECT_FALSE(app::icons::appIcon().isNull());
}
