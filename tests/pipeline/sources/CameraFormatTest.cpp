// Choosing a camera's picture format.
#include "pipeline/sources/CameraSource.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace pipeline;

namespace {

// Checks how a camera's size, frame rate, fallbacks and offered qualities are chosen, using
// hand-written format lists; just the last test looks at real devices. Lists are built with f,
// which gives a format one rate range whose two ends are equal, so a case states a single speed.
// Its tag fills the fourcc field, and tests read it back to tell which of several formats of the
// same size was returned.
CameraFormat f(int w, int h, double maxRate = 30, std::uint32_t tag = 0)
{
    return {w, h, tag, {{maxRate, maxRate}}};
}

TEST(BestCameraFormat, WidestSixteenNineUpToTheLimit)
{
    std::vector<CameraFormat> formats{f(640, 480), f(1280, 720), f(1920, 1080), f(3840, 2160)};
    EXPECT_EQ(bestCameraFormat(formats, 1920)->width, 1920);
    // The limit is inclusive: 1920 still admits the 1920 format, while 1919 drops to 1280.
    EXPECT_EQ(bestCameraFormat(formats, 1919)->width, 1280);
    EXPECT_EQ(bestCameraFormat(formats, 3840)->width, 3840);
    // 640x480 would fit under 1000 but is 4:3, and the narrowest 16:9 format is 1280 wide, so
    // nothing is returned.
    EXPECT_FALSE(bestCameraFormat(formats, 1000).has_value());
    EXPECT_FALSE(bestCameraFormat({f(640, 480)}, 3840).has_value());
}

TEST(BestCameraFormat, PrefersThirtyAndTheFirstOfEquals)
{
    std::vector<CameraFormat> formats{f(1920, 1080, 15, 1), f(1920, 1080, 30, 2), f(1920, 1080, 30, 3),
                                      f(1280, 720, 30, 4)};
    // Tag 1 comes first but runs at 15, so it loses; tags 2 and 3 are equal, and the earlier one
    // wins.
    EXPECT_EQ(bestCameraFormat(formats, 1920)->fourcc, 2u);
    // Without any format reaching 29.5, all count.
    EXPECT_EQ(bestCameraFormat({f(1280, 720, 24, 7), f(1920, 1080, 15, 8)}, 3840)->fourcc, 8u);
    // A slow wider format loses to a fast narrower one.
    EXPECT_EQ(bestCameraFormat({f(1280, 720, 30, 7), f(1920, 1080, 15, 8)}, 3840)->fourcc, 7u);
}

TEST(OfferedQualities, InOrderOfWidth)
{
    EXPECT_EQ(offeredQualities({f(1280, 720), f(1920, 1080), f(3840, 2160)}), (std::vector<int>{3840, 1920, 1280}));
    // 640x480 is not 16:9, so it is no quality to offer.
    EXPECT_EQ(offeredQualities({f(1280, 720), f(640, 480)}), (std::vector<int>{1280}));
}

// One call of chooseCameraFormat and its expected result. The letter that starts each name groups
// the cases by the rule that decides them.
struct RuleCase {
    const char* name;
    std::vector<CameraFormat> formats;
    CameraFormat active;
    // Zero means automatic; any other value is the widest picture wanted.
    int quality;
    bool lowPower, vertical;
    int expectedWidth;  // 0: nothing applied
};

class CameraFormatRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(CameraFormatRules, ChoosesAsTheRulesSay)
{
    const auto& c = GetParam();
    auto chosen = chooseCameraFormat(c.formats, c.active, c.quality, c.lowPower, c.vertical);
    // No choice is turned into width 0, so a case can expect that the active format is left alone.
    EXPECT_EQ(chosen ? chosen->width : 0, c.expectedWidth);
}

const std::vector<CameraFormat> all{f(640, 480), f(1280, 720), f(1920, 1080), f(3840, 2160)};
const std::vector<CameraFormat> upTo1080{f(640, 480), f(1280, 720), f(1920, 1080)};

// A chosen quality is tried first. With only 640x480 offered, quality 1280 finds no candidate and
// the later rules have nothing wide to give either, hence 0. Vertical takes 3840 when it is
// offered; without it a 16:9 active format stays, and a 640x480 one moves to 1920.
INSTANTIATE_TEST_SUITE_P(
    Rules, CameraFormatRules,
    ::testing::Values(RuleCase{"A_qualityPicksUpToIt", all, f(1280, 720), 1920, true, false, 1920},
                      RuleCase{"A_sameSizeAppliesNothing", all, f(1920, 1080), 1920, true, false, 0},
                      RuleCase{"B_lowPowerAutomatic1280", all, f(1920, 1080), 0, true, false, 1280},
                      RuleCase{"B_alreadyAt1280", all, f(1280, 720), 0, true, false, 0},
                      RuleCase{"C_vertical4K", all, f(1280, 720), 0, true, true, 3840},
                      RuleCase{"C_vertical4KAlreadyActive", all, f(3840, 2160), 0, true, true, 0},
                      RuleCase{"C_verticalWithout4KKeepsWideActive", upTo1080, f(1280, 720), 0, true, true, 0},
                      RuleCase{"D_portraitActiveGets1920", upTo1080, f(640, 480), 0, true, true, 1920},
                      RuleCase{"D_notLowPowerKeepsWide", all, f(1280, 720), 0, false, false, 0},
                      RuleCase{"A_noCandidateFallsToD", {f(640, 480)}, f(640, 480), 1280, true, false, 0}),
    quillora::test::RowName());

TEST(FallbackCameraFormats, PresetsThenTheBestWideOneWithoutRepeats)
{
    // Among equal sizes the one reaching 30 a second is tried; what was refused and repeats are not.
    std::vector<CameraFormat> formats{f(1920, 1080, 30, 1), f(1280, 720, 10, 2), f(1280, 720, 30, 3),
                                      f(640, 360, 30, 4),   f(640, 480, 30, 5),  f(160, 120, 5, 6),
                                      f(176, 144, 30, 7)};
    std::vector<std::uint32_t> tags;
    for (const auto& c : fallbackCameraFormats(formats, formats[0]))
        tags.push_back(c.fourcc);
    // Tag 1 was refused. For 1280x720, tag 3 beats tag 2, which reaches only 10. Of the 640-wide
    // formats 640x360 is taken, and the smallest one, tag 6, counts despite its 5 a second. The
    // best wide format is tag 3 again, so it is not repeated.
    EXPECT_EQ(tags, (std::vector<std::uint32_t>{3, 4, 6}));
    // The refused format itself is never offered again; a camera with one format has nothing else.
    EXPECT_TRUE(fallbackCameraFormats({f(1280, 720)}, f(1280, 720)).empty());
}

TEST(PinnedFrameRate, NearThirtyElseHighest)
{
    // The upper ends of the ranges are compared: 30.2 is near thirty and beats 60, although the
    // first range also spans 30. In the next list neither end is near thirty, so the higher, 24,
    // is taken.
    EXPECT_EQ(pinnedFrameRate({1280, 720, 0, {{5, 60}, {5, 30.2}}}), 30.2);
    EXPECT_EQ(pinnedFrameRate({1280, 720, 0, {{24, 24}, {15, 15}}}), 24);
    EXPECT_FALSE(pinnedFrameRate({1280, 720, 0, {}}).has_value());
}

TEST(OwnVirtualCamera, HiddenByIdOrName)
{
    EXPECT_TRUE(isOwnVirtualCamera({"6E0C1F3A-9B5D-4C1E-8F2A-3D7B9E4A1C55", "Anything"}));
    EXPECT_TRUE(isOwnVirtualCamera({"/dev/video9", "Quillora"}));
    // The name has to match as a whole; merely beginning with it does not hide a camera.
    EXPECT_FALSE(isOwnVirtualCamera({"/dev/video0", "Quillora fan cam"}));
}

TEST(V4L2, ListsRealDevicesWhenPresent)
{
    // A machine without a camera skips the test instead of failing it.
    if (!std::filesystem::exists("/dev/video0"))
        GTEST_SKIP() << "no /dev/video0 on this machine";
    auto system = makeV4L2CameraSystem();
    for (const auto& cam : system->list()) {
        EXPECT_FALSE(cam.id.empty());
        EXPECT_FALSE(isOwnVirtualCamera(cam));
    }
}

}  // namespace
