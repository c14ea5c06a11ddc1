// Following the voice: the listening states and their notes, restarts and back-off with scripted
// recognisers (the real recogniser end to end is in SpeechEndToEndTest.cpp).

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
    // `starts` is what start() will report; false plays a microphone that refuses to open.
    explicit QuietMic(bool starts = true)
        : starts_(starts)
    {
    }
    const std::string& name() const override { return name_; }
    bool start(Handler handler) override
    {
        // Kept but never called, so no sound reaches the recogniser.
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
    // The counter is shared: the test still reads it after giving the recogniser away, and
    // recognisers made by the same factory add to one total.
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
    // Needed only to complete the interface, since no begin succeeds here.
    bool feed(const std::int16_t*, int, Hypothesis&, std::string*) override { return false; }

private:
    std::shared_ptr<std::atomic<int>> tries_;
};

// Gives each test its own script folder, settings and hand-driven clock, so no scheduled wait
// passes until the test calls advance().
class Listening : public ::testing::Test {
protected:
    // The application has to exist before events can be pumped, and runs offscreen unless a
    // platform is already set.
    void SetUp() override { quillora::test::guiApp(); }

    quillora::test::TempDir temp{"prompter-listen"};
    platform::Defaults defaults{fs::path()};
    std::shared_ptr<quillora::test::SteppedScheduler> clock = std::make_shared<quillora::test::SteppedScheduler>();

    // Fills in the parts of the setup the tests share and adds a script of 20 words, numbered from
    // 0: "Good" is 0, "Tonight" is 11, "we" is 12 and "country" is 19.
    std::unique_ptr<Prompter> open(Prompter::Setup setup)
    {
        setup.dir = temp.path / "Scripts";
        // A plain pointer to a fixture member, so the Prompter must go first; the tests hold it in
        // a local variable, which ends before the fixture does.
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
    // Matters only when hasMicrophone is true, as otherwise no microphone is made.
    bool micStarts;
    const char* note;  // nullptr: listening with no note
};

class ListeningStart : public Listening, public ::testing::WithParamInterface<StartCase> {};

// Takes away one thing listening needs per row and checks the sentence shown. Play is switched on
// first so that the end of the steady scroll can be seen, which is expected even when listening
// fails.
TEST_P(ListeningStart, TellsWhyItCannotListen)
{
    const StartCase& c = GetParam();
    Prompter::Setup setup;
    setup.makeRecognizer = [&](std::string* problem) -> std::unique_ptr<Recognizer> {
        if (!c.hasRecognizer) {
            *problem = "the speech models are not installed (package pocketsphinx-en-us)";
            return nullptr;
        }
        // This one fails in the "Listens" row too. That does no harm, as the checks follow
        // startListening without turning the event loop, and a first failure only leads to another
        // try.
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
    // With no note expected the value must be absent, not an empty string.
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

// Placing at 12.4 shows word 12, "we", so the last word counted as heard is 11 and matching goes
// on with "we" itself.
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

// Follows five failed begins in a row: the first four each schedule a retry, the fifth ends
// listening and leaves a note.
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
        // The failure is handled through the event loop, so the loop is turned until its retry is
        // waiting; advancing the clock sooner would find nothing to run.
        ASSERT_TRUE(quillora::test::pumpUntil([&] { return clock->pending() == 1; })) << "failure " << failure;
        EXPECT_EQ(tries->load(), failure);
        // Stops 0.01 s short, where the retry must still be waiting, then goes the rest of the
        // way. After the second failure that is 0.99 s and then 0.01 s.
        clock->advance(waits[failure - 1] - 0.01);
        EXPECT_EQ(clock->pending(), 1u) << "restarted early after failure " << failure;
        clock->advance(0.01);
    }
    // The last advance started the fifth try, and its failure too arrives through the event loop.
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return !p->listening(); }));
    EXPECT_EQ(tries->load(), 5);
    EXPECT_EQ(p->note(), QString("Speech following stopped: the recogniser keeps failing."));
}

// Calls handleRecognition directly with task numbers that are not current. The words are the
// script's first three, so a result that was let through would move `heard` on to 2.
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
    // A high number does not help once listening has stopped: the position stays and no retry is
    // queued.
    p->handleRecognition(99, {"good", "evening", "everyone"}, true, std::nullopt);
    EXPECT_EQ(p->reading().heard, before);
    EXPECT_EQ(clock->pending(), 0u) << "no restart is scheduled after stopping";
}

// Six words with a mark at each end make seven neighbouring pairs; "to be" occurs twice, so six
// different ones are counted. The line end in the searched strings ties each match to the end of
// an entry.
TEST(LanguageModel, BigramsOfTheScriptWithSentenceMarks)
{
    const std::string arpa = teleprompter::speech::bigramModel({"to", "be", "or", "not", "to", "be"});
    EXPECT_NE(arpa.find("ngram 1=6"), std::string::npos) << arpa;  // four words and the two marks
    EXPECT_NE(arpa.find("ngram 2=6"), std::string::npos) << arpa;  // <s> to, to be, be or, or not, not to, be </s>
    EXPECT_NE(arpa.find(" to be\n"), std::string::npos);
    EXPECT_NE(arpa.find(" be </s>\n"), std::string::npos);
}

// Phones are capitals separated by spaces. The accented word also holds a plain "t", so the empty
// answer shows that a word is refused whole rather than spelled in part.
TEST(LetterToSound, MakesPhonesOfTheModelsSetForUnknownWords)
{
    const std::string phones = teleprompter::speech::letterToSound("quillora");
    ASSERT_FALSE(phones.empty());
    for (char c : phones)
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(c)) || c == ' ') << phones;
    EXPECT_TRUE(teleprompter::speech::letterToSound("\u00e9t\u00e9").empty()) << "English letters only";
}

}  // namespace
