/*
 * Connects the 3D head models to the filter engine and lays a drawn model over a wearer's picture.
 * installHeadStages fills the engine's model hooks and adds the mesh stage before the model stage,
 * because the first leaves the face mesh in ctx.bareMesh and the second does nothing without it.
 * Drawing then runs from the face light through the model's own poseAndDraw to a coloured copy,
 * the pasted mouth and the blend onto the canvas. Picture coordinates here have y up, while the
 * pixel rows of a drawn model run top first, so the loops over rows turn them over.
 */
#include "facetta/heads/HeadStages.h"

#include "facetta/engine/Timings.h"
#include "facetta/faces/FaceLight.h"
#include "facetta/faces/FaceMesh.h"
#include "facetta/faces/Inference.h"
#include "facetta/heads/HeadSwitches.h"
#include "facetta/image/Colour.h"
#include "facetta/image/Masks.h"
#include "facetta/image/OverInPlace.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace facetta::heads {

namespace {

// Face brightness: the face paint's measure (between the cheeks, lip to eye), at most every 6 frames.
void measureFaceLight(FrameContext& ctx, FaceLight& light, const image::Img& camera, const Mesh& mesh)
{
    // The brightness and the frame it was taken at are handed over from `light`, so skipping
    // frames works only when the caller passes the same FaceLight again.
    std::vector<QVector3D> points(mesh.points.begin(), mesh.points.end());
    facetta::measureFaceLight(light.lum, light.lumAt, ctx.frameIndex, camera, points);
}

std::vector<vec3> meshPoints(const Mesh& mesh)
{
    std::vector<vec3> pts;
    pts.reserve(mesh.points.size());
    for (const auto& p : mesh.points)
        pts.emplace_back(p.x(), p.y(), p.z());
    return pts;
}

}  // namespace

float lightFromFaceLum(double paintLum)
{
    // Brightness 0.31 gives 0.5, and 0.62 or more gives 1. Zero, a negative value or NaN takes the
    // fallback, which equals 0.6 / 0.62, as if 0.6 had been measured.
    return float(std::min(1.0, paintLum > 0 ? paintLum / 0.62 : 0.9677419354838709));
}

bool headModelIsHat(const HeadModel& model)
{
    // A model that brings a suggested fit does not count as a hat, even when it is not marked as a
    // head.
    return !model.isHead && !model.suggestedFit;
}

void colourByFit(std::uint8_t* rgba, int w, int h, const ModelFit& fit)
{
    // Steps within 0.01 of zero are skipped, so a neutral fit leaves the bytes exactly as they
    // were. A NaN fails the comparison and is skipped too.
    const bool bright = std::fabs(fit.bright) > 0.01, warm = std::fabs(fit.warm) > 0.01,
               colour = std::fabs(fit.colour) > 0.01, tan = std::fabs(fit.tan) > 0.01;
    if ((!bright && !warm && !colour && !tan) || w <= 0 || h <= 0)
        return;
    // The image kit's ops, as the bodies use them, so a fit looks the same on a head and on a body.
    // They read BGRA: swap the drawing's red and blue there and back.
    cv::Mat pixels(h, w, CV_8UC4, rgba);
    // The Mat wraps the caller's memory. Size and type stay the same through the conversion, so
    // OpenCV writes in place and the result needs no copying back.
    cv::cvtColor(pixels, pixels, cv::COLOR_RGBA2BGRA);
    image::Img img = image::Img::wrap(pixels);
    if (bright)
        image::exposureAdjust(img, img, float(fit.bright));
    // Warmth moves the target away from 6500: a fit of 1 asks for 5000, a fit of -1 for 8000.
    if (warm)
        image::temperatureAndTint(img, img, {6500, 0}, {float(6500 - 1500 * fit.warm), 0});
    // The fit is an offset from the factor 1: 0.25 passes 1.25 and -1 passes 0.
    if (colour)
        image::colorControls(img, img, float(1 + fit.colour));
    if (tan)
        tanned(img, fit.tan, img);
    cv::cvtColor(pixels, pixels, cv::COLOR_BGRA2RGBA);
}

