// Every file of the GLB fuzzing corpus (seeds, hostile files and the crashes fuzzing found) replayed
// through the fuzzer's own entry in the normal build, so a fixed crash stays fixed.

#include "facetta/heads/HeadModel.h"
#include "fuzz/GlbFuzz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<std::uint8_t> fileBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(GlbCorpus, EveryFileReplaysThroughTheFuzzEntry)
{
    const std::filesystem::path folder = std::filesystem::path(QUILLORA_SOURCE_DIR) / "fuzz/corpus/glb";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "the corpus is missing: " << folder;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto bytes = fileBytes(file);
        quillora::fuzz::readGlbOnce(bytes);
        // Seeds are sound models; they keep the fuzzer starting from files the reader accepts.
        if (file.filename().string().starts_with("seed_")) {
            auto model = facetta::HeadModel::fromBytes(bytes);
            ASSERT_TRUE(model);
            EXPECT_EQ(model->invariantProblem(), "");
        }
    }
}
