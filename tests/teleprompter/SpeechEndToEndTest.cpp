// Following the voice end to end: a phrase flite speaks is played by a microphone of a private
// PipeWire session, and the prompter hears it through the real microphone road (the sound server, the
// capture, the Hearing, the recogniser) into the script.

#include "teleprompter/Prompter.h"
#include "teleprompter/speech/Recognizer.h"

#include "platform/Defaults.h"
#include "tests/support/PrivateAudioSession.h"
#include "tests/support/QtApp.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using quillora::test::PrivateAudioSession;
using teleprompter::Prompter;

namespace {

// flite's 16-bit WAV as floats at 48 kHz (each sample repeated to fill the rate).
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

class SpeechEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (teleprompter::speech::sphinxModelFolder().empty())
            GTEST_SKIP() << "pocketsphinx-en-us is not installed (scripts/setup installs it)";
        const std::string missing = PrivateAudioSession::missingProgram(PrivateAudioSession::Pulse::without);
        if (!missing.empty())
            GTEST_SKIP() << "\"" << missing << "\" is not installed (scripts/setup installs the audio packages)";
        quillora::test::guiApp();
        std::string error;
        ASSERT_TRUE(session.start(error, PrivateAudioSession::Pulse::without)) << "private PipeWire: " << error;
    }

    quillora::test::TempDir temp{"prompter-speech"};
    platform::Defaults defaults{fs::path()};
    PrivateAudioSession session;
};

TEST_F(SpeechEndToEnd, FollowsAPhraseSpokenIntoTheMicrophoneButNeverPastIt)
{
    const fs::path spokenWav = temp.path / "spoken.wav";
    const std::string spoken = "Good evening everyone and welcome to the show";
    const std::string command = "flite -voice slt -t '" + spoken + "' -o '" + spokenWav.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "flite is not installed (scripts/setup installs it)";
    std::vector<float> speech = readSpeech(spokenWav);
    ASSERT_GT(speech.size(), 48000u);
    // A pause before the voice, as when a person starts to read, and one after it.
    speech.insert(speech.begin(), 48000 / 2, 0.0f);
    speech.resize(speech.size() + 2 * 48000, 0.0f);
    const std::string micWav = (temp.path / "microphone.wav").string();
    PrivateAudioSession::writeWav(micWav, speech);

    // The phrase as a microphone of the session: it plays once something records from it.
    const pid_t mic = session.spawn({"pw-cat", "--playback", "--rate", "48000", "--channels", "1", "-P",
                                     "{ media.class = \"Audio/Source\" node.name = \"spoken-mic\" "
                                     "node.description = \"Spoken Microphone\" }",
                                     micWav},
                                    "pw-cat-spoken");
    ASSERT_TRUE(quillora::test::waitUntil([] {
        return PrivateAudioSession::capture("pw-dump 2>/dev/null").find("\"spoken-mic\"") != std::string::npos;
    })) << session.log("pw-cat-spoken");

    // The prompter opens the real microphone (no stand-in) and its real timers run the restarts.
    Prompter::Setup live;
    live.dir = temp.path / "Live";
    live.defaults = &defaults;
    auto p = std::make_unique<Prompter>(std::move(live));
    p->newScript("Talk", "Good evening everyone and welcome to the show about mountain railways. Tonight we "
                         "ride the steepest line in the country and meet the people who keep it running.");
    p->startListening("spoken-mic");
    ASSERT_TRUE(p->listening()) << p->note().value_or("").toStdString();
    EXPECT_TRUE(quillora::test::pumpUntil([&] { return p->reading().heard >= 3; }, std::chrono::seconds(90)))
        << "heard " << p->reading().heard << "; " << p->note().value_or("").toStdString();
    // The whole recording, the pause after the voice included, has been taken from the microphone.
    EXPECT_TRUE(quillora::test::pumpUntil([&] { return session.waitChild(mic, 0) != -1; }, std::chrono::seconds(90)))
        << session.log("pw-cat-spoken");
    quillora::test::pumpQtEvents(std::chrono::milliseconds(300));
    const int heard = p->reading().heard;
    p->stopListening();
    // "Good evening everyone and welcome to the show" is words 0-7: the reading position moved into
    // that part and not into the words never said.
    EXPECT_GE(heard, 3) << "the recogniser followed too little";
    EXPECT_LE(heard, 7) << "the position ran past what was said";
}

}  // namespace
