#include "facetta/looks/LookRenderer.h"

#include "facetta/engine/Timings.h"
#include "facetta/image/Geometry.h"
#include "platform/DispatchQueue.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>

namespace facetta {

namespace {

double length(QPointF v)
{
    return std::hypot(v.x(), v.y());
}

void appendTrimmed(std::vector<double>* list, double ms)
{
    if (!list)
        return;
    appendTiming(*list, ms);
}

bool finite(QPointF p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

}  // namespace

std::optional<Mesh> meshTrustedNear(const std::optional<Mesh>& mesh, QPointF m, double d)
{
    if (!mesh || !(mesh->presence > 0.5) || mesh->points.size() < 467)
        return std::nullopt;
    for (size_t i = 0; i < 467; ++i)
        if (!std::isfinite(mesh->points[i].x()) || !std::isfinite(mesh->points[i].y()))
            return std::nullopt;
    const QPointF mid = (mesh->point(Mesh::eyeOuterA) + mesh->point(Mesh::eyeOuterB)) / 2;
    if (!(length(mid - m) < 0.7 * d))
        return std::nullopt;
    return mesh;
}

std::optional<Mesh> meshTrustedByFace(const std::optional<Mesh>& mesh, const Face& face)
{
    return meshTrustedNear(mesh, face.eyeMid(), face.eyeDistance());
}

QPointF narrowSource(QPointF p, QPointF c, QPointF ax, double rx, double ry, double k)
{
    const QPointF q = p - c;
    const QPointF ax2(-ax.y(), ax.x());
    const double u = q.x() * ax.x() + q.y() * ax.y();
    const double v = q.x() * ax2.x() + q.y() * ax2.y();
    const double w = std::max(1 - u * u / (rx * rx) - v * v / (ry * ry), 0.0);
    return c + (u * (1 + k * w * w)) * ax + v * ax2;
}

cv::Rect lookArea(const Face& face, const cv::Rect& frame)
{
    const LookGeometry g = LookGeometry::of(face, frame);
    const double d = std::max(g.d, 1.0);
    const double half = std::max(0.85 * face.faceW, 1.6 * d) + 0.25 * d;
    const double upTo = 1.5 * d, downTo = (-g.F + 0.6) * d;
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (double a : {-half, half})
        for (double u : {upTo, -downTo}) {
            const QPointF p = g.m + a * g.ax + u * g.up;
            x0 = std::min(x0, p.x()), x1 = std::max(x1, p.x()), y0 = std::min(y0, p.y()), y1 = std::max(y1, p.y());
        }
    if (!std::isfinite(x0 + x1 + y0 + y1))
        return {};
    return image::integralExtent({x0, y0, x1 - x0, y1 - y0}) & frame;
}

LookRenderer::LookRenderer(std::function<MeshRunner*()> meshRunner,
                           std::function<std::unique_ptr<GlamNet>(bool old)> networks)
    : meshRunner_(std::move(meshRunner))
    , makeNetwork_(std::move(networks))
{
}

LookRenderer::~LookRenderer() = default;

// One frame's makeup mesh, found on the helper; the frame thread reads it once `found` is ready.
struct LookRenderer::MeshMakeup {
    std::optional<Mesh> mesh;
    double ms = 0;
    bool planned = false;  // the makeup's layers are to be made
    std::promise<void> found;
    std::atomic<int> nextLayer{0};
};

void LookRenderer::makeLayers(MeshMakeup& share)
{
    // Whichever thread is free takes the next layer: the helper as soon as the mesh is found, the
    // frame thread once its colour passes are done.
    for (int i; (i = share.nextLayer++) < 2;)
        makeup_.prepareLayer(i == 0);
}

void LookRenderer::apply(image::Img& picture, const Face& face, const Inputs& in, Timings timings)
{
    if (in.look == Look::none || picture.empty())
        return;
    if (in.look == Look::glamour || in.look == Look::old)
        applyNetwork(picture, face, in, timings);
    else
        applyRecipe(picture, face, in, timings);
}

void LookRenderer::applyNetwork(image::Img& picture, const Face& face, const Inputs& in, Timings timings)
{
    const bool old = in.look == Look::old;
    std::unique_ptr<GlamNet>& net = old ? oldNet_ : glamNet_;
    bool& tried = old ? oldTried_ : glamTried_;
    if (!tried) {
        tried = true;
        if (makeNetwork_)
            net = makeNetwork_(old);
    }
    MeshRunner* runner = meshRunner_ ? meshRunner_() : nullptr;
    if (!net || !runner)
        return;  // drawn by the all-zero recipe: unchanged
    const double d = face.eyeDistance();
    std::optional<Mesh> mesh;
    if (lookMesh_)
        mesh = meshTrustedNear(runner->predict(picture, meshFaceBox(*lookMesh_)), face.eyeMid(), d);
    if (!mesh)
        mesh = meshTrustedNear(runner->predict(picture, meshCropBox(face)), face.eyeMid(), d);
    lookMesh_ = mesh;
    if (!mesh)
        return;
    appendTrimmed(timings.meshMs, runner->lastMs());
    const double s = std::isfinite(in.strength) && in.strength >= 0 ? in.strength : 0;
    const double amount = old ? std::min(s, 1.5) : s / 1.5;
    points_.resize(mesh->points.size());
    for (size_t i = 0; i < points_.size(); ++i)
        points_[i] = QPointF(mesh->points[i].x(), mesh->points[i].y());
    net->apply(picture, points_, in.masculine, amount, in.now);
    appendTrimmed(timings.glamMs, net->lastMs());
}

void LookRenderer::narrow(QPointF c, QPointF ax, double rx, double ry, double k)
{
    narrowInPlace(work_, spare_, c, ax, rx, ry, k);
}

void LookRenderer::bump(QPointF centre, double radius, double scale)
{
    bumpInPlace(work_, spare_, centre, radius, scale);
}

void narrowInPlace(image::Img& work, image::Img& scratch, QPointF c, QPointF ax, double rx, double ry, double k)
{
    // The warp divides by both half-axes: a flat or broken ellipse is no warp at all.
    if (!(rx > 0) || !(ry > 0) || !std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(k) || !finite(c))
        return;
    const float cx = float(c.x()), cy = float(c.y()), ux = float(ax.x()), uy = float(ax.y());
    const float irx2 = float(1 / (rx * rx)), iry2 = float(1 / (ry * ry)), kk = float(k);
    // Outside the ellipse every pixel samples its own centre, which is itself: only the ellipse's
    // box (one pixel wider) is resampled, and written back in place.
    const double hx = std::hypot(rx * ax.x(), ry * ax.y()), hy = std::hypot(rx * ax.y(), ry * ax.x());
    const cv::Rect box = image::integralExtent({c.x() - hx - 1, c.y() - hy - 1, 2 * hx + 2, 2 * hy + 2}) &
                         work.extent;
    if (box.empty())
        return;
    image::warp(
        work, scratch, box,
        [=](cv::Point2f p) {
            const float qx = p.x - cx, qy = p.y - cy;
            const float u = qx * ux + qy * uy, v = -qx * uy + qy * ux;
            float w = 1 - u * u * irx2 - v * v * iry2;
            if (w <= 0)
                return p;
            const float su = u * (1 + kk * w * w);
            return cv::Point2f(cx + su * ux - v * uy, cy + su * uy + v * ux);
        },
        image::Edge::Clamp);
    image::Img target = image::crop(work, box);
    scratch.px.copyTo(target.px);
}

void bumpInPlace(image::Img& work, image::Img& scratch, QPointF centre, double radius, double scale)
{
    if (!(radius > 0) || !finite(centre) || !std::isfinite(radius) || scale == 0)
        return;
    image::bumpDistortionInPlace(work, scratch, {centre.x(), centre.y()}, radius, scale);
}

void LookRenderer::applyRecipe(image::Img& picture, const Face& face, const Inputs& in, Timings timings)
{
    const LookRecipe W = effectiveWeights(in.look, in.strength, in.masculine);
    const cv::Rect area = lookArea(face, picture.extent);
    if (area.empty())
        return;
    const LookGeometry g = LookGeometry::of(face, area);
    if (!(g.d > 0) || !std::isfinite(g.d) || !std::isfinite(g.F) || !std::isfinite(face.faceW))
        return;
    const double makeupSum = W.liner + W.brows + W.lipColour + W.underEye + W.blush + W.eyeShadow;
    const bool warps = W.faceSlim > 0.01 || W.noseSlim > 0.01 || W.jawShadow > 0.01 || W.eyeEnlarge > 0.01 ||
                       W.lipPlump > 0.01;
    if (!warps && makeupSum <= 0.01 && W.smoothing <= 0.01 && W.brightening <= 0.01 && W.contour <= 0.01)
        return;  // nothing to draw (strength 0): no copy, no mesh run

    image::copy(image::crop(picture, area), work_);
    if (W.faceSlim > 0.01)
        narrow(g.m + 0.62 * g.F * g.d * g.up, g.ax, 0.62 * face.faceW, 0.62 * face.faceW, 0.11 * W.faceSlim);
    if (W.noseSlim > 0.01)
        narrow(g.m + 0.3 * g.F * g.d * g.up, g.ax, 0.42 * g.d, 0.7 * g.d, 0.16 * W.noseSlim);
    if (W.jawShadow > 0.01)
        narrow(g.m + 0.72 * g.F * g.d * g.up, g.ax, 0.66 * face.faceW, 0.3 * face.faceW, -0.07 * W.jawShadow);
    if (W.eyeEnlarge > 0.01) {
        bump(face.eyeA, face.eyeW, 0.18 * W.eyeEnlarge);
        bump(face.eyeB, face.eyeW, 0.18 * W.eyeEnlarge);
    }
    if (W.lipPlump > 0.01)
        bump(face.mouth, 0.55 * g.mw, 0.07 * W.lipPlump);

    // The makeup mesh is found on the warped face, so the makeup lands where the features now are.
    // Finding it and painting the makeup's two layers need neither the colour passes nor their
    // result: a helper runs them beside the passes, and the frame thread joins in with the layers
    // once its passes are done.
    auto share = std::make_shared<MeshMakeup>();
    std::future<void> found, helped;
    // The helper reads this call's arguments: never leave while it runs, not even by an exception.
    struct Join {
        std::future<void>& f;
        ~Join()
        {
            if (f.valid())
                f.wait();
        }
    } join{helped};
    if (makeupSum > 0.01) {
        image::Img target = image::crop(picture, area);
        image::copy(work_, target);
        MeshRunner* runner = meshRunner_ ? meshRunner_() : nullptr;
        if (runner) {
            // The helper's loops (the mesh network's) run in the frame's group, whose threads are
            // awake while the frame thread runs its passes; a group of its own had to wake its second
            // thread for each of the network's many short loops, which cost about a millisecond and a
            // half a frame.
            if (!helper_)
                helper_ = std::make_unique<platform::DispatchQueue>("quillora.look", platform::QoS::userInteractive);
            found = share->found.get_future();
            auto task = std::make_shared<std::packaged_task<void()>>([this, share, runner, &picture, &face, &g, &W,
                                                                      area] {
                try {
                    trackMakeupMesh(*share, *runner, picture, face, g, W, area);
                } catch (...) {
                    share->found.set_exception(std::current_exception());
                    return;
                }
                share->found.set_value();
                if (share->planned)
                    makeLayers(*share);
            });
            helped = task->get_future();
            helper_->async([task] { (*task)(); });
        } else {
            lookMesh_.reset();
        }
    }

    passes_.buildMasks(face, g);
    passes_.smoothing(work_, W.smoothing, g);
    passes_.brightening(work_, W.brightening);
    passes_.contour(work_, W.contour, g);
    if (found.valid()) {
        found.get();
        if (share->planned)
            makeLayers(*share);
        helped.get();
        if (share->mesh)
            appendTrimmed(timings.meshMs, share->ms);
        lookMesh_ = share->mesh;
    }
    lastMakeupFromMesh_ = bool(share->mesh);
    if (share->mesh)
        makeup_.layOnto(work_);
    else
        passes_.fallbackMakeup(work_, face, W, g);
    image::Img target = image::crop(picture, area);
    image::copy(work_, target);
}

void LookRenderer::trackMakeupMesh(MeshMakeup& out, MeshRunner& runner, const image::Img& picture,
                                   const Face& face, const LookGeometry& g, const LookRecipe& W,
                                   const cv::Rect& area)
{
    if (lookMesh_)
        out.mesh = meshTrustedNear(runner.predict(picture, meshFaceBox(*lookMesh_)), g.m, g.d);
    if (!out.mesh)
        out.mesh = meshTrustedNear(runner.predict(picture, meshCropBox(face)), g.m, g.d);
    if (!out.mesh)
        return;
    out.ms = runner.lastMs();
    points_.resize(out.mesh->points.size());
    for (size_t i = 0; i < points_.size(); ++i)
        points_[i] = QPointF(out.mesh->points[i].x(), out.mesh->points[i].y());
    out.planned = makeup_.planLayers(points_, W, area);
}

}  // namespace facetta
