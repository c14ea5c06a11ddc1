// Looks' order, titles and texts, and the weights of one frame.
#include "facetta/looks/LookRecipe.h"

#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace facetta;
using quillora::test::PrintTo;

// Pins the looks by position in allLooks(), then checks effectiveWeights() with rows that set a
// look, a strength and the masculine switch against a whole expected recipe. The plain bold rows
// take their expected values from lookRecipe(), so they follow a change of the table, while the
// masculine rows hold written-out numbers that must be changed with it. The last test fixes a few
// results as plain numbers, which also catches a change that the derived rows would follow.
TEST(Looks, ListTitlesAndTextsInOrder)
{
    const char* titles[] = {"None", "Natural", "Glam", "Bold", "Bold Glamour", "Old age"};
    const char* texts[] = {"none", "natural", "glam", "bold", "glamour", "old"};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(lookTitle(allLooks()[i]), titles[i]);
        EXPECT_EQ(textValue(allLooks()[i]), texts[i]);
        EXPECT_EQ(fromText<Look>(texts[i]), allLooks()[i]);
    }
    // Matching is exact: the title "Glam" is not the text "glam", and empty text gives no look.
    EXPECT_FALSE(fromText<Look>("Glam"));
    EXPECT_FALSE(fromText<Look>(""));
}

namespace {
struct WeightRow {
    const char* name;
    Look look;
    double strength;
    bool masculine;
    LookRecipe expected;
};
class EffectiveWeights : public testing::TestWithParam<WeightRow> {};

LookRecipe boldAt(double s)
{
    // The cap applies to each product, not to the strength: smoothing of 0.9 gives 1.35 at 1.5,
    // but 1.5 at 2, where 1.8 is cut. The jaw shadow is left out and keeps its table value.
    LookRecipe r = lookRecipe(Look::bold);
    for (double* v : {&r.smoothing, &r.brightening, &r.faceSlim, &r.noseSlim, &r.eyeEnlarge, &r.lipPlump, &r.brows,
                      &r.liner, &r.contour, &r.lipColour, &r.underEye, &r.blush, &r.eyeShadow})
        *v = std::min(*v * s, 1.5);
    return r;
}
LookRecipe boldMasculine()
{
    // Smoothing is the table's 0.9 times 0.6 = 0.54. Weights not set here, such as liner and
    // blush, keep the default that the all-zero rows expect too.
    LookRecipe r;
    r.jawShadow = 0.9775;
    r.faceSlim = 0.255;
    r.smoothing = 0.54;
    r.brows = 0.48;
    r.brightening = 0.7;
    r.noseSlim = 0.65;
    r.contour = 0.75;
    r.underEye = 0.8;
    return r;
}
LookRecipe naturalMasculine15()
{
    LookRecipe r;
    r.jawShadow = 0.60375;
    r.faceSlim = 0.1575;
    r.smoothing = 0.65 * 1.5 * 0.6;
    r.brows = 0.15 * 1.5 * 0.6;
    r.brightening = 0.45 * 1.5;
    r.noseSlim = 0.2 * 1.5;
    r.underEye = 0.5 * 1.5;
    return r;
}
}  // namespace

TEST_P(EffectiveWeights, ScaleLimitAndSwitch)
{
    const WeightRow& row = GetParam();
    const LookRecipe w = effectiveWeights(row.look, row.strength, row.masculine);
    // Both arrays must list the weights in the same order, as a failure names only the index: 7 is
    // the liner. A new weight goes into both, and the 14 below grows with it.
    const double got[] = {w.smoothing, w.brightening, w.faceSlim,  w.noseSlim, w.eyeEnlarge,
                          w.lipPlump,  w.brows,       w.liner,     w.contour,  w.lipColour,
                          w.underEye,  w.blush,       w.eyeShadow, w.jawShadow};
    const LookRecipe& e = row.expected;
    const double want[] = {e.smoothing, e.brightening, e.faceSlim,  e.noseSlim, e.eyeEnlarge,
                           e.lipPlump,  e.brows,       e.liner,     e.contour,  e.lipColour,
                           e.underEye,  e.blush,       e.eyeShadow, e.jawShadow};
    for (int i = 0; i < 14; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-9) << "weight " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EffectiveWeights,
    testing::Values(WeightRow{"strength_0", Look::bold, 0, false, {}},
                    WeightRow{"negative", Look::bold, -1, false, {}},
                    WeightRow{"not_a_number", Look::glam, std::numeric_limits<double>::quiet_NaN(), false, {}},
                    WeightRow{"bold_1", Look::bold, 1, false, lookRecipe(Look::bold)},
                    WeightRow{"bold_1_5_stops_at_1_5", Look::bold, 1.5, false, boldAt(1.5)},
                    WeightRow{"bold_2_like_1_5_where_capped", Look::bold, 2, false, boldAt(2)},
                    WeightRow{"bold_masculine", Look::bold, 1, true, boldMasculine()},
                    WeightRow{"natural_masculine_1_5", Look::natural, 1.5, true, naturalMasculine15()},
                    WeightRow{"glamour_masculine_all_zero", Look::glamour, 1, true, {}},
                    WeightRow{"old_all_zero", Look::old, 1.5, false, {}}),
    quillora::test::RowName());

TEST(EffectiveWeights, CapsAndThresholdsOfTheTable)
{
    const LookRecipe bold15 = effectiveWeights(Look::bold, 1.5, false);
    EXPECT_DOUBLE_EQ(bold15.liner, 1.5);
    EXPECT_DOUBLE_EQ(bold15.lipColour, 1.5);
    // Below the cap a weight is simply scaled: 0.9 x 1.5.
    EXPECT_DOUBLE_EQ(bold15.smoothing, 1.35);
    EXPECT_DOUBLE_EQ(effectiveWeights(Look::bold, 2, false).liner, 1.5);
    // Glam never reaches the wing: 0.5 x 1.5 = 0.75 is not above 0.75.
    EXPECT_LE(effectiveWeights(Look::glam, 1.5, false).liner, 0.75);
}
