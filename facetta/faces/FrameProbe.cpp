/*
 * Shrinks a picture to coarse grids of sampled brightness, one over the whole frame and one per
 * face box, then compares two such probes to tell whether the frame or a face changed. Building
 * checks the plane's format, size and stride and the boxes before any pixel is read, and gives
 * nothing when one is unsuitable. Face grids keep the order of the boxes passed in, and comparison
 * pairs them by that index, so callers must list the same faces in the same order both times.
 */
#include "facetta/faces/FrameProbe.h"

#include "platform/Env.h"
#include "platform/PixelBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace facetta {

namespace {

struct Sampler {
    const std::uint8_t* base;
    std::size_t stride;
    int step;    // bytes per pixel
    int offset;  // byte sampled within a pixel
    int w, h;

    // The mean of the 4×2 block at (x, y), clamped inside the picture. Coordinates are clamped as
    // doubles first, so far-away boxes never overflow an integer (and a NaN counts as 0).
    std::uint8_t cell(double x, double y) const
    {
        // The last allowed start leaves room for the whole block: with w = 640, x = 639.5 gives
        // 636, so pixels 636 to 639 are read. The negated test also sends NaN to 0.
        const int X = !(x >= 1) ? 0 : int(std::min(std::floor(x), double(w - 4)));
        const int Y = !(y >= 1) ? 0 : int(std::min(std::floor(y), double(h - 2)));
        unsigned sum = 0;
        for (int row = Y; row <= Y + 1; ++row) {
            const std::uint8_t* p = base + stride * std::size_t(row) + std::size_t(X) * step + offset;
            sum += p[0] + p[step] + p[2 * step] + p[3 * step];
        }
        // Eight bytes sum to at most 2040, so the truncated mean fits a byte.
        return std::uint8_t(sum / 8);
    }
};

bool finite(const QRectF& r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

// Cells that differ by the change threshold or more, over the shorter grid.
int changedCount(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    int count = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (std::abs(int(a[i]) - int(b[i])) >= FrameProbe::cellChange)
            ++count;
    return count;
}

}  // namespace

std::optional<FrameProbe> FrameProbe::build(const ProbePlane& plane, const std::vector<QRectF>& faceRects)
{
    Sampler s{plane.base, plane.bytesPerRow, 1, 0, plane.width, plane.height};
    switch (plane.format) {
    case ProbeFormat::bgra32:
        s.step = 4;
        // Byte 1 of a BGRA pixel is green, which stands in for brightness without a colour
        // conversion.
        s.offset = 1;
        break;
    case ProbeFormat::yuv420FullRange:
    case ProbeFormat::yuv420VideoRange: break;
    case ProbeFormat::other: return std::nullopt;
    }
    if (!plane.base || plane.width < wholeColumns || plane.height < wholeRows)
        return std::nullopt;
    // Needs the step chosen above: a 640-wide BGRA row takes at least 2560 bytes, and a shorter
    // stride would let the last row read past its end.
    if (plane.bytesPerRow < std::size_t(plane.width) * std::size_t(s.step))
        return std::nullopt;
    // Face boxes become integer pixel positions below; refuse non-finite ones first.
    if (!std::all_of(faceRects.begin(), faceRects.end(), finite))
        return std::nullopt;

    FrameProbe probe;
    probe.w = plane.width;
    probe.h = plane.height;
    probe.rects = faceRects;
    probe.whole.resize(std::size_t(wholeColumns) * wholeRows);
    // The added half samples the middle of each cell rather than its edge.
    for (int i = 0; i < wholeRows; ++i)
        for (int k = 0; k < wholeColumns; ++k)
            probe.whole[std::size_t(i) * wholeColumns + k] = s.cell(probe.w * (k + 0.5) / wholeColumns,
                                                                    probe.h * (i + 0.5) / wholeRows);

    probe.faces.reserve(faceRects.size());
    // Box y is used directly as a row counted from the plane's base. Parts outside the picture
    // repeat edge blocks, so each grid keeps its full size.
    for (const QRectF& r : faceRects) {
        std::vector<std::uint8_t> grid(std::size_t(faceColumns) * faceRows);
        for (int l = 0; l < faceRows; ++l)
            for (int n = 0; n < faceColumns; ++n)
                grid[std::size_t(l) * faceColumns + n] = s.cell(r.x() + r.width() * (n + 0.5) / faceColumns,
                                                                r.y() + r.height() * (l + 0.5) / faceRows);
        probe.faces.push_back(std::move(grid));
    }
    return probe;
}

std::optional<FrameProbe> FrameProbe::build(const platform::PixelBuffer& buffer, const std::vector<QRectF>& faceRects)
{
    return build(ProbePlane{ProbeFormat::bgra32, buffer.data(), buffer.bytesPerRow(), buffer.width(),
                            buffer.height()},
                 faceRects);
}

FrameProbe::Changes FrameProbe::compare(const FrameProbe& a, const FrameProbe& b)
{
    // Grids of different layouts cannot be paired, so both count as changed.
    if (a.w != b.w || a.h != b.h || a.faces.size() != b.faces.size())
        return {true, true};
    Changes c;
    // Exactly changedCells differing cells still counts as unchanged.
    c.whole = changedCount(a.whole, b.whole) > changedCells;
    for (std::size_t i = 0; i < a.faces.size(); ++i) {
        if (a.faces[i].empty() || b.faces[i].empty())
            continue;
        if (changedCount(a.faces[i], b.faces[i]) > changedCells) {
            c.faces = true;
            break;
        }
    }
    return c;
}

bool stillProbeSwitch()
{
    return platform::envOnUnlessZero("QV_STILL");
}

bool stillProbeOn()
{
    // Read once, on the first call; later changes to the environment have no effect here.
    static const bool on = stillProbeSwitch();
    return on;
}

}  // namespace facetta
