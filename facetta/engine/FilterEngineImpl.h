#pragma once
// Internal state of the FilterEngine that its own .cpp files share: the people, tracking and mask
// state of the frame, and the scratch pictures that keep the frame path free of allocations.
// Frame queue only unless a field says otherwise.

#include "facetta/room/BackgroundReplacement.h"
#include "facetta/engine/FilterEngine.h"

#include <memory>

namespace facetta {

class FilterEngineImpl {
public:
    explicit FilterEngineImpl(FilterEngine& engine) : e(engine) {}

    FilterEngine& e;
    // Hand-backs from other threads (loaded head models) hold this weakly: once the engine is gone
    // they do nothing.
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    // Effect or wearer change: people's placements and smoothing start afresh.
    void resetPlacements();
    // A new face paint: its mesh and the face brightness are measured anew.
    void forgetPaintMeasures();
    // A new head model file: its skin tone is measured anew.
    void forgetHeadSkin();

    // ---- the tracking and mask step (start of every frame)
    struct TrackResult {
        std::vector<Face> faces;
        std::vector<std::shared_ptr<const Mesh>> meshes;  // per human face, as `TrackAndMask::Output`
        bool full = false;   // the faces come from a full search
        bool fresh = false;  // a search result no earlier frame has used
        double at = 0;       // engine time the faces were measured
    };
    TrackResult trackAndMask(const platform::PixelBufferRef& frame, FrameTiming& timing);

    // ---- eye openness from the face mesh
    struct EyeReading {
        double openA = 0, openB = 0;  // lid gap over eye width of the mesh's two eyes
        double xA = 0, xB = 0;        // sums of each eye's corner x (which one is the picture's left)
        double presence = 0;
    };
    // From the mesh the search measured the wearer's face from (`wearerMesh`); only when the search
    // gave none does the mesh network run here, on `source` around `face`.
    std::optional<EyeReading> readEyes(const image::Img& source, const Face& face);
    // The search's mesh of `face` (a face of `track`), or none.
    static std::shared_ptr<const Mesh> meshOf(const TrackResult& track, const Face& face);
    // The mesh of the face `me.lastFace` was last updated from; none when that search had none.
    std::shared_ptr<const Mesh> wearerMesh;

    // ---- keying, background and head masks
    struct Keyed {
        image::Img mask, picture;
    };
    std::optional<Keyed> keyScreen(const image::Img& source, const image::Img& working);
    image::Img replaceBackground(const image::Img& working, const image::Img& mask,
                                 const std::optional<Placement>& head, bool maskIsNew);
    // The mask (scaled to `extent`) limited to one soft head ellipse at the placement.
    image::Img headMask(const image::Img& mask, const cv::Rect& extent, const Placement& placement);

    // ---- the frame process's own steps
    // The source picture, copied into `work` the first time a stage draws on it.
    image::Img& writable(image::Img& picture);
    // A picture stages may draw on: `picture` itself unless it is the source buffer or the person
    // picture, else a copy in `canvas`.
    image::Img& canvasFrom(image::Img& picture, const image::Img& person);
    const std::uint8_t* sourceData = nullptr;  // pixels of this frame's source buffer
    void drawPersonArt(const image::Img& person, Person& who, image::Img& canvas);
    void armsUnderHead(const Placement& placement, const image::Img& person, image::Img& canvas);
    void drawPreviewArt(const Person& copy, std::optional<image::Img>& preview, const image::Img& person);
    image::Img composeFullBody(const std::pair<Placement, Face>& lead, const std::optional<Face>& frameFace,
                               bool fresh, const image::Img& person, image::Img& room);

    ColourKeying keying;
    BackgroundStage room;
    std::unique_ptr<FaceMesh> faceMesh;
    bool faceMeshTried = false;

    // Scratch pictures of the frame path, reused from frame to frame.
    image::Img work;           // the working picture once a stage draws on it
    image::Img scaled;         // the output picture scaled to the output size
    image::Img sized;          // a picture brought to the source size for the renders
    image::Img previewScaled;  // the preview picture scaled to the output size
    image::Img previewOut;     // the (faded) preview of the last render
    image::Img fadeCopy;       // an old fade picture that aliased the output buffer
    image::Img canvas;         // the room picture once art is drawn on it
    image::Img ledMask;        // the person mask pushed ahead along its motion
    image::Img previewCanvas;  // the preview picture of the art passes
    image::Img subject, composed, previewSubject, previewComposed;  // the moved person
    image::Img scene, figure, headMoved, figurePlaced, headLayerBuf;  // the full-length figure
};

}  // namespace facetta
