#pragma once
// The services the phone remote takes from the system, replaceable in tests: the keyring that keeps
// its secret and paired phones, and the clock with its timers.

#include "platform/keyring/Keyring.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace remote {

// Two items of the application's keyring: "secret" and "phones". Main thread.
class RemoteKeyring {
public:
    using Status = platform::Keyring::Status;
    virtual ~RemoteKeyring() = default;
    // The item's text; none when absent or unreadable (`status` says whether a keyring answered).
    virtual std::optional<std::string> read(const std::string& item, Status* status = nullptr) = 0;
    // Replaces the item in one step (a failed write keeps the old value); an empty value removes it.
    virtual Status write(const std::string& item, const std::string& value) = 0;

    // The desktop's Secret Service (libsecret).
    static std::unique_ptr<RemoteKeyring> secretService();
};

// Seconds and timers. `now` is wall time in seconds since 2001-01-01 00:00:00 UTC (the stored dates);
// `monotonic` never jumps. `after` runs `work` once on the main thread after `seconds`, unless
// `guard` is gone by then.
class RemoteClock {
public:
    virtual ~RemoteClock() = default;
    virtual double now() const = 0;
    virtual double monotonic() const = 0;
    virtual void after(double seconds, QObject* guard, std::function<void()> work) = 0;

    // The system clock and QTimer.
    static std::unique_ptr<RemoteClock> system();
};

}  // namespace remote
