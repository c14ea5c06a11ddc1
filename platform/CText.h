#pragma once
// Text made in the C locale, whatever locale the process runs in (Qt sets it from the environment).

#include <string>
#include <system_error>

namespace platform {

// printf into a string in the C locale: "25.0" under every user locale, so that lines read the same
// to people and to the scripts that read them. Any thread.
[[gnu::format(printf, 1, 2)]] std::string logText(const char* format, ...);

// The C library's English text of an error number, for sentences and lines written in English: the
// process locale would otherwise mix its own language in. Any thread.
std::string errorText(int code);
// The same for system and generic error codes; other categories give their own message.
std::string errorText(const std::error_code& ec);

}  // namespace platform
