/*
 * Defines the Qt logging categories and routes plain UTF-8 text to them. A call without a level
 * goes out as info; the full form looks up the category, converts the text and picks the Qt macro
 * for the level. Whether a line appears is decided there, by the category's default threshold and
 * the active logging rules.
 */
#include "platform/Log.h"

#include <QString>

namespace platform {

// Release builds print info and above; the debug lines (per-frame traces) show when asked for with
// QT_LOGGING_RULES="quillora.*.debug=true".
#ifdef NDEBUG
#define QV_LOG_FROM QtInfoMsg
#else
#define QV_LOG_FROM QtDebugMsg
#endif

Q_LOGGING_CATEGORY(lcAudio, "quillora.audio", QV_LOG_FROM)
Q_LOGGING_CATEGORY(lcFrames, "quillora.frames", QV_LOG_FROM)
Q_LOGGING_CATEGORY(lcFaces, "quillora.faces", QV_LOG_FROM)
Q_LOGGING_CATEGORY(lcKeys, "quillora.keys", QV_LOG_FROM)
Q_LOGGING_CATEGORY(lcLive, "quillora.live", QV_LOG_FROM)
Q_LOGGING_CATEGORY(lcSink, "quillora.sink", QV_LOG_FROM)
Q_LOGGING_CATEGORY(lcRemote, "quillora.remote", QV_LOG_FROM)
Q_LOGGING_CATEGORY(lcWindow, "quillora.window", QV_LOG_FROM)
Q_LOGGING_CATEGORY(lcSegmentation, "quillora.segmentation", QV_LOG_FROM)
Q_LOGGING_CATEGORY(lcPlatform, "quillora.platform", QV_LOG_FROM)

const QLoggingCategory& category(Category c)
{
    switch (c) {
    case Category::audio: return lcAudio();
    case Category::frames: return lcFrames();
    case Category::faces: return lcFaces();
    case Category::keys: return lcKeys();
    case Category::live: return lcLive();
    case Category::sink: return lcSink();
    case Category::remote: return lcRemote();
    case Category::window: return lcWindow();
    case Category::segmentation: return lcSegmentation();
    case Category::platform: return lcPlatform();
    }
    // Reached only by a value outside the enumeration, such as one made by a cast.
    return lcPlatform();
}

void log(Category c, std::string_view text)
{
    log(c, Level::info, text);
}

void log(Category c, Level level, std::string_view text)
{
    const QLoggingCategory& cat = category(c);
    // The length is passed because a string_view need not end in a null. Conversion comes before
    // the macros test the level, so a muted message still pays for it.
    const QString message = QString::fromUtf8(text.data(), qsizetype(text.size()));
    switch (level) {
    case Level::debug: qCDebug(cat).noquote() << message; break;
    case Level::info: qCInfo(cat).noquote() << message; break;
    case Level::warning: qCWarning(cat).noquote() << message; break;
    case Level::error: qCCritical(cat).noquote() << message; break;
    }
}

}  // namespace platform
