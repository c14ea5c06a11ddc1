// turvelmic against a real, private PipeWire session: what is played into the feed comes out of the
// microphone unchanged, and the microphone is silent otherwise.

#include "tests/support/PrivateAudioSession.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quillora::test::PrivateAudioSession;
using quillora::test::waitUntil;

constexpr const char* kMicrophone = "QuilloraMicrophone_UID";
constexpr const char* kFeed = "QuilloraVoiceFeed_UID";
constexpr int kRate = 48000;

// The line of `pactl list short sources|sinks` for a node name, or empty.
std::string shortLine(const char* kind, const std::string& name)
{
    std::istringstream lines(PrivateAudioSession::capture(std::string("pactl list short ") + kind + " 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, nodeName;
        fields >> index >> nodeName;
        if (nodeName == name) {
            return line;
        }
    }
    return {};
}

// What a recording of the played tone shows.
struct ToneCheck {
    std::size_t span = 0;         // from the first to the last sounding sample
    std::size_t blocks = 0;       // 10 ms blocks in the span
    std::size_t exactBlocks = 0;  // blocks that are an exact run of the played tone
    double medianRms = 0.0;
    double frequency = 0.0;  // from the median distance between rising zero crossings
    // Every block exact and nothing lost or added (the tone's first sample is 0).
    bool clean(std::size_t toneLength) const { return blocks > 0 && exactBlocks == blocks && span == toneLength - 1; }
};

ToneCheck checkTone(const std::vector<float>& recorded, const std::vector<float>& tone, std::size_t period)
{
    ToneCheck check;
    std::size_t first = 0;
    while (first < recorded.size() && recorded[first] == 0.0f) {
        ++first;
    }
    if (first == recorded.size()) {
        return check;
    }
    std::size_t end = recorded.size();
    while (recorded[end - 1] == 0.0f) {
        --end;
    }
    check.span = end - first;

    constexpr std::size_t kBlock = 480;
    std::vector<double> blockRms;
    for (std::size_t b = first; b + kBlock <= end; b += kBlock) {
        ++check.blocks;
        double sumSquares = 0.0;
        for (std::size_t i = 0; i < kBlock; ++i) {
            sumSquares += static_cast<double>(recorded[b + i]) * recorded[b + i];
        }
        blockRms.push_back(std::sqrt(sumSquares / kBlock));
        for (std::size_t phase = 0; phase < period; ++phase) {
            bool same = true;
            for (std::size_t i = 0; i < kBlock && same; ++i) {
                same = std::fabs(recorded[b + i] - tone[phase + i]) < 1e-6f;
            }
            if (same) {
                ++check.exactBlocks;
                break;
            }
        }
    }
    if (!blockRms.empty()) {
        std::nth_element(blockRms.begin(), blockRms.begin() + static_cast<long>(blockRms.size() / 2), blockRms.end());
        check.medianRms = blockRms[blockRms.size() / 2];
    }

    std::vector<double> crossings;
    for (std::size_t i = first + 1; i < end; ++i) {
        const float a = recorded[i - 1];
        const float c = recorded[i];
        if (a < 0.0f && c >= 0.0f) {
            crossings.push_back(static_cast<double>(i - 1) + a / (a - c));
        }
    }
    std::vector<double> periods;
    for (std::size_t i = 1; i < crossings.size(); ++i) {
        periods.push_back(crossings[i] - crossings[i - 1]);
    }
    if (!periods.empty()) {
        std::nth_element(periods.begin(), periods.begin() + static_cast<long>(periods.size() / 2), periods.end());
        check.frequency = kRate / periods[periods.size() / 2];
    }
    return check;
}

// The properties of the node of that name in the graph; an empty object when there is none.
nlohmann::json nodeProps(const std::string& name)
{
    const auto dump = nlohmann::json::parse(PrivateAudioSession::capture("pw-dump 2>/dev/null"), nullptr, false);
    if (dump.is_array())
        for (const auto& object : dump) {
            const auto p = object.value("info", nlohmann::json::object()).value("props", nlohmann::json::object());
            if (object.value("type", "") == "PipeWire:Interface:Node" && p.value("node.name", "") == name)
                return p;
        }
    return nlohmann::json::object();
}

// A property as text, whether the dump gives it as a string or a number.
std::string propText(const nlohmann::json& props, const char* key)
{
    const auto it = props.find(key);
    return it == props.end() ? "" : it->is_string() ? it->get<std::string>() : it->dump();
}

// One private session and one turvelmic for the whole suite.
class MicEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        skipReason_.clear();
        startError_.clear();
        const std::string missing = PrivateAudioSession::missingProgram();
        if (!missing.empty()) {
            skipReason_ = "\"" + missing + "\" is not installed (scripts/setup installs the audio packages)";
            return;
        }
        session_ = std::make_unique<PrivateAudioSession>();
        std::string error;
        if (!session_->start(error)) {
            startError_ = "private PipeWire session: " + error;
            return;
        }
        driver_ = session_->spawn({TURVELMIC_PATH}, "turvelmic");
        const bool published =
            waitUntil([] { return !shortLine("sources", kMicrophone).empty() && !nodeProps(kFeed).empty(); });
        if (!published) {
            startError_ = "turvelmic did not publish its nodes: " + session_->log("turvelmic");
        }
    }

    static void TearDownTestSuite()
    {
        if (session_) {
            session_->stopChild(driver_, SIGTERM);
            session_->stop();
            session_.reset();
        }
    }

    void SetUp() override
    {
        if (!skipReason_.empty()) {
            GTEST_SKIP() << skipReason_;
        }
        ASSERT_TRUE(startError_.empty()) << startError_;
    }

    // Records the microphone while `during` runs, plus `tailSeconds` of recording after it; returns the
    // samples.
    template <typename F>
    std::vector<float> recordMicrophone(F during, double tailSeconds)
    {
        const std::string path = session_->dir() + "/recorded.wav";
        const pid_t recorder = session_->spawn({"pw-cat", "--record", "--target", kMicrophone, "--rate", "48000",
                                                "--channels", "1", "--format", "f32", "--latency", "100ms", path},
                                               "recorder");
        // The microphone runs for a client once the recording stream is linked to it.
        EXPECT_TRUE(waitUntil([] { return shortLine("sources", kMicrophone).find("RUNNING") != std::string::npos; }))
            << shortLine("sources", kMicrophone) << "\n"
            << session_->log("recorder");
        during();
        // A loaded machine may fall behind: wait until the recording itself holds the tail.
        const double wanted = PrivateAudioSession::recordedSeconds(path) + tailSeconds;
        EXPECT_TRUE(waitUntil([&] { return PrivateAudioSession::recordedSeconds(path) >= wanted; }))
            << PrivateAudioSession::recordedSeconds(path) << " s recorded\n"
            << session_->log("recorder");
        session_->stopChild(recorder, SIGINT);
        return PrivateAudioSession::readWav(path);
    }

    static inline std::unique_ptr<PrivateAudioSession> session_;
    static inline pid_t driver_ = -1;
    static inline std::string skipReason_;
    static inline std::string startError_;
};

