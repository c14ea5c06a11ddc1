#pragma once
// The frame road: each delivered source picture rendered by the engine, the made picture handed to the
// frame consumers (the virtual camera, the recorder, the stream) and the newest one to the preview; the
// render's counters, the developer performance run, and the scene fade's staging (a scene's background
// held back until the fade's clock starts). Owned by the Pipeline (`Pipeline::frames()`).
//
// Threads: every public call on the main thread, except those marked frame queue or any thread. The
// render's and the staging's state are touched on the frame queue only.

#include "facetta/core/ThingBoxes.h"
#include "facetta/image/Img.h"
#include "pipeline/FrameConsumer.h"
#include "pipeline/PipelineTypes.h"
#include "platform/PixelBuffer.h"

#include <QImage>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace facetta {
class FilterEngine;
struct EngineSettings;
}  // namespace facetta
namespace outputs {
class VirtualCameraSink;
}

namespace pipeline {

class Pipeline;

class FrameRoad : public QObject {
    Q_OBJECT
public:
    // `sink`: where finished pictures go first; null: the virtual camera.
    FrameRoad(Pipeline& pipeline, std::unique_ptr<FrameSink> sink);
    ~FrameRoad() override;

    // The outputs in the order they get each picture: the virtual camera, the recorder, the stream.
    // Once at start, after the recording and the live session exist.
    void makeConsumers();
    // One more output for the made pictures, fed after those already there.
    void addFrameConsumer(std::unique_ptr<FrameConsumer> consumer);
    // The virtual camera's sink when the road sends there (its `connected` feeds the Settings dot);
    // null when another sink was given.
    outputs::VirtualCameraSink* virtualCamera() const;

    // Hands one source picture to the render, unless the away mix takes it (frame queue).
    void deliverFrame(const platform::PixelBufferRef& picture);
    // Renders `picture` as one delivered source picture, whatever the away mix does (frame queue).
    void renderSource(const platform::PixelBufferRef& picture);

    struct FrameCounters {
        std::uint64_t rendered = 0;   // pictures the engine rendered and handed on
        std::uint64_t dropped = 0;    // no engine, no buffer, failed render
        std::uint64_t delivered = 0;  // pictures that reached the render
    };
    FrameCounters frameCounters() const;  // any thread
    FrameStats& stats() { return stats_; }
    bool propsVideoWaiting() const { return propsVideoWaiting_; }
    // What the preview shows now (scene thumbnails).
    const QImage& lastPreviewPicture() const { return lastPreviewPicture_; }
    // What the preview would show now without the worn head model (scene thumbnails): the next
    // rendered frame is rendered once more without it and `done` gets the picture on the main
    // thread, a null picture when that render failed.
    void pictureWithoutHead(std::function<void(QImage)> done);

    // The developer performance run (QV_PERF is "1", read once): one sample per rendered frame and
    // the count of pictures put on the preview. Both stay empty otherwise.
    struct PerfSample {
        double start = 0;   // host seconds when the frame's work began
        double ms = 0;      // the whole frame's cost
        double engine = 0;  // the filter engine's part of it
    };
    static bool perfRun();
    std::vector<PerfSample> perfTimes() const;  // any thread, a copy
    void clearPerfTimes();                      // any thread
    int perfShown() const { return perfShown_; }

    // The preview's mirror as the filter state has it; the render reads this copy, never the store.
    void setMirrorPreview(bool on) { mirrorPreview_ = on; }
    // The next 20 frames' times are logged, counted from `askedAt` (frame queue).
    void logEffectFrames(double askedAt);

