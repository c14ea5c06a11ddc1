// The engine's face towards the frame pipeline: the output render with its aspect fill, the boxes
// of the frame in view fractions, the follow crop of the tall strip, the fade between effects, and
// the preview and tall renders. Frame queue only.
#include "facetta/engine/FilterEngine.h"

#include "facetta/engine/FilterEngineImpl.h"
#include "facetta/image/Composite.h"
#include "facetta/image/Resize.h"
#include "platform/Log.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace facetta {

using image::Img;

namespace {

Img wrapBuffer(platform::PixelBuffer& buffer)
{
    return Img::wrap(buffer.data(), buffer.bytesPerRow(), buffer.width(), buffer.height());
}

Img wrapBuffer(const platform::PixelBufferRef& buffer)
{
    return wrapBuffer(*buffer);
}

// Copies `src` into `dst` (which covers (0, 0, w, h)); where src has no pixels dst becomes clear.
void placeInto(const Img& src, Img& dst)
{
    if (src.extent == dst.extent && src.px.data != dst.px.data) {
        src.px.copyTo(dst.px);
        return;
    }
    if (src.px.data == dst.px.data && src.extent == dst.extent)
        return;
    const cv::Rect common = src.extent & dst.extent;
    if (common != dst.extent)
        dst.px.setTo(cv::Scalar::all(0));
    if (common.empty())
        return;
    const cv::Rect s = image::flipRows(cv::Rect(common.x - src.extent.x, common.y - src.extent.y, common.width,
                                                common.height),
                                       src.extent.height);
    const cv::Rect d = image::flipRows(cv::Rect(common.x - dst.extent.x, common.y - dst.extent.y, common.width,
                                                common.height),
                                       dst.extent.height);
    src.px(s).copyTo(dst.px(d));
}

// dst (w × h at the origin) = src (at the origin) through the top-left-row matrix m, edges repeated.
void warpInto(const Img& src, Img& dst, const cv::Matx23d& m, int w, int h, int interpolation)
{
    if (dst.extent != cv::Rect(0, 0, w, h) || dst.px.empty())
        dst.create(cv::Rect(0, 0, w, h));
    // Source points map to destination points (x, y in rows from the top): the matrix is the same in
    // both row orders because the fill keeps the picture centred vertically.
    cv::warpAffine(src.px, dst.px, cv::Mat(m), cv::Size(w, h), interpolation, cv::BORDER_REPLICATE);
}

// The picture at source size, aspect-filled into an output of the mapping's size.
void scaleToOutput(const Img& picture, const OutputMapping& m, Img& dst)
{
    const int w = static_cast<int>(std::lround(m.dw)), h = static_cast<int>(std::lround(m.dh));
    const int interpolation = m.s < 1 ? cv::INTER_AREA : cv::INTER_LINEAR;
    const bool whole = picture.extent == cv::Rect(0, 0, picture.px.cols, picture.px.rows);
    if (interpolation == cv::INTER_LINEAR && whole && std::abs(m.ox) < 1e-9 && std::abs(m.oy) < 1e-9) {
        // The same aspect scaled up (a 720p clip on the 1080p output): a separable resize, sampled at
        // pixel centres, costs a fraction of the general warp; the kit's gives OpenCV's pixels for under
        // a third of its processor time.
        if (dst.extent != cv::Rect(0, 0, w, h) || dst.px.empty())
            dst.create(cv::Rect(0, 0, w, h));
        image::resizeLinear(picture.px, dst.px, cv::Size(w, h));
        return;
    }
    if (interpolation == cv::INTER_AREA) {
        // Crop the visible part, then resize it: area averaging for a clean downscale.
        const double vw = m.dw / m.s, vh = m.dh / m.s;
        const double left = (picture.extent.width - vw) / 2, top = (picture.extent.height - vh) / 2;
        const cv::Rect roi = cv::Rect(cv::Point(static_cast<int>(std::floor(left)),
                                                static_cast<int>(std::floor(top))),
                                      cv::Point(static_cast<int>(std::ceil(left + vw)),
                                                static_cast<int>(std::ceil(top + vh)))) &
                             cv::Rect(0, 0, picture.px.cols, picture.px.rows);
        if (dst.extent != cv::Rect(0, 0, w, h) || dst.px.empty())
            dst.create(cv::Rect(0, 0, w, h));
        cv::resize(picture.px(roi), dst.px, cv::Size(w, h), 0, 0, cv::INTER_AREA);
        return;
    }
    warpInto(picture, dst, cv::Matx23d(m.s, 0, m.ox, 0, m.s, m.oy), w, h, interpolation);
}

// The picture limited to (0, 0, w, h): a view when it already covers it exactly, else a copy.
Img atOutput(const Img& picture, int w, int h, Img& scratch)
{
    const cv::Rect want(0, 0, w, h);
    if (picture.extent == want)
        return picture;
    scratch.create(want);
    placeInto(picture, scratch);
    return scratch;
}

}  // namespace

