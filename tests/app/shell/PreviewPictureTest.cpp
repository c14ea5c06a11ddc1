// The preview's picture: scaled to the view once per picture, mirrored, opaque, and painted with the
// view's rounded corners.
#include "app/PreviewPicture.h"
#include "app/PreviewView.h"
#include "tests/support/QtApp.h"

#include <QImage>
#include <QPalette>

#include <gtest/gtest.h>

namespace {

// Left half one colour, right half another.
QImage halves(QSize size, QColor left, QColor right, QImage::Format format = QImage::Format_ARGB32_Premultiplied)
{
    QImage picture(size, format);
    // Integer division sets the seam: at width 64, columns 0 to 31 take the left colour and 32 to
    // 63 the right. With an odd width the middle column goes to the right half.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            picture.setPixelColor(x, y, x < size.width() / 2 ? left : right);
    return picture;
}

struct ScaleCase {
    // Becomes the test's name suffix, so it must be unique in the list and hold only letters and
    // digits.
    const char* name;
    QSize from;
    QSize to;
    bool mirrored;
};

class ScaledPreviewPicture : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaledPreviewPicture, KeepsEachHalfOnItsSide)
{
    const ScaleCase& c = GetParam();
    const QImage out = app::scaledPreviewPicture(halves(c.from, Qt::red, Qt::blue), c.to, c.mirrored);
    ASSERT_EQ(out.size(), c.to);
    // The source from halves() has an alpha channel here, so the opaque result comes from the
    // scaling, not from the input.
    EXPECT_FALSE(out.hasAlphaChannel());
    const QColor near = c.mirrored ? QColor(Qt::blue) : QColor(Qt::red);
    const QColor far = c.mirrored ? QColor(Qt::red) : QColor(Qt::blue);
    // The samples sit on the outermost columns, far from the seam, where smoothing may mix red and
    // blue; that is why exact equality can be asked for.
    EXPECT_EQ(out.pixelColor(0, 0), near);
    EXPECT_EQ(out.pixelColor(0, c.to.height() - 1), near);
    EXPECT_EQ(out.pixelColor(c.to.width() - 1, c.to.height() / 2), far);
}

// 1920 to 1163 is no whole ratio and ends on an odd width, 1920 to 320 is a sixfold shrink, and
// SameSize needs no scaling but must still be mirrored.
INSTANTIATE_TEST_SUITE_P(Sizes, ScaledPreviewPicture,
                         ::testing::Values(ScaleCase{"HalfSize", {1920, 1080}, {960, 540}, false},
                                           ScaleCase{"HalfSizeMirrored", {1920, 1080}, {960, 540}, true},
                                           ScaleCase{"OddShrink", {1920, 1080}, {1163, 654}, true},
                                           ScaleCase{"FarSmaller", {1920, 1080}, {320, 180}, true},
                                           ScaleCase{"Larger", {640, 360}, {1280, 720}, false},
                                           ScaleCase{"SameSize", {64, 36}, {64, 36}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScaledPreviewPictureEdges, TranslucentPixelsShowAsOverBlackAndNothingGivesNothing)
{
    // Premultiplied half-transparent red and straight half-transparent red both show at half.
    QImage premultiplied(8, 8, QImage::Format_ARGB32_Premultiplied);
    // fill() stores the colour premultiplied: 200 * 128 / 255 is about 100. The straight image
    // below keeps 200 beside alpha 128, so its red has to be multiplied on the way to reach the
    // same 100.
    premultiplied.fill(QColor(200, 0, 0, 128));
    QImage straight(8, 8, QImage::Format_ARGB32);
    straight.fill(QColor(200, 0, 0, 128));
    for (const QImage& picture : {premultiplied, straight}) {
        const QColor shown = app::scaledPreviewPicture(picture, {4, 4}, false).pixelColor(1, 1);
        EXPECT_NEAR(shown.red(), 100, 2) << picture.format();
        EXPECT_EQ(shown.alpha(), 255);
    }
    // Other formats are taken too.
    const QImage rgb = halves({16, 8}, Qt::green, Qt::green, QImage::Format_RGB888);
    EXPECT_EQ(app::scaledPreviewPicture(rgb, {8, 4}, true).pixelColor(3, 2), QColor(Qt::green));

    EXPECT_TRUE(app::scaledPreviewPicture(QImage(), {10, 10}, false).isNull());
    // One empty side is enough for a null result, even with a valid picture.
    EXPECT_TRUE(app::scaledPreviewPicture(premultiplied, {0, 10}, false).isNull());
}

TEST(ScaledPreviewPictureEdges, ReusesTheLastPicturesPixels)
{
    const QImage picture = halves({64, 36}, Qt::red, Qt::blue);
    QImage first = app::scaledPreviewPicture(picture, {32, 18}, false);
    // Noted before the move below, since first no longer holds the image afterwards.
    const uchar* pixels = first.constBits();
    // Moving hands over the only reference to a buffer that already has the wanted size, so it can
    // be written in place.
    const QImage second = app::scaledPreviewPicture(halves({64, 36}, Qt::blue, Qt::red), {32, 18}, false,
                                                    std::move(first));
    EXPECT_EQ(second.constBits(), pixels);
    EXPECT_EQ(second.pixelColor(0, 0), QColor(Qt::blue));
    // A picture still shared elsewhere is never written over.
    const QImage kept = second;
    // Here second is passed as a copy and kept shares its pixels too, so the new picture has to
    // land in another buffer.
    const QImage third = app::scaledPreviewPicture(picture, {32, 18}, false, second);
    EXPECT_EQ(kept.pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(third.pixelColor(0, 0), QColor(Qt::red));
}

TEST(PreviewViewPicture, FillsTheViewMirroredFollowsEachPictureAndRoundsItsCorners)
{
    quillora::test::widgetsApp();
    app::PreviewView view;
    view.resize(640, 360);
    view.setPicture(halves({1920, 1080}, Qt::red, Qt::blue));
    // Each call renders the view afresh, so a check sees the state left by the lines just before
    // it.
    auto at = [&](int x, int y) { return view.grab().toImage().pixelColor(x, y); };
    // Mirrored by default: the picture's left half shows on the right.
    EXPECT_EQ(at(100, 180), QColor(Qt::blue));
    EXPECT_EQ(at(540, 180), QColor(Qt::red));
    // The outermost corner pixel is the window's, inside the edge is picture.
    EXPECT_EQ(at(0, 0), view.palette().window().color());
    EXPECT_EQ(at(20, 1), QColor(Qt::blue));

    // No new picture is set here: the one already held must be drawn again the other way round.
    view.setMirrored(false);
    EXPECT_EQ(at(100, 180), QColor(Qt::red));
    view.setPicture(halves({1920, 1080}, Qt::green, Qt::green));
    EXPECT_EQ(at(100, 180), QColor(Qt::green));
    // After a resize the picture fills the new size, corners included.
    view.resize(300, 200);
    // The counterpart of (20, 1) at the opposite corner: 20 pixels in from the right and one up
    // from the bottom row.
    EXPECT_EQ(at(299 - 20, 198), QColor(Qt::green));
    EXPECT_EQ(at(299, 199), view.palette().window().color());
}

}  // namespace
