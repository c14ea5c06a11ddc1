/*
 * Supplies the phone remote with its system services: a keyring adapter that forwards reads and
 * writes to the platform's keyring, and a clock that joins wall time, steady time and one-shot Qt
 * timers. The classes stay local here; callers get them through the factory functions as
 * interfaces.
 */
#include "remote/RemoteServices.h"

#include "platform/Log.h"
#include "platform/keyring/Keyring.h"

#include <QDateTime>
#include <QTimer>

#include <chrono>

namespace remote {

namespace {

class SecretServiceKeyring : public RemoteKeyring {
public:
    std::optional<std::string> read(const std::string& item, Status* status) override
    {
        return keyring_.read(item, status);
    }

    Status write(const std::string& item, const std::string& value) override
    {
        int code = 0;
        const Status s = keyring_.write(item, value, "Quillora phone remote (" + item + ")", &code);
        // Only the error code is logged, never the value, which may be the secret. The status
        // still goes back to the caller.
        if (s != Status::ok)
            platform::log(platform::Category::remote,
                          "keyring item not saved (keyring error " + std::to_string(code) + ")");
        return s;
    }

private:
    platform::Keyring keyring_{"org.quillora.Quillora.Remote", "org.quillora.Quillora.remote"};
};

class SystemClock : public RemoteClock {
public:
    double now() const override
    {
        // Seconds since 2001-01-01 00:00:00 UTC.
        return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 978307200.0;
    }
    // Counts from an arbitrary start, so only differences between two readings mean anything.
    double monotonic() const override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void after(double seconds, QObject* guard, std::function<void()> work) override
    {
        // Cut to whole milliseconds: 0.25 becomes 250. With `guard` as the context, Qt drops the
        // call once that object is destroyed.
        QTimer::singleShot(std::chrono::milliseconds(qint64(seconds * 1000)), guard, std::move(work));
    }
};

}  // namespace

std::unique_ptr<RemoteKeyring> RemoteKeyring::secretService()
{
    return std::make_unique<SecretServiceKeyring>();
}

std::unique_ptr<RemoteClock> RemoteClock::system()
{
    return std::make_unique<SystemClock>();
}

}  // namespace remote
