// The crop sheet's geometry: the fitted picture, what a drag takes hold of, how the box moves and is
// held, and what the buttons give.
#include "app/tabs/WindowCropRules.h"

#include <gtest/gtest.h>

using namespace app::tabs::windowcrop;

namespace {

void expectRect(const QRectF& got, const QRectF& want)
{
    EXPECT_NEAR(got.x(), want.x(), 1e-9);
    EXPECT_NEAR(got.y(), want.y(), 1e-9);
    EXPECT_NEAR(got.width(), want.width(), 1e-9);
    EXPECT_NEAR(got.height(), want.height(), 1e-9);
}

}  // namespace

TEST(CropRules, TheStillFitsTheAreaWithItsAspect)
{
    expectRect(fitRect({680, 380}, {1400, 700}), {0, 20, 680, 340});    // wide: full width
    expectRect(fitRect({680, 380}, {600, 800}), {197.5, 0, 285, 380});  // tall: full height
    expectRect(fitRect({680, 380}, {1, 1}), {150, 0, 380, 380});        // nothing known: a square
    expectRect(boxOnScreen({0.5, 0.25, 0.5, 0.5}, {0, 20, 680, 340}), {340, 105, 340, 170});
}

TEST(CropRules, WhatADragTakesHoldOf)
{
    const QRectF fit{0, 0, 400, 200};
    const QRectF box{0.25, 0.25, 0.5, 0.5};  // on screen 100..300 across, 50..150 down
    struct Case {
        QPointF start;
        Edge4 edge;
    } cases[] = {
        {{105, 55}, Edge4::tl},  // 5 points from the top-left corner
        {{295, 55}, Edge4::tr},   {{105, 145}, Edge4::bl},
        {{295, 145}, Edge4::br},  {{200, 45}, Edge4::t},  // 5 points above the middle of the top edge
        {{200, 155}, Edge4::b},   {{95, 100}, Edge4::l},
        {{305, 100}, Edge4::r},   {{200, 100}, Edge4::move},  // the middle
        {{380, 20}, Edge4::move},                             // outside, away from the edges
    };
    for (const auto& c : cases)
        EXPECT_EQ(dragChoice(c.start, box, fit), c.edge) << c.start.x() << "," << c.start.y();
    // A box so low that its top and bottom are both near: the bottom rule turns it into the top.
    EXPECT_EQ(dragChoice({200, 100}, {0.25, 0.49, 0.5, 0.02}, fit), Edge4::t);
}

TEST(CropRules, DragsHoldTheBoxInsideAndNeverSmallerThanFivePercent)
{
    const QRectF fit{0, 0, 400, 200};
    const QRectF box{0.25, 0.25, 0.5, 0.5};
    // The left edge dragged right past the right edge stops 0.05 short of it.
    expectRect(dragBox(box, Edge4::l, {100, 100}, {390, 100}, fit), {0.7, 0.25, 0.05, 0.5});
    // Moved beyond the border: stops there, size unchanged.
    expectRect(dragBox(box, Edge4::move, {200, 100}, {-200, 400}, fit), {0, 0.5, 0.5, 0.5});
    // A corner moves two edges; an edge one.
    expectRect(dragBox(box, Edge4::br, {300, 150}, {340, 170}, fit), {0.25, 0.25, 0.6, 0.6});
    expectRect(dragBox(box, Edge4::t, {200, 50}, {200, 0}, fit), {0.25, 0, 0.5, 0.75});
    expectRect(dragBox(box, Edge4::b, {200, 150}, {200, 400}, fit), {0.25, 0.25, 0.5, 0.75});
}

TEST(CropRules, ButtonsGiveTheirBoxes)
{
    expectRect(hideBrowserBar(52, 800), {0, 0.065, 1, 0.935});
    expectRect(hideBrowserBar(82, 1), {0, 0.5, 1, 0.5});  // window size unknown: the lower half
    expectRect(hideBrowserBar(87, 100), {0, 0.5, 1, 0.5});
    EXPECT_EQ(doneCrop({0, 0, 0.996, 0.999}), std::nullopt);
    ASSERT_TRUE(doneCrop({0, 0, 0.99, 1}));
    expectRect(*doneCrop({0, 0, 0.99, 1}), {0, 0, 0.99, 1});
}
