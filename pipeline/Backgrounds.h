#pragma once
// The Pipeline's web video backgrounds and the empty room: saved web video links (the "links" folder
// inside the Backgrounds folder), the player that feeds a link's pictures to the engine, and the empty
// room with its countdown. The list of backgrounds and the choice itself stay with the Pipeline
// (selectBackground, reloadBackgrounds); it calls startPlayer / stopPlayers here. Windows are the
// Pipeline's WindowBackgrounds.
//
// A live player is made by a factory the application installs; it gets a BackgroundFeed and hands
// every picture and status sentence through it, and its pictures reach the engine by the same road
// as the background video's and the live window's. The feed belongs to one start: once the
// background changes, whatever it still hands over is dropped.
//
// Main thread, except BackgroundFeed (any thread) and saveEmptyRoom (frame queue).

#include "presenter/BackgroundLinks.h"
#include "presenter/SlideFiles.h"

#include "facetta/image/Img.h"
#include "platform/PixelBuffer.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace facetta {
class FilterEngine;
}

namespace pipeline {

class FilterState;

// How a live background player hands over what it makes. Every call may come from any thread.
class BackgroundFeed {
public:
    virtual ~BackgroundFeed() = default;
    // The newest picture of the background (any size; the engine fits it).
    virtual void picture(facetta::image::Img picture) = 0;
    // A sentence for the status line.
    virtual void status(const std::string& sentence) = 0;
    // False once the background changed: the player may stop making pictures.
    virtual bool current() const = 0;
};

// A running live background. stop() ends it for good; it is then dropped. Main thread.
class LiveBackground {
public:
    virtual ~LiveBackground() = default;
    virtual void stop() = 0;
};

class Backgrounds : public QObject {
    Q_OBJECT
public:
    using SavedBackground = presenter::BackgroundFile;
    using Engine = std::function<void(facetta::FilterEngine&)>;

    // What it uses of the Pipeline.
    struct Host {
        std::filesystem::path appData;         // "empty-room.png" lives here
        std::filesystem::path backgroundsDir;  // the "links" folder is made inside
        std::function<void(const QString&)> status;
        // Runs `work` on the frame queue with the engine; callable from any thread.
        std::function<void(Engine work)> onFrameQueue;
        // Frame queue: a live picture becomes the background (or the staged one during a scene fade).
        std::function<void(facetta::FilterEngine&, facetta::image::Img)> showLive;
        // Required: the chosen background and torso, bodyless mode and the prompt's dismissal, whose
        // changes the prompt follows; a saved link is chosen through it.
        FilterState* filters = nullptr;
        std::function<const SavedBackground*(const std::string&)> find;
        std::function<void()> reload;
        std::function<bool()> cameraIsSource;
        // Frame queue: the next camera picture is kept as the empty room.
        std::function<void()> wantRoom;
        // Runs `work` on the main thread `seconds` from now (the countdown).
        std::function<void(double seconds, std::function<void()> work)> after;
    };

    using WebPlayer =
        std::function<std::unique_ptr<LiveBackground>(const presenter::WebSite&, std::shared_ptr<BackgroundFeed>)>;

    explicit Backgrounds(Host host, QObject* parent = nullptr);
    ~Backgrounds() override;

    // ------------------------------------------------------------------ players
    // The application installs the web player once it runs; a link restored at start begins then.
    void setWebPlayer(WebPlayer make);
    // Stops whatever live player runs; its feed goes stale.
    void stopPlayers();
    // Starts the player a saved link needs (nothing for other entries).
    void startPlayer(const SavedBackground& entry);
    bool playing() const { return player_ != nullptr; }
    // The feed of the running player (none when none runs); for the players and their tests.
    std::shared_ptr<BackgroundFeed> feed() const { return feed_; }
    // ------------------------------------------------------------------ links
    // The links folder, made on first use (linksPath: the same address, not made).
    std::filesystem::path linksDir() const;
    std::filesystem::path linksPath() const { return host_.backgroundsDir / "links"; }
    // Saves a pasted YouTube link, lists it and shows it; the status line says why not.
    void addVideoLink(const std::string& text);

    // ------------------------------------------------------------------ the empty room
    bool hasRoom() const { return hasRoom_; }
    int roomCountdown() const { return roomCountdown_; }
    // Reads "empty-room.png" at start; true (and the plate handed over) when it holds a picture.
    void restoreRoom();
    void captureEmptyRoom();
    void clearEmptyRoom();
    void forgetRoom();
    bool showsRoomPrompt() const;
    // Frame queue: the camera picture (after the 16:9 cut) becomes the plate and is written.
    void saveEmptyRoom(facetta::FilterEngine& engine, const platform::PixelBuffer& picture);
    std::filesystem::path roomFile() const { return host_.appData / "empty-room.png"; }

signals:
    void hasRoomChanged();
    void roomCountdownChanged();
    void roomPromptChanged();  // something the prompt rule reads here changed

private:
    class Feed;
    struct FeedLink;
    void roomCountdownTick();
    void setHasRoom(bool on);
    void setCountdown(int seconds);
    void webPicture(std::uint64_t start, const facetta::image::Img& picture);

    Host host_;
    std::shared_ptr<FeedLink> link_;
    WebPlayer webPlayer_;
    std::unique_ptr<LiveBackground> player_;
    std::shared_ptr<BackgroundFeed> feed_;
    // The start whose feed is current; every stop moves it on. Read by the feeds on any thread.
    std::shared_ptr<std::atomic<std::uint64_t>> currentStart_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::filesystem::path webListPicture_;  // where the running web video's first picture is kept
    bool hasRoom_ = false;
    int roomCountdown_ = 0;
};

}  // namespace pipeline
