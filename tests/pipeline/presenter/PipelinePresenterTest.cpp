// The Pipeline's presenter slides over the Backgrounds folder: adding files, taking slides out, stale
// ids, the keys with no slides, the slide view handed to the engine, the background video's player
// and its end rule, a slide shown as the background of the rendered frame, a phone video slide shown
// upright, and the background video's sound in the mix.
#include "PresenterFixture.h"

#include "pipeline/FrameRoad.h"
#include "pipeline/PresenterSlides.h"
#include "pipeline/SoundSlots.h"
#include "platform/PixelBuffer.h"
#include "tests/support/TurnedClip.h"
#include "voice/SoundMix.h"

#include <csignal>
#include <cstring>

#include <sys/resource.h>

using namespace pipeline;
using namespace pipeline::testing;

namespace {

presenter::SlideKey key(const QString& text, Qt::KeyboardModifiers modifiers = {})
{
    return {0, text, modifiers};
}

}  // namespace

TEST_F(PresenterFixture, AddedFilesBecomeSlideOnlySlidesAndTheLastOneShows)
{
    const auto a = picture("a.png", Qt::red), b = picture("b.png", Qt::green), c = picture("c.png", Qt::blue);
    p->slides().addSlideFiles({a, b, c});
    ASSERT_EQ(p->slides().presenterSlides().size(), 3u);
    EXPECT_EQ(shownIds(), p->slides().presenterSlides());
    for (const auto& id : p->slides().presenterSlides())
        EXPECT_TRUE(p->slides().slideOnly().contains(id)) << id;
    EXPECT_EQ(p->selectedBackground(), p->slides().presenterSlides().back());
    // Stored at once: a new start finds them.
    make();
    EXPECT_EQ(p->slides().presenterSlides().size(), 3u);
    EXPECT_EQ(p->slides().slideOnly().size(), 3u);
}

TEST_F(PresenterFixture, ABadFileIsSaidAndTheOthersStay)
{
    const auto a = picture("a.png", Qt::red);
    const auto bad = textFile("notes.png", "not a picture at all");
    const auto c = picture("c.png", Qt::blue);
    p->slides().addSlideFiles({a, bad, c});
    EXPECT_EQ(p->slides().presenterSlides().size(), 2u);
    EXPECT_TRUE(p->status().startsWith("Couldn't add that background: ")) << p->status().toStdString();
    EXPECT_TRUE(p->status().contains("notes.png")) << p->status().toStdString();
    // Nothing half-made is left in the folder.
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(p->backgroundsDir()))
        ++files;
    EXPECT_EQ(files, 2);
}

// The app adds through the same steps the slide files' own tests check: a disk that fills up on the
// second file keeps the first and the third, names the second, and leaves no half copy behind.
TEST_F(PresenterFixture, AFullDiskMidWayKeepsWhatWasAddedAndSaysWhatWasnt)
{
    const auto a = picture("a.png", Qt::red), c = picture("c.png", Qt::blue);
    // A file size limit stands in for a disk that fills up: the small pictures fit, the video doesn't.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    p->slides().addSlideFiles({a, sampleClip, c});
    setrlimit(RLIMIT_FSIZE, &old);

    ASSERT_EQ(p->slides().presenterSlides().size(), 2u);
    EXPECT_EQ(shownIds(), p->slides().presenterSlides());
    EXPECT_EQ(p->selectedBackground(), p->slides().presenterSlides().back());
    EXPECT_TRUE(p->status().startsWith("Couldn't add that background: File too large")) << p->status().toStdString();
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(p->backgroundsDir()))
        ++files;
    EXPECT_EQ(files, 2) << "the half copy is gone";
}

TEST_F(PresenterFixture, TheLiveSlideCantBeTakenOutAndASlideOnlyOneTakesItsFile)
{
    p->slides().addSlideFiles({picture("a.png", Qt::red), picture("b.png", Qt::green)});
    const auto ids = p->slides().presenterSlides();
    const std::string live = ids[1], other = ids[0];
    ASSERT_EQ(p->selectedBackground(), live);

    p->slides().removeSlide(live);
    EXPECT_EQ(p->slides().presenterSlides(), ids);

    const fs::path file = p->slides().findBackground(other)->url;
    p->slides().removeSlide(other);
    EXPECT_EQ(p->slides().presenterSlides(), std::vector<std::string>{live});
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(p->slides().findBackground(other), nullptr);
    EXPECT_FALSE(p->slides().slideOnly().contains(other));
}

