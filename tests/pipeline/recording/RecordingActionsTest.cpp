// The Record button's actions: file names and sizes, the status line while recording, the silence
// warning, the microphone question and the outcome, with the real recorder writing into a temp folder.
#include "../PipelineTestSupport.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/Recording.h"

#include "outputs/recorder/Recorder.h"
#include "platform/HostClock.h"
#include "tests/outputs/recorder/FullDisk.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

using namespace pipeline;
using namespace pipeline::testing;

namespace {

// Reports a successful start but drops the handler, so sound reaches a recorder only when a test
// calls handleAudio itself.
class FakeMic : public outputs::MicCapture {
public:
    explicit FakeMic(std::string name)
        : name_(std::move(name))
    {
    }
    const std::string& name() const override { return name_; }
    bool start(Handler) override { return true; }
    void stop() override {}

private:
    std::string name_;
};

const QString saved = QStringLiteral(
    "^Saved Quillora \\d{4}-\\d\\d-\\d\\d at \\d\\d\\.\\d\\d\\.\\d\\d( \\(\\d+\\))?\\.mp4 in Videos/Quillora\\.$");

// Runs the pipeline with services that log what it does: each recorder asked for goes into made,
// each file shown into revealed and each status change into statuses.
class RecordingActions : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<platform::Defaults> store = std::make_unique<platform::Defaults>(dir.path / "settings.json");
    std::unique_ptr<Pipeline> p;
    // Read when the recorder opens its microphone, not when services() runs, so a test can still
    // reset it after SetUp.
    std::optional<std::string> micName = "Desk Mic";  // none: no microphone to open
    struct Made {
        fs::path file;
        int width, height;
        bool withSound;
        std::int64_t bitRate;
        // This share keeps the recorder usable for a test after the recording has ended, for
        // instance to read writtenFrames().
        std::shared_ptr<outputs::Recorder> recorder;
    };
    std::vector<Made> made;
    std::vector<fs::path> revealed;
    std::vector<QString> statuses;
    platform::PixelBufferPool sources{1920, 1080, 12};

    fs::path folder() const { return dir.path / "Videos" / "Quillora"; }

    void SetUp() override
    {
        p = std::make_unique<Pipeline>(quietOptions(*store, dir.path));
        p->recording().setServices(services());
        // The lambda has no context object, so the connection lasts as long as the pipeline does.
        // Status changes from before this line aren't collected.
        QObject::connect(p.get(), &Pipeline::statusChanged, [this] { statuses.push_back(p->status()); });
    }
    // The pipeline must go first: its callbacks write to made, revealed and statuses, which are
    // declared after p and would otherwise be destroyed before it.
    void TearDown() override { p.reset(); }

    // Leaves the microphone access hooks unset; with these services a start opens the microphone
    // without asking. Tests that need something else change a copy and hand it to setServices
    // before they start.
    Recording::Services services()
    {
        Recording::Services s;
        s.folder = folder();
        s.makeRecorder = [this](const fs::path& file, int w, int h, bool sound, std::int64_t rate) {
            outputs::RecorderOptions options;
            options.preset = "ultrafast";
            options.openMicrophone = [this]() -> std::unique_ptr<outputs::MicCapture> {
                if (!micName)
                    return nullptr;
                return std::make_unique<FakeMic>(*micName);
            };
            auto r = outputs::Recorder::create(file, w, h, sound, rate, std::move(options));
            // Logged before the recorder is handed over, so a test finds the entry as soon as
            // startRecording() returns.
            made.push_back({file, w, h, sound, rate, r});
            return r;
        };
        s.reveal = [this](const fs::path& file) { revealed.push_back(file); };
        return s;
    }

    // One grey source picture through the frame road.
    void deliver(int shade = 90)
    {
        // A failed assertion here ends only deliver(), not the test that called it.
        auto picture = sources.take();
        ASSERT_TRUE(picture);
        // Filled row by row because a row in memory may be longer than its pixels: at a width of
        // 1920 the pixels take 1920 * 4 = 7680 bytes, and anything beyond that is left alone.
        for (int y = 0; y < picture->height(); ++y)
            std::memset(picture->row(y), shade, std::size_t(picture->width()) * 4);
        // The lambda holds the picture by value, so the buffer stays taken until the task is done
        // with it. The drain follows so that the picture is through before the test's next step,
        // such as a stop.
        p->toEngine("test picture", [this, picture](facetta::FilterEngine&) { p->frames().deliverFrame(picture); });
        p->drainFrameQueue();
    }
    // Looks at the current status only. A test that cares about lines that came and went has to
    // search statuses.
    bool waitForStatus(const QRegularExpression& pattern)
    {
        return pumpUntil([&] { return pattern.match(p->status()).hasMatch(); });
    }
};

