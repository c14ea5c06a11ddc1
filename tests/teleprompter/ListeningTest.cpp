// Following the voice: the listening states and their notes, restarts and back-off with scripted
// recognisers, and the real recogniser end to end on a phrase flite speaks.

#include "teleprompter/Prompter.h"
#include "teleprompter/speech/Hearing.h"
#include "teleprompter/speech/Recognizer.h"

#include "outputs/mic/MicCapture.h"
#include "platform/Defaults.h"
#include "tests/support/QtApp.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/teleprompter/SteppedScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using teleprompter::Prompter;
using teleprompter::speech::Hypothesis;
using teleprompter::speech::Recognizer;
using teleprompter::speech::Vocabulary;

namespace {

// A microphone that delivers nothing by itself; start() can be told to fail.
class QuietMic : public outputs::MicCapture {
public:
    explicit QuietMic(bool starts = true)
        : starts_(starts)
    {
    }
    const std::string& name() const override { return name_; }
    bool start(Handler handler) override
    {
        handler_ = std::move(handler);
        return starts_;
    }
    void stop() override {}

private:
    bool starts_;
    std::string name_ = "quiet";
    Handler handler_;
};

// A recogniser whose every begin fails, counting the tries.
class FailingRecognizer : public Recognizer {
public:
    explicit FailingRecognizer(std::shared_ptr<std::atomic<int>> tries)
        : tries_(std::move(tries))
    {
    }
    bool begin(const Vocabulary&, std::string* problem) override
    {
        ++*tries_;
        *problem = "scripted failure";
        return false;
    }
    bool feed(const std::int16_t*, int, Hypothesis&, std::string*) override { return false; }

private:
    std::shared_ptr<std::atomic<int>> tries_;
};

class Listening : public ::testing::Test {
protected:
    void SetUp() override { quillora::test::guiApp(); }

    quillora::test::TempDir temp{"prompter-listen"};
    platform::Defaults defaults{fs::path()};
    std::shared_ptr<quillora::test::SteppedScheduler> clock = std::make_shared<quillora::test::SteppedScheduler>();

    std::unique_ptr<Prompter> open(Prompter::Setup setup)
    {
        setup.dir = temp.path / "Scripts";
        setup.defaults = &defaults;
        setup.scheduler = clock;
        auto p = std::make_unique<Prompter>(std::move(setup));
        p->newScript("Talk", "Good evening everyone and welcome to the show about mountain railways. Tonight we "
                             "ride the steepest line in the country.");
        return p;
    }
};

struct StartCase {
    const char* name;
    bool hasRecognizer;
    bool hasMicrophone;
    bool micStarts;
    const char* note;  // nullptr: listening with no note
};

class ListeningStart : public Listening, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ListeningStart, TellsWhyItCannotListen)
{
    const StartCase& c = GetParam();
    Prompter::Setup setup;
    setup.makeRecognizer = [&](std::string* problem) -> std::unique_ptr<Recognizer> {
        if (!c.hasRecognizer) {
            *problem = "the speech models are not installed (package pocketsphinx-en-us)";
            return nullptr;
        }
        return std::make_unique<FailingRecognizer>(std::make_shared<std::atomic<int>>(0));
    };
    setup.openMicrophone = [&](const std::string&) -> std::unique_ptr<outputs::MicCapture> {
        if (!c.hasMicrophone)
            return nullptr;
        return std::make_unique<QuietMic>(c.micStarts);
    };
    auto p = open(std::move(setup));
    p->setPlaying(true);
    p->startListening("");
    EXPECT_FALSE(p->playing()) << "listening stops the steady scroll";
    EXPECT_EQ(p->listening(), c.note == nullptr);
    EXPECT_EQ(p->note(), c.note ? std::optional<QString>(QString::fromUtf8(c.note)) : std::nullopt);
    p->stopListening();
}

