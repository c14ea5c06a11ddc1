// Going live: the checks before a stream is made, its size and sound, the status line while it
// connects, runs and ends, and the hand-over to the frame road once the server has accepted it.
// Main thread; the stream's reports come from its own queue and pass to the main queue first.
#include "pipeline/Pipeline.h"

#include "facetta/engine/FilterEngine.h"
#include "outputs/live/LiveMic.h"
#include "outputs/live/LiveStream.h"
#include "pipeline/PipelineFrameState.h"
#include "platform/Defaults.h"
#include "platform/DispatchQueue.h"
#include "platform/Env.h"
#include "platform/Log.h"
#include "platform/SettingKeys.h"
#include "voice/VoiceHooks.h"

#include <QPointer>
#include <QTimer>

#include <cstdio>

namespace pipeline {

namespace {

const char* kindText(outputs::LiveStream::State::Kind kind)
{
    switch (kind) {
    case outputs::LiveStream::State::Kind::connecting: return "connecting";
    case outputs::LiveStream::State::Kind::live: return "live";
    case outputs::LiveStream::State::Kind::ended: return "ended";
    }
    return "?";
}

struct StreamSize {
    int width, height, bitrate;
};

StreamSize streamSize(bool tall)
{
    return tall ? StreamSize{720, 1280, 3'500'000} : StreamSize{1920, 1080, 4'500'000};
}

}  // namespace

// The stream's reports, on the main thread; a report of a stream that is no longer ours is dropped.
struct Pipeline::LiveEvents {
    static void stateChanged(Pipeline& p, const std::shared_ptr<outputs::LiveStream>& stream,
                             const outputs::LiveStream::State& state, bool tall);
    static void congestionChanged(Pipeline& p, const std::shared_ptr<outputs::LiveStream>& stream, bool congested);
};

void Pipeline::setLiveServices(LiveServices services)
{
    assertMain();
    liveServices_ = std::move(services);
}

void Pipeline::goLive(const std::string& server, const std::string& key)
{
    assertMain();
    if (live_)
        return;
    if (source_.isNone()) {
        setStatus("Turn your camera on first: there is no picture to stream.");
        platform::log(platform::Category::live, "no source");
        return;
    }

    const auto asked = micAccessFor([server, key](Pipeline& p) { p.goLive(server, key); });
    if (!asked)
        return;
    const MicAccess access = *asked;

    std::unique_ptr<outputs::LiveMic> mic;
    if (access == MicAccess::granted) {
        if (liveServices_.makeMic)
            mic = liveServices_.makeMic();
        else
            mic = outputs::LiveMic::create(defaults(), std::string(platform::keys::micID), voice::soundHooks());
    }

    const bool tall = verticalRecording_;
    const StreamSize size = streamSize(tall);
    std::shared_ptr<outputs::LiveStream> stream;
    try {
        stream = liveServices_.makeStream
                     ? liveServices_.makeStream(server, key, size.width, size.height, size.bitrate, mic != nullptr)
                     : outputs::LiveStream::create(server, key, size.width, size.height, size.bitrate,
                                                   mic != nullptr);
        if (!stream)
            throw outputs::LiveStream::Problem("The stream could not be made.");
    } catch (const std::exception& error) {
        // The microphone goes unstarted; the sentence never carries the key.
        setStatus(QStringLiteral("Couldn't go live: ") + QString::fromUtf8(error.what()));
        platform::log(platform::Category::live, std::string("couldn't start: ") + error.what());
        return;
    }

    // The handlers hold the stream weakly: it must not keep itself alive.
    QPointer<Pipeline> self(this);
    std::weak_ptr<outputs::LiveStream> weak = stream;
    stream->onState = [self, weak, tall](const outputs::LiveStream::State& state) {
        platform::postToMain([self, weak, tall, state] {
            if (auto s = weak.lock(); s && self)
                LiveEvents::stateChanged(*self, s, state, tall);
        });
    };
    stream->onCongested = [self, weak](bool congested) {
        platform::postToMain([self, weak, congested] {
            if (auto s = weak.lock(); s && self)
                LiveEvents::congestionChanged(*self, s, congested);
        });
    };

    live_ = stream;
    liveMic_ = std::move(mic);
    liveMicAllowed_ = access == MicAccess::granted;
    emit liveChanged();
    change(liveConnecting_, true, &Pipeline::liveConnectingChanged);
    setStatus(QStringLiteral("Connecting to the stream server…"));
    if (liveServices_.startStream)
        liveServices_.startStream(*stream);
    else
        stream->start();
}

void Pipeline::LiveEvents::stateChanged(Pipeline& p, const std::shared_ptr<outputs::LiveStream>& stream,
                                        const outputs::LiveStream::State& state, bool tall)
{
    p.assertMain();
    if (!p.live_ || p.live_ != stream)
        return;
    char line[160];
    std::snprintf(line, sizeof line, "stream %s, %ldx%ld, sound %d, left out %ld", kindText(state.kind),
                  long(stream->width()), long(stream->height()), int(stream->hasAudio()), long(stream->dropped()));
    platform::log(platform::Category::live, line);

    using Kind = outputs::LiveStream::State::Kind;
    switch (state.kind) {
    case Kind::connecting: return;
    case Kind::live: {
        p.change(p.liveConnecting_, false, &Pipeline::liveConnectingChanged);
        p.change(p.liveSince_, std::optional<QDateTime>(QDateTime::currentDateTime()), &Pipeline::liveSinceChanged);
        if (p.liveMic_) {
            p.liveMic_->setStream(stream);
            p.liveMic_->start();
        }
        p.queue_->async([self = &p, stream, tall] {
            self->liveOut_ = stream;
            self->liveTall_ = tall;
            // The tall strip is rendered from the engine's last picture, kept only while it follows.
            if (tall && self->engine_)
                self->engine_->setFollowFace(true);
        });
        QString text = tall ? QStringLiteral("You're live, vertical (your call still gets the wide picture).")
                            : QStringLiteral("You're live.");
        if (p.liveMic_)
            text += " Sound from " + QString::fromStdString(p.liveMic_->name()) + ".";
        else if (!p.liveMicAllowed_)
            text += QStringLiteral(" No sound: Quillora isn't allowed to use the microphone (allow it in your "
                                   "desktop's privacy settings).");
        else
            text += QStringLiteral(" No sound: Quillora couldn't open a microphone (pick one in your desktop's "
                                   "sound settings).");
        if (p.recordingServices_.voiceChanger)
            if (auto voice = p.recordingServices_.voiceChanger())
                text += " Voice changer: " + *voice + ".";
        p.liveLine_ = text;
        p.setStatus(text);
        return;
    }
    case Kind::ended: {
        if (p.liveMic_) {
            p.liveMic_->stop();
            p.liveMic_.reset();
        }
        p.live_.reset();
        emit p.liveChanged();
        p.change(p.liveSince_, std::optional<QDateTime>(), &Pipeline::liveSinceChanged);
        p.change(p.liveConnecting_, false, &Pipeline::liveConnectingChanged);
        p.queue_->async([self = &p] {
            self->liveOut_.reset();
            if (self->engine_)
                self->engine_->setFollowFace(self->frame_->verticalWanted);
        });
        p.setStatus(state.sentence ? "The stream stopped. " + QString::fromStdString(*state.sentence)
                                   : QStringLiteral("Stream ended."));
        return;
    }
    }
}

void Pipeline::LiveEvents::congestionChanged(Pipeline& p, const std::shared_ptr<outputs::LiveStream>& stream,
                                             bool congested)
{
    p.assertMain();
    if (!p.live_ || p.live_ != stream || !p.liveSince_)
        return;
    p.setStatus(congested ? QStringLiteral("Your internet can't keep up with the stream: some pictures are being "
                                           "left out. Calls and recordings are not affected.")
                          : p.liveLine_);
}

void Pipeline::scheduleLiveTest()
{
    // A developer check of the recording road under load: a recording started as the Record button
    // does, running until the app ends.
    if (platform::envOnOnlyWhenOne("QV_RECORD_TEST"))
        QTimer::singleShot(3000, this, [this] {
            if (!recordingSince_)
                startRecording();
        });
    // A developer check of the whole road: the camera, then a stream without a key for a while.
    const auto server = platform::envText("QV_LIVE_TEST");
    if (!server)
        return;
    const double length = platform::envNumber("QV_LIVE_TEST_SECS", 10);
    QTimer::singleShot(2000, this, [this] { useDefaultCamera(); });
    QTimer::singleShot(5000, this, [this, server = *server] { goLive(server, ""); });
    // A sound clip into the stream: loaded at 3 s and played at 7 s; with QV_CLIP_NOSEND it is kept
    // out of the stream from 3.5 s until the test ends.
    if (const auto clip = platform::envText("QV_CLIP_TEST")) {
        QTimer::singleShot(3000, this, [this, path = *clip] { playClipAtPath(path); });
        if (platform::envPresent("QV_CLIP_NOSEND")) {
            const bool send = clipSend_;
            QTimer::singleShot(3500, this, [this] { setClipSend(false); });
            QTimer::singleShot(int((5 + length) * 1000), this, [this, send] { setClipSend(send); });
        }
        QTimer::singleShot(7000, this, [this] { toggleClipPause(); });
    }
    QTimer::singleShot(int((5 + length) * 1000), this, [this] {
        if (live_)
            live_->stop();
    });
}

void Pipeline::endLiveForShutdown()
{
    if (liveMic_) {
        liveMic_->stop();
        liveMic_.reset();
    }
    if (queue_)
        queue_->sync([this] { liveOut_.reset(); });
    if (live_) {
        live_->onState = nullptr;
        live_->onCongested = nullptr;
        live_->stop();
        live_.reset();
    }
}

}  // namespace pipeline
