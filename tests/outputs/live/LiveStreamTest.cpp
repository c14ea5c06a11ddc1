/*
 * Tests the RTMP publisher from its parts up to whole sessions: address parsing, message bodies,
 * picture pacing, the congestion gate and the cleaning of server text, then connections to a
 * scripted peer on loopback. In a session the peer's script answers the commands it receives, the
 * stream reports its states to a Recorder, and the test waits on that recorder or polls what the
 * peer received. Reports, log lines and peer traffic come from other threads, so shared lists are
 * locked and checks wait for a condition. After each session test the captured log is searched for
 * the stream key.
 */
#include "outputs/live/LiveStream.h"
#include "platform/HostClock.h"
#include "tests/support/FakePeer.h"
#include "tests/support/QtApp.h"
#include "tests/support/Rows.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

using namespace outputs;
using Bytes = std::vector<std::uint8_t>;
using State = LiveStream::State;
using namespace std::chrono_literals;
using quillora::test::waitUntil;

namespace outputs {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// LiveStream. Failures then show the kind and the sentence instead of raw bytes.
void PrintTo(const LiveStream::State& s, std::ostream* os)
{
    *os << int(s.kind) << " " << s.sentence.value_or("(none)");
}
}  // namespace outputs

namespace {

// Distinctive enough that finding it in a log line can only mean the key was written there.
const std::string secretKey = "sk-live-0123-SECRET";

// ---- addresses

struct AddressCase {
    const char* name;
    std::string server, key;
    bool tls;
    int port;
    std::string app, tcUrl, wantKey;
};

class LiveAddress : public testing::TestWithParam<AddressCase> {};

// The server and key are passed exactly as typed. Trimming, lower case and default ports are all
// the work of parse().
TEST_P(LiveAddress, Parses)
{
    const auto& c = GetParam();
    const auto a = LiveStream::Address::parse(c.server, c.key);
    EXPECT_EQ(a.tls, c.tls);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.app, c.app);
    EXPECT_EQ(a.tcUrl, c.tcUrl);
    EXPECT_EQ(a.key, c.wantKey);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LiveAddress,
    testing::Values(
        AddressCase{"rtmpsDefaultPort", "rtmps://host/live2", "k", true, 443, "live2", "rtmps://host:443/live2", "k"},
        AddressCase{"noSchemeKeyInPath", "host/app/abc", "", false, 1935, "app", "rtmp://host:1935/app", "abc"},
        AddressCase{"noSchemeKeepsPort", "host:1936/app", "k", false, 1936, "app", "rtmp://host:1936/app", "k"},
        AddressCase{"upperCaseScheme", "RTMPS://Host.example/app", "k", true, 443, "app",
                    "rtmps://host.example:443/app", "k"},
        AddressCase{"separateKeyWins", "rtmp://host/app/x", "k", false, 1935, "app/x", "rtmp://host:1935/app/x", "k"},
        AddressCase{"keyKeepsQuery", " rtmp://host/app/abc?pw=1 \n", "  ", false, 1935, "app", "rtmp://host:1935/app",
                    "abc?pw=1"},
        AddressCase{"trimsKey", "rtmp://host/app", " \tkey\n", false, 1935, "app", "rtmp://host:1935/app", "key"}),
    quillora::test::RowName());

struct RefusedAddressCase {
    const char* name;
    std::string server, key, sentence;
};

class LiveAddressRefused : public testing::TestWithParam<RefusedAddressCase> {};

// Address faults are thrown as a Problem whose text is the sentence for the user, so the whole
// wording is compared.
TEST_P(LiveAddressRefused, WithSentence)
{
    const auto& c = GetParam();
    try {
        LiveStream::Address::parse(c.server, c.key);
        // Reached only when parse() returns without throwing.
        FAIL() << "accepted";
    } catch (const LiveStream::Problem& p) {
        EXPECT_EQ(p.text(), c.sentence);
    }
}

