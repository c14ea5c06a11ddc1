#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Developer switches from the process environment. Each call reads the environment anew; a switch that
// is read once keeps its value in a function-local static at the caller.
//
// Number grammar (strict, the whole text must match, no spaces):
//   integer:  [+-]?[0-9]+                       and it must fit in 64 bits
//   number:   [+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?   and the result must be finite
// Anything else ("", " 12", "0x10", "inf", "nan", "1e999", "12abc") is unreadable and gives the default.
//   C number: what the C library's strtod reads in the "C" locale (hex floats, inf and nan included),
//             with no leading white space, over the whole text; an overflow is unreadable.
// Every reading uses the "C" locale whatever the process locale is.
namespace platform {

// The variable exists, whatever its value, even empty.
bool envPresent(const char* name);
// On unless the value is exactly "0" (also on when absent or empty).
bool envOnUnlessZero(const char* name);
// On only when the value is exactly "1".
bool envOnOnlyWhenOne(const char* name);
// The value as text, or none when absent.
std::optional<std::string> envText(const char* name);
// The value read as a number; absent or unreadable gives `fallback`.
double envNumber(const char* name, double fallback);
// The value read as a C number; absent or unreadable gives `fallback`.
double envCNumber(const char* name, double fallback);
// The value read as a whole number; absent or unreadable (including too large) gives `fallback`.
std::int64_t envInteger(const char* name, std::int64_t fallback);
// The value split at commas, empty pieces dropped; absent gives an empty list.
std::vector<std::string> envList(const char* name);

// The grammar above, usable on any text.
std::optional<double> parseNumber(std::string_view text);
std::optional<double> parseCNumber(std::string_view text);
std::optional<std::int64_t> parseInteger(std::string_view text);
std::vector<std::string> splitList(std::string_view text);

}  // namespace platform
