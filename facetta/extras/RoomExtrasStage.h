#pragma once
// The engine stages of the room's company: the placed props and the visitor, each drawn as one
// picture in place (bottom-left coordinates) that the background stage lays over the room before the
// person goes on top.

#include "facetta/engine/Stages.h"

#include <optional>

namespace facetta {

class Intruder;

// Installs drawProps, drawIntruder and propsChanged into `stages`.
void installRoomExtras(FaceStages& stages);

// The stage functions, for tests and benchmarks that call them without an engine. Each keeps its
// state (the visitor's running schedule) in `state`.
struct RoomExtrasState {
    const Intruder* lastIntruder = nullptr;
    const void* lastClip = nullptr;
    std::optional<double> startedAt;
};
std::optional<image::Img> drawProps(FrameContext& ctx, const cv::Rect& R);
std::optional<image::Img> drawIntruder(FrameContext& ctx, RoomExtrasState& state, const cv::Rect& R);

// Which frames an appearance shows at frame counter k: the sheet and video indices, which the video
// plays, the frame rectangle and the fade; none when the visitor is off stage.
struct IntruderStep {
    int sheet = 0, video = 0;
    bool videoPlaysSheet = true;
    cv::Rect2d F;
    double fade = 1;
};
std::optional<IntruderStep> intruderStep(const Intruder& intruder, const cv::Rect2d& R, int k);

}  // namespace facetta
