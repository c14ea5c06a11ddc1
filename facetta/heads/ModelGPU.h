#pragma once
// Draws a posed head model with OpenGL 3.3 core through EGL (a graphics card, or Mesa's llvmpipe where
// there is none): an optional depth-only occluder, then the model in groups of triangles sharing a
// picture and a sidedness, into a 4x multisampled target resolved into a ring of four textures. The
// drawn box is read back into a buffer the caller owns, so a later frame never changes a kept picture.
//
// Same conventions as the processor drawing: picture pixels with y up, smaller screen depth nearer,
// counter-clockwise triangles facing the viewer, colours on the stored bytes / 255 with no transfer
// function, premultiplied RGBA rows top first out.
//
// Threads: one frame at a time from the engine's frame queue. The context is made current for each draw
// and released after, so the queue may run on any of its threads. Per-model copies live in the model's
// `gpuState`; a model freed elsewhere hands its GL names back to be deleted at the next draw.

#include "facetta/core/ModelDrawing.h"
#include "facetta/heads/HeadModel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace facetta {

class ModelGPU {
public:
    // Null with the reason when no context can be made (or QV_MODEL_CPU is set: reason empty).
    static std::unique_ptr<ModelGPU> make(std::string* whyNot = nullptr);
    ~ModelGPU();
    ModelGPU(const ModelGPU&) = delete;
    ModelGPU& operator=(const ModelGPU&) = delete;

    // GL_RENDERER of the context ("llvmpipe (LLVM 15.0.6, 256 bits)" on a machine without a card).
    const std::string& rendererName() const;
    // True for Mesa's software rasterisers, which the automatic choice leaves to the processor path.
    bool isSoftware() const;

    struct Hole {
        cv::Point2f centre;
        cv::Point2f axis;  // its length is the half-width
        float halfHeight = 0;
    };
    struct Frame {
        std::span<const heads::ScreenPoint> sp;
        std::span<const vec3> lit, vn, vcol;  // vn and vcol empty without full shading
        std::span<const heads::ScreenPoint> occ;
        std::span<const std::uint32_t> occTris;
        cv::Rect2d area;  // the part of the picture the targets cover
        float nearest = 0, farthest = 0;
        float amb = 0, dif = 0;
        cv::Rect box;  // drawn and returned; inside `area`
        float up = -1, low = -1;
        std::optional<Hole> hole;
    };
    // Draws one frame and reads the box back into `rgba` (box width x height x 4, premultiplied, rows
    // top first); false, with `rgba` untouched, when the frame is declined.
    bool draw(HeadModel& model, const Frame& frame, std::vector<std::uint8_t>& rgba);

    // Milliseconds of the last drawn frame: from entry to the start of drawing, then to the read-back.
    double lastUpload = 0, lastWait = 0;
    // Ring position the next frame resolves into.
    int nextRing() const { return next_; }

    struct Impl;

private:
    explicit ModelGPU(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    int next_ = 0;
};

// Fade toward a prepared head's neck-cut rim: one value per model point, or empty (fade 1 everywhere).
std::vector<float> edgeFade(const HeadModel& model, float K);

// The engine's renderer choice, made once per engine on first need: the card when a context can be
// made (a software one only when asked for by name), else none with the reason logged once.
class ModelRendererChoice {
public:
    ModelGPU* renderer(ModelDrawing choice);
    // Why the last request got no renderer; empty when it got one.
    const std::string& reason() const { return reason_; }

private:
    bool tried_ = false;
    std::unique_ptr<ModelGPU> gpu_;
    std::string whyNot_, reason_;
    std::optional<ModelDrawing> logged_;
};

// The last renderer choice made in this process as its log line says it ("3D heads are drawn on …");
// empty before any head was drawn. Any thread.
std::string modelDrawingNote();

}  // namespace facetta
