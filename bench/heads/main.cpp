// heads_bench: milliseconds to draw one 80,000-triangle textured head on the processor onto a 1920×1080
// picture (pose, vertex stage, raster, resolve and composite), median over the frames, against its
// goal of 8 ms, with the whole process's processor time per frame. The head is written as a GLB and
// read back, so the reader's output is what is drawn.
//
//   heads_bench [--frames N]
//   heads_bench --card [--frames N]   a 100,352-triangle head drawn by the processor and then through
//                                     OpenGL (draw and read-back), both in this run
//   heads_bench --prepared FILE.head  a prepared head (head_import_bench --keep makes one) instead
//
// The face moves a little every frame (as a live face does), so the pose smoothing and the vertex stage
// do their usual work. Needs the face geometry of the model folder (the canonical face).

#include "facetta/faces/MeshTables.h"
#include "facetta/heads/GlbWriter.h"
#include "facetta/heads/HeadModel.h"
#include "facetta/heads/ModelGPU.h"
#include "facetta/image/Img.h"
#include "facetta/image/Parallel.h"

#include <QImage>
#include <QPainter>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace facetta;

namespace {

std::shared_ptr<HeadModel> makeHead(int rings, int segs)
{
    std::vector<float> pos, nrm, uv;
    std::vector<std::uint32_t> idx;
    for (int i = 0; i <= rings; ++i) {
        const float phi = 3.14159265f * float(i) / float(rings);
        for (int j = 0; j <= segs; ++j) {
            const float th = 6.2831853f * float(j) / float(segs);
            const float nx = std::sin(phi) * std::sin(th), ny = std::cos(phi), nz = std::sin(phi) * std::cos(th);
            pos.insert(pos.end(), {0.52f * nx, 0.3f + 0.6f * ny, -0.15f + 0.62f * nz});
            nrm.insert(nrm.end(), {nx, ny, nz});
            uv.insert(uv.end(), {float(j) / float(segs), float(i) / float(rings)});
        }
    }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segs; ++j) {
            const std::uint32_t a = std::uint32_t(i * (segs + 1) + j), b = a + 1, c = a + std::uint32_t(segs + 1),
                                d = c + 1;
            idx.insert(idx.end(), {a, c, b, b, c, d});
        }
    QImage skin(2048, 2048, QImage::Format_RGB32);
    {
        QPainter p(&skin);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                p.fillRect(x * 128, y * 128, 128, 128, (x + y) % 2 ? QColor(220, 180, 150) : QColor(190, 140, 120));
    }
    heads::GlbWriter w;
    const float white[3] = {1, 1, 1};
    w.addRootNode(w.addMesh(w.addFloats(pos, "VEC3", true), w.addFloats(nrm, "VEC3"), w.addFloats(uv, "VEC2"),
                            w.addIndices(idx), w.addMaterial(white, w.addTexture(skin))));
    w.markFaceWidth();
    auto model = HeadModel::fromBytes(w.bytes());
    if (model)
        model->applyFit({});
    return model;
}

// Processor time of the whole process (every thread), milliseconds.
double processCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
            double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Run {
    std::vector<double> total, pose, vertices, raster, resolve, composite, upload, wait;
    int boxW = 0, boxH = 0;
    bool super = false;
    double cpu = 0;
};