std::optional<FrameTiming> FilterEngine::render(const platform::PixelBufferRef& source, platform::PixelBuffer& output)
{
    // An effect that cannot wear items drops the wig and the worn items for this frame only.
    FilterEngineImpl& I = *impl_;
    EngineSettings& settings = I.settings;
    const bool dropWear = !I.canWear();
    const Wig keptWig = settings.wig;
    std::map<AccessoryKind, std::string> keptWorn;
    if (dropWear) {
        keptWorn.swap(settings.worn);
        settings.wig = Wig::none;
    }
    struct PutBack {
        EngineSettings& settings;
        bool active;
        Wig wig;
        std::map<AccessoryKind, std::string>& worn;
        ~PutBack()
        {
            if (active) {
                settings.wig = wig;
                settings.worn.swap(worn);
            }
        }
    } putBack{settings, dropWear, keptWig, keptWorn};

    try {
        if (!source || source->width() <= 0 || source->height() <= 0 || output.width() <= 0 || output.height() <= 0)
            throw std::runtime_error("no picture to render");
        FrameTiming timing;
        const double t0 = I.clockSource.media();
        // The picture made straight in the output where it is shown as made: no fade reads the output
        // afterwards, no tall strip keeps the picture, and the output is not the camera's buffer.
        if (source->width() == output.width() && source->height() == output.height() && !I.fadeFrom &&
            !I.followFace && output.data() != source->data())
            I.outputTarget = wrapBuffer(output);
        struct Untarget {
            std::optional<Img>& target;
            ~Untarget() { target.reset(); }
        } untarget{I.outputTarget};
        Img picture = I.process(source, timing);
        I.outputTarget.reset();

        const QSizeF srcSize(source->width(), source->height());
        const QSizeF dstSize(output.width(), output.height());
        I.lastSize = {srcSize, dstSize};
        const OutputMapping m = OutputMapping::fill(srcSize, dstSize);

        if (I.followFace) {
            I.lastImage = picture;
            I.lastPreviewImage = I.pendingPreview;
        } else {
            I.lastImage.reset();
            I.lastPreviewImage.reset();
        }

        I.things.clear();
        for (const NotedBox& n : I.ctx.noted.entries())
            if (const auto v = m.toView(n.rect, n.unit))
                I.things.push_back(ThingBox{n.thing, v->rect, v->unit, n.roll});

        if (I.followFace) {
            const double now = I.clock();
            std::optional<double> faceX;
            double faceSize = 0;
            if (const auto lead = I.me.lead(now)) {
                const Face& face = lead->second;
                const QPointF p = I.ctx.subjectT.map(face.center);
                faceX = (m.s * p.x() + m.ox) / m.dw;
                faceSize = 0.62 * face.faceW * transformScale(I.ctx.subjectT) * m.s / m.dw;
            }
            const double half = (m.dh * 0.5625 / m.dw) * 0.5;
            I.verticalCenter = I.follow.step(faceX, faceSize, half, now);
        }

        const int dw = output.width(), dh = output.height();
        Img newOut, newPreview;
        const bool hasPreview = I.pendingPreview.has_value();
        if (srcSize == dstSize) {
            newOut = atOutput(picture, dw, dh, I.scaled);
            if (hasPreview)
                newPreview = atOutput(*I.pendingPreview, dw, dh, I.previewScaled);
        } else {
            // Without a fade the scaled picture goes straight into the output buffer: no second copy.
            Img direct = wrapBuffer(output);
            Img& target = I.fadeFrom ? I.scaled : direct;
            scaleToOutput(atOutput(picture, source->width(), source->height(), I.sized), m, target);
            newOut = target;
            if (hasPreview) {
                scaleToOutput(*I.pendingPreview, m, I.previewScaled);
                newPreview = I.previewScaled;
            }
        }

        Img out = wrapBuffer(output);
        std::optional<Img> preview;
        if (hasPreview)
            preview = newPreview;
        const Img* finalOut = &newOut;
        std::optional<float> dissolveAt;
        Img oldOut;
        if (I.fadeFrom) {
            oldOut = atOutput(*I.fadeFrom, dw, dh, I.fadeCopy);
            if (oldOut.px.data == out.px.data) {  // the old picture lives in this very buffer
                I.fadeCopy.create(out.extent);
                oldOut.px.copyTo(I.fadeCopy.px);
                oldOut = I.fadeCopy;
            }
            if (!I.fadeStart) {
                finalOut = &oldOut;
                preview = I.fadeFromPreview ? std::optional<Img>(atOutput(*I.fadeFromPreview, dw, dh, I.previewOut))
                                            : std::nullopt;
            } else {
                const double p = (I.clock() - *I.fadeStart) / fadeSeconds;
                if (p >= 1) {
                    I.fadeFrom.reset();
                    I.fadeFromPreview.reset();
                    I.fadeFromBuffer.reset();
                    I.fadeFromPreviewBuffer.reset();
                    I.fadeStart.reset();
                } else {
                    const float t = static_cast<float>(std::max(0.0, p));
                    dissolveAt = t;
                    if (I.fadeFromPreview) {
                        const Img from = atOutput(*I.fadeFromPreview, dw, dh, I.previewOut);
                        image::dissolve(from, hasPreview ? newPreview : newOut, t, I.previewOut);
                        preview = I.previewOut;
                    } else if (hasPreview) {
                        image::dissolve(oldOut, newPreview, t, I.previewOut);
                        preview = I.previewOut;
                    }
                }
            }
        }
        I.previewImage = preview;

        const double t1 = I.clockSource.media();
        if (dissolveAt)
            image::dissolve(oldOut, newOut, *dissolveAt, out);
        else
            placeInto(*finalOut, out);
        if (out.px.data != output.data())
            throw std::runtime_error("output picture left its buffer");
        const double done = I.clockSource.media();
        timing.renderMs = (done - (settings.asyncTracking ? t0 : t1)) * 1000;
        return timing;
    } catch (const std::exception& e) {
        ++I.droppedRenders;
        platform::log(platform::Category::frames, platform::Level::warning,
                      std::string("engine render failed, frame dropped: ") + e.what());
        I.previewImage.reset();
        return std::nullopt;
    }
}

