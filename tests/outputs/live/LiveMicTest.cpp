/*
 * Passes sound blocks straight to LiveMic's handleBuffer and checks which ones reach the sink and
 * with what time. The hooks stand in for the voice processor and the mixer and count their use.
 * Settings are read through a hook, so a test can switch the voice on or off between two blocks.
 */
#include "outputs/live/LiveMic.h"
#include "outputs/live/LiveStream.h"
#include "tests/support/QtApp.h"

#include <gtest/gtest.h>

using namespace outputs;

namespace {

class FakeVoice : public VoiceProcessorHook {
public:
    explicit FakeVoice(int fillBlocks)
        : fill_(fillBlocks)
    {
    }
    // Reports false for the first fillBlocks calls and true afterwards; with 1, the first block is
    // swallowed and the second comes out.
    bool process(float*, int, const VoiceSettings&) override { return --fill_ < 0; }
    int held() const override { return 4800; }

private:
    int fill_;
};

struct Delivered {
    int count;
    double time;
};

class LiveMicFixture : public testing::Test {
protected:
    LiveMic make()
    {
        SoundHooks hooks;
        // The hooks capture the fixture, so a LiveMic made here must not outlive it.
        hooks.liveVoiceSettings = [this] { return settings; };
        hooks.makeVoiceProcessor = [this]() -> std::unique_ptr<VoiceProcessorHook> {
            // Counts attempts, including those that return no processor.
            ++made;
            return canMake ? std::make_unique<FakeVoice>(1) : nullptr;
        };
        hooks.mix = [this](float*, int, double, SoundMixState&) { ++mixes; };
        return LiveMic(nullptr, hooks);
    }
    void feed(LiveMic& mic, double time)
    {
        std::vector<float> block(480, 0.05f);
        mic.handleBuffer(block.data(), int(block.size()), time);
    }
    VoiceSettings settings;
    bool canMake = true;
    int made = 0;
    int mixes = 0;
    std::vector<Delivered> got;
    LiveMic::Sink sink = [this](const float*, int count, double time) {
        got.push_back({count, time});
        return true;
    };
};

TEST_F(LiveMicFixture, VoiceOffMakesNoProcessorAndKeepsTimes)
{
    LiveMic mic = make();
    mic.setSink(sink);
    feed(mic, 10.0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].time, 10.0);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(mixes, 1);
}

TEST_F(LiveMicFixture, SwitchingVoiceOnDropsWhileFillingThenShiftsAndKeepsProcessor)
{
    LiveMic mic = make();
    mic.setSink(sink);
    settings.pitch = 3;
    feed(mic, 1.0);  // filling: dropped
    feed(mic, 1.01);
    ASSERT_EQ(got.size(), 1u);
    // The processor holds back 4800 samples, 0.1 s at 48 kHz, so the block fed at 1.01 carries
    // sound from 0.91.
    EXPECT_DOUBLE_EQ(got[0].time, 1.01 - 0.1);
    settings = {};
    // Dropping the processor here would make the times jump by 0.1 s in mid-stream.
    feed(mic, 1.02);  // off again: same processor, same shift
    ASSERT_EQ(got.size(), 2u);
    EXPECT_DOUBLE_EQ(got[1].time, 1.02 - 0.1);
    EXPECT_EQ(made, 1);
}

TEST_F(LiveMicFixture, NoProcessorDropsWhileVoiceIsOn)
{
    canMake = false;
    LiveMic mic = make();
    mic.setSink(sink);
    settings.echo = 0.5;
    feed(mic, 1.0);
    // Without a processor the block is withheld, not sent with the voice unchanged.
    EXPECT_TRUE(got.empty());
}

TEST_F(LiveMicFixture, ReleasedStreamDropsBlocks)
{
    quillora::test::coreApp();
    LiveMic mic = make();
    {
        // The only owner in this test is this local, so the stream is gone after the brace unless
        // the microphone keeps it alive.
        auto stream = LiveStream::create("rtmp://127.0.0.1/app", "k", 64, 64, 500'000, true);
        mic.setStream(stream);
    }
    feed(mic, 1.0);  // nothing to hand to, no error
    EXPECT_EQ(mixes, 0);
}

}  // namespace
