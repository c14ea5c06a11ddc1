#pragma once
// Recording: the Record button's actions (where the movie goes, its size, the status line while it
// runs, the outcome once the file is closed), the vertical choice with its cut guide, the microphone
// question the recording, the stream and the body's voice level share, and the recorder's hand-off to
// the frame road. Owned by the Pipeline (`Pipeline::recording()`).
//
// Threads: every public call on the main thread, except the frame-queue calls marked so. The recorder
// handle the frame road feeds is touched on the frame queue only.

#include "pipeline/CutGuide.h"
#include "pipeline/FrameConsumer.h"

#include <QDateTime>
#include <QObject>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace outputs {
class Recorder;
}

namespace pipeline {

class Pipeline;

class Recording : public QObject {
    Q_OBJECT
public:
    // Whether the microphone may be used. Linux asks no question: the microphone opens or not.
    enum class MicAccess { notAsked, granted, refused };
    // What the recording actions take from the system; tests replace parts. Empty members keep the
    // real service.
    struct Services {
        std::filesystem::path folder;                                 // empty: the Videos/Quillora folder
        std::function<MicAccess()> micAccess;                         // empty: granted
        std::function<void(std::function<void(bool)>)> askMicAccess;  // answers on any thread
        std::function<std::shared_ptr<outputs::Recorder>(const std::filesystem::path& file, int width, int height,
                                                         bool withSound, std::int64_t bitRate)>
            makeRecorder;                                          // may throw outputs::RecorderError
        std::function<std::optional<QString>()> voiceChanger;      // the voice's label while the changer is on
        std::function<void(const std::filesystem::path&)> reveal;  // empty: the file manager over D-Bus
    };

    // The stored choices: the vertical recording and the recording's height.
    Recording(Pipeline& pipeline, bool verticalRecording, int recordingSize);
    ~Recording() override;

    void setServices(Services services);
    const Services& services() const { return services_; }
    // The microphone answer for an action; none while the question is out, and the action (`again`)
    // runs once more on the main thread when the answer comes.
    std::optional<MicAccess> micAccessFor(std::function<void()> again);

    bool verticalRecording() const { return verticalRecording_; }
    void setVerticalRecording(bool on);
    int recordingSize() const { return recordingSize_; }
    void setRecordingSize(int height);
    const std::optional<QDateTime>& recordingSince() const { return recordingSince_; }
    // The movie file of the recording running now or started last; none before the first.
    const std::optional<std::filesystem::path>& recordingFile() const { return recordingFile_; }

    void toggleRecording();
    void startRecording();
    void stopRecording();
    // The recordings folder, created when missing.
    std::filesystem::path moviesFolder() const;
    // Moves the movies (.mp4, .mov) created at or after `since` in the recordings folder to the Trash.
    void trashRecordingsSince(const QDateTime& since);
    // Hands a recorder to the frame road as is (none stops the hand-off); `tall`: it takes the
    // 1080 × 1920 strip. The replaced recorder is not finished: its holder finishes it. Users start
    // and stop recordings through startRecording / stopRecording, which finish what they replace.
    void setRecorder(std::shared_ptr<outputs::Recorder> recorder, bool tall);

    // ------------------------------------------------------------------ the vertical cut guide
    double cutCenter() const { return cutCenter_; }
    bool cutDragging() const { return cutDragging_; }
    void setCutDragging(bool on) { cutDragging_ = on; }
    // The guide for a preview of that size at `center` (stored as cutCenter).
    CutGuideLayout layoutCutFrame(double center, QSizeF previewSize);
    // Drags the vertical cut frame by `dx` (a fraction of the picture's width), kept inside the
    // picture; the engine's strip follows.
    void moveCutFrame(double dx);
    static constexpr double cutHalfWidth = 81.0 / 512;
    // The tall strip's centre as the engine follows the face; the guide takes it unless dragged.
    void followCentre(double centre);

    // Frame queue: the output that feeds the recorder (the Pipeline's frame road holds it).
    std::unique_ptr<FrameConsumer> makeConsumer();
    // Frame queue: the vertical choice as the frame queue knows it.
    bool verticalWantedOnQueue() const { return verticalWantedQ_; }

signals:
    void verticalRecordingChanged();
    void recordingSizeChanged();
    void recordingSinceChanged();

private:
    Pipeline& p_;
    Services services_;
    bool verticalRecording_ = false;
    int recordingSize_ = 1080;
    std::optional<QDateTime> recordingSince_;
    std::optional<std::filesystem::path> recordingFile_;
    double cutCenter_ = 0.5;
    bool cutDragging_ = false;

    // frame queue only: written by work items sent there
    std::shared_ptr<outputs::Recorder> recorderQ_;
    bool recorderTallQ_ = false;
    bool verticalWantedQ_ = false;
};

}  // namespace pipeline
