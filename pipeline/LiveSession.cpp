// Going live: the checks before a stream is made, its size and sound, the status line while it
// connects, runs and ends, and the hand-over to the frame road once the server has accepted it.
// Main thread; the stream's reports come from its own queue and pass to the main queue first.
#include "pipeline/LiveSession.h"

#include "pipeline/Pipeline.h"
#include "pipeline/Published.h"
#include "pipeline/Recording.h"
#include "pipeline/Sources.h"

#include "facetta/engine/FilterEngine.h"
#include "outputs/live/LiveMic.h"
#include "outputs/live/LiveStream.h"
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

// Gives the word for the log line in stateChanged; a value outside the listed kinds falls through
// the switch and yields "?".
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

// Picks size and bitrate together, so a tall stream is 720x1280 at 3,500,000 and a wide one
// 1920x1080 at 4,500,000. The tall numbers are repeated in makeConsumer and have to change with
// it.
StreamSize streamSize(bool tall)
{
    return tall ? StreamSize{720, 1280, 3'500'000} : StreamSize{1920, 1080, 4'500'000};
}

}  // namespace

LiveSession::LiveSession(Pipeline& pipeline)
    : p_(pipeline)
{
}

LiveSession::~LiveSession() = default;

void LiveSession::setServices(Services services)
{
    assertMainThread("LiveSession");
    services_ = std::move(services);
}

// Runs the checks first and changes the session's fields only once a stream exists, so an early
// return leaves it as it was and goLive can be called again. Success here means only that
// connecting has begun; stateChanged does the rest.
void LiveSession::goLive(const std::string& server, const std::string& key)
{
    assertMainThread("LiveSession");
    // live_ is set from the start of connecting until the stream ends, so a second call during
    // either phase does nothing.
    if (live_)
        return;
    if (p_.sources().source().isNone()) {
        p_.setStatus("Turn your camera on first: there is no picture to stream.");
        platform::log(platform::Category::live, "no source");
        return;
    }

    // With no answer yet this call ends here. The lambda carries copies of the server and key and
    // starts goLive from the top, so the checks above are made again by then.
    const auto asked = p_.recording().micAccessFor([this, server, key] { goLive(server, key); });
    if (!asked)
        return;
    const Recording::MicAccess access = *asked;

    // Made before the stream, because the stream is told at creation whether it will have sound.
    // It stays null without access, and may also be null with access when no microphone could be
    // had.
    std::unique_ptr<outputs::LiveMic> mic;
    if (access == Recording::MicAccess::granted) {
        if (services_.makeMic)
            mic = services_.makeMic();
        else
            mic = outputs::LiveMic::create(p_.defaults(), std::string(platform::keys::micID), voice::soundHooks());
    }

    const bool tall = p_.recording().verticalRecording();
    const StreamSize size = streamSize(tall);
    std::shared_ptr<outputs::LiveStream> stream;
    try {
        stream = services_.makeStream
                     ? services_.makeStream(server, key, size.width, size.height, size.bitrate, mic != nullptr)
                     : outputs::LiveStream::create(server, key, size.width, size.height, size.bitrate,
                                                   mic != nullptr);
        // A null result is turned into an exception so that it takes the same path as a failed
        // creation: status line, log, return.
        if (!stream)
            throw outputs::LiveStream::Problem("The stream could not be made.");
    } catch (const std::exception& error) {
        // The microphone goes unstarted; the sentence never carries the key.
        p_.setStatus(QStringLiteral("Couldn't go live: ") + QString::fromUtf8(error.what()));
        platform::log(platform::Category::live, std::string("couldn't start: ") + error.what());
        return;
    }

    // The handlers hold the stream weakly: it must not keep itself alive.
    QPointer<LiveSession> self(this);
    std::weak_ptr<outputs::LiveStream> weak = stream;
    // The state is copied into the posted block because the reference may be gone when the main
    // queue gets to it. Both the stream and the session are checked there, as either may have been
    // destroyed in between.
    stream->onState = [self, weak, tall](const outputs::LiveStream::State& state) {
        platform::postToMain([self, weak, tall, state] {
            if (auto s = weak.lock(); s && self)
                self->stateChanged(s, state, tall);
        });
    };
    stream->onCongested = [self, weak](bool congested) {
        platform::postToMain([self, weak, congested] {
            if (auto s = weak.lock(); s && self)
                self->congestionChanged(s, congested);
        });
    };

    // Set before the stream is started: stateChanged drops reports from a stream that isn't live_.
    live_ = stream;
    liveMic_ = std::move(mic);
    // Kept apart from liveMic_ so the status line can tell a refused microphone from one that
    // couldn't be opened.
    liveMicAllowed_ = access == Recording::MicAccess::granted;
    emit liveChanged();
    publish(*this, liveConnecting_, true, &LiveSession::liveConnectingChanged);
    p_.setStatus(QStringLiteral("Connecting to the stream server…"));
    if (services_.startStream)
        services_.startStream(*stream);
    else
        stream->start();
}

