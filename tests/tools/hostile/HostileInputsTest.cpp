// The offline tools on hostile inputs: a clip damaged in the middle is read past its damage and a
// clip cut short is said to be, both with a non-zero status and every readable picture written; a
// picture whose header claims a huge size is refused with a sentence instead of ending the tool
// with an uncaught exception.

#include "tools/clip/ClipIO.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// The defaults describe a failed run, so a result that is returned before it is filled in fails
// the crash check of each test.
struct ToolRun {
    int exitCode = -1;
    bool crashed = true;
    std::string said;  // stderr
};

// Waits at most four minutes. waitForFinished also returns false when the program can't be
// started, so both cases come back as crashed with exit code -1. The exit status is read along
// with the code because the code means nothing after a crash.
ToolRun run(const char* program, const QStringList& args)
{
    QProcess p;
    p.start(QString::fromUtf8(program), args);
    ToolRun r;
    if (!p.waitForFinished(240'000))
        return r;
    r.crashed = p.exitStatus() != QProcess::NormalExit;
    r.exitCode = p.exitCode();
    r.said = p.readAllStandardError().toStdString();
    return r;
}

// Counts until the reader gives no more, so the result is the number of pictures ClipReader can
// get out of the file, damaged or not. The tests use it on the inputs as well as on what the tools
// write.
int picturesIn(const fs::path& clip)
{
    cliptool::ClipReader reader(clip.string());
    int n = 0;
    while (reader.next())
        ++n;
    return n;
}

std::vector<char> bytesOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& file, const std::vector<char>& bytes)
{
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Three seconds of test pattern (90 pictures), small; the index first or last in the file.
class Clips : public ::testing::Test {
protected:
    // Runs once for each test suite built on this fixture, because encoding the clips for each
    // test would be slow. Any early return leaves ready_ unset, and SetUp then skips the tests.
    static void SetUpTestSuite()
    {
        if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0)
            return;
        dir_ = new QTemporaryDir;
        const fs::path d = dir_->path().toStdString();
        // The first pass has no extra flags and leaves the index at the end of the file; faststart
        // moves it to the front in the second. The two kinds of damage below need one each.
        for (const char* flags : {"", "-movflags +faststart"}) {
            const fs::path clip = d / (*flags ? "indexed-first.mp4" : "clip.mp4");
            const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=30 -t 3 "
                                    "-c:v libx264 -pix_fmt yuv420p " +
                                    std::string(flags) + " '" + clip.string() + "'";
            if (std::system(cmd.c_str()) != 0)
                return;
        }
        // Garbage over a tenth of the pictures in the middle; the index at the end stays whole.
        auto bytes = bytesOf(d / "clip.mp4");
        // In a file of 100,000 bytes this overwrites bytes 45,000 to 54,999. The values come from
        // the position alone, so the same clip always gets the same garbage.
        for (std::size_t i = bytes.size() * 45 / 100; i < bytes.size() * 55 / 100; ++i)
            bytes[i] = char(i * 7919);
        writeBytes(d / "damaged.mp4", bytes);
        // Cut short, as a download that stopped: the index says 90 pictures, the file holds fewer.
        bytes = bytesOf(d / "indexed-first.mp4");
        // Keeps the first 60% of the bytes. With the index in front it survives whole and goes on
        // listing all 90 pictures; cutting the other clip would have removed the index itself.
        bytes.resize(bytes.size() * 6 / 10);
        writeBytes(d / "cut-short.mp4", bytes);
        ready_ = true;
    }
    // Deleting the object also removes the folder and everything the tools wrote into it. The
    // pointer is cleared because another suite shares it.
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        if (!ready_)
            GTEST_SKIP() << "ffmpeg with libx264 is needed to make the test clips";
    }
    // Needs the folder to exist, so it may be called only from tests that got past SetUp.
    static fs::path file(const char* name) { return fs::path(dir_->path().toStdString()) / name; }
    static QString arg(const fs::path& p) { return QString::fromStdString(p.string()); }

    static inline QTemporaryDir* dir_ = nullptr;
    static inline bool ready_ = false;
};

struct ToolCase {
    const char* name;
    const char* program;
    QStringList extra;  // after IN OUT
};

// Clips already derives from ::testing::Test, so the parameter is added through the interface
// class alone.
class ClipTools : public Clips, public ::testing::WithParamInterface<ToolCase> {};

}  // namespace

// The expected count is measured, not fixed, since what survives depends on the encoder. More than
// 45 of 90 means that reading went on beyond the damage in the middle, and fewer than 90 that the
// garbage really cost pictures. The tool has to name that same count on stderr, write exactly as
// many pictures and still exit with 1, so a caller can tell the result is incomplete.
TEST_P(ClipTools, ReadPastDamageWriteEveryReadablePictureAndSaySo)
{
    const int readable = picturesIn(file("damaged.mp4"));
    ASSERT_GT(readable, 45) << "the pictures after the damage are readable";
    ASSERT_LT(readable, 90);
    // The tool's name is part of the output's name, which keeps the tools from overwriting each
    // other's files in the shared folder.
    const fs::path out = file((std::string(GetParam().name) + "-damaged-out.mp4").c_str());

    const ToolRun r = run(GetParam().program, QStringList{arg(file("damaged.mp4")), arg(out)} + GetParam().extra);
    ASSERT_FALSE(r.crashed) << r.said;
    EXPECT_EQ(r.exitCode, 1) << r.said;
    EXPECT_NE(r.said.find(file("damaged.mp4").string() + " is damaged: "), std::string::npos) << r.said;
    EXPECT_NE(r.said.find(" holds the " + std::to_string(readable) + " pictures that could be read."),
              std::string::npos)
        << r.said;
    EXPECT_EQ(picturesIn(out), readable);
}

