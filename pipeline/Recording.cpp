// The recording actions behind the Record button: where the movie goes, its size, the status line
// while it runs (with the silence warning), and the outcome once the file is closed. Main thread; the
// recorder's silence reports and its completion come from its own threads through the main queue.
#include "pipeline/Recording.h"

#include "facetta/engine/FilterEngine.h"
#include "pipeline/FilterState.h"
#include "pipeline/LiveSession.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Published.h"
#include "pipeline/Sources.h"

#include "outputs/recorder/Recorder.h"
#include "platform/Defaults.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "voice/VoiceHooks.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace fs = std::filesystem;

namespace pipeline {

namespace {

QString fromPath(const fs::path& p)
{
    return QString::fromStdString(p.string());
}

// Selects the file in the desktop's file manager; without one, opens its folder.
void revealInFileManager(const fs::path& file)
{
    const QString url = QUrl::fromLocalFile(fromPath(file)).toString();
    const QString folder = fromPath(file.parent_path());
    auto call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                               "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{url} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* w) {
        if (w->isError()) {
            platform::log(platform::Category::window, platform::Level::info,
                          "no file manager answers ShowItems (" + w->error().message().toStdString() +
                              "); opening the folder");
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        }
        w->deleteLater();
    });
}

// The sentence for a closed (or never written) recording. Any thread.
QString outcomeText(const std::optional<fs::path>& file, const outputs::Recorder& recorder)
{
    if (file)
        return "Saved " + fromPath(file->filename()) + " in Videos/Quillora.";
    if (auto failure = recorder.failure()) {
        QString text = "Recording failed: " + QString::fromStdString(*failure) + ".";
        // What was written before the failure plays; a movie without a picture goes at the next start.
        std::error_code ec;
        if (fs::exists(recorder.url(), ec) && !outputs::holdsNoPicture(recorder.url()))
            text += " What was recorded until then is in " + fromPath(recorder.url().filename()) + ".";
        return text;
    }
    return "Nothing was recorded (no picture came through).";
}

// Closes the movie and shows how it went; the file manager then shows a saved file. The completion runs
// while the recorder is alive (on its queue, or at once when nothing was written).
void finishRecording(std::shared_ptr<outputs::Recorder> recorder, QPointer<Pipeline> self,
                     std::function<void(const fs::path&)> reveal)
{
    auto* r = recorder.get();
    recorder->finish([self, r, reveal = std::move(reveal)](std::optional<fs::path> file) {
        platform::postToMain([self, reveal, file, text = outcomeText(file, *r)] {
            if (!self)
                return;
            self->setStatus(text);
            if (!file)
                return;
            if (reveal)
                reveal(*file);
            else
                revealInFileManager(*file);
        });
    });
}

QString silenceText(const QString& micName)
{
    return "No sound from " + micName +
           "! It sends only silence (AirPods in their case do this). Pick another microphone in your desktop's "
           "sound settings.";
}

}  // namespace

Recording::Recording(Pipeline& pipeline, bool verticalRecording, int recordingSize)
    : p_(pipeline)
    , verticalRecording_(verticalRecording)
    , recordingSize_(recordingSize)
    , verticalWantedQ_(verticalRecording)
{
}

Recording::~Recording() = default;

void Recording::setServices(Services services)
{
    assertMainThread("Recording");
    services_ = std::move(services);
}

void Recording::setRecordingSize(int height)
{
    publish(*this, recordingSize_, height, &Recording::recordingSizeChanged);
    p_.defaults().set("recordingSize", height);
}

fs::path Recording::moviesFolder() const
{
    if (services_.folder.empty())
        return outputs::moviesFolder();
    // Made on every request; a failure shows up when the recorder cannot create its file.
    std::error_code ec;
    fs::create_directories(services_.folder, ec);
    return services_.folder;
}