void LiveSession::stateChanged(const std::shared_ptr<outputs::LiveStream>& stream,
                               const outputs::LiveStream::State& state, bool tall)
{
    assertMainThread("LiveSession");
    // Compares the stream itself, so a late report from an earlier stream, or a second "ended"
    // after live_ was reset, changes nothing.
    if (!live_ || live_ != stream)
        return;
    char line[160];
    std::snprintf(line, sizeof line, "stream %s, %ldx%ld, sound %d, left out %ld", kindText(state.kind),
                  long(stream->width()), long(stream->height()), int(stream->hasAudio()), long(stream->dropped()));
    platform::log(platform::Category::live, line);

    using Kind = outputs::LiveStream::State::Kind;
    switch (state.kind) {
    // goLive has already published the connecting state and its status line.
    case Kind::connecting: return;
    case Kind::live: {
        publish(*this, liveConnecting_, false, &LiveSession::liveConnectingChanged);
        publish(*this, liveSince_, std::optional<QDateTime>(QDateTime::currentDateTime()),
                &LiveSession::liveSinceChanged);
        // The microphone starts only now, so no sound is captured for a stream that never gets
        // accepted.
        if (liveMic_) {
            liveMic_->setStream(stream);
            liveMic_->start();
        }
        // liveOutQ_ and liveTallQ_ belong to the frame queue, so they are written there and not
        // here. The block holds the stream strongly until it has run.
        p_.frameQueue().async([this, stream, tall] {
            liveOutQ_ = stream;
            liveTallQ_ = tall;
            // The tall strip is rendered from the engine's last picture, kept only while it follows.
            if (auto* engine = p_.engineOnQueue(); tall && engine)
                engine->setFollowFace(true);
        });
        QString text = tall ? QStringLiteral("You're live, vertical (your call still gets the wide picture).")
                            : QStringLiteral("You're live.");
        if (liveMic_)
            text += " Sound from " + QString::fromStdString(liveMic_->name()) + ".";
        else if (!liveMicAllowed_)
            text += QStringLiteral(" No sound: Quillora isn't allowed to use the microphone (allow it in your "
                                   "desktop's privacy settings).");
        else
            text += QStringLiteral(" No sound: Quillora couldn't open a microphone (pick one in your desktop's "
                                   "sound settings).");
        if (p_.recording().services().voiceChanger)
            if (auto voice = p_.recording().services().voiceChanger())
                text += " Voice changer: " + *voice + ".";
        // Remembered so that congestionChanged can bring back the full sentence, sound and voice
        // changer included, when the congestion clears.
        liveLine_ = text;
        p_.setStatus(text);
        return;
    }
    case Kind::ended: {
        // Also reached when connecting fails before going live; the microphone is then stopped
        // without having been started here.
        if (liveMic_) {
            liveMic_->stop();
            liveMic_.reset();
        }
        // The caller still holds the stream, so it outlives this reset; the frame queue's own
        // reference goes in the block below.
        live_.reset();
        emit liveChanged();
        publish(*this, liveSince_, std::optional<QDateTime>(), &LiveSession::liveSinceChanged);
        publish(*this, liveConnecting_, false, &LiveSession::liveConnectingChanged);
        // Face following goes back to what the recording wants, not simply to off, since a
        // vertical recording may still need it.
        p_.frameQueue().async([this] {
            liveOutQ_.reset();
            if (auto* engine = p_.engineOnQueue())
                engine->setFollowFace(p_.recording().verticalWantedOnQueue());
        });
        p_.setStatus(state.sentence ? "The stream stopped. " + QString::fromStdString(*state.sentence)
                                    : QStringLiteral("Stream ended."));
        return;
    }
    }
}

void LiveSession::congestionChanged(const std::shared_ptr<outputs::LiveStream>& stream, bool congested)
{
    assertMainThread("LiveSession");
    // Without liveSince_ the stream is still connecting, and a congestion message would replace
    // the connecting line while liveLine_ might hold an earlier stream's text.
    if (!live_ || live_ != stream || !liveSince_)
        return;
    p_.setStatus(congested ? QStringLiteral("Your internet can't keep up with the stream: some pictures are being "
                                            "left out. Calls and recordings are not affected.")
                           : liveLine_);
}

// Ends the stream without publishing changes or setting a status, unlike the "ended" case of
// stateChanged.
void LiveSession::endForShutdown()
{
    if (liveMic_) {
        liveMic_->stop();
        liveMic_.reset();
    }
    // Waits, where stateChanged only queues: on return the frame queue has let go of the stream.
    // Calling this from the frame queue itself would deadlock.
    p_.frameQueue().sync([this] { liveOutQ_.reset(); });
    if (live_) {
        // The handlers are cleared before stop, so the stop posts no report to a session that is
        // going away.
        live_->onState = nullptr;
        live_->onCongested = nullptr;
        live_->stop();
        live_.reset();
    }
}

std::unique_ptr<FrameConsumer> LiveSession::makeConsumer()
{
    return std::make_unique<FollowsPreviewConsumer<outputs::LiveStream, &outputs::LiveStream::encode>>(liveOutQ_,
                                                                                                       liveTallQ_,
                                                                                                       720, 1280);
}

}  // namespace pipeline
