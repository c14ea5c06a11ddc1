#include "pipeline/PackCatalog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using pipeline::Pack;
using pipeline::PackFile;
using pipeline::readPackCatalog;

const std::string digest(64, 'a');

std::string file(const std::string& path, long long size = 10)
{
    return R"({"path":")" + path + R"(","size":)" + std::to_string(size) + R"(,"sha256":")" + digest + R"("})";
}

std::string catalog(const std::string& packs)
{
    return R"({"version":3,"packs":[)" + packs + "]}";
}

Pack onlyPack(const std::string& text)
{
    std::string problem;
    auto c = readPackCatalog(text, &problem);
    EXPECT_TRUE(c) << problem;
    if (!c || c->packs.size() != 1)
        return {};
    return c->packs[0];
}

TEST(PackCatalog, VideoListIsTheContentAndFilesTheEarlierForm)
{
    Pack p = onlyPack(catalog(R"({"id":"p","kind":"prop","title":"P","files":[)" + file("a") + "," + file("b") +
                              R"(],"video":[)" + file("c") + "]}"));
    ASSERT_EQ(p.files.size(), 1u);
    EXPECT_EQ(p.files[0].path, "c");
    ASSERT_EQ(p.oldFiles.size(), 2u);
    EXPECT_EQ(p.oldFiles[1].path, "b");

    for (const std::string video : {R"(,"video":[])", R"(,"video":null)", ""}) {
        Pack q = onlyPack(
            catalog(R"({"id":"p","kind":"prop","title":"P","files":[)" + file("a") + "]" + video + "}"));
        ASSERT_EQ(q.files.size(), 1u) << video;
        EXPECT_TRUE(q.oldFiles.empty()) << video;
    }
    Pack onlyVideo = onlyPack(catalog(R"({"id":"p","kind":"prop","title":"P","video":[)" + file("c") + "]}"));
    EXPECT_EQ(onlyVideo.files.size(), 1u);
    EXPECT_TRUE(onlyVideo.oldFiles.empty());
    Pack neither = onlyPack(catalog(R"({"id":"p","kind":"prop","title":"P","note":"extra keys are ignored"})"));
    EXPECT_TRUE(neither.files.empty() && neither.oldFiles.empty());
    EXPECT_FALSE(neither.thumb || neither.group);
}

TEST(PackCatalog, WrittenBackItReadsTheSame)
{
    const std::string text = catalog(R"({"id":"p","kind":"prop","title":"P","thumb":"thumbs/p.jpg","group":"Fun",)"
                                     R"("files":[)" +
                                     file("a") + R"(],"video":[)" + file("dir/c.mp4") + "]}");
    auto first = readPackCatalog(text);
    ASSERT_TRUE(first);
    const nlohmann::json written = pipeline::packCatalogJson(*first);
    EXPECT_TRUE(written["packs"][0].contains("video"));
    EXPECT_EQ(written["packs"][0]["files"][0]["path"], "a");
    auto again = readPackCatalog(written.dump());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->packs, first->packs);
    EXPECT_EQ(again->version, 3);
    EXPECT_EQ(pipeline::installedName(again->packs[0].files[0]), "c.mp4");

    // Two packs that differ only in the order of their files differ.
    Pack swapped = first->packs[0];
    std::swap(swapped.oldFiles, swapped.files);
    EXPECT_NE(swapped, first->packs[0]);
}

// Every refused catalogue says why in one sentence, and nothing of it is taken.
struct Refused {
    const char* name;
    std::string text;
};

class RefusedCatalogue : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedCatalogue, EndsInASentence)
{
    std::string problem;
    EXPECT_FALSE(readPackCatalog(GetParam().text, &problem));
    ASSERT_FALSE(problem.empty());
    EXPECT_EQ(problem.back(), '.') << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
}

std::string pack(const std::string& id, const std::string& kind, const std::string& files)
{
    return catalog(R"({"id":")" + id + R"(","kind":")" + kind + R"(","title":"T","files":[)" + files + "]}");
}

