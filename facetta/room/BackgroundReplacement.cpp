#include "facetta/room/BackgroundReplacement.h"

#include "facetta/image/Bands.h"
#include "facetta/image/Composite.h"
#include "facetta/image/Filters.h"
#include "facetta/image/KernelPaths.h"
#include "facetta/image/OverInPlace.h"
#include "facetta/image/Resize.h"
#include "facetta/image/Simd.h"
#include "facetta/room/UpscaleByTwo.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace facetta {

using image::Img;
namespace detail = image::detail;

namespace {

constexpr int kIsolated = cv::BORDER_REPLICATE | cv::BORDER_ISOLATED;

// Gaussian blur of a grey mask with clamped edges, in parallel bands.
void blurGrey(const cv::Mat& src, cv::Mat& dst, double sigma)
{
    if (sigma < 0.3) {
        if (dst.data != src.data)
            src.copyTo(dst);
        return;
    }
    const int k = std::max(3, 2 * static_cast<int>(std::ceil(3.0 * sigma)) + 1);
    thread_local cv::Mat copy;
    const cv::Mat* in = &src;
    if (dst.data == src.data) {
        src.copyTo(copy);
        in = &copy;
    }
    dst.create(src.size(), src.type());
    detail::bandedFilter(*in, dst, k / 2, [&](const cv::Mat& i, cv::Mat& o) {
        cv::GaussianBlur(i, o, cv::Size(k, k), sigma, sigma, kIsolated);
    });
}

// Four-times linear upscale of `src` to `size` in our row bands, the same pixels as one cv::resize:
// each band resizes its quarter rows with one row of context each side (same scale, so the same
// sample positions) and keeps its own rows. Sizes that are not exactly four times go whole.
void upscale4(const cv::Mat& src, cv::Mat& dst, cv::Size size)
{
    dst.create(size, src.type());
    if (size.width != 4 * src.cols || size.height != 4 * src.rows || src.rows < 8) {
        cv::resize(src, dst, size, 0, 0, cv::INTER_LINEAR);
        return;
    }
    const int quarters = src.rows;
    detail::forBands(quarters, [&](int q0, int q1) {
        const int a = std::max(0, q0 - 1), b = std::min(quarters, q1 + 1);
        cv::Mat out;  // not per-thread: resize runs its own parallel loop (see bandedFilter)
        cv::resize(src.rowRange(a, b), out, cv::Size(size.width, 4 * (b - a)), 0, 0, cv::INTER_LINEAR);
        out.rowRange(4 * (q0 - a), 4 * (q1 - a)).copyTo(dst.rowRange(4 * q0, 4 * q1));
    });
}

// Minimum over a disc of `radius` (pixels within the radius), clamped edges, in bands.
void erodeDisc(const cv::Mat& src, cv::Mat& dst, float radius)
{
    image::maskDiscMinimum(src, dst, radius);
}

// Maximum over a window of `w` columns (rows when `vertical`), centred, edges clamped: the window
// doubles per pass (max of two shifted copies), so wide rectangles cost a few passes, not w each.
void windowMax(const cv::Mat& src, cv::Mat& dst, int w, bool vertical)
{
    thread_local cv::Mat a, b;
    const int half = w / 2;
    if (vertical)
        cv::copyMakeBorder(src, a, half, w - 1 - half, 0, 0, cv::BORDER_REPLICATE);
    else
        cv::copyMakeBorder(src, a, 0, 0, half, w - 1 - half, cv::BORDER_REPLICATE);
    const int len = vertical ? a.rows : a.cols;
    auto span = [&](cv::Mat& m, int from, int to) { return vertical ? m.rowRange(from, to) : m.colRange(from, to); };
    int n = 1;
    cv::Mat* cur = &a;
    cv::Mat* next = &b;
    while (2 * n <= w) {
        cur->copyTo(*next);
        cv::Mat out = span(*next, 0, len - n);
        cv::max(span(*cur, 0, len - n), span(*cur, n, len), out);
        std::swap(cur, next);
        n *= 2;
    }
    const int count = vertical ? src.rows : src.cols;
    dst.create(src.size(), src.type());
    cv::max(span(*cur, 0, count), span(*cur, w - n, w - n + count), dst);
}

void dilateRect(const cv::Mat& src, cv::Mat& dst, int w, int h)
{
    thread_local cv::Mat across;
    windowMax(src, across, std::max(1, w), false);
    windowMax(across, dst, std::max(1, h), true);
}

// The green channel of an opaque grey picture (all channels equal).
void greyOf(const Img& img, cv::Mat& out)
{
    out.create(img.px.size(), CV_8UC1);
    cv::extractChannel(img.px, out, 1);
}

// A picture (one or four channels) scaled up to `size` by linear interpolation.
void scaleUp(const cv::Mat& small, cv::Size size, cv::Mat& out)
{
    if (size.width == 2 * small.cols && size.height == 2 * small.rows)
        doubleSize(small, out);
    else
        cv::resize(small, out, size, 0, 0, cv::INTER_LINEAR);
}

// The picture reduced to `size` with `interpolation`; by a whole factor in our row bands (each band
// reads only its own rows at that factor).
void reduceTo(const Img& src, cv::Size size, Img& out, int interpolation)
{
    out.create(cv::Rect(0, 0, size.width, size.height));
    const int f = src.px.rows / std::max(1, size.height);
    if (f < 2 || src.px.cols != f * size.width || src.px.rows != f * size.height) {
        cv::resize(src.px, out.px, size, 0, 0, interpolation);
        return;
    }
    detail::forBands(size.height, [&](int r0, int r1) {
        cv::Mat rows = out.px.rowRange(r0, r1);
        cv::resize(src.px.rowRange(f * r0, f * r1), rows, rows.size(), 0, 0, interpolation);
    });
}

// The quarter-size steps of pictures under this many pixels (a half-size mask work up to 1080p)
// run on the frame thread alone: shared out, their many short loops cost the group's threads about as
// much again in waking and watching as the work itself (a 240 × 135 blur: 0.59 ms against 0.33).
constexpr long kSmallWork = 100'000;

// Runs fn with its parallel loops on the calling thread (see runOnTheSpot).
template <class F>
void onTheSpot(F&& fn)
{
    using Fn = std::remove_reference_t<F>;
    image::runOnTheSpot([](void* f) { (*static_cast<Fn*>(f))(); }, const_cast<void*>(static_cast<const void*>(&fn)));
}

int roundHalfAway(double v)
{
    return static_cast<int>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

}  // namespace

image::Affine aspectFillTransform(const cv::Rect2d& S, const cv::Rect2d& D)
{
    const double f = std::max(D.width / S.width, D.height / S.height);
    return image::affineThen(image::affineThen(image::affineTranslate(-S.x, -S.y), image::affineScale(f, f)),
                             image::affineTranslate(D.x + (D.width - S.width * f) / 2,
                                                    D.y + (D.height - S.height * f) / 2));
}

image::Affine BackgroundStage::slideTransform(const cv::Rect2d& R, double slideZoom, QPointF slideCentre)
{
    const double z = std::clamp(slideZoom, 1.0, 4.0);
    slideZoomShown += 0.3 * (z - slideZoomShown);
    if (std::abs(slideZoomShown - z) < 0.001)
        slideZoomShown = z;
    slideCentreShown += 0.3 * (slideCentre - slideCentreShown);
    if (slideZoomShown <= 1.0005) {
        slideCentreShown = QPointF(0.5, 0.5);
        return image::affineIdentity();
    }
    const double zs = slideZoomShown, h = 0.5 / zs;
    const double cx = std::clamp(slideCentreShown.x(), h, 1 - h);
    const double cy = std::clamp(slideCentreShown.y(), h, 1 - h);
    return image::affineThen(image::affineThen(image::affineTranslate(-(R.x + R.width * cx),
                                                                      -(R.y + R.height * (1 - cy))),
                                               image::affineScale(zs, zs)),
                             image::affineTranslate(R.x + R.width / 2, R.y + R.height / 2));
}

void BackgroundStage::headMaskGrey(const cv::Mat& mask, const Placement& p, double headMaskScale, cv::Mat& out)
{
    out.create(mask.size(), CV_8UC1);
    out.setTo(0);
    const double r = 0.62 * p.size * headMaskScale;
    if (!(r > 0))
        return;
    const double sy = 0.86 * p.size * headMaskScale / r;
    const int H = mask.rows;
    const double reach = std::max(r, r * sy);
    const int x0 = std::max(0, static_cast<int>(std::floor(p.cx - reach)));
    const int x1 = std::min(mask.cols, static_cast<int>(std::ceil(p.cx + reach)));
    const int y0 = std::max(0, static_cast<int>(std::floor(p.cy - reach)));  // bottom-left rows
    const int y1 = std::min(H, static_cast<int>(std::ceil(p.cy + reach)));
    const double c = std::cos(p.roll), s = std::sin(p.roll);
    const double inner = 0.8 * r, span = 0.2 * r;
    for (int y = y0; y < y1; ++y) {
        const int row = H - 1 - y;
        const std::uint8_t* m = mask.ptr<std::uint8_t>(row);
        std::uint8_t* o = out.ptr<std::uint8_t>(row);
        const double qy = y + 0.5 - p.cy;
        for (int x = x0; x < x1; ++x) {
            const double qx = x + 0.5 - p.cx;
            const double u = c * qx + s * qy, v = (-s * qx + c * qy) / sy;
            const double t = std::clamp((std::sqrt(u * u + v * v) - inner) / span, 0.0, 1.0);
            o[x] = static_cast<std::uint8_t>(m[x] * (1.0 - t) + 0.5);
        }
    }
}

Img BackgroundStage::headMask(const Img& mask, const cv::Rect& extent, const Placement& placement,
                              double headMaskScale)
{
    cv::Mat grey, scaled, out;
    greyOf(mask, grey);
    cv::resize(grey, scaled, extent.size(), 0, 0, cv::INTER_LINEAR);
    Placement local = placement;
    local.cx -= extent.x;
    local.cy -= extent.y;
    headMaskGrey(scaled, local, headMaskScale, out);
    Img img = Img::clear(extent);
    cv::cvtColor(out, img.px, cv::COLOR_GRAY2BGRA);
    return img;
}

void BackgroundStage::bodyCutMask(const cv::Mat& mask, const std::optional<Placement>& placement,
                                  const RoomSettings& st, cv::Mat& out)
{
    const CutPeople& P = st.people;
    struct Head {
        QPointF point;
        double size, roll;
    };
    struct Keep {
        QPointF point;
        double size;
    };
    std::vector<Head> heads, riders;
    std::vector<Keep> keep, people;
    const bool noHeadArt = !P.headArt;
    bool mainIsHead = false;
    if (st.torso) {
        if (placement) {
            // A head that rides on the pose is laid back elsewhere: none of the wearer stays here.
            (st.headRides ? riders : heads)
                .push_back({{placement->cx, placement->cy}, placement->size, placement->roll});
            people.push_back({{placement->cx, placement->cy}, placement->size});
            mainIsHead = !st.headRides;
        }
    } else if (placement) {
        const bool v = !P.mainOff || noHeadArt;
        if (v) {
            heads.push_back({{placement->cx, placement->cy}, placement->size, placement->roll});
            mainIsHead = true;
        } else {
            keep.push_back({{placement->cx, placement->cy}, placement->size});
        }
        people.push_back({{placement->cx, placement->cy}, placement->size});
    }
    if (P.me)
        people.push_back({{P.me->cx, P.me->cy}, P.me->size});
    for (const auto& t : P.tagged) {
        if (st.bodyless && P.headArt)
            heads.push_back({t.point, t.size, t.roll});
        else
            keep.push_back({t.point, t.size});
        people.push_back({t.point, t.size});
    }
    for (const auto& f : P.faces) {
        // The wearer's own face is no bystander: kept, it would bring back the wearer's body.
        bool accounted = P.meSeen && f.center == *P.meSeen;
        for (const Keep& e : people) {
            const double d = std::hypot(f.center.x() - e.point.x(), f.center.y() - e.point.y());
            if (d < 0.9 * std::max(e.size, f.faceW)) {
                accounted = true;
                break;
            }
        }
        if (!accounted)
            keep.push_back({f.center, f.faceW});
    }
    if (keep.empty() && placement && mainIsHead && heads.size() == 1) {
        headMaskGrey(mask, *placement, st.headMaskScale, out);
        return;
    }
    const int W = mask.cols, H = mask.rows;
    cutPic_.create(mask.size(), CV_8UC1);
    cutPic_.setTo(0);
    auto cols = [&](double x0, double w) {
        const int a = std::clamp(static_cast<int>(std::floor(x0)), 0, W);
        const int b = std::clamp(static_cast<int>(std::ceil(x0 + w)), 0, W);
        return cv::Range(a, std::max(a, b));
    };
    if (!keep.empty()) {
        for (const Keep& k : keep) {
            const cv::Range c = cols(k.point.x() - 3 * k.size, 6 * k.size);
            if (!c.empty())
                cutPic_.colRange(c).setTo(255);
        }
        std::vector<Head> below = heads;
        below.insert(below.end(), riders.begin(), riders.end());
        for (const Head& h : below) {
            const cv::Range c = cols(h.point.x() - 2.6 * h.size, 5.2 * h.size);
            const double top = std::max(0.0, h.point.y() - 0.6 * h.size);  // from the bottom edge up to here
            const int rows = std::clamp(static_cast<int>(std::ceil(top)), 0, H);
            if (!c.empty() && rows > 0)
                cutPic_(cv::Range(H - rows, H), c).setTo(0);
        }
        blurGrey(cutPic_, cutPic_, 0.006 * H);
    }
    if (!heads.empty() && (white_.size() != mask.size())) {
        white_.create(mask.size(), CV_8UC1);
        white_.setTo(255);
    }
    cv::Mat& white = white_;
    cv::Mat& ellipse = ellipse_;
    for (const Head& h : heads) {
        Placement p;
        p.cx = h.point.x();
        p.cy = h.point.y();
        p.size = h.size;
        p.roll = h.roll;
        headMaskGrey(white, p, st.headMaskScale, ellipse);
        cv::max(cutPic_, ellipse, cutPic_);
    }
    cv::multiply(mask, cutPic_, out, 1.0 / 255);
}

void BackgroundStage::resetRoom()
{
    roomAcc_.reset();
    seenAcc_.reset();
    recentCount_ = 0;
}

void BackgroundStage::learnRoom(const Img& frame, const cv::Mat& m0, cv::Size picture)
{
    const cv::Size size = picture.empty() ? m0.size() : picture;
    const int W = size.width, H = size.height;
    const cv::Size half(roundHalfAway(W / 2.0), roundHalfAway(H / 2.0));
    const cv::Rect Q(0, 0, half.width, half.height);
    if (!roomAcc_ || roomAcc_->extent != Q) {
        roomAcc_ = Img::clear(Q);
        roomAcc_->px.setTo(cv::Scalar(0, 0, 0, 255));
        seenAcc_ = cv::Mat(half, CV_8UC1, cv::Scalar(0));
        recentCount_ = 0;
    }
    const int k = std::max(4, roundHalfAway(0.03 * half.width));
    cv::Mat& mh = learnScratch_[0];
    cv::Mat& freeArea = learnScratch_[1];
    cv::Mat& nearP = learnScratch_[2];
    cv::Mat& dark = learnScratch_[3];
    cv::resize(m0, mh, half, 0, 0, cv::INTER_LINEAR);
    dilateRect(mh, freeArea, 2 * k + 1, 2 * k + 1);
    cv::bitwise_not(freeArea, freeArea);
    dilateRect(mh, nearP, 8 * k + 1, 4 * k + 1);
    // The half frame (the mask job's copy already is half size).
    Img fh;
    if (frame.px.size() == half)
        fh = frame;
    else {
        learnScratch_[4].create(half, CV_8UC4);
        cv::resize(frame.px, learnScratch_[4], half, 0, 0, cv::INTER_AREA);
        fh = Img::wrap(learnScratch_[4], {0, 0});
    }
    // Dark: 4 − (6r + 11.8g + 2.2b), clamped to 0..1.
    dark.create(half, CV_8UC1);
    for (int y = 0; y < half.height; ++y) {
        const auto* p = fh.px.ptr<cv::Vec4b>(y);
        auto* d = dark.ptr<std::uint8_t>(y);
        for (int x = 0; x < half.width; ++x) {
            const float a = p[x][3] / 255.f;
            const float inv = a > 0 ? 1.f / (255.f * a) : 0.f;
            const float v = 4.f - (6.f * p[x][2] + 11.8f * p[x][1] + 2.2f * p[x][0]) * inv;
            d[x] = static_cast<std::uint8_t>(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f);
        }
    }
    // Free now = free · (1 − dark · near).
    cv::multiply(dark, nearP, dark, 1.0 / 255);
    cv::bitwise_not(dark, dark);
    cv::Mat frozen;
    if (recentCount_ == 3) {  // drop the oldest, reuse its memory
        frozen = recentFree_[0];
        recentFree_[0] = recentFree_[1];
        recentFree_[1] = recentFree_[2];
        recentCount_ = 2;
    }
    cv::multiply(freeArea, dark, frozen, 1.0 / 255);
    recentFree_[recentCount_++] = frozen;
    // Steady: free in each of the last masks.
    cv::Mat& steady = learnScratch_[5];
    frozen.copyTo(steady);
    for (int i = 0; i < recentCount_ - 1; ++i)
        cv::min(steady, recentFree_[i], steady);
    Img acc = *roomAcc_;
    image::blendWithMask(fh, acc, steady, *roomAcc_);
    cv::max(*seenAcc_, steady, *seenAcc_);
}

void BackgroundStage::fillHoles(const Img& image, const cv::Mat& mask, Img& out)
{
    // Block means at 1/32 of the image's weighted colour (colour · free) and of the free weight,
    // summed in one pass over the full-size picture.
    const int W = image.extent.width, H = image.extent.height;
    const int bw = std::max(1, (W + 31) / 32), bh = std::max(1, (H + 31) / 32);
    thread_local cv::Mat mSmallStore, fSmallStore, mBlur, fBlur, result, scaledStore;
    // The bands run on worker threads: they must see this thread's matrices, not their own.
    cv::Mat& mSmall = mSmallStore;
    cv::Mat& fSmall = fSmallStore;
    const cv::Mat* maskOfImage = &mask;
    if (mask.size() != image.px.size()) {
        scaleUp(mask, image.px.size(), scaledStore);
        maskOfImage = &scaledStore;
    }
    mSmall.create(bh, bw, CV_32FC4);
    fSmall.create(bh, bw, CV_32F);
    detail::forBands(bh, [&](int b0, int b1) {
        for (int by = b0; by < b1; ++by) {
            auto* ms = mSmall.ptr<cv::Vec4f>(by);
            float* fs = fSmall.ptr<float>(by);
            for (int bx = 0; bx < bw; ++bx) {
                ms[bx] = cv::Vec4f(0, 0, 0, 0);
                fs[bx] = 0;
            }
            const int y0 = by * 32, y1 = std::min(H, y0 + 32);
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* p = image.px.ptr<std::uint8_t>(y);
                const std::uint8_t* m = maskOfImage->ptr<std::uint8_t>(y);
                for (int bx = 0; bx < bw; ++bx) {
                    const int x0 = bx * 32, x1 = std::min(W, x0 + 32);
                    std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, sf = 0;
                    for (int x = x0; x < x1; ++x) {
                        const std::uint32_t f = 255u - m[x];
                        s0 += p[4 * x] * f;
                        s1 += p[4 * x + 1] * f;
                        s2 += p[4 * x + 2] * f;
                        s3 += p[4 * x + 3] * f;
                        sf += f;
                    }
                    ms[bx] += cv::Vec4f(static_cast<float>(s0), static_cast<float>(s1), static_cast<float>(s2),
                                        static_cast<float>(s3));
                    fs[bx] += static_cast<float>(sf);
                }
            }
            // To means on 0..1.
            for (int bx = 0; bx < bw; ++bx) {
                const int n = (std::min(H, y0 + 32) - y0) * (std::min(W, bx * 32 + 32) - bx * 32);
                ms[bx] *= 1.f / (255.f * 255.f * n);
                fs[bx] *= 1.f / (255.f * n);
            }
        }
    });
    cv::GaussianBlur(mSmall, mBlur, cv::Size(25, 25), 4, 4, kIsolated);
    cv::GaussianBlur(fSmall, fBlur, cv::Size(25, 25), 4, 4, kIsolated);
    result.create(bh, bw, CV_8UC4);
    for (int y = 0; y < bh; ++y) {
        const auto* m = mBlur.ptr<cv::Vec4f>(y);
        const float* f = fBlur.ptr<float>(y);
        auto* r = result.ptr<cv::Vec4b>(y);
        for (int x = 0; x < bw; ++x) {
            // The masked picture over the free weight (both opaque), clamped.
            for (int c = 0; c < 4; ++c) {
                float v = f[x] > 1e-6f ? m[x][c] / f[x] : (m[x][c] > 0 ? 1.f : 0.f);
                v = std::clamp(v, 0.f, 1.f);
                r[x][c] = static_cast<std::uint8_t>(v * 255.f + 0.5f);
            }
            if (f[x] <= 1e-6f)
                r[x][3] = 255;
        }
    }
    out.create(image.extent);
    cv::resize(result, out.px, out.px.size(), 0, 0, cv::INTER_LINEAR);
}

