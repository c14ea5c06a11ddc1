// The filter state inside a headless Pipeline: the start-up restore, the studio backdrops and the
// boxes the frame path posts with each shown picture.
#include "../PipelineTestSupport.h"

#include "facetta/engine/FilterEngine.h"
#include "pipeline/FilterState.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/Recording.h"
#include "pipeline/Sources.h"
#include "pipeline/StudioBackdrop.h"
#include "tests/support/Fits.h"
#include "tests/support/Rows.h"

using namespace pipeline;
using namespace pipeline::testing;
using facetta::Thing;
using quillora::test::PrintTo;
using quillora::test::RowName;

namespace {

using namespace testing_fits;

// Gives each case a settings store in a directory of its own and a list of the hand-offs to the
// engine. The directory is declared before the store because the store's path is built from it,
// and members are destroyed in reverse order.
class Seam : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<platform::Defaults> store = std::make_unique<platform::Defaults>(dir.path / "settings.json");
    std::vector<std::string> handOffs;
    Pipeline::Options options()
    {
        auto o = quietOptions(*store, dir.path);
        // The callback writes into the fixture, so a Pipeline made from these options must not
        // outlive it; the cases keep theirs as a local.
        o.engineHandOffs = [this](const std::string& what) { handOffs.push_back(what); };
        return o;
    }
};

TEST_F(Seam, StartUpRestoresFitsThroughTheFilterState)
{
    // The settings have to be in the store before the Pipeline is built, since the restore happens
    // while it starts. A shape's nudge is listed with x first and tilt last.
    store->set("effect", "googly");
    store->setDictionary("shapeNudges", {{"googly", {0.1, -0.2, 15}}});
    store->set("subjectX", 0.3);
    Pipeline p(options());
    EXPECT_EQ(p.filters().effect(), facetta::Effect::googly);
    EXPECT_EQ(p.filters().fit({PieceKind::shape}).x, 0.1);
    EXPECT_EQ(p.filters().fit({PieceKind::shape}).tilt, 15);
    EXPECT_EQ(p.filters().fit({PieceKind::you}).x, 0.3);
    // The effect reaches the engine before the fits that come back with it.
    auto effect = std::find(handOffs.begin(), handOffs.end(), "queue:effect");
    auto nudge = std::find(handOffs.begin(), handOffs.end(), "queue:shapeNudge");
    EXPECT_LT(effect, nudge);
}

// Undo, redo, all filters off and Reset all change many settings at once: each reaches the engine as
// one hand-off.
TEST_F(Seam, UndoRedoFiltersOffAndResetAreOneHandOffEach)
{
    Pipeline p(options());
    auto& f = p.filters();
    f.setEffect(facetta::Effect::banana);
    setFitPart(f, {PieceKind::shape}, &Fit::size, 1.3);
    setFitPart(f, {PieceKind::shape}, &Fit::x, 0.1);
    setFitPart(f, {PieceKind::you}, &Fit::size, 0.8);
    // The undo point is marked between two sets of values, so undo and redo each have several
    // settings to change and could betray themselves by several hand-offs.
    f.markUndo();
    setFitPart(f, {PieceKind::shape}, &Fit::size, 1.1);
    setFitPart(f, {PieceKind::shape}, &Fit::x, -0.1);
    setFitPart(f, {PieceKind::you}, &Fit::size, 0.6);
    // The order matters: redo needs the undo before it. Redo goes out under the same name as undo.
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"queue:undo", [&] { f.undo(); }},
        {"queue:undo", [&] { f.redo(); }},
        {"queue:filtersOff", [&] { f.allFiltersOff(); }},
        {"queue:reset", [&] { f.resetAll(); }},
    };
    for (const auto& [handOff, step] : steps) {
        // Forgets the hand-offs of the setup and of the step before, so the comparison sees this
        // step's alone.
        handOffs.clear();
        step();
        EXPECT_EQ(handOffs, std::vector<std::string>{handOff}) << handOff;
    }
    EXPECT_EQ(f.effect(), facetta::Effect::none);
    EXPECT_EQ(f.fit({PieceKind::shape}).size, 1);
}

// The id asked for, the id that ends up chosen, and whether you then count as a piece that can be
// moved.
struct BackdropRow {
    const char* name;
    const char* id;
    const char* chosen;
    bool youPresent;
};
class Backdrops : public Seam, public ::testing::WithParamInterface<BackdropRow> {};

// The checked id, not the one asked for, is both reported and stored, so an unknown id does not
// come back at the next start.
TEST_P(Backdrops, OnlyKnownIdsAreChosen)
{
    Pipeline p(options());
    p.selectBackground(GetParam().id, false);
    EXPECT_EQ(p.selectedBackground(), GetParam().chosen);
    EXPECT_EQ(store->string("background"), GetParam().chosen);
    EXPECT_EQ(p.filters().isPresent(Thing::you()), GetParam().youPresent);
}

