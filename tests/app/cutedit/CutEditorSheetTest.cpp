// The cut editor sheet on generated heads: loading with its progress and failure sentences, the
// controls of each state, painting away the neck, dragging the face dots, the keys, what Done and Cancel
// hand back, saving that and reading it back, and a load that outlives its sheet. A real OpenGL context
// under a private Xvfb the test starts itself.

#include "app/cutedit/CutEditorSheet.h"
#include "app/cutedit/PaintView.h"
#include "facetta/faces/Inference.h"
#include "facetta/heads/CutScene.h"
#include "tests/facetta/heads/HeadFixtures.h"
#include "tests/support/PrivateXApplication.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>

using namespace app::cutedit;
using facetta::HeadModel;
using facetta::vec3;
using facetta::heads::CutScene;
using quillora::test::pumpUntil;
using quillora::test::TempDir;
namespace fs = std::filesystem;

namespace {

// A private X server and the application, made once for the binary.
quillora::test::PrivateXApplication* environment = quillora::test::PrivateXApplication::install();

quillora::test::ShapeOptions headShape()
{
    quillora::test::ShapeOptions o;
    o.rings = 32, o.segments = 48;
    return o;
}

fs::path writeHead(const TempDir& dir, const std::string& name = "bust.glb")
{
    const auto bytes = quillora::test::neckedGlb(headShape());
    std::ofstream(dir.path / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return dir.path / name;
}

// A point of the generated file where the reader puts it: its box 1.2 high, centred at (0, 0.75, -0.15).
vec3 asRead(const vec3& p)
{
    const auto shape = quillora::test::neckedShape(headShape());
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (std::size_t i = 0; i < shape.pos.size(); ++i) {
        lo[i % 3] = std::min(lo[i % 3], shape.pos[i]);
        hi[i % 3] = std::max(hi[i % 3], shape.pos[i]);
    }
    const float s = 1.2f / std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    return {(p.x - (lo[0] + hi[0]) / 2) * s, (p.y - (lo[1] + hi[1]) / 2) * s + 0.75f,
            (p.z - (lo[2] + hi[2]) / 2) * s - 0.15f};
}

// Where a face search on the generated head puts a point as read: half the size, moved, so that the
// editor's frame and the file's differ.
vec3 inFace(const vec3& p)
{
    const vec3 q = asRead(p);
    return {0.5f * q.x + 0.1f, 0.5f * q.y - 0.3f, 0.5f * q.z + 0.2f};
}

// Opens for cutting without the networks and gives the model the face it has in a face frame of its own,
// as a face search on it would: its uncut geometry moved there and `headFromRaw` telling how.
std::shared_ptr<HeadModel> openWithFace(const fs::path& file, const facetta::ModelProgress& progress)
{
    auto m = HeadModel::openForCutting(file, file.parent_path(), progress);  // no networks beside the file
    if (!m || !m->uncut)
        return m;
    m->headFromRaw.m.c[0] = vec3(0.5f, 0, 0);
    m->headFromRaw.m.c[1] = vec3(0, 0.5f, 0);
    m->headFromRaw.m.c[2] = vec3(0, 0, 0.5f);
    m->headFromRaw.b = vec3(0.1f, -0.3f, 0.2f);
    for (auto& p : m->uncut->pos)
        p = m->modelFromRaw(p);
    m->uncut->mids = facetta::heads::triangleMids(m->uncut->pos, m->uncut->tris);
    m->uncut->grid = std::make_shared<const facetta::heads::CutGrid>(m->uncut->mids);
    m->isHead = true;
    for (const auto& p : quillora::test::faceOnShape(headShape()))
        m->faceLm.push_back(inFace(p));
    return m;
}

struct Outcome {
    int calls = 0;
    CutEditorSheet::Result result;
    CutEditorSheet::OnDone callback()
    {
        return [this](const CutEditorSheet::Result& r) {
            ++calls;
            result = r;
        };
    }
};

// The sheet reported once, no change for both parts, and closed.
void expectNoChangeAndClosed(const Outcome& out, const CutEditorSheet& sheet)
{
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.result, CutEditorSheet::Result{});
    EXPECT_FALSE(sheet.isVisible());
}

void mouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers mods = {})
{
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, mods);
    QCoreApplication::sendEvent(w, &e);
}

