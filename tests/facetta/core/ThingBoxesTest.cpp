/*
 * Checks the identity of things and the list of boxes noted for them in a frame. Equality and hash
 * must agree so that a Thing can be a map key, and that identity also decides when a newly noted
 * box replaces an earlier one. note() is then tried against its switches, repeated things and
 * unusable rectangles, and the entries are read back in order. Dropping and clearing are checked
 * last, with the order or storage they must keep.
 */
#include "facetta/core/ThingBoxes.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <ostream>

#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace facetta;

namespace {

using quillora::test::PrintTo;

struct EqualityCase {
    const char* name;
    Thing a, b;
    bool equal;
};

class ThingEquality : public testing::TestWithParam<EqualityCase> {};

TEST_P(ThingEquality, EqualThingsHashAlike)
{
    const auto& c = GetParam();
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    // Only equal things are bound to share a hash. Unequal ones may collide, so nothing is checked
    // for them.
    if (c.equal) {
        EXPECT_EQ(std::hash<Thing>{}(c.a), std::hash<Thing>{}(c.b));
    }
}

// The pairs differ in one respect at a time: the kind, the accessory worn, or the number of the
// prop. Prop 0 is set against the face to show that a zero number does not make it equal to a
// thing that has none.
INSTANTIATE_TEST_SUITE_P(
    Pairs, ThingEquality,
    testing::Values(EqualityCase{"TwoFaces", Thing::face(), Thing::face(), true},
                    EqualityCase{"WigVsHat", Thing::wear(AccessoryKind::wig), Thing::wear(AccessoryKind::hat), false},
                    EqualityCase{"SameHat", Thing::wear(AccessoryKind::hat), Thing::wear(AccessoryKind::hat), true},
                    EqualityCase{"Prop0VsProp1", Thing::prop(0), Thing::prop(1), false},
                    EqualityCase{"SameProp", Thing::prop(2), Thing::prop(2), true},
                    EqualityCase{"FaceVsYou", Thing::face(), Thing::you(), false},
                    EqualityCase{"TorsoVsVisitor", Thing::torso(), Thing::visitor(), false},
                    EqualityCase{"Prop0VsFace", Thing::prop(0), Thing::face(), false}),
    quillora::test::RowName());

TEST(ThingHashing, ServesAsDictionaryKey)
{
    std::unordered_map<Thing, double> lastSeen;
    lastSeen[Thing::wear(AccessoryKind::glasses)] = 1;
    lastSeen[Thing::wear(AccessoryKind::beard)] = 2;
    lastSeen[Thing::prop(3)] = 3;
    lastSeen[Thing::wear(AccessoryKind::glasses)] = 4;
    // Four writes leave three keys, because the second one for the glasses finds the first entry
    // and overwrites its 1 with 4.
    EXPECT_EQ(lastSeen.size(), 3u);
    EXPECT_EQ(lastSeen.at(Thing::wear(AccessoryKind::glasses)), 4);
    EXPECT_EQ(lastSeen.count(Thing::prop(4)), 0u);
}

// A fixture holding one frame's noted boxes.
class Noting : public testing::Test {
protected:
    NotedBoxes noted;
    const QRectF box{10, 20, 30, 40};

