// The recording actions behind the Record button: where the movie goes, its size, the status line
// while it runs (with the silence warning), and the outcome once the file is closed. Main thread; the
// recorder's silence reports and its completion come from its own threads through the main queue.
#include "pipeline/Pipeline.h"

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

void Pipeline::setRecordingServices(RecordingServices services)
{
    assertMain();
    recordingServices_ = std::move(services);
}

void Pipeline::setRecordingSize(int height)
{
    change(recordingSize_, height, &Pipeline::recordingSizeChanged);
    defaults().set("recordingSize", height);
}

fs::path Pipeline::moviesFolder() const
{
    if (recordingServices_.folder.empty())
        return outputs::moviesFolder();
    // Made on every request; a failure shows up when the recorder cannot create its file.
    std::error_code ec;
    fs::create_directories(recordingServices_.folder, ec);
    return recordingServices_.folder;
}

std::optional<Pipeline::MicAccess> Pipeline::micAccessFor(std::function<void(Pipeline&)> again)
{
    const auto& services = recordingServices_;
    const MicAccess access = services.micAccess ? services.micAccess() : MicAccess::granted;
    if (access != MicAccess::notAsked)
        return access;
    if (!services.askMicAccess)
        return MicAccess::refused;
    // Whatever the answer, the action runs again once it has come.
    QPointer<Pipeline> self(this);
    services.askMicAccess([self, again = std::move(again)](bool) {
        platform::postToMain([self, again] {
            if (self)
                again(*self);
        });
    });
    return std::nullopt;
}

void Pipeline::toggleRecording()
{
    if (recordingSince_)
        stopRecording();
    else
        startRecording();
}

void Pipeline::startRecording()
{
    assertMain();
    const auto& services = recordingServices_;
    // There is no video-background player on this road yet, so nothing to rewind for presenter mode.

    const auto asked = micAccessFor([](Pipeline& p) { p.startRecording(); });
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
        options.settings = &defaults();  // where the chosen microphone is stored
        options.sound = voice::soundHooks();
        recorder = services.makeRecorder
                       ? services.makeRecorder(file, format.width, format.height, withSound, format.bitRate)
                       : outputs::Recorder::create(file, format.width, format.height, withSound, format.bitRate,
                                                   std::move(options));
        if (!recorder)
            throw outputs::RecorderError("The recorder could not be made.", 0);
    } catch (const std::exception& error) {
        setStatus(QStringLiteral("Couldn't start recording: ") + QString::fromUtf8(error.what()));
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

    QPointer<Pipeline> self(this);
    recorder->setOnSilence([self, micName, line](bool silent) {
        platform::postToMain([self, micName, line, silent] {
            if (!self || !self->recordingSince_)
                return;
            self->setStatus(silent ? silenceText(micName) : line);
        });
    });

    // A full disk stops the recording when it happens, not only when the user presses stop.
    std::weak_ptr<outputs::Recorder> failing = recorder;
    recorder->setOnFailure([self, failing, since = now](const std::string&) {
        platform::postToMain([self, failing, since] {
            if (!self || self->recordingSince_ != since)
                return;  // stopped or started anew meanwhile: that end says how it went
            auto reveal = self->recordingServices_.reveal;
            self->queue_->async([p = self.data(), self, failing, since, reveal] {
                auto r = failing.lock();
                if (!r || p->recorder_ != r)
                    return;
                finishRecording(std::exchange(p->recorder_, nullptr), self, reveal);
                platform::postToMain([self, since] {
                    if (self && self->recordingSince_ == since)
                        self->change(self->recordingSince_, std::optional<QDateTime>(),
                                     &Pipeline::recordingSinceChanged);
                });
            });
        });
    });

    queue_->async([this, self, recorder, tall, reveal = services.reveal] {
        // Only when a start was not preceded by a stop: close the old movie rather than drop it.
        if (recorder_)
            finishRecording(std::exchange(recorder_, nullptr), self, reveal);
        recorder_ = recorder;
        recorderTall_ = tall;
    });

    recordingFile_ = file;
    change(recordingSince_, std::optional<QDateTime>(now), &Pipeline::recordingSinceChanged);
    if (recorder->hasAudio())
        setStatus(line);
    else if (withSound)
        setStatus("Recording without sound (Quillora couldn't open a microphone: pick one in your desktop's sound "
                  "settings).");
    else
        setStatus("Recording without sound (Quillora isn't allowed to use the microphone: allow it in your "
                  "desktop's privacy settings).");
}

void Pipeline::stopRecording()
{
    assertMain();
    change(recordingSince_, std::optional<QDateTime>(), &Pipeline::recordingSinceChanged);
    QPointer<Pipeline> self(this);
    auto reveal = recordingServices_.reveal;
    queue_->async([this, self, reveal] {
        if (recorder_)
            finishRecording(std::exchange(recorder_, nullptr), self, reveal);
    });
}

void Pipeline::trashRecordingsSince(const QDateTime& since)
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

}  // namespace pipeline