// Only the studio backdrops make you a piece; blur is a valid choice but does not. An unknown
// colour and a file path both fall back to "none".
INSTANTIATE_TEST_SUITE_P(Rows, Backdrops,
                         ::testing::Values(BackdropRow{"StudioBlue", "studio.blue", "studio.blue", true},
                                           BackdropRow{"StudioPink", "studio.pink", "studio.pink", true},
                                           BackdropRow{"Blur", "blur", "blur", false},
                                           BackdropRow{"UnknownIsNone", "studio.green", "none", false},
                                           BackdropRow{"PathIsNone", "../x.png", "none", false}),
                         RowName{});

TEST(StudioBackdrops, BlueRunsFromItsCentreColourToItsEdgeColour)
{
    const auto img = studioBackdropImage(StudioBackdrop::blue, 1920, 1080);
    ASSERT_EQ(img.px.cols, 1920);
    ASSERT_EQ(img.px.rows, 1080);
    // OpenCV takes the row before the column, hence y before x, and the channels are turned round
    // to read as red, green, blue.
    auto rgb = [&](int x, int y) {
        const auto p = img.px.at<cv::Vec4b>(y, x);  // B G R A
        return std::array<int, 3>{p[2], p[1], p[0]};
    };
    // With an even number of columns and rows no pixel lies exactly in the middle, so the centre
    // may be off by 1. The corners must match the edge colour exactly.
    const auto centre = rgb(960, 540);
    EXPECT_NEAR(centre[0], 40, 1);
    EXPECT_NEAR(centre[1], 120, 1);
    EXPECT_NEAR(centre[2], 255, 1);
    EXPECT_EQ(rgb(0, 0), (std::array<int, 3>{6, 28, 110}));
    EXPECT_EQ(rgb(1919, 1079), (std::array<int, 3>{6, 28, 110}));
    EXPECT_EQ(studioBackdrop("studio.pink"), StudioBackdrop::pink);
    EXPECT_FALSE(studioBackdrop("studio.green"));
}

// The cut starts in the middle, so 0.2 leads to 0.7. Its centre stays half a cut's width from
// either side: the width is 9/16 * 9/16 = 0.31640625 of the picture, so the centre runs from
// 0.158203125 to 0.841796875.
TEST_F(Seam, CutFrameStopsAtThePicturesEdges)
{
    Pipeline p(options());
    handOffs.clear();
    p.recording().moveCutFrame(0.2);
    EXPECT_DOUBLE_EQ(p.recording().cutCenter(), 0.7);
    p.recording().moveCutFrame(1.0);
    EXPECT_DOUBLE_EQ(p.recording().cutCenter(), 0.841796875);
    p.recording().moveCutFrame(-2.0);
    EXPECT_DOUBLE_EQ(p.recording().cutCenter(), 0.158203125);
    EXPECT_EQ(handOffs.back(), "queue:cutCentre");
}

TEST_F(Seam, ShownFramesBringTheBoxesOfYouOnABackdrop)
{
    const fs::path sample = fs::path(QUILLORA_SOURCE_DIR) / "resources/media/generated/sample.mp4";
    if (!fs::exists(sample))
        GTEST_SKIP() << "no sample clip at " << sample << " (scripts/setup makes it)";
    Pipeline p(options());
    p.selectBackground("studio.blue", false);
    p.sources().openVideo(sample.string());
    auto& f = p.filters();
    // Looks through the boxes of the latest shown picture; they arrive with the frames, so this
    // turns true only some time after the video is opened.
    auto youShown = [&] {
        for (const auto& b : f.things())
            if (b.thing == Thing::you())
                return true;
        return false;
    };
    // The text after the check is put together only when the wait fails, so the extra engine call
    // costs nothing otherwise.
    ASSERT_TRUE(pumpUntil(youShown, 60s)) << [&] {
        std::string seen;
        for (const auto& b : f.things())
            seen += std::to_string(int(b.thing.which())) + " ";
        bool bg = false, own = false;
        p.toEngine("probe", [&](facetta::FilterEngine& e) {
            bg = e.hasBackground();
            own = e.previewNeedsOwnBackground();
        });
        // The probe writes to the two locals from the engine's queue, so the queue must be drained
        // before they are read.
        p.drainFrameQueue();
        return "cases seen: " + seen + " frames rendered: " + std::to_string(p.frames().frameCounters().rendered) +
               " background " + std::to_string(bg) + " masked " + std::to_string(own);
    }();
    const auto shown = f.thingsShown();
    EXPECT_NE(std::find(shown.begin(), shown.end(), Thing::you()), shown.end());
    // A press on the person selects you and a drag moves them.
    QRectF r;
    // The box comes from the real picture, so its centre is looked up instead of being fixed in
    // advance.
    for (const auto& b : f.things())
        if (b.thing == Thing::you())
            r = b.rect;
    ASSERT_TRUE(f.pickThing(r.center().x(), r.center().y()));
    EXPECT_EQ(f.selectedThing(), Thing::you());
    // Marked before the drag, so that undo has the untouched position to return to.
    f.markUndo();
    f.dragSelected(0.05, 0);
    EXPECT_GT(f.fit({PieceKind::you}).x, 0);
    EXPECT_EQ(store->doubleValue("subjectX"), f.fit({PieceKind::you}).x);
    f.undo();
    EXPECT_EQ(f.fit({PieceKind::you}).x, 0);
    p.sources().stopSources();
}

}  // namespace
