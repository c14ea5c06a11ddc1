/*
 * Drives the prompter's text view, its overlay on the preview, the script tab and the small
 * switches against a real model kept in a temporary folder. The model holds the scripts, the
 * reading place and the showing, playing and listening states; the widgets are built on it and are
 * checked both for what they write to it and for how they follow it. Time in the view tests is a
 * number that the test advances before calling tick(), so movement can be worked out exactly. The
 * widgets refer to the model and the stored defaults, so those have to outlive them. Imports
 * finish later, and tests pump events until none is running.
 */
#include "app/prompter/PrompterView.h"
#include "app/prompter/PrompterOverlay.h"
#include "app/prompter/PrompterSection.h"

#include "app/PreviewView.h"
#include "app/SharedWidgets.h"
#include "platform/Defaults.h"
#include "teleprompter/Prompter.h"
#include "tests/support/QtApp.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>
#include <fstream>

namespace fs = std::filesystem;
using app::PrompterView;
using teleprompter::Prompter;

namespace {

// Makes the same text on each run by going round eight words. Every 60th word ends its paragraph,
// so 400 words give six full paragraphs and one of 40.
QString longScript(int words)
{
    static const char* pool[] = {"mountain", "railway", "steep", "line", "evening", "people", "running", "country"};
    QString text;
    for (int i = 0; i < words; ++i) {
        text += QString::fromLatin1(pool[i % 8]);
        text += (i % 60 == 59) ? QStringLiteral("\n") : QStringLiteral(" ");
    }
    return text;
}

class PrompterFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is made.
        quillora::test::widgetsApp();
        prompter = std::make_unique<Prompter>(Prompter::Setup{temp.path / "Scripts", &defaults, nullptr});
    }

    // A view of the given size on a stepped clock; its own timer stopped so that only the test ticks it.
    std::unique_ptr<PrompterView> makeView(QSize size = {800, 450})
    {
        // The view comes without a parent, so the returned pointer is its sole owner and it has to
        // go before the fixture's model does.
        auto view = std::make_unique<PrompterView>(*prompter, nullptr);
        // The callback reads the member anew at each call, so adding to now is enough to move the
        // view's time on.
        view->setClock([this] { return now; });
        // Size 34 and spacing 0.35 are what the geometry test works from: 34 × 0.35 = 11.9 between
        // lines.
        view->setStyle(app::PrompterFont::system, 34, 0.35);
        view->resize(size);
        view->stop();
        return view;
    }

    // The order of these members matters: the model is given the folder and a pointer to the
    // defaults, and members are destroyed from last to first, so the model goes before both.
    quillora::test::TempDir temp{"prompter-view"};
    platform::Defaults defaults{fs::path()};
    std::unique_ptr<Prompter> prompter;
    // In seconds. Tests add 1.0 / 60 for a frame, or more to play a stall.
    double now = 100;
};

TEST_F(PrompterFixture, GeometryFollowsTheWidthAndTheLook)
{
    // The text gets the width less a margin on both sides: 100 - 2 × 16 = 68. At width 40 that
    // would leave 8, so the lower limit of 50 applies.
    auto view = makeView({100, 200});
    EXPECT_DOUBLE_EQ(view->margin(), 16);
    EXPECT_DOUBLE_EQ(view->textWidth(), 68);
    view->resize(40, 200);
    EXPECT_DOUBLE_EQ(view->textWidth(), 50);
    EXPECT_DOUBLE_EQ(view->readingLine(), 60);
    EXPECT_NEAR(view->lineSpacing(), 11.9, 1e-9);
    // The gap between paragraphs is 1.2 times the gap between lines: 11.9 × 1.2 = 14.28.
    EXPECT_NEAR(view->paragraphSpacing(), 14.28, 1e-9);
}

