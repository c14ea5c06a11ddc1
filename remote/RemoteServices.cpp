// libsecret first: glib's headers use names that Qt defines as macros.
#include <libsecret/secret.h>

#include "remote/RemoteServices.h"

#include "platform/Log.h"

#include <QDateTime>
#include <QTimer>

#include <chrono>

namespace remote {

namespace {

const SecretSchema* schema()
{
    static const SecretSchema s = {"org.quillora.Quillora.Remote",
                                   SECRET_SCHEMA_NONE,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

constexpr const char* kService = "org.quillora.Quillora.remote";

// No keyring on the bus (or no session bus at all), rather than a refusal of this one call.
bool unreachable(const GError* e)
{
    return e && (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR || e->domain == G_SPAWN_ERROR ||
                 e->domain == G_SPAWN_EXIT_ERROR);
}

class SecretServiceKeyring : public RemoteKeyring {
public:
    std::optional<std::string> read(const std::string& item, Status* status) override
    {
        GError* error = nullptr;
        gchar* text = secret_password_lookup_sync(schema(), nullptr, &error, "service", kService, "account",
                                                  item.c_str(), nullptr);
        if (status)
            *status = !error ? Status::ok : unreachable(error) ? Status::noKeyring : Status::failed;
        if (error)
            g_error_free(error);
        if (!text)
            return std::nullopt;
        std::optional<std::string> result;
        if (g_utf8_validate(text, -1, nullptr))
            result = std::string(text);
        secret_password_free(text);
        return result;
    }

    Status write(const std::string& item, const std::string& value) override
    {
        GError* error = nullptr;
        if (value.empty()) {
            secret_password_clear_sync(schema(), nullptr, &error, "service", kService, "account", item.c_str(),
                                       nullptr);
        } else {
            const std::string label = "Quillora phone remote (" + item + ")";
            secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                       &error, "service", kService, "account", item.c_str(), nullptr);
        }
        if (!error)
            return Status::ok;
        const Status s = unreachable(error) ? Status::noKeyring : Status::failed;
        platform::log(platform::Category::remote,
                      "keyring item not saved (keyring error " + std::to_string(error->code) + ")");
        g_error_free(error);
        return s;
    }
};

class SystemClock : public RemoteClock {
public:
    double now() const override
    {
        // Seconds since 2001-01-01 00:00:00 UTC.
        return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 978307200.0;
    }
    double monotonic() const override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void after(double seconds, QObject* guard, std::function<void()> work) override
    {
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