// A left drag along these points.
void drag(QWidget* w, const std::vector<QPointF>& path, Qt::KeyboardModifiers mods = {})
{
    mouse(w, QEvent::MouseButtonPress, path.front(), Qt::LeftButton, Qt::LeftButton, mods);
    for (std::size_t i = 1; i < path.size(); ++i)
        mouse(w, QEvent::MouseMove, path[i], Qt::NoButton, Qt::LeftButton, mods);
    mouse(w, QEvent::MouseButtonRelease, path.back(), Qt::LeftButton, Qt::NoButton, mods);
}

class CutEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!environment->app)
            GTEST_SKIP() << "needs Xvfb (scripts/packages)";
    }

    // Shows a sheet and waits for its scene (or problem) and, with a scene, its first drawn frame.
    std::unique_ptr<CutEditorSheet> open(const fs::path& file, Outcome& out, CutEditorState::Opener opener = {})
    {
        auto sheet = std::make_unique<CutEditorSheet>("Bust", file, out.callback(), nullptr, std::move(opener));
        sheet->resize(1000, 720);
        sheet->show();
        QApplication::setActiveWindow(sheet.get());  // shortcuts go to the active window; no window manager here
        EXPECT_TRUE(pumpUntil([&] { return !sheet->state().loading(); }));
        if (sheet->paintView()) {
            EXPECT_TRUE(
                pumpUntil([&] { return sheet->paintView()->isVisible() && sheet->paintView()->width() > 50; }));
        }
        return sheet;
    }
};

}  // namespace

// Counts the paints a widget gets.
struct PaintCount : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

TEST_F(CutEditor, ControlsWhileLoadingAndWhenTheFileCannotBeRead)
{
    TempDir dir;
    std::mutex gate;
    std::unique_lock<std::mutex> held(gate);
    std::atomic<bool> started{false};
    Outcome out;
    auto sheet = std::make_unique<CutEditorSheet>("Broken", dir.path / "missing.glb", out.callback(), nullptr,
                                                  [&](const fs::path& f, const facetta::ModelProgress& p) {
                                                      started = true;
                                                      std::lock_guard<std::mutex> wait(gate);
                                                      return HeadModel::openForCutting(f, facetta::modelFolder(), p);
                                                  });
    sheet->show();
    ASSERT_TRUE(pumpUntil([&] { return started.load(); }));
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Cut – Broken"));
    EXPECT_EQ(sheet->state().stage(), QStringLiteral("Reading the model…"));
    EXPECT_EQ(sheet->instructionText(), QStringLiteral("Red parts are cut away."));
    EXPECT_FALSE(sheet->doneButton()->isEnabled());
    EXPECT_FALSE(sheet->undoButton()->isEnabled());
    EXPECT_FALSE(sheet->resetButton()->isEnabled());
    EXPECT_TRUE(sheet->cancelButton()->isEnabled());
    EXPECT_TRUE(sheet->brushSlider()->isEnabled());
    sheet->toolButton(CutTool::face)->click();
    EXPECT_TRUE(sheet->resetFaceButton()->isVisible());
    EXPECT_FALSE(sheet->resetFaceButton()->isEnabled());
    EXPECT_FALSE(sheet->brushSlider()->isVisible());
    sheet->toolButton(CutTool::keep)->click();
    EXPECT_TRUE(sheet->brushSlider()->isVisible());
    QTest::keyClick(sheet.get(), Qt::Key_Return);  // Done is disabled while loading
    EXPECT_EQ(out.calls, 0);

    held.unlock();
    ASSERT_TRUE(pumpUntil([&] { return !sheet->state().problem().isEmpty(); }));
    EXPECT_EQ(sheet->problemLabel()->text(), QStringLiteral("Could not read this model."));
    EXPECT_TRUE(sheet->problemLabel()->isVisible());
    EXPECT_TRUE(sheet->doneButton()->isEnabled());
    sheet->doneButton()->click();
    expectNoChangeAndClosed(out, *sheet);
}