TEST_F(PrompterFixture, TheSpringCoversAbout59PercentIn045Seconds)
{
    prompter->newScript("Long", longScript(400));
    auto view = makeView();
    view->tick();
    prompter->place(200);
    const double target = view->offsetForWord(200);
    // The shares below divide by the target, so it has to be well away from zero to mean anything.
    ASSERT_GT(target, 100);
    // Sets a known start, so that the whole way from 0 to the target is left to the spring.
    view->setOffset(0);
    for (int i = 0; i < 27; ++i) {  // 0.45 s in 60ths
        now += 1.0 / 60;
        view->tick();
    }
    // The two figures fit a critically damped spring, where (1 + x)e^-x of the way is left: 0.406
    // at x = 2 after 0.45 s, and 0.092 at x = 4 after twice that. A plain exponential approach
    // would leave 0.41 × 0.41, about 0.17, the second time.
    EXPECT_NEAR((target - view->offset()) / target, 0.41, 0.02);
    for (int i = 0; i < 27; ++i) {
        now += 1.0 / 60;
        view->tick();
    }
    EXPECT_NEAR((target - view->offset()) / target, 0.09, 0.02);
    // Ten more seconds, with the limit checked at each tick, since an overshoot might last just a
    // few frames.
    for (int i = 0; i < 600; ++i) {
        now += 1.0 / 60;
        view->tick();
        ASSERT_LE(view->offset(), target + 1e-6) << "no overshoot";
    }
}

TEST_F(PrompterFixture, OffsetsAndWordsRoundTrip)
{
    prompter->newScript("Long", longScript(300));
    auto view = makeView();
    view->tick();
    const int count = int(prompter->wordRanges().size());
    for (int i = 0; i < count; ++i) {
        // Words may share an offset, as those on one line can, and then an offset can't tell them
        // apart. So a word is expected back only when the next one lies further down. The check
        // for the last word comes first, so that no offset is asked for beyond it.
        const bool later = i + 1 == count || view->offsetForWord(i + 1) > view->offsetForWord(i);
        if (later) {
            EXPECT_EQ(view->wordAtOffset(view->offsetForWord(i)), i) << "word " << i;
        }
    }
    // Half-way through a word lies between the top and the bottom of its line.
    const double start = view->offsetForWord(10), half = view->offsetForWord(10.5), next = view->offsetForWord(11);
    EXPECT_LE(start, half);
    EXPECT_LE(half, next);
}

TEST_F(PrompterFixture, SteadyScrollMovesAtItsSpeedCapsStallsAndStopsAtTheEnd)
{
    prompter->newScript("Long", longScript(200));
    auto view = makeView();
    view->setSpeed(40);
    view->tick();
    prompter->setPlaying(true);
    const double start = view->offset();
    // Sixty ticks of a 60th make one second, so a speed of 40 moves the text by 40 points.
    for (int i = 0; i < 60; ++i) {
        now += 1.0 / 60;
        view->tick();
    }
    EXPECT_NEAR(view->offset() - start, 40, 1e-6);
    EXPECT_GT(prompter->reading().target, 0) << "the model's place follows the scroll";
    const double before = view->offset();
    // Two seconds at speed 40 would be 80 points. The step is capped at 0.1 s, which gives 4, so
    // the text doesn't leap after the program was held up.
    now += 2;
    view->tick();
    EXPECT_NEAR(view->offset() - before, 4, 1e-6) << "a stall counts as 0.1 s";
    // One point is left and the next tick would move 4, so the offset has to be held at the text's
    // height.
    view->setOffset(view->textHeight() - 1);
    now += 0.1;
    view->tick();
    EXPECT_DOUBLE_EQ(view->offset(), view->textHeight());
    // Reaching the end stops the movement but leaves the model playing.
    EXPECT_TRUE(prompter->playing());
}

TEST_F(PrompterFixture, DimmingFollowsTheLastWordHeard)
{
    prompter->newScript("Short", "one two three");
    auto view = makeView();
    view->tick();
    // Words count from 0, so -1 stands for nothing heard yet.
    EXPECT_EQ(view->dimmedUpTo(), -1);
    prompter->place(2);  // heard = 1
    // With words 0 and 1 read, the result is 1: the number names the last dimmed word, not how
    // many there are.
    view->tick();
    EXPECT_EQ(view->dimmedUpTo(), 1);
}