TEST_P(ClipTools, SayAClipEndsEarlyWhenItIsCutShort)
{
    const fs::path out = file((std::string(GetParam().name) + "-cut-out.mp4").c_str());
    const ToolRun r = run(GetParam().program, QStringList{arg(file("cut-short.mp4")), arg(out)} + GetParam().extra);
    ASSERT_FALSE(r.crashed) << r.said;
    EXPECT_EQ(r.exitCode, 1) << r.said;
    EXPECT_NE(r.said.find("Reading " + file("cut-short.mp4").string() + " failed: the file ends after "),
              std::string::npos)
        << r.said;
    EXPECT_NE(r.said.find(" of the 90 pictures its index lists"), std::string::npos) << r.said;
    // A loose lower bound: how many pictures fit into 60% of the bytes depends on how the encoder
    // spread them. It still shows that the pictures before the cut were written and not thrown
    // away with the error.
    EXPECT_GT(picturesIn(out), 30);
}

// The counterpart to the two tests above: without damage the same commands must exit with 0 and
// keep all 90 pictures, so a tool that reported failure every time would not pass.
TEST_P(ClipTools, AWholeClipStillSucceeds)
{
    const fs::path out = file((std::string(GetParam().name) + "-whole-out.mp4").c_str());
    const ToolRun r = run(GetParam().program, QStringList{arg(file("clip.mp4")), arg(out)} + GetParam().extra);
    ASSERT_FALSE(r.crashed) << r.said;
    EXPECT_EQ(r.exitCode, 0) << r.said;
    EXPECT_EQ(picturesIn(out), 90);
}

// Both tools take the input and output first; room is also given a key colour, which follows them
// on the command line.
INSTANTIATE_TEST_SUITE_P(Tools, ClipTools,
                         ::testing::Values(ToolCase{"render", FACETTA_RENDER, {}},
                                           ToolCase{"room", FACETTA_ROOM, {"--key", "green"}}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// Nothing but a header: 69 bytes that claim 60000 × 60000 pixels.
std::vector<char> hugePng()
{
    // The claim is 3.6 billion pixels, or 14.4 GB at four bytes each, from a file of a few dozen
    // bytes. The tool has to judge by the claimed size, before it makes room for the picture.
    const unsigned char b[] = {0x89, 'P',  'N',  'G',  '\r', '\n', 0x1a, '\n', 0,    0,    0,    13,  'I', 'H',
                               'D',  'R',  0,    0,    0xEA, 0x60, 0,    0,    0xEA, 0x60, 8,    2,   0,   0,
                               0,    0x2F, 0x3B, 0x6B, 0x2E, 0,    0,    0,    12,   'I',  'D',  'A', 'T', 0x78,
                               0x9C, 0x63, 0,    0,    0,    0,    1,    0,    1,    0,    0,    0,   0,   0,
                               0,    0,    0,    0,    'I',  'E',  'N',  'D',  0xAE, 0x42, 0x60, 0x82};
    return {b, b + sizeof b};
}

// A progressive JPEG frame header claiming 60000 × 60000, which no decoder can shrink while reading.
std::vector<char> hugeJpeg()
{
    const unsigned char b[] = {0xFF, 0xD8, 0xFF, 0xC2, 0, 17,   8, 0xEA, 0x60, 0xEA, 0x60,
                               3,    1,    0x22, 0,    2, 0x11, 1, 3,    0x11, 1,    0xFF,
                               0xDA, 0,    8,    1,    1, 0,    0, 0,    0,    0xFF, 0xD9};
    return {b, b + sizeof b};
}

struct PictureToolCase {
    const char* name;
    const char* program;
    bool clip;  // IN OUT before --background PICTURE
};

class PictureTools : public Clips, public ::testing::WithParamInterface<PictureToolCase> {};

}  // namespace

// Tools that work on a clip get the undamaged one, which leaves the background picture as the only
// reason to fail. The exit code must be 1 with a normal exit, since an uncaught exception would
// end the process as a crash. The expected sentence stops after the word "pixels", so whatever
// follows inside the parenthesis may change freely.
TEST_P(PictureTools, RefuseAPictureClaimingAHugeSizeWithASentence)
{
    // Both formats go through the same loop, and the trace adds the file name to any failure so
    // that it is clear which one was being read.
    for (const auto& [name, bytes] : {std::pair{"huge.png", hugePng()}, std::pair{"huge.jpg", hugeJpeg()}}) {
        SCOPED_TRACE(name);
        writeBytes(file(name), bytes);
        QStringList args{arg(file(name))};
        if (GetParam().clip)
            args = QStringList{arg(file("clip.mp4")), arg(file("picture-out.mp4")), "--background", arg(file(name))};
        const ToolRun r = run(GetParam().program, args);
        ASSERT_FALSE(r.crashed) << r.said;
        EXPECT_EQ(r.exitCode, 1) << r.said;
        EXPECT_NE(r.said.find("Can't read the picture " + file(name).string() +
                              ": it is too large (60000 × 60000 pixels"),
                  std::string::npos)
            << r.said;
    }
}

// The probe takes the picture as its only argument; the other two take it as the background of a
// clip.
INSTANTIATE_TEST_SUITE_P(Tools, PictureTools,
                         ::testing::Values(PictureToolCase{"probe", FACETTA_PROBE, false},
                                           PictureToolCase{"room", FACETTA_ROOM, true},
                                           PictureToolCase{"render", FACETTA_RENDER, true}),
                         [](const auto& info) { return std::string(info.param.name); });