TEST_F(MicEndToEnd, PublishesMicrophoneAndHiddenFeedWithFixedFormat)
{
    // What call apps see through the PulseAudio interface: only the one format, 48 kHz mono float.
    EXPECT_NE(shortLine("sources", kMicrophone).find("float32le 1ch 48000Hz"), std::string::npos)
        << shortLine("sources", kMicrophone);
    // The feed is no output anyone is offered.
    EXPECT_EQ(shortLine("sinks", kFeed), "");
    // Nobody records yet: the microphone is not running.
    EXPECT_EQ(shortLine("sources", kMicrophone).find("RUNNING"), std::string::npos)
        << shortLine("sources", kMicrophone);

    auto props = [](const char* name) { return nodeProps(name); };
    const auto mic = props(kMicrophone);
    const auto feed = props(kFeed);
    EXPECT_EQ(mic.value("media.class", ""), "Audio/Source");
    EXPECT_EQ(mic.value("node.description", ""), "Quillora Microphone");
    EXPECT_EQ(mic.value("device.vendor.name", ""), "Orvantic");
    EXPECT_EQ(mic.value("device.product.name", ""), "QuilloraMicrophone_Model");
    EXPECT_FALSE(mic.contains("node.virtual"));
    EXPECT_EQ(feed.value("media.class", ""), "Stream/Input/Audio");
    EXPECT_EQ(propText(feed, "audio.rate"), "48000");
    EXPECT_EQ(propText(feed, "audio.channels"), "1");
    EXPECT_FALSE(feed.contains("node.autoconnect") && propText(feed, "node.autoconnect") == "true");
    EXPECT_EQ(feed.value("node.description", ""), "Quillora Voice Feed");
    EXPECT_EQ(feed.value("device.vendor.name", ""), "Orvantic");
    EXPECT_EQ(propText(feed, "node.virtual"), "true");
}