// Sends a wheel event to `target` at its point `at`, as the window would.
bool sendWheel(QWidget* target, QPoint at, QPoint pixel, QPoint angle)
{
    QWheelEvent event(QPointF(at), QPointF(target->mapToGlobal(at)), pixel, angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // A new wheel event starts out accepted. The mark is cleared so that a true result has to come
    // from the delivery.
    event.setAccepted(false);
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
}

TEST_F(PrompterFixture, TheWheelOverTheViewMovesTheTextAndIsTaken)
{
    prompter->newScript("Long", longScript(300));
    QWidget window;
    window.resize(900, 500);
    // These widgets are not deleted by hand: the window is their parent and takes them with it at
    // the end of the test.
    auto* under = new QWidget(&window);  // the preview beneath
    under->setGeometry(0, 0, 800, 450);
    // Made here and not with makeView, because it has to lie over its sibling in one window for
    // the events to pass through.
    auto* view = new PrompterView(*prompter, nullptr, &window);
    view->setClock([this] { return now; });
    view->setStyle(app::PrompterFont::system, 34, 0.35);
    view->setGeometry(0, 0, 800, 450);
    auto* elsewhere = new QWidget(&window);
    elsewhere->setGeometry(810, 0, 80, 80);
    window.show();
    view->tick();
    view->setOffset(100);

    // The event goes to the widget beneath, yet the prompter over that point moves. When both
    // deltas are present the pixel one counts: 100 + 10 = 110, where the notch would have given
    // 112. A negative delta moves forward in the text.
    sendWheel(under, {400, 200}, {0, -10}, {0, -120});
    EXPECT_DOUBLE_EQ(view->offset(), 110) << "precise deltas move by points";
    sendWheel(under, {400, 200}, {}, {0, -120});
    EXPECT_DOUBLE_EQ(view->offset(), 122) << "a wheel notch moves 12 points";
    // 122 - 500 would be far below zero, so the offset stops at 0.
    sendWheel(under, {400, 200}, {0, 500}, {});
    EXPECT_DOUBLE_EQ(view->offset(), 0) << "never above the start";

    view->setOffset(50);
    // This widget shares the window but starts at x 810, past the view's right edge at 800.
    sendWheel(elsewhere, {10, 10}, {0, -10}, {});
    EXPECT_DOUBLE_EQ(view->offset(), 50) << "a wheel outside the view is not taken";
    QWidget other;
    other.resize(100, 100);
    other.show();
    // The point (10, 10) would lie inside the view if it were taken in that window's own
    // coordinates, so the window has to be compared as well.
    sendWheel(&other, {10, 10}, {0, -10}, {});
    EXPECT_DOUBLE_EQ(view->offset(), 50) << "nor one in another window";
    view->stop();
}

namespace {

// The view painted over black.
QImage painted(PrompterView& view)
{
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    // Passing DrawChildren alone leaves out the window background, so the black fill stays behind
    // the text and brightness comes from what the view paints.
    view.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// The brightest red value in rows [from, to) right of the marker.
int brightest(const QImage& image, int from, int to)
{
    // White text on black has equal channels, so red alone serves as brightness. An empty range of
    // rows gives 0. The rows have to lie within the image.
    int most = 0;
    for (int y = from; y < to; ++y)
        for (int x = 40; x < image.width(); ++x)
            most = std::max(most, qRed(image.pixel(x, y)));
    return most;
}

// How many pixels of each row are lit, right of the marker.
std::vector<int> litPerRow(const QImage& image)
{
    std::vector<int> rows(std::size_t(image.height()), 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 40; x < image.width(); ++x)
            rows[std::size_t(y)] += qRed(image.pixel(x, y)) > 60 ? 1 : 0;
    return rows;
}

}  // namespace

// The words read show at 45 % above the reading line and the rest in full white below it; scrolling
// moves the whole picture of the text, near and far.
TEST_F(PrompterFixture, ReadWordsShowDimmedAndTheTextMovesWithItsOffset)
{
    prompter->newScript("Long", longScript(600));
    auto view = makeView();
    view->tick();
    prompter->place(200);  // heard: word 199
    view->tick();
    // Goes straight to the place, with no ticks needed for the spring to get there.
    view->jumpToWord(199);
    const int line = int(view->readingLine());
    const QImage read = painted(*view);
    // 45 % of 255 is about 115. The 60 rows on either side of the reading line are left out, so
    // that the line being read, which may hold words of both kinds, doesn't disturb the
    // measurement.
    EXPECT_NEAR(brightest(read, 10, line - 60), 115, 20) << "the words read, above the reading line";
    EXPECT_GE(brightest(read, line + 60, view->height() - 10), 240) << "the words to come, below it";

    const double at = view->offset();
    const auto before = litPerRow(read);
    view->setOffset(at + 60);
    const auto near = litPerRow(painted(*view));
    // A larger offset moves the text up, so row y now shows what row y + 60 showed before. The
    // bound keeps y + 60 inside the earlier picture.
    for (int y = line + 60; y + 60 < view->height() - 10; ++y)
        ASSERT_EQ(near[std::size_t(y)], before[std::size_t(y) + 60]) << "row " << y << " moved up by 60";
    view->setOffset(at + 5000);  // far beyond what was drawn
    EXPECT_NE(litPerRow(painted(*view)), before);
    // Returning from far away must give the same counts row for row, so nothing drawn for the
    // distant place may linger.
    view->setOffset(at);
    EXPECT_EQ(litPerRow(painted(*view)), before) << "back where it was, the same picture";
}

namespace {

// Counts the mouse presses and releases that reach one widget.
class ClickCounter : public QObject {
public:
    int presses = 0, releases = 0;
    QPoint at;

protected:
    // One counter is installed on one widget, so the watched object needs no check and the
    // position is in that widget's own coordinates. Returning false lets the event go on to the
    // widget as usual.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress) {
            ++presses;
            at = static_cast<QMouseEvent*>(event)->position().toPoint();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            ++releases;
        }
        return false;
    }
};

}  // namespace

