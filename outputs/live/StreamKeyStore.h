#pragma once

#include "platform/keyring/Keyring.h"

#include <optional>
#include <string>

namespace outputs {

// Stream keys in the Secret Service (the desktop's keyring), one item per streaming service:
// attributes service = appId + ".live" and account = "liveKey." + the service name. Keys are never
// written anywhere else: without a running keyring nothing is stored and the caller says so.
// Main thread (calls block on the session bus for a moment).
class StreamKeyStore {
public:
    static constexpr const char* appId = "org.quillora.Quillora";
    using Status = platform::Keyring::Status;

    virtual ~StreamKeyStore() = default;

    // The process's store over the session bus.
    static StreamKeyStore& standard();

    // One item's text; none when there is none, it is not UTF-8, or the keyring can't be reached
    // (`status` then says noKeyring).
    virtual std::optional<std::string> read(const std::string& account, Status* status = nullptr);
    // Replaces the item in one step, so a failed write leaves the old key in place. An empty value
    // removes it. A failure is logged with its code, never with the key.
    virtual Status write(const std::string& value, const std::string& account);
    // read() under the name the stored settings use.
    std::optional<std::string> load(const std::string& account, Status* status = nullptr)
    {
        return read(account, status);
    }
};

}  // namespace outputs
