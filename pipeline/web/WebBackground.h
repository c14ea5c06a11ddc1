#pragma once
// A web video playing as the background: the service's embedded player (muted, looping, without
// controls) in a 1280 × 720 web view that the user never sees, snapshotted every 1/30 s once the page
// said it plays and its start delay passed. The page talks to us through the "bg" handler: "playing",
// or "yt<code>" for the service's errors, which become sentences. Main thread.

#include "pipeline/Backgrounds.h"
#include "presenter/BackgroundLinks.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class QTimer;
class QWebEngineProfile;
class QWebEngineView;

namespace pipeline {

class WebBackground : public QObject {
    Q_OBJECT
public:
    using Site = presenter::WebSite;
    struct Callbacks {
        std::function<void(const QImage&)> onFrame;  // each snapshot
        std::function<void(const QString&)> onError;
    };
    static constexpr int width = 1280, height = 720;
    static constexpr int snapshotMs = 33;      // 1/30 s
    static constexpr int startDelayMs = 6000;  // from "playing" (or creation, for Vimeo) to the first snapshot

    // Plays the site's player page.
    WebBackground(const Site& site, Callbacks callbacks, QObject* parent = nullptr);
    // Plays the page at `page` (its own player page on a server of ours, such as the tests' local one).
    WebBackground(const QUrl& page, Callbacks callbacks, int startDelay = startDelayMs, QObject* parent = nullptr);
    ~WebBackground() override;

    // Ends playback and snapshots for good.
    void stop();
    // A message the page posted to "bg".
    void handleMessage(const QString& body);
    bool playing() const { return playing_; }
    // What decides whether the web engine can start in this process.
    struct EngineSetting {
        bool root = false;           // running as root
        bool sandboxOff = false;     // the person turned the engine's sandbox off
        bool processFound = true;    // the engine's helper program is there
        bool userNamespaces = true;  // the sandbox can make its user namespace
    };
    static EngineSetting engineSetting();
    // The status line's sentence when the engine can't start (it would end the process); empty when it can.
    static QString startProblem(const EngineSetting& here);
    // The words of a message that is not "playing" (the service's error codes).
    static QString errorSentence(const QString& message);

private:
    void build();
    void showOffScreen();
    void markStarting();
    void snapshotTick();

    Callbacks callbacks_;
    int startDelay_;
    QWebEngineProfile* profile_ = nullptr;
    std::unique_ptr<QWebEngineView> view_;
    QTimer* timer_ = nullptr;
    bool busy_ = false, playing_ = false, starting_ = false;
};

// The player the Pipeline's backgrounds start for a saved link. `pageFor`, when given, names the
// address of the player page to load for a site instead of the page made for it (a server of ours),
// with its start delay.
Backgrounds::WebPlayer webPlayer(std::function<QUrl(const presenter::WebSite&)> pageFor = {},
                                 int startDelay = WebBackground::startDelayMs);

}  // namespace pipeline