std::optional<Recording::MicAccess> Recording::micAccessFor(std::function<void()> again)
{
    const auto& services = services_;
    const MicAccess access = services.micAccess ? services.micAccess() : MicAccess::granted;
    if (access != MicAccess::notAsked)
        return access;
    if (!services.askMicAccess)
        return MicAccess::refused;
    // Whatever the answer, the action runs again once it has come.
    QPointer<Recording> self(this);
    services.askMicAccess([self, again = std::move(again)](bool) {
        platform::postToMain([self, again] {
            if (self)
                again();
        });
    });
    return std::nullopt;
}

void Recording::toggleRecording()
{
    if (recordingSince_)
        stopRecording();
    else
        startRecording();
}

void Recording::startRecording()
{
    assertMainThread("Recording");
    const auto& services = services_;
    // There is no video-background player on this road yet, so nothing to rewind for presenter mode.

    const auto asked = micAccessFor([this] { startRecording(); });
    if (!asked)
        return;
    const MicAccess access = *asked;

    const QDateTime now = QDateTime::currentDateTime();
    const fs::path folder = moviesFolder();
    // Movies a killed recording left without a picture are of no use to anyone.
    outputs::removeEmptyRecordings(folder);
    // A name no file has yet: a stop and a new start within one second never share a file.
    const fs::path file = outputs::newRecordingPath(folder, now);
    const bool tall = verticalRecording_;
    const auto format = outputs::recordingFormat(tall, recordingSize_);
    const bool withSound = access == MicAccess::granted;

    std::shared_ptr<outputs::Recorder> recorder;
    try {
        outputs::RecorderOptions options;
        options.settings = &p_.defaults();  // where the chosen microphone is stored
        options.sound = voice::soundHooks();
        recorder = services.makeRecorder
                       ? services.makeRecorder(file, format.width, format.height, withSound, format.bitRate)
                       : outputs::Recorder::create(file, format.width, format.height, withSound, format.bitRate,
                                                   std::move(options));
        if (!recorder)
            throw outputs::RecorderError("The recorder could not be made.", 0);
    } catch (const std::exception& error) {
        p_.setStatus(QStringLiteral("Couldn't start recording: ") + QString::fromUtf8(error.what()));
        return;
    }

    const auto& named = recorder->micName();
    const QString micName = named && !named->empty() ? QString::fromStdString(*named)
                                                     : QStringLiteral("the microphone");
    QString line = tall ? QStringLiteral("Recording vertical… the call still gets the wide picture.")
                        : QStringLiteral("Recording…");
    line += " Sound from " + micName + ".";
    if (services.voiceChanger)
        if (auto voice = services.voiceChanger())
            line += " Voice changer: " + *voice + ".";

    QPointer<Recording> self(this);
    recorder->setOnSilence([self, micName, line](bool silent) {
        platform::postToMain([self, micName, line, silent] {
            if (!self || !self->recordingSince_)
                return;
            self->p_.setStatus(silent ? silenceText(micName) : line);
        });
    });

    // A full disk stops the recording when it happens, not only when the user presses stop.
    std::weak_ptr<outputs::Recorder> failing = recorder;
    recorder->setOnFailure([self, failing, since = now](const std::string&) {
        platform::postToMain([self, failing, since] {
            if (!self || self->recordingSince_ != since)
                return;  // stopped or started anew meanwhile: that end says how it went
            auto reveal = self->services_.reveal;
            self->p_.frameQueue().async([p = self.data(), self, failing, since, reveal] {
                auto r = failing.lock();
                if (!r || p->recorderQ_ != r)
                    return;
                finishRecording(std::exchange(p->recorderQ_, nullptr), &p->p_, reveal);
                platform::postToMain([self, since] {
                    if (self && self->recordingSince_ == since)
                        publish(*self, self->recordingSince_, std::optional<QDateTime>(),
                                &Recording::recordingSinceChanged);
                });
            });
        });
    });

    p_.frameQueue().async([this, owner = QPointer<Pipeline>(&p_), recorder, tall, reveal = services.reveal] {
        // Only when a start was not preceded by a stop: close the old movie rather than drop it.
        if (recorderQ_)
            finishRecording(std::exchange(recorderQ_, nullptr), owner, reveal);
        recorderQ_ = recorder;
        recorderTallQ_ = tall;
    });

    recordingFile_ = file;
    publish(*this, recordingSince_, std::optional<QDateTime>(now), &Recording::recordingSinceChanged);
    if (recorder->hasAudio())
        p_.setStatus(line);
    else if (withSound)
        p_.setStatus("Recording without sound (Quillora couldn't open a microphone: pick one in your desktop's sound "
                     "settings).");
    else
        p_.setStatus("Recording without sound (Quillora isn't allowed to use the microphone: allow it in your "
                     "desktop's privacy settings).");
}

