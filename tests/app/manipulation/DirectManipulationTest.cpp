// Direct manipulation in the real main window, playing the sample clip: on the studio blue backdrop a
// press on the person selects `you`, a drag moves them, and the Edit menu's keys undo and redo it;
// without a backdrop a click on the face answers that it is you; Assign mode boxes the people.
#include "app/AppShell.h"
#include "app/ContentView.h"
#include "app/PreviewView.h"
#include "pipeline/FilterState.h"
#include "pipeline/Sources.h"
#include "platform/Defaults.h"
#include "tests/support/FakeCameras.h"
#include "tests/support/QtApp.h"
#include "tests/support/Wait.h"

#include <QAction>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace {

[[maybe_unused]] const bool screenChosen = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" QUILLORA_SOURCE_DIR "/tests/app/window/screen-1920x1080.json");
    return true;
}();

using facetta::Thing;
using quillora::test::pumpUntil;

const std::filesystem::path sample = std::filesystem::path(QUILLORA_SOURCE_DIR) /
                                     "resources/media/generated/sample.mp4";

// Where the person stands across a picture over the blue backdrop (0 left edge, 1 right edge): the mean
// column of the pixels that are not the backdrop's blue. None when nobody is seen.
std::optional<double> personAcross(const QImage& shown)
{
    if (shown.isNull())
        return std::nullopt;
    const QImage picture = shown.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    long count = 0;
    for (int y = 0; y < picture.height(); y += 4) {
        const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); x += 4) {
            const int r = qRed(row[x]), g = qGreen(row[x]), b = qBlue(row[x]);
            if (b > 100 && b > r + 60 && b > g + 60)
                continue;  // the backdrop
            sum += x;
            ++count;
        }
    }
    if (count < 50)
        return std::nullopt;
    return sum / double(count) / double(picture.width());
}

class DirectManipulation : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(sample))
            GTEST_SKIP() << "no sample clip at " << sample << " (scripts/setup makes it)";
        quillora::test::widgetsApp();
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<platform::Defaults>((dir.path() + "/settings.json").toStdString());
        app::AppShell::Options o;
        o.defaults = defaults.get();
        o.pipeline.appData = (dir.path() + "/data").toStdString();
        o.pipeline.cameras = std::make_unique<quillora::test::FakeCameraSystem>();
        o.pipeline.sink = std::make_unique<quillora::test::NoSink>();
        o.pipeline.inhibitSleep = false;
        o.pipeline.playSound = false;
        o.startVideo = sample;
        o.trayIcon = false;
        shell = std::make_unique<app::AppShell>(std::move(o));
        shell->start();
        window = shell->mainWindow();
        preview = window->content()->preview();
        QApplication::setActiveWindow(window);
    }

    // The view point of a picture point (the preview is mirrored by default).
    QPoint viewPoint(QPointF picture) const
    {
        const double x = preview->mirrored() ? 1 - picture.x() : picture.x();
        return QPoint(int(x * preview->width()), int(picture.y() * preview->height()));
    }
    std::optional<QRectF> boxOf(const Thing& thing) const
    {
        for (const auto& b : shell->pipeline().filters().things())
            if (b.thing == thing)
                return b.rect;
        return std::nullopt;
    }

    QTemporaryDir dir;
    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<app::AppShell> shell;
    app::MainWindow* window = nullptr;
    app::PreviewView* preview = nullptr;
};

