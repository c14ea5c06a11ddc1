// The running-time text and the shared widgets' geometry and behaviour, and the preview's vertical guide.
#include "app/Clock.h"
#include "app/Icons.h"
#include "app/PreviewView.h"
#include "app/SharedWidgets.h"
#include "pipeline/PipelineTypes.h"
#include "tests/support/QtApp.h"
#include "tests/support/Rows.h"
#include "tests/support/Wait.h"

#include <QDateTime>
#include <QImage>

#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using quillora::test::PrintTo;

struct ClockCase {
    const char* name;
    double seconds;
    const char* text;
};

class FormatClock : public testing::TestWithParam<ClockCase> {};

TEST_P(FormatClock, MinutesAndSeconds)
{
    EXPECT_EQ(app::formatClock(GetParam().seconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatClock,
    testing::Values(ClockCase{"Zero", 0, "0:00"}, ClockCase{"PartSecondsDropped", 59.9, "0:59"},
                    ClockCase{"OneMinute", 60, "1:00"}, ClockCase{"HourInMinutes", 3725, "62:05"},
                    ClockCase{"NegativeIsZero", -4, "0:00"}, ClockCase{"UnderASecond", 0.99, "0:00"},
                    ClockCase{"NotANumberIsZero", std::nan(""), "0:00"},
                    ClockCase{"InfinityIsZero", std::numeric_limits<double>::infinity(), "0:00"}),
    quillora::test::RowName());

TEST(VideoTransport, TimeTextFollowsTheKnobWhileDragged)
{
    EXPECT_EQ(app::transportTimeText(std::nullopt, 61, 125), "1:01 / 2:05");
    EXPECT_EQ(app::transportTimeText(30.0, 61, 125), "0:30 / 2:05");
    EXPECT_EQ(app::transportTimeText(std::nullopt, 0, 0), "0:00 / 0:00");
}

TEST(ImportRing, ArcIsLimited)
{
    EXPECT_DOUBLE_EQ(app::importRingArc(0), 0.03);
    EXPECT_DOUBLE_EQ(app::importRingArc(0.5), 0.5);
    EXPECT_DOUBLE_EQ(app::importRingArc(1.5), 1);
}

TEST(GreenSwitch, OnlyThePillToggles)
{
    quillora::test::widgetsApp(app::icons::installTheme);
    app::GreenSwitch sw(QStringLiteral("Filters"));
    sw.show();
    EXPECT_EQ(sw.pill()->size(), QSize(38, 22));
    auto* label = sw.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_FALSE(sw.isOn());
    QTest::mouseClick(sw.pill(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_TRUE(sw.isOn());
    EXPECT_EQ(sw.pill()->accessibleDescription(), "On");
    EXPECT_EQ(sw.pill()->accessibleName(), "Filters");
    QTest::mouseClick(sw.pill(), Qt::LeftButton, {}, QPoint(36, 20));
    EXPECT_FALSE(sw.isOn());
    EXPECT_EQ(sw.pill()->accessibleDescription(), "Off");
}

TEST(Preview, PeopleBoxesFollowTheMirror)
{
    const QRectF box(0.1, 0.2, 0.3, 0.4);
    EXPECT_EQ(app::PreviewView::boxRect(box, QSizeF(1000, 500), false), QRectF(100, 100, 300, 200));
    // Mirrored: the box's right edge becomes its left, from the other side.
    EXPECT_EQ(app::PreviewView::boxRect(box, QSizeF(1000, 500), true), QRectF(600, 100, 300, 200));
}

TEST(Preview, KeepsSixteenByNineAtTheTop)
{
    // Width-limited: full width, at the top.
    EXPECT_EQ(app::AspectBox::fit(QRect(0, 0, 1600, 2000), 16.0 / 9), QRect(0, 0, 1600, 900));
    // Height-limited: centred across.
    EXPECT_EQ(app::AspectBox::fit(QRect(0, 0, 2000, 900), 16.0 / 9), QRect(200, 0, 1600, 900));
}

// Overlays are the view's children: one its owner deletes leaves the view's placing, and the view's own
// end deletes the rest without reaching its list of them again (the sanitizer build reads freed memory
// otherwise).
TEST(Preview, OverlaysMayEndBeforeOrWithTheView)
{
    quillora::test::widgetsApp();
    auto* view = new app::PreviewView;
    view->resize(640, 360);
    auto* badge = new QLabel(QStringLiteral("badge"));
    auto* strip = new QLabel(QStringLiteral("strip"));
    auto* kept = new QLabel(QStringLiteral("kept"));
    view->addOverlay(badge, Qt::AlignTop | Qt::AlignRight);
    view->addOverlay(strip, Qt::AlignBottom);
    view->addOverlay(kept, Qt::AlignTop | Qt::AlignLeft);
    delete badge;
    view->resize(800, 450);  // places what is left
    EXPECT_EQ(strip->parentWidget(), view);
    QPointer<QLabel> watched(kept);
    delete view;
    EXPECT_TRUE(watched.isNull());
}

// The preview's pixels at (x, y) of a flat grey picture with the guide drawn over it.
namespace {
QColor previewPixel(app::PreviewView& view, int x, int y)
{
    return view.grab().toImage().pixelColor(x, y);
}
}  // namespace

TEST(PreviewGuide, DimsTheSidesFramesTheStripAndFollowsVertical)
{
    quillora::test::widgetsApp(app::icons::installTheme);
    app::PreviewView view;
    view.setMirrored(false);
    view.resize(1280, 720);
    QImage grey(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    grey.fill(QColor(200, 200, 200));
    view.setPicture(grey);

    bool vertical = true;
    double centre = 0.5;
    view.setCutGuideSource(
        [&](QSizeF size) { return pipeline::layoutCutGuide(centre, size, vertical, false, false); });
    ASSERT_TRUE(view.cutGuide().sidesShown);
    // At 1280 wide the sides are 437.5 wide and the frame 405.
    EXPECT_NEAR(view.cutGuide().frame.left(), 437.5, 0.01);
    EXPECT_NEAR(view.cutGuide().frame.width(), 405, 0.01);
    const QColor side = previewPixel(view, 100, 600), strip = previewPixel(view, 640, 600);
    EXPECT_NEAR(side.red(), 200 * 0.45, 3) << "the side is dimmed to 45 %";
    EXPECT_EQ(strip.red(), 200) << "the strip is left as it is";
    const QColor border = previewPixel(view, 438, 600);
    EXPECT_GT(border.red(), 235) << "the frame's border is nearly white";

    // The guide moves with the centre and goes with vertical.
    centre = 0.3;
    view.refreshCutGuide();
    EXPECT_NEAR(previewPixel(view, 640, 600).red(), 200 * 0.45, 3);
    vertical = false;
    view.refreshCutGuide();
    EXPECT_FALSE(view.cutGuide().sidesShown);
    EXPECT_EQ(previewPixel(view, 100, 600).red(), 200);
}

TEST(PreviewGuide, IsMirroredWithThePicture)
{
    quillora::test::widgetsApp(app::icons::installTheme);
    app::PreviewView view;
    view.setMirrored(true);
    view.resize(1280, 720);
    QImage grey(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    grey.fill(QColor(200, 200, 200));
    view.setPicture(grey);
    // The strip at the picture's left: on a mirrored preview it shows on the right.
    view.setCutGuideSource([](QSizeF size) { return pipeline::layoutCutGuide(0.2, size, true, false, true); });
    EXPECT_EQ(previewPixel(view, 1280 - 256, 600).red(), 200);
    EXPECT_LT(previewPixel(view, 256, 600).red(), 100);
}

// Assign mode's boxes over a flat grey picture: green round whoever wears the filter, light grey round
// the others, mirrored with the picture, gone once the source says Assign mode is over.
struct PeopleBoxRow {
    const char* name;
    bool mirrored;
    int wearerEdgeX, otherEdgeX;  // the left edges of the two boxes as drawn in a 1280-wide view
};

class PreviewPeople : public testing::TestWithParam<PeopleBoxRow> {};

TEST_P(PreviewPeople, GreenForWearersGreyForOthersGoneWhenAssignModeEnds)
{
    quillora::test::widgetsApp(app::icons::installTheme);
    const PeopleBoxRow& row = GetParam();
    app::PreviewView view;
    view.setMirrored(row.mirrored);
    view.resize(1280, 720);
    QImage grey(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    grey.fill(QColor(90, 90, 90));
    view.setPicture(grey);
    bool assigning = true;
    view.setPeopleSource([&]() -> std::optional<std::vector<facetta::PersonBox>> {
        if (!assigning)
            return std::nullopt;
        return std::vector<facetta::PersonBox>{{QRectF(0.1, 0.25, 0.2, 0.5), true},
                                               {QRectF(0.6, 0.25, 0.2, 0.5), false}};
    });
    const QColor wearer = previewPixel(view, row.wearerEdgeX, 360);
    EXPECT_GT(wearer.green(), 150) << "the wearer's box is green";
    EXPECT_LT(wearer.red(), 100);
    const QColor other = previewPixel(view, row.otherEdgeX, 360);
    EXPECT_NEAR(other.red(), 184, 6) << "the others' box is white at brightness 0.72";
    EXPECT_NEAR(other.green(), 184, 6);
    EXPECT_EQ(previewPixel(view, row.wearerEdgeX + 60, 360), QColor(90, 90, 90)) << "inside stays the picture";

    assigning = false;
    EXPECT_TRUE(quillora::test::pumpUntil([&] { return previewPixel(view, row.wearerEdgeX, 360) == QColor(90, 90, 90); }))
        << "the boxes go when Assign mode ends";
    EXPECT_EQ(previewPixel(view, row.otherEdgeX, 360), QColor(90, 90, 90));
}

INSTANTIATE_TEST_SUITE_P(Rows, PreviewPeople,
                         testing::Values(PeopleBoxRow{"AsThePictureIs", false, 128, 768},
                                         // Mirrored: a box's right edge becomes its left, from the other side.
                                         PeopleBoxRow{"Mirrored", true, 896, 256}),
                         quillora::test::RowName());

TEST(FaceTile, CaptionAndHelpFollowTheTitle)
{
    quillora::test::widgetsApp(app::icons::installTheme);
    app::FaceTile bare(std::nullopt, new QWidget);
    EXPECT_TRUE(bare.toolTip().isEmpty());
    app::FaceTile named(QStringLiteral("Turvel"), new QWidget);
    EXPECT_EQ(named.toolTip(), "Turvel");
    named.resize(80, 100);
    named.show();
    // The picture keeps a square above the caption.
    EXPECT_EQ(named.picture()->width(), named.picture()->height());
    int clicks = 0;
    QObject::connect(&named, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(&named, Qt::LeftButton, {}, QPoint(40, 95));
    EXPECT_EQ(clicks, 1) << "the caption takes clicks too";
}

TEST(DownloadBadge, SignUntilProgressStarts)
{
    quillora::test::widgetsApp(app::icons::installTheme);
    app::DownloadBadge badge(std::nullopt, std::nullopt);
    EXPECT_TRUE(badge.showsSign());
    badge.set(0.0, QStringLiteral("12 MB"));
    EXPECT_FALSE(badge.showsSign()) << "progress 0 shows an empty circle, not the sign";
}

TEST(DownloadBadge, TheSizeStaysInsideASmallTile)
{
    quillora::test::widgetsApp(app::icons::installTheme);
    for (const int side : {120, 64, 40}) {
        app::DownloadBadge badge(std::nullopt, QStringLiteral("100 bytes"));
        badge.resize(side, side);
        QImage drawn(badge.size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        badge.render(&drawn, {}, {}, QWidget::DrawChildren);
        // The capsule hugs the bottom-trailing corner and never reaches the leading edge.
        bool leadingEdge = false;
        for (int y = 0; y < side; ++y)
            leadingEdge = leadingEdge || qAlpha(drawn.pixel(0, y)) != 0;
        EXPECT_FALSE(leadingEdge) << side;
        EXPECT_NE(qAlpha(drawn.pixel(side - 8, side - 8)), 0) << side;
    }
}

TEST(ImportBanner, ShowsWhileImportingOrDownloading)
{
    quillora::test::widgetsApp(app::icons::installTheme);
    pipeline::ImportProgress progress;
    EXPECT_EQ(app::ImportBanner::title("Robot", true), "Downloading Robot");
    EXPECT_EQ(app::ImportBanner::title("Robot", false), "Loading Robot");
    EXPECT_EQ(app::ImportBanner::elapsedText(0.4), "0 s");
    EXPECT_EQ(app::ImportBanner::elapsedText(12.9), "12 s");

    QWidget host;
    auto* idle = new app::ImportBanner(progress, "Robot", {}, false, nullptr, &host);
    auto* downloading = new app::ImportBanner(progress, "Robot", {}, true, nullptr, &host);
    host.show();
    EXPECT_FALSE(idle->isVisible());
    EXPECT_TRUE(downloading->isVisible());

    progress.set("Reading the model", 0.4, QDateTime::currentDateTime());
    EXPECT_TRUE(idle->isVisible());
    EXPECT_EQ(idle->elapsedLine(), "Reading the model… 0 s");
    progress.set("", 0, std::nullopt);
    EXPECT_FALSE(idle->isVisible());
}
