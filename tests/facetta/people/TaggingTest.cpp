/*
 * Checks who is who in the picture: which face wears the filter, who is tagged to wear it too, and
 * which bystanders must not take it over. track() plays one frame: tagged people take their faces,
 * the wearer is picked from the rest, and the user's Person is updated or marked lost. Clicks come
 * in view coordinates and are matched against the faces of the last track(), so a test tracks
 * before it clicks. Box and coordinate geometry follow at the end.
 */
#include "facetta/people/Tagging.h"
#include "facetta/core/EngineClock.h"

#include "TestFaces.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <string>
#include <vector>

using namespace facetta;
using facetta::testing_faces::makeFace;

namespace {

using quillora::test::PrintTo;

// The engine's people state around one `Tagging`, stepped frame by frame on the offline clock
// (picture and view both 1920 × 1080, so a view point is the picture point over the size, y flipped).
class People : public testing::Test {
protected:
    Person me;
    bool mainOff = false;
    bool debug = false;
    std::vector<Face> lastFaces;
    Tagging tagging;
    EngineClock clock;
    std::int64_t frame = 0;

    const Face A = makeFace({500, 500}, 200);
    const Face B = makeFace({1400, 500}, 180);
    const Face C = makeFace({900, 800}, 160);
    const Face D = makeFace({300, 200}, 150);
    const Face E = makeFace({1600, 200}, 150);
    const Face cat = makeFace({1000, 300}, 160, true);

    void TearDown() override { unsetenv("QV_WEARERLOG"); }