bool FilterEngine::renderPreview(platform::PixelBuffer& buffer)
{
    if (!impl_->previewImage)
        return false;
    Img out = wrapBuffer(buffer);
    placeInto(*impl_->previewImage, out);
    return true;
}

bool FilterEngine::renderVertical(platform::PixelBuffer& buffer, bool mirrored)
{
    FilterEngineImpl& I = *impl_;
    if (!I.lastImage)
        return false;
    const Img& picture = mirrored && I.lastPreviewImage ? *I.lastPreviewImage : *I.lastImage;
    const double c = mirrored ? 1 - I.verticalCenter : I.verticalCenter;
    const double sw = I.lastSize.src.width(), sh = I.lastSize.src.height();
    const double dw = I.lastSize.dst.width(), dh = I.lastSize.dst.height();
    const double s = std::max(dw / sw, dh / sh);
    const double bw = buffer.width(), bh = buffer.height();
    const double vh = dh / s, vw = dw / s;
    const double w = std::min(vh * bw / bh, vw);
    const double left = (sw - vw) / 2 + std::clamp(c * vw - w / 2, 0.0, std::max(0.0, vw - w));
    const double k = bh / vh;
    const double top = (sh - vh) / 2;
    // x' = (x − left)·k (mirrored: (sw − x − left)·k); y' = (y − top)·k in rows from the top.
    const cv::Matx23d m = mirrored ? cv::Matx23d(-k, 0, (sw - left) * k - k, 0, k, -top * k)
                                   : cv::Matx23d(k, 0, -left * k, 0, k, -top * k);
    Img source = atOutput(picture, static_cast<int>(sw), static_cast<int>(sh), I.sized);
    Img out = wrapBuffer(buffer);
    cv::warpAffine(source.px, out.px, cv::Mat(m), out.px.size(), k < 1 ? cv::INTER_AREA : cv::INTER_LINEAR,
                   cv::BORDER_REPLICATE);
    return true;
}