TEST_F(RecordingActions, RecordsSavesAndRevealsTheMovie)
{
    ASSERT_TRUE(p->hasEngine());
    p->recording().toggleRecording();
    ASSERT_TRUE(p->recording().recordingSince());
    EXPECT_EQ(p->status(), "Recording… Sound from Desk Mic.");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0].withSound);
    EXPECT_EQ(made[0].file.parent_path(), folder());

    deliver(80);
    deliver(120);
    // The same call that started the recording now ends it. The movie is finished afterwards, so
    // the file and the reveal are checked only once the saved line has appeared.
    p->recording().toggleRecording();
    EXPECT_FALSE(p->recording().recordingSince()) << "the interface shows the end at once";
    ASSERT_TRUE(waitForStatus(QRegularExpression(saved))) << p->status().toStdString();
    EXPECT_EQ(p->status(),
              "Saved " + QString::fromStdString(made[0].file.filename().string()) + " in Videos/Quillora.");
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], made[0].file);
    EXPECT_TRUE(fs::exists(made[0].file));
    // A floor rather than an exact count: two pictures were delivered, but the test depends on no
    // more than one being written.
    EXPECT_GE(made[0].recorder->writtenFrames(), 1u);
}

// The file is already created at the start, so an empty recording also has to take it away again.
TEST_F(RecordingActions, StopBeforeAnyPictureSavesNothing)
{
    p->recording().startRecording();
    p->recording().stopRecording();
    ASSERT_TRUE(waitForStatus(QRegularExpression("^Nothing was recorded")));
    EXPECT_EQ(p->status(), "Nothing was recorded (no picture came through).");
    EXPECT_TRUE(revealed.empty());
    EXPECT_FALSE(fs::exists(made.at(0).file));
}

// Starts the next recording without waiting for the last to be saved, so one movie may still be
// closing while another opens. File names carry only whole seconds, so recordings this close
// together need something more to tell them apart.
TEST_F(RecordingActions, StopAndRestartWithinASecondNeverShareAFile)
{
    for (int i = 0; i < 3; ++i) {
        p->recording().startRecording();
        // The shades are 60, 100 and 140.
        deliver(60 + 40 * i);
        p->recording().stopRecording();
    }
    // Waits for all three movies, since the status line shows just the latest outcome.
    ASSERT_TRUE(pumpUntil([&] { return revealed.size() == 3; }, 30s)) << p->status().toStdString();
    ASSERT_EQ(made.size(), 3u);
    EXPECT_NE(made[0].file, made[1].file);
    EXPECT_NE(made[1].file, made[2].file);
    EXPECT_NE(made[0].file, made[2].file);
    for (auto& m : made) {
        EXPECT_TRUE(fs::exists(m.file)) << m.file;
        EXPECT_GE(m.recorder->writtenFrames(), 1u) << m.file;
    }
}

// Two starts and a single stop must still give two saved movies, which means the second start has
// to finish the first recording.
TEST_F(RecordingActions, RecordingWhileOneRunsClosesTheOldMovie)
{
    p->recording().startRecording();
    deliver();
    p->recording().startRecording();  // not through the button: no stop in between
    deliver();
    p->recording().stopRecording();
    ASSERT_TRUE(pumpUntil([&] { return revealed.size() == 2; }, 30s)) << p->status().toStdString();
    EXPECT_NE(revealed[0], revealed[1]);
}