TEST_F(CutEditor, AModelThatReadsButHasNoTrianglesToShow)
{
    TempDir dir;
    Outcome out;
    auto sheet = open(writeHead(dir), out, [](const fs::path& f, const facetta::ModelProgress& p) {
        auto m = HeadModel::openForCutting(f, f.parent_path(), p);
        m->uncut.reset();
        return m;
    });
    EXPECT_EQ(sheet->state().problem(), QStringLiteral("Could not show this model."));
}

TEST_F(CutEditor, ALoadThatOutlivesItsSheetPostsNothing)
{
    TempDir dir;
    const fs::path file = writeHead(dir);
    std::mutex gate;
    std::unique_lock<std::mutex> held(gate);
    std::atomic<int> reported{0};
    // Held at the gate, not by the face search: no networks beside the file.
    auto opener = [&](const fs::path& f, const facetta::ModelProgress& p) {
        std::lock_guard<std::mutex> wait(gate);
        auto m = HeadModel::openForCutting(f, f.parent_path(), p);
        ++reported;
        return m;
    };
    // Closed by Cancel while loading: no change reported, and the late model is never shown.
    Outcome out;
    auto sheet = std::make_unique<CutEditorSheet>("Bust", file, out.callback(), nullptr, opener);
    sheet->show();
    sheet->cancelButton()->click();
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.result, CutEditorSheet::Result{});
    // A state closed while its load runs keeps its loading face.
    auto state = std::make_unique<CutEditorState>(opener);
    state->load(file);
    state->close();
    // And a sheet gone altogether.
    auto gone = std::make_unique<CutEditorSheet>("Bust", file, out.callback(), nullptr, opener);
    gone->show();
    gone.reset();
    held.unlock();
    ASSERT_TRUE(pumpUntil([&] { return reported.load() == 3; }));
    quillora::test::pumpQtEvents(std::chrono::milliseconds(200));
    EXPECT_FALSE(sheet->state().scene());
    EXPECT_EQ(sheet->state().stage(), QStringLiteral("Reading the model…"));
    EXPECT_FALSE(state->scene());
    EXPECT_TRUE(state->problem().isEmpty());
    EXPECT_EQ(out.calls, 1);  // Cancel, once; the sheet that went away reports nothing
}

TEST_F(CutEditor, AModelWithoutAFaceOpensWithTheFaceToolAndItsGuessedDots)
{
    TempDir dir;
    const fs::path file = writeHead(dir);
    Outcome out;
    auto sheet = open(file, out);
    CutScene* scene = sheet->state().scene();
    ASSERT_TRUE(scene);
    EXPECT_FALSE(scene->hasFace);
    EXPECT_EQ(sheet->state().tool(), CutTool::face);
    EXPECT_TRUE(sheet->toolButton(CutTool::face)->isChecked());
    EXPECT_TRUE(sheet->instructionText().startsWith("No face was found."));
    EXPECT_GT(sheet->state().fraction(), 0.0);  // the loader's last report stays
    // The view guessed the dots on the front of the model, without marking them changed.
    ASSERT_TRUE(pumpUntil([&] { return scene->dots.size() == 3; }));
    EXPECT_FALSE(scene->dotsChanged);
    EXPECT_LT(scene->dots[0].x, scene->dots[1].x);
    EXPECT_GT(scene->dots[0].y, scene->dots[2].y);
    EXPECT_GT(scene->dots[2].z, scene->centre.z);

    // Keep or Erase only turns the model until the face is placed.
    sheet->toolButton(CutTool::erase)->click();
    EXPECT_EQ(sheet->instructionText(),
              QStringLiteral("Place the face first (Face), press Done, then open this again to paint."));
    PaintView* view = sheet->paintView();
    const auto yaw = view->orbit().yaw;
    const QPointF mid(view->width() / 2.0, view->height() / 2.0);
    drag(view, {mid, mid + QPointF(40, 0), mid + QPointF(80, 0)});
    EXPECT_TRUE(scene->dabs.empty());
    EXPECT_NE(view->orbit().yaw, yaw);
    EXPECT_FALSE(sheet->undoButton()->isEnabled());

    // Done without dragging a dot: nothing to store.
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.result, CutEditorSheet::Result{});
}

