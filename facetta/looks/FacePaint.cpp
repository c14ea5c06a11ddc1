/*
 * Paints a flat picture onto a moving face by drawing it over a triangle mesh. For a frame,
 * `applyPaint` finds the mesh, `render` steadies its points and rasterises the paint in parallel
 * bands, and `layPaint` blends the result into the picture, shaded by the picture's own
 * brightness. The paint keeps the steadied points and its buffers between frames, and the shared
 * `FaceLight` keeps the last mesh and brightness, so frames have to be handled in order. Paints
 * are loaded once as square levels of several sizes.
 */
#include "facetta/looks/FacePaint.h"

#include "facetta/engine/Timings.h"
#include "facetta/faces/FaceMesh.h"
#include "facetta/faces/MeshTables.h"
#include "facetta/image/Filters.h"
#include "facetta/image/Parallel.h"
#include "facetta/looks/StillPicture.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace facetta {

namespace fs = std::filesystem;

namespace {

// Points used from the mesh and its texture coordinates. A longer mesh is accepted and the rest of
// it ignored; a shorter one is refused.
constexpr int kPoints = 468;

double nowSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What every band of one render reads.
struct RasterJob {
    const FacePaint::Level* level = nullptr;
    const std::vector<QVector3D>* pts = nullptr;
    const float* uv = nullptr;
    const std::uint16_t* tris = nullptr;
    std::size_t triCount = 0;
    const double* share = nullptr;
    // `x1` and `y1` are exclusive, and y counts up.
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0, W = 0, H = 0, bands = 1;
    // Four bytes a pixel here and one depth in `zbuf`, W pixels to a row, top row first.
    std::uint8_t* buf = nullptr;
    float* zbuf = nullptr;
};

void drawBand(const RasterJob& job, int band)
{
    const int H = job.H;
    // Bands share no row, so they can write `buf` and `zbuf` at the same time without a lock. A
    // height of 130 in 4 bands splits into 32, 33, 32 and 33 rows, the last ending at y1 - 1.
    const int rowFrom = job.y0 + band * H / job.bands;
    const int rowTo = job.y0 + (band + 1) * H / job.bands - 1;  // inclusive
    const auto& P = *job.pts;
    const int side = job.level->side;
    const double L = side - 1;
    const std::uint8_t* tex = job.level->px.data();
    for (std::size_t t = 0; t < job.triCount; ++t) {
        const int i0 = job.tris[3 * t], i1 = job.tris[3 * t + 1], i2 = job.tris[3 * t + 2];
        const double ax = P[i0].x(), ay = P[i0].y(), bx = P[i1].x(), by = P[i1].y(), cx = P[i2].x(), cy = P[i2].y();
        const double area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
        if (!(area > 0.0001))
            continue;  // turned away or seen edge-on
        const int px0 = std::max(int(std::floor(std::min({ax, bx, cx}))), job.x0);
        const int px1 = std::min(int(std::ceil(std::max({ax, bx, cx}))), job.x1 - 1);
        const int py0 = std::max(int(std::floor(std::min({ay, by, cy}))), rowFrom);
        const int py1 = std::min(int(std::ceil(std::max({ay, by, cy}))), rowTo);
        if (px0 > px1 || py0 > py1)
            continue;
        const double z0 = P[i0].z(), z1 = P[i1].z(), z2 = P[i2].z();
        const double u0 = job.uv[2 * i0], u1 = job.uv[2 * i1], u2 = job.uv[2 * i2];
        const double v0 = job.uv[2 * i0 + 1], v1 = job.uv[2 * i1 + 1], v2 = job.uv[2 * i2 + 1];
        const double f0 = job.share[i0], f1 = job.share[i1], f2 = job.share[i2];
        const double inv = 1.0 / area;
        for (int y = py0; y <= py1; ++y) {
            const double yc = y + 0.5;
            const std::size_t rowBase = std::size_t(job.y1 - 1 - y) * std::size_t(job.W);
            for (int x = px0; x <= px1; ++x) {
                const double xc = x + 0.5;
                // Barycentric weights from the edge functions.
                const double b0 = ((bx - xc) * (cy - yc) - (by - yc) * (cx - xc)) * inv;
                const double b1 = ((cx - xc) * (ay - yc) - (cy - yc) * (ax - xc)) * inv;
                const double b2 = 1.0 - b0 - b1;
                if (b0 < 0 || b1 < 0 || b2 < 0)
                    continue;
                const std::size_t at = rowBase + std::size_t(x - job.x0);
                const float z = float(b0 * z0 + b1 * z1 + b2 * z2);
                // Smaller z is nearer, and on a tie the triangle drawn first keeps the pixel. The
                // depth is stored even where the paint is clear, so a near unpainted part still
                // hides paint behind it.
                if (!(z < job.zbuf[at]))
                    continue;
                job.zbuf[at] = z;
                const double u = b0 * u0 + b1 * u1 + b2 * u2, v = b0 * v0 + b1 * v1 + b2 * v2;
                const double tx = std::clamp(u * L, 0.0, L), ty = std::clamp((1 - v) * L, 0.0, L);
                // Held back by one so that the neighbours read below exist: with a side of 256, tx
                // = 255 gives ix = 254 and fx = 1, which is the last texel in full.
                const int ix = std::min(int(tx), side - 2), iy = std::min(int(ty), side - 2);
                const double fx = tx - ix, fy = ty - iy;
                const double f = b0 * f0 + b1 * f1 + b2 * f2;
                // The facing share scales all four weights, so colour and alpha fade together and
                // the result stays premultiplied.
                const double w00 = (1 - fx) * (1 - fy) * f, w10 = fx * (1 - fy) * f, w01 = (1 - fx) * fy * f,
                             w11 = fx * fy * f;
                const std::uint8_t* p00 = tex + 4 * (std::size_t(iy) * side + ix);
                const std::uint8_t* p01 = p00 + 4 * std::size_t(side);
                std::uint8_t* out = job.buf + 4 * at;
                for (int c = 0; c < 4; ++c) {
                    const double s = p00[c] * w00 + p00[4 + c] * w10 + p01[c] * w01 + p01[4 + c] * w11 + 0.5;
                    out[c] = std::uint8_t(std::clamp(s, 0.0, 255.0));
                }
            }
        }
    }
}

}  // namespace