INSTANTIATE_TEST_SUITE_P(
    Notes, ListeningStart,
    ::testing::Values(StartCase{"NoRecognizer", false, true, true, "Speech recognition isn't available right now."},
                      StartCase{"NoMicrophone", true, false, true, "No microphone found."},
                      StartCase{"MicrophoneRefused", true, true, false, "Couldn't open the microphone."},
                      StartCase{"Listens", true, true, true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Listening, StartsMatchingAtThePlacedWord)
{
    Prompter::Setup setup;
    setup.makeRecognizer = [](std::string*) {
        return std::make_unique<FailingRecognizer>(std::make_shared<std::atomic<int>>(0));
    };
    setup.openMicrophone = [](const std::string&) { return std::make_unique<QuietMic>(); };
    auto p = open(std::move(setup));
    p->place(12.4);
    p->startListening("");
    EXPECT_EQ(p->reading().heard, 11);
    p->stopListening();
}

TEST_F(Listening, FailuresBackOffThenFollowingStopsWithASentence)
{
    auto tries = std::make_shared<std::atomic<int>>(0);
    Prompter::Setup setup;
    setup.makeRecognizer = [tries](std::string*) { return std::make_unique<FailingRecognizer>(tries); };
    setup.openMicrophone = [](const std::string&) { return std::make_unique<QuietMic>(); };
    auto p = open(std::move(setup));
    p->startListening("");
    ASSERT_TRUE(p->listening());
    // Each failure waits longer before the next try: 0.3, 1, 2 and 5 seconds.
    const double waits[] = {0.3, 1, 2, 5};
    for (int failure = 1; failure <= 4; ++failure) {
        ASSERT_TRUE(quillora::test::pumpUntil([&] { return clock->pending() == 1; })) << "failure " << failure;
        EXPECT_EQ(tries->load(), failure);
        clock->advance(waits[failure - 1] - 0.01);
        EXPECT_EQ(clock->pending(), 1u) << "restarted early after failure " << failure;
        clock->advance(0.01);
    }
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return !p->listening(); }));
    EXPECT_EQ(tries->load(), 5);
    EXPECT_EQ(p->note(), QString("Speech following stopped: the recogniser keeps failing."));
}

TEST_F(Listening, ResultsOfAStoppedOrOlderTaskAreDropped)
{
    Prompter::Setup setup;
    setup.makeRecognizer = [](std::string*) {
        return std::make_unique<FailingRecognizer>(std::make_shared<std::atomic<int>>(0));
    };
    setup.openMicrophone = [](const std::string&) { return std::make_unique<QuietMic>(); };
    auto p = open(std::move(setup));
    p->startListening("");
    const int before = p->reading().heard;
    p->handleRecognition(0, {"good", "evening", "everyone"}, false, std::nullopt);
    EXPECT_EQ(p->reading().heard, before) << "task 0 is older than the running one";
    p->stopListening();
    p->handleRecognition(99, {"good", "evening", "everyone"}, true, std::nullopt);
    EXPECT_EQ(p->reading().heard, before);
    EXPECT_EQ(clock->pending(), 0u) << "no restart is scheduled after stopping";
}

TEST(LanguageModel, BigramsOfTheScriptWithSentenceMarks)
{
    const std::string arpa = teleprompter::speech::bigramModel({"to", "be", "or", "not", "to", "be"});
    EXPECT_NE(arpa.find("ngram 1=6"), std::string::npos) << arpa;  // four words and the two marks
    EXPECT_NE(arpa.find("ngram 2=6"), std::string::npos) << arpa;  // <s> to, to be, be or, or not, not to, be </s>
    EXPECT_NE(arpa.find(" to be\n"), std::string::npos);
    EXPECT_NE(arpa.find(" be </s>\n"), std::string::npos);
}

TEST(LetterToSound, MakesPhonesOfTheModelsSetForUnknownWords)
{
    const std::string phones = teleprompter::speech::letterToSound("quillora");
    ASSERT_FALSE(phones.empty());
    for (char c : phones)
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(c)) || c == ' ') << phones;
    EXPECT_TRUE(teleprompter::speech::letterToSound("\u00e9t\u00e9").empty()) << "English letters only";
}

