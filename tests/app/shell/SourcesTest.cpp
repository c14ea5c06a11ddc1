// What the badge says for each source, which camera the chip stands for, and the chips' names.
#include "app/SourcesStrip.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

using pipeline::CameraInfo;
using pipeline::Source;

struct BadgeCase {
    const char* name;
    Source source;
    const char* label;
    const char* tooltip;
    // Camera and no source both show a dot, so the colour alone tells those two marks apart; a
    // video has a film mark instead.
    app::CallStatus::Mark mark;
};

class CallStatusBadge : public testing::TestWithParam<BadgeCase> {};

TEST_P(CallStatusBadge, LabelTooltipAndMark)
{
    const auto& c = GetParam();
    const auto s = app::callStatusBadge(c.source);
    EXPECT_EQ(s.label, c.label);
    EXPECT_EQ(s.tooltip, c.tooltip);
    EXPECT_EQ(s.mark, c.mark);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallStatusBadge,
    testing::Values(BadgeCase{"Camera", Source::camera("Desk", "usb-1"), "LIVE", "The call sees your camera.",
                              app::CallStatus::Mark::greenDot},
                    BadgeCase{"Video", Source::video("/m/clip.mp4"), "VIDEO", "The call sees the video playing here.",
                              app::CallStatus::Mark::film},
                    BadgeCase{"None", Source::none(), "CAMERA OFF", "Nothing is being sent to the call.",
                              app::CallStatus::Mark::greyDot}),
    quillora::test::RowName());

// The remembered id is a preference, not a promise: "b" picks the second camera while it is
// listed, but "gone", like no id at all, falls back to the first. With an empty list there is no
// camera to return even if an id is remembered, so callers must check the result before using it.
TEST(CameraChip, LastChosenWhenListedElseFirst)
{
    const std::vector<CameraInfo> cams = {{"a", "Front"}, {"b", "Desk"}};
    EXPECT_EQ(app::chipCamera(cams, std::nullopt)->id, "a");
    EXPECT_EQ(app::chipCamera(cams, std::string("b"))->id, "b");
    EXPECT_EQ(app::chipCamera(cams, std::string("gone"))->id, "a");
    EXPECT_FALSE(app::chipCamera({}, std::string("b")));
}

// Just the text after the last dot goes, so "talk.final.mov" keeps its inner dot and becomes
// "talk.final". A name with no dot is kept whole.
TEST(VideoChip, NameIsTheFileWithoutItsLastExtension)
{
    EXPECT_EQ(app::videoChipName("/home/me/Movies/holiday.mp4"), "holiday");
    EXPECT_EQ(app::videoChipName("/m/talk.final.mov"), "talk.final");
    EXPECT_EQ(app::videoChipName("/m/noext"), "noext");
}