void BackgroundStage::roomFill(const Img& image, const cv::Mat& mask, Img& out)
{
    fillHoles(image, mask, filled_);
    if (!roomAcc_ || !seenAcc_) {
        out = filled_;
        return;
    }
    accBig_.create(image.extent);
    cv::resize(roomAcc_->px, accBig_.px, accBig_.px.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(*seenAcc_, tmp_, image.px.size(), 0, 0, cv::INTER_LINEAR);
    image::blendWithMask(accBig_, filled_, tmp_, out);
}

void BackgroundStage::pullRimOffRoom(const Img& image, cv::Mat& mask, double s, double strength)
{
    // The network's soft edge reaches a few pixels into the room, most where the person and the room
    // are alike in brightness (the grey guide of the mask cannot see the edge there). Each rim pixel is
    // placed on the line between the colours of the person and of the room around it (both measured at
    // an eighth of the size, weighted by how surely they are person or room); the mask gives way down
    // to that share. Where the two colours are too close to tell apart, or one of them is not near,
    // the mask is left as it is.
    const int W = mask.cols, H = mask.rows;
    const cv::Size q(std::max(1, roundHalfAway(W * 0.125)), std::max(1, roundHalfAway(H * 0.125)));
    // Plain linear sampling: the blur below does the averaging, at a fraction of an area resize's cost.
    cv::resize(image.px, rimImage_, q, 0, 0, cv::INTER_LINEAR);
    cv::resize(mask, rimMask_, q, 0, 0, cv::INTER_LINEAR);
    measureRimColours(s);
    choosePersonShares(s, strength);
    applyPersonShares(image, mask, q);
}

// Local colour means of the person and of the room, each weighted by how surely a pixel belongs.
void BackgroundStage::measureRimColours(double s)
{
    const cv::Size q = rimMask_.size();
    rimPerson_.create(q, CV_32FC4);
    rimRoom_.create(q, CV_32FC4);
    for (int y = 0; y < q.height; ++y) {
        const auto* p = rimImage_.ptr<cv::Vec4b>(y);
        const std::uint8_t* m = rimMask_.ptr<std::uint8_t>(y);
        auto* fp = rimPerson_.ptr<cv::Vec4f>(y);
        auto* rp = rimRoom_.ptr<cv::Vec4f>(y);
        for (int x = 0; x < q.width; ++x) {
            const float a = m[x] / 255.f, wf = a * a, wb = (1 - a) * (1 - a);
            fp[x] = cv::Vec4f(p[x][0] * wf, p[x][1] * wf, p[x][2] * wf, wf);
            rp[x] = cv::Vec4f(p[x][0] * wb, p[x][1] * wb, p[x][2] * wb, wb);
        }
    }
    const double sigma = std::max(1.0, 2 * s);
    const int k = 2 * static_cast<int>(std::ceil(3 * sigma)) + 1;
    cv::GaussianBlur(rimPerson_, rimPerson_, cv::Size(k, k), sigma, sigma, kIsolated);
    cv::GaussianBlur(rimRoom_, rimRoom_, cv::Size(k, k), sigma, sigma, kIsolated);
}

// Per small pixel the share of the person as a plane over a pixel's colour c (0..255): share =
// n·c + n0, stored times its trust t as (t·n, t·n0) in rimPerson_, and t in rimConf_.
void BackgroundStage::choosePersonShares(double s, double strength)
{
    const cv::Size q = rimMask_.size();
    // Only the rim: within about 20 pixels (of a 1080-row picture) of the mask's outer edge, an erosion
    // of that radius; never the person's inside, whose colours may match the room anywhere.
    const float rimRadius = static_cast<float>(20 * s / 8);
    if (rimRadius >= 0.5f)
        erodeDisc(rimMask_, rimCore_, rimRadius);
    else
        rimMask_.copyTo(rimCore_);
    rimConf_.create(q, CV_32F);
    for (int y = 0; y < q.height; ++y) {
        auto* fp = rimPerson_.ptr<cv::Vec4f>(y);
        const auto* rp = rimRoom_.ptr<cv::Vec4f>(y);
        const std::uint8_t* core = rimCore_.ptr<std::uint8_t>(y);
        float* conf = rimConf_.ptr<float>(y);
        for (int x = 0; x < q.width; ++x) {
            const float wf = fp[x][3], wb = rp[x][3];
            float sure = 0;
            cv::Vec3f n(0, 0, 0);
            float n0 = 0;
            if (wf >= 1e-3f && wb >= 1e-3f) {
                const cv::Vec3f F(fp[x][0] / wf, fp[x][1] / wf, fp[x][2] / wf);
                const cv::Vec3f B(rp[x][0] / wb, rp[x][1] / wb, rp[x][2] / wb);
                const cv::Vec3f d = F - B;
                const float dd = d.dot(d);
                const float apart = std::sqrt(dd) / 255.f;  // colour distance on 0..1
                sure = std::clamp((apart - 0.05f) / 0.07f, 0.f, 1.f) * std::min(1.f, wf / 0.05f) *
                       std::min(1.f, wb / 0.05f) * (1 - core[x] / 255.f) * static_cast<float>(strength);
                if (sure > 0) {
                    n = d / dd;
                    n0 = -n.dot(B);
                }
            }
            fp[x] = cv::Vec4f(sure * n[0], sure * n[1], sure * n[2], sure * n0);
            conf[x] = sure;
        }
    }
}

// Every pixel of the mask's soft rim gives way down to its share, read from the small planes with
// linear weights (so the rim follows no steps of their pixels). Nearly sure pixels keep most of
// themselves.
void BackgroundStage::applyPersonShares(const Img& image, cv::Mat& mask, cv::Size q)
{
    const int W = mask.cols, H = mask.rows;
    auto corners = [](float at, int size, int& i0, int& i1, float& f) {
        const float c = std::clamp(at, 0.f, static_cast<float>(size - 1));
        i0 = static_cast<int>(c);
        i1 = std::min(size - 1, i0 + 1);
        f = c - i0;
    };
    // The picture's colour under a mask pixel: its own pixel, or the mean of the block of picture
    // pixels it covers when the mask is worked on at a reduced size.
    const bool sameSize = image.px.size() == mask.size();
    const int Wi = image.px.cols, Hi = image.px.rows;
    const auto colourAt = [&](const std::uint8_t* row, int x, int y, float out[3]) {
        if (sameSize) {
            const std::uint8_t* p = row + 4 * x;
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
            return;
        }
        const int x0 = x * Wi / W, x1 = std::max(x0 + 1, (x + 1) * Wi / W);
        const int y0 = y * Hi / H, y1 = std::max(y0 + 1, (y + 1) * Hi / H);
        float sum[3] = {0, 0, 0};
        for (int yy = y0; yy < y1; ++yy) {
            const std::uint8_t* p = image.px.ptr<std::uint8_t>(yy);
            for (int xx = x0; xx < x1; ++xx)
                for (int c = 0; c < 3; ++c)
                    sum[c] += p[4 * xx + c];
        }
        const float n = 1.f / static_cast<float>((x1 - x0) * (y1 - y0));
        for (int c = 0; c < 3; ++c)
            out[c] = sum[c] * n;
    };
    rimColumns_.resize(static_cast<std::size_t>(W));
    const float toQx = static_cast<float>(q.width) / W, toQy = static_cast<float>(q.height) / H;
    for (int x = 0; x < W; ++x) {
        Column& c = rimColumns_[static_cast<std::size_t>(x)];
        corners((x + 0.5f) * toQx - 0.5f, q.width, c.i0, c.i1, c.f);
    }
    detail::forBands(H, [&](int r0, int r1) {
        const cv::v_uint8x16 none = cv::v_setzero_u8(), full = cv::v_setall_u8(255);
        thread_local std::vector<cv::Vec4f> planeRow;
        thread_local std::vector<float> confRow;
        planeRow.resize(static_cast<std::size_t>(q.width));
        confRow.resize(static_cast<std::size_t>(q.width));
        int rowOf = -1;
        for (int y = r0; y < r1; ++y) {
            std::uint8_t* m = mask.ptr<std::uint8_t>(y);
            const std::uint8_t* px = sameSize ? image.px.ptr<std::uint8_t>(y) : nullptr;
            for (int x = 0; x < W;) {
                if (x + 16 <= W) {  // most of the picture is plainly person or plainly room
                    const cv::v_uint8x16 v = cv::v_load(m + x);
                    if (cv::v_check_all(v == none) || cv::v_check_all(v == full)) {
                        x += 16;
                        continue;
                    }
                }
                if (rowOf != y) {  // this row's planes, mixed from the two small rows around it
                    int qy0, qy1;
                    float fy;
                    corners((y + 0.5f) * toQy - 0.5f, q.height, qy0, qy1, fy);
                    const auto* p0 = rimPerson_.ptr<cv::Vec4f>(qy0);
                    const auto* p1 = rimPerson_.ptr<cv::Vec4f>(qy1);
                    const float* c0 = rimConf_.ptr<float>(qy0);
                    const float* c1 = rimConf_.ptr<float>(qy1);
                    for (int i = 0; i < q.width; ++i) {
                        planeRow[static_cast<std::size_t>(i)] = p0[i] * (1 - fy) + p1[i] * fy;
                        confRow[static_cast<std::size_t>(i)] = c0[i] * (1 - fy) + c1[i] * fy;
                    }
                    rowOf = y;
                }
                const int end = std::min(W, x + 16);
                for (; x < end; ++x) {
                    const std::uint8_t v = m[x];
                    if (v == 0 || v >= 250)
                        continue;
                    const Column& col = rimColumns_[static_cast<std::size_t>(x)];
                    const float c = confRow[static_cast<std::size_t>(col.i0)] * (1 - col.f) +
                                    confRow[static_cast<std::size_t>(col.i1)] * col.f;
                    if (c <= 1e-4f)
                        continue;
                    const cv::Vec4f n = planeRow[static_cast<std::size_t>(col.i0)] * (1 - col.f) +
                                        planeRow[static_cast<std::size_t>(col.i1)] * col.f;
                    float p[3];
                    colourAt(px, x, y, p);
                    const float share = std::clamp((n[0] * p[0] + n[1] * p[1] + n[2] * p[2] + n[3]) / c, 0.f, 1.f);
                    const float over = std::max(0.f, v - 255.f * share) * std::min(1.f, (250.f - v) / 60.f);
                    m[x] = static_cast<std::uint8_t>(v - c * over + 0.5f);
                }
            }
        }
    });
}

namespace {

// round(x / 255) for x up to 65407.
inline cv::v_uint16x8 div255(cv::v_uint16x8 x)
{
    x = x + cv::v_setall_u16(128);
    return (x + (x >> 8)) >> 8;
}

// Four pixels: person = mix(image, soft, u), result = mix(base, person, w), with u and w each given
// once a channel. In 16 bits: twice the lanes of the float sums, within one level of them.
inline void mixFour(const std::uint8_t* im, const std::uint8_t* so, const std::uint8_t* ba, cv::v_uint8x16 u,
                    cv::v_uint8x16 w, std::uint8_t* out)
{
    const cv::v_uint16x8 full = cv::v_setall_u16(255);
    cv::v_uint16x8 a[2], s[2], b[2], wu[2], ww[2], o[2];
    cv::v_expand(cv::v_load(im), a[0], a[1]);
    cv::v_expand(cv::v_load(so), s[0], s[1]);
    cv::v_expand(cv::v_load(ba), b[0], b[1]);
    cv::v_expand(u, wu[0], wu[1]);
    cv::v_expand(w, ww[0], ww[1]);
    for (int h = 0; h < 2; ++h) {
        const cv::v_uint16x8 p = div255(cv::v_mul_wrap(a[h], full - wu[h]) + cv::v_mul_wrap(s[h], wu[h]));
        o[h] = div255(cv::v_mul_wrap(b[h], full - ww[h]) + cv::v_mul_wrap(p, ww[h]));
    }
    cv::v_store(out, cv::v_pack(o[0], o[1]));
}

// Sixteen one-byte weights spread over their pixels' four channels, four pixels a vector.
inline void spreadToChannels(cv::v_uint8x16 v, cv::v_uint8x16 (&out)[4])
{
    cv::v_uint8x16 lo, hi;
    cv::v_zip(v, v, lo, hi);
    cv::v_zip(lo, lo, out[0], out[1]);
    cv::v_zip(hi, hi, out[2], out[3]);
}

#if defined(__x86_64__) && !defined(__clang__)
#define QUILLORA_SPAN_AVX2 1
// The same sums sixteen lanes at a time where the processor has AVX2.
#define AVX2 __attribute__((target("avx2")))

AVX2 inline __m256i div255Wide(__m256i x)
{
    x = _mm256_add_epi16(x, _mm256_set1_epi16(128));
    return _mm256_srli_epi16(_mm256_add_epi16(x, _mm256_srli_epi16(x, 8)), 8);
}

AVX2 inline __m256i widen(const std::uint8_t* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Sixteen pixels, as mixFour over each four.
AVX2 void mixSixteenWide(const std::uint8_t* im, const std::uint8_t* so, const std::uint8_t* ba,
                         const std::uint8_t* bd, const std::uint8_t* mk, std::uint8_t* out)
{
    // Each pixel's weight to its four channels, for the q-th four pixels.
    alignas(
        16) static constexpr std::uint8_t spread[4][16] = {{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3},
                                                           {4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7},
                                                           {8, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 11, 11, 11, 11},
                                                           {12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15,
                                                            15, 15}};
    const __m128i band = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bd));
    const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mk));
    const __m256i full = _mm256_set1_epi16(255);
    __m256i r[4];
    for (int q = 0; q < 4; ++q) {
        const __m128i at = _mm_load_si128(reinterpret_cast<const __m128i*>(spread[q]));
        const __m256i u = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(band, at));
        const __m256i w = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(mask, at));
        const __m256i a = widen(im + 16 * q), s = widen(so + 16 * q), b = widen(ba + 16 * q);
        const __m256i p = div255Wide(
            _mm256_add_epi16(_mm256_mullo_epi16(a, _mm256_sub_epi16(full, u)), _mm256_mullo_epi16(s, u)));
        r[q] = div255Wide(
            _mm256_add_epi16(_mm256_mullo_epi16(b, _mm256_sub_epi16(full, w)), _mm256_mullo_epi16(p, w)));
    }
    for (int h = 0; h < 2; ++h)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * h),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(r[2 * h], r[2 * h + 1]), 0xD8));
}