// flite's 16-bit WAV as floats at 48 kHz (each sample repeated three times; the Hearing filters it).
std::vector<float> readSpeech(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t pos = 12;
    std::uint32_t rate = 0;
    while (pos + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + pos + 4, 4);
        if (std::memcmp(bytes.data() + pos, "fmt ", 4) == 0)
            std::memcpy(&rate, bytes.data() + pos + 12, 4);
        if (std::memcmp(bytes.data() + pos, "data", 4) == 0) {
            const std::size_t count = std::min<std::size_t>(size, bytes.size() - pos - 8) / 2;
            const int repeat = rate ? int(48000 / rate) : 3;
            std::vector<float> out;
            for (std::size_t i = 0; i < count; ++i) {
                std::int16_t v = 0;
                std::memcpy(&v, bytes.data() + pos + 8 + 2 * i, 2);
                for (int r = 0; r < repeat; ++r)
                    out.push_back(v / 32768.0f);
            }
            return out;
        }
        pos += 8 + size + (size & 1);
    }
    return {};
}

// A microphone that plays a recording when started, then two seconds of silence, on its own thread, in
// real time as a microphone would (10 ms blocks).
class RecordingMic : public outputs::MicCapture {
public:
    explicit RecordingMic(std::vector<float> samples)
        : samples_(std::move(samples))
    {
    }
    ~RecordingMic() override { stop(); }
    const std::string& name() const override { return name_; }
    bool start(Handler handler) override
    {
        thread_ = std::thread([this, handler = std::move(handler)] {
            samples_.resize(samples_.size() + 48000 * 2, 0.0f);
            auto due = std::chrono::steady_clock::now();
            for (std::size_t at = 0; at < samples_.size() && !stopping_; at += 480) {
                handler(samples_.data() + at, int(std::min<std::size_t>(480, samples_.size() - at)), 0);
                due += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(due);
            }
            done_ = true;
        });
        return true;
    }
    void stop() override
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool done() const { return done_; }

private:
    std::vector<float> samples_;
    std::string name_ = "recording";
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> done_{false};
};

TEST_F(Listening, FollowsASpokenPhraseIntoTheScriptButNeverPastIt)
{
    if (teleprompter::speech::sphinxModelFolder().empty())
        GTEST_SKIP() << "pocketsphinx-en-us is not installed (scripts/setup installs it)";
    const fs::path wav = temp.path / "spoken.wav";
    const std::string spoken = "Good evening everyone and welcome to the show";
    const std::string command = "flite -voice slt -t '" + spoken + "' -o '" + wav.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "flite is not installed (scripts/setup installs it)";
    std::vector<float> speech = readSpeech(wav);
    ASSERT_GT(speech.size(), 48000u);
    // A pause before the voice, as when a person starts to read.
    speech.insert(speech.begin(), 48000 / 2, 0.0f);

    RecordingMic* mic = nullptr;
    // The real timers: restarts after each pause must run by themselves.
    Prompter::Setup live;
    live.dir = temp.path / "Live";
    live.defaults = &defaults;
    live.openMicrophone = [&](const std::string&) {
        auto made = std::make_unique<RecordingMic>(speech);
        mic = made.get();
        return made;
    };
    auto p = std::make_unique<Prompter>(std::move(live));
    p->newScript("Talk", "Good evening everyone and welcome to the show about mountain railways. Tonight we "
                         "ride the steepest line in the country and meet the people who keep it running.");
    p->startListening("");
    ASSERT_TRUE(p->listening()) << p->note().value_or("").toStdString();
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return mic && mic->done(); }, std::chrono::seconds(60)));
    quillora::test::pumpQtEvents(std::chrono::milliseconds(300));
    const int heard = p->reading().heard;
    p->stopListening();
    // "Good evening everyone and welcome to the show" is words 0-7: the reading position moved into
    // that part and not into the words never said.
    EXPECT_GE(heard, 3) << "the recogniser followed too little";
    EXPECT_LE(heard, 7) << "the position ran past what was said";
}

}  // namespace
