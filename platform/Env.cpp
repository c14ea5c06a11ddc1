#include "platform/Env.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace platform {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Length of a run of digits starting at i.
std::size_t digits(std::string_view s, std::size_t i)
{
    std::size_t n = 0;
    while (i + n < s.size() && isDigit(s[i + n]))
        ++n;
    return n;
}

// The "C" locale, made once: the process locale may use a decimal comma (Qt sets it from the
// environment), and a switch must read the same on every desktop.
locale_t cLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return c;
}

// strtod in the "C" locale over the whole text; none when anything is left over.
std::optional<double> convertWhole(std::string_view text, bool& overflow)
{
    const std::string copy(text);  // strtod needs a terminated string
    errno = 0;
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale());
    overflow = errno == ERANGE && std::isinf(value);
    if (end != copy.c_str() + copy.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::int64_t> parseInteger(std::string_view text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t n = digits(text, i);
    if (n == 0 || i + n != text.size())
        return std::nullopt;
    // from_chars takes "-" but not "+": parse the magnitude with the sign kept in the text.
    std::string_view body = negative ? text : text.substr(i);
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec != std::errc() || ptr != body.data() + body.size())
        return std::nullopt;
    return value;
}

std::optional<double> parseNumber(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const std::size_t whole = digits(text, i);
    i += whole;
    std::size_t fraction = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        fraction = digits(text, i);
        i += fraction;
    }
    if (whole == 0 && fraction == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        const std::size_t exponent = digits(text, i);
        if (exponent == 0)
            return std::nullopt;
        i += exponent;
    }
    if (i != text.size())
        return std::nullopt;
    // The text is known good; strtod does the rounding.
    bool overflow = false;
    const auto value = convertWhole(text, overflow);
    if (!value || overflow || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

std::optional<double> parseCNumber(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    switch (text.front()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r': return std::nullopt;  // strtod would skip it; a switch must not
    default: break;
    }
    bool overflow = false;
    const auto value = convertWhole(text, overflow);
    if (!value || overflow)
        return std::nullopt;
    return value;
}

std::vector<std::string> splitList(std::string_view text)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos)
            comma = text.size();
        if (comma > start)
            pieces.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return pieces;
}

bool envPresent(const char* name)
{
    return std::getenv(name) != nullptr;
}

bool envOnUnlessZero(const char* name)
{
    const char* v = std::getenv(name);
    return v == nullptr || std::string_view(v) != "0";
}

bool envOnOnlyWhenOne(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr && std::string_view(v) == "1";
}

std::optional<std::string> envText(const char* name)
{
    const char* v = std::getenv(name);
    if (v == nullptr)
        return std::nullopt;
    return std::string(v);
}

double envNumber(const char* name, double fallback)
{
    const char* v = std::getenv(name);
    if (v == nullptr)
        return fallback;
    return parseNumber(v).value_or(fallback);
}

double envCNumber(const char* name, double fallback)
{
    const char* v = std::getenv(name);
    if (v == nullptr)
        return fallback;
    return parseCNumber(v).value_or(fallback);
}

std::int64_t envInteger(const char* name, std::int64_t fallback)
{
    const char* v = std::getenv(name);
    if (v == nullptr)
        return fallback;
    return parseInteger(v).value_or(fallback);
}

std::vector<std::string> envList(const char* name)
{
    const char* v = std::getenv(name);
    if (v == nullptr)
        return {};
    return splitList(v);
}

}  // namespace platform