#undef AVX2
#endif

}  // namespace

void compositeRoomSpan(const std::uint8_t* im, const std::uint8_t* so, const std::uint8_t* ba, const std::uint8_t* bd,
                       const std::uint8_t* mk, std::uint8_t* d, int x0, int x1)
{
#ifdef QUILLORA_SPAN_AVX2
    const bool wide = image::avx2Kernels();
#endif
    auto run = [&](const std::uint8_t* i0, const std::uint8_t* s0, const std::uint8_t* b0, const std::uint8_t* band,
                   const std::uint8_t* m0, std::uint8_t* out) {
#ifdef QUILLORA_SPAN_AVX2
        if (wide) {
            mixSixteenWide(i0, s0, b0, band, m0, out);
            return;
        }
#endif
        cv::v_uint8x16 u[4], w[4];
        spreadToChannels(cv::v_load(band), u);
        spreadToChannels(cv::v_load(m0), w);
        for (int q = 0; q < 4; ++q)
            mixFour(i0 + 16 * q, s0 + 16 * q, b0 + 16 * q, u[q], w[q], out + 16 * q);
    };
    const cv::v_uint8x16 none = cv::v_setzero_u8(), full = cv::v_setall_u8(255);
    int i = x0;
    for (; i + 16 <= x1; i += 16) {
        // Most of the picture is plain room (mask 0) or plain person away from the rim (mask 255,
        // no blend): those take their pixels as they are, which is what the sums give there.
        const cv::v_uint8x16 m = cv::v_load(mk + i);
        if (cv::v_check_all(m == none)) {
            if (ba != d)  // blended in place over the room
                std::memcpy(d + 4 * i, ba + 4 * i, 64);
            continue;
        }
        if (cv::v_check_all(m == full) && cv::v_check_all(cv::v_load(bd + i) == none)) {
            std::memcpy(d + 4 * i, im + 4 * i, 64);
            continue;
        }
        run(im + 4 * i, so + 4 * (i - x0), ba + 4 * i, bd + i, mk + i, d + 4 * i);
    }
    if (i < x1) {
        alignas(16) std::uint8_t t0[64] = {}, t1[64] = {}, t2[64] = {}, t3[16] = {}, t4[16] = {}, to[64];
        const std::size_t n = static_cast<std::size_t>(x1 - i);
        std::memcpy(t0, im + 4 * i, 4 * n);
        std::memcpy(t1, so + 4 * (i - x0), 4 * n);
        std::memcpy(t2, ba + 4 * i, 4 * n);
        std::memcpy(t3, bd + i, n);
        std::memcpy(t4, mk + i, n);
        run(t0, t1, t2, t3, t4, to);
        std::memcpy(d + 4 * i, to, 4 * n);
    }
}