namespace {

// The camera's premultiplied BGRA at a picture point (bilinear between pixel centres); clear outside.
std::array<float, 4> cameraAt(const image::Img& camera, double x, double y)
{
    std::array<float, 4> out{0, 0, 0, 0};
    // Pixel centres lie at half coordinates. x = 10.5 gives fx = 10 and reads pixel 10 alone; x =
    // 11 gives 10.5 and mixes pixels 10 and 11 equally.
    const double fx = x - 0.5, fy = y - 0.5;
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const float ax = float(fx - x0), ay = float(fy - y0);
    const cv::Rect& e = camera.extent;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            const int px = x0 + dx, py = y0 + dy;
            // A neighbour outside the picture adds nothing and the weights are not rescaled, so
            // the colour and alpha fade out together across the picture's edge.
            if (px < e.x || py < e.y || px >= e.x + e.width || py >= e.y + e.height)
                continue;
            const float wgt = (dx ? ax : 1 - ax) * (dy ? ay : 1 - ay);
            // The row is asked for by its picture coordinate, but the column has to be counted
            // from the extent's left edge.
            const std::uint8_t* p = camera.row(py) + 4 * (px - e.x);
            for (int c = 0; c < 4; ++c)
                out[std::size_t(c)] += wgt * float(p[c]);
        }
    return out;
}

}  // namespace

