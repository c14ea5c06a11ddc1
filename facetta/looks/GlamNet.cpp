/*
 * Applies a face network's change to a live picture, one face and one frame at a time.
 * GlamNet::apply goes from mesh to a smoothed eye-line geometry, then to a crop, a network run, a
 * steadied difference, a mask, and finally the blend into the picture. The matrix T, from picture
 * to square, and its inverse tie these steps together: the crop is sampled through the inverse,
 * while mask and blend use T itself. The steps rely on state from the previous frame, so frames
 * must come in time order; a gap of more than 0.3 seconds starts the steadying afresh. A model is
 * first loaded and wrapped by loadLookNetwork, then handed to GlamNet::make.
 */
#include "facetta/looks/GlamNet.h"

#include "facetta/faces/Inference.h"
#include "facetta/faces/MeshTables.h"
#include "facetta/image/Bands.h"
#include "facetta/image/Geometry.h"
#include "platform/Env.h"
#include "platform/Log.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace facetta {

namespace {

constexpr int kSide = GlamNet::side;
// 256 × 256 × 4 = 262144. It serves as the byte count of the previous crop and also as the element
// count of the float buffers, which share the same four-per-pixel layout.
constexpr size_t kBytes = size_t(kSide) * kSide * 4;

// Mesh point indices whose bounding boxes place the ellipses in drawMask. The highest index in
// these tables is 466, which is why apply insists on 467 points.
const int noseRegion[] = {6, 197, 195, 5, 4, 1, 2, 98, 327, 48, 278, 64, 294, 129, 358};
const int eyeRegions[2][16] = {{33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246},
                               {263, 249, 390, 373, 374, 380, 381, 382, 362, 398, 384, 385, 386, 387, 388, 466}};

// The steadying switches, read once per process on first use.
struct Tuning {
    double eyes = platform::envNumber("QV_GLAM_EYES", 0.5);
    // hold, gain and floor shape the steadying rate in apply: hold is the rate for a still pixel,
    // floor the change (as a share of 255) that counts as still, gain the slope above it. With the
    // defaults the rate reaches 1 at a change of 0.06 + 0.88 / 8 = 0.17, about 43 levels.
    float hold = float(platform::envNumber("QV_GLAM_HOLD", 0.12));
    float gain = float(platform::envNumber("QV_GLAM_GAIN", 8));
    float floor = float(platform::envNumber("QV_GLAM_FLOOR", 0.06));
    double blink = platform::envNumber("QV_GLAM_BLINK", 0.65);
};

const Tuning& tuning()
{
    static const Tuning t;
    return t;
}

double dist(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

class OnnxLookNetwork : public LookNetwork {
public:
    explicit OnnxLookNetwork(std::unique_ptr<Inference> inference)
        : inference_(std::move(inference))
    {
    }
    bool takesMasculine() const override { return inference_->hasScalarInput("masculine"); }
    bool run(const cv::Mat& crop, std::optional<float> masculine, cv::Mat& out) override
    {
        // The scalar has to be in place before the run that uses it; without a value the input is
        // left alone.
        if (masculine)
            inference_->setScalarInput("masculine", *masculine);
        return inference_->run(crop) && inference_->outputPicture(0, out);
    }

private:
    std::unique_ptr<Inference> inference_;
};

}  // namespace

std::unique_ptr<LookNetwork> loadLookNetwork(const std::filesystem::path& folder, const std::string& file)
{
    std::string error;
    auto inference = Inference::load(folder, models::lookNet(file), &error);
    if (inference) {
        cv::Mat out;
        // Asking for the picture here, before any frame is run, turns a network with the wrong
        // output into a load failure with its own message. When the load itself failed, the
        // message filled in by Inference::load is logged instead.
        if (inference->outputPicture(0, out))
            return std::make_unique<OnnxLookNetwork>(std::move(inference));
        error = "The model " + (folder / file).string() + " does not give a 256x256 picture";
    }
    platform::log(platform::Category::faces, platform::Level::warning, error);
    return nullptr;
}

GlamDevice glamDeviceFromEnvironment()
{
    const auto text = platform::envText("QV_GLAM_DEVICE");
    if (text == "cpu")
        return GlamDevice::cpu;
    if (text == "gpu")
        return GlamDevice::gpu;
    if (text == "ane")
        return GlamDevice::ane;
    return GlamDevice::all;
}

std::unique_ptr<GlamNet> GlamNet::make(std::unique_ptr<LookNetwork> network, std::optional<double> eyeShare,
                                       double noseShare)
{
    if (!network)
        return nullptr;
    glamDeviceFromEnvironment();  // every choice runs on OpenCV's CPU target
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<GlamNet>(new GlamNet(std::move(network), eyeShare.value_or(tuning().eyes), noseShare));
}

GlamNet::GlamNet(std::unique_ptr<LookNetwork> network, double eyeShare, double noseShare)
    : debugOut([](const std::string& line) { std::cout << line << std::endl; })
    , network_(std::move(network))
    , eyeShare_(eyeShare)
    , noseShare_(noseShare)
    , debug_(platform::envOnOnlyWhenOne("QV_GLAM_DEBUG"))
{
    crop_.create(kSide, kSide, CV_8UC4);
}

bool GlamNet::apply(image::Img& picture, std::span<const QPointF> mesh, bool masculine, double strength, double now)
{
    // Written as a negated comparison so that a NaN strength is refused too.
    if (!(strength > 0.005) || picture.empty() || mesh.size() < 467)
        return false;
    // A single NaN or infinity would spread through the matrix into the crop and the state kept
    // for later frames, so the frame is dropped before anything is touched.
    for (size_t i = 0; i < 467; ++i)
        if (!std::isfinite(mesh[i].x()) || !std::isfinite(mesh[i].y()))
            return false;
    const auto started = std::chrono::steady_clock::now();

    // Geometry: the eye line and a centre moved a third of an eye span towards the mouth.
    const QPointF A = mesh[33], B = mesh[263];
    Geom g;
    g.e = dist(A, B);
    // Also keeps the divisions by the eye span below away from zero.
    if (g.e <= 12)
        return false;
    g.roll = std::atan2(B.y() - A.y(), B.x() - A.x());
    // With y up and a level eye line, the offset is (0, −0.35 e): 35 pixels down for an eye span
    // of 100. The sine and cosine turn that offset with the head.
    g.c = (A + B) / 2 + QPointF(0.35 * g.e * std::sin(g.roll), -0.35 * g.e * std::cos(g.roll));
    // Smooths the square's placement against the last one. m is the largest of the relative shift,
    // the relative size change and the roll change in radians. Up to 0.015 only 15% of the step is
    // taken, which damps mesh jitter; m = 0.05 gives 0.15 + 12 × 0.035 = 0.57, and from about
    // 0.086 the new placement is taken whole, so real movement does not lag.
    if (geom_ && now - lastRun_ < 0.3 && platform::envOnUnlessZero("QV_GLAM_GEOM")) {
        const Geom& o = *geom_;
        const double m = std::max({dist(o.c, g.c) / g.e, std::abs(g.e - o.e) / g.e, std::abs(g.roll - o.roll)});
        const double a = std::min(0.15 + 12 * std::max(m - 0.015, 0.0), 1.0);
        g.c = o.c + (g.c - o.c) * a;
        g.e = o.e + (g.e - o.e) * a;
        g.roll = o.roll + (g.roll - o.roll) * a;
    }
    geom_ = g;

    // Picture -> square (y up): move by −c, turn by −roll, scale, move to the middle.
    const double k = kSide / (2.7 * g.e);
    // The square spans 2.7 eye spans: for e = 100 it covers 270 picture pixels at k of about 0.95.
    const double cr = std::cos(-g.roll), sr = std::sin(-g.roll);
    // The last column is chosen so that g.c lands exactly on the square's middle, (128, 128).
    const cv::Matx23d T(k * cr, -k * sr, kSide / 2.0 - k * (cr * g.c.x() - sr * g.c.y()), k * sr, k * cr,
                        kSide / 2.0 - k * (sr * g.c.x() + cr * g.c.y()));
    const cv::Matx23d Ti = image::affineInverse(T);

    // The crop, rows top first, edge pixels extended.
    image::detail::forBands(kSide, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            auto* d = crop_.ptr<std::uint8_t>(r);
            // Turns a top-first row into the y-up centre of that row: row 0 is 255.5, row 255 is
            // 0.5.
            const double qy = kSide - r - 0.5;
            for (int c = 0; c < kSide; ++c) {
                const double qx = c + 0.5;
                const double px = Ti(0, 0) * qx + Ti(0, 1) * qy + Ti(0, 2),
                             py = Ti(1, 0) * qx + Ti(1, 1) * qy + Ti(1, 2);
                const cv::Vec4f v = image::sampleBilinear(picture, float(px), float(py), image::Edge::Clamp);
                // Undoes the premultiplication so the network sees full colours; nearly
                // transparent samples become black instead of being divided by almost nothing.
                const float a = v[3] > 0.5f ? 255.f / v[3] : 0.f;
                for (int ch = 0; ch < 3; ++ch)
                    d[4 * c + ch] = image::detail::toByte(v[ch] * a);
                d[4 * c + 3] = 255;
            }
        }
    });

    std::optional<float> masc;
    if (network_->takesMasculine())
        masc = masculine ? 1.f : 0.f;
    // Leaving here keeps the steadied difference, the previous crop and lastRun_ as they were, so
    // repeated failures age into a fresh start.
    if (!network_->run(crop_, masc, out_) || out_.rows != kSide || out_.cols != kSide || out_.type() != CV_8UC4)
        return false;

    // Must be worked out before lastRun_ is updated below.
    const bool fresh = prevX_.size() != kBytes || now - lastRun_ > 0.3;

    // Blinks: the lid opening against its resting value.
    const double lid = dist(mesh[159], mesh[145]) + dist(mesh[386], mesh[374]);
    const double width = dist(mesh[33], mesh[133]) + dist(mesh[263], mesh[362]);
    // Dividing by the eye widths makes the opening independent of face size.
    const double h = width > 1 ? lid / width : lid;
    if (fresh || openRest_ == 0)
        openRest_ = h;
    // Example: a resting opening of 0.30 gives a limit of 0.195. The resting value climbs by 20%
    // of the gap but sinks by only 1%, and stays put while the lids are below the limit, so a
    // blink hardly lowers it.
    const double shut = openRest_ * tuning().blink;
    if (h < shut) {
        // Counts down on the open frames: the first one leaves 1 and is still held, the second
        // leaves 0 and is released. The freeze therefore outlasts the blink by one frame.
        holdLeft_ = 2;
    } else {
        openRest_ += (h - openRest_) * (h > openRest_ ? 0.2 : 0.01);
        holdLeft_ = std::max(holdLeft_ - 1, 0);
    }
    bool hold = false;
    // A fresh start is never held, as there is no earlier difference to hold on to. The zeros are
    // not blended in either, because the rate is then 1.
    if (fresh) {
        prevX_.assign(kBytes, 0);
        steady_.assign(kBytes, 0.f);
    } else {
        hold = (h < shut || holdLeft_ > 0) && platform::envOnUnlessZero("QV_GLAM_BLINKHOLD");
    }
    lastRun_ = now;
    if (debug_ && prevRaw_.size() != kBytes)
        prevRaw_.assign(kBytes, 0.f);

    // Steadying, one pass over the square.
    const Tuning& t = tuning();
    double rawSum = 0, steadySum = 0, sizeSum = 0, moveSum = 0;
    for (int r = 0; r < kSide; ++r) {
        const std::uint8_t* x = crop_.ptr<std::uint8_t>(r);
        const std::uint8_t* o = out_.ptr<std::uint8_t>(r);
        std::uint8_t* px = prevX_.data() + size_t(r) * kSide * 4;
        float* s = steady_.data() + size_t(r) * kSide * 4;
        float* raw = debug_ ? prevRaw_.data() + size_t(r) * kSide * 4 : nullptr;
        for (int c = 0; c < kSide; ++c, x += 4, o += 4, px += 4, s += 4) {
            // The strongest channel decides, so a change in one colour alone is enough to speed
            // the pixel up.
            const int change = std::max({std::abs(x[0] - px[0]), std::abs(x[1] - px[1]), std::abs(x[2] - px[2])});
            // Example with the defaults: a change of 30 levels is 0.118, giving 0.12 + 8 × 0.058 =
            // 0.58, so the pixel covers 58% of the way to the new difference. Changes up to 15
            // levels stay at 0.12.
            float rate;
            if (fresh)
                rate = 1.f;
            else if (hold)
                rate = 0.f;
            else
                rate = std::min(t.hold + t.gain * std::max(change / 255.f - t.floor, 0.f), 1.f);
            // steady holds R, G, B; the crop is B, G, R.
            for (int ch = 0; ch < 3; ++ch) {
                const int b = 2 - ch;
                const float d = (o[b] - x[b]) / 255.f;
                const float old = s[ch];
                s[ch] = old + (d - old) * rate;
                if (raw) {
                    float& pr = raw[4 * c + ch];
                    rawSum += std::abs(d - pr);
                    steadySum += std::abs(s[ch] - old);
                    sizeSum += std::abs(d);
                    pr = d;
                }
            }
            s[3] = 1.f;
            // Stored on held frames as well, so change is measured from one processed frame to the
            // next.
            px[0] = x[0], px[1] = x[1], px[2] = x[2];
            if (raw)
                moveSum += change;
        }
    }
    if (debug_) {
        // 196608 is 256 × 256 × 3, one term per colour channel, and the result is in 8-bit levels.
        // The movement sum has one term per pixel, hence 65536.
        const double sv = steadySum * 255 / 196608;
        dbg_.raw += rawSum * 255 / 196608;
        dbg_.steady += sv;
        dbg_.size += sizeSum * 255 / 196608;
        dbg_.move += moveSum / 65536;
        ++dbg_.frames;
        // The tail set below counts the three frames after a hold as part of the blink, so the
        // catch-up jump on release lands in the blink figures. It is tested before being updated.
        if (h < shut || holdLeft_ > 0 || blinkTail_ > 0) {
            ++dbgBlink_.frames;
            dbgBlink_.steady += sv;
        } else {
            ++dbgBlink_.otherFrames;
            dbgBlink_.other += sv;
        }
        blinkTail_ = (h < shut || holdLeft_ > 0) ? 3 : std::max(blinkTail_ - 1, 0);
        if (dbg_.frames >= 60)
            writeDebug(shut);
    }

    // Uses this frame's mesh with the smoothed T, so the mask follows the face even where the
    // square lags behind it.
    drawMask(T, mesh);

    // Add the masked difference onto the picture where the square lands.
    const cv::Rect2d land = image::affineBounds(Ti, cv::Rect2d(0, 0, kSide, kSide));
    // Clipping to the picture's extent keeps the row pointers below inside its pixels.
    const cv::Rect area = image::integralExtent(land) & picture.extent;
    const float s = float(std::min(strength, 1.0));
    image::detail::forBands(area.height, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            // Bands count rows from the top of the area while y grows upwards.
            const int y = area.y + area.height - 1 - r;
            std::uint8_t* p = picture.row(y) + 4 * (area.x - picture.extent.x);
            for (int xi = area.x; xi < area.x + area.width; ++xi, p += 4) {
                const double fx = xi + 0.5, fy = y + 0.5;
                const double qx = T(0, 0) * fx + T(0, 1) * fy + T(0, 2);
                const double qy = T(1, 0) * fx + T(1, 1) * fy + T(1, 2);
                // Matrix position in the square's rows (top first), pixel centres at integers.
                const double mc = qx - 0.5, mr = kSide - qy - 0.5;
                // Positions up to one pixel outside pass, since they still touch an edge pixel;
                // their missing neighbours count as zero, which fades the border out.
                if (mc <= -1 || mr <= -1 || mc >= kSide || mr >= kSide)
                    continue;
                // floor is needed because a plain cast would turn −0.5 into 0 instead of −1.
                const int c0 = int(std::floor(mc)), r0i = int(std::floor(mr));
                const float ax = float(mc - c0), ay = float(mr - r0i);
                float m = 0, d[3] = {0, 0, 0};
                for (int q = 0; q < 4; ++q) {
                    const int cc = c0 + (q & 1), rr = r0i + (q >> 1);
                    if (cc < 0 || rr < 0 || cc >= kSide || rr >= kSide)
                        continue;  // zero outside the square
                    const float wgt = ((q & 1) ? ax : 1 - ax) * ((q >> 1) ? ay : 1 - ay);
                    m += wgt * mask_.at<float>(rr, cc);
                    const float* sv = steady_.data() + (size_t(rr) * kSide + size_t(cc)) * 4;
                    d[0] += wgt * sv[0], d[1] += wgt * sv[1], d[2] += wgt * sv[2];
                }
                const float amount = m * s;
                if (amount <= 0.f || p[3] == 0)
                    continue;
                const float a = p[3] / 255.f;
                // d is R, G, B; the pixel is B, G, R, premultiplied.
                for (int ch = 0; ch < 3; ++ch) {
                    // Works on the colour without its alpha, then multiplies it back, leaving
                    // alpha unchanged. Example: value 64 at alpha 128 is 0.5; a difference of 0.2
                    // at amount 0.5 makes it 0.6, stored as about 77.
                    const float f = p[ch] / (255.f * a);
                    const float v = std::clamp(f + d[2 - ch] * amount, 0.f, 1.f);
                    p[ch] = image::detail::toByte(v * a * 255.f);
                }
            }
        }
    });

    lastMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return true;
}

