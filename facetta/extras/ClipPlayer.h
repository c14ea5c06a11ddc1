#pragma once
// What visitors and props need of a stacked-alpha clip video: the picture of a frame index without
// waiting, and a way to end its decoding. The application hands in the maker (its clip video player);
// without one, clips play from their sprite sheets.

#include "facetta/image/Img.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace facetta {

class ClipPlayer {
public:
    virtual ~ClipPlayer() = default;
    // Frame `index` (or one of the three before it) as a frame-sized picture at (0, 0); none while
    // it is not decoded. Frame queue; never blocks on decoding.
    virtual std::optional<image::Img> frame(int index) = 0;
    virtual void stop() = 0;
};

struct ClipPlayerRequest {
    std::filesystem::path file;
    int ahead = 2;      // frames decoded ahead
    bool loop = false;  // loops over `count` frames
    int count = 1;
    int start = 0;  // first frame (looping only)
    double fps = 30;
    double w = 0, h = 0;  // one clip frame
};

// Makes a playing clip, or none when the file can't be played. Runs on a worker thread (it decodes
// the first frames before it returns).
using ClipPlayerMaker = std::function<std::shared_ptr<ClipPlayer>(const ClipPlayerRequest&)>;

// The frame index of a sample shown at `seconds`: seconds × fps rounded, halves away from zero.
int clipFrameIndex(double seconds, double fps);

}  // namespace facetta
