// A spoken phrase (espeak-ng) rendered through each voice to a WAV and checked by numbers: the
// voice's pitch moves by the preset's semitones, the warble moves it off its own pitch, the hall keeps
// sounding after the phrase ends, the echo repeats it 0.28 s later.
#include "tests/support/PrivateAudioSession.h"
#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"
#include "tests/voice/Signals.h"
#include "voice/SoundTrack.h"
#include "voice/VoiceProcessor.h"
#include "voice/VoiceSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

using quillora::test::PrintTo;
using quillora::test::PrivateAudioSession;
using namespace voice;

namespace {

// Median pitch of the voiced frames, by normalised autocorrelation between 40 and 500 Hz.
double medianPitch(const std::vector<float>& x)
{
    constexpr int frame = 2048, hop = 1024, minLag = 96, maxLag = 1200;
    std::vector<double> pitches;
    for (std::size_t at = 0; at + frame + maxLag < x.size(); at += hop) {
        const float* f = x.data() + at;
        double energy = 0;
        for (int i = 0; i < frame; ++i)
            energy += double(f[i]) * f[i];
        if (energy / frame < 1e-4)
            continue;
        double best = 0;
        int bestLag = 0;
        for (int lag = minLag; lag <= maxLag; ++lag) {
            double c = 0, e2 = 0;
            for (int i = 0; i < frame; ++i) {
                c += double(f[i]) * f[i + lag];
                e2 += double(f[i + lag]) * f[i + lag];
            }
            const double r = c / std::sqrt(energy * e2 + 1e-12);
            if (r > best) {
                best = r;
                bestLag = lag;
            }
        }
        if (best > 0.6)
            pitches.push_back(48000.0 / bestLag);
    }
    if (pitches.empty())
        return 0;
    std::nth_element(pitches.begin(), pitches.begin() + long(pitches.size() / 2), pitches.end());
    return pitches[pitches.size() / 2];
}

double energy(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double e = 0;
    for (std::size_t i = from; i < std::min(to, x.size()); ++i)
        e += double(x[i]) * x[i];
    return e;
}

// Runs the phrase (with a second of silence after it) through a processor in 10 ms blocks; the
// output is shifted back by the processor's delay so that it lines up with the input.
std::vector<float> render(const std::vector<float>& phrase, const VoiceSettings& settings)
{
    std::vector<float> in = phrase;
    in.resize(in.size() + 96000, 0.0f);
    VoiceProcessor p;
    std::vector<float> out;
    std::vector<float> block(480);
    for (std::size_t at = 0; at + 480 <= in.size(); at += 480) {
        std::copy(in.begin() + long(at), in.begin() + long(at) + 480, block.begin());
        p.process(block.data(), 480, settings);
        out.insert(out.end(), block.begin(), block.end());
    }
    out.erase(out.begin(), out.begin() + p.held());
    return out;
}

class SpokenVoices : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new quillora::test::TempDir("quillora-voices");
        const auto spoken = dir->path / "spoken.wav";
        const std::string command = "espeak-ng -v en-us -s 140 -w '" + spoken.string() +
                                    "' 'Hello there, this is my changed voice speaking to you now.' 2>/dev/null";
        if (std::system(command.c_str()) != 0) {
            skip = "espeak-ng is not installed (scripts/setup installs it)";
            return;
        }
        auto track = SoundTrack::open(spoken);
        ASSERT_TRUE(track);
        phrase = decodeSoundChunk(spoken, {0}, 0);
        phrase.resize(std::size_t(std::min<std::int64_t>(track->length(), SoundTrack::chunkSize)));
        // Level it to a speaking voice's peak of 0.5.
        float peak = 0;
        for (float v : phrase)
            peak = std::max(peak, std::fabs(v));
        ASSERT_GT(peak, 0.0f);
        for (float& v : phrase)
            v *= 0.5f / peak;
        original = render(phrase, {});
        PrivateAudioSession::writeWav((dir->path / "off.wav").string(), original);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override
    {
        if (!skip.empty())
            GTEST_SKIP() << skip;
    }
    static inline quillora::test::TempDir* dir = nullptr;
    static inline std::string skip;
    static inline std::vector<float> phrase, original;
};

struct VoiceRow {
    const char* name;
    VoiceMode mode;
};

class SpokenVoicePitch : public SpokenVoices, public ::testing::WithParamInterface<VoiceRow> {};

TEST_P(SpokenVoicePitch, pitchMovesByThePresetsSemitones)
{
    const VoiceSettings s = effectiveSettings(GetParam().mode, {});
    PrivateAudioSession::writeWav((dir->path / (std::string(GetParam().name) + ".wav")).string(), render(phrase, s));
    // The pitch alone: growl and hall blur the measurement.
    const auto changed = render(phrase, {s.pitch, 0, 0, 0, 0});
    const double before = medianPitch(original), after = medianPitch(changed);
    ASSERT_GT(before, 60);
    const double want = std::pow(2.0, s.pitch / 12.0);
    EXPECT_NEAR(after / before, want, want * 0.06) << before << " Hz -> " << after << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Rows, SpokenVoicePitch,
                         ::testing::Values(VoiceRow{"monster", VoiceMode::monster},
                                           VoiceRow{"chipmunk", VoiceMode::chipmunk},
                                           VoiceRow{"alien", VoiceMode::alien}),
                         quillora::test::RowName());

TEST_F(SpokenVoices, warbleMovesEnergyAwayFromTheVoicesOwnPitch)
{
    const auto warbled = render(phrase, {0, 0, 100, 0, 0});
    const double f0 = medianPitch(original);
    const int n = int(std::min(original.size(), warbled.size()));
    EXPECT_LT(voicetest::powerAt(warbled.data(), n, f0), 0.5 * voicetest::powerAt(original.data(), n, f0));
}

TEST_F(SpokenVoices, hallKeepsSoundingAfterThePhrase)
{
    const auto hall = render(phrase, {0, 0, 0, 100, 0});
    const std::size_t end = phrase.size();
    EXPECT_GT(energy(hall, end + 4800, end + 48000), 100 * energy(original, end + 4800, end + 48000) + 1e-3);
}

TEST_F(SpokenVoices, echoRepeatsThePhraseAfterTheDelay)
{
    const auto echoed = render(phrase, {0, 0, 0, 0, 100});
    // Right after the phrase the first echo is still running.
    const std::size_t end = phrase.size();
    EXPECT_GT(energy(echoed, end, end + Echo::delaySamples), 0.01);
    EXPECT_LT(energy(original, end + 2400, end + Echo::delaySamples), 1e-6);
}

}  // namespace
