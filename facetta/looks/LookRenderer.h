#pragma once
// The look stage: draws the chosen look on the main face of a frame, in place. Recipe looks are
// narrowing warps, bumps, colour passes and makeup (from a trusted mesh, or soft ellipses without
// one); the glamour and old-age looks go through their networks. All work is limited to the face's
// box plus the warp and blur margin and written back into the frame.
// Frame queue only; one object per engine keeps the look's state (the last trusted mesh, the networks).
// A recipe look's mesh run and makeup layers go to a helper thread of the object's own while the
// frame thread runs the colour passes; apply returns only once the helper is done.

#include "facetta/core/Look.h"
#include "facetta/faces/Face.h"
#include "facetta/faces/FaceMesh.h"
#include "facetta/image/Img.h"
#include "facetta/looks/ColourPasses.h"
#include "facetta/looks/GlamNet.h"
#include "facetta/looks/LookRecipe.h"
#include "facetta/looks/Makeup.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
class DispatchQueue;
}

namespace facetta {

// Runs the face-mesh network on a crop of the picture.
class MeshRunner {
public:
    virtual ~MeshRunner() = default;
    virtual std::optional<Mesh> predict(const image::Img& picture, const MeshBox& box) = 0;
    virtual double lastMs() const = 0;
};

// The mesh when it can be trusted for a face with eye midpoint m and eye distance d: its presence is
// above 0.5, it has at least 467 finite points, and its outer eye corners' midpoint lies within 0.7 d
// of m.
std::optional<Mesh> meshTrustedNear(const std::optional<Mesh>& mesh, QPointF m, double d);
std::optional<Mesh> meshTrustedByFace(const std::optional<Mesh>& mesh, const Face& face);

// The source position the narrowing warp samples for output position p.
QPointF narrowSource(QPointF p, QPointF c, QPointF ax, double rx, double ry, double k);

// The narrowing warp (narrowSource's mapping) and the kit's bump distortion applied to `work` in
// place: only the ellipse's or circle's box is resampled (into `scratch`) and written back, since
// every pixel outside it samples itself. A half-axis or radius that is not positive and finite
// changes nothing.
void narrowInPlace(image::Img& work, image::Img& scratch, QPointF c, QPointF ax, double rx, double ry, double k);
void bumpInPlace(image::Img& work, image::Img& scratch, QPointF centre, double radius, double scale);

// The part of the frame a recipe look can change: the face with its warp and blur margin.
cv::Rect lookArea(const Face& face, const cv::Rect& frame);

// Where the renderer appends its timings (milliseconds, the last 120 kept).
struct LookTimings {
    std::vector<double>* meshMs = nullptr;
    std::vector<double>* glamMs = nullptr;
};

class LookRenderer {
public:
    struct Inputs {
        Look look = Look::none;
        double strength = 1;
        bool masculine = false;
        double now = 0;  // clock, seconds
    };
    using Timings = LookTimings;

    // `networks` makes the glamour (false) or old-age (true) network on first use; none means that
    // look has no network.
    LookRenderer(std::function<MeshRunner*()> meshRunner, std::function<std::unique_ptr<GlamNet>(bool old)> networks);
    ~LookRenderer();

    // Draws the look on `picture` in place.
    void apply(image::Img& picture, const Face& face, const Inputs& in, Timings timings = {});

    const std::optional<Mesh>& lookMesh() const { return lookMesh_; }
    ColourPasses& passes() { return passes_; }
    // Whether the last recipe frame painted its makeup from a mesh (true) or from ellipses (false).
    bool lastMakeupFromMesh() const { return lastMakeupFromMesh_; }

private:
    void applyNetwork(image::Img& picture, const Face& face, const Inputs& in, Timings timings);
    void applyRecipe(image::Img& picture, const Face& face, const Inputs& in, Timings timings);
    void narrow(QPointF c, QPointF ax, double rx, double ry, double k);
    void bump(QPointF centre, double radius, double scale);
    struct MeshMakeup;
    // The makeup mesh tracked on the warped picture and, when trusted, the mesh makeup planned for
    // `area`. Reads `picture` and the last trusted mesh; writes only the makeup painter.
    void trackMakeupMesh(MeshMakeup& out, MeshRunner& runner, const image::Img& picture, const Face& face,
                         const LookGeometry& g, const LookRecipe& W, const cv::Rect& area);
    void makeLayers(MeshMakeup& share);

    std::function<MeshRunner*()> meshRunner_;
    std::function<std::unique_ptr<GlamNet>(bool)> makeNetwork_;
    std::unique_ptr<GlamNet> glamNet_, oldNet_;
    bool glamTried_ = false, oldTried_ = false;
    std::optional<Mesh> lookMesh_;
    image::Img work_, spare_;
    ColourPasses passes_;
    MakeupPainter makeup_;
    std::vector<QPointF> points_;
    bool lastMakeupFromMesh_ = false;
    // Tracks the makeup mesh and makes the makeup layers (sharing them with the frame thread) while
    // the frame thread runs the colour passes, which need neither; made on first use.
    std::unique_ptr<platform::DispatchQueue> helper_;
};

}  // namespace facetta
