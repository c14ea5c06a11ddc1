// The frame road: the per-frame render and the hand-offs to the
// outputs (the frame consumers) and the preview. Frame queue, except showPreview (main thread).
#include "pipeline/Pipeline.h"

#include "pipeline/AwayMode.h"
#include "pipeline/Backgrounds.h"
#include "pipeline/FilterState.h"

#include "facetta/engine/FilterEngine.h"
#include "outputs/live/LiveStream.h"
#include "outputs/recorder/Recorder.h"
#include "pipeline/LiveSession.h"
#include "pipeline/PipelineFrameState.h"
#include "pipeline/PresenterSlides.h"
#include "pipeline/Recording.h"
#include "pipeline/SceneFadeStep.h"
#include "pipeline/StoredSettings.h"
#include "pipeline/WindowBackgrounds.h"
#include "pipeline/sources/MediaPlayer.h"
#include "platform/DispatchQueue.h"
#include "platform/Env.h"
#include "platform/HostClock.h"
#include "platform/Log.h"
#include "voice/MicMeter.h"

#include <QImage>
#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace pipeline {

namespace {
constexpr double pictureInterval = 1.0 / 30;

std::string format(const char* fmt, auto... args)
{
    char text[256];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}
}  // namespace

Pipeline::FrameCounters Pipeline::frameCounters() const
{
    std::lock_guard g(countersLock_);
    return counters_;
}

void Pipeline::addFrameConsumer(std::unique_ptr<FrameConsumer> consumer)
{
    assertMain();
    if (!consumer)
        return;
    // Only the frame queue walks the list.
    auto held = std::make_shared<std::unique_ptr<FrameConsumer>>(std::move(consumer));
    queue_->async([this, held] { consumers_.push_back(std::move(*held)); });
}

void Pipeline::deliverFrame(const platform::PixelBufferRef& picture)
{
    // While away the away mix renders, from its loop and this picture.
    if (away_->takeLivePicture(picture))
        return;
    renderSource(picture);
}

void Pipeline::renderSource(const platform::PixelBufferRef& picture)
{
    {
        std::lock_guard g(countersLock_);
        ++counters_.delivered;
    }
    renderFrame(picture);
}

void Pipeline::raiseLoadsPending()
{
    toEngine("loadsPending", [frame = frame_.get()](facetta::FilterEngine&) { ++frame->loadsPending; });
}

void Pipeline::lowerLoadsPending()
{
    toEngine("loadsPending", [frame = frame_.get()](facetta::FilterEngine&) { --frame->loadsPending; });
}

namespace {
// The virtual camera always gets the true picture.
class VirtualCameraConsumer final : public FrameConsumer {
public:
    explicit VirtualCameraConsumer(const std::unique_ptr<FrameSink>& sink)
        : sink_(sink)
    {
    }
    std::optional<PictureWant> want(bool) const override { return PictureWant{}; }
    void take(const platform::PixelBufferRef& picture) override { sink_->send(picture); }

private:
    const std::unique_ptr<FrameSink>& sink_;
};

}  // namespace

void Pipeline::makeConsumers()
{
    consumers_.clear();
    consumers_.push_back(std::make_unique<VirtualCameraConsumer>(sink_));
    consumers_.push_back(recording_->makeConsumer());
    consumers_.push_back(live_->makeConsumer());
}

void Pipeline::renderFrame(const platform::PixelBufferRef& source)
{
    auto drop = [this] {
        std::lock_guard g(countersLock_);
        ++counters_.dropped;
    };
    if (!engine_ || !pool_ || !source)
        return drop();
    auto& engine = *engine_;
    const double t0 = platform::HostClock::now();

    stepSceneFade(engine);

    auto output = pool_->take();
    if (!output) {
        notePerf(t0, 0);
        return drop();
    }
    const double t1 = platform::HostClock::now();
    const bool mirror = frame_->mirrorPreview;
    engine.setMirrorBackgroundForPreview(mirror);
    engine.setLoudness(voice::MicMeter::shared().loudNow());  // faces react to the voice

    auto timing = engine.render(source, *output);
    if (!timing) {
        // A failed render leaves nothing worth sending: the buffer may hold an older picture.
        return drop();
    }
    platform::PixelBufferRef preview = output;
    if (engine.previewImage()) {
        if (auto second = pool_->take(); second && engine.renderPreview(*second))
            preview = second;
    }
    const double ms = (platform::HostClock::now() - t1) * 1000;
    logFrameTime(engine, ms);

    frame_->lastDst = output;
    frame_->lastPreview = preview != output && engine.previewImage() ? preview : nullptr;
    feedConsumers(engine, output, preview, mirror);
    countFrameMade(t1);

    std::optional<double> followCentre;
    if (engine.followFace())
        followCentre = engine.verticalCenter();
    {
        std::lock_guard g(countersLock_);
        ++counters_.rendered;
    }
    reportFrame(engine, ms);
    // The boxes of the pieces go with the picture that shows them.
    handOffPreview({preview, followCentre, engine.things()});
    notePerf(t0, ms);
}

