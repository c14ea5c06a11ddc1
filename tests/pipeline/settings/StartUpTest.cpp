// Start-up of a headless Pipeline from an empty and from a filled settings file, and choices that
// survive restarts.
#include "../PipelineTestSupport.h"
#include "tests/support/Fits.h"

#include "facetta/engine/FilterEngine.h"
#include "pipeline/AwayMode.h"
#include "pipeline/FilterState.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/PhotoFaces.h"
#include "pipeline/PipelineTypes.h"
#include "pipeline/PresenterSlides.h"
#include "pipeline/SoundMix.h"
#include "pipeline/Sources.h"

#include <QSignalSpy>

using namespace pipeline;
using namespace pipeline::testing;

namespace {

using namespace testing_fits;

// Builds a Pipeline on fake cameras, a counting sink and a temporary settings store, then checks
// what the start restored, in which order it reached the engine and which camera opened. A test
// fills the store first, calls options() and moves the result into a Pipeline, whose constructor
// does the whole start. Hand-offs are collected as text, with direct: for writes made at once and
// queue: for those sent through the frame queue. A restart is a second Pipeline on the same store
// object, so the restart tests show what the store holds, not that the file is read again.
class StartUp : public ::testing::Test {
protected:
    TempDir dir;
    // Declared in the fixture, so it outlives each Pipeline a test body creates on it. It needs
    // dir, which must stay declared first.
    std::unique_ptr<platform::Defaults> store = std::make_unique<platform::Defaults>(dir.path / "settings.json");
    std::vector<std::string> handOffs;
    // Borrowed pointers: the objects move into the options and on to the Pipeline. Each options()
    // call points them at new fakes, so they are only good while the latest Pipeline lives.
    FakeCameraSystem* cameras = nullptr;
    CountingSink* sink = nullptr;

