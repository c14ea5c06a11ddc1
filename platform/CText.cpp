/*
 * Formats text and names errors under a C locale made once and shared, without touching the locale
 * of other threads.
 */
#include "platform/CText.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <locale.h>

namespace platform {

namespace {

locale_t cLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return c;
}

}  // namespace

std::string logText(const char* format, ...)
{
    // uselocale switches this thread alone; the old locale must come back before returning.
    const locale_t was = uselocale(cLocale());
    char small[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string out;
    if (n >= 0 && std::size_t(n) < sizeof small) {
        out.assign(small, std::size_t(n));
    } else if (n >= 0) {
        // vsnprintf returned the length without the terminator: 300 characters need 301 bytes, cut
        // back to 300 afterwards. The first pass used up `args`, so it is started again.
        out.resize(std::size_t(n) + 1);
        va_start(args, format);
        std::vsnprintf(out.data(), out.size(), format, args);
        va_end(args);
        out.resize(std::size_t(n));
    }
    uselocale(was);
    return out;
}

std::string errorText(int code)
{
    return strerror_l(code, cLocale());
}

std::string errorText(const std::error_code& ec)
{
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return errorText(ec.value());
    return ec.message();
}

}  // namespace platform