TEST_F(PresenterFixture, AnOrdinaryBackgroundTakenOutStaysABackground)
{
    const auto id = p->slides().addBackground(picture("room.png", Qt::gray));
    ASSERT_TRUE(id);
    p->slides().addSlide(*id);
    p->selectBackground("none", false);
    p->slides().removeSlide(*id);
    EXPECT_TRUE(p->slides().presenterSlides().empty());
    EXPECT_NE(p->slides().findBackground(*id), nullptr);
}

TEST_F(PresenterFixture, AStaleIdIsSkippedInTheNumbering)
{
    p->slides().addSlideFiles({picture("a.png", Qt::red), picture("b.png", Qt::green), picture("c.png", Qt::blue)});
    const auto ids = p->slides().presenterSlides();
    p->selectBackground("none", false);
    fs::remove(p->slides().findBackground(ids[1])->url);
    p->slides().reloadBackgrounds();
    EXPECT_EQ(shownIds(), (std::vector<std::string>{ids[0], ids[2]}));
    EXPECT_EQ(p->slides().presenterSlides(), ids) << "the stale id stays stored";

    p->slides().setPresenter(true);
    EXPECT_TRUE(p->slides().handleSlideKey(key("2"), false));
    EXPECT_EQ(p->selectedBackground(), ids[2]);
}

TEST_F(PresenterFixture, KeysWithNoSlidesOrPresenterOffPass)
{
    EXPECT_FALSE(p->slides().handleSlideKey(key("1"), false)) << "presenter off";
    p->slides().setPresenter(true);
    EXPECT_FALSE(p->slides().handleSlideKey(key("1"), false)) << "no slides";
    // Nothing to zoom with no background: "+" is refused and passes.
    EXPECT_FALSE(p->slides().handleSlideKey(key("+"), false));
    EXPECT_EQ(p->slides().slideView().zoom, 1);
    EXPECT_EQ(p->selectedBackground(), "none");
}

TEST_F(PresenterFixture, ReorderingAndShowingByNumber)
{
    p->slides().addSlideFiles({picture("a.png", Qt::red), picture("b.png", Qt::green), picture("c.png", Qt::blue)});
    const auto ids = p->slides().presenterSlides();
    p->slides().moveSlide(ids[0], ids[2]);
    EXPECT_EQ(p->slides().presenterSlides(), (std::vector<std::string>{ids[1], ids[2], ids[0]}));
    p->slides().setPresenter(true);
    EXPECT_TRUE(p->slides().handleSlideKey(key("1"), false));
    EXPECT_EQ(p->selectedBackground(), ids[1]);
    EXPECT_FALSE(p->slides().handleSlideKey(key("4"), false));
    EXPECT_FALSE(p->slides().handleSlideKey(key("3", Qt::ShiftModifier), false));
    EXPECT_EQ(p->selectedBackground(), ids[1]);
}

TEST_F(PresenterFixture, ZoomIsHandedToTheEngineAndResetByPresenterOffOnce)
{
    p->slides().addSlideFiles({picture("a.png", Qt::red)});
    EXPECT_FALSE(p->slides().zoomSlide(2, QPointF(1, 1))) << "presenter off";
    p->slides().setPresenter(true);
    ASSERT_TRUE(p->slides().zoomSlide(2, QPointF(1, 1)));
    EXPECT_DOUBLE_EQ(p->slides().slideView().zoom, 2);
    EXPECT_DOUBLE_EQ(p->slides().slideView().centre.x(), 0.75);
    EXPECT_DOUBLE_EQ(p->slides().slideView().centre.y(), 0.75);
    // Far past the edge the centre stops at 0.5 / zoom from it.
    p->slides().panSlide(-5, 0);
    EXPECT_DOUBLE_EQ(p->slides().slideView().centre.x(), 0.75);
    p->slides().panSlide(5, 0);
    EXPECT_DOUBLE_EQ(p->slides().slideView().centre.x(), 0.25);
    p->drainFrameQueue();
    // The engine's copy arrives on the frame queue.
    double zoom = 0;
    p->toEngine("test", [&zoom](facetta::FilterEngine& e) { zoom = e.settings().slideZoom; });
    p->drainFrameQueue();
    EXPECT_DOUBLE_EQ(zoom, 2);

    const long before = count("queue:slideView");
    p->slides().setPresenter(false);
    EXPECT_EQ(count("queue:slideView"), before + 1);
    EXPECT_EQ(p->slides().slideView().zoom, 1);
    p->slides().setPresenter(true);
    p->slides().setPresenter(false);
    EXPECT_EQ(count("queue:slideView"), before + 1) << "at the whole slide nothing is sent";
}

