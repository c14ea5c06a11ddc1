// The frame road: the per-frame render, the hand-offs to the outputs (the frame consumers) and the
// preview, and the scene fade's staging. Frame queue, except where marked main thread.
#include "pipeline/FrameRoad.h"

#include "facetta/engine/FilterEngine.h"
#include "facetta/room/Segmentation.h"
#include "outputs/vcam/VirtualCameraSink.h"
#include "pipeline/AwayMode.h"
#include "pipeline/FilterState.h"
#include "pipeline/LiveSession.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PresenterSlides.h"
#include "pipeline/Published.h"
#include "pipeline/Recording.h"
#include "pipeline/SceneFadeStep.h"
#include "pipeline/WindowBackgrounds.h"
#include "platform/DispatchQueue.h"
#include "platform/Env.h"
#include "platform/HostClock.h"
#include "platform/CText.h"
#include "platform/Log.h"
#include "voice/MicMeter.h"

#include <QImage>
#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace pipeline {

namespace {
// Numbers with a point whatever the user's locale: scripts read these lines.
std::string format(const char* fmt, auto... args)
{
    return platform::logText(fmt, args...);
}
// The virtual camera as the road's frame sink.
class VirtualCameraFrameSink : public FrameSink {
public:
    VirtualCameraFrameSink()
        : sink_(std::make_unique<outputs::VirtualCameraSink>())
    {
    }
    void send(const platform::PixelBufferRef& picture) override { sink_->send(picture); }
    outputs::VirtualCameraSink& camera() { return *sink_; }

private:
    std::unique_ptr<outputs::VirtualCameraSink> sink_;
};
}  // namespace

FrameRoad::FrameRoad(Pipeline& pipeline, std::unique_ptr<FrameSink> sink)
    : p_(pipeline)
    // The virtual camera link connects at once and re-checks every 3 s.
    , sink_(sink ? std::move(sink) : std::make_unique<VirtualCameraFrameSink>())
    // The output pools: wide pictures, tall ones for recording, tall ones for the stream.
    , pool_(std::make_unique<platform::PixelBufferPool>(1920, 1080, 6))
{
    tallPools_.push_back(std::make_unique<platform::PixelBufferPool>(1080, 1920, 3));
    tallPools_.push_back(std::make_unique<platform::PixelBufferPool>(720, 1280, 3));
}

FrameRoad::~FrameRoad() = default;

outputs::VirtualCameraSink* FrameRoad::virtualCamera() const
{
    auto* own = dynamic_cast<VirtualCameraFrameSink*>(sink_.get());
    return own ? &own->camera() : nullptr;
}

FrameRoad::FrameCounters FrameRoad::frameCounters() const
{
    std::lock_guard g(countersLock_);
    return counters_;
}

void FrameRoad::addFrameConsumer(std::unique_ptr<FrameConsumer> consumer)
{
    assertMainThread("FrameRoad");
    if (!consumer)
        return;
    // Only the frame queue walks the list.
    auto held = std::make_shared<std::unique_ptr<FrameConsumer>>(std::move(consumer));
    p_.frameQueue().async([this, held] { consumers_.push_back(std::move(*held)); });
}

void FrameRoad::deliverFrame(const platform::PixelBufferRef& picture)
{
    // While away the away mix renders, from its loop and this picture.
    if (p_.away().takeLivePicture(picture))
        return;
    renderSource(picture);
}

void FrameRoad::renderSource(const platform::PixelBufferRef& picture)
{
    {
        std::lock_guard g(countersLock_);
        ++counters_.delivered;
    }
    renderFrame(picture);
}

void FrameRoad::raiseLoadsPending()
{
    p_.toEngine("loadsPending", [this](facetta::FilterEngine&) { ++stage_.loadsPending; });
}