// ------------------------------------------------------------------ loading

std::shared_ptr<FacePaint> FacePaint::fromImage(const QImage& picture)
{
    if (picture.isNull())
        return nullptr;
    auto paint = std::make_shared<FacePaint>();
    // Levels are drawn from the original picture, stretched to a square, in the order of
    // `levelSides`; `render` relies on that order when it uses an index from `levelFor`.
    for (int side : levelSides) {
        Level level{side, std::vector<std::uint8_t>(std::size_t(side) * side * 4, 0)};
        // Format_ARGB32_Premultiplied is B, G, R, A in memory on this platform: the kit's order.
        QImage target(level.px.data(), side, side, side * 4, QImage::Format_ARGB32_Premultiplied);
        if (target.isNull())
            return nullptr;
        QPainter painter(&target);
        if (!painter.isActive())
            return nullptr;
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(0, 0, side, side), picture);
        // `target` draws straight into `level.px`, so painting has to end before the vector is
        // moved into `levels`.
        painter.end();
        paint->levels.push_back(std::move(level));
    }
    return paint;
}

std::shared_ptr<FacePaint> FacePaint::load(const fs::path& file)
{
    // No paint needs more than the largest level; bigger files are read at a reduced size.
    const auto picture = readStill(file, 2048);
    return picture ? fromImage(*picture) : nullptr;
}

int FacePaint::levelFor(double need)
{
    // Searches from the last level to the first, so with sides that shrink along `levelSides` it
    // finds the smallest that is large enough. A need beyond them all gets level 0.
    for (int i = 3; i >= 0; --i)
        if (levelSides[i] >= need)
            return i;
    return 0;
}

int FacePaint::bandCount(int height)
{
    // A band gets at least 32 rows unless the whole is shorter: 100 rows make 3 bands, and 128 or
    // more make 4.
    return height < 32 ? 1 : std::min(height / 32, 4);
}

// ------------------------------------------------------------------ rasterising

