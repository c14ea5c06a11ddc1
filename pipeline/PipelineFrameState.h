#pragma once
// The Pipeline's fields that live on the frame queue only.

#include "facetta/image/Img.h"
#include "outputs/recorder/Recorder.h"
#include "platform/DispatchQueue.h"
#include "platform/PixelBuffer.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pipeline {

struct Pipeline::FrameState {
    // render
    std::atomic<bool> mirrorPreview{true};  // the filter state's mirrorPreview, copied on each change
    std::vector<double> msWindow;
    std::int64_t sentCount = 0;
    double sentSince = 0;
    int effectFramesToLog = 0;
    double effectAskedAt = 0;
    platform::PixelBufferRef lastDst, lastPreview;
    bool lastPropsWaiting = false;
    std::vector<std::string> problemsShown;  // the engine's problem sentences already put in the status
    // scene fade: 1 from its start until its clock starts; a background chosen by the scene waits
    int sceneStep = 0;
    bool bgStaged = false;
    std::optional<facetta::image::Img> stagedBG;
    bool stagedBlur = false;
    bool bgPending = false;  // a video background has not given its first picture yet
    int loadsPending = 0;    // content loads whose result has not reached the engine yet
};

}  // namespace pipeline