namespace {

// Whether the 16 pixels from x need the soft room: neither plain room nor plain person.
bool needsSoft(const std::uint8_t* mk, const std::uint8_t* bd, int x)
{
    const cv::v_uint8x16 m = cv::v_load(mk + x), none = cv::v_setzero_u8();
    if (cv::v_check_all(m == none))
        return false;
    return !(cv::v_check_all(m == cv::v_setall_u8(255)) && cv::v_check_all(cv::v_load(bd + x) == none));
}

}  // namespace

void BackgroundStage::compositeEdgeBlend(const Img& image, const Img& base, const cv::Mat& mask, const cv::Mat& band,
                                         const Img* soft, bool softLazy)
{
    const int W = image.extent.width, H = image.extent.height;
    if (!softLazy) {
        detail::forBands(H, [&](int r0, int r1) {
            for (int r = r0; r < r1; ++r)
                compositeRoomSpan(image.px.ptr<std::uint8_t>(r), soft->px.ptr<std::uint8_t>(r),
                                  base.px.ptr<std::uint8_t>(r), band.ptr<std::uint8_t>(r), mask.ptr<std::uint8_t>(r),
                                  result_.px.ptr<std::uint8_t>(r), 0, W);
        });
        return;
    }
    // Bands of whole quarter rows. In each, the columns that need the soft room are grouped into
    // runs, and only those runs of the quarter-size soft room are scaled up: each with one quarter
    // pixel of context on every side, so it has the same pixels as the whole picture scaled at once
    // (same scale, same sample positions; the picture's own edges clamp as before).
    const cv::Mat& small = softBlur_.px;
    const int quarters = small.rows, qW = small.cols;
    const int blocks = (W + 15) / 16;
    detail::forBands(quarters, [&](int q0, int q1) {
        const int y0 = 4 * q0, y1 = 4 * q1;
        std::vector<char> wanted(static_cast<std::size_t>(blocks), 0);
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* mk = mask.ptr<std::uint8_t>(y);
            const std::uint8_t* bd = band.ptr<std::uint8_t>(y);
            for (int b = 0; b < W / 16; ++b)
                if (!wanted[static_cast<std::size_t>(b)] && needsSoft(mk, bd, 16 * b))
                    wanted[static_cast<std::size_t>(b)] = 1;
        }
        if (W % 16 != 0)
            wanted[static_cast<std::size_t>(blocks - 1)] = 1;  // the row tail goes the general way
        const int qa = std::max(0, q0 - 1), qb = std::min(quarters, q1 + 1);
        int b = 0;
        while (b < blocks) {
            // A run of wanted blocks, bridging gaps of up to two blocks; then the plain stretch after it.
            int e = b;
            if (wanted[static_cast<std::size_t>(b)]) {
                int last = b;
                for (e = b + 1; e < blocks && e - last <= 3; ++e)
                    if (wanted[static_cast<std::size_t>(e)])
                        last = e;
                e = last + 1;
            } else {
                while (e < blocks && !wanted[static_cast<std::size_t>(e)])
                    ++e;
            }
            const int x0 = 16 * b, x1 = std::min(W, 16 * e);
            cv::Mat soft;  // not per-thread: resize runs its own parallel loop (see upscale4)
            int sx = 0, sy = 0;
            if (wanted[static_cast<std::size_t>(b)]) {
                const int ca = std::max(0, x0 / 4 - 1), cb = std::min(qW, (x1 + 3) / 4 + 1);
                cv::resize(small(cv::Range(qa, qb), cv::Range(ca, cb)), soft, cv::Size(4 * (cb - ca), 4 * (qb - qa)),
                           0, 0, cv::INTER_LINEAR);
                sx = x0 - 4 * ca;
                sy = 4 * qa;
            }
            for (int y = y0; y < y1; ++y)
                compositeRoomSpan(image.px.ptr<std::uint8_t>(y),
                                  soft.empty() ? nullptr : soft.ptr<std::uint8_t>(y - sy) + 4 * sx,
                                  base.px.ptr<std::uint8_t>(y), band.ptr<std::uint8_t>(y), mask.ptr<std::uint8_t>(y),
                                  result_.px.ptr<std::uint8_t>(y), x0, x1);
            b = e;
        }
    });
}