    Pipeline::Options options(bool engineFails = false)
    {
        Pipeline::Options o = quietOptions(*store, dir.path);
        auto cams = std::make_unique<FakeCameraSystem>();
        cams->devices.push_back({{"usb-cam-1", "Desk Camera"}, {fmt(1920, 1080), fmt(1280, 720)}, fmt(1920, 1080)});
        // Listed by the system like any other camera, so that the tests can check it is filtered
        // out: two devices here, one offered.
        cams->devices.push_back({{"virtual", "Quillora"}, {fmt(1920, 1080)}, fmt(1920, 1080)});
        cameras = cams.get();
        o.cameras = std::move(cams);
        auto s = std::make_unique<CountingSink>();
        sink = s.get();
        o.sink = std::move(s);
        // Appends for as long as the fixture lives, across several Pipelines; a test that wants
        // the hand-offs of one start or one call has to clear the list first.
        o.engineHandOffs = [this](const std::string& what) { handOffs.push_back(what); };
        if (engineFails)
            o.makeEngine = [](const std::filesystem::path&) -> std::unique_ptr<facetta::FilterEngine> {
                // Thrown in place of making an engine. The message turns up again in the status
                // text of the engine failure test.
                throw facetta::EngineError("turvel.png is missing");
            };
        return o;
    }
};

TEST_F(StartUp, EmptyStoreEndsWithDefaults)
{
    Pipeline p(options());
    EXPECT_TRUE(p.sources().source().isNone());
    EXPECT_EQ(p.status(), Pipeline::startStatus);
    EXPECT_EQ(p.filters().effect(), facetta::Effect::turvel);
    EXPECT_EQ(p.away().loopPhase().kind, LoopPhase::Kind::idle);
    EXPECT_TRUE(p.sound().clipPaused());
    EXPECT_FALSE(p.sources().videoHasSound());
    EXPECT_FALSE(p.slides().bgHasSound());
    EXPECT_FALSE(p.sound().clip().has_value());
    EXPECT_EQ(p.filters().torso(), "none");
    EXPECT_EQ(p.selectedBackground(), "none");
    EXPECT_TRUE(p.hasEngine());
    EXPECT_EQ(store->boolValue("mirrorPreview"), true);
    // Our own virtual camera is never offered.
    ASSERT_EQ(p.sources().cameras().size(), 1u);
    EXPECT_EQ(p.sources().cameras()[0].name, "Desk Camera");
    // No camera is stored, so the start opens none, although one is on offer.
    EXPECT_TRUE(cameras->opened.empty());
    for (auto folder : {"Scenes", "Backgrounds", "Faces"})
        EXPECT_TRUE(std::filesystem::is_directory(dir.path / "data" / folder)) << folder;
}

TEST_F(StartUp, EngineHandOffsComeInOrder)
{
    Pipeline p(options());
    // Direct writes first (no picture exists yet), then the restored choices through the frame queue.
    std::vector<std::string> direct{"direct:asyncTracking", "direct:tracker",    "direct:effect",
                                    "direct:bypass",        "direct:followFace", "direct:subjectFit"};
    // Guards the iterator arithmetic and the index 6 below, which need at least seven entries.
    ASSERT_GT(handOffs.size(), direct.size());
    EXPECT_EQ(std::vector<std::string>(handOffs.begin(), handOffs.begin() + 6), direct);
    // rfind with position 0 can only match at the start of the text, so this is a prefix test: no
    // direct write may come after the first six.
    for (auto it = handOffs.begin() + 6; it != handOffs.end(); ++it)
        EXPECT_EQ(it->rfind("queue:", 0), 0u) << *it;
    EXPECT_EQ(handOffs[6], "queue:look");
    // The head model's load after every other setting (nothing worn: it hands over none).
    ASSERT_GE(handOffs.size(), 8u);
    EXPECT_EQ(handOffs[handOffs.size() - 2], "queue:background");
    EXPECT_EQ(handOffs.back(), "queue:model");
}

TEST_F(StartUp, FilledStoreRestoresChoicesAndOpensCameraLast)
{
    store->set("effect", "googly");
    // A number stored as text: the start ends with 1.0, not 0.5.
    store->set("lookStrength", "0.5");
    store->set("look", "glam");
    // One size for each shape. The current effect is googly, so the fit checked below is 1.4 and
    // not turvel's 0.8.
    store->setDictionary("shapeSizes", {{"googly", 1.4}, {"turvel", 0.8}});
    store->set("bodyless", true);
    store->set("headMaskSize", 1.2);
    store->set("edgeTighten", 0.6);
    store->set("greenScreen", true);
    store->set("screenColor", "blue");
    store->set("keyStrength", 0.7);
    store->set("wig", "afro");
    // Two entries go in and the check below expects one to be left: an entry that isn't accepted
    // is dropped by itself, without taking the other along.
    store->setDictionary("worn", {{"hat", "cowboy"}, {"cape", "red"}});
    store->set("torso", "robot");  // not listed: stays none
    store->set("background", "blur");
    store->set("cameraID", "usb-cam-1");
    // Not taken over as it stands: the loop length checked below is 10.
    store->set("loopLength", 45);
    store->set("mirrorPreview", false);
    // With this mark already stored, the false stored for mirrorPreview is still false after the
    // start.
    store->set("mirrorReset20261128", true);
    Pipeline p(options());
    EXPECT_EQ(p.filters().effect(), facetta::Effect::googly);
    EXPECT_EQ(p.filters().choice<facetta::Look>(pipeline::Param::look), facetta::Look::glam);
    EXPECT_EQ(p.filters().number(pipeline::Param::lookStrength), 1.0);
    EXPECT_EQ(p.filters().fit({PieceKind::shape}).size, 1.4);
    EXPECT_TRUE(p.filters().flag(pipeline::Param::bodyless));
    EXPECT_EQ(p.filters().number(pipeline::Param::headSize), 1.2);
    EXPECT_EQ(p.filters().number(pipeline::Param::edgeTighten), 0.6);
    EXPECT_TRUE(p.filters().flag(pipeline::Param::greenScreen));
    EXPECT_EQ(p.filters().choice<facetta::ScreenColor>(pipeline::Param::screenColor), facetta::ScreenColor::blue);
    EXPECT_EQ(p.filters().number(pipeline::Param::keyStrength), 0.7);
    EXPECT_EQ(p.filters().wig(), facetta::Wig::afro);
    EXPECT_EQ(p.filters().worn().size(), 1u);
    EXPECT_EQ(p.filters().torso(), "none");
    EXPECT_FALSE(p.sound().micLevelRunning());
    EXPECT_EQ(p.selectedBackground(), "blur");
    EXPECT_EQ(p.away().loopLength(), 10);
    EXPECT_EQ(store->boolValue("mirrorPreview"), false);
    // The stored camera opens last, after every restored hand-off was queued.
    ASSERT_EQ(cameras->opened.size(), 1u);
    // Only the id was stored; the name in the source and in the status comes from the device list.
    EXPECT_EQ(p.sources().source(), Source::camera("Desk Camera", "usb-cam-1"));
    EXPECT_EQ(p.status(), "Camera: Desk Camera");
    ASSERT_GE(handOffs.size(), 2u);
    EXPECT_EQ(handOffs[handOffs.size() - 2], "queue:background");
    EXPECT_EQ(handOffs.back(), "queue:model");
    // Settings queued during the start run before the first picture: the engine has them.
    p.drainFrameQueue();
    // Pictures arrive while the event loop runs, so this pumps it until the sink has one, for up
    // to 30 seconds.
    EXPECT_TRUE(pumpUntil([&] { return sink->sent() > 0; }, 30s));
    p.sources().stopSources();
}

TEST_F(StartUp, AnimalEffectWithoutAnimalEndsAsNone)
{
    // Only the effect is stored, with no animalID beside it and no list of packs given.
    store->set("effect", "animal");
    Pipeline p(options());
    EXPECT_EQ(p.filters().effect(), facetta::Effect::none);
}

// A stored animal face and torso come back at every start once their packs are listed; the animal
// effect is not dropped for want of a list.
TEST_F(StartUp, StoredAnimalAndTorsoSurviveRestartsOnceListed)
{
    store->set("effect", "animal");
    store->set("animalID", "cat");
    store->set("torso", "robot");
    // The second start reads what the first one left in the store, so a first start that wrote
    // none over a choice would show up here.
    for (int start = 0; start < 2; ++start) {
        Pipeline::Options o = options();
        // Fills the two lists the start asks for. Without the robot entry the stored torso would
        // end as none, as in the filled store test.
        o.listPacks = [](std::vector<std::string>& torsos, std::vector<std::string>& animals) {
            torsos = {"robot", "knight"};
            animals = {"dog", "cat"};
        };
        Pipeline p(std::move(o));
        EXPECT_EQ(p.filters().effect(), facetta::Effect::animal) << "start " << start;
        EXPECT_EQ(p.filters().torso(), "robot") << "start " << start;
        EXPECT_EQ(p.animalNames(), (std::vector<std::string>{"dog", "cat"}));
        p.sound().stopMicLevel();
    }
    EXPECT_EQ(store->string("effect"), "animal");
    EXPECT_EQ(store->string("torso"), "robot");
}

// A photo face worn and a picture background chosen come back at the next two starts: the face is
// listed before the choices are restored, chosen again, loaded and worn; the saved picture is listed
// and shown again.
TEST_F(StartUp, WornPhotoFaceAndPictureBackgroundSurviveRestarts)
{
    const fs::path media = fs::path(QUILLORA_SOURCE_DIR) / "resources/media/generated";
    if (!fs::exists(media / "astronaut.png") || !fs::exists(media / "chelsea.png"))
        GTEST_SKIP() << "no sample pictures in " << media << " (scripts/setup makes them)";
    // Kept outside the block, because the ids are compared after the Pipeline that made them is
    // gone.
    std::string face, background;
    {
        Pipeline p(options());
        p.photoFaces().addFace(media / "astronaut.png");
        // The face loads in the background, so the event loop has to run until it is there, for up
        // to 60 seconds.
        ASSERT_TRUE(pumpUntil([&] { return p.photoFaces().loadedFace() != nullptr; }, 60s))
            << p.status().toStdString();
        ASSERT_EQ(p.filters().effect(), facetta::Effect::custom);
        face = p.filters().selectedFace().value_or("");
        auto id = p.slides().addBackground(media / "chelsea.png");
        // An empty id means that the picture wasn't added; the assert keeps the dereference below
        // from running then.
        ASSERT_TRUE(id) << p.status().toStdString();
        background = *id;
        ASSERT_EQ(p.selectedBackground(), background);
    }
    for (int start = 0; start < 2; ++start) {
        // Drops the hand-offs of earlier Pipelines, so that the searches below can only find those
        // of this start.
        handOffs.clear();
        Pipeline p(options());
        EXPECT_EQ(p.selectedBackground(), background) << "start " << start;
        EXPECT_EQ(p.filters().selectedFace(), face) << "start " << start;
        EXPECT_EQ(p.filters().effect(), facetta::Effect::custom) << "start " << start;
        EXPECT_TRUE(pumpUntil([&] { return p.photoFaces().loadedFace() != nullptr; }, 60s))
            << "the stored face was not worn again at start " << start;
        // Checked again after the load, since the effect was already custom before the face was
        // there.
        EXPECT_EQ(p.filters().effect(), facetta::Effect::custom);
        // Both reached the engine.
        EXPECT_NE(std::find(handOffs.begin(), handOffs.end(), "queue:customFace"), handOffs.end());
        EXPECT_NE(std::find(handOffs.begin(), handOffs.end(), "queue:background"), handOffs.end());
        p.drainFrameQueue();
    }
    // The ids are the ones from the first run: the restarts neither cleared them nor gave the
    // pictures new ones.
    EXPECT_EQ(store->string("faceID"), face);
    EXPECT_EQ(store->string("background"), background);
    EXPECT_EQ(store->string("effect"), "custom");
}

TEST_F(StartUp, ShapeSizesWithTextValueStartAtOne)
{
    // The store has no effect, so the start uses turvel and looks up the very entry that holds
    // text. The size ends as 1.0.
    store->setDictionary("shapeSizes", {{"turvel", "big"}});
    Pipeline p(options());
    EXPECT_EQ(p.filters().fit({PieceKind::shape}).size, 1.0);
}

TEST_F(StartUp, WindowBackgroundDoesNotComeBack)
{
    // A window: entry names a window and not a saved picture, and the start turns it into none.
    store->set("background", "window:org.example.Editor");
    Pipeline p(options());
    EXPECT_EQ(p.selectedBackground(), "none");
}

TEST_F(StartUp, EngineFailureIsShownAndEverythingElseRuns)
{
    store->set("cameraID", "usb-cam-1");
    Pipeline p(options(true));
    EXPECT_FALSE(p.hasEngine());
    EXPECT_EQ(p.status(), "Couldn't load the effect images: turvel.png is missing");
    // With no engine there is nothing to queue for, so not one restored choice may show up as a
    // queue: entry.
    for (const auto& h : handOffs)
        EXPECT_NE(h.rfind("queue:", 0), 0u) << h;
    EXPECT_EQ(p.sources().cameras().size(), 1u);
    EXPECT_EQ(cameras->opened.size(), 1u);  // the camera still opens, its pictures are dropped
    // A rising dropped count shows that the camera does deliver, so the zero at the sink below
    // isn't just a lack of pictures.
    EXPECT_TRUE(pumpUntil([&] { return p.frames().frameCounters().dropped > 0; }));
    EXPECT_EQ(sink->sent(), 0);
    p.sources().stopSources();
}

TEST_F(StartUp, StoredCameraGoneOpensNothing)
{
    // This id matches neither fake device. The start must not open Desk Camera in its place.
    store->set("cameraID", "usb-cam-9");
    Pipeline p(options());
    EXPECT_TRUE(cameras->opened.empty());
    EXPECT_TRUE(p.sources().source().isNone());
}

// Every set publishes, stores and hands on, also when the value did not change.
TEST_F(StartUp, SettersPublishStoreAndHandOn)
{
    Pipeline p(options());
    // Created after the Pipeline, so signals sent during the start aren't counted.
    QSignalSpy spy(&p.filters(), &FilterState::parameterChanged);
    handOffs.clear();
    p.filters().set(pipeline::Param::lookStrength, 0.4);
    p.filters().set(pipeline::Param::lookStrength, 0.4);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(store->doubleValue("lookStrength"), 0.4);
    EXPECT_EQ(handOffs, (std::vector<std::string>{"queue:lookStrength", "queue:lookStrength"}));
}

TEST_F(StartUp, GestureSendsOneNoticeAtItsEnd)
{
    Pipeline p(options());
    auto& f = p.filters();
    QSignalSpy spy(&f, &FilterState::fitChanged);
    setFitPart(f, {PieceKind::you}, &Fit::size, 1.1);
    // Outside a gesture a change sends its notice at once.
    EXPECT_EQ(spy.count(), 1);
    f.beginGesture();
    // Five sizes from 1.2 to 1.6, and the count stays at 1 until endGesture brings it to 2.
    for (int i = 0; i < 5; ++i)
        setFitPart(f, {PieceKind::you}, &Fit::size, 1.2 + i * 0.1);
    EXPECT_EQ(spy.count(), 1);
    f.endGesture();
    EXPECT_EQ(spy.count(), 2);
    // A gesture in which nothing changed sends no notice, so the count stays at 2.
    f.beginGesture();
    f.endGesture();
    EXPECT_EQ(spy.count(), 2);
}

TEST(Source, CamerasCompareByUniqueId)
{
    EXPECT_NE(Source::camera("USB Camera", "a"), Source::camera("USB Camera", "b"));
    // Same id under another name: still the same camera. The line above has the reverse, one name
    // with two ids.
    EXPECT_EQ(Source::camera("USB Camera", "a"), Source::camera("Renamed", "a"));
    EXPECT_EQ(Source::none(), Source::none());
    EXPECT_NE(Source::video("/a.mp4"), Source::video("/b.mp4"));
}

}  // namespace
