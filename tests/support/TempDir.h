#pragma once
// A private temporary folder (mode 0700, a fresh name each time) for one test, removed with everything
// in it when the test is done.

#include <filesystem>
#include <string>

namespace quillora::test {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "quillora-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string str() const { return path.string(); }

    const std::filesystem::path path;
};

}  // namespace quillora::test