TEST_F(RecordingActions, SilenceWarningAndItsEnd)
{
    // setServices takes a whole set, so the voice changer is added to a full copy from services()
    // rather than passed alone.
    p->recording().setServices([this] {
        auto s = services();
        s.voiceChanger = [] { return std::optional<QString>("Robot"); };
        return s;
    }());
    p->recording().startRecording();
    const QString line = "Recording… Sound from Desk Mic. Voice changer: Robot.";
    EXPECT_EQ(p->status(), line);
    deliver();
    auto& recorder = *made.at(0).recorder;
    // 4800 samples for each step of 0.1 s make 48,000 samples a second. Eleven such blocks are 1.1
    // s of unbroken silence, which is enough to bring the warning.
    std::vector<float> block(4800, 0.0f);
    double t = platform::HostClock::now();
    for (int i = 0; i < 11; ++i, t += 0.1)
        recorder.handleAudio(block.data(), int(block.size()), t);
    ASSERT_TRUE(waitForStatus(QRegularExpression("^No sound from")));
    EXPECT_EQ(p->status(), "No sound from Desk Mic! It sends only silence (AirPods in their case do this). Pick "
                           "another microphone in your desktop's sound settings.");

    // After the loop t already stands at the end of the last silent block, so this one follows
    // without a gap. A single block with sound must bring back the full earlier line, voice
    // changer included.
    std::fill(block.begin(), block.end(), 0.2f);
    recorder.handleAudio(block.data(), int(block.size()), t);
    ASSERT_TRUE(pumpUntil([&] { return p->status() == line; })) << p->status().toStdString();
    p->recording().stopRecording();
    ASSERT_TRUE(waitForStatus(QRegularExpression(saved)));
}

TEST_F(RecordingActions, SilenceReportAfterTheStopLeavesTheStatusAlone)
{
    p->recording().startRecording();
    deliver();
    // A whole second of silence in one block, at the same 48,000 samples a second.
    std::vector<float> block(48000, 0.0f);
    made.at(0).recorder->handleAudio(block.data(), int(block.size()), platform::HostClock::now());
    p->recording().stopRecording();  // before the main queue takes the report
    ASSERT_TRUE(waitForStatus(QRegularExpression(saved)));
    // Searches every status so far, because a warning could have shown briefly and then been
    // replaced by the saved line.
    for (auto& s : statuses)
        EXPECT_FALSE(s.startsWith("No sound from")) << s.toStdString();
}

TEST_F(RecordingActions, NoMicrophoneRecordsWithoutSound)
{
    // openMicrophone now returns null. The recording must run all the same, with the status line
    // telling the user why there is no sound.
    micName.reset();
    p->recording().startRecording();
    EXPECT_TRUE(p->recording().recordingSince());
    EXPECT_EQ(p->status(), "Recording without sound (Quillora couldn't open a microphone: pick one in your "
                           "desktop's sound settings).");
    p->recording().stopRecording();
}

TEST_F(RecordingActions, RecorderThatCannotBeMadeLeavesEverythingIdle)
{
    // A plain file can't contain a folder, so creating blocker/Quillora is bound to fail, whatever
    // rights the test runs with.
    std::ofstream(dir.path / "blocker") << "a file where the folder should be";
    p->recording().setServices([this] {
        auto s = services();
        s.folder = dir.path / "blocker" / "Quillora";
        return s;
    }());
    p->recording().startRecording();
    EXPECT_TRUE(p->status().startsWith("Couldn't start recording: ")) << p->status().toStdString();
    // The line must be longer than its prefix, so an error without a reason fails the test.
    EXPECT_GT(p->status().size(), QString("Couldn't start recording: ").size());
    EXPECT_FALSE(p->recording().recordingSince());
}