void pasteWearersMouth(std::uint8_t* rgba, const HeadModel::Drawn& drawn, const HeadModel& model,
                       const image::Img& camera, std::span<const vec3> mesh, std::int64_t frameIndex)
{
    if (!model.mouthSpot || !model.mouthOpening || mesh.size() <= 467 || camera.empty())
        return;
    const auto& opening = *model.mouthOpening;
    const cv::Point2d A(mesh[61].x, mesh[61].y), B(mesh[291].x, mesh[291].y), U(mesh[0].x, mesh[0].y),
        D(mesh[17].x, mesh[17].y);
    const double w = cv::norm(B - A), h = cv::norm(D - U);
    // Written as a negation so that a NaN width from a broken mesh also leaves here, before the
    // division by w.
    if (!(w > 4))
        return;
    // The roll is folded into -90 to 90 degrees: corners that appear in swapped order give 180,
    // which becomes 0. The ellipse below looks the same after a half turn, so the fold does not
    // change its mask.
    double angle = std::atan2(B.y - A.y, B.x - A.x);
    if (angle > std::numbers::pi / 2)
        angle -= std::numbers::pi;
    else if (angle < -std::numbers::pi / 2)
        angle += std::numbers::pi;
    const cv::Point2d centre = ((A + B) * 0.5 + (U + D) * 0.5) * 0.5;
    const cv::Point2d spot(model.mouthSpot->x, model.mouthSpot->y);
    // The scale follows the model's mouth only within limits. A spot 60 wide over a mouth 50 wide
    // gives 1.2; a spot 100 wide would give 2 and is held at 1.3.
    const double k = std::clamp(model.mouthSpot->width / w, 0.7, 1.3);
    if (switches().modelProf && frameIndex % 30 == 0)
        std::printf("PASTE w %.0f h %.0f head %.0f k %.2f roll %.2f from %.0f,%.0f to %.0f,%.0f frame %.0fx%.0f\n", w,
                    h, model.mouthSpot->width, k, angle, centre.x, centre.y, spot.x, spot.y, double(camera.width()),
                    double(camera.height()));
    // The soft ellipse about the wearer's mouth: opaque within 0.9 of its radius, clear at its rim.
    const double rx = 0.75 * w, ry = 0.85 * std::max(h, 0.25 * w), inner = 0.9 * rx;
    // For w = 100, rx is 75 and the opaque part reaches 67.5. The height counts as at least a
    // quarter of the width, so a closed mouth still gets ry = 21.25 and the division by ry below
    // stays finite.
    const double ca = std::cos(angle), sa = std::sin(angle);
    const cv::Mat& grey = opening.grey;
    // Turned by the angle and back, the piece is only scaled about the wearer's mouth and moved to the
    // model's: a model pixel q shows the camera at centre + (q - spot) / k.
    for (int r = 0; r < grey.rows; ++r) {
        // The mask is stored top row first: with y0 = 10 and 5 rows, r = 0 is picture row 14 and r
        // = 4 is row 10.
        const int y = opening.y0 + grey.rows - 1 - r;  // picture row, y up
        if (y < drawn.y0 || y >= drawn.y0 + drawn.h)
            continue;
        const std::uint8_t* g = grey.ptr<std::uint8_t>(r);
        // The same turn for the drawing: picture row drawn.y0 is the last row of the buffer.
        std::uint8_t* row = rgba + std::size_t(drawn.y0 + drawn.h - 1 - y) * std::size_t(drawn.w) * 4;
        for (int c = 0; c < grey.cols; ++c) {
            const int x = opening.x0 + c;
            if (g[c] == 0 || x < drawn.x0 || x >= drawn.x0 + drawn.w)
                continue;
            std::uint8_t* d = row + 4 * std::size_t(x - drawn.x0);
            if (d[3] == 0)
                continue;  // the mouth shows only where the model is
            // With k = 1.2, a model pixel 12 to the right of the spot shows the camera 10 to the
            // right of the wearer's mouth.
            const cv::Point2d p = centre + (cv::Point2d(x + 0.5, y + 0.5) - spot) / k;
            const double lx = (p.x - centre.x) * ca + (p.y - centre.y) * sa;
            // The height is stretched by rx / ry, which turns the ellipse into a circle of radius
            // rx, so one distance decides the fade.
            const double ly = (-(p.x - centre.x) * sa + (p.y - centre.y) * ca) * rx / ry;
            // With rx = 75, a distance of 67.5 gives 0, 71.25 gives 0.5 and 75 or more gives 1,
            // where the pixel is skipped.
            const double t = std::clamp((std::hypot(lx, ly) - inner) / (rx - inner), 0.0, 1.0);
            const float m = float((1 - t) * g[c] / 255.0);
            if (m <= 0)
                continue;
            const auto cam = cameraAt(camera, p.x, p.y);  // BGRA premultiplied
            const float sA = cam[3] / 255 * m, dA = float(d[3]) / 255;
            const float src[3] = {cam[2] * m, cam[1] * m, cam[0] * m};  // RGB, premultiplied
            // The mouth is weighted by the model's alpha and the model by what the mouth leaves
            // uncovered. Alpha itself is not written, so the model's outline stays; the clamp to
            // d[3] keeps the colour valid as premultiplied.
            for (int ch = 0; ch < 3; ++ch)
                d[ch] = std::uint8_t(std::clamp(std::lround(src[ch] * dA + float(d[ch]) * (1 - sA)), 0L, long(d[3])));
        }
    }
}

