#pragma once
// Small value types of the Pipeline, shared with the app shell.

#include "pipeline/PlacedProp.h"

#include <QDateTime>
#include <QObject>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pipeline {

// One camera the user can pick. `id` is stable across restarts (the device's by-id path when it has
// one), `name` is what the user sees.
struct CameraInfo {
    std::string id;
    std::string name;
    bool operator==(const CameraInfo&) const = default;
};

// The picture source. Cameras compare by unique id: two cameras of the same model share a display
// name, and picking the second must not look like no change.
struct Source {
    enum class Kind { none, camera, video };
    Kind kind = Kind::none;
    std::string name;  // camera: display name; video: file path
    std::string id;    // camera: unique id

    static Source none() { return {}; }
    static Source camera(std::string name, std::string id) { return {Kind::camera, std::move(name), std::move(id)}; }
    static Source video(std::string path) { return {Kind::video, std::move(path), {}}; }
    bool isNone() const { return kind == Kind::none; }
    bool operator==(const Source& o) const
    {
        if (kind != o.kind)
            return false;
        switch (kind) {
        case Kind::none: return true;
        case Kind::camera: return id == o.id;
        case Kind::video: return name == o.name;
        }
        return false;
    }
};

// Loop recording for Unattended mode.
struct LoopPhase {
    enum class Kind { idle, preparing, countdown, recording };
    Kind kind = Kind::idle;
    int secondsLeft = 0;         // countdown
    QDateTime recordingStarted;  // recording
    bool operator==(const LoopPhase&) const = default;
};

// Mean cost of a frame in milliseconds, published every 30 frames. Main thread.
class FrameStats : public QObject {
    Q_OBJECT
public:
    double ms() const { return ms_; }
    void setMs(double ms);
signals:
    void msChanged();

private:
    double ms_ = 0;
};

// Progress of a running model import or download. Main thread.
class ImportProgress : public QObject {
    Q_OBJECT
public:
    QString text() const { return text_; }
    double fraction() const { return fraction_; }
    std::optional<QDateTime> since() const { return since_; }
    void set(QString text, double fraction, std::optional<QDateTime> since);
signals:
    void changed();

private:
    QString text_;
    double fraction_ = 0;
    std::optional<QDateTime> since_;
};

// The quiet switch shared by the gesture-published fields: while a preview gesture runs, their
// changes are noted and one notice goes out when it ends.
class GestureQuiet {
public:
    explicit GestureQuiet(std::function<void()> notify)
        : notify_(std::move(notify))
    {
    }
    bool quiet() const { return quiet_; }
    void begin() { quiet_ = true; }
    void end()
    {
        quiet_ = false;
        if (pending_) {
            pending_ = false;
            notify_();
        }
    }
    void changed()
    {
        if (quiet_)
            pending_ = true;
        else
            notify_();
    }

private:
    std::function<void()> notify_;
    bool quiet_ = false;
    bool pending_ = false;
};

// A field whose change notice waits for the end of a running gesture.
template <class T>
class GesturePublished {
public:
    GesturePublished(GestureQuiet& quiet, T value)
        : quiet_(&quiet)
        , value_(std::move(value))
    {
    }
    const T& get() const { return value_; }
    operator const T&() const { return value_; }
    // True when the value changed.
    bool set(T value)
    {
        if (value_ == value)
            return false;
        value_ = std::move(value);
        quiet_->changed();
        return true;
    }

private:
    GestureQuiet* quiet_;
    T value_;
};

}  // namespace pipeline
