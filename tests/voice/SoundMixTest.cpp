// The sound mix: where each block reads the player's sound, nudges and jumps, the microphone's
// volume and its mute while a clip plays, the limiter, prefetching, and the levels the panel reads.
#include "voice/SoundMix.h"
#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

using quillora::test::PrintTo;
using namespace voice;

namespace {

// A 48 kHz mono float WAV whose sample i is value(i).
template <class F>
void writeWav(const std::filesystem::path& path, std::int64_t samples, F value)
{
    // Integers and floats go out in the machine's own byte order, which matches WAV on a
    // little-endian host. The data size is a 32-bit field, so samples * 4 has to fit in it.
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t bytes = std::uint32_t(samples * 4);
    f.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: the header is 44 bytes long, so 36 of them
    // remain, plus the data.
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(3);  // IEEE float
    u16(1);
    u32(48000);
    u32(48000 * 4);
    u16(4);
    u16(32);
    f.write("data", 4);
    u32(bytes);
    for (std::int64_t i = 0; i < samples; ++i) {
        const float v = value(i);
        f.write(reinterpret_cast<const char*>(&v), 4);
    }
}

// Sample i of the marked track tells its position (exactly: whole numbers over a power of two).
float mark(std::int64_t i)
{
    // The + 1 keeps sample 0 apart from silence. The longest track here has 1,920,000 samples,
    // which a float holds exactly, and its top value of about 0.46 is low enough to pass the
    // limiter unchanged.
    return float(i + 1) / 4194304.0f;
}

// Ignores the host time it is asked about and returns whatever the test stored; an empty value
// stands for a paused player.
class FakeClock : public PlayerClock {
public:
    std::optional<double> mediaTimeAt(double) const override { return at; }
    std::optional<double> at;
};

class SoundMixTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        file = dir.path / "marked.wav";
        writeWav(file, 480000, mark);
        track = SoundTrack::open(file);
        ASSERT_TRUE(track);
        // Decoding must be finished before a block is mixed, or the first reads could find no
        // samples. Chunk 0 covers samples 0 to 383999, which includes the positions that the tests
        // on this track mix.
        ASSERT_TRUE(track->waitForChunk(0, 20));
        clock = std::make_shared<FakeClock>();
        mixer.setSource(1, SoundMix::Source{track, clock, 1.0f});
        mixer.setMicrophone(1.0f, false);
    }
    // One block of silence mixed with the clock at sample `p`; returns where it read from.
    std::int64_t blockAt(std::int64_t p, std::vector<float>& block)
    {
        clock->at = double(p) / 48000.0;
        std::fill(block.begin(), block.end(), 0.0f);
        mixer.mix(block.data(), int(block.size()), 0, state);
        // Undoes mark(): the first sample times 2^22, less one, is the position read. A silent
        // block gives -1. This works because the clip's gain is 1 and the block was cleared before
        // mixing.
        return std::int64_t(std::llround(double(block[0]) * 4194304.0)) - 1;
    }

    quillora::test::TempDir dir;
    std::filesystem::path file;
    std::shared_ptr<SoundTrack> track;
    std::shared_ptr<FakeClock> clock;
    SoundMix mixer;
    SoundMix::State state;
};

TEST_F(SoundMixTest, decodedChunkMatchesTheFile)
{
    const auto chunk = decodeSoundChunk(file, {0}, 0);
    for (std::int64_t i : {0L, 1L, 4095L, 96000L, 383999L})
        EXPECT_FLOAT_EQ(chunk[std::size_t(i)], mark(i)) << i;
    // A chunk is 384000 samples, 8 s at 48 kHz. The 480000-sample file therefore leaves 96000 real
    // samples in chunk 1, the last at index 95999.
    const auto second = decodeSoundChunk(file, {0}, 1);
    EXPECT_FLOAT_EQ(second[0], mark(384000));
    EXPECT_FLOAT_EQ(second[95999], mark(479999));
    EXPECT_EQ(second[96000], 0.0f);  // past the end: silence
}

TEST_F(SoundMixTest, blocksContinueWhereTheLastEnded)
{
    std::vector<float> block(1024);
    EXPECT_EQ(blockAt(96000, block), 96000);
    EXPECT_EQ(state.ends[1], 97024);
    EXPECT_EQ(blockAt(97024, block), 97024);
}