TEST_F(CutEditor, PaintingTheNeckAwayAndMovingTheDotsLandsOnTheModel)
{
    TempDir dir;
    const fs::path file = writeHead(dir);
    Outcome out;
    auto sheet = open(file, out, openWithFace);
    CutScene* scene = sheet->state().scene();
    ASSERT_TRUE(scene);
    ASSERT_TRUE(scene->hasFace);
    EXPECT_EQ(sheet->state().tool(), CutTool::erase);
    EXPECT_TRUE(sheet->instructionText().startsWith("Red parts are cut away. Paint with Keep or Erase."));
    ASSERT_EQ(scene->dots.size(), 3u);
    PaintView* view = sheet->paintView();

    // The neck is a tube below the head: erase it in strokes across it, from its bottom up.
    sheet->brushSlider()->setValue(sheet->brushSlider()->maximum() / 3);
    const auto o = headShape();
    const float neckZ = o.cz + 0.05f + 0.2f;
    auto neckAt = [&](float x, float y) { return *view->project(inFace(vec3(x, y, neckZ))); };
    const std::size_t keptBefore = std::size_t(std::count(scene->keep.begin(), scene->keep.end(), true));
    int strokes = 0;
    for (float y = o.cy - o.ry - 0.45f; y < o.cy - o.ry + 0.05f; y += 0.08f, ++strokes) {
        std::vector<QPointF> path;
        for (float x = -0.25f; x <= 0.25f; x += 0.02f)
            path.push_back(neckAt(x, y));
        drag(view, path);
        EXPECT_FALSE(view->painting());
        EXPECT_FALSE(view->rebuildDue());  // mouse up rebuilt at once
    }
    ASSERT_EQ(std::int64_t(scene->strokeStarts.size()), strokes);
    EXPECT_EQ(sheet->state().edits(), strokes);
    EXPECT_TRUE(sheet->undoButton()->isEnabled());
    const std::size_t keptAfter = std::size_t(std::count(scene->keep.begin(), scene->keep.end(), true));
    EXPECT_LT(keptAfter, keptBefore);
    // Only triangles low on the model were erased.
    for (std::size_t t = 0; t < scene->keep.size(); ++t)
        if (!scene->keep[t]) {
            EXPECT_LT(scene->uncut.mids[t].y, inFace(vec3(0, o.cy - 0.2f, 0)).y) << t;
        }
    // The dabs skipped where the brush hardly moved: fewer dabs than mouse events.
    EXPECT_LT(scene->dabs.size(), std::size_t(strokes * 26));

    // Ctrl+Z takes the last stroke back, and the view shows it; a stroke again puts it back.
    const auto dabsBefore = scene->dabs.size();
    QApplication::setActiveWindow(sheet.get());
    QCoreApplication::processEvents();
    PaintCount paints;
    view->installEventFilter(&paints);
    QTest::keyClick(sheet.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(pumpUntil([&] { return scene->dabs.size() < dabsBefore; }));  // the button's click shows first
    EXPECT_TRUE(pumpUntil([&] { return paints.count > 0; })) << "the view still shows the stroke";
    view->removeEventFilter(&paints);
    EXPECT_EQ(std::int64_t(scene->strokeStarts.size()), strokes - 1);
    std::vector<QPointF> path;
    for (float x = -0.25f; x <= 0.25f; x += 0.02f)
        path.push_back(neckAt(x, o.cy - o.ry + 0.03f));
    drag(view, path);

    // Alt held turns instead of painting; so does the knob, with every tool.
    const auto dabsNow = scene->dabs.size();
    drag(view, {neckAt(-0.2f, -0.5f), neckAt(0.2f, -0.5f)}, Qt::AltModifier);
    EXPECT_EQ(scene->dabs.size(), dabsNow);
    const QPointF knob = QRectF(view->knobRect()).center();
    const auto orbitBefore = view->orbit();
    mouse(view, QEvent::MouseButtonPress, knob + QPointF(24, 0), Qt::LeftButton, Qt::LeftButton);  // 2 outside
    EXPECT_TRUE(view->orbiting());
    EXPECT_TRUE(view->knob().lit);
    mouse(view, QEvent::MouseMove, knob - QPointF(20, 0), Qt::NoButton, Qt::LeftButton);
    mouse(view, QEvent::MouseButtonRelease, knob - QPointF(20, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(view->orbiting());
    EXPECT_FALSE(view->knob().lit);
    EXPECT_NE(view->orbit().yaw, orbitBefore.yaw);
    EXPECT_EQ(scene->dabs.size(), dabsNow);
    const auto edits = sheet->state().edits();
    EXPECT_EQ(edits, strokes + 2);  // the knob's turn is no edit
    // Three quarters from the front and a little above, for the picture below.
    auto pose = orbitBefore;
    pose.yaw = 0.45f;
    pose.pitch = 0.15f;
    view->setOrbit(pose);

    // Face tool: drag the mouth dot lower; a press far from every dot turns the model.
    sheet->toolButton(CutTool::face)->click();
    EXPECT_FALSE(scene->brush.shown);
    EXPECT_TRUE(sheet->resetFaceButton()->isVisible());
    const float mouthY = scene->dots[2].y;
    const QPointF mouthAt = *view->project(scene->dots[2]);
    const QPointF lower = mouthAt + QPointF(0, 14);
    drag(view, {mouthAt, mouthAt + QPointF(0, 7), lower});
    EXPECT_TRUE(scene->dotsChanged);
    EXPECT_LT(scene->dots[2].y, mouthY);
    const QPointF leftAt = *view->project(scene->dots[0]);
    drag(view, {leftAt, leftAt + QPointF(-6, -4)});
    EXPECT_EQ(sheet->state().edits(), edits + 2);

    // The editor as the README shows it.
    view->update();
    ASSERT_TRUE(pumpUntil([&] { return view->isVisible(); }));
    const QImage shot = sheet->grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral(QUILLORA_BINARY_DIR "/cut-editor.png")));
    // The erased neck shows as a faint red ghost; the mouth dot red, the eye dots blue and green.
    const QImage frame = view->frame();
    const QPointF ghost = neckAt(0, o.cy - o.ry - 0.3f);
    const QColor g = frame.pixelColor(ghost.toPoint() * frame.devicePixelRatio());
    EXPECT_GT(g.red(), g.green() + 20) << g.name().toStdString();
    const QPointF blue = *view->project(scene->dots[0]);
    const QColor b = frame.pixelColor(blue.toPoint() * frame.devicePixelRatio());
    EXPECT_GT(b.blue(), 200) << b.name().toStdString();

    // Done: new dots and every dab, in the file's coordinates; save them and read them back.
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    ASSERT_EQ(out.calls, 1);
    ASSERT_TRUE(out.result.dabs);
    ASSERT_TRUE(out.result.dots && *out.result.dots);
    EXPECT_EQ(*out.result.dabs, scene->modelDabs());
    EXPECT_TRUE(HeadModel::saveEdits(file, out.result.dabs, out.result.dots));

    // The worn model: read as the app reads it, the saved cut painted over its triangles.
    auto worn = HeadModel::init(file);
    ASSERT_TRUE(worn);
    worn->loadEdits(file);
    EXPECT_EQ(worn->cutPaint, *out.result.dabs);
    EXPECT_EQ(worn->faceDots, **out.result.dots);
    std::vector<bool> keep(worn->tris.size() / 3, true);
    worn->applyUserCut(keep);
    EXPECT_EQ(keep, scene->keep);
    // Opened again for cutting: the same cut and dots in the scene.
    auto again = CutScene::make(openWithFace(file, {}));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->keep, scene->keep);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(again->dots[std::size_t(i)].y, scene->dots[std::size_t(i)].y, 1e-5);
    // Undo right after opening takes one saved dab back.
    const auto stored = again->dabs.size();
    again->undoStroke();
    EXPECT_EQ(again->dabs.size(), stored - 1);
}