TEST_F(RecordingActions, AFullDiskStopsTheRecordingAndSaysSoAtOnce)
{
    micName.reset();  // pictures only: each fragment goes to the disk as soon as it is whole
    p->recording().startRecording();
    // Pictures come as from a camera until the first fragment is on the disk; then the disk is full.
    const fs::path movie = made.at(0).file;
    // The condition does work as well: each check sends one more picture, until enough have come
    // to complete a fragment.
    ASSERT_TRUE(pumpUntil(
        [&] {
            deliver();
            return !outputs::holdsNoPicture(movie);
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(fulldisk::fill(movie));
    // The file name is escaped because its dots, and brackets if it has any, would otherwise act
    // as pattern characters.
    const QRegularExpression failed(
        QRegularExpression::escape("Recording failed: the disk is full. What was recorded until then is in " +
                                   QString::fromStdString(movie.filename().string()) + "."));
    EXPECT_TRUE(pumpUntil(
        [&] {
            // Pictures have to keep coming after the disk is full, since the failure shows only
            // when the recorder tries to write more.
            deliver();
            return failed.match(p->status()).hasMatch();
        },
        std::chrono::seconds(30)))
        << p->status().toStdString();
    EXPECT_FALSE(p->recording().recordingSince()) << "the recording ended without a stop";
    // A failed movie isn't shown in the file manager, though it keeps what was recorded; the
    // status line names it instead.
    EXPECT_TRUE(revealed.empty());
    p->recording().stopRecording();  // later presses change nothing
    p->drainFrameQueue();
    EXPECT_TRUE(failed.match(p->status()).hasMatch()) << p->status().toStdString();
}

TEST_F(RecordingActions, AMovieLeftWithoutAPictureGoesAtTheNextStart)
{
    fs::create_directories(folder());
    // Both files hold a header and no picture, so only the name separates them: this one follows
    // the recorder's own pattern, while clip.mp4 could be the user's and must stay.
    const fs::path cutOff = folder() / "Quillora 2024-03-01 at 10.00.00.mp4";
    const fs::path theirs = folder() / "clip.mp4";
    ASSERT_TRUE(fulldisk::headerOnlyMovie(cutOff));
    ASSERT_TRUE(fulldisk::headerOnlyMovie(theirs));
    p->recording().startRecording();
    // Checked without pumping events, so the clean-up has to be done by the time startRecording()
    // returns. The new movie holds no picture yet either and must be spared.
    EXPECT_FALSE(fs::exists(cutOff));
    EXPECT_TRUE(fs::exists(theirs));
    EXPECT_TRUE(fs::exists(made.at(0).file)) << "the new recording's own file stays";
    p->recording().stopRecording();
}

// The microphone question: the start waits for the answer, then runs with sound only when granted.
struct Answer {
    bool granted;
    const char* status;
};
class MicQuestion : public RecordingActions, public ::testing::WithParamInterface<Answer> {};

TEST_P(MicQuestion, StartRunsAgainAfterTheAnswer)
{
    // Atomic because the answering thread writes it while the pipeline's hook may read it; the
    // hook owns a share of it.
    auto access = std::make_shared<std::atomic<Recording::MicAccess>>(Recording::MicAccess::notAsked);
    std::function<void(bool)> answer;
    auto s = services();
    s.micAccess = [access] { return access->load(); };
    // Keeps the answer function instead of calling it, so the test can look at the state while the
    // question is still open.
    s.askMicAccess = [&answer](std::function<void(bool)> a) { answer = std::move(a); };
    p->recording().setServices(s);

    p->recording().toggleRecording();
    ASSERT_TRUE(answer) << "the system was asked";
    EXPECT_FALSE(p->recording().recordingSince());
    EXPECT_TRUE(made.empty());

    const bool granted = GetParam().granted;
    // The answer comes from a thread other than the test's, so the pipeline can't rely on being
    // called on its own. The new access is stored before the answer is given, so the start that
    // follows doesn't read notAsked again.
    std::thread([&] {
        access->store(granted ? Recording::MicAccess::granted : Recording::MicAccess::refused);
        answer(granted);
    }).join();
    // The start runs only once events are pumped, hence the wait even though the thread has been
    // joined.
    ASSERT_TRUE(pumpUntil([&] { return p->recording().recordingSince().has_value(); }));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].withSound, granted);
    EXPECT_EQ(p->status(), QString::fromUtf8(GetParam().status));
    p->recording().stopRecording();
}

INSTANTIATE_TEST_SUITE_P(Answers, MicQuestion,
                         ::testing::Values(Answer{true, "Recording… Sound from Desk Mic."},
                                           Answer{false,
                                                  "Recording without sound (Quillora isn't allowed to use the "
                                                  "microphone: allow it in your desktop's privacy settings)."}),
                         [](const auto& info) { return info.param.granted ? "Granted" : "Refused"; });

// Size and bit rate come from the vertical switch and the stored size when the recording starts.
struct SizeCase {
    bool vertical;
    int size;
    int width, height;
    std::int64_t bitRate;
    // Just the beginning of the status line; the microphone's name follows it.
    const char* head;
};
class RecordingSize : public RecordingActions, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(RecordingSize, FixedAtTheStart)
{
    const auto& c = GetParam();
    p->recording().setVerticalRecording(c.vertical);
    p->recording().setRecordingSize(c.size);
    // The size is stored as given, even one that isn't offered: 999 stays 999 in the store, and
    // the recording then uses 1080.
    EXPECT_EQ(store->intValue("recordingSize"), c.size);
    p->recording().startRecording();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].width, c.width);
    EXPECT_EQ(made[0].height, c.height);
    EXPECT_EQ(made[0].bitRate, c.bitRate);
    EXPECT_TRUE(p->status().startsWith(QString::fromUtf8(c.head))) << p->status().toStdString();
    p->recording().setVerticalRecording(!c.vertical);  // takes effect at the next start only
    // Picks a size that differs from the running one: 720 becomes 1080, while 1080 and 999 become
    // 720.
    p->recording().setRecordingSize(c.size == 720 ? 1080 : 720);
    p->recording().stopRecording();
    p->drainFrameQueue();
}