// A click on the shown prompter, delivered to the window as the window system would, reaches the
// preview under it (where picking and dragging live), not the prompter's text.
TEST_F(PrompterFixture, ClicksPassToThePreview)
{
    ClickCounter atPreview, atPrompter;
    app::PreviewView preview;
    preview.resize(640, 360);
    // Declared after the preview it is attached to, so it is destroyed first.
    app::PrompterOverlay overlay(*prompter, defaults, &preview);
    prompter->setShowing(true);
    ASSERT_NE(overlay.view(), nullptr);
    preview.show();
    // The native window used for the click below exists once the preview has been shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    const QPoint middle(320, 180);
    // Guards the point of the test: if the prompter didn't cover the middle, the preview would get
    // the click anyway.
    ASSERT_TRUE(overlay.view()->geometry().contains(middle)) << "the prompter covers the preview";
    preview.installEventFilter(&atPreview);
    overlay.view()->installEventFilter(&atPrompter);

    // Sent to the window and not to a widget, so that Qt itself chooses the receiver under the
    // point. A click sent straight to the preview would skip that choice and prove nothing.
    QTest::mouseClick(preview.windowHandle(), Qt::LeftButton, {}, middle);
    EXPECT_EQ(atPreview.presses, 1);
    EXPECT_EQ(atPreview.releases, 1);
    EXPECT_EQ(atPreview.at, middle);
    EXPECT_EQ(atPrompter.presses, 0);
    preview.removeEventFilter(&atPreview);
    overlay.view()->removeEventFilter(&atPrompter);
}

TEST_F(PrompterFixture, TheOverlayComesAndGoesWithShowing)
{
    app::PreviewView preview;
    preview.resize(640, 360);
    app::PrompterOverlay overlay(*prompter, defaults, &preview);
    // The view exists just while the prompter is showing. The pointer has to be fetched anew after
    // a change, since hiding leaves it null again.
    EXPECT_EQ(overlay.view(), nullptr);
    prompter->setShowing(true);
    ASSERT_NE(overlay.view(), nullptr);
    EXPECT_EQ(overlay.view()->size(), preview.size());
    prompter->setShowing(false);
    EXPECT_EQ(overlay.view(), nullptr);
}

TEST(PrompterLabels, SliderValuesAndDeleteTitle)
{
    // Sizes and speeds are cut to whole numbers, not rounded: 34.9 gives 34 and 40.7 gives 40.
    EXPECT_EQ(app::PrompterSection::sizeLabel(34.9), "34");
    EXPECT_EQ(app::PrompterSection::spacingLabel(0.349), "0.3");
    // As a double, 0.35 is slightly less than 0.35, so the single decimal is 3 even where it is
    // rounded.
    EXPECT_EQ(app::PrompterSection::spacingLabel(0.35), "0.3");
    EXPECT_EQ(app::PrompterSection::spacingLabel(1.5), "1.5");
    EXPECT_EQ(app::PrompterSection::speedLabel(40.7), "40");
    EXPECT_EQ(app::PrompterSection::deleteTitle("Notes"), QString::fromUtf8("Delete \u201CNotes\u201D?"));
}