void Pipeline::showLiveBackground(facetta::FilterEngine& engine, facetta::image::Img picture)
{
    // The live window's, the video's and the web page's pictures go the same way: held back with the
    // rest of a scene while it is staged.
    auto& f = *frame_;
    if (f.bgStaged)
        f.stagedBG = std::move(picture);
    else
        engine.setBackground(std::move(picture));
    f.bgPending = false;
}

void Pipeline::stepSceneFade(facetta::FilterEngine& engine)
{
    auto& f = *frame_;
    // A live window's newest picture, or the background video's picture for now. Either is held (the
    // window's by its collaborator, the video's by the slides) until the next one replaces it, so the
    // pixels stay valid for as long as the engine may read them.
    platform::PixelBufferRef picture = windows_->takeNewPicture();
    if (!picture)
        picture = slides_->nextBackgroundPicture();
    if (picture)
        showLiveBackground(engine, facetta::image::Img::wrap(picture->data(), picture->bytesPerRow(),
                                                             picture->width(), picture->height()));
    // A scene fade shows the new look once its loads are in and its video background has a picture:
    // never before 0.1 s, and at 1.2 s whatever is still missing.
    if (!engine.fadeWaiting())
        return;
    switch (sceneFadeStep(engine.fadeElapsed(), f.loadsPending, f.bgStaged, f.bgPending)) {
    case SceneFadeStep::wait: break;
    case SceneFadeStep::swapIn: {
        f.bgStaged = false;
        auto settings = engine.settings();
        settings.blurBackground = f.stagedBlur;
        engine.setSettings(settings);
        // A video background with no picture yet leaves the old one up rather than none.
        if (f.stagedBG || !f.bgPending)
            engine.setBackground(std::move(f.stagedBG));
        f.stagedBG.reset();
        [[fallthrough]];
    }
    case SceneFadeStep::startClock:
        f.sceneStep = 0;
        engine.startFadeClock();
        break;
    }
}

void Pipeline::logFrameTime(facetta::FilterEngine& engine, double ms)
{
    auto& f = *frame_;
    if (ms > 150)
        platform::log(platform::Category::faces,
                      format("SLOW frame %ld ms: effect %s, props %ld, background %d", long(ms),
                             std::string(facetta::textValue(engine.effect())).c_str(),
                             long(engine.settings().props.size()), int(engine.hasBackground())));
    if (f.effectFramesToLog > 0) {
        --f.effectFramesToLog;
        platform::log(platform::Category::faces, platform::Level::debug,
                      format("frame %ld: %ld ms, %ld ms after the click", long(20 - f.effectFramesToLog), long(ms),
                             long((platform::HostClock::now() - f.effectAskedAt) * 1000)));
    }
}

void Pipeline::countFrameMade(double now)
{
    auto& f = *frame_;
    ++f.sentCount;
    if (now - f.sentSince >= 5) {
        if (f.sentSince > 0)
            platform::log(platform::Category::frames,
                          format("frames made: %.1f a second", double(f.sentCount) / (now - f.sentSince)));
        f.sentSince = now;
        f.sentCount = 0;
    }
}

platform::PixelBufferPool* Pipeline::tallPoolFor(int width, int height)
{
    for (auto& pool : tallPools_)
        if (pool->width() == width && pool->height() == height)
            return pool.get();
    if (width <= 0 || height <= 0)
        return nullptr;
    return tallPools_.emplace_back(std::make_unique<platform::PixelBufferPool>(width, height, 3)).get();
}