// Vertical swaps the sides and keeps the bit rate: 1280 by 720 becomes 720 by 1280, both at
// 5,000,000. The cases are named after their input, such as Wide999 or Vertical720.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RecordingSize,
    ::testing::Values(SizeCase{false, 720, 1280, 720, 5'000'000, "Recording… Sound"},
                      SizeCase{false, 1080, 1920, 1080, 10'000'000, "Recording… Sound"},
                      SizeCase{false, 999, 1920, 1080, 10'000'000, "Recording… Sound"},
                      SizeCase{true, 720, 720, 1280, 5'000'000,
                               "Recording vertical… the call still gets the wide picture. Sound"},
                      SizeCase{true, 1080, 1080, 1920, 10'000'000,
                               "Recording vertical… the call still gets the wide picture. Sound"}),
    [](const auto& info) { return (info.param.vertical ? "Vertical" : "Wide") + std::to_string(info.param.size); });

}  // namespace

// The performance run throws away its own recordings: movies created at or after the time, nothing else.
class TrashRecordings : public RecordingActions {
protected:
    // Read while the fixture is being constructed, before SetUp changes the environment.
    QByteArray oldHome = qgetenv("HOME"), oldData = qgetenv("XDG_DATA_HOME");
    void SetUp() override
    {
        // The Trash of a private home on the same disk as the recordings.
        qputenv("HOME", QByteArray::fromStdString(dir.path.string()));
        fs::create_directories(dir.path / "share");
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir.path / "share").string()));
        // The pipeline is built here, after the variables are set, so it can't pick up the real
        // home folder.
        RecordingActions::SetUp();
    }
    void TearDown() override
    {
        RecordingActions::TearDown();
        qputenv("HOME", oldHome);
        // A variable that was absent before is removed again rather than left behind with an empty
        // value.
        oldData.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", oldData);
    }
    fs::path make(const std::string& name)
    {
        fs::create_directories(folder());
        // The content is just the name, not a real movie, so what gets trashed has to be decided
        // from the file's name and creation time.
        std::ofstream(folder() / name) << name;
        return folder() / name;
    }
    static QDateTime created(const fs::path& file)
    {
        return QFileInfo(QString::fromStdString(file.string())).birthTime();
    }
    // Files are stamped by the file system's own, coarser clock: true once a file made now (beside
    // the recordings folder, not in it) is stamped after `t`.
    bool fileClockPassed(const QDateTime& t)
    {
        const fs::path probe = dir.path / "clock-probe";
        // Writing over an old probe would keep its first creation time, so it has to be removed
        // before each try.
        fs::remove(probe);
        std::ofstream(probe) << "";
        return created(probe) > t;
    }
};

TEST_F(TrashRecordings, MoviesCreatedSinceGoOthersStay)
{
    const fs::path before = make("earlier.mp4");
    const QDateTime madeBefore = created(before);
    // Without a creation time there is nothing to compare with `since`.
    if (!madeBefore.isValid())
        GTEST_SKIP() << "this file system keeps no creation times";
    // `since` lies after the earlier file's stamp and before the later files' stamps.
    ASSERT_TRUE(waitUntil([&] { return QDateTime::currentDateTime() > madeBefore; }));
    const QDateTime since = QDateTime::currentDateTime();
    // If `since` is 10.003 s and the file clock last ticked at 10.000 s, a file made now would be
    // stamped before `since` and count as an earlier one. Waiting for the next tick rules that
    // out.
    ASSERT_TRUE(waitUntil([&] { return fileClockPassed(since); }));
    // The capital ending checks that case doesn't matter. The text file is just as new as the
    // movies, so only its ending keeps it out of the Trash.
    const fs::path upper = make("Later.MOV"), movie = make("later.mp4"), text = make("notes.txt");

    p->recording().trashRecordingsSince(since);
    EXPECT_TRUE(fs::exists(before));
    EXPECT_TRUE(fs::exists(text));
    EXPECT_FALSE(fs::exists(upper));
    EXPECT_FALSE(fs::exists(movie));
    // The movie must be moved rather than deleted: under XDG_DATA_HOME, trashed files lie in
    // Trash/files.
    EXPECT_TRUE(fs::exists(dir.path / "share" / "Trash" / "files" / "Later.MOV"));
}