namespace {

// Block kinds as bits, so that a doubled row's kinds are those of its two small rows ANDed.
enum BlockKind : char { mixed = 0, plainRoom = 1, plainPerson = 2 };

// For each 16-pixel block of a doubled row, whether one small row behind it is all room or all
// person without edge band, read over the block's own small pixels and their neighbours (a wider
// window at the row's ends). Blocks the windows cannot cover count as a mix.
void classifySmallRow(const std::uint8_t* mask, const std::uint8_t* band, int w, int W, char* kinds)
{
    const int blocks = (W + 15) / 16;
    const cv::v_uint8x16 none = cv::v_setzero_u8(), full = cv::v_setall_u8(255);
    // Away from the row's ends the window is the block's eight small pixels and one each side.
    alignas(16) static constexpr std::uint8_t ownBytes[16] = {0,   0,   0,   255, 255, 255, 255, 255,
                                                              255, 255, 255, 255, 255, 0,   0,   0};
    const cv::v_uint8x16 own = cv::v_load(ownBytes), all = full;
    for (int b = 0; b < blocks; ++b) {
        char k = mixed;
        if (w >= 16 && 16 * b + 16 <= W) {
            const int at = std::clamp(8 * b - 4, 0, w - 16);
            const cv::v_uint8x16 keep = at == 8 * b - 4 ? own : all;
            const cv::v_uint8x16 m = cv::v_load(mask + at);
            if (cv::v_check_all((m & keep) == none))
                k = plainRoom;
            else if (cv::v_check_all((m | ~keep) == full) &&
                     (!band || cv::v_check_all((cv::v_load(band + at) & keep) == none)))
                k = plainPerson;
        }
        kinds[b] = k;
    }
}

// out = a & b over n blocks' kinds: a doubled row's kinds from its two small rows'.
void bothKinds(const char* a, const char* b, char* out, int n)
{
    const auto* pa = reinterpret_cast<const std::uint8_t*>(a);
    const auto* pb = reinterpret_cast<const std::uint8_t*>(b);
    auto* po = reinterpret_cast<std::uint8_t*>(out);
    int i = 0;
    for (; i + 16 <= n; i += 16)
        cv::v_store(po + i, cv::v_load(pa + i) & cv::v_load(pb + i));
    for (; i < n; ++i)
        po[i] = static_cast<std::uint8_t>(pa[i] & pb[i]);
}

// Marks (not 0) the blocks that a & b makes a mix.
void markMixed(const char* a, const char* b, char* wanted, int n)
{
    const auto* pa = reinterpret_cast<const std::uint8_t*>(a);
    const auto* pb = reinterpret_cast<const std::uint8_t*>(b);
    auto* pw = reinterpret_cast<std::uint8_t*>(wanted);
    int i = 0;
    const cv::v_uint8x16 none = cv::v_setzero_u8();
    for (; i + 16 <= n; i += 16)
        cv::v_store(pw + i, cv::v_load(pw + i) | ((cv::v_load(pa + i) & cv::v_load(pb + i)) == none));
    for (; i < n; ++i)
        if ((pa[i] & pb[i]) == mixed)
            pw[i] = 1;
}

// Marks (not 0) the blocks that a & b leaves other than plain person.
void markNotPerson(const char* a, const char* b, char* wanted, int n)
{
    const auto* pa = reinterpret_cast<const std::uint8_t*>(a);
    const auto* pb = reinterpret_cast<const std::uint8_t*>(b);
    auto* pw = reinterpret_cast<std::uint8_t*>(wanted);
    int i = 0;
    const cv::v_uint8x16 person = cv::v_setall_u8(plainPerson);
    for (; i + 16 <= n; i += 16)
        cv::v_store(pw + i, cv::v_load(pw + i) | ~((cv::v_load(pa + i) & cv::v_load(pb + i)) == person));
    for (; i < n; ++i)
        if ((pa[i] & pb[i]) != plainPerson)
            pw[i] = 1;
}

// The span of blocks [b, e) of one kind class starting at b: plain person, or anything else.
int runEnd(const char* kinds, int b, int blocks)
{
    const bool person = kinds[b] == plainPerson;
    int e = b + 1;
    while (e < blocks && (kinds[e] == plainPerson) == person)
        ++e;
    return e;
}

}  // namespace