TEST_F(PresenterFixture, ANewBackgroundShowsTheWholeSlideAndLetsThePointerGo)
{
    p->slides().addSlideFiles({picture("a.png", Qt::red), picture("b.png", Qt::green)});
    p->slides().setPresenter(true);
    p->slides().setSlidePointed(QPointF(0.2, 0.3));
    ASSERT_TRUE(p->slides().zoomSlide(1.25));
    EXPECT_GT(p->slides().slideView().zoom, 1);
    p->slides().showSlide(0);
    EXPECT_EQ(p->slides().slideView().zoom, 1);
    EXPECT_FALSE(p->slides().slidePointed());
}

// ---------------------------------------------------------------------- video slides

class VideoSlides : public PresenterFixture {
protected:
    void SetUp() override
    {
        if (!fs::exists(sampleClip))
            GTEST_SKIP() << "sample clip not made (scripts/setup.d/30-media.sh)";
        PresenterFixture::SetUp();
    }
};

TEST_F(VideoSlides, AVideoSlidePlaysRestartsAndHoldsAtItsEnd)
{
    p->slides().addSlideFiles({picture("a.png", Qt::red), sampleClip});
    ASSERT_EQ(p->slides().presenterSlides().size(), 2u);
    ASSERT_TRUE(p->slides().hasBackgroundPlayer());
    EXPECT_FALSE(p->slides().bgPaused());
    const auto playback = p->slides().backgroundPlayback();
    ASSERT_TRUE(playback);
    EXPECT_GT(playback->first, 1);

    // Paused 1 s before the end it resumes there; 0.03 s before, from the start.
    p->slides().toggleSlidePlayback();
    EXPECT_TRUE(p->slides().bgPaused());
    p->slides().seekBackground(playback->first - 1);
    ASSERT_TRUE(waitUntil([&] { return p->slides().backgroundPlayback()->second > playback->first - 1.1; }));
    p->slides().toggleSlidePlayback();
    EXPECT_FALSE(p->slides().bgPaused());
    EXPECT_GT(p->slides().backgroundPlayback()->second, playback->first - 1.1);

    // The end, with neither Loop nor Advance: it holds with bgPaused on.
    ASSERT_TRUE(pumpUntil([&] { return p->slides().bgPaused(); }, 30s));
    EXPECT_EQ(p->selectedBackground(), p->slides().presenterSlides()[1]);
    p->slides().toggleSlidePlayback();
    EXPECT_LT(p->slides().backgroundPlayback()->second, 0.5) << "play at the end starts again";

    // Showing the live video slide again restarts it.
    p->slides().seekBackground(2);
    p->slides().showSlide(1);
    EXPECT_LT(p->slides().backgroundPlayback()->second, 0.5);
    EXPECT_FALSE(p->slides().bgPaused());

    // Another background stops the player.
    p->slides().showSlide(0);
    EXPECT_FALSE(p->slides().hasBackgroundPlayer());
    EXPECT_FALSE(p->slides().backgroundPlayback());
}

TEST_F(VideoSlides, AdvanceAtTheEndShowsTheNextSlideButNotPastTheLast)
{
    p->slides().addSlideFiles({sampleClip, picture("b.png", Qt::green)});
    const auto ids = p->slides().presenterSlides();
    p->slides().setSlideAdvance(true);
    p->slides().showSlide(0);
    ASSERT_TRUE(p->slides().hasBackgroundPlayer());
    p->slides().backgroundVideoEnded();
    EXPECT_EQ(p->selectedBackground(), ids[1]);

    // As the last slide it loops with Loop on.
    p->slides().moveSlide(ids[0], ids[1]);
    p->slides().setSlideLoop(true);
    p->slides().showSlide(1);
    ASSERT_EQ(p->selectedBackground(), ids[0]);
    p->slides().seekBackground(2);
    p->slides().backgroundVideoEnded();
    EXPECT_EQ(p->selectedBackground(), ids[0]);
    EXPECT_FALSE(p->slides().bgPaused());
    EXPECT_LT(p->slides().backgroundPlayback()->second, 0.5);
}

TEST_F(VideoSlides, TheBackgroundVideosSoundIsTheMixersThirdSlot)
{
    p->slides().addSlideFiles({sampleClip, picture("b.png", Qt::green)});
    p->slides().showSlide(0);
    ASSERT_TRUE(p->slides().hasBackgroundPlayer());
    EXPECT_TRUE(p->slides().bgHasSound());
    EXPECT_NE(voice::SoundMix::shared().track(backgroundSoundSlot), nullptr);

    // A picture has no sound: the slot is emptied with the player.
    p->slides().showSlide(1);
    EXPECT_FALSE(p->slides().bgHasSound());
    EXPECT_EQ(voice::SoundMix::shared().track(backgroundSoundSlot), nullptr);
}