const std::string badAddress = "That server address doesn't look right. It starts with rtmp:// or rtmps://.";

// "keyTestFirst" lacks both the key and the application and gets the sentence about the key, so
// the order of the checks matters. In "emptyKey" the single path part "live2" stays the
// application and isn't taken for a key. Port 70000 is above the largest port, 65535.
INSTANTIATE_TEST_SUITE_P(
    Table, LiveAddressRefused,
    testing::Values(RefusedAddressCase{"emptyKey", "rtmp://host/live2", "", "Paste your stream key first."},
                    RefusedAddressCase{"noApp", "rtmp://host", "k",
                                       "The server address is missing its last part (like /live2 or /app)."},
                    RefusedAddressCase{"keyTestFirst", "rtmp://host", "", "Paste your stream key first."},
                    RefusedAddressCase{"httpScheme", "http://host/app", "k", badAddress},
                    RefusedAddressCase{"noHost", "rtmp:///app", "k", badAddress},
                    RefusedAddressCase{"portTooLarge", "rtmp://host:70000/app", "k", badAddress},
                    RefusedAddressCase{"empty", "", "k", badAddress}),
    quillora::test::RowName());

// ---- message bodies

TEST(LiveMessages, MetadataWithAndWithoutAudio)
{
    // The keys are compared as an ordered list, so the order in which metadata() writes them
    // counts, with the audio keys after the common ones. The bit rate goes in as bits and comes
    // out in thousands: 4'500'000 gives 4500.
    for (bool audio : {true, false}) {
        const auto v = Amf0::decodeAll(flv::metadata(1920, 1080, 4'500'000, audio));
        ASSERT_EQ(v.size(), 3u);
        EXPECT_EQ(v[0].string, "@setDataFrame");
        EXPECT_EQ(v[1].string, "onMetaData");
        const std::vector<std::string> base{"width",        "height",        "framerate",
                                            "videocodecid", "videodatarate", "encoder"};
        std::vector<std::string> want = base;
        if (audio)
            want.insert(want.end(),
                        {"audiocodecid", "audiodatarate", "audiosamplerate", "audiosamplesize", "stereo"});
        EXPECT_EQ(v[2].keys, want);
        EXPECT_EQ(v[2].get("videodatarate")->number, 4500);
        EXPECT_EQ(v[2].text("encoder"), "Quillora");
    }
    EXPECT_EQ(Amf0::decodeAll(flv::metadata(720, 1280, 3'500'000, false))[2].get("videodatarate")->number, 3500);
}

TEST(LiveMessages, FixedBodies)
{
    // The second byte tells the setup message (0) from coded data (1), for sound and pictures
    // alike. A key picture starts with 0x17 and any other with 0x27.
    EXPECT_EQ(flv::audioSequenceHeader(), (Bytes{0xAF, 0x00, 0x11, 0x88}));
    EXPECT_EQ(flv::audioFrame({1, 2}), (Bytes{0xAF, 0x01, 1, 2}));
    EXPECT_EQ(flv::videoPicture(true, {9}), (Bytes{0x17, 0x01, 0, 0, 0, 9}));
    EXPECT_EQ(flv::videoPicture(false, {9}), (Bytes{0x27, 0x01, 0, 0, 0, 9}));
    EXPECT_EQ(flv::videoSequenceHeader({1}), (Bytes{0x17, 0, 0, 0, 0, 1}));
    // The three bytes after the leading 1 are copied from the second to fourth bytes of the first
    // parameter set (0x64, 0x00, 0x28). Each set follows its length in two bytes: 0, 4 and 0, 2.
    EXPECT_EQ(*flv::avcConfig({0x67, 0x64, 0x00, 0x28}, {0x68, 0xEE}),
              (Bytes{1, 0x64, 0x00, 0x28, 0xFF, 0xE1, 0, 4, 0x67, 0x64, 0x00, 0x28, 1, 0, 2, 0x68, 0xEE}));
    // A first set of three bytes has no fourth byte to copy, so there is no result.
    EXPECT_FALSE(flv::avcConfig({0x67, 0x64, 0x00}, {0x68}));
}