TEST_F(DirectManipulation, PickDragUndoRedoOnTheStudioBackdrop)
{
    auto& pipeline = shell->pipeline();
    auto& filters = pipeline.filters();
    pipeline.selectBackground("studio.blue", false);
    ASSERT_TRUE(pumpUntil([&] { return boxOf(Thing::you()).has_value(); }, std::chrono::seconds(90)));
    const QPoint at = viewPoint(boxOf(Thing::you())->center());

    // Where the person stands in the shown picture before the drag.
    std::optional<double> before;
    ASSERT_TRUE(pumpUntil([&] { return (before = personAcross(preview->picture())).has_value(); }));
    std::optional<double> now;
    // The person shows moved left by at least half the drag (the clip's own person sways a little), or back.
    const auto movedApart = [&](double shift) {
        return pumpUntil([&] {
            now = personAcross(preview->picture());
            return now && *now < *before - 0.5 * shift;
        });
    };
    const auto cameBack = [&](double shift) {
        return pumpUntil([&] {
            now = personAcross(preview->picture());
            return now && std::abs(*now - *before) < 0.25 * shift;
        });
    };

    // A drag moves the person by the pointer's way in widths of their box: a third of the picture's
    // width is a drag of a third of the box, and keeps them in the picture (a longer one would take them
    // out of it, up to the limit, and leave only the backdrop to see).
    const double unit = boxOf(Thing::you())->width();
    const int step = std::max(1, int(std::lround(0.3 * unit * preview->width() / 8)));
    QTest::mousePress(preview, Qt::LeftButton, {}, at);
    EXPECT_EQ(filters.selectedThing(), Thing::you());
    for (int i = 1; i <= 8; ++i)
        QTest::mouseMove(preview, at + QPoint(step * i, 0));
    QTest::mouseRelease(preview, Qt::LeftButton, {}, at + QPoint(8 * step, 0));
    const double moved = filters.fit({pipeline::PieceKind::you}).x;
    EXPECT_LT(moved, 0);  // to the right on the mirrored screen is to the left in the picture
    EXPECT_EQ(defaults->doubleValue("subjectX"), moved);
    const double shift = std::abs(moved);  // a fraction of the picture's width
    ASSERT_GT(shift, 0.15);
    ASSERT_LT(shift, 0.5) << "the person left the picture";
    EXPECT_TRUE(movedApart(shift)) << "person at " << *before << " before, " << now.value_or(-1) << " after the drag";

    auto* undo = window->findChild<QAction*>("undoAction");
    auto* redo = window->findChild<QAction*>("redoAction");
    ASSERT_TRUE(undo && redo);
    EXPECT_EQ(undo->shortcut(), QKeySequence(QKeySequence::Undo));
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(filters.fit({pipeline::PieceKind::you}).x, 0);
    EXPECT_EQ(pipeline.status(), "Undone.");
    EXPECT_TRUE(redo->isEnabled());
    EXPECT_TRUE(cameBack(shift)) << "person at " << *before << " before, " << now.value_or(-1) << " after Undo";
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(filters.fit({pipeline::PieceKind::you}).x, moved);
    EXPECT_EQ(pipeline.status(), "Redone.");
    EXPECT_TRUE(movedApart(shift)) << "person at " << *before << " before, " << now.value_or(-1) << " after Redo";
    pipeline.sources().stopSources();
}

TEST_F(DirectManipulation, ClickOnYourFaceWithoutABackdrop)
{
    auto& pipeline = shell->pipeline();
    ASSERT_TRUE(pumpUntil([&] { return boxOf(Thing::face()).has_value(); }, std::chrono::seconds(90)));
    const QPoint at = viewPoint(boxOf(Thing::face())->center());
    QTest::mouseClick(preview, Qt::LeftButton, {}, at);
    EXPECT_TRUE(pumpUntil([&] {
        return pipeline.status() == "That's you. Click someone else's face to give them your filter.";
    })) << pipeline.status().toStdString();
    pipeline.sources().stopSources();
}

// Assign mode draws a box round every person, green round the one wearing the filter (the user, with
// the turvel effect); Escape ends it and the boxes go.
TEST_F(DirectManipulation, AssignModeBoxesTheWearerInGreenUntilEscape)
{
    auto& pipeline = shell->pipeline();
    auto& filters = pipeline.filters();
    ASSERT_TRUE(pumpUntil([&] { return boxOf(Thing::face()).has_value(); }, std::chrono::seconds(90)));
    EXPECT_FALSE(pipeline.peopleBoxes()) << "no boxes outside Assign mode";
    filters.setPeopleMode(true);
    // The person moves in the clip and the boxes follow, so each try reads the boxes as drawn now and
    // the face where the tracker has it now, and looks at that box's edge in a fresh grab.
    std::string seen = "no boxes";
    EXPECT_TRUE(pumpUntil(
        [&] {
            const auto& boxes = preview->peopleBoxes();
            const auto wearer = std::find_if(boxes.begin(), boxes.end(), [](const auto& b) { return b.on; });
            if (wearer == boxes.end()) {
                seen = boxes.empty() ? "no boxes" : "no box is on";
                return false;
            }
            const auto face = boxOf(Thing::face());
            if (!face || !wearer->rect.contains(face->center())) {
                seen = face ? "face at " + std::to_string(face->center().x()) + ", " +
                                  std::to_string(face->center().y()) + " outside its box"
                            : "no face";
                return false;
            }
            // The box's left edge, as drawn (the preview is mirrored), is green where the Assign hint
            // doesn't lie over it: any point down the edge will do.
            const QRectF drawn = app::PreviewView::boxRect(wearer->rect, preview->size(), preview->mirrored());
            const QImage shot = preview->grab().toImage();
            for (int y = int(drawn.top()) + 8; y < int(drawn.bottom()) - 8; y += 4) {
                const QPoint edge(int(drawn.left()), y);
                const QColor c = shot.valid(edge) ? shot.pixelColor(edge) : QColor();
                seen = "edge at " + std::to_string(edge.x()) + ", " + std::to_string(edge.y()) + " is " +
                       c.name().toStdString();
                if (c.green() > 150 && c.red() < 120 && c.blue() < 140)
                    return true;
            }
            return false;
        },
        std::chrono::seconds(60)))
        << seen;

    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(filters.peopleMode());
    EXPECT_TRUE(pumpUntil([&] { return preview->peopleBoxes().empty(); }));
    pipeline.sources().stopSources();
}