class ScriptTab : public PrompterFixture {
protected:
    // Looks through all levels of children by type and object name. The result is null when either
    // doesn't match, so renaming a widget in the tab breaks the tests that use it.
    template <class T>
    T* find(app::PrompterSection& tab, const char* name)
    {
        return tab.findChild<T*>(QString::fromLatin1(name));
    }
    fs::path writeFile(const std::string& name, const std::string& text)
    {
        const fs::path file = temp.path / name;
        // The stream is a temporary and closes at the end of this statement, so the text is in the
        // file before the path is handed out.
        std::ofstream(file) << text;
        return file;
    }
};

TEST_F(ScriptTab, WithoutScriptsTheHintShowsAndTheModesAreOff)
{
    app::PrompterSection tab(*prompter, defaults);
    // A child counts as visible once its window is shown, so without this the visibility checks
    // would fail for every widget.
    tab.show();
    EXPECT_TRUE(find<QLabel>(tab, "prompterEmptyHint")->isVisible());
    EXPECT_FALSE(find<QWidget>(tab, "prompterList")->isVisible());
    EXPECT_FALSE(find<QWidget>(tab, "prompterCurrent")->isVisible());
    for (const char* button : {"prompterFollow", "prompterPlay", "prompterBack"})
        EXPECT_FALSE(find<QPushButton>(tab, button)->isEnabled()) << button;

    QTest::mouseClick(find<QPushButton>(tab, "prompterNew"), Qt::LeftButton);
    ASSERT_EQ(prompter->scripts().size(), 1u);
    // The new script becomes the current one at once, which turns the controls on without waiting.
    EXPECT_TRUE(find<QWidget>(tab, "prompterCurrent")->isVisible());
    EXPECT_TRUE(find<QPushButton>(tab, "prompterPlay")->isEnabled());
    EXPECT_EQ(find<QPushButton>(tab, "prompterFollow")->text(), "Follow my voice");
}

TEST_F(ScriptTab, PlayShowsTheOverlayAndTogglesAndTheEditorWritesTheText)
{
    prompter->newScript("Talk", "hello there");
    app::PrompterSection tab(*prompter, defaults);
    tab.show();
    // The first click does two things, showing the prompter and starting it; the second pauses it.
    QTest::mouseClick(find<QPushButton>(tab, "prompterPlay"), Qt::LeftButton);
    EXPECT_TRUE(prompter->showing());
    EXPECT_TRUE(prompter->playing());
    QTest::mouseClick(find<QPushButton>(tab, "prompterPlay"), Qt::LeftButton);
    EXPECT_FALSE(prompter->playing());

    auto* editor = find<QPlainTextEdit>(tab, "prompterEditor");
    EXPECT_EQ(editor->toPlainText(), "hello there");
    // Replacing the text sends the same change signal as typing, and the model has the new text
    // straight away.
    editor->setPlainText("hello again");
    EXPECT_EQ(prompter->text(), "hello again");
}

TEST_F(ScriptTab, ThreeDroppedFilesAreThreeImportsAndTextIsNone)
{
    app::PrompterSection tab(*prompter, defaults);
    tab.show();
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(writeFile("One.txt", "first").string())),
                   QUrl::fromLocalFile(QString::fromStdString(writeFile("Two.md", "# second").string())),
                   QUrl::fromLocalFile(QString::fromStdString(writeFile("Three.txt", "third").string()))});
    EXPECT_TRUE(tab.acceptDrops());
    EXPECT_TRUE(tab.dropItems(&files));
    // Files are read in the background, so the results are looked at once no import is running.
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return prompter->importsRunning() == 0; }));
    ASSERT_EQ(prompter->scripts().size(), 3u);
    // Scripts keep the order of the drop and take the file's name without its ending. The last one
    // imported is the current one, hence the text "third".
    EXPECT_EQ(prompter->scripts()[1].name, "Two");
    EXPECT_EQ(prompter->text(), "third");
    EXPECT_EQ(tab.findChildren<QToolButton*>("scriptRow").size(), 3);

    QMimeData text;
    text.setText("just words");
    // False means that the drop was not taken, and the count below shows that no script came of
    // it.
    EXPECT_FALSE(tab.dropItems(&text));
    EXPECT_EQ(prompter->scripts().size(), 3u);
}

