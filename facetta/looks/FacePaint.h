#pragma once
// Face paint: a square picture drawn in the face mesh's texture layout, rasterised triangle by
// triangle onto the tracked face mesh in software, shaded by the face's own light and laid over the
// picture. The engine loads one `FacePaint` per paint name and calls the paint stage once per frame.
//
// Threads: a `FacePaint` is used by the engine's frame thread only; `render` runs its row bands in
// parallel and waits for them.

#include "facetta/engine/Stages.h"
#include "facetta/faces/FaceLight.h"
#include "facetta/image/Img.h"

#include <QVector3D>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QImage;

namespace facetta {

class FacePaint {
public:
    // One size of the paint: side × side pixels, 4 bytes each (B, G, R, A premultiplied, the image
    // kit's order), rows top first.
    struct Level {
        int side = 0;
        std::vector<std::uint8_t> px;
    };

    std::vector<Level> levels;      // 1024, 512, 256 and 128 pixels square, largest first
    double lastMs = 0;              // what the last render took
    std::vector<QVector3D> steady;  // the steadied mesh: 468 points, or empty
    std::vector<std::uint8_t> buf;  // the raster, W × H × 4 bytes; only grows
    std::vector<float> zbuf;        // one depth per raster pixel

    static constexpr int levelSides[4] = {1024, 512, 256, 128};

    // The paint in `file`; none when the file is not a readable picture (its declared size is checked
    // before decoding) or a level can't be drawn.
    static std::shared_ptr<FacePaint> load(const std::filesystem::path& file);
    static std::shared_ptr<FacePaint> fromImage(const QImage& picture);

    // The painted face over `extent` for a mesh of at least 468 points (pixels, y up): a picture
    // placed over the face's box, or none. The pixels live in `buf` and stay valid until the next
    // render. `bands` replaces the row band count (tests: the result must not depend on it).
    std::optional<image::Img> render(const std::vector<QVector3D>& mesh, const cv::Rect& extent, int bands = 0);

    // The level used for a face needing `need` pixels (index into `levels`).
    static int levelFor(double need);
    // The number of parallel row bands for a box `height` rows high.
    static int bandCount(int height);
};

// The names of the "paint_<name>.png" files of `folder`, sorted; empty when it can't be read.
std::vector<std::string> paintNames(const std::filesystem::path& folder);

// The paint shading's factors for a face light `lum` (0: not measured): c, k and the bias.
struct PaintLight {
    double c = 0, k = 0, bias = 0;
};
PaintLight paintLight(double lum);

// Lays a rendered paint (`raster`, premultiplied) over `picture` in place, each paint pixel multiplied
// by the grey shade of the picture under it.
void layPaint(image::Img& picture, const image::Img& raster, const PaintLight& light);

// The whole paint stage: finds a trusted mesh for `face`, renders, shades and lays the paint,
// measuring into `light`.
void applyPaint(FrameContext& ctx, FaceLight& light, image::Img& picture, const Face& face);

// The face paint on the wearer's face, while a paint is loaded. Its measures go to `light`, shared
// with the stages after it, and are forgotten when the paint changes.
class PaintStage : public EffectStage {
public:
    explicit PaintStage(std::shared_ptr<FaceLight> light);
    void configure(FrameContext& ctx, const EngineSettings& previous) override;
    bool drawsOn(const FrameContext& ctx, const StageInput& in) const override;
    bool process(FrameContext& ctx, const StageInput& in, image::Img& canvas) override;

private:
    std::shared_ptr<FaceLight> light_;
};

// Installs the engine's paint loading and registers the paint stage on the wearer's face, measuring
// into `light` (its own when none is given).
void installPaintStage(FaceStages& stages, std::shared_ptr<FaceLight> light = {});

}  // namespace facetta