    // ------------------------------------------------------------------ scene fade staging
    // Frame queue: the engine fades from the last pictures while a scene's settings arrive.
    void beginSceneFade();
    // A content load (a body, a visitor) that a scene change waits for: raised when the load
    // starts, lowered once its result has been handed to the engine. Counted on the frame queue
    // after the hand-offs queued before.
    void raiseLoadsPending();
    void lowerLoadsPending();
    // Frame queue: a scene's background is held for its fade; settings handed over meanwhile keep the
    // engine's blur.
    bool backgroundStaged() const { return stage_.bgStaged; }
    // Frame queue: a chosen background with its settings, held back while a scene fade waits
    // (`forScene`); `live` backgrounds show their own pictures once the first one comes.
    void setBackground(facetta::FilterEngine& engine, const facetta::EngineSettings& settings, bool forScene,
                       std::optional<facetta::image::Img> picture, bool live);
    // Frame queue: a live background's picture, to the engine or held for a scene's fade.
    void showLiveBackground(facetta::FilterEngine& engine, facetta::image::Img picture);

signals:
    void propsVideoWaitingChanged();
    // A finished preview picture (main thread). The image shares the pooled pixels, which stay valid
    // while any copy of the image lives; `followCentre` is the tall strip's centre while it follows.
    void previewReady(const QImage& picture, std::optional<double> followCentre);

private:
    // renderFrame's steps, in order
    void renderFrame(const platform::PixelBufferRef& source);
    void stepSceneFade(facetta::FilterEngine& engine);
    void logFrameTime(facetta::FilterEngine& engine, double ms);
    void countFrameMade(double now);
    void feedConsumers(facetta::FilterEngine& engine, const platform::PixelBufferRef& output,
                       const platform::PixelBufferRef& preview, bool mirror);
    void reportFrame(facetta::FilterEngine& engine, double ms);
    platform::PixelBufferPool* tallPoolFor(int width, int height);
    void drop();
    // The newest picture for the preview. Only one hand-off to the main thread is under way at a
    // time, so a busy main thread holds at most two output buffers and the virtual camera goes on.
    struct PreviewHandoff {
        platform::PixelBufferRef picture;
        std::optional<double> followCentre;
        std::vector<facetta::ThingBox> boxes;
    };
    void handOffPreview(PreviewHandoff next);  // frame queue
    void showPreview(const platform::PixelBufferRef& picture, std::optional<double> followCentre);
    void notePerf(double start, double engineMs);  // frame queue
    void renderWithoutHead(facetta::FilterEngine& engine, const platform::PixelBufferRef& source);  // frame queue

    Pipeline& p_;
    std::unique_ptr<FrameSink> sink_;
    // The pools: wide pictures, and one per tall size asked for (recording and stream first).
    std::unique_ptr<platform::PixelBufferPool> pool_;
    std::vector<std::unique_ptr<platform::PixelBufferPool>> tallPools_;

    // main thread
    FrameStats stats_;
    bool propsVideoWaiting_ = false;
    QImage lastPreviewPicture_;
    int perfShown_ = 0;

    // any thread
    std::atomic<bool> mirrorPreview_{true};
    mutable std::mutex countersLock_;
    FrameCounters counters_;  // guarded by countersLock_
    std::mutex previewLock_;
    std::optional<PreviewHandoff> previewWaiting_;  // guarded by previewLock_
    bool previewPosted_ = false;                    // guarded by previewLock_
    std::mutex headlessLock_;
    std::vector<std::function<void(QImage)>> headlessWanted_;  // guarded by headlessLock_
    mutable std::mutex perfLock_;
    std::vector<PerfSample> perfTimes_;  // guarded by perfLock_

    // frame queue only: the render
    std::vector<std::unique_ptr<FrameConsumer>> consumers_;
    struct Render {
        std::vector<double> msWindow;
        std::int64_t sentCount = 0;
        double sentSince = 0;
        long masksSince = 0;  // person masks made by then, for masks a frame
        int effectFramesToLog = 0;
        double effectAskedAt = 0;
        platform::PixelBufferRef lastDst, lastPreview;
        bool lastPropsWaiting = false;
        std::vector<std::string> problemsShown;  // the engine's problem sentences already put in the status
    };
    Render render_;
    // frame queue only: the scene fade's staging. sceneStep is 1 from the fade's start until its clock
    // starts; a background chosen by the scene waits.
    struct Staging {
        int sceneStep = 0;
        bool bgStaged = false;
        std::optional<facetta::image::Img> stagedBG;
        bool stagedBlur = false;
        bool bgPending = false;  // a video background has not given its first picture yet
        int loadsPending = 0;    // content loads whose result has not reached the engine yet
    };
    Staging stage_;
};

}  // namespace pipeline