TEST_F(MicEndToEnd, ToneIntoFeedComesOutOfMicrophoneUnchanged)
{
    constexpr double kFrequency = 1000.0;
    constexpr float kAmplitude = 0.5f;
    constexpr std::size_t kPeriod = 48;
    std::vector<float> tone(kRate);  // one second
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = kAmplitude * static_cast<float>(std::sin(2.0 * M_PI * kFrequency * static_cast<double>(i) / kRate));
    }
    // Silence around the tone, as the application's feed plays on between words: the first cycles
    // of a new link may be lost while it starts, and the ring hands out its last samples only once a
    // full buffer is waiting behind them.
    std::vector<float> played(kRate / 4, 0.0f);
    played.insert(played.end(), tone.begin(), tone.end());
    played.resize(played.size() + kRate / 4, 0.0f);
    const std::string tonePath = session_->dir() + "/tone.wav";
    PrivateAudioSession::writeWav(tonePath, played);

    // A loaded machine can make the player or the recorder miss a cycle (a gap or a skip in the
    // recording). Such a take is played again; a clean take must then hold every check.
    ToneCheck check;
    int takes = 0;
    for (; takes < 5 && !check.clean(tone.size()); ++takes) {
        const auto recorded = recordMicrophone(
            [&] {
                const pid_t player = session_->spawn({"pw-cat", "--playback", "--target", kFeed, "--latency", "100ms",
                                                      tonePath},
                                                     "player");
                EXPECT_EQ(session_->waitChild(player, 15), 0) << session_->log("player");
            },
            0.5);
        check = checkTone(recorded, tone, kPeriod);
        ASSERT_GT(check.span, 0u) << "the microphone gave only silence; turvelmic log:\n"
                                  << session_->log("turvelmic");
    }
    RecordProperty("takes", takes);

    EXPECT_TRUE(check.clean(tone.size())) << check.exactBlocks << " of " << check.blocks << " blocks unchanged";
    // Every sample of the tone, nothing more: the span ends at the tone's last sample.
    EXPECT_EQ(check.span, tone.size() - 1);
    EXPECT_NEAR(check.medianRms, kAmplitude / std::sqrt(2.0), 0.005);
    EXPECT_NEAR(check.frequency, kFrequency, 1.0);
}

TEST_F(MicEndToEnd, MicrophoneIsSilentWhenNothingIsPlayed)
{
    const auto recorded = recordMicrophone([] {}, 1.0);
    ASSERT_GE(recorded.size(), static_cast<std::size_t>(kRate / 2)) << session_->log("recorder");
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        ASSERT_EQ(recorded[i], 0.0f) << "sample " << i;
    }
}