// ---- pacing and congestion

TEST(LivePacing, SixtyOfferedGivesThirty)
{
    // 600 pictures at 60 a second span 10 seconds, and 30 a second of those makes 300. The
    // tolerance of 2 covers rounding and the ends of the span.
    PicturePacer pacer;
    int taken = 0;
    for (int i = 0; i < 600; ++i)
        taken += pacer.admit(100.0 + i / 60.0);
    EXPECT_NEAR(taken, 300, 2);
}

TEST(LivePacing, ThirtyWithJitterAllTakenAndPauseRestarts)
{
    // The jitter makes the gaps alternate between about 27.3 and 39.3 ms. A pacer that asked for a
    // full 33.3 ms since the last picture would drop the early ones, so it has to allow for
    // pictures that come a little before they are due.
    PicturePacer pacer;
    int taken = 0;
    for (int i = 0; i < 300; ++i)
        taken += pacer.admit(5.0 + i / 30.0 + ((i % 2) ? -0.003 : 0.003));
    EXPECT_EQ(taken, 300);
    EXPECT_TRUE(pacer.admit(60.0));  // after a pause, due at once
}

TEST(LiveCongestion, EpisodeReportsOnceEachWay)
{
    // The gate keeps its state between calls, so the steps only make sense in this order. For this
    // rate the high mark is 1'125'000 (rate / 4) and the low mark 281'250 (rate / 16). Taken as
    // bytes against a rate in bits, that is two seconds and half a second of stream. Both
    // comparisons are strict. An episode ends only with a key frame below the low mark, because a
    // decoder can't continue from an inter frame whose predecessors were dropped.
    CongestionGate gate;
    std::vector<bool> reports;
    auto report = [&](bool on) { reports.push_back(on); };
    using D = CongestionGate::Decision;
    const std::int64_t rate = 4'500'000;
    struct Step {
        bool key;
        std::int64_t queued;
        D want;
    };
    const Step steps[] = {
        {false, 1'125'000, D::send},         // at the mark: not yet
        {false, 1'125'001, D::drop},         // over it: episode starts
        {true, 500'000, D::drop},            // key frame but not clear
        {false, 281'249, D::dropAndAskKey},  // clear, inter frame: ask for a key frame
        {true, 281'250, D::drop},            // not below the low mark
        {true, 281'249, D::send},            // key frame while clear ends it
        {false, 281'249, D::send},
    };
    for (const auto& s : steps)
        EXPECT_EQ(gate.decide(s.key, s.queued, rate, report), s.want);
    // One report when dropping starts and one when it ends, however many frames lie between.
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
    // The three plain drops and the dropAndAskKey.
    EXPECT_EQ(gate.dropped, 4u);
}

// ---- text from servers

struct ServerText {
    const char* name;
    std::string text;
    std::string shown;
};

class PresentableServerText : public testing::TestWithParam<ServerText> {};

// Server text ends up in sentences shown to the user, so escape sequences, control characters and
// direction overrides must be gone, while accented letters stay.
TEST_P(PresentableServerText, IsPlainAndShort)
{
    EXPECT_EQ(presentableServerText(GetParam().text), GetParam().shown);
}

// The limit is 120 characters with the ellipsis: 600 x become 119 and "…". In "longCutAtAWord" the
// limit falls inside the last word, so the text ends after the b's instead. The "windowTitle"
// literal is split after \x07 because a hex escape would otherwise swallow the "Ba" of "Bad".
INSTANTIATE_TEST_SUITE_P(
    Table, PresentableServerText,
    testing::Values(ServerText{"plain", "Bad key", "Bad key"},
                    ServerText{"colours", "\x1b[1;31mBad\x1b[0m key", "Bad key"},
                    ServerText{"windowTitle",
                               "\x1b]0;owned\x07"
                               "Bad key\x1b]2;again\x1b\\!",
                               "Bad key!"},
                    ServerText{"controlsAndLineBreaks", "  Bad\r\n\tkey\x08\x07\x7f  ", "Bad key"},
                    ServerText{"rightToLeftOverride", "Bad \u202ekey\u202c", "Bad key"},
                    ServerText{"accentsKept", "Clé refusée", "Clé refusée"},
                    ServerText{"longCutAtAWord", std::string(100, 'a') + " bbbbbbbbbb cccccccccccccccccccc",
                               std::string(100, 'a') + " bbbbbbbbbb\u2026"},
                    ServerText{"longWithoutSpaces", std::string(600, 'x'), std::string(119, 'x') + "\u2026"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the connection against a scripted peer

class Recorder {
public:
    // Serves as the stream's onState callback and may run on another thread than the test.
    void add(const State& s)
    {
        std::lock_guard g(m_);
        states_.push_back(s);
        cv_.notify_all();
    }
    // Counts all states since the start, not new ones: waitFor(2) returns at once if two are
    // already there. It gives false when the time runs out.
    bool waitFor(std::size_t n, double seconds = 30)
    {
        std::unique_lock g(m_);
        return cv_.wait_for(g, std::chrono::duration<double>(seconds), [&] { return states_.size() >= n; });
    }
    // Returns a copy, so the caller can look through it without the lock while more states arrive.
    std::vector<State> states()
    {
        std::lock_guard g(m_);
        return states_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<State> states_;
};

// Every log line of the process, to show the key never gets there.
std::mutex logMutex;
std::vector<std::string> logLines;
// Qt calls the handler on whichever thread logs, hence the lock. It replaces Qt's default handler,
// so the lines are collected here and not printed.
void captureLog(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard g(logMutex);
    logLines.push_back(text.toStdString());
}

class LiveConnection : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        quillora::test::coreApp();
        qInstallMessageHandler(captureLog);
        // Turns on the debug lines of the program's own categories too, so the search for the key
        // also covers lines that are normally silent.
        QLoggingCategory::setFilterRules("quillora.*=true");
    }
    // Runs after the test body's locals, the stream and the peer among them, have been destroyed,
    // so lines logged while they close are searched as well. Clearing the list keeps one test's
    // lines from being blamed on the next.
    void TearDown() override
    {
        std::lock_guard g(logMutex);
        for (const auto& line : logLines)
            EXPECT_EQ(line.find(secretKey), std::string::npos) << line;
        logLines.clear();
    }

    std::shared_ptr<LiveStream> make(int port, const std::string& app = "live")
    {
        auto s = LiveStream::create("rtmp://127.0.0.1:" + std::to_string(port) + "/" + app, secretKey, 64, 64,
                                    500'000, true);
        // Set before the caller starts the stream, so no report is missed. It holds a bare pointer
        // to the fixture, so the stream must not report after the test object is gone.
        s->onState = [this](const State& st) { recorder.add(st); };
        return s;
    }
    Recorder recorder;
};

Bytes statusInfo(const std::string& level, const std::string& code, const std::string& description)
{
    return Amf0::object(
        {{"level", Amf0::string(level)}, {"code", Amf0::string(code)}, {"description", Amf0::string(description)}});
}

// Gives the command name for type 20, the RTMP command message, and an empty string for everything
// else, so scripts can compare names without looking at types.
std::string firstString(const FakePeer::Got& g)
{
    auto v = Amf0::decodeAll(g.payload);
    return (g.type == 20 && !v.empty() && v[0].isString()) ? v[0].string : std::string();
}

// A well-behaved server that gives stream id 7.
bool goodServer(FakePeer& p, const FakePeer::Got& g)
{
    // A script's return value decides whether the connection goes on: true keeps it open, false
    // closes it.
    const std::string name = firstString(g);
    if (name == "connect") {
        // Sets the server's chunk size to 0x1000, or 4096 bytes. It has to go out before anything
        // longer than the default 128 bytes is sent in such chunks.
        p.send(2, 1, 0, {0, 0, 0x10, 0});
        p.command({Amf0::string("_result"), Amf0::number(1), Amf0::null(),
                   statusInfo("status", "NetConnection.Connect.Success", "")});
    } else if (name == "createStream") {
        // The number ties the answer to its request. The client counts connect 1, releaseStream 2,
        // FCPublish 3, createStream 4. The second and third get no answer here and the stream
        // still goes live.
        p.command({Amf0::string("_result"), Amf0::number(4), Amf0::null(), Amf0::number(7)});
    } else if (name == "publish") {
        p.command({Amf0::string("onStatus"), Amf0::number(0), Amf0::null(),
                   statusInfo("status", "NetStream.Publish.Start", "go")},
                  5, 7);
    }
    return true;
}

TEST_F(LiveConnection, PublishesAndStopsPolitely)
{
    FakePeer peer(goodServer);
    auto s = make(peer.port());
    s->start();
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.states()[0].kind, State::Kind::live);
    // A picture and a tone go out as the first messages of their kinds.
    auto pic = platform::PixelBuffer::create(64, 64);
    std::vector<float> tone(4800, 0.1f);
    // The picture times lie a whole second apart, so pacing to 30 a second has no reason to drop
    // any, however fast the loop runs.
    for (int i = 0; i < 10; ++i) {
        s->encode(pic, platform::HostClock::now() + i);
        s->appendAudio(tone.data(), int(tone.size()), platform::HostClock::now());
    }
    auto count = [&](std::uint8_t type) {
        int n = 0;
        for (const auto& g : peer.received())
            n += g.type == type;
        return n;
    };
    // Type 9 is video and type 8 is audio. Two of each means the setup message and at least one
    // coded frame have arrived.
    EXPECT_TRUE(waitUntil([&] { return count(9) >= 2 && count(8) >= 2; }, 30s))
        << count(9) << " video and " << count(8) << " audio messages";
    s->stop();
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(recorder.states()[1], State::ended());
    // The goodbye follows the report: wait for the peer to read it.
    const std::vector<std::string> wanted{"connect", "releaseStream", "FCPublish",   "createStream",
                                          "publish", "FCUnpublish",   "deleteStream"};
    EXPECT_TRUE(waitUntil([&] { return peer.commands().size() >= wanted.size(); }));
    EXPECT_EQ(peer.commands(), wanted);
    // The RTMP handshake: the client has to echo the server's block unchanged.
    EXPECT_EQ(peer.c2(), peer.s1());
    const Bytes c1 = peer.c1();
    EXPECT_EQ(Bytes(c1.begin(), c1.begin() + 8), Bytes(8, 0));
    const auto got = peer.received();
    ASSERT_GE(got.size(), 3u);
    // The client announces its own chunk size of 4096 before connect, so connect is the second
    // message.
    EXPECT_EQ(got[0].type, 1);
    EXPECT_EQ(got[0].payload, (Bytes{0, 0, 0x10, 0}));
    // connect: app and tcUrl, never the key.
    auto connect = Amf0::decodeAll(got[1].payload);
    ASSERT_EQ(connect.size(), 3u);
    EXPECT_EQ(connect[2].keys, (std::vector<std::string>{"app", "type", "flashVer", "tcUrl"}));
    EXPECT_EQ(connect[2].text("tcUrl"), "rtmp://127.0.0.1:" + std::to_string(peer.port()) + "/live");
    // Pictures and sound come from different threads: their messages may interleave either way.
    bool sawVideoHead = false, sawPicture = false, sawAudioHead = false;
    // Walks through the messages in order of arrival. The first video message must be the setup
    // and the second a key picture, and the first audio message must be the setup, because a
    // player can't decode frames without them.
    for (const auto& g : got) {
        const auto name = firstString(g);
        if (name == "publish" || name == "releaseStream" || name == "FCPublish" || name == "FCUnpublish") {
            // The arguments are the name, the number, null and then the key, so the key has index
            // 3.
            EXPECT_EQ(Amf0::decodeAll(g.payload)[3].string, secretKey);
        }
        if (name == "deleteStream") {
            // The id the server gave in its createStream answer, sent back to it.
            EXPECT_EQ(Amf0::decodeAll(g.payload)[3].number, 7);
        }
        if (g.type == 9 && !sawVideoHead) {
            sawVideoHead = true;
            EXPECT_EQ(Bytes(g.payload.begin(), g.payload.begin() + 5), (Bytes{0x17, 0, 0, 0, 0}));
        } else if (g.type == 9 && !sawPicture) {
            sawPicture = true;
            EXPECT_EQ(g.payload[0], 0x17) << "the first coded picture is a key frame";
        }
        if (g.type == 8 && !sawAudioHead) {
            sawAudioHead = true;
            EXPECT_EQ(g.payload, (Bytes{0xAF, 0x00, 0x11, 0x88}));
        }
    }
    EXPECT_TRUE(sawVideoHead);
    EXPECT_TRUE(sawAudioHead);
    s->stop();                           // nothing more
    std::this_thread::sleep_for(100ms);  // the grace for a second report to show itself
    EXPECT_EQ(recorder.states().size(), 2u);
}

TEST_F(LiveConnection, AnswersPingAndAcknowledges)
{
    FakePeer peer([](FakePeer& p, const FakePeer::Got& g) {
        if (firstString(g) == "connect") {
            p.send(2, 5, 0, {0, 0, 0, 100});  // acknowledge every 100 bytes
            // A ping request: event 6 with four bytes of data. The answer is event 7 with the same
            // four bytes.
            p.send(2, 4, 0, {0, 6, 1, 2, 3, 4});
        }
        return true;
    });
    auto s = make(peer.port());
    s->start();
    bool pong = false, ack = false;
    // The result isn't checked here: on a timeout the two expectations below tell which of the
    // answers is missing.
    waitUntil(
        [&] {
            for (const auto& g : peer.received()) {
                pong = pong || (g.type == 4 && g.payload == Bytes{0, 7, 1, 2, 3, 4});
                ack = ack || g.type == 3;
            }
            return pong && ack;
        },
        30s);
    EXPECT_TRUE(pong);
    EXPECT_TRUE(ack);
    s->stop();
    // connect was never answered, so there was no live state before. The first report is a plain
    // end without a sentence, because the user asked for it.
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.states()[0], State::ended());
    EXPECT_EQ(peer.commands(), std::vector<std::string>{"connect"});  // stop while connecting sends nothing
}

struct RefusalCase {
    const char* name;
    FakePeer::Script script;
    std::string sentence;
};

class LiveRefusal : public LiveConnection, public testing::WithParamInterface<RefusalCase> {};

// Each script stops the session at some point before it is live, so the only report is the end,
// with the exact sentence.
TEST_P(LiveRefusal, EndsWithSentence)
{
    FakePeer peer(GetParam().script);
    auto s = make(peer.port());
    // Set before start(). It keeps the "neverAnswers" row down to about two seconds.
    s->answerTimeout = 2;
    s->start();
    ASSERT_TRUE(recorder.waitFor(1));
    std::this_thread::sleep_for(200ms);  // the grace for a second report to show itself
    const auto states = recorder.states();
    ASSERT_EQ(states.size(), 1u) << "reported once";
    EXPECT_EQ(states[0], State::ended(GetParam().sentence));
}

// Builds a script that answers one command with the given values and leaves the rest to
// goodServer, so the session runs normally up to that point.
FakePeer::Script refuseAt(const std::string& at, std::initializer_list<Bytes> answer, int csid = 3)
{
    // Copied because the array behind an initializer_list ends with the call, while the script
    // runs later.
    std::vector<Bytes> values(answer);
    return [at, values, csid](FakePeer& p, const FakePeer::Got& g) {
        const std::string name = firstString(g);
        if (name == at) {
            Bytes payload;
            for (const auto& v : values)
                payload.insert(payload.end(), v.begin(), v.end());
            p.send(csid, 20, 0, payload);
            return true;
        }
        return goodServer(p, g);
    };
}

// A refusal of publish points to the stream key alone, earlier ones to the address as well.
// Without a description the code is shown in its place. In "hostileDescription" the cleaned text
// "Bad key for " has 12 characters, so 107 a's and the ellipsis fill the 120, and it isn't cut
// back to the early space. The stream number 4294967296 is one more than 32 bits can hold.
INSTANTIATE_TEST_SUITE_P(
    Table, LiveRefusal,
    testing::Values(
        RefusalCase{"connectError",
                    refuseAt("connect", {Amf0::string("_error"), Amf0::number(1), Amf0::null(),
                                         statusInfo("error", "NetConnection.Connect.Rejected", "No such app")}),
                    "The server refused the stream (No such app). Check the server address and the stream key."},
        RefusalCase{"badKey",
                    refuseAt("publish", {Amf0::string("onStatus"), Amf0::number(0), Amf0::null(),
                                         statusInfo("error", "NetStream.Publish.BadName", "Bad key")}),
                    "The server refused the stream (Bad key). Check the stream key."},
        RefusalCase{"hostileDescription",
                    refuseAt("publish", {Amf0::string("onStatus"), Amf0::number(0), Amf0::null(),
                                         statusInfo("error", "NetStream.Publish.BadName",
                                                    "\x1b]0;pwned\x07\x1b[1;31mBad\x1b[0m key\r\n\tfor " +
                                                        std::string(600, 'a'))}),
                    "The server refused the stream (Bad key for " + std::string(107, 'a') +
                        "\u2026). Check the stream key."},
        RefusalCase{"deniedWithoutDescription",
                    refuseAt("publish", {Amf0::string("onStatus"), Amf0::number(0), Amf0::null(),
                                         Amf0::object({{"code", Amf0::string("NetStream.Publish.Denied")}})}),
                    "The server refused the stream (NetStream.Publish.Denied). Check the stream key."},
        RefusalCase{"closesBeforePublish",
                    [](FakePeer& p, const FakePeer::Got& g) { return firstString(g) != "createStream" && goodServer(p, g); },
                    "The server closed the connection. Check the stream key."},
        RefusalCase{"neverAnswers", [](FakePeer&, const FakePeer::Got&) { return true; },
                    "The server didn't answer. Check the server address and the stream key."},
        RefusalCase{"streamIdOutOfRange",
                    refuseAt("createStream", {Amf0::string("_result"), Amf0::number(4), Amf0::null(),
                                              Amf0::number(4294967296.0)}),
                    "The server refused the stream (it gave an unusable stream number). Check the server "
                    "address and the stream key."},
        RefusalCase{"shrinkingChunk",
                    [](FakePeer& p, const FakePeer::Got& g) {
                        if (firstString(g) == "connect") {
                            // A full header announces 200 bytes, but only the first 128, one
                            // default chunk, follow. The next header, on the same chunk stream,
                            // cuts the length to 10 with 128 bytes already held. A reader that
                            // took 128 from 10 would get a negative remainder, so the client has
                            // to refuse it.
                            Bytes w{0x03, 0, 0, 0, 0, 0, 200, 20, 0, 0, 0, 0};
                            w.resize(w.size() + 128, 'x');
                            w.insert(w.end(), {0x43, 0, 0, 0, 0, 0, 10, 20, 'y'});
                            p.sendRaw(w);
                        }
                        return true;
                    },
                    "The server sent data that isn't valid RTMP."}),
    quillora::test::RowName());

TEST_F(LiveConnection, AServerThatStopsReadingEndsTheStreamWithASentence)
{
    // It takes the publish, then reads nothing more; its small window fills at once.
    FakePeer peer(
        [](FakePeer& p, const FakePeer::Got& g) {
            // The publish is answered before reading stops, so the stream goes live first and the
            // stall hits a running stream.
            const bool publish = firstString(g) == "publish";
            goodServer(p, g);
            if (publish)
                p.stopReading();
            return true;
        },
        true, 4096);
    // Not made with make(): the larger pictures and 20 Mbit/s are needed to fill the buffers
    // quickly.
    auto s = LiveStream::create("rtmp://127.0.0.1:" + std::to_string(peer.port()) + "/live", secretKey, 320, 240,
                                20'000'000, true);
    s->onState = [this](const State& st) { recorder.add(st); };
    s->answerTimeout = 2;
    s->start();
    ASSERT_TRUE(recorder.waitFor(1));
    ASSERT_EQ(recorder.states()[0].kind, State::Kind::live);
    // Noise pictures at a high rate fill every buffer on the way quickly.
    std::vector<platform::PixelBufferRef> noise;
    // The fixed seed gives the same pictures on every run. Noise hardly compresses, so the
    // encoder's output stays large. Each pixel has four bytes.
    std::mt19937 random(7);
    for (int i = 0; i < 4; ++i) {
        noise.push_back(platform::PixelBuffer::create(320, 240));
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320 * 4; ++x)
                noise.back()->row(y)[x] = std::uint8_t(random());
    }
    std::vector<float> tone(480, 0.1f);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Feeds the stream until the second report comes, or for 60 seconds at most, so that a stall
    // that goes unnoticed fails the test instead of hanging it.
    for (int i = 0; recorder.states().size() < 2 && std::chrono::steady_clock::now() < deadline; ++i) {
        s->encode(noise[std::size_t(i) % noise.size()]);
        s->appendAudio(tone.data(), int(tone.size()), platform::HostClock::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(recorder.waitFor(2));
    // The 2 seconds are the answerTimeout set above: it also limits how long a live stream may go
    // without sending anything.
    EXPECT_EQ(recorder.states()[1],
              State::ended("The server stopped taking the stream (nothing could be sent to it for 2 seconds)."));
    EXPECT_EQ(s->unsent(), 0);  // the connection is gone with what it held
}

// Some servers don't know releaseStream. Its error carries number 2, and the session must go on to
// live in spite of it.
TEST_F(LiveConnection, ReleaseStreamErrorDoesNotEnd)
{
    FakePeer peer(refuseAt("releaseStream", {Amf0::string("_error"), Amf0::number(2), Amf0::null()}));
    auto s = make(peer.port());
    s->start();
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.states()[0].kind, State::Kind::live);
    s->stop();
    ASSERT_TRUE(recorder.waitFor(2));
}

TEST_F(LiveConnection, UnreachableServer)
{
    int port;
    {
        // Exists only to get a port number. The peer is gone at the end of the block, so a
        // connection to that port finds nobody listening.
        FakePeer closed([](FakePeer&, const FakePeer::Got&) { return true; });
        port = closed.port();
    }
    auto s = make(port);
    s->start();
    ASSERT_TRUE(recorder.waitFor(1));
    const auto st = recorder.states()[0];
    ASSERT_TRUE(st.sentence);
    // rfind from position 0 tests the beginning only. The reason in the brackets depends on the
    // system and is left open.
    EXPECT_EQ(st.sentence->rfind("Couldn't reach the server (", 0), 0u) << *st.sentence;
}

}  // namespace