const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');

INSTANTIATE_TEST_SUITE_P(
    Hostile, RefusedCatalogue,
    ::testing::Values(
        Refused{"NoVersion", R"({"packs":[]})"},
        Refused{"NoTitle", R"({"version":1,"packs":[{"id":"p","kind":"prop"}]})"},
        Refused{"SizeAsText",
                catalog(R"({"id":"p","kind":"prop","title":"T","files":[{"path":"a","size":"10","sha256":")" +
                        digest + R"("}]})")},
        Refused{"IdDotDot", pack("..", "prop", file("a"))}, Refused{"IdDot", pack(".", "prop", file("a"))},
        Refused{"IdSlash", pack("a/b", "prop", file("a"))}, Refused{"IdEmpty", pack("", "prop", file("a"))},
        Refused{"PathUp", pack("p", "prop", file("../../etc/passwd"))},
        Refused{"PathAbsolute", pack("p", "prop", file("/etc/passwd"))},
        Refused{"PathDotLast", pack("p", "prop", file("faces/."))},
        Refused{"PathDotDotLast", pack("p", "face", file("faces/.."))},
        Refused{"PathEmptyPart", pack("p", "prop", file("faces//x.png"))},
        Refused{"PathFolderOnly", pack("p", "prop", file("faces/"))},
        Refused{"WindowInBackgrounds", pack("p", "background", file("x.window"))},
        Refused{"LinkInBackgrounds", pack("p", "background", file("x.link"))},
        Refused{"SizeNegative", pack("p", "prop", file("a", -1))},
        Refused{"SizeHuge", pack("p", "prop", file("a", 1LL << 50))},
        Refused{"SizePast64Bits",
                pack("p", "prop", R"({"path":"a","size":18446744073709551615,"sha256":")" + digest + R"("})")},
        Refused{"SizesAddUpPastTheLimit",
                pack("p", "prop",
                     file("a", 4LL << 30) + "," + file("b", 4LL << 30) + "," + file("c", 4LL << 30) + "," +
                         file("d", 4LL << 30) + "," + file("e", 4LL << 30))},
        Refused{"NoDigest", pack("p", "prop", R"({"path":"a","size":1,"sha256":"xyz"})")},
        Refused{"ThumbUp", catalog(R"({"id":"p","kind":"prop","title":"T","thumb":"../x.jpg"})")},
        Refused{"NestedDeep", deep}, Refused{"HundredMegabytes", std::string(100 << 20, ' ')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PackCatalog, BackgroundsTakePicturesAndVideosAnyFolderDepth)
{
    std::string problem;
    auto c = readPackCatalog(pack("bg_cave", "background", file("bg/turvel_cave.mp4") + "," + file("Beach.JPG")),
                             &problem);
    ASSERT_TRUE(c) << problem;
    // Other kinds take any file name.
    EXPECT_TRUE(readPackCatalog(pack("p", "prop", file("prop_x.window"))));
}

}  // namespace

namespace {

// Every grid lists a catalogue's packs as tiles: a catalogue may hold so many and no more.
TEST(PackCatalog, AtMostTheCapOfPacks)
{
    auto packs = [](std::size_t n) {
        std::string list;
        for (std::size_t i = 0; i < n; ++i)
            list += (i ? "," : "") + std::string(R"({"id":"p)") + std::to_string(i) + R"(","kind":"face","title":"P"})";
        return catalog(list);
    };
    const std::size_t cap = pipeline::packLimits::packCount;
    std::string problem;
    auto full = readPackCatalog(packs(cap), &problem);
    ASSERT_TRUE(full) << problem;
    EXPECT_EQ(full->packs.size(), cap);
    EXPECT_FALSE(readPackCatalog(packs(cap + 1), &problem));
    EXPECT_EQ(problem, "The pack catalogue lists " + std::to_string(cap + 1) + " packs, more than the " +
                           std::to_string(cap) + " a catalogue may hold.");
}

}  // namespace
