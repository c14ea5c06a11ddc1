#include "pipeline/web/WebBackground.h"

#include "facetta/image/Img.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTimer>

#include <QWebEngineFullScreenRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // Nobody sees this page: what it would ask the user is refused without a word.
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
    QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override { return {}; }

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
    showOffScreen();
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
    showOffScreen();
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
    connect(page, &QWebEnginePage::featurePermissionRequested, page,
            [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    connect(page, &QWebEnginePage::fullScreenRequested, page,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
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
    view_->setObjectName(QStringLiteral("youtubeBackgroundPlayer"));
    view_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    view_->setAttribute(Qt::WA_DontShowOnScreen);
    view_->setAttribute(Qt::WA_ShowWithoutActivating);
    view_->resize(width, height);

    timer_ = new QTimer(this);
    timer_->setInterval(snapshotMs);
    connect(timer_, &QTimer::timeout, this, &WebBackground::snapshotTick);
    timer_->start();
}

void WebBackground::showOffScreen()
{
    // Drawn off screen: shown to itself, its window never mapped, so no window manager can place it.
    // Shown once the page has its drawing widget: one added to a shown view would map the window.
    view_->show();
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

QString WebBackground::startProblem(const EngineSetting& here)
{
    if (here.root && !here.sandboxOff)
        return QStringLiteral("Web video backgrounds can't play while Quillora runs as root: the web engine won't "
                              "start without its sandbox. Start Quillora as your own user.");
    if (!here.processFound)
        return QStringLiteral("Web video backgrounds can't play: the web engine's helper program "
                              "(QtWebEngineProcess) isn't installed.");
    if (!here.root && !here.sandboxOff && !here.userNamespaces)
        return QStringLiteral("Web video backgrounds can't play here: the web engine's sandbox needs user "
                              "namespaces, which this system doesn't allow.");
    return {};
}

namespace {

// The sandbox is off only when the person turned it off (the web engine's own switches).
bool sandboxTurnedOff()
{
    if (!qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        return true;
    if (qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("--no-sandbox")))
        return true;
    return QCoreApplication::arguments().contains(QStringLiteral("--no-sandbox"));
}

// The engine's sandbox puts its helpers in a new user namespace; tried in a short-lived child.
bool userNamespacesWork()
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

WebBackground::EngineSetting WebBackground::engineSetting()
{
    EngineSetting here;
    here.root = ::geteuid() == 0;
    here.sandboxOff = sandboxTurnedOff();
    QString helper = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    if (helper.isEmpty())
        helper = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess");
    here.processFound = QFileInfo(helper).isExecutable();
    here.userNamespaces = here.root || here.sandboxOff || userNamespacesWork();
    return here;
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
        // An engine that can't start ends the whole process from inside (exit or abort): it is not
        // started, and the status line says why.
        const QString problem = WebBackground::startProblem(WebBackground::engineSetting());
        if (!problem.isEmpty()) {
            feed->status(problem.toStdString());
            return nullptr;
        }
        auto web = pageFor ? std::make_unique<WebBackground>(pageFor(site), feedCallbacks(feed), startDelay)
                           : std::make_unique<WebBackground>(site, feedCallbacks(feed));
        return std::make_unique<WebPlayer>(std::move(web));
    };
}

}  // namespace pipeline
