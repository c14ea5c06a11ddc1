#pragma once

#include <QLoggingCategory>

#include <string_view>

// Log channels, all under "quillora." so one rule switches them
// (QT_LOGGING_RULES="quillora.*.debug=true").
namespace platform {

Q_DECLARE_LOGGING_CATEGORY(lcAudio)
Q_DECLARE_LOGGING_CATEGORY(lcFrames)
Q_DECLARE_LOGGING_CATEGORY(lcFaces)
Q_DECLARE_LOGGING_CATEGORY(lcKeys)
Q_DECLARE_LOGGING_CATEGORY(lcLive)
Q_DECLARE_LOGGING_CATEGORY(lcSink)
Q_DECLARE_LOGGING_CATEGORY(lcRemote)
Q_DECLARE_LOGGING_CATEGORY(lcWindow)
Q_DECLARE_LOGGING_CATEGORY(lcSegmentation)
// Messages of the platform layer itself (queues, settings store).
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)

enum class Category { audio, frames, faces, keys, live, sink, remote, window, segmentation, platform };

enum class Level { debug, info, warning, error };

const QLoggingCategory& category(Category c);

// For code that does not speak Qt: the text goes out exactly as given (no quoting, no escaping).
// Any thread.
void log(Category c, std::string_view text);
void log(Category c, Level level, std::string_view text);

}  // namespace platform
