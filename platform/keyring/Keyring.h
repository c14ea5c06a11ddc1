#pragma once
// Items in the desktop's keyring (the Secret Service, through libsecret), under one schema and one
// service attribute; each item is named by its account attribute. Calls block on the session bus for
// a moment: main thread or a worker, never the frame queue.

#include <optional>
#include <string>

namespace platform {

class Keyring {
public:
    enum class Status { ok, noKeyring, failed };

    // `schema` names the kind of item ("org.quillora.Quillora.StreamKey"); `service` is the service
    // attribute every item of this keyring carries.
    Keyring(std::string schema, std::string service);

    // The item's text; none when there is none, it is not UTF-8, or the keyring can't be reached
    // (`status` then says noKeyring: no service on the bus, or no session bus at all).
    std::optional<std::string> read(const std::string& account, Status* status = nullptr) const;

    // Replaces the item in one step, so a failed write leaves the old value in place; an empty value
    // removes it. `label` is what the keyring shows the user. On failure `errorCode` gets the
    // keyring's error code, for a log line that never holds the value.
    Status write(const std::string& account, const std::string& value, const std::string& label,
                 int* errorCode = nullptr) const;

private:
    std::string schema_;
    std::string service_;
};

}  // namespace platform
