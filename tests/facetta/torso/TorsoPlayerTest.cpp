// Torso playback: what the face and voice record, the event choice with its 3 s limits, stepping
// clips, pose phases with turns, and the signature move's hold.
#include "facetta/torso/TorsoPlayer.h"
#include "facetta/torso/TorsoPack.h"
#include "tests/support/TempDir.h"

#include <QImage>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>

using facetta::Face;
using facetta::TorsoPack;
using facetta::TorsoPlayer;

namespace {

// A pack of sheet clips with these names and counts (frames 4 × 4 pixels, all in one row).
class Packs : public ::testing::Test {
protected:
    quillora::test::TempDir dir{"torso-player"};
    int made = 0;

    TorsoPack pack(const std::map<std::string, int>& clips, nlohmann::json extra = nlohmann::json::object())
    {
        const std::string name = "p" + std::to_string(made++);
        nlohmann::json j = {
            {"frameW", 4}, {"frameH", 4}, {"cols", 64}, {"fps", 25}, {"head", {{"x", 2}, {"y", 1}, {"w", 2}}}};
        for (const auto& [clip, count] : clips) {
            j["clips"][clip] = count;
            QImage img(4 * count, 4, QImage::Format_ARGB32);
            img.fill(Qt::white);
            img.save(QString::fromStdString((dir.path / ("torso_" + name + "_" + clip + ".png")).string()));
        }
        for (const auto& [k, v] : extra.items())
            j[k] = v;
        std::ofstream(dir.path / ("torso_" + name + ".json")) << j.dump();
        return TorsoPack(name, dir.path);
    }
};

Face face(double mouthOpen = 0, double roll = 0)
{
    Face f;
    f.eyeA = QPointF(0, 0);
    f.eyeB = QPointF(100, 0);
    f.browA = QPointF(0, 30);
    f.browB = QPointF(100, 30);
    f.mouthW = 80;
    f.mouthOpen = mouthOpen;
    f.roll = roll;
    return f;
}

TEST(TorsoPlayerRecord, TalkingBurstAndLoudness)
{
    TorsoPlayer p;
    p.voice = {{0, 10}};
    EXPECT_FALSE(p.isTalking());
    p.voice = {{0, 10.5}};
    EXPECT_TRUE(p.isTalking());

    // A level of 20 after a 1.5 s average of 11 is a burst (20 > 14 and 9 > 8); 14 never is.
    TorsoPlayer b;
    for (int i = 0; i < 10; ++i)
        b.record(face(), 11.0f, i * 0.1);
    b.record(face(), 20.0f, 1.0);
    EXPECT_DOUBLE_EQ(b.burstAt, 1.0);
    TorsoPlayer c;
    c.record(face(), 0.0f, 0);
    c.record(face(), 14.0f, 0.1);
    EXPECT_DOUBLE_EQ(c.burstAt, -10);

    TorsoPlayer loud;
    loud.record(face(), 30.0f, 2.0);
    loud.record(face(), 30.0f, 2.5);
    EXPECT_EQ(loud.loudSince, 2.0);
    loud.record(face(), 20.0f, 3.0);
    EXPECT_FALSE(loud.loudSince);

    // Mouth movement alone also counts as talking; the history keeps 0.8 s.
    TorsoPlayer m;
    m.record(face(0.0), std::nullopt, 0);
    m.record(face(0.2), std::nullopt, 0.1);
    EXPECT_TRUE(m.isTalking());
    m.record(face(0.2), std::nullopt, 1.0);
    EXPECT_FALSE(m.isTalking());

    // A tilted head is noted from when it began.
    TorsoPlayer t;
    t.record(face(0, 0.3), std::nullopt, 5);
    t.record(face(0, 0.3), std::nullopt, 6);
    EXPECT_EQ(t.tiltedSince, 5.0);
}

TEST_F(Packs, EventsWaitThreeSecondsAndTalkClipsAlternate)
{
    const TorsoPack all = pack({{"idle", 10}, {"shrug", 5}, {"explain", 5}, {"point", 5}});
    TorsoPlayer p;
    p.tiltedSince = 99.0;
    p.lastEvent["shrug"] = 100;
    EXPECT_FALSE(p.canPlay("shrug", all, 103));
    EXPECT_TRUE(p.canPlay("shrug", all, 103.01));
    EXPECT_EQ(p.chooseEvent(all, 103.01), std::optional<std::string>("shrug"));

    // "explain" and "point" without "count": never twice the same.
    TorsoPlayer talk;
    talk.voice = {{0, 20}};
    std::string last;
    for (int i = 0; i < 6; ++i) {
        const auto c = talk.chooseEvent(all, 50 + i);
        ASSERT_TRUE(c);
        EXPECT_TRUE(*c == "explain" || *c == "point");
        EXPECT_NE(*c, last);
        last = *c;
    }

    // Without talk clips or "point": the other clips but "idle"; only "idle": nothing.
    TorsoPlayer other;
    other.voice = {{0, 20}};
    const TorsoPack wave = pack({{"idle", 10}, {"wave", 5}});
    EXPECT_EQ(other.chooseEvent(wave, 1), std::optional<std::string>("wave"));
    const TorsoPack idle = pack({{"idle", 10}});
    EXPECT_FALSE(other.chooseEvent(idle, 1));
}

TEST_F(Packs, StepStartsWithAChoiceAndIdlesInSilence)
{
    const TorsoPack p = pack({{"idle", 10}, {"explain", 5}}, {{"exits", {{"idle", {4}}}}});
    TorsoPlayer player;
    EXPECT_EQ(player.step(p, 0), (std::pair<std::string, int>{"idle", 0}));
    EXPECT_EQ(player.step(p, 2 / 25.0), (std::pair<std::string, int>{"idle", 2}));
    // At the exit frame, talking leaves idle for a talk clip.
    player.voice = {{0, 20}};
    EXPECT_EQ(player.step(p, 4 / 25.0 + 1e-6), (std::pair<std::string, int>{"explain", 0}));
    // Silence once it ends: idle again.
    player.voice = {{0, 0}};
    EXPECT_EQ(player.step(p, 4 / 25.0 + 5 / 25.0 + 0.01), (std::pair<std::string, int>{"idle", 0}));

    // An activity pack with one clip replays it.
    const TorsoPack act = pack({{"dance", 3}}, {{"activity", true}});
    TorsoPlayer a;
    a.clip = "dance";
    EXPECT_EQ(a.step(act, 0), (std::pair<std::string, int>{"dance", 0}));
    EXPECT_EQ(a.step(act, 1), (std::pair<std::string, int>{"dance", 0}));
}

TEST_F(Packs, PosesRiseStayUpAndLowerAndTurnAtDoubleSpeed)
{
    nlohmann::json neck = nlohmann::json::array();
    for (int i = 0; i < 8; ++i)
        neck.push_back({2, 2, 0});
    // 8 rising frames at 24 frames a second.
    TorsoPack p = pack({{"idle", 4}, {"raise", 16}}, {{"pose", {{"clip", "raise"}, {"up", 8}, {"neck", neck}}}});
    p.fps = 24;
    TorsoPlayer player;
    EXPECT_EQ(player.stepPose(p, false, true, 0, 0), std::make_tuple(std::string("idle"), 0, 0));
    EXPECT_EQ(std::get<1>(player.stepPose(p, true, true, 0, 10)), 0);
    EXPECT_EQ(std::get<1>(player.stepPose(p, true, true, 0, 10 + 7 / 24.0 + 1e-6)), 7);
    EXPECT_EQ(player.posePhase, 2);
    EXPECT_EQ(std::get<1>(player.stepPose(p, true, true, 0, 12)), 7);
    // The preview only reads.
    EXPECT_EQ(std::get<1>(player.stepPose(p, false, false, 0, 30)), 7);
    EXPECT_EQ(player.posePhase, 2);
    // Six seconds after the last pointing it lowers over 8 frames, then idles.
    EXPECT_EQ(std::get<1>(player.stepPose(p, false, true, 0, 17.9)), 7);
    EXPECT_EQ(std::get<1>(player.stepPose(p, false, true, 0, 18.01)), 8);
    EXPECT_EQ(std::get<0>(player.stepPose(p, false, true, 0, 18.01 + 8 / 24.0 + 0.01)), "idle");
    EXPECT_EQ(player.posePhase, 0);

    // A turn while raising at frame 3 starts lowering at frame 12, twice as fast.
    TorsoPlayer turn;
    turn.stepPose(p, true, true, 0, 0);
    turn.stepPose(p, true, true, 0, 3 / 24.0 + 1e-6);
    turn.releasePose(p, 3 / 24.0 + 1e-6);
    EXPECT_EQ(turn.posePhase, 3);
    EXPECT_EQ(std::get<1>(turn.stepPose(p, false, true, 0, 3 / 24.0 + 0.001)), 12);
    EXPECT_EQ(std::get<1>(turn.stepPose(p, false, true, 0, 3 / 24.0 + 1.01 / 24)), 14);
}

TEST_F(Packs, TheSignatureHoldsThenPlaysOn)
{
    nlohmann::json neck = nlohmann::json::array();
    for (int i = 0; i < 30; ++i)
        neck.push_back({2, 2, 0});
    const TorsoPack p = pack({{"idle", 4}, {"flex", 30}, {"raise", 4}},
                             {{"pose", {{"clip", "raise"}, {"up", 2}, {"neck", {{2, 2, 0}, {2, 2, 0}}}}},
                              {"signature", {{"clip", "flex"}, {"hold", 10}, {"holdFor", 2}, {"neck", neck}}}});
    TorsoPlayer player;
    EXPECT_FALSE(player.stepSignature(p, -1));
    player.signatureWanted = true;
    EXPECT_EQ(player.stepSignature(p, 0.0), 0);
    EXPECT_EQ(player.stepSignature(p, 0.4), 10);
    EXPECT_EQ(player.stepSignature(p, 2.4), 10);
    EXPECT_EQ(player.stepSignature(p, 2.44), 11);
    EXPECT_FALSE(player.stepSignature(p, 10));
    EXPECT_FALSE(player.signatureAt);
    // Asked for while a pose is up, it waits for rest.
    player.signatureWanted = true;
    player.posePhase = 2;
    EXPECT_FALSE(player.stepSignature(p, 11));
    EXPECT_TRUE(player.signatureWanted);
}

}  // namespace