std::optional<image::Img> FacePaint::render(const std::vector<QVector3D>& mesh, const cv::Rect& extent, int bands)
{
    const double started = nowSeconds();
    const auto& tris = faceMeshTriangles();
    const auto& uv = faceMeshTexture();
    if (mesh.size() < std::size_t(kPoints) || tris.empty() || uv.size() < std::size_t(2 * kPoints) || levels.empty())
        return std::nullopt;

    // Steadying: small moves are eased, fast moves and jumps are taken at once.
    const double span = std::max(1.0, double(std::hypot(mesh[33].x() - mesh[263].x(), mesh[33].y() - mesh[263].y())));
    // Easing needs a previous face and a point 1 that moved less than half the span. After a jump,
    // or once `applyPaint` has cleared `steady`, the mesh is taken as it is.
    if (steady.size() == std::size_t(kPoints) &&
        std::hypot(mesh[1].x() - steady[1].x(), mesh[1].y() - steady[1].y()) < 0.5 * span) {
        for (int j = 0; j < kPoints; ++j) {
            const QVector3D d = mesh[j] - steady[j];
            // With a span of 120, a point that moved 1 pixel closes half the distance, one that
            // moved 2 or more arrives at once, and below 0.8 the share stays at 0.4.
            const double r = std::clamp(60.0 * std::hypot(d.x(), d.y()) / span, 0.4, 1.0);
            steady[j] += d * float(r);
        }
    } else {
        steady.assign(mesh.begin(), mesh.begin() + kPoints);
    }

    double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
    for (const auto& p : steady) {
        minX = std::min(minX, double(p.x())), maxX = std::max(maxX, double(p.x()));
        minY = std::min(minY, double(p.y())), maxY = std::max(maxY, double(p.y()));
    }
    const int x0 = std::max(int(std::floor(minX)), extent.x);
    const int x1 = std::min(int(std::ceil(maxX)), extent.x + extent.width);
    const int y0 = std::max(int(std::floor(minY)), extent.y);
    const int y1 = std::min(int(std::ceil(maxY)), extent.y + extent.height);
    const int W = x1 - x0, H = y1 - y0;
    if (W < 8 || H < 8)
        return std::nullopt;

    // Facing share of each point from its summed triangle normals: 1 facing the camera, 0 turned away.
    std::vector<QVector3D> normals(kPoints, QVector3D());
    const std::size_t triCount = tris.size() / 3;
    for (std::size_t t = 0; t < triCount; ++t) {
        // The cross products aren't normalised, so large triangles weigh more in a point's normal.
        const auto& a = steady[tris[3 * t]];
        const QVector3D n = QVector3D::crossProduct(steady[tris[3 * t + 1]] - a, steady[tris[3 * t + 2]] - a);
        for (int k = 0; k < 3; ++k)
            normals[tris[3 * t + k]] += n;
    }
    double share[kPoints];
    for (int i = 0; i < kPoints; ++i) {
        const double len = normals[i].length();
        if (len == 0) {
            share[i] = 0;
            continue;
        }
        // Eases from 0 at a z of 0.08 to 1 at 0.38, so paint thins out on parts that turn away
        // instead of stopping sharply: 0.23 gives half.
        const double t = std::clamp((normals[i].z() / len - 0.08) / 0.3, 0.0, 1.0);
        share[i] = t * t * (3 - 2 * t);
    }

    // The need comes from the unclipped face box, so a face partly outside the picture keeps its
    // detail. A face 400 across asks for 460.
    const int level = levelFor(1.15 * std::max(maxX - minX, maxY - minY));
    const std::size_t pixels = std::size_t(W) * std::size_t(H);
    // The buffers grow when needed and are kept between frames, so the part in use must be reset
    // below; infinite depth lets the first triangle win.
    if (buf.size() < pixels * 4) {
        buf.assign(pixels * 4, 0);
        zbuf.assign(pixels, 0.f);
    }
    std::fill(buf.begin(), buf.begin() + std::ptrdiff_t(pixels * 4), 0);
    std::fill(zbuf.begin(), zbuf.begin() + std::ptrdiff_t(pixels), std::numeric_limits<float>::infinity());

    RasterJob job;
    job.level = &levels[std::size_t(level)];
    job.pts = &steady;
    job.uv = uv.data();
    job.tris = tris.data();
    job.triCount = triCount;
    job.share = share;
    job.x0 = x0, job.x1 = x1, job.y0 = y0, job.y1 = y1, job.W = W, job.H = H;
    // More bands than rows would leave some empty. Zero or less picks the count from the height.
    job.bands = bands > 0 ? std::min(bands, H) : bandCount(H);
    job.buf = buf.data();
    job.zbuf = zbuf.data();
    if (job.bands == 1)
        drawBand(job, 0);
    else
        image::parallelRows(
            job.bands, 1,
            [](int from, int to, void* data) {
                for (int b = from; b < to; ++b)
                    drawBand(*static_cast<const RasterJob*>(data), b);
            },
            &job);

    image::Img out = image::Img::wrap(buf.data(), std::size_t(W) * 4, W, H, {x0, y0});
    lastMs = (nowSeconds() - started) * 1000;
    return out;
}

