// The web background's engine is loaded from its own library only when a web background first plays:
// no OpenGL context before that, a sentence when the library is missing, and the engine's own
// checks running once it is there.

#include "app/WebEngineLoader.h"
#include "tests/support/QtApp.h"

#include <QCoreApplication>
#include <QFile>
#include <QOpenGLContext>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Feed : pipeline::BackgroundFeed {
    std::vector<std::string> said;
    void picture(facetta::image::Img) override {}
    void status(const std::string& sentence) override { said.push_back(sentence); }
    bool current() const override { return true; }
};

bool mapped(const char* name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

}  // namespace

TEST(WebEngineLoader, LoadsTheEngineOnlyWhenAWebBackgroundPlays)
{
    quillora::test::widgetsApp();
    // The engine's helper program is made missing (and its sandbox off, for a run as root), so its own
    // check answers without starting it.
    qputenv("QTWEBENGINEPROCESS_PATH", "/nonexistent/QtWebEngineProcess");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const QString here = QCoreApplication::applicationDirPath() + QStringLiteral("/libquillora-web.so");
    QFile::remove(here);
    presenter::WebSite site;
    site.id = "aqz-KE-bpKQ";

    // Without the library: a sentence, and neither the engine nor an OpenGL context in the process.
    auto missing = std::make_shared<Feed>();
    EXPECT_FALSE(app::loadedWebPlayer()(site, missing));
    ASSERT_EQ(missing->said.size(), 1u);
    EXPECT_EQ(missing->said[0], "Web video backgrounds can't play: Quillora's web engine library couldn't be "
                                "loaded (it isn't installed).");
    EXPECT_EQ(QOpenGLContext::globalShareContext(), nullptr);
    EXPECT_FALSE(mapped("libQt6WebEngineCore"));

    // With it: the shared context is made first, then the engine's library runs its own checks.
    ASSERT_TRUE(QFile::link(QStringLiteral(QUILLORA_WEB_LIBRARY), here));
    auto feed = std::make_shared<Feed>();
    const auto player = app::loadedWebPlayer();
    EXPECT_FALSE(player(site, feed));
    EXPECT_NE(QOpenGLContext::globalShareContext(), nullptr);
    EXPECT_TRUE(mapped("libQt6WebEngineCore"));
    ASSERT_EQ(feed->said.size(), 1u);
    EXPECT_EQ(feed->said[0], "Web video backgrounds can't play: the web engine's helper program "
                             "(QtWebEngineProcess) isn't installed.");
    // A second play uses the library already loaded.
    auto again = std::make_shared<Feed>();
    EXPECT_FALSE(player(site, again));
    EXPECT_EQ(again->said, feed->said);
    QFile::remove(here);
}