// Draws `frames` frames (after 10 unmeasured) onto a 1080p picture, on the card when one is given.
bool runFrames(HeadModel& model, ModelGPU* card, int frames, Run& run)
{
    const auto& canon = canonicalFaceMesh();
    image::Img canvas = image::Img::clear({0, 0, 1920, 1080});
    canvas.px.setTo(cv::Scalar(90, 120, 150, 255));
    const cv::Rect2d clip(0, 0, 1920, 1080);
    double cpuStart = 0;
    for (int f = 0; f < frames + 10; ++f) {
        if (f == 10)
            cpuStart = processCpuMs();
        // The face: canonical points under a slowly swaying pose, about 400 px per face width.
        const float a = 0.15f * std::sin(f * 0.1f), s = 380;
        std::vector<vec3> mesh;
        for (int i = 0; i < 468; ++i) {
            const float x = canon[3 * i], y = canon[3 * i + 1], z = canon[3 * i + 2];
            const float xr = x * std::cos(a) + z * std::sin(a), zr = -x * std::sin(a) + z * std::cos(a);
            mesh.emplace_back(960 + s * xr + f % 3, 420 + s * y, -(s * zr));
        }
        const auto t0 = std::chrono::steady_clock::now();
        auto drawn = model.poseAndDraw(mesh, clip, 1, f / 30.0, card);
        const auto t1 = std::chrono::steady_clock::now();
        if (!drawn) {
            std::fprintf(stderr, "The head was not drawn.\n");
            return false;
        }
        // Source-over of the box onto the frame, as the engine's compositing does.
        for (int y = 0; y < drawn->h; ++y) {
            const std::uint8_t* src = drawn->rgba + std::size_t(y) * std::size_t(drawn->w) * 4;
            std::uint8_t* dst = canvas.row(drawn->y0 + drawn->h - 1 - y) + 4 * drawn->x0;
            for (int x = 0; x < drawn->w; ++x, src += 4, dst += 4) {
                if (src[3] == 0)
                    continue;  // uncovered: the engine leaves the frame's pixel as it is
                const int inv = 255 - src[3];
                dst[0] = std::uint8_t(src[2] + (dst[0] * inv + 127) / 255);
                dst[1] = std::uint8_t(src[1] + (dst[1] * inv + 127) / 255);
                dst[2] = std::uint8_t(src[0] + (dst[2] * inv + 127) / 255);
                dst[3] = std::uint8_t(src[3] + (dst[3] * inv + 127) / 255);
            }
        }
        const auto t2 = std::chrono::steady_clock::now();
        if (f < 10)
            continue;  // warm-up
        const auto& t = model.timing;
        run.total.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
        run.composite.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        if (card) {
            run.upload.push_back(card->lastUpload);
            run.wait.push_back(card->lastWait);
            run.boxW = drawn->w, run.boxH = drawn->h;
        } else {
            run.pose.push_back(t.pose);
            run.vertices.push_back(t.vertices);
            run.raster.push_back(t.bin + t.raster);
            run.resolve.push_back(t.resolve);
            run.boxW = t.boxW, run.boxH = t.boxH, run.super = t.supersampled;
        }
    }
    run.cpu = (processCpuMs() - cpuStart) / frames;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    int frames = 200;
    bool withCard = false;
    std::string prepared;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--prepared" && i + 1 < argc)
            prepared = argv[++i];
        else if (std::string(argv[i]) == "--frames" && i + 1 < argc)
            frames = std::max(1, std::atoi(argv[++i]));
        else if (std::string(argv[i]) == "--card")
            withCard = true;
    }
    image::installParallelRunner();
    const auto& canon = canonicalFaceMesh();
    if (canon.size() < 1404) {
        std::fprintf(stderr, "The canonical face is missing: %s\n", meshGeometryError().c_str());
        return 1;
    }
    // 80,000 triangles for the processor goal; 100,352 for the comparison with the card.
    const int side = withCard ? 224 : 200;
    auto model = prepared.empty() ? makeHead(side, side) : HeadModel::loadPrepared(prepared);
    if (model && !prepared.empty())
        model->applyFit({});
    if (!model) {
        std::fprintf(stderr, "The benchmark head could not be read back.\n");
        return 1;
    }
    std::unique_ptr<ModelGPU> card;
    if (withCard) {
        std::string why;
        card = ModelGPU::make(&why);
        if (!card) {
            std::fprintf(stderr, "No OpenGL renderer: %s\n", why.empty() ? "QV_MODEL_CPU is set" : why.c_str());
            return 1;
        }
    }
    Run cpu;
    if (!runFrames(*model, nullptr, frames, cpu))
        return 1;
    const double m = median(cpu.total);
    std::printf("head model: %zu triangles, box %dx%d%s, %d workers\n", model->tris.size() / 3, cpu.boxW, cpu.boxH,
                cpu.super ? " supersampled" : "", heads::workerCount());
    std::printf("processor: median per frame %.2f ms (pose %.2f, vertices %.2f, bin+tiles %.2f, rest %.2f, composite "
                "%.2f)\n",
                m, median(cpu.pose), median(cpu.vertices), median(cpu.raster), median(cpu.resolve),
                median(cpu.composite));
    std::printf("processor time per frame %.2f ms (whole process, every thread)\n", cpu.cpu);
    if (!withCard) {
        std::printf("goal 8 ms: %.2f of the goal (%s)\n", m / 8.0, m <= 8.0 ? "met" : "missed");
        return 0;
    }
    Run gl;
    if (!runFrames(*model, card.get(), frames, gl))
        return 1;
    const double g = median(gl.total);
    std::printf("OpenGL on %s: median per frame %.2f ms (to drawing %.2f, draw and read-back %.2f, composite "
                "%.2f), box %dx%d\n",
                card->rendererName().c_str(), g, median(gl.upload), median(gl.wait), median(gl.composite), gl.boxW,
                gl.boxH);
    std::printf("processor time per frame %.2f ms (whole process, every thread)\n", gl.cpu);
    std::printf("OpenGL against the processor: %.2fx the wall time, %.2fx the processor time\n", g / m,
                gl.cpu / cpu.cpu);
    return 0;
}