TEST_F(CutEditor, CancelAndEscapeReportNoChangeWhateverWasEdited)
{
    TempDir dir;
    const fs::path file = writeHead(dir);
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        Outcome out;
        auto sheet = open(file, out, openWithFace);
        CutScene* scene = sheet->state().scene();
        ASSERT_TRUE(scene);
        PaintView* view = sheet->paintView();
        const QPointF mid(view->width() / 2.0, view->height() / 2.0);
        drag(view, {mid, mid + QPointF(30, 0)});
        EXPECT_FALSE(scene->dabs.empty());
        sheet->resetButton()->click();  // back to the automatic cut
        EXPECT_TRUE(scene->dabs.empty());
        EXPECT_EQ(CutEditorSheet::finish(scene).dabs, std::vector<HeadModel::CutDab>{});
        if (escape)
            QTest::keyClick(sheet.get(), Qt::Key_Escape);
        else
            sheet->cancelButton()->click();
        expectNoChangeAndClosed(out, *sheet);
    }
}

TEST_F(CutEditor, StrokesOffTheModelTheBrushCursorRebuildingAndTurning)
{
    TempDir dir;
    Outcome out;
    auto sheet = open(writeHead(dir), out, openWithFace);
    CutScene* scene = sheet->state().scene();
    ASSERT_TRUE(scene);
    PaintView* view = sheet->paintView();
    drag(view, {QPointF(5, 5), QPointF(15, 5), QPointF(25, 8)});
    EXPECT_TRUE(scene->dabs.empty());
    EXPECT_EQ(scene->strokeStarts.size(), 1u);
    EXPECT_EQ(sheet->state().edits(), 1);
    EXPECT_TRUE(sheet->undoButton()->isEnabled());  // an empty stroke still counts as paint

    // The brush cursor follows the pointer over the model and hides off it and with the Turn tool.
    const QPointF mid(view->width() / 2.0, view->height() / 2.0);
    ASSERT_TRUE(pumpUntil([&] {
        mouse(view, QEvent::MouseMove, mid, Qt::NoButton, Qt::NoButton);
        return scene->brush.shown;
    }));
    EXPECT_FALSE(scene->brush.keep);
    EXPECT_FLOAT_EQ(scene->brush.scale, float(sheet->state().brush()) * scene->span);
    mouse(view, QEvent::MouseMove, mid + QPointF(3, 0), Qt::NoButton, Qt::NoButton, Qt::AltModifier);
    EXPECT_FALSE(scene->brush.shown);  // Alt held: the press would turn

    // A stroke: the geometry is rebuilt 0.066 s after a dab that changed something, once, and again at
    // mouse up.
    const auto stamp = scene->geoStamp;
    mouse(view, QEvent::MouseButtonPress, mid, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(view->painting());
    EXPECT_TRUE(view->rebuildDue());
    mouse(view, QEvent::MouseMove, mid + QPointF(20, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(scene->geoStamp, stamp);
    EXPECT_TRUE(pumpUntil([&] { return !view->rebuildDue(); }));
    EXPECT_EQ(scene->geoStamp, stamp + 1);
    mouse(view, QEvent::MouseButtonRelease, mid + QPointF(20, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(scene->geoStamp, stamp + 2);
    EXPECT_EQ(sheet->state().edits(), 2);
    EXPECT_TRUE(scene->brush.shown);

    // The right button turns with any tool, lighting the knob; the wheel zooms. Neither is an edit.
    const auto before = view->orbit();
    mouse(view, QEvent::MouseButtonPress, mid, Qt::RightButton, Qt::RightButton);
    EXPECT_TRUE(view->orbiting());
    EXPECT_TRUE(view->knob().lit);
    EXPECT_FALSE(scene->brush.shown);
    mouse(view, QEvent::MouseMove, mid + QPointF(30, 20), Qt::NoButton, Qt::RightButton);
    mouse(view, QEvent::MouseButtonRelease, mid + QPointF(30, 20), Qt::RightButton, Qt::NoButton);
    EXPECT_FALSE(view->orbiting());
    EXPECT_NE(view->orbit().yaw, before.yaw);
    EXPECT_NE(view->orbit().pitch, before.pitch);
    QWheelEvent wheel(mid, view->mapToGlobal(mid), {}, QPoint(0, 120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view, &wheel);
    EXPECT_LT(view->orbit().distance, before.distance);
    EXPECT_EQ(sheet->state().edits(), 2);

    sheet->toolButton(CutTool::turn)->click();
    EXPECT_FALSE(scene->brush.shown);
}

// Mesa held to OpenGL 2.1 (in a child run of this binary, as the setting must come before any context):
// the scene cannot be drawn, and the sheet says so where it would be.
TEST_F(CutEditor, WithoutOpenGL33TheSheetSaysTheModelCannotBeShown)
{
    if (qEnvironmentVariable("QUILLORA_TEST_OLD_GL") != QStringLiteral("1")) {
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QUILLORA_TEST_OLD_GL", "1");
        env.insert("MESA_GL_VERSION_OVERRIDE", "2.1");
        env.insert("MESA_GLSL_VERSION_OVERRIDE", "120");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=CutEditor.WithoutOpenGL33TheSheetSaysTheModelCannotBeShown"});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray said = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << said.toStdString();
        EXPECT_TRUE(said.contains("[  PASSED  ] 1 test")) << said.toStdString();
        return;
    }
    TempDir dir;
    Outcome out;
    auto sheet = open(writeHead(dir), out, openWithFace);
    ASSERT_TRUE(pumpUntil([&] { return !sheet->state().problem().isEmpty(); }));
    EXPECT_EQ(sheet->problemLabel()->text(), QStringLiteral("Could not show this model."));
    EXPECT_TRUE(sheet->problemLabel()->isVisible());
    EXPECT_FALSE(sheet->undoButton()->isEnabled());
    EXPECT_FALSE(sheet->resetButton()->isEnabled());
    sheet->doneButton()->click();
    expectNoChangeAndClosed(out, *sheet);
}

TEST_F(CutEditor, TheViewGuessesDotsOnceWideEnoughAndTheRightWayUp)
{
    TempDir dir;
    auto scene = CutScene::make(HeadModel::openForCutting(writeHead(dir), dir.path));  // no networks: no face
    ASSERT_TRUE(scene);
    PaintView view(*scene);
    view.resize(50, 400);
    view.relayout();
    quillora::test::pumpQtEvents(std::chrono::milliseconds(50));
    EXPECT_TRUE(scene->dots.empty());
    // Upside down: the model's top is not above its bottom.
    auto orbit = view.orbit();
    orbit.pitch = 3.14159265f;
    view.setOrbit(orbit);
    view.resize(400, 400);
    view.relayout();
    quillora::test::pumpQtEvents(std::chrono::milliseconds(50));
    EXPECT_TRUE(scene->dots.empty());
    orbit.pitch = 0;
    view.setOrbit(orbit);
    view.relayout();
    ASSERT_TRUE(pumpUntil([&] { return scene->dots.size() == 3; }));
    EXPECT_FALSE(scene->dotsChanged);
    // Eyes level and apart, the mouth below between them, all on the front of the model.
    EXPECT_FLOAT_EQ(scene->dots[0].y, scene->dots[1].y);
    EXPECT_LT(scene->dots[0].x, scene->dots[2].x);
    EXPECT_LT(scene->dots[2].x, scene->dots[1].x);
    EXPECT_LT(scene->dots[2].y, scene->dots[0].y);
    for (const auto& d : scene->dots)
        EXPECT_GT(d.z, scene->centre.z);
    // Reset face on a model without a face leaves no dots; the next layout guesses them again.
    scene->resetDots();
    EXPECT_TRUE(scene->dots.empty());
    view.relayout();
    ASSERT_TRUE(pumpUntil([&] { return scene->dots.size() == 3; }));

    // Dots within 24 points are found, the nearest first, the earlier of two as near.
    const vec3 far(scene->hi.x, scene->hi.y, scene->hi.z);
    scene->setDots({scene->centre, scene->centre, far});
    const QPointF at = *view.project(scene->centre);
    EXPECT_EQ(view.dotNear(at), 0);
    EXPECT_EQ(view.dotNear(at + QPointF(23.9, 0)), 0);
    EXPECT_FALSE(view.dotNear(at + QPointF(24, 0)));
    EXPECT_EQ(view.dotNear(*view.project(far) + QPointF(0, 5)), 2);
}
