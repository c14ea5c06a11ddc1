// libsecret first: glib's headers use names that Qt defines as macros.
#include <libsecret/secret.h>

#include "platform/keyring/Keyring.h"

#include <utility>

namespace platform {

namespace {

SecretSchema schemaNamed(const std::string& name)
{
    return {name.c_str(),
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
}

// The keyring is absent (no service on the bus, or no session bus at all: in an X session without one
// GDBus tries to start dbus-launch, which fails as a spawn error) rather than refusing this one call.
bool unreachable(const GError* e)
{
    return e && (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR || e->domain == G_SPAWN_ERROR ||
                 e->domain == G_SPAWN_EXIT_ERROR);
}

}  // namespace

Keyring::Keyring(std::string schema, std::string service)
    : schema_(std::move(schema))
    , service_(std::move(service))
{
}

std::optional<std::string> Keyring::read(const std::string& account, Status* status) const
{
    const SecretSchema schema = schemaNamed(schema_);
    GError* error = nullptr;
    gchar* text = secret_password_lookup_sync(&schema, nullptr, &error, "service", service_.c_str(), "account",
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

Keyring::Status Keyring::write(const std::string& account, const std::string& value, const std::string& label,
                               int* errorCode) const
{
    const SecretSchema schema = schemaNamed(schema_);
    GError* error = nullptr;
    if (value.empty())
        secret_password_clear_sync(&schema, nullptr, &error, "service", service_.c_str(), "account", account.c_str(),
                                   nullptr);
    else
        secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
                                   "service", service_.c_str(), "account", account.c_str(), nullptr);
    if (!error)
        return Status::ok;
    const Status s = unreachable(error) ? Status::noKeyring : Status::failed;
    if (errorCode)
        *errorCode = error->code;
    g_error_free(error);
    return s;
}

}  // namespace platform
