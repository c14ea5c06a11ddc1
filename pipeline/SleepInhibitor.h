#pragma once
// Keeps the desktop from idling to sleep while the app makes the virtual camera's picture: an inhibit
// asked of the session's screen saver service over D-Bus (org.freedesktop.ScreenSaver), held for the
// life of the object. Without a session bus or the service nothing happens.
//
// Main thread.

#include <QObject>

#include <cstdint>
#include <optional>

namespace pipeline {

class SleepInhibitor : public QObject {
    Q_OBJECT
public:
    explicit SleepInhibitor(const QString& reason, QObject* parent = nullptr);
    ~SleepInhibitor() override;
    // The cookie the service gave, once it answered.
    std::optional<std::uint32_t> cookie() const { return cookie_; }
    bool asked() const { return asked_; }

signals:
    void answered(bool granted);

private:
    std::optional<std::uint32_t> cookie_;
    bool asked_ = false;
};

}  // namespace pipeline
