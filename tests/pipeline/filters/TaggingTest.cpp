// People tagging: Assign mode and plain clicks, answered by a scripted engine on its own queue.
#include "tests/support/FilterStateFixture.h"

#include <functional>

using namespace pipeline;
using namespace pipeline::testing;
using facetta::PersonHit;

namespace {

// Checks what a click on a person does and says, both as a plain click and in Assign mode. A click
// goes from the state to the scripted engine, which answers from its own queue, and the answer
// comes back on the main thread as a status line, a tagged count and the main person's on or off.
// The tests set up the engine's answer in people first, then click and compare. Where no question
// should be asked, they drain the queue before looking at the recorded calls.
class Tagging : public FilterFixture {
protected:
    // Runs one click and waits for its reply on the main thread.
    void click(bool assign)
    {
        // The wait below ends at the first non-empty line, so an older sentence left here would
        // end it before the reply arrived.
        statusLine.clear();
        if (assign)
            state->assignPersonAt(0.5, 0.5);
        else
            state->tagPersonAt(0.5, 0.5);
        // A failed assertion here leaves only this helper; the calling test goes on with its own
        // checks.
        ASSERT_TRUE(pumpUntil([&] { return !statusLine.isEmpty(); }));
    }
};

// The values before are given to the scripted engine, and the line and the values after are what
// the state should show once the reply is in.
struct ReplyRow {
    const char* name;
    bool assign;
    PersonHit hit;
    int taggedBefore;
    bool offBefore;
    const char* line;
    int taggedAfter;
    bool offAfter;
};
class TagReplies : public Tagging, public ::testing::WithParamInterface<ReplyRow> {};

TEST_P(TagReplies, SayWhatHappened)
{
    const auto& r = GetParam();
    // The answer has to be set before the click, since the engine reads it on its own queue.
    people.hit = r.hit;
    people.tagged = r.taggedBefore;
    people.off = r.offBefore;
    click(r.assign);
    EXPECT_EQ(statusLine.toStdString(), r.line);
    EXPECT_EQ(state->taggedCount(), r.taggedAfter);
    EXPECT_EQ(state->mainOff(), r.offAfter);
}

// The limit is three tagged people plus you, which is why a plain click speaks of 3 and Assign of
// 4 while the count is 3 in both rows. Clicking yourself never changes the count; it can only
// switch you on or off. A refused click or one without a face leaves both values alone.
INSTANTIATE_TEST_SUITE_P(
    Rows, TagReplies,
    ::testing::Values(
        ReplyRow{"PlainAdds", false, PersonHit::other, 0, false,
                 "Tagged: they wear your filter too. Click their face again to undo.", 1, false},
        ReplyRow{"PlainRemoves", false, PersonHit::tagged, 2, false, "Untagged.", 1, false},
        ReplyRow{"PlainOnYou", false, PersonHit::me, 0, false,
                 "That's you. Click someone else's face to give them your filter.", 0, false},
        ReplyRow{"PlainFullNamesThree", false, PersonHit::other, 3, false,
                 "Up to 3 people can be tagged. Click one of them to untag them first.", 3, false},
        ReplyRow{"PlainNoFace", false, PersonHit::none, 0, false, "No face there. Click right on someone's face.", 0,
                 false},
        ReplyRow{"PlainOnYouWhileOffTurnsItOn", false, PersonHit::me, 0, true,
                 "Tagged: they wear your filter too. Click their face again to undo.", 0, false},
        ReplyRow{"AssignAdds", true, PersonHit::other, 0, false, "On. Click them again to take it off.", 1, false},
        ReplyRow{"AssignFullNamesFour", true, PersonHit::other, 3, false,
                 "4 people can wear it at once. Take it off someone first.", 3, false},
        ReplyRow{"AssignOnYouTurnsOff", true, PersonHit::me, 0, false, "Off for that person.", 0, true},
        ReplyRow{"AssignOnYouTurnsOn", true, PersonHit::me, 0, true, "On. Click them again to take it off.", 0,
                 false},
        ReplyRow{"AssignNoFace", true, PersonHit::none, 1, false, "No face there. Click inside a box.", 1, false}),
    RowName{});

TEST_F(Tagging, NoSourceSaysNothing)
{
    source = false;
    statusLine = "before";
    state->tagPersonAt(0.5, 0.5);
    state->assignPersonAt(0.5, 0.5);
    // Nothing is expected, so there is no reply to wait for. Draining the queue and then running
    // the main thread's events gives a stray reply time to show up.
    frames.sync([] {});
    quillora::test::pumpQtEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(statusLine, "before");
    EXPECT_TRUE(people.calls.empty());
}

TEST_F(Tagging, PlainClickWithoutAnEffectAsksNothing)
{
    state->setEffect(Effect::none);
    state->tagPersonAt(0.5, 0.5);
    // The sentence is there right after the call, without waiting, because the state answers this
    // click itself.
    EXPECT_EQ(statusLine, "Pick a filter first, then click someone's face to give it to them too.");
    frames.sync([] {});
    EXPECT_TRUE(people.calls.empty());
}

// A wig, worn items or a 3D head are given to tagged people too: with any of them on, a plain click
// tags as with a face, and "pick a filter" would be wrong.
TEST_F(Tagging, PlainClickWithOnlyWornThingsTagsThem)
{
    struct Row {
        const char* name;
        std::function<void(FilterState&)> wear;
    };
    const Row rows[] = {
        {"wig and hat",
         [](FilterState& s) {
             s.setWig(facetta::Wig::bob);
             s.setWorn({{AccessoryKind::hat, "tophat"}});
         }},
        {"glasses",
         [](FilterState& s) {
             s.setWorn({{AccessoryKind::glasses, "round"}});
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts from nothing worn, so the second one can't pass thanks to the wig or hat
        // of the first.
        state->setEffect(Effect::none);
        state->setWig(facetta::Wig::none);
        state->setWorn({});
        r.wear(*state);
        people.calls.clear();
        people.hit = PersonHit::other;
        people.tagged = 0;
        click(false);
        EXPECT_EQ(statusLine, "Tagged: they wear your filter too. Click their face again to undo.");
        EXPECT_FALSE(people.calls.empty());
    }
}

TEST_F(Tagging, PickAFilterGoesOnceSomethingIsPicked)
{
    state->setEffect(Effect::none);
    state->tagPersonAt(0.5, 0.5);
    ASSERT_EQ(statusLine, "Pick a filter first, then click someone's face to give it to them too.");
    state->set(pipeline::Param::look, facetta::Look::natural);  // nothing a tagged person could wear
    EXPECT_EQ(statusLine, "Pick a filter first, then click someone's face to give it to them too.");
    // A hat is something a tagged person can wear, so the hint no longer holds and is removed
    // without another click.
    state->setWorn({{AccessoryKind::hat, "tophat"}});
    EXPECT_EQ(statusLine, "");

    // A sentence that took its place meanwhile stays.
    state->setWorn({});
    state->tagPersonAt(0.5, 0.5);
    ASSERT_EQ(statusLine, "Pick a filter first, then click someone's face to give it to them too.");
    statusLine = "Video: sample.mp4";
    // The effect would remove the hint, but the line no longer holds it, so the newer text stays.
    state->setEffect(Effect::turvel);
    EXPECT_EQ(statusLine, "Video: sample.mp4");
}

TEST_F(Tagging, AssignWithoutAnEffectChoosesTheWearer)
{
    state->setEffect(Effect::none);
    state->setPeopleMode(true);
    EXPECT_EQ(statusLine, "Pick a face first, then click the people who should wear it.");
    EXPECT_TRUE(settings.showPeople);
    // Starting with the main person off shows that choosing a wearer by click also turns the
    // filter back on.
    people.off = true;
    click(true);
    EXPECT_EQ(statusLine, "That person wears it now.");
    EXPECT_FALSE(state->mainOff());
    people.faceThere = false;
    click(true);
    EXPECT_EQ(statusLine, "No face there. Click inside a box.");
}

// With an effect on, the hint explains putting it on and off; without one, it asks for a face
// first.
TEST_F(Tagging, AssignModeHintWithAnEffect)
{
    state->setPeopleMode(true);
    EXPECT_EQ(statusLine, "Click a person to put the filter on them or take it off. Green = wearing it.");
    statusLine.clear();
    state->setPeopleMode(false);
    EXPECT_EQ(statusLine, "");
}

// However Assign ends (its switch, or Escape and a click outside, which end it here), its sentences
// go and what the status line said before comes back; a sentence from elsewhere meanwhile stays.
TEST_F(Tagging, AssignSentencesGoWhenTheModeEnds)
{
    // Both ways of ending run through the same three cases, so they have to treat the status line
    // alike.
    const std::function<void(FilterState&)> ends[] = {[](FilterState& s) { s.setPeopleMode(false); },
                                                      [](FilterState& s) { s.endAssignMode(); }};
    for (const auto& end : ends) {
        statusLine = "Video: sample.mp4";
        state->setPeopleMode(true);
        // Turning the mode on twice must not take its own hint for the earlier line, or ending
        // would bring back the hint and not the video's name.
        state->setPeopleMode(true);
        end(*state);
        EXPECT_EQ(statusLine, "Video: sample.mp4");

        state->setPeopleMode(true);
        // The helper empties the line before clicking, yet the video's name returns below, so it
        // has to be remembered from when the mode began.
        click(true);
        EXPECT_EQ(statusLine, "On. Click them again to take it off.");
        end(*state);
        EXPECT_EQ(statusLine, "Video: sample.mp4") << "a click's answer goes too";

        state->setPeopleMode(true);
        statusLine = "Recording saved.";
        end(*state);
        EXPECT_EQ(statusLine, "Recording saved.");
    }
}

TEST_F(Tagging, UntagAllIsZeroAtOnceAndSaysNothing)
{
    people.tagged = 2;
    click(false);
    // The engine held two tagged people and this click added a third.
    EXPECT_EQ(state->taggedCount(), 3);
    statusLine.clear();
    state->untagAll();
    // The state's count drops without waiting for the engine, whose own count is checked only
    // after its queue has been drained.
    EXPECT_EQ(state->taggedCount(), 0);
    EXPECT_EQ(statusLine, "");
    frames.sync([] {});
    EXPECT_EQ(people.tagged, 0);
}

TEST_F(Tagging, EndingAssignModeIsStamped)
{
    state->setPeopleMode(true);
    // The clock moves after the mode begins, so the stamp has to come from its end.
    clock = 2000;
    state->endAssignMode();
    EXPECT_FALSE(state->peopleMode());
    EXPECT_EQ(state->assignEndedAt(), 2000);
}

}  // namespace
