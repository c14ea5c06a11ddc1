#pragma once
// A cheap fingerprint of one analysed picture: a coarse grid of brightness samples over the whole
// picture and a finer grid over each face box. The tracking job compares the fingerprint of a new
// frame with the one taken when the faces were last found, and reuses those faces while nothing
// changed (a still scene, a paused video).
// Plain values; built and compared on whichever thread runs the tracking job.

#include <QRectF>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {
class PixelBuffer;
}

namespace facetta {

// The pixel layouts a probe can sample.
enum class ProbeFormat {
    bgra32,            // 4 bytes per pixel; the green byte is sampled
    yuv420FullRange,   // '420f': the luma plane, 1 byte per pixel
    yuv420VideoRange,  // '420v': the same
    other,             // anything else: cannot be probed
};

// Read-only view of the plane a probe samples (the whole picture for BGRA, the luma plane for 4:2:0).
struct ProbePlane {
    ProbeFormat format = ProbeFormat::other;
    const std::uint8_t* base = nullptr;
    std::size_t bytesPerRow = 0;
    int width = 0;
    int height = 0;
};

struct FrameProbe {
    static constexpr int wholeColumns = 64, wholeRows = 36;
    static constexpr int faceColumns = 28, faceRows = 28;
    // Cells whose values differ by this much or more count as changed...
    static constexpr int cellChange = 15;
    // ...and a grid changed when more than this many cells did.
    static constexpr int changedCells = 9;

    int w = 0;
    int h = 0;
    std::vector<QRectF> rects;                     // face boxes in pixels, rows counted from the top of the buffer
    std::vector<std::uint8_t> whole;               // 36 rows of 64 cells, top row first
    std::vector<std::vector<std::uint8_t>> faces;  // per face box: 28 rows of 28 cells

    // The fingerprint of a picture with the given face boxes. None when the format cannot be probed,
    // there are no pixels, the picture is narrower than 64 or lower than 36 pixels, or a face box has
    // a coordinate that is not finite.
    static std::optional<FrameProbe> build(const ProbePlane& plane, const std::vector<QRectF>& faceRects);
    static std::optional<FrameProbe> build(const platform::PixelBuffer& buffer, const std::vector<QRectF>& faceRects);

    struct Changes {
        bool whole = false;  // the picture as a whole changed
        bool faces = false;  // some face box changed
    };
    // Whether the new probe `b` differs from the old probe `a`. Different sizes or numbers of face
    // boxes count as changed on both flags.
    static Changes compare(const FrameProbe& a, const FrameProbe& b);
};

// Whether the still-frame reuse is on: off only when QV_STILL is exactly "0". Read once per process.
bool stillProbeOn();
// The same switch as the environment has it now.
bool stillProbeSwitch();

}  // namespace facetta