TEST_F(ScriptTab, ImportUsesTheChosenFilesAndShowsTheNote)
{
    app::PrompterSection tab(*prompter, defaults);
    tab.show();
    // The file can be opened but holds nothing except white space, and that is reported like one
    // that can't be read.
    const auto empty = writeFile("Empty.txt", "  \n ");
    // Stands in for the file dialog, which would otherwise wait for a user.
    tab.setChooseFiles([&](QWidget*) { return std::vector<fs::path>{empty}; });
    QTest::mouseClick(find<QPushButton>(tab, "prompterImport"), Qt::LeftButton);
    auto* note = find<QLabel>(tab, "prompterNote");
    EXPECT_TRUE(note->isVisible());
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return prompter->importsRunning() == 0; }));
    EXPECT_EQ(note->text(), "Couldn't read Empty.txt.");
}

TEST_F(ScriptTab, WhileADocumentIsReadTheTabWorksAndCancelStopsIt)
{
    // A reader that would take a minute.
    const fs::path slow = writeFile("slow-reader", "#!/bin/sh\nexec sleep 60\n");
    // The reader is run as a program, so it needs the permission to execute.
    fs::permissions(slow, fs::perms::owner_all);
    Prompter::Setup setup{temp.path / "Scripts", &defaults, nullptr};
    setup.importTool = slow;
    // The fixture's model is replaced before the tab is made, because the tab is built on the
    // model it is given and would be left with the destroyed one.
    prompter = std::make_unique<Prompter>(std::move(setup));
    app::PrompterSection tab(*prompter, defaults);
    tab.show();
    auto* importing = find<QWidget>(tab, "prompterImporting");
    EXPECT_FALSE(importing->isVisible());
    const auto big = writeFile("Big.docx", "not read by this reader");
    tab.setChooseFiles([&](QWidget*) { return std::vector<fs::path>{big}; });
    QTest::mouseClick(find<QPushButton>(tab, "prompterImport"), Qt::LeftButton);
    EXPECT_TRUE(importing->isVisible());
    EXPECT_EQ(find<QLabel>(tab, "prompterNote")->text(), QString::fromUtf8("Reading Big.docx\u2026"));
    // The tab still answers meanwhile.
    QTest::mouseClick(find<QPushButton>(tab, "prompterNew"), Qt::LeftButton);
    // This one script is the one just made with the button. It is still the sole one after the
    // cancel, so a cancelled import adds nothing.
    EXPECT_EQ(prompter->scripts().size(), 1u);

    QTest::mouseClick(find<QPushButton>(tab, "prompterImportCancel"), Qt::LeftButton);
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return prompter->importsRunning() == 0; }));
    EXPECT_FALSE(importing->isVisible());
    EXPECT_EQ(find<QLabel>(tab, "prompterNote")->text(), "The import of Big.docx was cancelled.");
    EXPECT_EQ(prompter->scripts().size(), 1u);
}

TEST_F(ScriptTab, RenameShowsTheNameAndCancelKeepsIt)
{
    prompter->newScript("Notes", "text");
    app::PrompterSection tab(*prompter, defaults);
    tab.show();
    QTest::mouseClick(find<QPushButton>(tab, "prompterRename"), Qt::LeftButton);
    // The click returns while the dialog is still open, which lets the test fill it in and close
    // it itself.
    ASSERT_NE(tab.renameDialog(), nullptr);
    auto* field = tab.renameDialog()->findChild<QLineEdit*>("renameField");
    EXPECT_EQ(field->text(), "Notes");
    field->setText("Other");
    tab.renameDialog()->reject();
    EXPECT_EQ(prompter->scripts().front().name, "Notes");

    // Scripts are named by id here, so the dialog doesn't depend on which one is current or where
    // it stands in the list.
    tab.openRename(prompter->scripts().front().id);
    tab.renameDialog()->findChild<QLineEdit*>("renameField")->setText("Speech");
    tab.renameDialog()->accept();
    EXPECT_EQ(prompter->scripts().front().name, "Speech");

    // Opening the dialog just asks. It is built after the rename, so its title carries the new
    // name.
    tab.openDelete(prompter->scripts().front().id);
    ASSERT_NE(tab.deleteDialog(), nullptr);
    EXPECT_EQ(tab.deleteDialog()->text(), QString::fromUtf8("Delete \u201CSpeech\u201D?"));
}