void BackgroundStage::compositeDoubled(const Img& image, const Img* baseFull, const Img* baseSmall,
                                       const cv::Mat& mask, const cv::Mat* band, const Img* soft,
                                       const cv::Mat* softHalf, const cv::Mat* baseHalf)
{
    const int W = image.extent.width, H = image.extent.height, w = mask.cols, h = mask.rows;
    // Bands of 32 rows: the rows made from half size behind each band overlap the next band's by two.
    detail::forBands(H, 32, [&, W, w, h](int y0, int y1) {
        const int blocks = (W + 15) / 16;
        thread_local std::vector<std::uint8_t> maskRows, bandRows, softRows, softHalfRows, roomHalfRows, scratchStore;
        thread_local std::vector<char> smallKindsStore, kindsStore, wantedStore;
        // Plain pointers and counts from here: the kinds are bytes, whose stores would otherwise make
        // the compiler reload every count and buffer through the closure in the loops below.
        std::vector<std::uint8_t>& scratch = scratchStore;
        maskRows.resize(static_cast<std::size_t>(W));
        bandRows.assign(static_cast<std::size_t>(W), 0);
        softRows.resize(static_cast<std::size_t>(4 * W));
        std::uint8_t* const maskRow = maskRows.data();
        std::uint8_t* const bandRow = bandRows.data();
        std::uint8_t* const softRow = softRows.data();
        kindsStore.resize(static_cast<std::size_t>(blocks));
        char* const k = kindsStore.data();
        // The small rows behind the band's rows, each classified once.
        const int i0 = std::max(0, y0 / 2 - 1), i1 = std::min(h, (y1 - 1) / 2 + 2);
        smallKindsStore.resize(static_cast<std::size_t>((i1 - i0) * blocks));
        char* const smallKinds = smallKindsStore.data();
        for (int i = i0; i < i1; ++i)
            classifySmallRow(mask.ptr<std::uint8_t>(i), band ? band->ptr<std::uint8_t>(i) : nullptr, w, W,
                             smallKinds + (i - i0) * blocks);
        const auto kindsOf = [smallKinds, i0, blocks](int i) { return smallKinds + (i - i0) * blocks; };
        // The work-size rows behind the band of a layer given at half size, doubled over the blocks
        // `mark` picks in some row of the band (with the small pixels either side that the mix reads);
        // rows 4·w bytes apart from row i0.
        wantedStore.resize(static_cast<std::size_t>(blocks));
        char* const wanted = wantedStore.data();
        const auto rowsFromHalf = [&](const cv::Mat& half, auto mark, std::vector<std::uint8_t>& store) {
            std::fill(wanted, wanted + blocks, 0);
            for (int y = y0; y < y1; ++y) {
                const DoubledRows r = doubledRowsOf(y, h);
                mark(kindsOf(r.nearRow), kindsOf(r.farRow), wanted, blocks);
            }
            store.resize(static_cast<std::size_t>(4 * w * (i1 - i0)));
            std::uint8_t* const rows = store.data();
            for (int i = i0; i < i1; ++i) {
                const DoubledRows r = doubledRowsOf(i, half.rows);
                for (int b = 0; b < blocks;) {
                    if (!wanted[b]) {
                        ++b;
                        continue;
                    }
                    int e = b + 1;
                    while (e < blocks && wanted[e])
                        ++e;
                    const int x0 = std::max(0, 8 * b - 2), x1 = std::min(w, 8 * e + 2);
                    doubleRowSpan(half.ptr<std::uint8_t>(r.nearRow), half.ptr<std::uint8_t>(r.farRow), half.cols, 4,
                                  x0, x1, rows + 4 * (w * (i - i0) + x0), scratch);
                    b = e;
                }
            }
            return static_cast<const std::uint8_t*>(rows);
        };
        const std::uint8_t* softAt = softHalf ? rowsFromHalf(*softHalf, markMixed, softHalfRows) : nullptr;
        const std::uint8_t* roomAt = baseHalf ? rowsFromHalf(*baseHalf, markNotPerson, roomHalfRows) : nullptr;
        for (int y = y0; y < y1; ++y) {
            const DoubledRows r = doubledRowsOf(y, h);
            auto doubled = [&](const cv::Mat& small, int channels, int x0, int x1, std::uint8_t* out) {
                doubleRowSpan(small.ptr<std::uint8_t>(r.nearRow), small.ptr<std::uint8_t>(r.farRow), w, channels, x0,
                              x1, out, scratch);
            };
            bothKinds(kindsOf(r.nearRow), kindsOf(r.farRow), k, blocks);
            const std::uint8_t* im = image.px.ptr<std::uint8_t>(y);
            std::uint8_t* d = result_.px.ptr<std::uint8_t>(y);
            for (int b = 0; b < blocks;) {
                const int e = runEnd(k, b, blocks);
                const int x0 = 16 * b, x1 = std::min(W, 16 * e);
                if (k[b] == plainPerson) {
                    std::memcpy(d + 4 * x0, im + 4 * x0, static_cast<std::size_t>(4 * (x1 - x0)));
                    b = e;
                    continue;
                }
                // The room goes straight into the output; the mixed blocks are then blended in place.
                if (baseSmall)
                    doubled(baseSmall->px, 4, x0, x1, d + 4 * x0);
                else if (roomAt)
                    doubleRowSpan(roomAt + 4 * w * (r.nearRow - i0), roomAt + 4 * w * (r.farRow - i0), w, 4, x0, x1,
                                  d + 4 * x0, scratch);
                else
                    std::memcpy(d + 4 * x0, baseFull->px.ptr<std::uint8_t>(y) + 4 * x0,
                                static_cast<std::size_t>(4 * (x1 - x0)));
                for (int c = b; c < e;) {
                    if (k[c] != mixed) {
                        ++c;
                        continue;
                    }
                    int c1 = c + 1;
                    while (c1 < e && k[c1] == mixed)
                        ++c1;
                    const int xs = 16 * c, xe = std::min(W, 16 * c1);
                    doubled(mask, 1, xs, xe, maskRow + xs);
                    if (band)
                        doubled(*band, 1, xs, xe, bandRow + xs);
                    // Without an edge band the person is the picture itself.
                    const std::uint8_t* so = im + 4 * xs;
                    if (soft) {
                        doubled(soft->px, 4, xs, xe, softRow + 4 * xs);
                        so = softRow + 4 * xs;
                    } else if (softAt) {
                        doubleRowSpan(softAt + 4 * w * (r.nearRow - i0), softAt + 4 * w * (r.farRow - i0), w, 4, xs,
                                      xe, softRow + 4 * xs, scratch);
                        so = softRow + 4 * xs;
                    }
                    compositeRoomSpan(im, so, d, bandRow, maskRow, d, xs, xe);
                    c = c1;
                }
                b = e;
            }
        }
    });
}

int BackgroundStage::maskWorkFactor(cv::Size picture, bool blurredOwnRoom)
{
    const int f = image::wholeReduction(picture, maskWorkLongestSide);
    if (blurredOwnRoom && f == 1 && std::max(picture.width, picture.height) > blurredMaskWorkLongestSide)
        return 2;
    return f;
}

bool BackgroundStage::blursOwnRoom(const RoomSettings& st)
{
    return st.blurBackground && !(st.background && !st.background->empty()) && !st.bodyless && !st.torso;
}