// Each distinct picture is made once a frame, when the first output asks for it, and shared after.
void Pipeline::feedConsumers(facetta::FilterEngine& engine, const platform::PixelBufferRef& output,
                             const platform::PixelBufferRef& preview, bool mirror)
{
    std::vector<std::pair<PictureWant, platform::PixelBufferRef>> made;
    auto make = [&](const PictureWant& want) -> platform::PixelBufferRef {
        if (want.tall) {
            // A failed tall render is left out: the pooled buffer may hold an older picture.
            auto* pool = tallPoolFor(want.width, want.height);
            if (auto tall = pool ? pool->take() : nullptr; tall && engine.renderVertical(*tall, want.mirrored))
                return tall;
            return nullptr;
        }
        if (!want.mirrored)
            return output;
        // The mirrored picture is the preview flipped; without a spare buffer the true one goes.
        if (auto copy = pool_->take()) {
            cv::Mat from(preview->height(), preview->width(), CV_8UC4, preview->data(), preview->bytesPerRow());
            cv::Mat to(copy->height(), copy->width(), CV_8UC4, copy->data(), copy->bytesPerRow());
            cv::flip(from, to, 1);
            return copy;
        }
        return output;
    };
    for (auto& consumer : consumers_) {
        const auto want = consumer->want(mirror);
        if (!want)
            continue;
        auto known = std::find_if(made.begin(), made.end(), [&](const auto& m) { return m.first == *want; });
        if (known == made.end())
            known = made.insert(made.end(), {*want, make(*want)});
        if (known->second)
            consumer->take(known->second);
    }
}

void Pipeline::reportFrame(facetta::FilterEngine& engine, double ms)
{
    auto& f = *frame_;
    bool waiting = engine.propsWaiting() > 0;
    QPointer<Pipeline> self(this);
    if (waiting != f.lastPropsWaiting) {
        f.lastPropsWaiting = waiting;
        platform::postToMain([self, waiting] {
            if (self)
                self->change(self->propsVideoWaiting_, waiting, &Pipeline::propsVideoWaitingChanged);
        });
    }
    f.msWindow.push_back(ms);
    if (f.msWindow.size() < 30)
        return;
    double mean = std::accumulate(f.msWindow.begin(), f.msWindow.end(), 0.0) / double(f.msWindow.size());
    f.msWindow.clear();
    platform::postToMain([self, mean] {
        if (self)
            self->stats_.setMs(mean);
    });
    // A part that cannot run is said once per sentence: a render without faces still "succeeds".
    for (const std::string& problem : engine.problems()) {
        if (std::find(f.problemsShown.begin(), f.problemsShown.end(), problem) != f.problemsShown.end())
            continue;
        f.problemsShown.push_back(problem);
        platform::postToMain([self, text = QString::fromStdString(problem)] {
            if (self)
                self->setStatus(text);
        });
        break;
    }
}

void Pipeline::handOffPreview(PreviewHandoff next)
{
    {
        std::lock_guard g(previewLock_);
        // A picture the main thread has not taken yet is replaced: its buffer goes back to the pool.
        previewWaiting_ = std::move(next);
        if (previewPosted_)
            return;
        previewPosted_ = true;
    }
    QPointer<Pipeline> self(this);
    platform::postToMain([self] {
        if (!self)
            return;
        std::optional<PreviewHandoff> shown;
        {
            std::lock_guard g(self->previewLock_);
            shown = std::exchange(self->previewWaiting_, std::nullopt);
            self->previewPosted_ = false;
        }
        if (!shown)
            return;
        self->filters_->showThings(std::move(shown->boxes));
        self->showPreview(shown->picture, shown->followCentre);
    });
}

void Pipeline::notePerf(double start, double engineMs)
{
    if (!perfRun())
        return;
    const double whole = (platform::HostClock::now() - start) * 1000;
    std::lock_guard g(perfLock_);
    perfTimes_.push_back({start, whole, engineMs});
}

bool Pipeline::perfRun()
{
    static const bool on = platform::envOnOnlyWhenOne("QV_PERF");
    return on;
}

std::vector<Pipeline::PerfSample> Pipeline::perfTimes() const
{
    std::lock_guard g(perfLock_);
    return perfTimes_;
}

void Pipeline::clearPerfTimes()
{
    std::lock_guard g(perfLock_);
    perfTimes_.clear();
}

void Pipeline::showPreview(const platform::PixelBufferRef& picture, std::optional<double> followCentre)
{
    assertMain();
    if (followCentre)
        recording_->followCentre(*followCentre);
    if (perfRun())
        ++perfShown_;
    // The image shares the pooled pixels; the buffer goes back to its pool when the last copy goes.
    auto* keep = new platform::PixelBufferRef(picture);
    QImage image(
        picture->data(), picture->width(), picture->height(), qsizetype(picture->bytesPerRow()),
        QImage::Format_ARGB32_Premultiplied, [](void* p) { delete static_cast<platform::PixelBufferRef*>(p); }, keep);
    lastPreviewPicture_ = image;
    emit previewReady(image, followCentre);
}

}  // namespace pipeline
