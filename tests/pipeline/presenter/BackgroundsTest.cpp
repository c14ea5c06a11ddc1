// Live backgrounds through the one hand-over (a web link's and a window's player, stale players
// dropped), saved links and windows in the list and at start, and the empty room's mends.
#include "PresenterFixture.h"

#include "pipeline/Backgrounds.h"
#include "pipeline/FilterState.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/PipelineScenes.h"
#include "pipeline/PresenterSlides.h"
#include "platform/PixelBuffer.h"

#include <QDir>

#include <cstring>

using namespace pipeline;
using namespace pipeline::testing;

namespace {

const std::string ytLink = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

// A player the test drives by hand: the feed it was given and whether it was stopped; kept beyond
// the player's own life, which ends when the backgrounds drop it.
struct Hand {
    // Shared, so a test can copy the feed and go on using it after the backgrounds have dropped
    // the player.
    std::shared_ptr<BackgroundFeed> feed;
    bool stopped = false;
};
// Writes into the shared `Hand`, so `stopped` can still be read once this object has been
// destroyed.
struct HandPlayer : LiveBackground {
    explicit HandPlayer(std::shared_ptr<Hand> hand)
        : hand(std::move(hand))
    {
    }
    void stop() override { hand->stopped = true; }
    std::shared_ptr<Hand> hand;
};

facetta::image::Img plain(QColor colour)
{
    // 72 rows by 128 columns, with the channels in blue, green, red, alpha order: `QColor(230, 20,
    // 20)` is stored as 20, 20, 230, 255.
    cv::Mat px(72, 128, CV_8UC4, cv::Scalar(colour.blue(), colour.green(), colour.red(), 255));
    return facetta::image::Img::wrap(px);
}

class LiveBackgrounds : public PresenterFixture {
protected:
    void SetUp() override
    {
        // The base goes first because `install` needs the pipeline in `p`.
        PresenterFixture::SetUp();
        install();
    }
    // Kept apart from `SetUp` because a test that calls `make()` for a restart has to hand the
    // player factory over again.
    void install()
    {
        auto& bg = p->backgroundState();
        // Each call records the site and a new `Hand`, so the size of `players` is the number of
        // players started. The lambda holds `this` and writes to the fixture's vectors.
        bg.setWebPlayer([this](const presenter::WebSite& site, std::shared_ptr<BackgroundFeed> feed) {
            sites.push_back(site);
            players.push_back(std::make_shared<Hand>(Hand{std::move(feed)}));
            return std::make_unique<HandPlayer>(players.back());
        });
    }
    // Returns the file name, which the tests use as the background's id.
    std::string saveLink(const std::string& name, const std::string& text)
    {
        const fs::path links = p->backgroundState().linksDir();
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before the folder is read again.
        std::ofstream(links / name) << text;
        p->slides().reloadBackgrounds();
        return name;
    }
    // Renders grey camera pictures until the preview's corner matches `wanted`.
    bool shows(std::function<bool(QColor)> wanted)
    {
        QColor seen;
        std::uint64_t sent = 0;
        // The handler refers to the local `seen`, so the connection has to be cut before this
        // method returns.
        auto connection = QObject::connect(&p->frames(), &FrameRoad::previewReady,
                                           [&](const QImage& picture, std::optional<double>) {
                                               // Samples the middle pixel: a 640 by 360 picture is
                                               // read at (320, 180).
                                               seen = picture.pixelColor(picture.width() / 2, picture.height() / 2);
                                           });
        auto frame = platform::PixelBuffer::create(1280, 720);
        // Fills row by row, four bytes to a pixel, each byte 128.
        for (int y = 0; y < frame->height(); ++y)
            std::memset(frame->row(y), 128, std::size_t(frame->width()) * 4);
        const bool ok = pumpUntil(
            [&] {
                const auto done = p->frames().frameCounters();
                // Holds frames back to the pace of rendering. With both counters at 0, frames go
                // out while `sent` is 0 or 1; the third waits until one has been rendered or
                // dropped.
                if (sent <= done.rendered + done.dropped + 1) {
                    ++sent;
                    Pipeline* model = p.get();
                    model->toEngine("test",
                                    [model, frame](facetta::FilterEngine&) { model->frames().deliverFrame(frame); });
                }
                // `seen` starts as an invalid colour, so nothing matches until this call has
                // received a preview of its own.
                return seen.isValid() && wanted(seen);
            },
            60s);
        QObject::disconnect(connection);
        // Queued deliveries hold a plain pointer to the Pipeline; draining lets them finish before
        // the test moves on.
        p->drainFrameQueue();
        return ok;
    }
    std::vector<presenter::WebSite> sites;
    std::vector<std::shared_ptr<Hand>> players;
};

bool reddish(QColor c)
{
    // The test picture's (230, 20, 20) passes with room for small shifts in rendering; the grey
    // camera frame, with red at 128, does not.
    return c.red() > 180 && c.blue() < 80;
}
// The blue studio backdrop's centre colour is (40, 120, 255).
bool bluish(QColor c)
{
    // The backdrop's (40, 120, 255) passes; grey fails on both channels and the red test picture
    // on both too.
    return c.blue() > 200 && c.red() < 80;
}

TEST_F(LiveBackgrounds, AWebLinksPicturesReachTheFrameAndTheFirstOneBecomesItsTile)
{
    const std::string id = saveLink("A.link", ytLink);
    ASSERT_TRUE(p->slides().findBackground(id));
    p->selectBackground(id, false);
    // An assert, since `front()` on an empty vector would be undefined.
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(sites.front().id, "dQw4w9WgXcQ");
    EXPECT_EQ(p->status(), "Loading the video\u2026");

    players.front()->feed->picture(plain(QColor(230, 20, 20)));
    EXPECT_TRUE(shows(reddish));
    // Pumped rather than read once, because the sentence may change only after events have been
    // handled.
    EXPECT_TRUE(pumpUntil([&] { return p->status() == "Playing the video as your background (muted)."; }));
    const fs::path tile = p->backgroundState().linksDir() / "A.jpg";
    EXPECT_TRUE(pumpUntil([&] { return fs::exists(tile); }));
    // The picture handed over is 128 wide, so a width of 240 shows the tile has a size of its own.
    EXPECT_EQ(QImage(QString::fromStdString(tile.string())).width(), 240);
}

TEST_F(LiveBackgrounds, AStalePlayersPicturesNeverReplaceTheNewBackground)
{
    const std::string id = saveLink("A.link", ytLink);
    p->selectBackground(id, false);
    ASSERT_EQ(players.size(), 1u);
    // Copied before the switch, so the test can play a player that is slow to stop.
    auto oldFeed = players.front()->feed;
    p->selectBackground("studio.blue", false);
    EXPECT_FALSE(oldFeed->current());
    EXPECT_EQ(p->status(), "") << "the link's loading sentence goes with it";
    // The old player hands over late: dropped.
    oldFeed->picture(plain(QColor(230, 20, 20)));
    oldFeed->status("Late words");
    EXPECT_TRUE(shows(bluish));
    // The first late picture came before blue had been seen in a frame; this one comes after, so
    // both moments are covered.
    oldFeed->picture(plain(QColor(230, 20, 20)));
    EXPECT_TRUE(shows(bluish));
    EXPECT_NE(p->status(), "Late words");
}

TEST_F(LiveBackgrounds, AddingALinkSavesItTrimmedOrSaysWhy)
{
    auto& bg = p->backgroundState();
    const struct {
        std::string text, status;
        bool saved;
    } cases[] = {
        {"hello", "That isn't a YouTube video link.", false},
        {"https://vimeo.com/42", "Vimeo videos can't be used as backgrounds yet. YouTube links work.", false},
        {"  " + ytLink + "\n", "Loading the video\u2026", true},
    };
    for (const auto& c : cases) {
        // Counted afresh for each case, as a saved link makes the list longer.
        const auto before = p->slides().backgrounds().size();
        bg.addVideoLink(c.text);
        EXPECT_EQ(p->status().toStdString(), c.status) << c.text;
        EXPECT_EQ(p->slides().backgrounds().size(), before + (c.saved ? 1 : 0)) << c.text;
    }
    // The saved case runs last, so its link is the newest entry at the back of the list.
    const auto& added = p->slides().backgrounds().back();
    EXPECT_EQ(p->selectedBackground(), added.id);
    std::ifstream in(added.url);
    // Compares the whole file, so a leftover space or newline from the typed text would fail here.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), ytLink);
}

TEST_F(LiveBackgrounds, ASavedWindowIsNeverTheBackgroundAfterARestart)
{
    const fs::path file = p->backgroundsDir() / "W.window";
    ASSERT_TRUE(presenter::writeWindowFile(file, {"org.example.Editor", "Editor", "notes", std::nullopt, 7, {}}));
    p->slides().reloadBackgrounds();
    ASSERT_TRUE(p->slides().findBackground("W.window"));
    // As if the last run had shown it.
    store.set("background", std::string("W.window"));
    make();
    EXPECT_EQ(p->selectedBackground(), "none");
    // The stored choice is corrected as well, not just the selection in memory.
    EXPECT_EQ(store.string("background"), "none");
    EXPECT_TRUE(p->slides().findBackground("W.window"));
}

TEST_F(LiveBackgrounds, ALinkRestoredAtStartStartsItsPlayer)
{
    const std::string id = saveLink("A.link", ytLink);
    p->selectBackground(id, false);
    EXPECT_EQ(store.string("background"), id);
    // The application installs its players before the stored choice is read again.
    players.clear();
    make();
    EXPECT_EQ(p->selectedBackground(), id);
    install();
    // `players` was emptied before the restart, so this one was started by `install` itself, with
    // no new call to `selectBackground`.
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(p->status(), "Loading the video\u2026");
}

TEST_F(LiveBackgrounds, ASceneWithALinkStartsItsPlayerAndTheSameSceneAgainLeavesItRunning)
{
    const std::string id = saveLink("A.link", ytLink);
    p->selectBackground(id, false);
    p->scenes().saveScene("Video wall");
    const std::string scene = p->scenes().scenes().back().id;
    EXPECT_EQ(p->scenes().scenes().back().background, id);

    p->selectBackground("studio.pink", false);
    ASSERT_EQ(players.size(), 1u);
    EXPECT_TRUE(players[0]->stopped);
    players.clear();
    p->scenes().applyScene(scene);
    EXPECT_EQ(p->selectedBackground(), id);
    ASSERT_EQ(players.size(), 1u);
    // The same scene again changes nothing: the player runs on.
    p->scenes().applyScene(scene);
    // The list was cleared before the scene was first applied, so a restart would make this 2.
    EXPECT_EQ(players.size(), 1u);
    EXPECT_FALSE(players[0]->stopped);
    p->drainFrameQueue();
}

TEST_F(LiveBackgrounds, TheBackgroundSwitchBringsALinkBackWithItsPlayer)
{
    // What the mini window's and the tray's switch do: off chooses "none", on the last background.
    const std::string id = saveLink("A.link", ytLink);
    p->selectBackground(id, false);
    p->selectBackground("none", false);
    ASSERT_EQ(players.size(), 1u);
    EXPECT_TRUE(players[0]->stopped);
    EXPECT_EQ(p->lastBackground(), id);
    p->selectBackground(p->lastBackground(), false);
    // Coming back makes a second player; the stopped one is not used again.
    ASSERT_EQ(players.size(), 2u);
    EXPECT_FALSE(players[1]->stopped);
}

// ---------------------------------------------------------------------- the empty room

TEST_F(PresenterFixture, AnEmptyRoomThatCantBeWrittenIsUsedButNotSaidSaved)
{
    auto& bg = p->backgroundState();
    // Writing a file fails where a folder has the same path, while the room can still be used from
    // memory.
    fs::create_directories(bg.roomFile());  // a folder where the file should go
    auto frame = platform::PixelBuffer::create(64, 36);
    p->toEngine("room", [&bg, frame](facetta::FilterEngine& e) { bg.saveEmptyRoom(e, *frame); });
    EXPECT_TRUE(pumpUntil([&] { return bg.hasRoom(); }));
    EXPECT_TRUE(p->status().startsWith("Your empty room is in use now, but it couldn't be kept for next time: "))
        << p->status().toStdString();
}

TEST_F(PresenterFixture, ClearSaysADeleteThatFailedAndStillClears)
{
    auto& bg = p->backgroundState();
    auto frame = platform::PixelBuffer::create(64, 36);
    p->toEngine("room", [&bg, frame](facetta::FilterEngine& e) { bg.saveEmptyRoom(e, *frame); });
    ASSERT_TRUE(pumpUntil([&] { return bg.hasRoom(); }));
    EXPECT_EQ(p->status(), "Empty room saved. Come back in!");
    EXPECT_TRUE(QImage(QString::fromStdString(bg.roomFile().string())).size() == QSize(64, 36));

    // A room stored at the last start comes back.
    make();
    EXPECT_TRUE(p->backgroundState().hasRoom());

    // Fetched again after `make()`, since `bg` refers to the state of the earlier pipeline.
    auto& again = p->backgroundState();
    again.clearEmptyRoom();
    EXPECT_FALSE(again.hasRoom());
    EXPECT_FALSE(fs::exists(again.roomFile()));
    const QString quiet = p->status();
    again.clearEmptyRoom();  // nothing to delete: no message
    EXPECT_EQ(p->status(), quiet);

    // A file that won't go is said; the room is cleared all the same.
    fs::create_directories(again.roomFile() / "inside");
    p->toEngine("room", [&again, frame](facetta::FilterEngine& e) { again.saveEmptyRoom(e, *frame); });
    ASSERT_TRUE(pumpUntil([&] { return again.hasRoom(); }));
    // The saved path is now a folder with another folder inside; a plain delete would remove an
    // empty folder but fails on this one.
    again.clearEmptyRoom();
    EXPECT_FALSE(again.hasRoom());
    EXPECT_TRUE(p->status().startsWith("Couldn't delete the saved empty room: ")) << p->status().toStdString();
}

TEST_F(PresenterFixture, CaptureWithoutACameraIsRefusedAndForgetKeepsTheRoom)
{
    auto& bg = p->backgroundState();
    bg.captureEmptyRoom();
    EXPECT_EQ(p->status(), "Turn your camera on first.");
    // The refusal comes before any countdown starts.
    EXPECT_EQ(bg.roomCountdown(), 0);
    bg.forgetRoom();
    EXPECT_EQ(p->status(), "Forgot the learned room. Move around a little and it relearns what's behind you.");
    EXPECT_FALSE(bg.hasRoom());
    // No camera: never offered.
    p->filters().set(Param::bodyless, true);
    EXPECT_FALSE(bg.showsRoomPrompt());
}

}  // namespace