bool compositeHeadModel(FrameContext& ctx, image::Img& canvas, const image::Img& camera, const Mesh& mesh,
                        ModelRendererChoice* renderers, FaceLight* light)
{
    HeadModel* model = ctx.headModel.get();
    if (!model)
        return false;
    FaceLight once;
    FaceLight& faceLight = light ? *light : once;
    // With face paint on, nothing is measured here and the value already in `light` is used.
    if (!ctx.facePaint)
        measureFaceLight(ctx, faceLight, camera, mesh);
    cv::Rect2d clip(camera.extent.x, camera.extent.y, camera.width(), camera.height());
    if (!ctx.subjectT.isIdentity() && ctx.mask && !headFrameOnly()) {
        // The drawing area grows by a quarter of the width on the left and right and by half the
        // height above and below: 640x480 becomes 960x960.
        const double dx = std::round(0.25 * clip.width), dy = std::round(0.5 * clip.height);
        clip = cv::Rect2d(clip.x - dx, clip.y - dy, clip.width + 2 * dx, clip.height + 2 * dy);
    }
    const float shade = lightFromFaceLum(faceLight.lum);
    const auto points = meshPoints(mesh);
    auto drawn = model->poseAndDraw(points, clip, shade, ctx.clock(),
                                    renderers ? renderers->renderer(ctx.settings.modelDrawing) : nullptr);
    // Leaving here keeps the canvas, the model's centre and the noted box as they were.
    if (!drawn)
        return false;
    appendTiming(ctx.modelMs, model->lastMs);
    // Set to empty when the model has no neck point, so an earlier centre does not linger in the
    // context.
    ctx.modelCentre = model->neckOnPicture
                          ? std::optional<QPointF>(QPointF(model->neckOnPicture->x, model->neckOnPicture->y))
                          : std::nullopt;
    if (model->centreOnPicture && model->unitOnPicture > 0 && model->fitHalf.x > 0 && model->fitHalf.y > 0) {
        // fitHalf is in model units. Half sizes 0.5 and 0.7 at 200 pixels a unit give a box of 200
        // by 280 about the centre.
        const double hw = model->fitHalf.x * model->unitOnPicture, hh = model->fitHalf.y * model->unitOnPicture;
        ctx.noted.note(Thing::face(),
                       QRectF(model->centreOnPicture->x - hw, model->centreOnPicture->y - hh, 2 * hw, 2 * hh),
                       model->unitOnPicture, model->rollOnPicture, true);
    }
    if (switches().modelProf)
        std::printf("MODELFRAME %lld\n", static_cast<long long>(ctx.frameIndex));

    // The drawn picture lives in the model's buffer; colour a copy so the buffer stays the renderer's.
    thread_local std::vector<std::uint8_t> coloured;
    coloured.assign(drawn->rgba, drawn->rgba + std::size_t(drawn->w) * std::size_t(drawn->h) * 4);
    colourByFit(coloured.data(), drawn->w, drawn->h, model->appliedFit);
    // Pasted after the colouring, so the user's fit changes the model and not the wearer's own
    // mouth.
    if (!switches().mouthMade && model->mouthMode() == ModelMouth::stretch)
        pasteWearersMouth(coloured.data(), *drawn, *model, camera, points, ctx.frameIndex);

    // Over the canvas: the drawing is RGBA, rows top first, covering the drawn box.
    cv::Mat drawnPx(drawn->h, drawn->w, CV_8UC4, coloured.data());
    cv::cvtColor(drawnPx, drawnPx, cv::COLOR_RGBA2BGRA);
    // The wrapped picture starts at the drawn box's corner, which places it on the canvas without
    // a copy of full size.
    image::overInPlace(image::Img::wrap(drawnPx, {drawn->x0, drawn->y0}), canvas);
    return true;
}

