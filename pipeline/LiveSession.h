#pragma once
// Going live: the checks before a stream is made, its size and sound, the status line while it
// connects, runs and ends, and the hand-over to the frame road once the server has accepted it. Owned
// by the Pipeline (`Pipeline::live()`).
//
// Threads: every public call on the main thread, except the frame-queue calls marked so; the stream's
// reports come from its own queue and pass to the main queue first. The stream the frame road feeds
// is touched on the frame queue only.

#include "outputs/live/LiveStream.h"
#include "pipeline/FrameConsumer.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace outputs {
class LiveMic;
}

namespace pipeline {

class Pipeline;

class LiveSession : public QObject {
    Q_OBJECT
public:
    // What going live takes from the system; tests replace parts. Empty members keep the real service.
    // The microphone question and the voice label are the recording's (Recording::Services).
    struct Services {
        // May throw outputs::LiveStream::Problem; empty: LiveStream::create.
        std::function<std::shared_ptr<outputs::LiveStream>(const std::string& server, const std::string& key,
                                                           int width, int height, int videoBitrate, bool hasAudio)>
            makeStream;
        std::function<void(outputs::LiveStream&)> startStream;       // empty: LiveStream::start
        std::function<std::unique_ptr<outputs::LiveMic>()> makeMic;  // empty: the microphone stored as keys::micID
    };

    explicit LiveSession(Pipeline& pipeline);
    ~LiveSession() override;

    void setServices(Services services);
    // Starts a stream of the current picture to `server` with `key` (both as typed; the stream trims
    // them). Does nothing while a stream exists.
    void goLive(const std::string& server, const std::string& key);
    // The stream from goLive until it reports its end; stop it with LiveStream::stop.
    const std::shared_ptr<outputs::LiveStream>& stream() const { return live_; }
    const std::optional<QDateTime>& liveSince() const { return liveSince_; }
    bool liveConnecting() const { return liveConnecting_; }
    const outputs::LiveMic* liveMic() const { return liveMic_.get(); }
    // Stops the stream and its microphone without a word (the Pipeline's end).
    void endForShutdown();

    // Frame queue: the output that feeds the stream (the Pipeline's frame road holds it).
    std::unique_ptr<FrameConsumer> makeConsumer();
    // Frame queue: a tall stream runs, so the engine keeps following the face.
    bool tallOnQueue() const { return liveOutQ_ && liveTallQ_; }

signals:
    void liveChanged();
    void liveSinceChanged();
    void liveConnectingChanged();

private:
    // The stream's reports, on the main thread; a report of a stream that is no longer ours is dropped.
    void stateChanged(const std::shared_ptr<outputs::LiveStream>& stream, const outputs::LiveStream::State& state,
                      bool tall);
    void congestionChanged(const std::shared_ptr<outputs::LiveStream>& stream, bool congested);

    Pipeline& p_;
    Services services_;
    std::shared_ptr<outputs::LiveStream> live_;
    std::unique_ptr<outputs::LiveMic> liveMic_;
    std::optional<QDateTime> liveSince_;
    bool liveConnecting_ = false;
    bool liveMicAllowed_ = true;  // the microphone was allowed when the stream was made
    QString liveLine_;

    // frame queue only: written by work items sent there
    std::shared_ptr<outputs::LiveStream> liveOutQ_;
    bool liveTallQ_ = false;
};

}  // namespace pipeline
