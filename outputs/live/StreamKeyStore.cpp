// libsecret first: glib's headers use names that Qt defines as macros.
#include <libsecret/secret.h>

#include "outputs/live/StreamKeyStore.h"

#include <cstdio>
#include <cstring>

namespace outputs {

namespace {

const SecretSchema* schema()
{
    static const SecretSchema s = {"org.quillora.Quillora.StreamKey",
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

const std::string& serviceName()
{
    static const std::string s = std::string(StreamKeyStore::appId) + ".live";
    return s;
}

// The keyring is absent (no service on the bus, or no session bus at all: in an X session without one
// GDBus tries to start dbus-launch, which fails as a spawn error) rather than refusing this one call.
bool unreachable(const GError* e)
{
    return e && (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR || e->domain == G_SPAWN_ERROR ||
                 e->domain == G_SPAWN_EXIT_ERROR);
}

}  // namespace

StreamKeyStore& StreamKeyStore::standard()
{
    static StreamKeyStore store;
    return store;
}

std::optional<std::string> StreamKeyStore::read(const std::string& account, Status* status)
{
    GError* error = nullptr;
    gchar* text = secret_password_lookup_sync(schema(), nullptr, &error, "service", serviceName().c_str(), "account",
                                              account.c_str(), nullptr);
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

StreamKeyStore::Status StreamKeyStore::write(const std::string& value, const std::string& account)
{
    GError* error = nullptr;
    if (value.empty()) {
        secret_password_clear_sync(schema(), nullptr, &error, "service", serviceName().c_str(), "account",
                                   account.c_str(), nullptr);
    } else {
        const std::string label = "Quillora stream key (" +
                                  account.substr(std::strlen("liveKey.") <= account.size() ? std::strlen("liveKey.")
                                                                                           : 0) +
                                  ")";
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
                                   "service", serviceName().c_str(), "account", account.c_str(), nullptr);
    }
    if (!error)
        return Status::ok;
    const Status s = unreachable(error) ? Status::noKeyring : Status::failed;
    std::fprintf(stderr, "Quillora: stream key not saved (keyring error %d)\n", error->code);
    g_error_free(error);
    return s;
}

}  // namespace outputs