void FrameRoad::lowerLoadsPending()
{
    p_.toEngine("loadsPending", [this](facetta::FilterEngine&) { --stage_.loadsPending; });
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

void FrameRoad::makeConsumers()
{
    consumers_.clear();
    consumers_.push_back(std::make_unique<VirtualCameraConsumer>(sink_));
    consumers_.push_back(p_.recording().makeConsumer());
    consumers_.push_back(p_.live().makeConsumer());
}

void FrameRoad::renderFrame(const platform::PixelBufferRef& source)
{
    auto* enginePtr = p_.engineOnQueue();
    if (!enginePtr || !pool_ || !source)
        return drop();
    auto& engine = *enginePtr;
    const double t0 = platform::HostClock::now();

    stepSceneFade(engine);

    auto output = pool_->take();
    if (!output) {
        notePerf(t0, 0);
        return drop();
    }
    const double t1 = platform::HostClock::now();
    const bool mirror = mirrorPreview_;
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

    render_.lastDst = output;
    render_.lastPreview = preview != output && engine.previewImage() ? preview : nullptr;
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
    renderWithoutHead(engine, source);
}

void FrameRoad::pictureWithoutHead(std::function<void(QImage)> done)
{
    std::lock_guard g(headlessLock_);
    headlessWanted_.push_back(std::move(done));
}

void FrameRoad::renderWithoutHead(facetta::FilterEngine& engine, const platform::PixelBufferRef& source)
{
    std::vector<std::function<void(QImage)>> wanted;
    platform::PixelBufferRef output;
    {
        std::lock_guard g(headlessLock_);
        // A fading frame is not what the scene gives, and without a free buffer the next frame
        // makes it.
        if (headlessWanted_.empty() || engine.isFading() || !(output = pool_->take()))
            return;
        wanted.swap(headlessWanted_);
    }
    QImage picture;
    if (engine.renderWithoutHead(source, *output)) {
        platform::PixelBufferRef shown = output;
        if (engine.previewImage())
            if (auto second = pool_->take(); second && engine.renderPreview(*second))
                shown = second;
        // A copy: the pooled buffers go back at once.
        picture = QImage(shown->data(), shown->width(), shown->height(), qsizetype(shown->bytesPerRow()),
                         QImage::Format_ARGB32_Premultiplied)
                      .convertToFormat(QImage::Format_RGB32);
    }
    QPointer<FrameRoad> self(this);
    platform::postToMain([self, wanted = std::move(wanted), picture] {
        if (!self)
            return;
        for (const auto& done : wanted)
            done(picture);
    });
}

void FrameRoad::drop()
{
    std::lock_guard g(countersLock_);
    ++counters_.dropped;
}

void FrameRoad::showLiveBackground(facetta::FilterEngine& engine, facetta::image::Img picture)
{
    // The live window's, the video's and the web page's pictures go the same way: held back with the
    // rest of a scene while it is staged.
    auto& f = stage_;
    if (f.bgStaged)
        f.stagedBG = std::move(picture);
    else
        engine.setBackground(std::move(picture));
    f.bgPending = false;
}

void FrameRoad::stepSceneFade(facetta::FilterEngine& engine)
{
    auto& f = stage_;
    // A live window's newest picture, or the background video's picture for now. Either is held (the
    // window's by its collaborator, the video's by the slides) until the next one replaces it, so the
    // pixels stay valid for as long as the engine may read them.
    platform::PixelBufferRef picture = p_.windows().takeNewPicture();
    if (!picture)
        picture = p_.slides().nextBackgroundPicture();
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

void FrameRoad::logFrameTime(facetta::FilterEngine& engine, double ms)
{
    auto& f = render_;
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

void FrameRoad::countFrameMade(double now)
{
    auto& f = render_;
    ++f.sentCount;
    if (now - f.sentSince >= 5) {
        // Masks a frame beside the rate: a busy mask job skips frames, so processor figures compare
        // only at equal masks a frame.
        const long masks = facetta::Segmentation::shared().masksMade();
        if (f.sentSince > 0)
            platform::log(platform::Category::frames,
                          format("frames made: %.1f a second, masks a frame %.2f",
                                 double(f.sentCount) / (now - f.sentSince),
                                 f.sentCount > 0 ? double(masks - f.masksSince) / double(f.sentCount) : 0.0));
        f.sentSince = now;
        f.sentCount = 0;
        f.masksSince = masks;
    }
}

platform::PixelBufferPool* FrameRoad::tallPoolFor(int width, int height)
{
    for (auto& pool : tallPools_)
        if (pool->width() == width && pool->height() == height)
            return pool.get();
    if (width <= 0 || height <= 0)
        return nullptr;
    return tallPools_.emplace_back(std::make_unique<platform::PixelBufferPool>(width, height, 3)).get();
}

// Each distinct picture is made once a frame, when the first output asks for it, and shared after.
void FrameRoad::feedConsumers(facetta::FilterEngine& engine, const platform::PixelBufferRef& output,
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

void FrameRoad::reportFrame(facetta::FilterEngine& engine, double ms)
{
    auto& f = render_;
    bool waiting = engine.propsWaiting() > 0;
    QPointer<FrameRoad> self(this);
    QPointer<Pipeline> owner(&p_);
    if (waiting != f.lastPropsWaiting) {
        f.lastPropsWaiting = waiting;
        platform::postToMain([self, waiting] {
            if (self && self->propsVideoWaiting_ != waiting) {
                self->propsVideoWaiting_ = waiting;
                emit self->propsVideoWaitingChanged();
            }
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
        platform::postToMain([owner, text = QString::fromStdString(problem)] {
            if (owner)
                owner->setStatus(text);
        });
        break;
    }
}

void FrameRoad::handOffPreview(PreviewHandoff next)
{
    {
        std::lock_guard g(previewLock_);
        // A picture the main thread has not taken yet is replaced: its buffer goes back to the pool.
        previewWaiting_ = std::move(next);
        if (previewPosted_)
            return;
        previewPosted_ = true;
    }
    QPointer<FrameRoad> self(this);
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
        self->p_.filters().showThings(std::move(shown->boxes));
        self->showPreview(shown->picture, shown->followCentre);
    });
}

void FrameRoad::notePerf(double start, double engineMs)
{
    if (!perfRun())
        return;
    const double whole = (platform::HostClock::now() - start) * 1000;
    std::lock_guard g(perfLock_);
    perfTimes_.push_back({start, whole, engineMs});
}

bool FrameRoad::perfRun()
{
    static const bool on = platform::envOnOnlyWhenOne("QV_PERF");
    return on;
}

std::vector<FrameRoad::PerfSample> FrameRoad::perfTimes() const
{
    std::lock_guard g(perfLock_);
    return perfTimes_;
}

void FrameRoad::clearPerfTimes()
{
    std::lock_guard g(perfLock_);
    perfTimes_.clear();
}

void FrameRoad::showPreview(const platform::PixelBufferRef& picture, std::optional<double> followCentre)
{
    assertMainThread("FrameRoad");
    if (followCentre)
        p_.recording().followCentre(*followCentre);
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

void FrameRoad::logEffectFrames(double askedAt)
{
    render_.effectFramesToLog = 20;
    render_.effectAskedAt = askedAt;
}

void FrameRoad::beginSceneFade()
{
    // Queued ahead of the scene's settings: the engine fades from the last picture made before them.
    p_.toEngine("sceneFade", [this](facetta::FilterEngine& e) {
        if (!render_.lastDst)
            return;
        e.beginFade(render_.lastDst, render_.lastPreview);
        stage_.sceneStep = 1;
    });
}

void FrameRoad::setBackground(facetta::FilterEngine& e, const facetta::EngineSettings& settings, bool forScene,
                              std::optional<facetta::image::Img> picture, bool live)
{
    auto& f = stage_;
    f.bgPending = live;
    auto s = settings;
    if (forScene && f.sceneStep == 1) {
        // Held back until the scene fade's clock starts (renderFrame swaps it in).
        f.bgStaged = true;
        f.stagedBlur = s.blurBackground;
        f.stagedBG = std::move(picture);
        s.blurBackground = e.settings().blurBackground;
        e.setSettings(s);
        return;
    }
    f.bgStaged = false;
    e.setSettings(s);
    if (!live)
        e.setBackground(std::move(picture));
}

}  // namespace pipeline
