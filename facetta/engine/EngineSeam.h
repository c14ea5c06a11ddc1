#pragma once
// The one way below FilterEngine's surface, for the engine's own tests: the stages' context and the
// few pieces of frame state a test sets up or reads back. Frame queue only; the application and the
// tools use FilterEngine alone.

#include "facetta/engine/FilterEngine.h"

#include <QPointF>

#include <memory>
#include <optional>

namespace facetta {

class BackgroundStage;
class Tagging;

class EngineSeam {
public:
    // What the stages see: pointing, the voice, the frame count, the stages' timings.
    static FrameContext& context(FilterEngine& engine);
    static const FrameContext& context(const FilterEngine& engine);
    static Person& wearer(FilterEngine& engine);
    static Tagging& tagging(FilterEngine& engine);
    static BackgroundStage& room(FilterEngine& engine);

    // The face search's mesh of the wearer, and the reading of the wearer's eyes from it.
    static void setWearerMesh(FilterEngine& engine, std::shared_ptr<const Mesh> mesh);
    static void readWearerEyes(FilterEngine& engine, const image::Img& source);
    // The frame process made its own face-mesh network.
    static bool faceMeshTried(const FilterEngine& engine);

    // The person mask in use, its motion (picture fractions per second) and its age in seconds.
    static void setMask(FilterEngine& engine, image::Img mask, QPointF velocity, double age);
    static const std::optional<image::Img>& mask(const FilterEngine& engine);
    // Pushes the mask ahead along its motion, as a live frame does.
    static void leadMask(FilterEngine& engine);
};

}  // namespace facetta
