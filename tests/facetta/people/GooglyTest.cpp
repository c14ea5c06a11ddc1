#include "facetta/people/Googly.h"
#include "facetta/people/GooglyThumbnail.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <optional>
#include <string>
#include <thread>

using namespace facetta;

namespace {

using quillora::test::PrintTo;

// One eye drawn on a clear square picture of side 2c; pixels are looked up in the eye's own
// coordinates (origin bottom-left, y up).
class GooglyEye : public testing::Test {
protected:
    static constexpr double c = 60, r = 40;

    static QImage draw(const std::optional<Tone>& tone, QPointF pupil, double lid)
    {
        QImage img(int(2 * c), int(2 * c), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        drawGooglyEye(p, tone, c, r, pupil, lid);
        p.end();
        return img;
    }
    // The colour at (x, y) measured from the eye centre in eye radii, y up.
    static QColor at(const QImage& img, double ex, double ey)
    {
        const int x = int(std::floor(c + ex * r));
        const int y = int(std::floor(2 * c - (c + ey * r)));
        return img.pixelColor(x, y);
    }
};

TEST_F(GooglyEye, OpenEyeHasWhiteAndADarkPupilWhereAsked)
{
    const QImage img = draw(std::nullopt, QPointF(0.3 * r, 0.2 * r), 0);
    const QColor pupil = at(img, 0.3, 0.2);
    EXPECT_EQ(pupil.alpha(), 255);
    EXPECT_NEAR(pupil.red(), 17, 2);
    EXPECT_NEAR(pupil.blue(), 17, 2);
    // Opposite the pupil: the eye white (shaded between grey 207 and white).
    const QColor white = at(img, -0.5, -0.6);
    EXPECT_GT(white.red(), 200);
    EXPECT_EQ(white.red(), white.blue());
    // Outside the eye and its shadow nothing is drawn.
    EXPECT_EQ(at(img, -1.4, 1.4).alpha(), 0);
}

TEST_F(GooglyEye, ShadowFallsBelowTheEye)
{
    const QImage img = draw(std::nullopt, QPointF(), 0);
    const QColor below = at(img, 0, -1.1);
    const QColor above = at(img, 0, 1.1);
    EXPECT_GT(below.alpha(), 0);
    EXPECT_EQ(below.red(), 0);
    EXPECT_GT(below.alpha(), above.alpha());
}

TEST_F(GooglyEye, LidOfTwoHundredthsIsNotDrawn)
{
    EXPECT_EQ(draw(std::nullopt, QPointF(), 0.02), draw(std::nullopt, QPointF(), 0));
    EXPECT_NE(draw(std::nullopt, QPointF(), 0.03), draw(std::nullopt, QPointF(), 0));
}

TEST_F(GooglyEye, ShutLidCoversTheWholeEye)
{
    const QImage img = draw(std::nullopt, QPointF(), 1);
    // Lid colours without a tone run from (201,164,107) at the top to (167,125,69) at the edge.
    for (double ey : {0.8, 0.3, 0.0, -0.5, -0.9}) {
        const QColor px = at(img, 0, ey);
        SCOPED_TRACE(ey);
        EXPECT_EQ(px.alpha(), 255);
        EXPECT_GT(px.red(), px.green());
        EXPECT_GT(px.green(), px.blue());
        EXPECT_GT(px.blue(), 40);  // no dark pupil shows through
    }
}

TEST_F(GooglyEye, HalfLidEdgeSitsWhereTheLidAmountPutsIt)
{
    // Lid 0.5: bottom edge at c + r - 1.05 r, i.e. 0.05 r below the centre at the middle.
    const QImage img = draw(std::nullopt, QPointF(0.6 * r, -0.5 * r), 0.5);
    const QColor lid = at(img, 0, 0.1);
    const QColor white = at(img, 0, -0.25);
    EXPECT_GT(lid.red(), lid.blue() + 40);
    EXPECT_LT(std::abs(white.red() - white.blue()), 3);
}

TEST_F(GooglyEye, ToneColoursTheLid)
{
    const Tone blueish{0.2f, 0.4f, 0.8f};
    const QImage img = draw(blueish, QPointF(), 1);
    const QColor px = at(img, 0, 0.2);
    EXPECT_GT(px.blue(), px.green());
    EXPECT_GT(px.green(), px.red());
}

struct TintCase {
    const char* name;
    Tone tone;
    double factor;
    int r, g, b;
};

// What drawing keeps from eye to eye and frame to frame (shadows, the shaded eye white) depends on
// nothing but what it was made from: each eye, drawn after eyes of the same and other sizes, lids and
// tones, has the pixels it has when drawn first on a thread of its own (which keeps nothing yet).
TEST(GooglyEyeKept, AnEyeDrawsAsItDoesFirst)
{
    struct Eye {
        double c, r, lid;
        bool tone;
    };
    const Eye eyes[] = {{47, 34.44, 0, false},  {47, 34.44, 0.5, true},  {47, 34.44, 0.9, true},
                        {47, 34.68, 0.5, true}, {29, 21.3, 0.05, false}, {47, 34.44, 0.5, false}};
    const auto draw = [](const Eye& e) {
        QImage img(int(2 * e.c), int(2 * e.c), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        std::optional<Tone> tone;
        if (e.tone)
            tone = Tone(0.8f, 0.6f, 0.45f);
        drawGooglyEye(p, tone, e.c, e.r, QPointF(0.1 * e.r, -0.2 * e.r), e.lid);
        p.end();
        return img;
    };
    for (const int i : {0, 1, 2, 3, 4, 5, 2, 0}) {
        QImage first;
        std::thread fresh([&] { first = draw(eyes[i]); });
        fresh.join();
        EXPECT_EQ(draw(eyes[i]), first) << "eye " << i;
    }
}

class GooglyTint : public testing::TestWithParam<TintCase> {};

TEST_P(GooglyTint, ScalesEachPartCappedAtOne)
{
    const QColor col = googlyTint(GetParam().tone, GetParam().factor);
    EXPECT_EQ(col.alpha(), 255);
    EXPECT_EQ(col.red(), GetParam().r);
    EXPECT_EQ(col.green(), GetParam().g);
    EXPECT_EQ(col.blue(), GetParam().b);
}

INSTANTIATE_TEST_SUITE_P(Tones, GooglyTint,
                         testing::Values(TintCase{"Plain", {0.5f, 0.25f, 1.0f}, 1.0, 128, 64, 255},
                                         TintCase{"Brighter", {0.5f, 0.9f, 1.0f}, 1.12, 143, 255, 255},
                                         TintCase{"Darker", {1.0f, 0.5f, 0.25f}, 0.88, 224, 112, 56}),
                         quillora::test::RowName());

TEST(GooglyStateTest, StartsWithTwoRestingPupils)
{
    const GooglyState s;
    ASSERT_EQ(s.pupils.size(), 2u);
    for (const Pupil& p : s.pupils) {
        EXPECT_EQ(p.px, 0);
        EXPECT_EQ(p.py, 0.42);
        EXPECT_EQ(p.vx, 0);
        EXPECT_EQ(p.vy, 0);
    }
    EXPECT_TRUE(s.fresh);
    EXPECT_EQ(s.hvx, 0);
}

TEST(GooglyThumbnail, PairInAHundredSquare)
{
    const auto g = googlyGeometry(QSizeF(100, 100));
    EXPECT_DOUBLE_EQ(g.diameter, 20);
    EXPECT_DOUBLE_EQ(g.gap, 5);
    EXPECT_DOUBLE_EQ(g.eyes[1].left() - g.eyes[0].right(), 5);
    EXPECT_EQ((g.eyes[0].center() + g.eyes[1].center()) / 2, QPointF(50, 40));
    // Both pupils look down and inwards.
    EXPECT_EQ(g.pupils[0].center() - g.eyes[0].center(), QPointF(2.4, 3));
    EXPECT_EQ(g.pupils[1].center() - g.eyes[1].center(), QPointF(-1.6, 3));
    EXPECT_DOUBLE_EQ(g.pupils[0].width(), 10);
}

TEST(GooglyThumbnail, WhiteEyesWithBlackPupilsOnlyWhereTheGeometrySays)
{
    QImage picture(100, 100, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    drawGooglyThumbnail(p, picture.size());
    p.end();
    const auto g = googlyGeometry(QSizeF(100, 100));
    for (int i = 0; i < 2; ++i) {
        const QPoint pupil = g.pupils[i].center().toPoint();
        EXPECT_EQ(picture.pixel(pupil), qRgba(0, 0, 0, 255)) << "eye " << i;
        // The white between the pupil and the outline, on the far side from where the pupil looks.
        const QPoint white(int(g.eyes[i].center().x()), int(g.eyes[i].top() + 3));
        EXPECT_EQ(picture.pixel(white), qRgba(255, 255, 255, 255)) << "eye " << i;
    }
    EXPECT_EQ(qAlpha(picture.pixel(50, 90)), 0);  // below the eyes
    EXPECT_EQ(qAlpha(picture.pixel(2, 40)), 0);   // beside them
}

}  // namespace
