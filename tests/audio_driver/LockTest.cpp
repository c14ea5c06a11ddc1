// turvelmic's one-copy lock without a session runtime folder: it lives in a folder of the user's own,
// and whatever another user planted in its place stops turvelmic with a sentence, never with a quiet
// "already running".

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Each row's shared state: SetUp fills tmp and folder, the row's plant function changes the disk
// and may set runtime or held, run() turns the paths into environment variables, and TearDown
// releases held.
struct Planted {
    fs::path tmp;      // TMPDIR for turvelmic
    fs::path folder;   // where it keeps its lock without XDG_RUNTIME_DIR
    fs::path runtime;  // XDG_RUNTIME_DIR when a row sets one
    // Stays -1 when a row takes no lock; otherwise the descriptor must stay open until turvelmic
    // has exited, since closing it drops the flock.
    int held = -1;     // a lock this test holds
};

// Status alone can't tell the rows apart: a refused lock and an unreachable PipeWire server both
// end with 1, so the sentence in said decides which one happened.
struct LockCase {
    const char* name;
    std::function<void(Planted&)> plant;
    int status;
    const char* said;
};

class TurvelmicLock : public ::testing::TestWithParam<LockCase> {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so it needs a writable string; each case gets a
        // fresh root.
        std::string dir = (fs::temp_directory_path() / "quillora-mic-lock-XXXXXX").string();
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        root_ = dir;
        p_.tmp = root_ / "tmp";
        fs::create_directories(p_.tmp);
        // Stays empty, so a turvelmic that gets past its lock fails to connect and exits instead
        // of running on and blocking run().
        fs::create_directories(root_ / "noserver");
        // Only the path is set here, for example turvelmic-1000 for user 1000; creating it is left
        // to the row or to turvelmic.
        p_.folder = p_.tmp / ("turvelmic-" + std::to_string(geteuid()));
    }
    void TearDown() override
    {
        if (p_.held >= 0)
            close(p_.held);
        // The error_code overload keeps a failed cleanup from throwing.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Runs turvelmic with nothing of a session around it; its output and exit status.
    std::string run()
    {
        std::string command = "env -u PIPEWIRE_REMOTE -u XDG_RUNTIME_DIR TMPDIR='" + p_.tmp.string() +
                              "' PIPEWIRE_RUNTIME_DIR='" + (root_ / "noserver").string() + "'";
        // env handles its -u options before its assignments, so this value survives the removal
        // above.
        if (!p_.runtime.empty())
            command += " XDG_RUNTIME_DIR='" + p_.runtime.string() + "'";
        // The shell prints the exit status into the captured text, because pclose would report
        // that of echo instead.
        command += " '" + std::string(TURVELMIC_PATH) + "' 2>&1; echo \"status $?\"";
        std::string out;
        FILE* pipe = popen(command.c_str(), "r");
        std::array<char, 4096> buffer{};
        std::size_t n = 0;
        while (pipe != nullptr && (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            out.append(buffer.data(), n);
        if (pipe != nullptr)
            pclose(pipe);
        return out;
    }

    fs::path root_;
    Planted p_;
};

TEST_P(TurvelmicLock, SaysWhatItDoes)
{
    GetParam().plant(p_);
    // A failed ASSERT or a GTEST_SKIP inside plant returns only from the lambda, so the test body
    // has to stop by itself.
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::string output = run();
    EXPECT_NE(output.find(GetParam().said), std::string::npos) << output;
    // The newline ends the number: without it, "status 1" would also match "status 127".
    EXPECT_NE(output.find("status " + std::to_string(GetParam().status) + "\n"), std::string::npos) << output;
}

void ownFolder(Planted& p)
{
    ASSERT_EQ(mkdir(p.folder.c_str(), 0700), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Places, TurvelmicLock,
    ::testing::Values(
        // Nothing there: the folder is made owner-only, and turvelmic goes on to look for PipeWire.
        LockCase{"nothingThere", [](Planted&) {}, 1, "Could not connect to the PipeWire server"},
        LockCase{"folderOpenToOthers",
                 [](Planted& p) {
                     ASSERT_EQ(mkdir(p.folder.c_str(), 0700), 0);
                     // mkdir's mode is cut by the umask, so chmod is needed to get exactly 0777.
                     ASSERT_EQ(chmod(p.folder.c_str(), 0777), 0);
                 },
                 1, "is not a private folder of this user"},
        LockCase{"symlinkInItsPlace",
                 [](Planted& p) {
                     fs::create_directories(p.tmp / "elsewhere");
                     // The target is itself an owner-only folder, which leaves the link as the
                     // only reason to refuse.
                     chmod((p.tmp / "elsewhere").c_str(), 0700);
                     fs::create_directory_symlink(p.tmp / "elsewhere", p.folder);
                 },
                 1, "is not a private folder of this user"},
        LockCase{"fileInItsPlace", [](Planted& p) { std::ofstream(p.folder) << "x"; }, 1,
                 "is not a private folder of this user"},
        LockCase{"folderOfAnotherUser",
                 [](Planted& p) {
                     if (geteuid() != 0)
                         GTEST_SKIP() << "giving a folder to another user needs root";
                     ownFolder(p);
                     ASSERT_EQ(chown(p.folder.c_str(), 65534, 65534), 0);
                 },
                 1, "is not a private folder of this user"},
        LockCase{"lockIsASymlink",
                 [](Planted& p) {
                     // With runtime set, the lock is expected directly in that folder, without the
                     // per-user subfolder.
                     p.runtime = p.tmp / "runtime";
                     fs::create_directories(p.runtime);
                     std::ofstream(p.tmp / "target") << "x";
                     fs::create_symlink(p.tmp / "target", p.runtime / "turvelmic.lock");
                 },
                 1, "is not a lock file of this user; not starting."},
        // A copy of ours holding the lock is the one case that leaves quietly.
        LockCase{"runningCopyHoldsTheLock",
                 [](Planted& p) {
                     ownFolder(p);
                     p.held = open((p.folder / "turvelmic.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                     ASSERT_GE(p.held, 0);
                     // flock belongs to this open file, so turvelmic's own open of the same path
                     // conflicts with it.
                     ASSERT_EQ(flock(p.held, LOCK_EX | LOCK_NB), 0);
                 },
                 0, "already running"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TurvelmicLockFolder, IsMadeForTheOwnerOnly)
{
    std::string dir = (fs::temp_directory_path() / "quillora-mic-lock-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string command = "env -u PIPEWIRE_REMOTE -u XDG_RUNTIME_DIR TMPDIR='" + dir +
                                "' PIPEWIRE_RUNTIME_DIR='" + dir + "' '" + std::string(TURVELMIC_PATH) +
                                "' > /dev/null 2>&1";
    // The status is ignored: with no server in dir the run fails anyway, and only what it leaves
    // on disk counts.
    [[maybe_unused]] const int status = std::system(command.c_str());
    struct stat st {};
    const fs::path folder = fs::path(dir) / ("turvelmic-" + std::to_string(geteuid()));
    // lstat doesn't follow links, so a symlink to a folder would fail the S_ISDIR check.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_TRUE(fs::is_regular_file(folder / "turvelmic.lock"));
    fs::remove_all(dir);
}

}  // namespace