// ------------------------------------------------------------------ listing

std::vector<std::string> paintNames(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Longer than 10 so that something is left between prefix and ending: `paint_cat.png` has
        // 13 characters and gives the 3 of `cat`.
        if (name.size() > 10 && name.rfind("paint_", 0) == 0 && name.compare(name.size() - 4, 4, ".png") == 0)
            names.push_back(name.substr(6, name.size() - 10));
    }
    // A folder that fails part way gives an empty list, not a partial one.
    if (ec)
        return {};
    std::sort(names.begin(), names.end());
    return names;
}

// ------------------------------------------------------------------ light and shading

PaintLight paintLight(double lum)
{
    PaintLight l;
    // Chosen so that a pixel of brightness `lum` gets a shade of c, since k * lum + bias = 0.8c +
    // 0.2c. With lum = 0.31, c is 0.5, k about 1.29 and bias 0.1. From 0.62 up c stays 1, and a
    // brightness of zero or less is replaced by 0.6.
    l.c = lum > 0 ? std::min(1.0, lum / 0.62) : 0.6 / 0.62;
    l.k = 0.8 * l.c / (lum > 0 ? lum : 0.6);
    l.bias = l.c * 0.2;
    return l;
}

namespace {

struct LayJob {
    image::Img* picture;
    const image::Img* raster;
    PaintLight light;
};

void layRows(int from, int to, void* data)
{
    const auto& job = *static_cast<const LayJob*>(data);
    const image::Img& r = *job.raster;
    const float k = float(job.light.k), bias = float(job.light.bias);
    for (int ry = from; ry < to; ++ry) {
        const int y = r.extent.y + r.extent.height - 1 - ry;  // picture height of raster row ry
        const std::uint8_t* src = r.px.ptr<std::uint8_t>(ry);
        std::uint8_t* dst = job.picture->row(y) + 4 * (r.extent.x - job.picture->extent.x);
        for (int x = 0; x < r.extent.width; ++x, src += 4, dst += 4) {
            if (src[3] == 0)
                continue;
            // The shade is grey from the picture's unpremultiplied colour, kept within 0.3 … 1.25.
            const float a = dst[3] / 255.f;
            float shade = 1.f;
            if (a > 0) {
                const float lumin = (0.3f * dst[2] + 0.6f * dst[1] + 0.1f * dst[0]) / 255.f / a;
                shade = std::clamp(k * lumin + bias, 0.3f, 1.25f);
            } else {
                shade = std::clamp(bias, 0.3f, 1.25f);
            }
            const float pa = src[3] / 255.f;  // the shade's alpha is 1: alpha is unchanged
            for (int c = 0; c < 3; ++c) {
                // Both colours are premultiplied, so the shaded paint adds to what it leaves
                // showing: paint 100 at alpha 128 with shade 0.5 over 200 gives 50 + 99.6, stored
                // as 150.
                const float p = std::min(255.f, src[c] * shade);
                dst[c] = std::uint8_t(std::clamp(p + dst[c] * (1 - pa) + 0.5f, 0.f, 255.f));
            }
            dst[3] = std::uint8_t(std::clamp(src[3] + dst[3] * (1 - pa) + 0.5f, 0.f, 255.f));
        }
    }
}

}  // namespace