    std::vector<Thing> things() const
    {
        std::vector<Thing> out;
        for (const auto& e : noted.entries())
            out.push_back(e.thing);
        return out;
    }
};

// The two switches and whether a sound box should be recorded under them.
struct GateCase {
    const char* name;
    Thing thing;
    bool noting, notingBoxes, recorded;
};

class NotingGate : public testing::TestWithParam<GateCase> {};

TEST_P(NotingGate, RecordsWhenSwitchedOnOrAlwaysForRoomPieces)
{
    const auto& c = GetParam();
    NotedBoxes noted;
    noted.noting = c.noting;
    noted.notingBoxes = c.notingBoxes;
    noted.note(c.thing, QRectF(0, 0, 5, 5), 1, 0, true);
    EXPECT_EQ(noted.entries().size(), c.recorded ? 1u : 0u);
}

// Props, the torso and the visitor are recorded with both switches off. The hat, the face and you
// are not; the last two rows show a single switch being enough, noting for the hat and notingBoxes
// for the face.
INSTANTIATE_TEST_SUITE_P(Switches, NotingGate,
                         testing::Values(GateCase{"HatSwitchesOff", Thing::wear(AccessoryKind::hat), false, false,
                                                  false},
                                         GateCase{"FaceSwitchesOff", Thing::face(), false, false, false},
                                         GateCase{"YouSwitchesOff", Thing::you(), false, false, false},
                                         GateCase{"Prop2SwitchesOff", Thing::prop(2), false, false, true},
                                         GateCase{"TorsoSwitchesOff", Thing::torso(), false, false, true},
                                         GateCase{"VisitorSwitchesOff", Thing::visitor(), false, false, true},
                                         GateCase{"HatNoting", Thing::wear(AccessoryKind::hat), true, false, true},
                                         GateCase{"FaceNotingBoxes", Thing::face(), false, true, true}),
                         quillora::test::RowName());

// No switch is turned on, since props and the torso are recorded without one. The second note for
// prop 1 removes its first entry and appends a new one, so the torso moves up to index 0 and prop
// 1 ends at index 1 with the new rectangle, unit and roll.
TEST_F(Noting, SecondBoxOfAThingWinsAndMovesToTheEnd)
{
    noted.note(Thing::prop(1), QRectF(0, 0, 1, 1), 1, 0, false);
    noted.note(Thing::torso(), box, 1, 0, true);
    noted.note(Thing::prop(1), QRectF(5, 5, 2, 2), 3, 0.5, false);
    ASSERT_EQ(noted.entries().size(), 2u);
    EXPECT_EQ(noted.entries()[0].thing, Thing::torso());
    EXPECT_EQ(noted.entries()[1].thing, Thing::prop(1));
    EXPECT_EQ(noted.entries()[1].rect, QRectF(5, 5, 2, 2));
    EXPECT_EQ(noted.entries()[1].unit, 3);
    EXPECT_EQ(noted.entries()[1].roll, 0.5);
}

TEST_F(Noting, EmptyOrNonFiniteRectsAreNeverRecorded)
{
    // Both switches are on, so the rectangle is the only reason left for a box to be refused.
    noted.noting = true;
    noted.notingBoxes = true;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Covers zero width, zero height, negative width, infinite edges and a NaN origin. Each is
    // tried on a prop, which needs no switch, and on the face, which does.
    for (const QRectF& r : {QRectF(0, 0, 0, 10), QRectF(0, 0, 10, 0), QRectF(0, 0, -3, 4),
                            QRectF(-inf, -inf, inf, inf), QRectF(0, 0, inf, 10), QRectF(nan, 0, 10, 10)}) {
        noted.note(Thing::prop(0), r, 1, 0, false);
        noted.note(Thing::face(), r, 1, 0, true);
    }
    EXPECT_TRUE(noted.entries().empty());
}

TEST_F(Noting, DropYouBoxesKeepsTheOthersInOrder)
{
    noted.noting = true;
    noted.note(Thing::face(), box, 1, 0, true);
    noted.note(Thing::you(), box, 1, 0, true);
    noted.note(Thing::wear(AccessoryKind::wig), box, 1, 0, true);
    noted.note(Thing::visitor(), box, 1, 0, false);
    noted.dropYouBoxes();
    EXPECT_EQ(things(), (std::vector<Thing>{Thing::face(), Thing::wear(AccessoryKind::wig), Thing::visitor()}));
    // The visitor was fourth and is now at index 2; its flag must have moved with it.
    EXPECT_FALSE(noted.entries()[2].mine);
}

TEST_F(Noting, ClearKeepsStorage)
{
    noted.noting = true;
    for (int i = 0; i < 8; ++i)
        noted.note(Thing::prop(i), box, 1, 0, false);
    // Read after eight notes, so that it reflects storage that has really grown. Keeping it lets
    // the next round of notes reuse the memory instead of allocating again.
    const auto capacity = noted.entries().capacity();
    noted.clear();
    EXPECT_TRUE(noted.entries().empty());
    EXPECT_EQ(noted.entries().capacity(), capacity);
}

}  // namespace