std::shared_ptr<HeadModelStage> installHeadStages(FaceStages& stages, std::shared_ptr<FaceLight> light)
{
    stages.loadHeadModel = [](const HeadModelLoad& load) -> std::shared_ptr<HeadModel> {
        HeadModel::Load request;
        request.file = load.file;
        request.prepared = load.prepared;
        request.thumbnail = load.thumbnail;
        request.modelFolder = modelFolder();
        // Built-in models ("model_" files of the resource folder) are never stored.
        request.keep = load.inKeepFolder && load.file.filename().string().rfind("model_", 0) != 0;
        request.budget = load.slimTo ? std::optional<std::int64_t>(*load.slimTo) : std::nullopt;
        request.progress = load.progress;
        return HeadModel::load(request);
    };
    stages.applyModelFit = [](HeadModel& model, const ModelFit& fit) { model.applyFit(fit); };
    stages.modelCounts = [](const HeadModel& model) {
        // Both counts are capped at INT32_MAX before narrowing. tris holds three indexes a
        // triangle, hence the division.
        return HeadModelCounts{int(std::min<std::int64_t>(model.fileTriangles, INT32_MAX)),
                               int(std::min<std::size_t>(model.tris.size() / 3, INT32_MAX))};
    };
    stages.suggestedFit = [](const HeadModel& model) { return model.suggestedFit; };
    stages.modelIsHat = [](const HeadModel& model) { return headModelIsHat(model); };
    stages.modelRig = [](const HeadModel& model) -> std::pair<std::optional<std::string>, bool> {
        if (!model.imported)
            return {std::nullopt, model.hard};
        // No rig name is given for a model that was not imported, nor for an imported one where
        // none was found; the caller cannot tell the two apart by this value.
        return {model.rigFound.empty() ? std::nullopt : std::optional<std::string>(model.rigFound), model.hard};
    };
    // Without the worn items, the model still needs the wearer's mesh: measured here, as they would.
    // The worn items' stage, installed later under the same name, takes this one's place.
    if (!stages.named("head wear"))
        stages.addEffect({Effect::none}, "head wear", std::make_shared<BareMeshStage>());
    auto model = std::make_shared<HeadModelStage>(std::move(light));
    stages.addEffect({Effect::none}, "head model", model);
    return model;
}

bool BareMeshStage::process(FrameContext& ctx, const StageInput& in, image::Img&)
{
    const image::Img& person = in.person;
    if (!ctx.headModel || person.empty())
        return false;
    FaceMesh* net = ctx.faceMesh();
    if (!net)
        return false;
    const MeshBox first = meshCropBox(in.face);
    // The face box is in picture coordinates, but the net reads the bare pixels, which start at 0,
    // so the extent's origin is taken off.
    const QPointF centre(first.center.x() - person.extent.x, first.center.y() - person.extent.y);
    auto mesh = net->predict(person.px, centre, first.side, first.angle);
    // A second pass crops around the first pass's own mesh, which is already in pixel coordinates
    // and needs no shift. If that pass yields nothing, the first mesh is kept.
    if (mesh && mesh->points.size() >= 468) {
        const MeshBox tight = meshFaceBox(*mesh);
        if (auto again = net->predict(person.px, tight.center, tight.side, tight.angle))
            mesh = again;
    }
    if (!mesh || mesh->points.size() < 468)
        return false;
    // Moves the points back to picture coordinates, which the model stage expects. Depth has no
    // origin to add.
    for (auto& p : mesh->points)
        p = QVector3D(p.x() + float(person.extent.x), p.y() + float(person.extent.y), p.z());
    ctx.bareMesh = std::move(*mesh);
    // False even on success: the result travels through ctx.bareMesh and the canvas is untouched.
    return false;
}

// A missing light is replaced by one of its own, so light_ is not null and the brightness lasts
// between frames.
HeadModelStage::HeadModelStage(std::shared_ptr<FaceLight> light)
    : light_(light ? std::move(light) : std::make_shared<FaceLight>())
{
}

bool HeadModelStage::process(FrameContext& ctx, const StageInput& in, image::Img& canvas)
{
    // Drawn here unless the worn items drew it under them already.
    if (!ctx.headModel || ctx.headUnder || !ctx.bareMesh)
        return false;
    return composite(ctx, canvas, in.person, *ctx.bareMesh);
}

bool HeadModelStage::composite(FrameContext& ctx, image::Img& canvas, const image::Img& person, const Mesh& mesh)
{
    // Both members outlive the frame: the renderer is not made anew and the brightness measure can
    // skip frames.
    return compositeHeadModel(ctx, canvas, person, mesh, &renderers_, light_.get());
}

}  // namespace facetta::heads
