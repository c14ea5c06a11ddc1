#include "pipeline/web/WebBackground.h"

#include "facetta/image/Img.h"

#include <QTimer>

#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cstring>

namespace pipeline {

namespace {

// The page's messages reach us as console lines with this mark (the "bg" handler below writes them).
const QString kMark = QStringLiteral("quillora-bg:");

const char* const kUserAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
                               "Gecko) Version/26.0 Safari/605.1.15";

// Where the player page says it comes from: the services want a site behind an embedded player.
const QUrl kPageBase(QStringLiteral("https://quillora.app/"));

class BackgroundPage : public QWebEnginePage {
public:
    BackgroundPage(QWebEngineProfile* profile, std::function<void(const QString&)> message, QObject* parent)
        : QWebEnginePage(profile, parent)
        , message_(std::move(message))
    {
    }

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& text, int, const QString&) override
    {
        if (text.startsWith(kMark) && message_)
            message_(text.mid(kMark.size()));
    }

private:
    std::function<void(const QString&)> message_;
};

}  // namespace

WebBackground::WebBackground(const Site& site, Callbacks callbacks, QObject* parent)
    : QObject(parent)
    , callbacks_(std::move(callbacks))
    , startDelay_(startDelayMs)
{
    build();
    view_->page()->setHtml(QString::fromStdString(presenter::webPage(site)), kPageBase);
    // Vimeo's page says nothing: its start delay runs from now.
    if (site.service == Site::Service::vimeo)
        markStarting();
}

WebBackground::WebBackground(const QUrl& page, Callbacks callbacks, int startDelay, QObject* parent)
    : QObject(parent)
    , callbacks_(std::move(callbacks))
    , startDelay_(startDelay)
{
    build();
    view_->page()->load(page);
}

WebBackground::~WebBackground()
{
    stop();
    view_.reset();  // the page before its profile
}

void WebBackground::build()
{
    // A profile of its own: nothing kept on disk, and the user agent the services' players expect.
    profile_ = new QWebEngineProfile(this);
    profile_->setHttpUserAgent(QString::fromLatin1(kUserAgent));
    view_ = std::make_unique<QWebEngineView>();
    auto* page = new BackgroundPage(
        profile_, [this](const QString& body) { handleMessage(body); }, view_.get());
    page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    page->setAudioMuted(true);
    // The "bg" handler the player page posts to.
    QWebEngineScript handler;
    handler.setName(QStringLiteral("bg"));
    handler.setInjectionPoint(QWebEngineScript::DocumentCreation);
    handler.setWorldId(QWebEngineScript::MainWorld);
    handler.setSourceCode(
        QStringLiteral("window.bg={postMessage:function(m){console.log('%1'+String(m));}};").arg(kMark));
    page->scripts().insert(handler);
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && callbacks_.onError && timer_)
            callbacks_.onError(QStringLiteral("Couldn't load the video: ") + info.errorString());
    });
    view_->setPage(page);
    // Off every screen, never in front, never in the window list.
    view_->setObjectName(QStringLiteral("youtubeBackgroundPlayer"));
    view_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    view_->setAttribute(Qt::WA_ShowWithoutActivating);
    view_->setGeometry(-8000, -8000, width, height);
    view_->show();
    view_->lower();

    timer_ = new QTimer(this);
    timer_->setInterval(snapshotMs);
    connect(timer_, &QTimer::timeout, this, &WebBackground::snapshotTick);
    timer_->start();
}

void WebBackground::markStarting()
{
    if (playing_ || starting_)
        return;
    starting_ = true;
    QTimer::singleShot(startDelay_, this, [this] { playing_ = true; });
}

void WebBackground::snapshotTick()
{
    if (!playing_ || busy_ || !view_)
        return;
    busy_ = true;
    // The view draws into a picture of its own size: 1280 pixels wide at a scale of 1.
    QImage shot = view_->grab().toImage();
    busy_ = false;
    if (!timer_ || shot.isNull())
        return;  // stopped meanwhile, or nothing drawn yet: the next tick tries again
    if (shot.width() != width)
        shot = shot.scaledToWidth(width, Qt::SmoothTransformation);
    if (callbacks_.onFrame)
        callbacks_.onFrame(shot.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

void WebBackground::handleMessage(const QString& body)
{
    if (body == QLatin1String("playing")) {
        markStarting();
        return;
    }
    if (callbacks_.onError)
        callbacks_.onError(errorSentence(body));
}

QString WebBackground::errorSentence(const QString& message)
{
    if (message == QLatin1String("yt101") || message == QLatin1String("yt150") || message == QLatin1String("yt153"))
        return QStringLiteral("That video's owner doesn't let it play outside YouTube. Try another one.");
    if (message == QLatin1String("yt100"))
        return QStringLiteral("That YouTube video is private or was removed.");
    return QStringLiteral("YouTube couldn't play that video (") + message + QStringLiteral(").");
}

void WebBackground::stop()
{
    if (!timer_)
        return;
    timer_->stop();
    delete timer_;
    timer_ = nullptr;
    if (view_) {
        view_->page()->scripts().clear();
        view_->page()->setHtml(QString());  // ends the playback
        view_->hide();
    }
}

// ---------------------------------------------------------------------- the player

namespace {

// The snapshots and sentences of a web background, handed over through the feed.
WebBackground::Callbacks feedCallbacks(const std::shared_ptr<BackgroundFeed>& feed)
{
    return {[feed](const QImage& shot) {
                cv::Mat px(shot.height(), shot.width(), CV_8UC4);
                for (int y = 0; y < shot.height(); ++y)
                    std::memcpy(px.ptr(y), shot.constScanLine(y), std::size_t(shot.width()) * 4);
                feed->picture(facetta::image::Img::wrap(px));
            },
            [feed](const QString& sentence) { feed->status(sentence.toStdString()); }};
}

class WebPlayer : public LiveBackground {
public:
    explicit WebPlayer(std::unique_ptr<WebBackground> web)
        : web_(std::move(web))
    {
    }
    void stop() override { web_->stop(); }

private:
    std::unique_ptr<WebBackground> web_;
};

}  // namespace

Backgrounds::WebPlayer webPlayer(std::function<QUrl(const presenter::WebSite&)> pageFor, int startDelay)
{
    return [pageFor, startDelay](const presenter::WebSite& site,
                                 std::shared_ptr<BackgroundFeed> feed) -> std::unique_ptr<LiveBackground> {
        auto web = pageFor ? std::make_unique<WebBackground>(pageFor(site), feedCallbacks(feed), startDelay)
                           : std::make_unique<WebBackground>(site, feedCallbacks(feed));
        return std::make_unique<WebPlayer>(std::move(web));
    };
}

}  // namespace pipeline