void FilterEngine::beginFade(const platform::PixelBufferRef& output, const platform::PixelBufferRef& preview)
{
    if (!output)
        return;
    FilterEngineImpl& I = *impl_;
    I.fadeFromBuffer = output;
    I.fadeFrom = wrapBuffer(output);
    I.fadeBegan = clock();
    I.fadeStart.reset();
    I.fadeFromPreviewBuffer = preview;
    if (preview)
        I.fadeFromPreview = wrapBuffer(preview);
    else
        I.fadeFromPreview.reset();
}

std::optional<FrameTiming> FilterEngine::renderWithoutHead(const platform::PixelBufferRef& source,
                                                         platform::PixelBuffer& output)
{
    FilterEngineImpl& I = *impl_;
    if (I.fadeFrom)
        return std::nullopt;
    // The stages read the model through the context, so the head is off for this render only.
    // A load handed back during the render is newer than the model kept here.
    struct PutBack {
        FilterEngineImpl& I;
        int gen;
        std::shared_ptr<HeadModel> model;
        bool chosen;
        ~PutBack()
        {
            if (I.headModelGen == gen)
                I.headModel = std::move(model);
            I.ctx.headModelChosen = chosen;
        }
    } putBack{I, I.headModelGen, std::exchange(I.headModel, nullptr), std::exchange(I.ctx.headModelChosen, false)};
    return render(source, output);
}

bool FilterEngine::isFading() const
{
    return impl_->fadeFrom.has_value();
}
bool FilterEngine::fadeWaiting() const
{
    return impl_->fadeFrom.has_value() && !impl_->fadeStart;
}
double FilterEngine::fadeElapsed() const
{
    return clock() - impl_->fadeBegan;
}

void FilterEngine::startFadeClock()
{
    if (impl_->fadeFrom && !impl_->fadeStart)
        impl_->fadeStart = clock();
}

bool FilterEngine::followFace() const
{
    return impl_->followFace;
}

void FilterEngine::setFollowFace(bool on)
{
    FilterEngineImpl& I = *impl_;
    I.followFace = on;
    if (!on) {
        I.follow.center.reset();
        I.follow.last = 0;
        I.follow.follows = I.verticalFollows;
    }
}

bool FilterEngine::verticalFollows() const
{
    return impl_->verticalFollows;
}

void FilterEngine::setVerticalFollows(bool on)
{
    impl_->verticalFollows = on;
    impl_->follow.follows = on;
}

void FilterEngine::setVerticalCenter(double x)
{
    impl_->follow.center = std::clamp(x, 0.0, 1.0);
}

double FilterEngine::verticalCenter() const
{
    return impl_->verticalCenter;
}
const VerticalCut& FilterEngine::follow() const
{
    return impl_->follow;
}

int FilterEngine::sourceRowsShown() const
{
    return OutputMapping::fill(impl_->lastSize.src, impl_->lastSize.dst).sourceRowsShown();
}

}  // namespace facetta
