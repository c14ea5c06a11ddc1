#pragma once
// The cut editor's scene without any drawing: a model opened for cutting with a keep flag per triangle
// of its uncut geometry, the user's keep and erase dabs with stroke-wise undo, the brush cursor and the
// three face dots. The editor's view draws what it holds (`groups`, `brush`, `dots`) and turns mouse
// input into its operations; when the editor finishes, `edits` gives the dabs and dots back in the
// model file's raw coordinates.
//
// Threads: made and used on the main thread only; the shared `CutGrid` is only read.

#include "facetta/heads/CutGrid.h"
#include "facetta/heads/HeadModel.h"

#include <QImage>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace facetta::heads {

class CutScene {
public:
    // What the editor hands back: dabs (none: no change; empty: the stored cut is removed) and face dots
    // (none: no change; none inside: the stored dots are removed).
    struct Edits {
        std::optional<std::vector<HeadModel::CutDab>> dabs;
        std::optional<std::optional<HeadModel::FaceDots>> dots;
        bool operator==(const Edits&) const = default;
    };
    // Triangles drawn with one picture, kept or erased (a ghost), as indices into `uncut.pos`.
    struct Group {
        std::int32_t picture = -1;
        bool kept = true;
        std::vector<std::uint32_t> indices;
    };
    struct Brush {
        bool shown = false;
        vec3 at;
        bool keep = false;
        float scale = 1;
    };

    static constexpr std::array<const char*, 3> dotLabels{"Left eye", "Right eye", "Mouth"};

    // None when the model has no uncut geometry or no triangles.
    static std::unique_ptr<CutScene> make(std::shared_ptr<HeadModel> model);

    // Eyes (the one with the smaller x first) and mouth from the model's face points; empty without a
    // face or fewer than 468 points.
    static std::vector<vec3> defaultDots(const HeadModel& model);
    // The first level of a picture as an RGBX image; null for a bad index or a picture without levels.
    static QImage pictureImage(const HeadModel& model, int index);

    // The closest triangle of the uncut geometry (kept or erased, either side) along a ray; the point
    // in model coordinates. None when the ray misses.
    std::optional<vec3> pick(const vec3& origin, const vec3& direction) const;

    void showBrush(std::optional<vec3> at, bool keep, float scale);
    void beginStroke();
    // True when any triangle's keep flag changed; a dab too close to the stroke's last one is skipped.
    bool addDab(bool keep, const vec3& centre, float radius);
    // Regroups the triangles by picture and keep flag into `groups`.
    void rebuildGeometry();
    void undoStroke();
    // Back to the automatic cut.
    void clearPaint();
    bool hasPaint() const;
    void setDots(const std::vector<vec3>& points);
    void moveDot(int index, const vec3& point);
    // Back to the face as it was found.
    void resetDots();
    std::vector<HeadModel::CutDab> modelDabs() const;
    std::optional<HeadModel::FaceDots> faceDots() const;
    // The editor's result when the user presses Done.
    Edits edits() const;

    HeadModel::Uncut uncut;
    std::vector<bool> keep;
    std::vector<HeadModel::CutDab> dabs;
    std::vector<std::int64_t> strokeStarts;
    vec3 centre, lo, hi;
    float span = 0.1f;
    std::vector<std::int32_t> picOf;
    std::vector<std::int32_t> pics;  // the distinct picture indices, ascending
    bool changed = false;
    std::vector<vec3> dots;
    bool dotsChanged = false;
    bool dotsCleared = false;
    bool hasFace = false;
    std::shared_ptr<HeadModel> model;

    std::vector<Group> groups;
    Brush brush;
    // Raised by every change the view must redraw: geometry, dots, brush.
    std::int64_t geoStamp = 0, dotsStamp = 0, brushStamp = 0;

private:
    CutScene() = default;
    void reapplyDabs();
    void buildPicking();

    // Picking: per cube of the grid, the box around its triangles.
    struct PickCell {
        vec3 lo, hi;
        std::vector<std::int32_t> tris;
    };
    std::vector<PickCell> pickCells_;
};

}  // namespace facetta::heads