// Builds the blend weights for the square: the filled face oval, capped by the nose and eye
// shares, then blurred. Depends on apply having checked the mesh size and values.
void GlamNet::drawMask(const cv::Matx23d& T, std::span<const QPointF> mesh)
{
    // Square pixels with rows top first.
    auto toRows = [&](int i) {
        const QPointF p = mesh[size_t(i)];
        const double qx = T(0, 0) * p.x() + T(0, 1) * p.y() + T(0, 2);
        const double qy = T(1, 0) * p.x() + T(1, 1) * p.y() + T(1, 2);
        return cv::Point2d(qx, kSide - qy);
    };
    constexpr int shift = 4;  // sub-pixel bits for OpenCV's drawing
    // Coordinates go to OpenCV in sixteenths of a pixel, matching shift: 10.25 becomes 164.
    auto fixed = [](cv::Point2d p) { return cv::Point(int(std::lround(p.x * 16)), int(std::lround(p.y * 16))); };

    cv::Mat poly(kSide, kSide, CV_8U, cv::Scalar(0));
    std::vector<cv::Point2d> oval;
    cv::Point2d mean(0, 0);
    for (int i : faceOvalIndices()) {
        oval.push_back(toRows(i));
        mean += oval.back();
    }
    mean *= 1.0 / double(oval.size());
    std::vector<cv::Point> ovalPts;
    // Pulls the outline 5% towards its mean point, so less of the later blur spreads past the
    // face.
    for (const auto& p : oval)
        ovalPts.push_back(fixed(mean + (p - mean) * 0.95));
    cv::fillPoly(poly, std::vector<std::vector<cv::Point>>{ovalPts}, cv::Scalar(255), cv::LINE_8, shift);

    // Starts at full share everywhere. Ellipses overwrite rather than multiply, so where the two
    // regions overlap the eyes, drawn last, win over the nose.
    cv::Mat shares(kSide, kSide, CV_8U, cv::Scalar(255));
    auto ellipse = [&](cv::Point2d centre, double w, double h, double share) {
        cv::ellipse(shares, fixed(centre), cv::Size(int(std::lround(w / 2 * 16)), int(std::lround(h / 2 * 16))), 0, 0,
                    360, cv::Scalar(std::round(std::clamp(share, 0.0, 1.0) * 255)), cv::FILLED, cv::LINE_8, shift);
    };
    auto box = [&](std::span<const int> idx) {
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        for (int i : idx) {
            const cv::Point2d p = toRows(i);
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
        return cv::Rect2d(x0, y0, x1 - x0, y1 - y0);
    };
    if (noseShare_ < 0.999) {
        const cv::Rect2d b = box(noseRegion);
        ellipse({b.x + b.width / 2, b.y + b.height / 2}, 1.24 * b.width, 1.12 * b.height, noseShare_);
    }
    if (eyeShare_ < 0.999)
        for (const auto& eye : eyeRegions) {
            // Both ellipse sizes come from the box width, so closing lids do not flatten it. A box
            // 60 wide gives an ellipse 102 by 72, centred 7.2 rows higher.
            const cv::Rect2d b = box(eye);
            // Centred a little above the eye box (by 0.12 of its width), towards the brows; rows grow downwards.
            ellipse({b.x + b.width / 2, b.y + b.height / 2 - 0.12 * b.width}, 1.7 * b.width, 1.2 * b.width,
                    eyeShare_);
        }
    // The minimum keeps zero outside the oval and applies the shares inside it; an eye share of
    // 0.5 becomes 128 of 255.
    cv::min(poly, shares, poly);
    poly.convertTo(mask_, CV_32F, 1.0 / 255);
    // The empty size lets OpenCV derive the kernel from sigma, about 5.7 pixels. Replicating the
    // border avoids a false fade where the oval reaches the square's edge.
    cv::GaussianBlur(mask_, mask_, cv::Size(), kSide / 45.0, kSide / 45.0, cv::BORDER_REPLICATE);
}

// The fixed division by 60 holds because apply calls this as soon as the frame count reaches 60
// and the sums are cleared here. The blink figures are not cleared, so they are averages since the
// object was made; max(1, …) covers the case of no such frames yet.
void GlamNet::writeDebug(double)
{
    char line[256];
    std::snprintf(line, sizeof line,
                  "  glam change: size %.2f | frame-to-frame raw %.2f  steadied %.2f | picture's own movement %.2f",
                  dbg_.size / 60, dbg_.raw / 60, dbg_.steady / 60, dbg_.move / 60);
    debugOut(line);
    dbg_ = {};
    std::snprintf(line, sizeof line, "  glam blinks: %d frames, steadied jump %.2f | other frames %d, %.2f",
                  dbgBlink_.frames, dbgBlink_.steady / std::max(1, dbgBlink_.frames), dbgBlink_.otherFrames,
                  dbgBlink_.other / std::max(1, dbgBlink_.otherFrames));
    debugOut(line);
}

}  // namespace facetta
