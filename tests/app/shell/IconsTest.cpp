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

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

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

// The symbol names the windows' sources ask for, with a place each is asked for: every dotted name of
// the symbols' form (file names and the ids of backgrounds, steps and threads left out), every name
// handed straight to icon(...) or symbol(...), and the symbol that leads a slider row before its title.
std::map<std::string, std::string> symbolsTheAppAsksFor()
{
    namespace fs = std::filesystem;
    const std::regex dotted(R"re("([a-z][a-z0-9]*(?:\.[a-z0-9]+)+)")re");
    const std::regex called(R"re((?:icon|[sS]ymbol_?)\(([^;]*?)\))re");
    const std::regex literal(R"re("([a-z][a-z0-9.]*)")re");
    const std::regex compared(R"re([=!]=\s*"[^"]*")re");
    const std::regex sliderRow(R"re(\{\{?"([a-z][a-z0-9.]*)",\s*(?:QStringLiteral\(|tr\()?"[A-Z])re");
    const std::regex notSymbol(R"re(\.(png|json|onnx|service)$|^(studio|quillora|zoom)\.)re");
    std::map<std::string, std::string> found;
    const fs::path root = fs::path(QUILLORA_SOURCE_DIR) / "app";
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const auto ext = e.path().extension();
        if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h") || e.path().filename() == "Icons.cpp")
            continue;
        std::ifstream in(e.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string where = fs::relative(e.path(), QUILLORA_SOURCE_DIR).string();
        for (std::sregex_iterator it(text.begin(), text.end(), dotted), end; it != end; ++it)
            if (!std::regex_search((*it)[1].str(), notSymbol))
                found.emplace((*it)[1].str(), where);
        for (std::sregex_iterator it(text.begin(), text.end(), sliderRow), end; it != end; ++it)
            found.emplace((*it)[1].str(), where);
        for (std::sregex_iterator call(text.begin(), text.end(), called), end; call != end; ++call) {
            // A comparison inside the call ("bald" in `id == "bald" ? ...`) names no symbol.
            const std::string args = std::regex_replace((*call)[1].str(), compared, "");
            for (std::sregex_iterator it(args.begin(), args.end(), literal); it != end; ++it)
                if (!std::regex_search((*it)[1].str(), notSymbol))
                    found.emplace((*it)[1].str(), where);
        }
    }
    return found;
}

TEST(Icons, EverySymbolTheAppAsksForIsARealIcon)
{
    quillora::test::widgetsApp(app::icons::installTheme);
    const auto asked = symbolsTheAppAsksFor();
    // The scan sees the calls: a few names asked for in different ways.
    for (const char* known : {"sun.max", "paintpalette", "figure.stand", "nosign", "plus", "trash", "clock"})
        EXPECT_TRUE(asked.count(known)) << known << " not found by the scan";
    for (const auto& [symbol, where] : asked) {
        EXPECT_TRUE(app::icons::find(symbol)) << symbol << " (asked for in " << where << ") is not in the table";
        EXPECT_FALSE(app::icons::icon(symbol).isNull()) << symbol << " (" << where << ") draws nothing";
    }
}

// The figures are our own drawings: the theme's body emoji is a thumbs-up.
TEST(Icons, FiguresAreDrawnAsFigures)
{
    for (const char* figure : {"figure.stand", "figure.arms.open", "figure.walk"}) {
        const auto entry = app::icons::find(figure);
        ASSERT_TRUE(entry) << figure;
        EXPECT_NE(entry->theme, "emoji-body-symbolic") << figure;
        EXPECT_FALSE(entry->shipped.empty()) << figure;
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