    // Built anew for each step because time and frame number are set here once. me and mainOff are
    // reached through the view, so Tagging changes the fixture's own.
    PeopleView view()
    {
        PeopleView v{me, mainOff, lastFaces};
        v.now = clock.now(false, frame);
        v.measuredClock = v.now;
        v.frameIndex = frame;
        v.debug = debug;
        return v;
    }
    // A at (500, 500) becomes (0.2604, 0.5370). The offset is in picture pixels and added before
    // the flip, so a positive y moves the point up.
    static QPointF at(const Face& f, QPointF by = {})
    {
        const QPointF p = f.center + by;
        return {p.x() / 1920, 1 - p.y() / 1080};
    }
    // One new tracking result, handled as the frame process does: tagged people first, then the wearer.
    std::optional<Face> track(const std::vector<Face>& faces, bool full = true)
    {
        lastFaces = faces;
        auto v = view();
        // Returns the faces that no tagged person took. Passing on the full list instead would let
        // a tagged face become the wearer or a bystander.
        const auto rest = tagging.followTagged(v, faces);
        const auto wearer = tagging.pickWearer(v, rest, full);
        if (wearer)
            me.update(*wearer, v.measuredClock);
        else
            me.markLost(v.measuredClock, v.holdSeconds);
        ++frame;
        return wearer;
    }
    TagResult toggleTag(const Face& f)
    {
        auto v = view();
        const QPointF p = at(f);
        return tagging.toggleTag(v, p.x(), p.y());
    }
};

// ---------------------------------------------------------------- the wearer over time

TEST_F(People, WithoutAWearerTheFirstFaceWears)
{
    // A is larger than B but comes later, so the order in the list decides here and not the size.
    const auto w = track({B, A, C});
    ASSERT_TRUE(w);
    EXPECT_EQ(w->center, B.center);
    EXPECT_EQ(tagging.wearerAt, B.center);
}

TEST_F(People, PetsNeverWear)
{
    const auto w = track({cat, A});
    ASSERT_TRUE(w);
    EXPECT_EQ(w->center, A.center);
    // A pet is not taken even when it is the only face; the user counts as lost instead.
    EXPECT_FALSE(track({cat}));
}

TEST_F(People, WearerIsFollowedWhenSomeoneElseComesFirst)
{
    track({A, B});
    // About 32 px from where A was, while the larger face listed first is 400 px away.
    const Face moved = makeFace({530, 510}, 200);
    const Face big = makeFace({900, 500}, 400);
    const auto w = track({big, moved});
    ASSERT_TRUE(w);
    EXPECT_EQ(w->center, moved.center);
}

TEST_F(People, WearersFaceIsNeverMadeABystander)
{
    track({A, B});
    ASSERT_EQ(tagging.bystanders.size(), 1u);
    EXPECT_EQ(tagging.bystanders[0].c, B.center);
    EXPECT_EQ(tagging.bystanders[0].unseen, 0);
}

TEST_F(People, AfterTheWearerLeftABystanderNeverWearsButAStrangerDoes)
{
    track({A, B});
    // From the start of the loss to the last of these frames is 59 / 30 = 1.97 s, longer than the
    // hold. B is seen in each of them, so its bystander entry does not run out.
    for (int i = 0; i < 60; ++i)
        EXPECT_FALSE(track({B})) << "frame " << i;
    EXPECT_FALSE(me.placement);  // lost for longer than the hold time
    // Far from A's last place, so it is taken for being unknown and not for being near the old
    // wearer.
    const Face stranger = makeFace({200, 950}, 120);
    const auto w = track({B, stranger});
    ASSERT_TRUE(w);
    EXPECT_EQ(w->center, stranger.center);
}

TEST_F(People, BystanderSurvives45UnseenFullResultsNotThe46th)
{
    track({A, B});
    for (int i = 0; i < 45; ++i)
        track({A});
    ASSERT_EQ(tagging.bystanders.size(), 1u);
    EXPECT_EQ(tagging.bystanders[0].unseen, 45);
    track({A});
    EXPECT_TRUE(tagging.bystanders.empty());
}

TEST_F(People, PartialResultsLeaveBystandersAlone)
{
    // A partial result neither adds a bystander nor counts one as unseen. That is why 100 of them
    // below leave the count at 0, where 46 full ones would have removed the entry.
    track({A, B}, false);
    EXPECT_TRUE(tagging.bystanders.empty());
    track({A, B});
    ASSERT_EQ(tagging.bystanders.size(), 1u);
    for (int i = 0; i < 100; ++i)
        track({A}, false);
    ASSERT_EQ(tagging.bystanders.size(), 1u);
    EXPECT_EQ(tagging.bystanders[0].unseen, 0);
}

TEST_F(People, WearerLogWritesOneLinePerResult)
{
    setenv("QV_WEARERLOG", "", 1);
    testing::internal::CaptureStdout();
    track({A, B});
    // The fractions show how numbers are printed: 1410.7, 499.2 and 180.9 come out as 1410, 499
    // and 180, cut off and not rounded.
    track({A, makeFace({1410.7, 499.2}, 180.9)}, false);
    const std::string out = testing::internal::GetCapturedStdout();
    // Each line shows the state before the result is taken in: the first says placed false and has
    // no bystanders yet. The second lists B at its old place, because a partial result does not
    // move a bystander.
    EXPECT_EQ(out, "wearer 0 full people [\"500,500 w200\", \"1400,500 w180\"] mine 500 at 500 placed false by []\n"
                   "wearer 1 part people [\"500,500 w200\", \"1410,499 w180\"] mine 500 at 500 placed true by "
                   "[\"1400,500 w180 u0\"]\n");
}

TEST_F(People, NoWearerLogWithoutTheSwitch)
{
    testing::internal::CaptureStdout();
    track({A, B});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---------------------------------------------------------------- tagging

TEST_F(People, FourthTagIsFullUntilSomeoneIsUntagged)
{
    track({A, B, C, D, E});
    EXPECT_EQ(toggleTag(B), TagResult::added);
    EXPECT_EQ(toggleTag(C), TagResult::added);
    EXPECT_EQ(toggleTag(D), TagResult::added);
    EXPECT_EQ(toggleTag(E), TagResult::full);
    EXPECT_EQ(tagging.taggedCount(), Tagging::maxTagged);
    EXPECT_EQ(toggleTag(C), TagResult::removed);
    EXPECT_EQ(toggleTag(E), TagResult::added);
    // Removing C closed the gap, so the order is now B, D, E and the newest tag is at index 2.
    ASSERT_EQ(tagging.taggedCount(), 3);
    EXPECT_EQ(tagging.tagged[2].anchor, E.center);
    EXPECT_EQ(tagging.tagged[2].size, E.faceW);
    EXPECT_TRUE(tagging.tagged[2].person.placement);  // given its face once
    tagging.untagAll();
    EXPECT_EQ(tagging.taggedCount(), 0);
}

TEST_F(People, TaggingAPetKeepsItsKind)
{
    track({A, cat});
    EXPECT_EQ(toggleTag(cat), TagResult::added);
    EXPECT_TRUE(tagging.tagged[0].isPet);
}

TEST_F(People, ClickOnTheUserAnswersYou)
{
    track({A, B});
    EXPECT_EQ(toggleTag(A), TagResult::you);
    EXPECT_EQ(tagging.taggedCount(), 0);
}

TEST_F(People, EmptyBackgroundIsNoFaceAndDebugSaysWhere)
{
    track({A, B});
    // Only the centre of this face is used, as a spot with nobody near it.
    EXPECT_EQ(toggleTag(makeFace({1800, 1000})), TagResult::noFace);
    debug = true;
    testing::internal::CaptureStdout();
    auto v = view();
    // In picture pixels this is 0.9375 × 1920 = 1800 and (1 - 0.5) × 1080 = 540, the point named
    // in the debug line.
    EXPECT_EQ(tagging.toggleTag(v, 0.9375, 0.5), TagResult::noFace);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "noFace at (1800.0, 540.0) [((500.0, 500.0), 200.0), ((1400.0, 500.0), 180.0)]\n");
}

TEST_F(People, TaggedPeopleFollowTheirFacesAndHoldThroughLosses)
{
    track({A, B});
    ASSERT_EQ(toggleTag(B), TagResult::added);
    const Face bMoved = makeFace({1450, 520}, 185);
    track({A, bMoved});
    // Anchor and size are taken from the raw face at once, without smoothing, so the next match
    // starts from the latest place.
    EXPECT_EQ(tagging.tagged[0].anchor, bMoved.center);
    EXPECT_EQ(tagging.tagged[0].size, 185);
    // The tagged face was taken first, so it is no wearer candidate and no new bystander.
    EXPECT_EQ(tagging.wearerAt, A.center);
    // Gone: held for the hold time, then without a placement but still tagged.
    for (int i = 0; i < 30; ++i)
        track({A});
    // The loss is 29 / 30 s old here, within the hold; the second loop brings it to 59 / 30 s,
    // past it.
    EXPECT_TRUE(tagging.tagged[0].person.placement);
    EXPECT_EQ(tagging.drawnTagged().size(), 1u);
    for (int i = 0; i < 30; ++i)
        track({A});
    EXPECT_FALSE(tagging.tagged[0].person.placement);
    EXPECT_TRUE(tagging.drawnTagged().empty());
    // The tag outlives the placement, so the face can be found again later without another click.
    EXPECT_EQ(tagging.taggedCount(), 1);
    // Back near its anchor: the person wears again.
    track({A, bMoved});
    EXPECT_TRUE(tagging.tagged[0].person.placement);
}

struct HitCase {
    const char* name;
    int who;  // 0 = the user (A), 1 = tagged (B), 2 = other (C), 3 = nobody
    PersonHit hit;
};

class PersonAtPoint : public People, public testing::WithParamInterface<HitCase> {};

TEST_P(PersonAtPoint, TellsWhoIsUnderThePoint)
{
    track({A, B, C});
    ASSERT_EQ(toggleTag(B), TagResult::added);
    const Face* faces[] = {&A, &B, &C};
    // The point lies 10 px right of and 10 px below the centre, as a hit must not need the exact
    // centre. The index 3 has no face in the array and takes a fixed point instead, (1900.8,
    // 1058.4) in the picture.
    const QPointF p = GetParam().who < 3 ? at(*faces[GetParam().who], {10, -10}) : QPointF(0.99, 0.02);
    EXPECT_EQ(tagging.personAt(view(), p.x(), p.y()), GetParam().hit);
}

INSTANTIATE_TEST_SUITE_P(Points, PersonAtPoint,
                         testing::Values(HitCase{"User", 0, PersonHit::me}, HitCase{"Tagged", 1, PersonHit::tagged},
                                         HitCase{"Other", 2, PersonHit::other},
                                         HitCase{"Nobody", 3, PersonHit::none}),
                         quillora::test::RowName());

TEST_F(People, ToggleAtOnTheUserSwitchesTheOwnFilter)
{
    track({A, B});
    const QPointF p = at(A);
    auto v = view();
    // On the user the answer is about the own filter: removed means it is now off, added that it
    // is on again. The same view serves both clicks, because it reaches the live mainOff.
    EXPECT_EQ(tagging.toggleAt(v, p.x(), p.y()), TagResult::removed);
    EXPECT_TRUE(mainOff);
    EXPECT_EQ(tagging.toggleAt(v, p.x(), p.y()), TagResult::added);
    EXPECT_FALSE(mainOff);
    const QPointF nobody = at(makeFace({1800, 1000}));
    EXPECT_EQ(tagging.toggleAt(v, nobody.x(), nobody.y()), TagResult::noFace);
    const QPointF b = at(B);
    EXPECT_EQ(tagging.toggleAt(v, b.x(), b.y()), TagResult::added);
    EXPECT_EQ(tagging.toggleAt(v, b.x(), b.y()), TagResult::removed);
}

TEST_F(People, TagAtNeverSwitchesTheOwnFilterOff)
{
    track({A, B});
    const QPointF p = at(A);
    auto v = view();
    // With the own filter already on there is nothing to do, and the answer is you. Only when it
    // is off does tagAt() switch it on and answer added.
    EXPECT_EQ(tagging.tagAt(v, p.x(), p.y()), TagResult::you);
    EXPECT_FALSE(mainOff);
    EXPECT_EQ(tagging.taggedCount(), 0);
    mainOff = true;
    EXPECT_EQ(tagging.tagAt(v, p.x(), p.y()), TagResult::added);
    EXPECT_FALSE(mainOff);
}

// setTagAt() is told the wanted end state, so asking for what is already so gives the same answer
// and changes nothing: TaggedOn answers added and stays at 1, and OtherOff answers removed for
// somebody who was never tagged.
struct SetTagCase {
    const char* name;
    int who;  // 0 user, 1 tagged, 2 other, 3 nobody
    bool on;
    TagResult result;
    // B is tagged before each case, so 1 means that the number of tags did not change.
    int taggedAfter;
    bool mainOffAfter;
};

class SetTagAt : public People, public testing::WithParamInterface<SetTagCase> {};

TEST_P(SetTagAt, GivesOrTakesTheFace)
{
    const auto& c = GetParam();
    track({A, B, C});
    ASSERT_EQ(toggleTag(B), TagResult::added);
    const Face* faces[] = {&A, &B, &C};
    const QPointF p = c.who < 3 ? at(*faces[c.who]) : QPointF(0.99, 0.02);
    auto v = view();
    EXPECT_EQ(tagging.setTagAt(v, c.on, p.x(), p.y()), c.result);
    EXPECT_EQ(tagging.taggedCount(), c.taggedAfter);
    EXPECT_EQ(mainOff, c.mainOffAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetTagAt,
                         testing::Values(SetTagCase{"UserOn", 0, true, TagResult::added, 1, false},
                                         SetTagCase{"UserOff", 0, false, TagResult::removed, 1, true},
                                         SetTagCase{"TaggedOn", 1, true, TagResult::added, 1, false},
                                         SetTagCase{"TaggedOff", 1, false, TagResult::removed, 0, false},
                                         SetTagCase{"OtherOn", 2, true, TagResult::added, 2, false},
                                         SetTagCase{"OtherOff", 2, false, TagResult::removed, 1, false},
                                         SetTagCase{"NobodyOn", 3, true, TagResult::noFace, 1, false}),
                         quillora::test::RowName());

// ---------------------------------------------------------------- choosing the wearer

TEST_F(People, ChoosingAPetIsRefused)
{
    track({A, cat});
    auto v = view();
    const QPointF p = at(cat);
    EXPECT_FALSE(tagging.chooseWearer(v, p.x(), p.y()));
    // A refusal must leave the state as it was, so the old wearer and the placement are both still
    // there.
    EXPECT_EQ(tagging.wearerAt, A.center);
    EXPECT_TRUE(me.placement);
}

TEST_F(People, ChoosingATaggedPersonUntagsItAndTheOldWearerBecomesABystander)
{
    track({A, B});
    // Drops the entry that track() made for B, so that the single entry checked below can only be
    // the one added by chooseWearer().
    tagging.bystanders.clear();
    ASSERT_EQ(toggleTag(B), TagResult::added);
    mainOff = true;
    auto v = view();
    const QPointF p = at(B);
    EXPECT_TRUE(tagging.chooseWearer(v, p.x(), p.y()));
    // With the tag left in place, followTagged() would go on taking B's face before the wearer is
    // picked.
    EXPECT_EQ(tagging.taggedCount(), 0);
    EXPECT_EQ(tagging.wearerAt, B.center);
    EXPECT_FALSE(mainOff);
    // Dropped so that smoothing starts afresh on B instead of gliding over from A.
    EXPECT_FALSE(me.placement);
    ASSERT_EQ(tagging.bystanders.size(), 1u);
    EXPECT_EQ(tagging.bystanders[0].c, A.center);
    EXPECT_EQ(tagging.bystanders[0].size, A.faceW);
    // From now on B wears and A, the bystander, does not.
    const auto w = track({A, B});
    ASSERT_TRUE(w);
    // A comes first in the list, so B is chosen by the stored position and not by the order.
    EXPECT_EQ(w->center, B.center);
}

TEST_F(People, ResetWearerForgetsWhereAndWho)
{
    track({A, B});
    tagging.resetWearer();
    EXPECT_FALSE(tagging.wearerAt);
    EXPECT_TRUE(tagging.bystanders.empty());
}

// ---------------------------------------------------------------- assign-mode boxes

TEST_F(People, BoxesAreOffWhileTheFilterDrawsNothing)
{
    track({A, B});
    ASSERT_EQ(toggleTag(B), TagResult::added);
    // peopleBoxes() returns what the last update stored, so the update has to come first. The
    // false says that the filter draws nothing, which overrules both the wearer and the tag.
    tagging.updatePeopleBoxes(view(), false);
    const auto boxes = tagging.peopleBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_FALSE(boxes[0].on);
    EXPECT_FALSE(boxes[1].on);
}

TEST_F(People, BoxesMarkTheUserAndTaggedPeople)
{
    const Face middle = makeFace({960, 540}, 200);
    track({middle, B, C});
    ASSERT_EQ(toggleTag(C), TagResult::added);
    tagging.updatePeopleBoxes(view(), true);
    auto boxes = tagging.peopleBoxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_TRUE(boxes[0].on);
    EXPECT_FALSE(boxes[1].on);
    EXPECT_TRUE(boxes[2].on);
    // A box is 1.5 face widths on each side: 200 px gives 300, from 810 to 1110 in x. In the view
    // y runs down, so the box starts at the upper picture edge: 1 - 690 / 1080 = 0.361.
    EXPECT_NEAR(boxes[0].rect.x(), (960 - 150) / 1920.0, 1e-12);
    EXPECT_NEAR(boxes[0].rect.y(), 1 - (540 + 150) / 1080.0, 1e-12);
    EXPECT_NEAR(boxes[0].rect.width(), 300 / 1920.0, 1e-12);
    EXPECT_NEAR(boxes[0].rect.height(), 300 / 1080.0, 1e-12);
    mainOff = true;
    tagging.updatePeopleBoxes(view(), true);
    boxes = tagging.peopleBoxes();
    // mainOff switches off only the user's box; C is tagged and keeps its own.
    EXPECT_FALSE(boxes[0].on);
    EXPECT_TRUE(boxes[2].on);
}

// A face the last full result lost is held for clicks, but boxed only while it is seen.
TEST_F(People, HeldFacesAreClickableButGetNoBox)
{
    track({A, B});
    // One age per face, in the order of lastFaces; the 3 marks B as held and not seen just now.
    // The view takes only a pointer, so the vector has to outlive it.
    const std::vector<int> ages{0, 3};
    auto v = view();
    v.faceAges = &ages;
    tagging.updatePeopleBoxes(v, true);
    const auto boxes = tagging.peopleBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NEAR(boxes[0].rect.center().x(), A.center.x() / 1920, 1e-9);
    const QPointF p = at(B);
    EXPECT_EQ(tagging.personAt(v, p.x(), p.y()), PersonHit::other);
}

TEST(TaggingGeometry, OverlapsUsesTheLargerWidth)
{
    const Face big = makeFace({0, 0}, 300), small = makeFace({250, 0}, 100), far = makeFace({400, 0}, 100);
    // The centres are 250 px apart, near enough for a width of 300 but not for 100. Both orders
    // are tried, as it must not matter which of the faces is in the list.
    EXPECT_TRUE(Tagging::overlapsAny({big}, small));
    EXPECT_TRUE(Tagging::overlapsAny({small}, big));
    EXPECT_FALSE(Tagging::overlapsAny({big}, far));
    EXPECT_FALSE(Tagging::overlapsAny({}, far));
}

struct ViewCase {
    const char* name;
    QSizeF src, dst;
    // The view point is a share of the view with y down, the picture point is in pixels with y up.
    QPointF view, picture;
};

class ViewToPicture : public testing::TestWithParam<ViewCase> {};

TEST_P(ViewToPicture, FillsTheViewAndCrops)
{
    const auto& c = GetParam();
    const QPointF p = Tagging::pictureFromView(c.view.x(), c.view.y(), c.src, c.dst);
    EXPECT_NEAR(p.x(), c.picture.x(), 1e-9);
    EXPECT_NEAR(p.y(), c.picture.y(), 1e-9);
}

// The picture is scaled to cover the view. For SquareViewCropsSides the scale is max(1000 / 1280,
// 1000 / 720) = 1.389, so 720 of the 1280 px fit in the width and (1280 - 720) / 2 = 280 px are
// cut from each side: x from 0 to 1 runs from 280 to 1000. Points outside the view are not
// clamped: -0.5 × 1920 = -960.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ViewToPicture,
    testing::Values(ViewCase{"SameSizeTopLeft", {1920, 1080}, {1920, 1080}, {0, 0}, {0, 1080}},
                    ViewCase{"SameSizeCentre", {1920, 1080}, {1920, 1080}, {0.5, 0.5}, {960, 540}},
                    ViewCase{"SmallerView", {1920, 1080}, {960, 540}, {0.25, 0.75}, {480, 270}},
                    ViewCase{"SquareViewCropsSides", {1280, 720}, {1000, 1000}, {0, 0}, {280, 720}},
                    ViewCase{"SquareViewRightEdge", {1280, 720}, {1000, 1000}, {1, 1}, {1000, 0}},
                    ViewCase{"OutsideTheView", {1920, 1080}, {1920, 1080}, {-0.5, 1.5}, {-960, -540}}),
    quillora::test::RowName());

}  // namespace