// Over the studio backdrop every box Assign mode draws stands on a person: the middle of each box, in
// the picture shown with it, is mostly not the backdrop's blue. A face the tracker lost stays clickable
// for a while, but no box is drawn where nobody is.
TEST_F(DirectManipulation, AssignModeBoxesOnlyPeople)
{
    auto& pipeline = shell->pipeline();
    pipeline.selectBackground("studio.blue", false);
    ASSERT_TRUE(pumpUntil([&] { return boxOf(Thing::you()).has_value(); }, std::chrono::seconds(90)));
    pipeline.filters().setPeopleMode(true);
    ASSERT_TRUE(pumpUntil([&] { return !preview->peopleBoxes().empty(); }, std::chrono::seconds(60)));

    // The share of the box's middle half that is not the backdrop.
    const auto personShare = [](const QImage& shown, const QRectF& box) {
        const QImage picture = shown.convertToFormat(QImage::Format_RGB32);
        const QRectF middle(box.center() - QPointF(box.width(), box.height()) / 4, box.size() / 2);
        const QRect px = QRect(int(middle.left() * picture.width()), int(middle.top() * picture.height()),
                               int(middle.width() * picture.width()), int(middle.height() * picture.height()))
                             .intersected(picture.rect());
        long person = 0, all = 0;
        for (int y = px.top(); y <= px.bottom(); y += 2)
            for (int x = px.left(); x <= px.right(); x += 2) {
                const QRgb c = picture.pixel(x, y);
                const int r = qRed(c), g = qGreen(c), b = qBlue(c);
                person += !(b > 100 && b > r + 60 && b > g + 60);
                ++all;
            }
        return all ? double(person) / double(all) : 0.0;
    };
    // Most of the clip, whatever the machine's speed. The boxes are read on their own clock, so on a busy
    // machine a box may trail the person it belongs to for a moment: a box is empty when it stays where it
    // is over the backdrop for 20 pictures running.
    const std::uint64_t start = preview->picturesShown();
    int looked = 0;
    std::string empty;
    std::map<std::pair<double, double>, int> emptyRuns;  // by the box's corner
    std::uint64_t seen = 0;
    pumpUntil(
        [&] {
            const QImage& shown = preview->picture();
            if (shown.isNull() || preview->picturesShown() == seen)
                return preview->picturesShown() >= start + 240;
            seen = preview->picturesShown();
            std::map<std::pair<double, double>, int> runs;
            for (const auto& b : preview->peopleBoxes()) {
                ++looked;
                const double share = personShare(shown, b.rect);
                const std::pair<double, double> key{b.rect.x(), b.rect.y()};
                if (share >= 0.2)
                    continue;
                const int run = runs[key] = emptyRuns[key] + 1;
                if (run >= 20 && empty.empty())
                    empty = std::string(b.on ? "green" : "grey") + " box at " + std::to_string(b.rect.center().x()) +
                            ", " + std::to_string(b.rect.center().y()) + " over " + std::to_string(int(share * 100)) +
                            "% person for " + std::to_string(run) + " pictures";
            }
            emptyRuns = std::move(runs);
            return preview->picturesShown() >= start + 240;
        },
        std::chrono::seconds(120));
    EXPECT_GT(looked, 0);
    EXPECT_TRUE(empty.empty()) << empty;
    pipeline.sources().stopSources();
}

}  // namespace
