#pragma once
// A decimal-comma locale for one test: made with localedef into a private folder (LOCPATH) so the test
// needs no locale installed on the machine, switched on with setlocale, and the earlier locale put back
// when the test is done. `ready()` is false (with `why()`) when this machine can't make one.

#include "TempDir.h"

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

namespace quillora::test {

class CommaLocale {
public:
    CommaLocale()
    {
        const std::string target = (folder_.path / "de_DE.UTF-8").string();
        const std::string command = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            why_ = "localedef could not make de_DE.UTF-8 (are the locale sources installed?)";
            return;
        }
        if (const char* old = std::getenv("LOCPATH"))
            oldLocPath_ = old;
        ::setenv("LOCPATH", folder_.str().c_str(), 1);
        if (const char* old = std::setlocale(LC_ALL, nullptr))
            oldLocale_ = old;
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
            why_ = "setlocale refused the de_DE.UTF-8 made by localedef";
            return;
        }
        if (std::string(std::localeconv()->decimal_point) != ",") {
            why_ = "the made locale has no decimal comma";
            return;
        }
        ready_ = true;
    }
    ~CommaLocale()
    {
        if (!oldLocale_.empty())
            std::setlocale(LC_ALL, oldLocale_.c_str());
        if (oldLocPath_)
            ::setenv("LOCPATH", oldLocPath_->c_str(), 1);
        else
            ::unsetenv("LOCPATH");
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }

private:
    TempDir folder_{"quillora-locale"};
    bool ready_ = false;
    std::string why_;
    std::string oldLocale_;
    std::optional<std::string> oldLocPath_;
};

}  // namespace quillora::test
