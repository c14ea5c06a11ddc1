/*
 * Checks the log categories and the text that reaches Qt's message handler, then the number and
 * error formatting behind it. One test swaps in a handler that stores each message in a shared
 * list, logs two lines and puts the old handler back before it looks at them. The others ask the
 * categories and the formatting functions directly. Message handler, filter rules and locale
 * belong to the whole process, so a test that changes one has to undo it.
 */
#include "platform/Log.h"
#include "platform/CText.h"
#include "tests/support/CommaLocale.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include <QString>

#include <mutex>
#include <vector>

using namespace platform;

namespace {

// Qt may call a message handler from whichever thread logs, so the handler appends under this
// lock.
std::mutex capturedMutex;
std::vector<std::pair<QString, QString>> captured;  // category, message

void capture(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    std::lock_guard lock(capturedMutex);
    captured.emplace_back(QString::fromUtf8(context.category), message);
}

}  // namespace

TEST(Log, CategoriesLiveUnderQuillora)
{
    const std::vector<std::pair<Category, const char*>> table = {
        {Category::audio, "quillora.audio"},
        {Category::frames, "quillora.frames"},
        {Category::faces, "quillora.faces"},
        {Category::keys, "quillora.keys"},
        {Category::live, "quillora.live"},
        {Category::sink, "quillora.sink"},
        {Category::remote, "quillora.remote"},
        {Category::window, "quillora.window"},
        {Category::segmentation, "quillora.segmentation"},
    };
    for (const auto& [c, name] : table)
        EXPECT_STREQ(category(c).categoryName(), name);
}

TEST(Log, TextIsLoggedAsGiven)
{
    captured.clear();
    // The old handler goes back before the first assertion, because a failing ASSERT returns at
    // once and would leave the capture installed for later tests.
    auto previous = qInstallMessageHandler(capture);
    // The percent sign and the quotes must come through untouched: the text is not a format
    // string, and Qt's quoting of streamed strings must not apply.
    log(Category::live, "server said \"no\" at 50%");
    log(Category::frames, Level::warning, std::string_view("a\0b", 1));
    qInstallMessageHandler(previous);
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0].first, "quillora.live");
    EXPECT_EQ(captured[0].second, "server said \"no\" at 50%");
    EXPECT_EQ(captured[1].first, "quillora.frames");
    EXPECT_EQ(captured[1].second, "a");
}

#ifdef NDEBUG
TEST(Log, ReleaseBuildsKeepDebugLinesForWhoAsks)
{
    EXPECT_FALSE(category(Category::faces).isDebugEnabled());
    EXPECT_TRUE(category(Category::faces).isInfoEnabled());
    // Filter rules apply to the whole process. The rule names one category, so frames must stay
    // quiet, and clearing the rules at the end must bring the default back.
    QLoggingCategory::setFilterRules("quillora.faces.debug=true");
    EXPECT_TRUE(category(Category::faces).isDebugEnabled());
    EXPECT_FALSE(category(Category::frames).isDebugEnabled());
    QLoggingCategory::setFilterRules(QString());
    EXPECT_FALSE(category(Category::faces).isDebugEnabled());
}
#endif

// Under a decimal-comma locale whose C library speaks German, lines keep their points and sentences
// their English; the locale itself is left as it was.
TEST(Log, NumbersAndErrorsStayInTheCLocale)
{
    quillora::test::CommaLocale comma;
    if (!comma.ready())
        GTEST_SKIP() << comma.why();
    // Plain snprintf follows the locale, so the comma proves the setup works. Without this check
    // the test could pass under a locale that changes nothing. The same call is repeated below to
    // show that logText left the locale alone.
    char localized[32];
    std::snprintf(localized, sizeof localized, "%.1f", 25.0);
    ASSERT_STREQ(localized, "25,0");  // the locale is really in force
    EXPECT_EQ(logText("frames made: %.1f a second", 25.0), "frames made: 25.0 a second");
    // 0.125 is exact in binary and lies halfway between 0.12 and 0.13, and the tie goes to the
    // even digit.
    EXPECT_EQ(logText("%s %d %.2f", "long", 7, 0.125), "long 7 0.12");
    // 400 characters, so that a long line is shown to come out whole, with the number after it.
    const std::string longer(400, 'x');
    EXPECT_EQ(logText("%s %.1f", longer.c_str(), 1.5), longer + " 1.5");
    std::snprintf(localized, sizeof localized, "%.1f", 25.0);
    EXPECT_STREQ(localized, "25,0");
    EXPECT_EQ(errorText(ENOENT), "No such file or directory");
    // This code belongs to the generic category and the next one to the system category; both must
    // give the same English sentence.
    EXPECT_EQ(errorText(std::make_error_code(std::errc::permission_denied)), "Permission denied");
    EXPECT_EQ(errorText(std::error_code(EACCES, std::system_category())), "Permission denied");
}
