/*
 * Passes stream keys to and from a single keyring object, made on first use and shared by all
 * stores, and adds a readable label and an error line to writes.
 */
#include "outputs/live/StreamKeyStore.h"

#include "platform/keyring/Keyring.h"

#include <cstdio>
#include <cstring>

namespace outputs {

namespace {

const platform::Keyring& keyring()
{
    static const platform::Keyring k("org.quillora.Quillora.StreamKey", std::string(StreamKeyStore::appId) + ".live");
    return k;
}

}  // namespace

StreamKeyStore& StreamKeyStore::standard()
{
    static StreamKeyStore store;
    return store;
}

std::optional<std::string> StreamKeyStore::read(const std::string& account, Status* status)
{
    return keyring().read(account, status);
}

StreamKeyStore::Status StreamKeyStore::write(const std::string& value, const std::string& account)
{
    // Cuts the first eight characters by length alone: "liveKey.abc" is labelled "(abc)", while an
    // account shorter than that stays whole.
    const std::size_t prefix = std::strlen("liveKey.") <= account.size() ? std::strlen("liveKey.") : 0;
    const std::string label = "Quillora stream key (" + account.substr(prefix) + ")";
    int code = 0;
    const Status s = keyring().write(account, value, label, &code);
    if (s != Status::ok)
        std::fprintf(stderr, "Quillora: stream key not saved (keyring error %d)\n", code);
    return s;
}

}  // namespace outputs