// One case of the clock disagreeing with the place where the last block ended. Up to 48 samples (1
// ms) is ignored, more moves the start one sample towards the clock, and from 4800 (100 ms) the
// block starts at the clock itself. With the clock 60 ahead, at 97084, the block starts at 97025.
struct DriftRow {
    const char* name;
    std::int64_t away;   // clock position minus where the last block ended
    std::int64_t moved;  // where the block starts, relative to that end
};

class SoundMixDrift : public SoundMixTest, public ::testing::WithParamInterface<DriftRow> {};

TEST_P(SoundMixDrift, nudgesOrJumps)
{
    std::vector<float> block(1024);
    // The first block has no earlier end to continue from, so it starts at the clock and leaves
    // 97024 as the end that the drift is measured against.
    ASSERT_EQ(blockAt(96000, block), 96000);
    const std::int64_t end = 97024;
    EXPECT_EQ(blockAt(end + GetParam().away, block), end + GetParam().moved);
}

INSTANTIATE_TEST_SUITE_P(Rows, SoundMixDrift,
                         ::testing::Values(DriftRow{"within_30_no_nudge", 30, 0}, DriftRow{"at_60_one_closer", 60, 1},
                                           DriftRow{"behind_60_one_closer", -60, -1},
                                           DriftRow{"at_48_no_nudge", 48, 0}, DriftRow{"at_49_nudge", 49, 1},
                                           DriftRow{"at_5000_jumps", 5000, 5000},
                                           DriftRow{"at_4800_jumps", 4800, 4800}),
                         quillora::test::RowName());

TEST_F(SoundMixTest, pausedPlayerAddsNothingAndForgetsItsPlace)
{
    std::vector<float> block(1024);
    blockAt(96000, block);
    clock->at.reset();
    std::fill(block.begin(), block.end(), 0.0f);
    mixer.mix(block.data(), 1024, 0, state);
    EXPECT_EQ(block[0], 0.0f);
    // This is the check that the place is forgotten: 200000 is so far from 97024 that the block
    // below would jump there even if the old end had been kept.
    EXPECT_EQ(state.ends[1], SoundMix::none);
    EXPECT_EQ(blockAt(200000, block), 200000);
}

TEST_F(SoundMixTest, muteForClipGlidesTheMicrophoneOutAndBack)
{
    mixer.setSource(1, SoundMix::Source{track, clock, 0.0f});  // heard, not added: the voice alone shows
    mixer.setMicrophone(0.8f, true);
    std::vector<float> block(4, 1.0f);
    clock->at = 1.0;
    mixer.mix(block.data(), 4, 0, state);
    // The gain falls in equal steps from 1 to 0 across the block: 0.75, 0.5, 0.25, 0. It starts
    // from the gain held in state, not from the 0.8 just set.
    EXPECT_FLOAT_EQ(block[0], 0.75f);
    EXPECT_FLOAT_EQ(block[3], 0.0f);
    std::fill(block.begin(), block.end(), 1.0f);
    mixer.mix(block.data(), 4, 0, state);
    EXPECT_EQ(block[2], 0.0f);
    clock->at.reset();  // the clip stops
    std::fill(block.begin(), block.end(), 1.0f);
    mixer.mix(block.data(), 4, 0, state);
    // The way back climbs from 0 to the set volume of 0.8 in steps of 0.2, and state.mic carries
    // the reached gain into the next block.
    EXPECT_FLOAT_EQ(block[0], 0.2f);
    EXPECT_FLOAT_EQ(block[3], 0.8f);
    EXPECT_FLOAT_EQ(state.mic, 0.8f);
}

TEST_F(SoundMixTest, fullVolumeMicrophoneIsUntouchedAndLoudVoiceIsNotLimited)
{
    // With the clip paused nothing is summed, so 0.9 comes through although it lies above the
    // limiter's ceiling of about 0.89.
    clock->at.reset();
    std::vector<float> block(8, 0.9f);
    mixer.mix(block.data(), 8, 0, state);
    for (float v : block)
        EXPECT_EQ(v, 0.9f);
}

TEST_F(SoundMixTest, limiterSoftensTheSum)
{
    const auto loud = dir.path / "loud.wav";
    writeWav(loud, 96000, [](std::int64_t) { return 0.5f; });
    auto t = SoundTrack::open(loud);
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->waitForChunk(0, 20));
    // Takes the place of the marked track in slot 1, so each sum is exactly 0.5 of voice plus 0.5
    // of clip, and the limiter brings that 1.0 down to about 0.855.
    mixer.setSource(1, SoundMix::Source{t, clock, 1.0f});
    clock->at = 0.5;
    std::vector<float> block(16, 0.5f);
    mixer.mix(block.data(), 16, 0, state);
    EXPECT_NEAR(block[5], 0.8554f, 0.001f);
    EXPECT_LE(SoundMix::limit(100.0f), 0.89f);
    EXPECT_EQ(SoundMix::limit(-0.6f), -0.6f);
}