cv::Size BackgroundStage::maskWorkSize(cv::Size picture, bool blurredOwnRoom)
{
    const int f = maskWorkFactor(picture, blurredOwnRoom);
    if (f == 1)
        return picture;
    return {std::max(1, static_cast<int>(std::lround(double(picture.width) / f))),
            std::max(1, static_cast<int>(std::lround(double(picture.height) / f)))};
}

void BackgroundStage::fitMask(const Img& mask, cv::Size work)
{
    greyOf(mask, maskGrey_);
    cv::resize(maskGrey_, m0_, work, 0, 0, cv::INTER_LINEAR);
}

void BackgroundStage::tightenGrey(const cv::Mat& mask, float radius, const std::uint8_t (&lut)[256], double sigma,
                                  cv::Mat& out)
{
    CV_Assert(mask.type() == CV_8UC1 && out.data != mask.data);
    const int W = mask.cols, H = mask.rows;
    const int eroded = radius >= 0.5f ? static_cast<int>(std::floor(radius)) : 0;
    const int k = sigma < 0.3 ? 1 : std::max(3, 2 * static_cast<int>(std::ceil(3.0 * sigma)) + 1);
    const int reach = eroded + k / 2;  // how far a pixel's result looks
    const bool zeroStays = lut[0] == 0;
    out.create(mask.size(), CV_8UC1);
    const cv::Mat table(1, 256, CV_8U, const_cast<std::uint8_t*>(lut));
    // Two bands a thread: each band's three filters are set up anew and read its margins again.
    const int grain = std::max(16, (H + 2 * cv::getNumThreads() - 1) / (2 * cv::getNumThreads()));
    detail::forBands(H, grain, [&](int r0, int r1) {
        const int a = std::max(0, r0 - reach), z = std::min(H, r1 + reach);
        // The columns outside which rows [a, z) hold only 0, whose results stay 0.
        int c0 = 0, c1 = W;
        if (zeroStays) {
            c0 = W;
            c1 = 0;
            const cv::v_uint8x16 none = cv::v_setzero_u8();
            for (int y = a; y < z; ++y) {
                const std::uint8_t* p = mask.ptr<std::uint8_t>(y);
                int x = 0;
                while (x + 16 <= c0 && cv::v_check_all(cv::v_load(p + x) == none))
                    x += 16;
                while (x < c0 && p[x] == 0)
                    ++x;
                c0 = std::min(c0, x);
                int e = W;
                while (e - 16 >= c1 && cv::v_check_all(cv::v_load(p + e - 16) == none))
                    e -= 16;
                while (e > c1 && p[e - 1] == 0)
                    --e;
                c1 = std::max(c1, e);
            }
        }
        cv::Mat rows = out.rowRange(r0, r1);
        if (c0 >= c1) {
            rows.setTo(0);
            return;
        }
        const int x0 = std::max(0, c0 - reach), x1 = std::min(W, c1 + reach);
        // The band with its margins: clamped edges inside them reach only results thrown away, and
        // beyond the columns they repeat the 0 that is there.
        const cv::Mat part = mask(cv::Range(a, z), cv::Range(x0, x1));
        thread_local cv::Mat low, soft;
        if (eroded > 0)
            image::maskDiscMinimum(part, low, radius);
        else
            part.copyTo(low);
        cv::LUT(low, table, low);
        const cv::Mat* done = &low;
        if (k > 1) {
            cv::GaussianBlur(low, soft, cv::Size(k, k), sigma, sigma, kIsolated);
            done = &soft;
        }
        if (x0 > 0)
            rows.colRange(0, x0).setTo(0);
        if (x1 < W)
            rows.colRange(x1, W).setTo(0);
        done->rowRange(r0 - a, r1 - a).copyTo(rows.colRange(x0, x1));
    });
}

void BackgroundStage::tightenMask(const Img& image, const RoomSettings& st, double s)
{
    const double t = st.maskTighten;
    if (t <= 0.01) {
        m0_.copyTo(mt_);
        return;
    }
    const float r = static_cast<float>(8 * t * s);
    const double k = 0.35 * t, g = 1 / std::max(0.2, 1 - k);
    std::uint8_t lut[256];
    for (int v = 0; v < 256; ++v)
        lut[v] = static_cast<std::uint8_t>(std::clamp((v / 255.0 - k) * g, 0.0, 1.0) * 255 + 0.5);
    tightenGrey(m0_, r, lut, 0.8 * s, mt_);
    // Only a picture shows what the edge leaves of the old room (blur and the learned room show
    // that room itself).
    if (st.background && !st.background->empty())
        pullRimOffRoom(image, mt_, s, std::min(1.0, t / 0.35));
}

const cv::Mat& BackgroundStage::cutMask(const std::optional<Placement>& placement, const RoomSettings& st,
                                        const cv::Rect& E)
{
    if (!st.bodyless && !st.torso)
        return mt_;
    std::optional<Placement> p;
    if (placement) {
        Placement local = *placement;
        local.cx -= E.x;
        local.cy -= E.y;
        p = local;
    }
    if (mt_.size() == E.size()) {
        bodyCutMask(mt_, p, st, mc_);
        return mc_;
    }
    // Heads and bodies from frame pixels to mask work pixels.
    const double kx = double(mt_.cols) / E.width, ky = double(mt_.rows) / E.height, kl = 0.5 * (kx + ky);
    const auto point = [&](QPointF q) { return QPointF((q.x() - E.x) * kx, (q.y() - E.y) * ky); };
    if (p) {
        p->cx *= kx;
        p->cy *= ky;
        p->size *= kl;
    }
    RoomSettings scaled = st;
    CutPeople& people = scaled.people;
    if (people.me) {
        people.me->cx = (people.me->cx - E.x) * kx;
        people.me->cy = (people.me->cy - E.y) * ky;
        people.me->size *= kl;
    }
    for (CutPeople::Tagged& t : people.tagged) {
        t.point = point(t.point);
        t.size *= kl;
    }
    for (CutPeople::Seen& f : people.faces) {
        f.center = point(f.center);
        f.faceW *= kl;
    }
    if (people.meSeen)
        people.meSeen = point(*people.meSeen);
    bodyCutMask(mt_, p, scaled, mc_);
    return mc_;
}

BackgroundStage::RoomLayer BackgroundStage::roomLayer(const Img& image, const RoomSettings& st, bool maskIsNew,
                                                      cv::Size work)
{
    const cv::Rect E = image.extent;
    RoomLayer room;
    room.full = &image;
    if (st.background && !st.background->empty()) {
        const image::Affine T = image::affineThen(aspectFillTransform(cv::Rect2d(st.background->extent),
                                                                      cv::Rect2d(E)),
                                                  slideTransform(cv::Rect2d(E), st.slideZoom, st.slideCentre));
        image::affineTransform(*st.background, room_, T, &E);
        if (room_.extent != E) {  // a picture that does not cover E leaves clear room
            Img covered;
            image::sourceOver(room_, Img::clear(E), covered);
            room_ = image::crop(covered, E);
        }
        room.full = &room_;
    } else if (st.bodyless || st.torso) {
        if (maskIsNew && !st.plate)
            learnRoom(st.maskFrame && !st.maskFrame->empty() ? *st.maskFrame : image, m0_, E.size());
        if (st.plate && !st.plate->empty()) {
            image::affineTransform(*st.plate, room_, aspectFillTransform(cv::Rect2d(st.plate->extent), cv::Rect2d(E)),
                                   &E);
        } else {
            roomFill(image, mt_, room_);
        }
        room.full = &room_;
        if (st.blurBackground)
            blurRoom(room_, work, room);
    } else if (st.blurBackground) {
        blurRoom(image, work, room);
    }
    return room;
}

void BackgroundStage::blurRoom(const Img& source, cv::Size work, RoomLayer& room)
{
    const double sigma = 0.012 * work.width;
    if (work == source.extent.size()) {
        image::gaussianBlur(source, roomBlur_, sigma);
        room.full = &roomBlur_;
        return;
    }
    // The wide blur keeps nothing of the picture's detail: it is made at the mask work size, and
    // scaled up where the composite reads it.
    room.full = nullptr;
    room.small = &roomBlur_;
    const cv::Size half(work.width / 2, work.height / 2), quarter(work.width / 4, work.height / 4);
    const bool fourTimesHalf = source.extent.width == 4 * half.width && source.extent.height == 4 * half.height;
    if (work.width != 4 * quarter.width || work.height != 4 * quarter.height) {
        reduceTo(source, work, reduced_, cv::INTER_AREA);
        image::gaussianBlur(reduced_, roomBlur_, sigma);
        return;
    }
    // Blurred at a quarter of the work size and doubled back twice: the blur scales its own reduced
    // picture up to the size it is asked at, which costs several times the doublings for the same
    // picture within a level or two. A picture four times half the work size (as at 720p, 1080p and 4K) is
    // sampled down four times first: the blur, 23 picture pixels wide at 1080p, averages far more than the
    // pixels skipped. The second doubling is left to whoever reads the room (see smallRoom).
    if (fourTimesHalf) {
        blurHalf_.create(cv::Rect(0, 0, half.width, half.height));
        image::resizeLinear(source.px, blurHalf_.px, half);
    } else {
        reduceTo(source, work, reduced_, cv::INTER_AREA);
        reduceTo(reduced_, half, blurHalf_, cv::INTER_AREA);
    }
    const auto quarterSteps = [&] {
        reduceTo(blurHalf_, quarter, reducedQuarter_, cv::INTER_AREA);
        image::gaussianBlur(reducedQuarter_, roomQuarter_, sigma / 4);
        blurHalf_.create(cv::Rect(0, 0, half.width, half.height));
        doubleSize(roomQuarter_.px, blurHalf_.px);
    };
    if (static_cast<long>(quarter.area()) < kSmallWork)
        onTheSpot(quarterSteps);
    else
        quarterSteps();
    room.small = nullptr;
    room.half = &blurHalf_;
    room.quarter = &roomQuarter_;
}

