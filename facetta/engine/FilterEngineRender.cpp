// The engine's face towards the frame pipeline: the output render with its aspect fill, the boxes
// of the frame in view fractions, the follow crop of the tall strip, the fade between effects, and
// the preview and tall renders. Frame queue only.
#include "facetta/engine/FilterEngine.h"

#include "facetta/engine/FilterEngineImpl.h"
#include "facetta/image/Composite.h"
#include "platform/Log.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>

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
    if (interpolation == cv::INTER_AREA) {
        // Crop the visible part, then resize it: area averaging for a clean downscale.
        const double vw = m.dw / m.s, vh = m.dh / m.s;
        const double left = (picture.extent.width - vw) / 2, top = (picture.extent.height - vh) / 2;
        const cv::Rect roi = cv::Rect(cv::Point(static_cast<int>(std::floor(left)), static_cast<int>(std::floor(top))),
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
    const bool dropWear = !canWear();
    const Wig keptWig = wig;
    std::map<AccessoryKind, std::string> keptWorn;
    if (dropWear) {
        keptWorn.swap(worn);
        wig = Wig::none;
    }
    struct PutBack {
        FilterEngine& e;
        bool active;
        Wig wig;
        std::map<AccessoryKind, std::string>& worn;
        ~PutBack()
        {
            if (active) {
                e.wig = wig;
                e.worn.swap(worn);
            }
        }
    } putBack{*this, dropWear, keptWig, keptWorn};

    try {
        if (!source || source->width() <= 0 || source->height() <= 0 || output.width() <= 0 || output.height() <= 0)
            throw std::runtime_error("no picture to render");
        FrameTiming timing;
        const double t0 = clockSource.media();
        Img picture = process(source, timing);

        const QSizeF srcSize(source->width(), source->height());
        const QSizeF dstSize(output.width(), output.height());
        lastSize_ = {srcSize, dstSize};
        const OutputMapping m = OutputMapping::fill(srcSize, dstSize);

        if (followFace_) {
            lastImage_ = picture;
            lastPreviewImage_ = pendingPreview_;
        } else {
            lastImage_.reset();
            lastPreviewImage_.reset();
        }

        things_.clear();
        for (const NotedBox& n : noted.entries())
            if (const auto v = m.toView(n.rect, n.unit))
                things_.push_back(ThingBox{n.thing, v->rect, v->unit, n.roll});

        if (followFace_) {
            const double now = clock();
            std::optional<double> faceX;
            double faceSize = 0;
            if (const auto lead = me.lead(now)) {
                const Face& face = lead->second;
                const QPointF p = subjectT.map(face.center);
                faceX = (m.s * p.x() + m.ox) / m.dw;
                faceSize = 0.62 * face.faceW * transformScale(subjectT) * m.s / m.dw;
            }
            const double half = (m.dh * 0.5625 / m.dw) * 0.5;
            verticalCenter_ = follow_.step(faceX, faceSize, half, now);
        }

        const int dw = output.width(), dh = output.height();
        Img newOut, newPreview;
        const bool hasPreview = pendingPreview_.has_value();
        if (srcSize == dstSize) {
            newOut = atOutput(picture, dw, dh, impl_->scaled);
            if (hasPreview)
                newPreview = atOutput(*pendingPreview_, dw, dh, impl_->previewScaled);
        } else {
            scaleToOutput(atOutput(picture, source->width(), source->height(), impl_->sized), m, impl_->scaled);
            newOut = impl_->scaled;
            if (hasPreview) {
                scaleToOutput(*pendingPreview_, m, impl_->previewScaled);
                newPreview = impl_->previewScaled;
            }
        }

        Img out = wrapBuffer(output);
        std::optional<Img> preview;
        if (hasPreview)
            preview = newPreview;
        const Img* finalOut = &newOut;
        std::optional<float> dissolveAt;
        Img oldOut;
        if (fadeFrom) {
            oldOut = atOutput(*fadeFrom, dw, dh, impl_->fadeCopy);
            if (oldOut.px.data == out.px.data) {  // the old picture lives in this very buffer
                impl_->fadeCopy.create(out.extent);
                oldOut.px.copyTo(impl_->fadeCopy.px);
                oldOut = impl_->fadeCopy;
            }
            if (!fadeStart) {
                finalOut = &oldOut;
                preview = fadeFromPreview ? std::optional<Img>(atOutput(*fadeFromPreview, dw, dh, impl_->previewOut))
                                          : std::nullopt;
            } else {
                const double p = (clock() - *fadeStart) / fadeSeconds;
                if (p >= 1) {
                    fadeFrom.reset();
                    fadeFromPreview.reset();
                    fadeFromBuffer_.reset();
                    fadeFromPreviewBuffer_.reset();
                    fadeStart.reset();
                } else {
                    const float t = static_cast<float>(std::max(0.0, p));
                    dissolveAt = t;
                    if (fadeFromPreview) {
                        const Img from = atOutput(*fadeFromPreview, dw, dh, impl_->previewOut);
                        image::dissolve(from, hasPreview ? newPreview : newOut, t, impl_->previewOut);
                        preview = impl_->previewOut;
                    } else if (hasPreview) {
                        image::dissolve(oldOut, newPreview, t, impl_->previewOut);
                        preview = impl_->previewOut;
                    }
                }
            }
        }
        previewImage_ = preview;

        const double t1 = clockSource.media();
        if (dissolveAt)
            image::dissolve(oldOut, newOut, *dissolveAt, out);
        else
            placeInto(*finalOut, out);
        if (out.px.data != output.data())
            throw std::runtime_error("output picture left its buffer");
        const double done = clockSource.media();
        timing.renderMs = (done - (asyncTracking ? t0 : t1)) * 1000;
        return timing;
    } catch (const std::exception& e) {
        ++droppedRenders_;
        platform::log(platform::Category::frames, platform::Level::warning,
                      std::string("engine render failed, frame dropped: ") + e.what());
        previewImage_.reset();
        return std::nullopt;
    }
}

bool FilterEngine::renderPreview(platform::PixelBuffer& buffer)
{
    if (!previewImage_)
        return false;
    Img out = wrapBuffer(buffer);
    placeInto(*previewImage_, out);
    return true;
}

bool FilterEngine::renderVertical(platform::PixelBuffer& buffer, bool mirrored)
{
    if (!lastImage_)
        return false;
    const Img& picture = mirrored && lastPreviewImage_ ? *lastPreviewImage_ : *lastImage_;
    const double c = mirrored ? 1 - verticalCenter_ : verticalCenter_;
    const double sw = lastSize_.src.width(), sh = lastSize_.src.height();
    const double dw = lastSize_.dst.width(), dh = lastSize_.dst.height();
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
    Img source = atOutput(picture, static_cast<int>(sw), static_cast<int>(sh), impl_->sized);
    Img out = wrapBuffer(buffer);
    cv::warpAffine(source.px, out.px, cv::Mat(m), out.px.size(), k < 1 ? cv::INTER_AREA : cv::INTER_LINEAR,
                   cv::BORDER_REPLICATE);
    return true;
}

void FilterEngine::beginFade(const platform::PixelBufferRef& output, const platform::PixelBufferRef& preview)
{
    if (!output)
        return;
    fadeFromBuffer_ = output;
    fadeFrom = wrapBuffer(output);
    fadeBegan = clock();
    fadeStart.reset();
    fadeFromPreviewBuffer_ = preview;
    if (preview)
        fadeFromPreview = wrapBuffer(preview);
    else
        fadeFromPreview.reset();
}

void FilterEngine::startFadeClock()
{
    if (fadeFrom && !fadeStart)
        fadeStart = clock();
}

void FilterEngine::setFollowFace(bool on)
{
    followFace_ = on;
    if (!on) {
        follow_.center.reset();
        follow_.last = 0;
        follow_.follows = verticalFollows_;
    }
}

void FilterEngine::setVerticalFollows(bool on)
{
    verticalFollows_ = on;
    follow_.follows = on;
}

void FilterEngine::setVerticalCenter(double x)
{
    follow_.center = std::clamp(x, 0.0, 1.0);
}

int FilterEngine::sourceRowsShown() const
{
    return OutputMapping::fill(lastSize_.src, lastSize_.dst).sourceRowsShown();
}

}  // namespace facetta