TEST_F(VideoSlides, AVideoSlideThatWontOpenSaysSo)
{
    p->slides().addSlideFiles({sampleClip, picture("b.png", Qt::green)});
    const auto ids = p->slides().presenterSlides();
    // The file is spoiled behind the app's back while it is listed.
    const fs::path file = p->slides().findBackground(ids[0])->url;
    std::ofstream(file, std::ios::trunc) << "broken";
    p->slides().showSlide(0);
    EXPECT_EQ(p->selectedBackground(), ids[0]);
    EXPECT_FALSE(p->slides().hasBackgroundPlayer());
    EXPECT_TRUE(p->status().startsWith("Couldn't play that background video: ")) << p->status().toStdString();
}

// ---------------------------------------------------------------------- across the seam

TEST_F(PresenterFixture, TheChosenSlideIsTheBackgroundOfTheRenderedFrame)
{
    p->slides().addSlideFiles({picture("red.png", QColor(230, 20, 20)), picture("blue.png", QColor(20, 20, 230))});
    p->slides().setPresenter(true);
    ASSERT_TRUE(p->slides().handleSlideKey(key("1"), false));

    QColor seen;
    std::uint64_t sent = 0;
    QObject::connect(&p->frames(), &FrameRoad::previewReady, [&](const QImage& picture, std::optional<double>) {
        seen = picture.pixelColor(picture.width() / 10, picture.height() / 10);
    });
    // An empty grey room: with nobody in it the whole picture is background.
    auto frame = platform::PixelBuffer::create(1280, 720);
    for (int y = 0; y < frame->height(); ++y)
        std::memset(frame->row(y), 128, std::size_t(frame->width()) * 4);
    // One frame at a time, as a camera would, not faster than they are drawn.
    const auto deliver = [&] {
        const auto done = p->frames().frameCounters();
        if (sent > done.rendered + done.dropped + 1)
            return;
        ++sent;
        Pipeline* model = p.get();
        model->toEngine("test", [model, frame](facetta::FilterEngine&) { model->frames().deliverFrame(frame); });
    };
    const auto redShown = [&] {
        deliver();
        return seen.isValid() && seen.red() > 180 && seen.blue() < 80;
    };
    ASSERT_TRUE(pumpUntil(redShown, 60s)) << "last seen " << seen.name().toStdString();

    ASSERT_TRUE(p->slides().handleSlideKey(key("2"), false));
    const auto blueShown = [&] {
        deliver();
        return seen.blue() > 180 && seen.red() < 80;
    };
    EXPECT_TRUE(pumpUntil(blueShown, 60s)) << "last seen " << seen.name().toStdString();
    p->drainFrameQueue();
}

TEST_F(PresenterFixture, APhoneVideoSlideShowsUpright)
{
    const fs::path clip = dir.path / "phone.mp4";
    if (!quillora::test::makePhoneClip(clip))
        GTEST_SKIP() << "ffmpeg could not make the clip";
    p->slides().addSlideFiles({clip});
    ASSERT_TRUE(p->slides().hasBackgroundPlayer());

    // Upright the red half is on top: left of the middle, the top is red and the bottom blue (on its
    // side both would be red; turned the wrong way, the top would be blue).
    QColor top, bottom;
    std::uint64_t sent = 0;
    QObject::connect(&p->frames(), &FrameRoad::previewReady, [&](const QImage& picture, std::optional<double>) {
        top = picture.pixelColor(picture.width() * 45 / 100, picture.height() / 5);
        bottom = picture.pixelColor(picture.width() * 45 / 100, picture.height() * 4 / 5);
    });
    auto frame = platform::PixelBuffer::create(1280, 720);
    for (int y = 0; y < frame->height(); ++y)
        std::memset(frame->row(y), 128, std::size_t(frame->width()) * 4);
    const auto uprightShown = [&] {
        const auto done = p->frames().frameCounters();
        if (sent <= done.rendered + done.dropped + 1) {
            ++sent;
            Pipeline* model = p.get();
            model->toEngine("test", [model, frame](facetta::FilterEngine&) { model->frames().deliverFrame(frame); });
        }
        return top.isValid() && top.red() > 180 && top.blue() < 80 && bottom.blue() > 180 && bottom.red() < 80;
    };
    EXPECT_TRUE(pumpUntil(uprightShown, 60s))
        << "last seen top " << top.name().toStdString() << ", bottom " << bottom.name().toStdString();
    p->drainFrameQueue();
}