TEST_F(SoundMixTest, zeroGainAddsNothingButKeepsItsPlace)
{
    // A silent clip still advances: 2 s is sample 96000 and the block ends at 97024, so the next
    // block has a place to continue from when the gain comes back.
    mixer.setClipGain(0);
    std::vector<float> block(1024, 0.0f);
    clock->at = 2.0;
    mixer.mix(block.data(), 1024, 0, state);
    EXPECT_EQ(block[10], 0.0f);
    EXPECT_EQ(state.ends[1], 96000 + 1024);
}

TEST_F(SoundMixTest, prefetchesAheadAndLoopsBackNearTheEnd)
{
    // For a 40 s file: a block at 30 s reads chunk 3, queues 3 and 4, and chunk 0 for the loop.
    const auto longer = dir.path / "forty.wav";
    writeWav(longer, 40 * 48000, mark);
    auto t = SoundTrack::open(longer);
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->waitForChunk(1, 20));
    // The marked track stays in slot 1 on the same clock. It is only 10 s long, so at 30 s it is
    // past its end and adds nothing to the samples checked below.
    mixer.setSource(0, SoundMix::Source{t, clock, 1.0f});
    // Sample 1440000 divided by 384000 is 3.75, hence chunk 3; a 40 s file has chunks 0 to 4.
    clock->at = 30.0;
    std::vector<float> block(480, 0.0f);
    mixer.mix(block.data(), 480, 0, state);
    EXPECT_TRUE(quillora::test::waitUntil([&] { return t->hasChunk(3) && t->hasChunk(4); }));
    EXPECT_TRUE(t->hasChunk(0));
    EXPECT_FALSE(t->hasChunk(2));
    // The next block finds chunk 3 decoded.
    clock->at = 30.0 + 480.0 / 48000;
    // The mixer adds to what the block already holds, so leftovers from the first mix would spoil
    // the comparison.
    std::fill(block.begin(), block.end(), 0.0f);
    mixer.mix(block.data(), 480, 0, state);
    EXPECT_FLOAT_EQ(block[0], mark(30 * 48000 + 480));
}

TEST_F(SoundMixTest, levelsForThePanel)
{
    // No value means there is no source in that slot, while a paused source reports a level of 0.
    EXPECT_FALSE(mixer.sourcePeak(2).has_value());
    clock->at.reset();
    EXPECT_EQ(mixer.sourcePeak(1).value_or(-1), 0.0f);
    clock->at = 1.0;
    const float peak = mixer.sourcePeak(1).value_or(-1);
    EXPECT_FLOAT_EQ(peak, mark(47999));  // the largest mark within 3200 samples before 48000
    std::vector<float> block(16, 0.25f);
    clock->at.reset();
    mixer.mix(block.data(), 16, 0, state);
    EXPECT_FLOAT_EQ(mixer.outputPeak().value_or(-1), 0.25f);
    // The output peak expires once no more blocks are mixed, so the panel can tell a stopped mix
    // from a silent one.
    EXPECT_TRUE(quillora::test::waitUntil([&] { return !mixer.outputPeak().has_value(); }));
}

TEST(SoundTrack, filesWithoutUsableSoundGiveNoTrack)
{
    quillora::test::TempDir dir;
    const auto text = dir.path / "notes.wav";
    std::ofstream(text) << "not a sound file at all";
    EXPECT_FALSE(SoundTrack::open(text));
    EXPECT_FALSE(SoundTrack::open(dir.path / "missing.wav"));
    // Cut in the middle of its data: what is there plays, the rest is silence.
    const auto cut = dir.path / "cut.wav";
    writeWav(cut, 96000, mark);
    // Keeps the 44 header bytes and one second of samples, while the header still announces two
    // seconds.
    std::filesystem::resize_file(cut, 44 + 48000 * 4);
    auto t = SoundTrack::open(cut);
    // Refusing the cut file is accepted too; if it opens, the part that is present must read back
    // exactly.
    if (t) {
        ASSERT_TRUE(t->waitForChunk(0, 20));
        std::vector<float> out(4, 0.0f);
        t->addInto(out.data(), 1000, 4, 1.0f);
        EXPECT_FLOAT_EQ(out[0], mark(1000));
    }
}

}  // namespace