TEST_F(ScriptTab, SlidersAndFontsWriteTheStoredLook)
{
    app::PrompterSection tab(*prompter, defaults);
    tab.show();
    // With no look stored, the tab shows the default size 34 and the default spacing, whose label
    // has a single decimal.
    EXPECT_EQ(find<QLabel>(tab, "prompterSizeValue")->text(), "34");
    EXPECT_EQ(find<QLabel>(tab, "prompterSpacingValue")->text(), "0.3");
    auto* size = find<QSlider>(tab, "prompterSize");
    // Goes to the slider's own maximum, so the test needn't know how its whole-number steps map to
    // sizes; the top end is 80.
    size->setValue(size->maximum());
    // If nothing was written, value_or(0) gives 0 and the comparison fails.
    EXPECT_DOUBLE_EQ(defaults.doubleValue("prompterSize").value_or(0), 80);
    EXPECT_EQ(find<QLabel>(tab, "prompterSizeValue")->text(), "80");
    QTest::mouseClick(find<QPushButton>(tab, "prompterFontSerif"), Qt::LeftButton);
    // Checks the stored word as well as reading it back, since a changed spelling would no longer
    // match choices that users have already stored.
    EXPECT_EQ(defaults.string("prompterFont"), "Serif");
    EXPECT_EQ(app::PrompterLook::stored(defaults).font, app::PrompterFont::serif);
}

TEST_F(PrompterFixture, TheStripPlaysAndGoesBackToTheStart)
{
    app::PrompterStrip strip(*prompter);
    EXPECT_FALSE(strip.playButton()->isEnabled());
    prompter->newScript("Talk", longScript(50));
    prompter->setShowing(true);
    EXPECT_TRUE(strip.playButton()->isEnabled());
    strip.playButton()->click();
    EXPECT_TRUE(prompter->playing());
    // Moves away from the start first; otherwise the checks after going back would pass even if
    // the button did nothing.
    prompter->place(20);
    strip.backButton()->click();
    EXPECT_EQ(prompter->reading().heard, -1);
    EXPECT_EQ(prompter->reading().target, 0);
}

TEST_F(PrompterFixture, SwitchesOpenTheScriptTabWithoutAScript)
{
    int opened = 0;
    const auto open = [&] { ++opened; };
    // Without a script the prompter is shown all the same, and the Script tab is opened so that
    // one can be made.
    app::setTeleprompterShown(*prompter, true, open);
    EXPECT_TRUE(prompter->showing());
    EXPECT_EQ(opened, 1);
    // Following a voice needs words to follow, so here the request opens the tab and listening
    // stays off.
    app::setFollowVoice(*prompter, true, "", open);
    EXPECT_EQ(opened, 2);
    EXPECT_FALSE(prompter->listening());
    app::setTeleprompterShown(*prompter, false, open);
    EXPECT_FALSE(prompter->showing());
}

}  // namespace

namespace {

TEST_F(PrompterFixture, TopBarSwitchesFollowTheModelAndFollowVoiceNeedsAScript)
{
    QWidget bar;
    int opened = 0;
    // Given the bar as parent, and declared after it, so it is destroyed before the bar.
    app::PrompterSwitches switches(
        *prompter, defaults, [&] { ++opened; }, &bar);
    auto* teleprompterSwitch = switches.teleprompterSwitch();
    auto* follow = switches.followSwitch();
    // The switch is turned on as a user would do it. The refusal has to put it back to off by
    // itself, and it must not bring up the prompter either.
    follow->setOn(true);
    EXPECT_EQ(opened, 1) << "without a script Follow voice opens the Script tab";
    EXPECT_FALSE(follow->isOn()) << "and stays off";
    EXPECT_FALSE(prompter->showing());

    teleprompterSwitch->setOn(true);
    EXPECT_TRUE(prompter->showing());
    // Changed on the model's side this time, to show that the switch is updated from there and not
    // just by its own clicks.
    prompter->setShowing(false);
    EXPECT_FALSE(teleprompterSwitch->isOn()) << "the switch follows the model";
}

}  // namespace