void Recording::stopRecording()
{
    assertMainThread("Recording");
    publish(*this, recordingSince_, std::optional<QDateTime>(), &Recording::recordingSinceChanged);
    auto reveal = services_.reveal;
    p_.frameQueue().async([this, owner = QPointer<Pipeline>(&p_), reveal] {
        if (recorderQ_)
            finishRecording(std::exchange(recorderQ_, nullptr), owner, reveal);
    });
}

void Recording::trashRecordingsSince(const QDateTime& since)
{
    const QDir folder(fromPath(moviesFolder()));
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QDateTime created = entry.birthTime();
        if (!created.isValid() || created < since)
            continue;
        const QString ext = entry.suffix().toLower();
        if (ext != "mp4" && ext != "mov")
            continue;
        QFile::moveToTrash(entry.absoluteFilePath());
    }
}

void Recording::setRecorder(std::shared_ptr<outputs::Recorder> recorder, bool tall)
{
    assertMainThread("Recording");
    // Only the frame queue reads the recorder handle.
    p_.frameQueue().async([this, recorder = std::move(recorder), tall]() mutable {
        recorderQ_ = std::move(recorder);
        recorderTallQ_ = tall;
    });
}

std::unique_ptr<FrameConsumer> Recording::makeConsumer()
{
    return std::make_unique<FollowsPreviewConsumer<outputs::Recorder, &outputs::Recorder::appendFrame>>(
        recorderQ_, recorderTallQ_, 1080, 1920);
}

void Recording::setVerticalRecording(bool on)
{
    if (!publish(*this, verticalRecording_, on, &Recording::verticalRecordingChanged))
        return;
    // A running tall stream keeps its strip: the engine keeps following and keeps its last picture.
    p_.toEngine("followFace", [this, on](facetta::FilterEngine& e) {
        verticalWantedQ_ = on;
        e.setFollowFace(on || p_.live().tallOnQueue());
    });
    p_.defaults().set("verticalRecording", on);
    // An automatic camera with a 4K mode chooses its format anew; a video file its decoded size.
    p_.sources().cameraFormatMayChange();
    p_.sources().videoSizeMayChange();
}

CutGuideLayout Recording::layoutCutFrame(double center, QSizeF previewSize)
{
    assertMainThread("Recording");
    cutCenter_ = center;
    return layoutCutGuide(center, previewSize, verticalRecording_, false, p_.filters().flag(Param::mirrorPreview));
}

void Recording::moveCutFrame(double dx)
{
    assertMainThread("Recording");
    // The 9:16 frame is 81/256 of the 16:9 picture wide: these bounds keep it inside.
    cutCenter_ = std::clamp(cutCenter_ + dx, cutHalfWidth, 1 - cutHalfWidth);
    p_.toEngine("cutCentre",
                [c = std::clamp(cutCenter_, 0.0, 1.0)](facetta::FilterEngine& e) { e.setVerticalCenter(c); });
}

void Recording::followCentre(double centre)
{
    if (!cutDragging_)
        cutCenter_ = centre;
}

}  // namespace pipeline
