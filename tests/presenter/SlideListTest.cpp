/*
 * Checks the ordered slide list and the decisions made around it: reordering, adding and taking
 * out, numbering, what follows when a video ends, and where playback resumes. The list tests seed
 * a settings store first and build the SlideList over it, as the list takes its ids from there.
 * Changes are then checked on the list, in the store's arrays, or through a second list opened on
 * the same file. The last two tests cover free functions that need no store.
 */
#include "presenter/SlideList.h"

#include "platform/Defaults.h"
#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace presenter {
namespace {

using quillora::test::PrintTo;
using Ids = std::vector<std::string>;

// A slide list over a settings store that is kept in memory only.
struct Slides {
    platform::Defaults store{""};
    // Optional because the store must be filled before the list is built. Declared after the
    // store, so it is destroyed first.
    std::optional<SlideList> list;

    explicit Slides(const Ids& ids = {})
    {
        store.set("presenterSlides", ids);
        list.emplace(store);
    }
};

// The order in after is expected twice: from the list itself and from the store.
struct MoveRow {
    const char* name;
    const char* dragged;
    const char* target;
    Ids after;
};

class SlideMove : public ::testing::TestWithParam<MoveRow> {};

TEST_P(SlideMove, ReordersAndStores)
{
    const MoveRow& row = GetParam();
    Slides s({"A", "B", "C"});
    s.list->move(row.dragged, row.target);
    EXPECT_EQ(s.list->slides(), row.after);
    EXPECT_EQ(s.store.stringArray("presenterSlides"), row.after);
}

// The dragged slide takes the place the target had. In A B C, A dropped on C gives B C A, and C
// dropped on A gives C A B. If either id is unknown, or both are the same, the order stays.
INSTANTIATE_TEST_SUITE_P(Cases, SlideMove,
                         ::testing::Values(MoveRow{"forward_lands_after_the_target", "A", "C", {"B", "C", "A"}},
                                           MoveRow{"back_lands_before_the_target", "C", "A", {"C", "A", "B"}},
                                           MoveRow{"next_neighbour", "A", "B", {"B", "A", "C"}},
                                           MoveRow{"onto_itself", "B", "B", {"A", "B", "C"}},
                                           MoveRow{"unknown_dragged", "X", "A", {"A", "B", "C"}},
                                           MoveRow{"unknown_target", "A", "X", {"A", "B", "C"}}),
                         quillora::test::RowName{});

TEST(SlideList, AddsOnceAndKeepsTheListAcrossRestarts)
{
    quillora::test::TempDir dir;
    const auto file = dir.path / "settings.json";
    {
        // This store and list end with the block, so the pair below can only know what was written
        // to the file.
        platform::Defaults store(file);
        SlideList list(store);
        EXPECT_TRUE(list.arms());  // on when never chosen
        EXPECT_TRUE(list.add("A.png"));
        EXPECT_TRUE(list.add("B.mp4"));
        // A second add of the same id is refused and leaves the list as it was.
        EXPECT_FALSE(list.add("A.png"));
        list.markSlideOnly("B.mp4");
        list.setLoop(true);
        list.setArms(false);
    }
    platform::Defaults store(file);
    SlideList list(store);
    EXPECT_EQ(list.slides(), (Ids{"A.png", "B.mp4"}));
    EXPECT_EQ(list.slideOnly(), (std::set<std::string>{"B.mp4"}));
    EXPECT_TRUE(list.loop());
    // Never set above, so this is the default: off, unlike arms().
    EXPECT_FALSE(list.advance());
    EXPECT_FALSE(list.arms());
}

// The second argument of remove() is the live background. The result doesn't tell whether a slide
// went: it is true only when the caller should now delete the background as well.
TEST(SlideList, TakingOutKeepsTheLiveSlideAndAsksToDeleteSlideOnlyOnes)
{
    // add() refuses duplicates, but a stored list can still hold one, like A here.
    Slides s({"A", "B", "A", "C"});
    s.list->markSlideOnly("C");

    EXPECT_FALSE(s.list->remove("B", "B"));  // the live slide can't be taken out
    EXPECT_EQ(s.list->slides(), (Ids{"A", "B", "A", "C"}));

    // Both entries of A go in one call, which leaves B and C.
    EXPECT_FALSE(s.list->remove("A", "B"));  // an ordinary background: only the slide goes
    EXPECT_EQ(s.list->slides(), (Ids{"B", "C"}));

    EXPECT_TRUE(s.list->remove("C", "B"));  // slide-only: the caller deletes the background
    EXPECT_EQ(s.store.stringArray("presenterSlides"), (Ids{"B"}));

    // The slide-only mark has its own call and its own key in the store; forget() has to clear
    // both the set in memory and the stored array.
    s.list->forget("C");
    EXPECT_TRUE(s.list->slideOnly().empty());
    EXPECT_EQ(s.store.stringArray("slideOnlyBackgrounds"), Ids{});
}

// The order comes from the slide list and not from the entries passed in: B, C, A come back as A,
// C, B.
TEST(SlideList, SkipsStaleIdsInTheNumberingButKeepsThemStored)
{
    struct Entry {
        std::string id;
    };
    // No entry has the id "gone", so it gets no number, yet it keeps its place in the stored list.
    Slides s({"A", "gone", "C", "B"});
    const std::vector<Entry> entries{{"B"}, {"C"}, {"A"}};
    std::vector<std::string> shown;
    for (const Entry& e : s.list->shown(entries))
        shown.push_back(e.id);
    EXPECT_EQ(shown, (Ids{"A", "C", "B"}));  // slide 3 became slide 2
    EXPECT_EQ(s.list->slides().size(), 4u);
}

// slide is the zero-based index of the slide whose video ended, or empty when the background is no
// slide. next matters only for showSlide; the other rows hold -1.
struct EndRow {
    const char* name;
    bool presenter, loop, advance;
    std::optional<int> slide;
    SlideList::VideoEnd::Kind kind;
    int next;
};

class SlideVideoEnd : public ::testing::TestWithParam<EndRow> {};

// The list holds three slides and 3 is passed as their count, so index 2 is the last.
TEST_P(SlideVideoEnd, AdvancesLoopsOrPauses)
{
    const EndRow& row = GetParam();
    Slides s({"A", "B", "C"});
    s.list->setLoop(row.loop);
    s.list->setAdvance(row.advance);
    const auto end = s.list->videoEnded(row.presenter, row.slide, 3);
    EXPECT_EQ(end.kind, row.kind);
    // The slide number is compared only for showSlide, the one kind that goes to another slide.
    if (row.kind == SlideList::VideoEnd::Kind::showSlide) {
        EXPECT_EQ(end.slide, row.next);
    }
}

using Kind = SlideList::VideoEnd::Kind;
// Advance wins while a next slide exists: index 1 of 3 goes to 2. At index 2, or with no slide at
// all, the loop switch decides between restart and pause. With the presenter off the video
// restarts even though loop is false.
INSTANTIATE_TEST_SUITE_P(
    Cases, SlideVideoEnd,
    ::testing::Values(EndRow{"advance_to_the_next", true, false, true, 1, Kind::showSlide, 2},
                      EndRow{"advance_at_the_last_loops", true, true, true, 2, Kind::restart, -1},
                      EndRow{"advance_at_the_last_pauses", true, false, true, 2, Kind::pause, -1},
                      EndRow{"loop_without_advance", true, true, false, 0, Kind::restart, -1},
                      EndRow{"neither_pauses", true, false, false, 0, Kind::pause, -1},
                      EndRow{"no_slide_follows_loop", true, false, true, std::nullopt, Kind::pause, -1},
                      EndRow{"presenter_off_loops", false, false, true, 0, Kind::restart, -1}),
    quillora::test::RowName{});

// A restart needs both the id that is already live and a true last argument; with either one
// missing, the slide is selected in the ordinary way.
TEST(SlideShow, RestartsTheLiveVideoSlideAndSelectsAnyOther)
{
    using Kind = ShowSlide::Kind;
    const Ids shown{"A.png", "B.mp4", "C.png"};
    EXPECT_EQ(showSlide(1, shown, "B.mp4", true).kind, Kind::restartVideo);  // slide 2 again: from 0
    EXPECT_EQ(showSlide(1, shown, "B.mp4", false).kind, Kind::select);
    EXPECT_EQ(showSlide(2, shown, "B.mp4", true).id, "C.png");
    EXPECT_EQ(showSlide(0, shown, "A.png", false).kind, Kind::select);  // a picture is selected anew
    // Three slides have the indexes 0 to 2, so 3 and -1 do nothing. An empty list has no valid
    // index, not even 0.
    EXPECT_EQ(showSlide(3, shown, "B.mp4", true).kind, Kind::nothing);
    EXPECT_EQ(showSlide(-1, shown, "B.mp4", true).kind, Kind::nothing);
    EXPECT_EQ(showSlide(0, {}, "none", false).kind, Kind::nothing);
}

// The arguments are the length and the position in seconds. 0.03 s before the end counts as the
// end and 1 s does not, so the tolerance lies between the two.
TEST(SlidePlayback, PlaysFromTheStartOnlyAtTheEnd)
{
    EXPECT_TRUE(playFromStart(10, 9.97));  // paused 0.03 s before the end
    EXPECT_TRUE(playFromStart(10, 10));
    EXPECT_FALSE(playFromStart(10, 9));  // a second before: resume there
    // An infinite or NaN length has no end to be near, so playback resumes where it is.
    EXPECT_FALSE(playFromStart(std::numeric_limits<double>::infinity(), 5));
    EXPECT_FALSE(playFromStart(std::numeric_limits<double>::quiet_NaN(), 5));
}

}  // namespace
}  // namespace presenter