void layPaint(image::Img& picture, const image::Img& raster, const PaintLight& light)
{
    const cv::Rect over = raster.extent & picture.extent;
    if (over.empty())
        return;
    // `layRows` doesn't check its pointers; cropping to the overlap is what keeps it within both
    // images.
    image::Img part = image::crop(raster, over);
    LayJob job{&picture, &part, light};
    image::parallelRows(part.extent.height, 32, layRows, &job);
}

// ------------------------------------------------------------------ the stage

namespace {

std::optional<Mesh> trustedMesh(FaceMesh& model, const image::Img& picture, const MeshBox& box, const Face& face)
{
    const QPointF origin(picture.extent.x, picture.extent.y);
    // The model sees pixels that start at (0, 0), so the box is shifted there and the points are
    // shifted back afterwards.
    auto found = model.predict(picture.px, box.center - origin, box.side, box.angle);
    if (!found || found->points.size() < std::size_t(kPoints))
        return std::nullopt;
    for (auto& p : found->points)
        p += QVector3D(float(origin.x()), float(origin.y()), 0);
    const QPointF mid = (found->point(33) + found->point(263)) / 2;
    const QPointF eyes = (face.eyeA + face.eyeB) / 2;
    const double span = std::hypot(face.eyeA.x() - face.eyeB.x(), face.eyeA.y() - face.eyeB.y());
    // A mesh that slid off the face is refused: the midpoint of its points 33 and 263 must lie
    // within 0.7 eye distances of the tracked one, so less than 70 pixels off for eyes 100 apart.
    // The negated presence test refuses NaN too.
    if (!(found->presence > 0.5) || std::hypot(mid.x() - eyes.x(), mid.y() - eyes.y()) >= 0.7 * span)
        return std::nullopt;
    return found;
}

}  // namespace

void applyPaint(FrameContext& ctx, FaceLight& light, image::Img& picture, const Face& face)
{
    FacePaint* paint = ctx.facePaint.get();
    FaceMesh* model = ctx.faceMesh();
    if (!paint || !model || picture.empty())
        return;
    std::optional<Mesh> mesh;
    // The box around the last mesh is tried first; the box from the face follows when there is no
    // such mesh or its result was refused.
    if (light.paintMesh)
        mesh = trustedMesh(*model, picture, meshFaceBox(*light.paintMesh), face);
    if (!mesh)
        mesh = trustedMesh(*model, picture, meshCropBox(face), face);
    // Stored even when empty, so a lost face leaves no old mesh to follow in the next frame.
    light.paintMesh = mesh;
    if (!mesh) {
        paint->steady.clear();  // the next face starts afresh
        return;
    }
    appendTiming(ctx.meshMs, model->lastMs());
    const auto raster = paint->render(mesh->points, picture.extent);
    if (!raster)
        return;
    appendTiming(ctx.paintMs, paint->lastMs);
    // Brightness has to be measured before `layPaint`, or the paint itself would be measured along
    // with the face.
    measureFaceLight(light.lum, light.lumAt, ctx.frameIndex, picture, mesh->points);
    layPaint(picture, *raster, paintLight(light.lum));
}

// A light passed in is shared with its other holders, mesh and brightness included; given null,
// the stage makes one for itself.
PaintStage::PaintStage(std::shared_ptr<FaceLight> light)
    : light_(light ? std::move(light) : std::make_shared<FaceLight>())
{
}

void PaintStage::configure(FrameContext& ctx, const EngineSettings& previous)
{
    // A new face paint: its mesh and the face brightness are measured anew.
    if (ctx.settings.paint != previous.paint)
        light_->forget();
}

bool PaintStage::drawsOn(const FrameContext& ctx, const StageInput&) const
{
    return ctx.facePaint != nullptr;
}

bool PaintStage::process(FrameContext& ctx, const StageInput& in, image::Img& canvas)
{
    applyPaint(ctx, *light_, canvas, in.face);
    // True even when no mesh was found and the canvas is unchanged.
    return true;
}

void installPaintStage(FaceStages& stages, std::shared_ptr<FaceLight> light)
{
    stages.loadFacePaint = [](const fs::path& png) { return FacePaint::load(png); };
    stages.add(StagePlace::face, "face paint", std::make_shared<PaintStage>(std::move(light)));
}

}  // namespace facetta