void BackgroundStage::smallRoom(RoomLayer& room)
{
    if (!room.half)
        return;
    roomBlur_.create(cv::Rect(0, 0, 2 * room.half->extent.width, 2 * room.half->extent.height));
    doubleSize(room.half->px, roomBlur_.px);
    room.small = &roomBlur_;
    room.half = nullptr;
}

const Img& BackgroundStage::fullRoom(RoomLayer& room, const cv::Rect& E)
{
    if (!room.full) {
        smallRoom(room);
        roomFull_.create(E);
        scaleUp(room.small->px, E.size(), roomFull_.px);
        room.full = &roomFull_;
        room.small = nullptr;
        room.quarter = nullptr;  // what is drawn over the full room from here on is not in it
    }
    return *room.full;
}

void BackgroundStage::addRoomExtras(const RoomSettings& st, const cv::Rect& E, RoomLayer& room)
{
    // The room mirrored for the preview.
    std::optional<Img> mirrored;
    if (st.subjectApart && st.mirrorBackgroundForPreview && st.background) {
        const Img& full = fullRoom(room, E);
        mirrored_.create(full.extent);
        cv::flip(full.px, mirrored_.px, 1);
        mirrored = mirrored_;
    }
    // Props and the visitor stand in the room: laid in place over the stage's own copy of the room (the
    // room picture may be kept from frame to frame) and over this frame's mirrored room.
    bool copied = false;
    for (const auto& draw : st.extras) {
        if (!draw)
            continue;
        if (std::optional<Img> layer = draw(E)) {
            if (!copied) {
                image::copy(fullRoom(room, E), extras_);
                room.full = &extras_;
                copied = true;
            }
            image::overInPlace(*layer, extras_);
            if (mirrored)
                image::overInPlace(*layer, *mirrored);
        }
    }
    subjectFillFlipped = mirrored;
}

bool BackgroundStage::makeEdgeBand(const cv::Mat& mc, RoomLayer& room, double e, double s, bool reduced)
{
    // The soft edge band, made at a quarter of the mask work size.
    softFromHalf_ = false;
    const int W = mc.cols, H = mc.rows;
    const double R = (16 * e + 5) * s, w = std::min(1.0, 1.4 * e);
    const cv::Size q(std::max(1, roundHalfAway(W * 0.25)), std::max(1, roundHalfAway(H * 0.25)));
    const bool twiceDoubled = reduced && W == 4 * q.width && H == 4 * q.height;
    // The blurred room's own quarter picture is what the room sampled at that size would give.
    const Img* roomSmall = room.quarter && room.quarter->extent.size() == q ? room.quarter : nullptr;
    if (!roomSmall && !room.full)
        smallRoom(room);
    const auto quarterSteps = [&] {
        // Quarter size by plain linear sampling (the blur that follows smooths it).
        cv::resize(mc, bandSmall_, q, 0, 0, cv::INTER_LINEAR);
        const float rq = static_cast<float>(R / 4);
        if (rq >= 0.5f) {
            erodeDisc(bandSmall_, tmpSmall_, rq);
            std::swap(bandSmall_, tmpSmall_);
        }
        blurGrey(bandSmall_, bandSmall_, 0.6 * R / 4);
        std::uint8_t lut[256];
        for (int v = 0; v < 256; ++v)
            lut[v] = static_cast<std::uint8_t>(std::clamp(w * (1 - v / 255.0), 0.0, 1.0) * 255 + 0.5);
        cv::LUT(bandSmall_, cv::Mat(1, 256, CV_8U, lut), bandSmall_);
        if (twiceDoubled) {
            doubleSize(bandSmall_, bandHalf_);
            doubleSize(bandHalf_, band_);
        }
        // Soft room.
        if (!roomSmall) {
            softSmall_.create(cv::Rect(0, 0, q.width, q.height));
            image::resizeLinear(room.full ? room.full->px : room.small->px, softSmall_.px, q);
            roomSmall = &softSmall_;
        }
        image::gaussianBlur(*roomSmall, softBlur_, 1.5 * R / 4);
        if (twiceDoubled)
            doubleSize(softBlur_.px, softHalf_);
    };
    if (roomSmall && static_cast<long>(q.area()) < kSmallWork)
        onTheSpot(quarterSteps);
    else
        quarterSteps();
    if (!twiceDoubled)
        upscale4(bandSmall_, band_, cv::Size(W, H));
    if (reduced) {
        // At the work size (the composite doubles it where it reads it). From half the work size it is
        // made only where it is read (see compositeDoubled), or whole for a picture of another ratio.
        softFromHalf_ = twiceDoubled;
        if (!twiceDoubled) {
            soft_.create(cv::Rect(0, 0, W, H));
            upscale4(softBlur_.px, soft_.px, cv::Size(W, H));
        }
        return false;
    }
    // At exactly four times, the composite scales up only the parts of the soft room it reads.
    const bool softLazy = W == 4 * softBlur_.px.cols && H == 4 * softBlur_.px.rows && softBlur_.px.rows >= 8;
    if (!softLazy) {
        soft_.create(room.full->extent);
        upscale4(softBlur_.px, soft_.px, cv::Size(W, H));
    }
    return softLazy;
}

void BackgroundStage::composite(const Img& image, RoomLayer& room, const cv::Mat& mc, bool edge, bool softLazy,
                                const RoomSettings& st)
{
    const cv::Rect E = image.extent;
    // result = mix(base, person, mc), person = mix(image, soft room, band).
    RoomLayer base = room;
    if (st.subjectApart) {
        subjectFill = fullRoom(room, E);
        if (clear_.extent != E || clear_.empty())
            clear_ = Img::clear(E);
        base = {&clear_, nullptr};
    }
    if (mc.size() == E.size()) {
        if (!edge) {
            image::blendWithMask(image, *base.full, mc, result_);
        } else {
            result_.create(E);
            compositeEdgeBlend(image, *base.full, mc, band_, softLazy ? nullptr : &soft_, softLazy);
        }
        return;
    }
    result_.create(E);
    if (E.width == 2 * mc.cols && E.height == 2 * mc.rows) {
        const bool fromHalf = edge && softFromHalf_;
        compositeDoubled(image, base.full, base.small, mc, edge ? &band_ : nullptr,
                         edge && !fromHalf ? &soft_ : nullptr, fromHalf ? &softHalf_ : nullptr,
                         base.half ? &base.half->px : nullptr);
        return;
    }
    if (edge && softFromHalf_) {
        soft_.create(cv::Rect(0, 0, mc.cols, mc.rows));
        doubleSize(softHalf_, soft_.px);
    }
    // Other ratios: each layer scaled to full size first.
    const Img& baseFull = fullRoom(base, E);
    scaleUp(mc, E.size(), maskFull_);
    if (!edge) {
        image::blendWithMask(image, baseFull, maskFull_, result_);
        return;
    }
    scaleUp(band_, E.size(), bandFull_);
    softFull_.create(E);
    scaleUp(soft_.px, E.size(), softFull_.px);
    compositeEdgeBlend(image, baseFull, maskFull_, bandFull_, &softFull_, false);
}

Img BackgroundStage::replaceBackground(const Img& image, const Img& mask, const std::optional<Placement>& placement,
                                       bool maskIsNew, const RoomSettings& st)
{
    return replaceBackground(image, mask, placement, maskIsNew, st,
                             maskWorkSize(image.extent.size(), blursOwnRoom(st)));
}

Img BackgroundStage::replaceBackground(const Img& image, const Img& mask, const std::optional<Placement>& placement,
                                       bool maskIsNew, const RoomSettings& st, cv::Size work)
{
    const cv::Rect E = image.extent;
    const double s = work.height / 1080.0;  // the mask work is tuned for 1080 rows
    fitMask(mask, work);
    tightenMask(image, st, s);
    const cv::Mat& mc = cutMask(placement, st, E);
    RoomLayer room = roomLayer(image, st, maskIsNew, work);
    addRoomExtras(st, E, room);
    const double e = st.edgeBlend;
    const bool edge = e > 0.01;
    const bool softLazy = edge && makeEdgeBand(mc, room, e, s, work != E.size());
    const bool direct = st.into && st.into->extent == E && st.into->px.data != image.px.data;
    if (direct)
        result_ = *st.into;
    composite(image, room, mc, edge, softLazy, st);
    Img out = result_;
    if (direct)
        result_ = Img();  // the caller's buffer is never written again from here
    return out;
}

}  // namespace facetta