// The Voice Feed is never where ordinary playback goes: on a machine with no other output a player
// stays unlinked or plays into the session manager's silent stand-in (never reaching calls) until a
// real output appears, and then plays there.
TEST_F(MicEndToEnd, OrdinaryPlaybackNeverLandsInTheFeed)
{
    // No output but, at most, the session manager's own silent stand-in for one.
    std::istringstream sinks(PrivateAudioSession::capture("pactl list short sinks 2>/dev/null"));
    for (std::string line; std::getline(sinks, line);) {
        std::istringstream fields(line);
        std::string index, name;
        fields >> index >> name;
        EXPECT_NE(name, kFeed) << "the feed is offered as an output: " << line;
        // "auto_null": WirePlumber's silent "Dummy Output", there while no other output is.
        ASSERT_TRUE(name == kFeed || name == "auto_null")
            << "this session has another output: " << line << " " << nodeProps(name).dump();
    }

    const std::string tonePath = session_->dir() + "/long.wav";
    PrivateAudioSession::writeWav(tonePath, std::vector<float>(kRate * 30, 0.25f));
    const pid_t player = session_->spawn(
        {"pw-cat", "--playback", "-P", "{ node.name = quillora-test-player }", "--latency", "100ms", tonePath},
        "ordinary-player");
    // Node ids by name, and the player's links, from one look at the graph.
    struct Graph {
        int player = -1, feed = -1, speakers = -1;
        std::vector<int> playerInputs;  // the nodes the player is linked into
    };
    auto look = [] {
        Graph g;
        const auto dump = nlohmann::json::parse(PrivateAudioSession::capture("pw-dump 2>/dev/null"), nullptr, false);
        if (!dump.is_array())
            return g;
        for (const auto& o : dump) {
            const auto info = o.value("info", nlohmann::json::object());
            const std::string name = info.value("props", nlohmann::json::object()).value("node.name", "");
            if (o.value("type", "") == "PipeWire:Interface:Node") {
                const int id = o.value("id", -1);
                if (name == "quillora-test-player")
                    g.player = id;
                else if (name == kFeed)
                    g.feed = id;
                else if (name == "quillora-test-speakers")
                    g.speakers = id;
            }
        }
        for (const auto& o : dump)
            if (o.value("type", "") == "PipeWire:Interface:Link") {
                const auto info = o.value("info", nlohmann::json::object());
                if (info.value("output-node-id", -2) == g.player)
                    g.playerInputs.push_back(info.value("input-node-id", -1));
            }
        return g;
    };
    auto intoFeed = [](const Graph& g) {
        return std::find(g.playerInputs.begin(), g.playerInputs.end(), g.feed) != g.playerInputs.end();
    };
    bool everIntoFeed = false;
    ASSERT_TRUE(waitUntil([&] {
        const Graph g = look();
        everIntoFeed = everIntoFeed || intoFeed(g);
        return g.player >= 0 && g.feed >= 0;
    })) << session_->log("ordinary-player");
    // A real output appears: the player goes there, never into the feed on the way.
    const std::string module = PrivateAudioSession::capture(
        "pactl load-module module-null-sink sink_name=quillora-test-speakers 2>&1");
    EXPECT_TRUE(waitUntil([&] {
        const Graph g = look();
        everIntoFeed = everIntoFeed || intoFeed(g);
        return g.speakers >= 0 &&
               std::find(g.playerInputs.begin(), g.playerInputs.end(), g.speakers) != g.playerInputs.end();
    })) << "the player never reached the new output; pactl said: " << module;
    EXPECT_FALSE(everIntoFeed);
    EXPECT_FALSE(intoFeed(look()));
    session_->stopChild(player, SIGINT);
    PrivateAudioSession::capture("pactl unload-module " + module + " 2>/dev/null");
    EXPECT_TRUE(waitUntil([] { return shortLine("sinks", "quillora-test-speakers").empty(); }));
}

TEST_F(MicEndToEnd, SecondCopyLeavesTheRunningOneAlone)
{
    const pid_t second = session_->spawn({TURVELMIC_PATH}, "turvelmic-second");
    EXPECT_EQ(session_->waitChild(second, 10), 0);
    EXPECT_NE(session_->log("turvelmic-second").find("already running"), std::string::npos);
    EXPECT_FALSE(shortLine("sources", kMicrophone).empty());
}

}  // namespace

namespace {

TEST(Turvelmic, WithoutPipeWireExplainsAndFails)
{
    // A runtime dir with no server in it: the program says what is wrong and exits non-zero, so a
    // service manager restarts it later.
    std::string dir = (std::filesystem::temp_directory_path() / "quillora-mic-noserver-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string output = PrivateAudioSession::capture("env -u PIPEWIRE_REMOTE XDG_RUNTIME_DIR='" + dir + "' '" +
                                                            std::string(TURVELMIC_PATH) +
                                                            "' 2>&1; echo \"status $?\"");
    std::filesystem::remove_all(dir);
    EXPECT_NE(output.find("Could not connect to the PipeWire server"), std::string::npos) << output;
    EXPECT_NE(output.find("status 1"), std::string::npos) << output;
}

TEST(Turvelmic, UnknownOptionIsRefused)
{
    const std::string output = PrivateAudioSession::capture("'" + std::string(TURVELMIC_PATH) +
                                                            "' --bogus 2>&1; echo \"status $?\"");
    EXPECT_NE(output.find("unknown option \"--bogus\""), std::string::npos) << output;
    EXPECT_NE(output.find("status 2"), std::string::npos) << output;
}

}  // namespace
