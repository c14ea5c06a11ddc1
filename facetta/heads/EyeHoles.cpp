// Eye openings of a hard model without a face: the pair of holes in its front that look like eye
// holes, and the fit that puts them on the wearer's eyes.

#include "facetta/heads/HeadModel.h"
#include "facetta/heads/HeadSwitches.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace facetta {

namespace {
// The drawing is laid out in 256 units and rasterized at twice that, so going from pixels back to
// model units divides by 2 * k.
constexpr int kSide = 512;
// Where the wearer's eyes lie in the face frame.
constexpr double kHoleSpacing = 0.41115;
constexpr double kHoleY = 0.12731, kHoleZ = 0.5305;
}  // namespace

// Flood fill over the four direct neighbours, with its own stack instead of recursion. It turns
// the connected run of 1s around `seed` into `label` and gathers pixel count, coordinate sums and
// bounding box. The caller must have checked that the seed is still 1, and `label` must not be 1
// or pixels would be taken again and again.
HeadModel::Opening HeadModel::fillOpening(std::int64_t seed, std::int32_t label, int width, int height,
                                          std::vector<std::int32_t>& stack, std::vector<std::int32_t>& labels)
{
    Opening o;
    o.minColumn = o.minRow = std::numeric_limits<std::int64_t>::max();
    o.maxColumn = o.maxRow = std::numeric_limits<std::int64_t>::min();
    stack.clear();
    labels[std::size_t(seed)] = label;
    stack.push_back(std::int32_t(seed));
    while (!stack.empty()) {
        const std::int32_t i = stack.back();
        stack.pop_back();
        const std::int64_t row = i / width, col = i % width;
        ++o.count;
        o.columnSum += float(col);
        o.rowSum += float(row);
        o.minColumn = std::min(o.minColumn, col);
        o.maxColumn = std::max(o.maxColumn, col);
        o.minRow = std::min(o.minRow, row);
        o.maxRow = std::max(o.maxRow, row);
        auto push = [&](std::int32_t j) {
            if (labels[std::size_t(j)] == 1) {
                // Labelled when pushed, not when popped, so a pixel reached from two sides is
                // stacked and counted once.
                labels[std::size_t(j)] = label;
                stack.push_back(j);
            }
        };
        if (col > 0)
            push(i - 1);
        if (col < width - 1)
            push(i + 1);
        if (row > 0)
            push(i - width);
        if (row < height - 1)
            push(i + width);
    }
    return o;
}

// Draws the model from the front, finds enclosed openings in the depth picture, picks the best
// pair that passes as eyes and turns it into `suggestedFit`. A model that is not imported or has
// no vertices leaves the earlier suggestion alone; the later exits without a pair clear it.
void HeadModel::fitEyeHoles()
{
    if (!imported || basePos.empty())
        return;
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const auto& p : basePos) {
        const float v[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a)
            if (!std::isnan(v[a])) {
                lo[a] = std::min(lo[a], v[a]);
                hi[a] = std::max(hi[a], v[a]);
            }
    }
    // The larger of width and height fills 90% of the 256 units. A model 2 units tall gets k =
    // 115.2 and covers about 461 of the 512 pixels. The floor avoids a division by zero when all
    // points share one x and y.
    const float k = 230.4f / std::max(1e-6f, std::max(hi[0] - lo[0], hi[1] - lo[1]));
    const float ox = 128 - k * (lo[0] + hi[0]) / 2, oy = 128 - k * (lo[1] + hi[1]) / 2;
    std::vector<heads::ScreenPoint> sp(basePos.size());
    // Depth is -2 * k * z, so a smaller value is nearer the front, and it has the same scale as
    // the doubled x and y.
    for (std::size_t i = 0; i < basePos.size(); ++i)
        sp[i] = {k * basePos[i].x + ox, k * basePos[i].y + oy, -2 * k * basePos[i].z, 0};
    const std::size_t N = std::size_t(kSide) * kSide, tc = tris.size() / 3;
    std::vector<std::uint8_t> picture(N * 4, 0);
    std::vector<float> depth(N, INFINITY);
    std::vector<vec3> white(basePos.size(), vec3(1, 1, 1));
    std::vector<std::int32_t> pics(tc, -1);
    std::vector<std::uint8_t> both(tc, 1);
    heads::RasterInput in;
    in.row0 = 0, in.row1 = kSide, in.W = in.H = kSide;
    in.colour = picture.data();
    in.depth = depth.data();
    in.scale = 2;
    in.tris = tris.data();
    in.triCount = tc;
    in.sp = sp.data();
    in.lit = white.data();
    in.uv = uv.size() == basePos.size() ? uv.data() : nullptr;
    in.triPic = pics.data();
    in.triBoth = both.data();
    heads::rasterize(in);

    // Front pixels keep label 0; everything else is open (1) until filled.
    const float zm = -k * (lo[2] + hi[2]);
    // Label 2 is open space joined to the picture's edge, and labels from 3 up are enclosed
    // openings. Surface behind the middle depth `zm` also counts as open, so a hole through which
    // the back of the model shows is still a hole.
    std::vector<std::int32_t> labels(N, 0), stack;
    std::int64_t F = 0, minC = kSide, maxC = -1, minR = kSide, maxR = -1;
    for (std::size_t i = 0; i < N; ++i) {
        const float d = depth[i];
        // The extent covers every drawn pixel, front or back, while F counts only the front half.
        if (std::isfinite(d)) {
            const std::int64_t r = std::int64_t(i) / kSide, c = std::int64_t(i) % kSide;
            minC = std::min(minC, c), maxC = std::max(maxC, c), minR = std::min(minR, r), maxR = std::max(maxR, r);
        }
        if (std::isfinite(d) && d < zm)
            ++F;
        else
            labels[i] = 1;
    }
    if (F < 401) {
        suggestedFit.reset();
        return;
    }
    // Everything open that touches the border is filled first, so the scan below meets only
    // openings closed in by front surface.
    for (int c = 0; c < kSide; ++c)
        for (std::int64_t seed : {std::int64_t(c), std::int64_t(kSide - 1) * kSide + c})
            if (labels[std::size_t(seed)] == 1)
                fillOpening(seed, 2, kSide, kSide, stack, labels);
    for (int r = 0; r < kSide; ++r)
        for (std::int64_t seed : {std::int64_t(r) * kSide, std::int64_t(r) * kSide + kSide - 1})
            if (labels[std::size_t(seed)] == 1)
                fillOpening(seed, 2, kSide, kSide, stack, labels);
    std::vector<Opening> openings;
    std::int32_t label = 3;
    for (std::size_t i = 0; i < N; ++i)
        if (labels[i] == 1) {
            const Opening o = fillOpening(std::int64_t(i), label++, kSide, kSide, stack, labels);
            // An opening must exceed 0.25% of the front pixels: with F = 100000, more than 250.
            if (double(o.count) > 0.0025 * double(F))
                openings.push_back(o);
        }
    if (openings.size() < 2) {
        suggestedFit.reset();
        return;
    }
    const double W = double(maxC - minC), H = double(maxR - minR), cc = double(minC + maxC) / 2, B = double(maxR);
    // More than half of the bounding box must be open, with width under 4 heights and height under
    // 3 widths. A box 60 by 20 needs over 600 pixels; one 80 by 20 fails whatever its count.
    auto eyeShaped = [](const Opening& o) {
        const double bw = double(o.maxColumn - o.minColumn + 1), bh = double(o.maxRow - o.minRow + 1);
        return double(o.count) > bw * bh / 2 && bw < 4 * bh && bh < 3 * bw;
    };
    // The openings have no front depth of their own, so it is read from a band 4 pixels wide
    // around both boxes. The lower quartile leans to the nearer surface without trusting a single
    // closest pixel; 40 samples give the one at index 10. Fewer than 9 give none.
    auto rimDepth = [&](const Opening& a, const Opening& b) -> std::optional<float> {
        std::vector<float> ds;
        for (const Opening* o : {&a, &b})
            for (std::int64_t r = std::max<std::int64_t>(0, o->minRow - 4);
                 r <= std::min<std::int64_t>(kSide - 1, o->maxRow + 4); ++r)
                for (std::int64_t c = std::max<std::int64_t>(0, o->minColumn - 4);
                     c <= std::min<std::int64_t>(kSide - 1, o->maxColumn + 4); ++c) {
                    if (r >= o->minRow && r <= o->maxRow && c >= o->minColumn && c <= o->maxColumn)
                        continue;
                    const float d = depth[std::size_t(r * kSide + c)];
                    if (std::isfinite(d) && d < zm)
                        ds.push_back(d);
                }
        if (ds.size() < 9)
            return std::nullopt;
        std::sort(ds.begin(), ds.end());
        return ds[ds.size() / 4];
    };
    std::optional<ModelFit> fit;
    std::int64_t takenTotal = 0;
    for (std::size_t i = 0; i < openings.size(); ++i)
        for (std::size_t j = i + 1; j < openings.size(); ++j) {
            const Opening &a = openings[i], &b = openings[j];
            const double ca = a.columnSum / double(a.count), ra = a.rowSum / double(a.count);
            const double cb = b.columnSum / double(b.count), rb = b.rowSum / double(b.count);
            // Height of the pair above the model's bottom as a share of its height; rows grow
            // downwards, hence B minus the mean row.
            const double share = (B - (ra + rb) / 2) / std::max(H, 1.0);
            // The pair must be level, centred, sensibly spaced and alike in size. With W = 400 the
            // centres lie between 72 and 300 columns apart and their midpoint is within 28 columns
            // of the middle.
            const bool qualifies = std::fabs(ra - rb) < 0.07 * H && std::fabs((ca + cb) / 2 - cc) < 0.07 * W &&
                                   0.18 * W < std::fabs(ca - cb) && std::fabs(ca - cb) < 0.75 * W &&
                                   std::max(a.count, b.count) < 3 * std::min(a.count, b.count) && eyeShaped(a) &&
                                   eyeShaped(b) && share > 0.15 && share < 0.7;
            if (!qualifies)
                continue;
            const std::int64_t total = a.count + b.count;
            // A later pair must be over 20% larger to replace the one held: after 1000 pixels,
            // 1200 is refused and 1201 accepted.
            if (fit && !(double(total) > 1.2 * double(takenTotal)))
                continue;
            const auto d = rimDepth(a, b);
            if (!d)
                continue;
            // Spacing in model units. With k = 115.2, centres 100 columns apart are 0.434 units,
            // which asks for a scale of about 0.95.
            const double e = std::fabs(ca - cb) / (2 * k);
            const double s0 = kHoleSpacing / std::max(e, 1e-5);
            const double scale = std::clamp(s0, 0.3, 3.0);
            // Back from pixels to model coordinates. The 1022 is twice the last row, 511, and
            // turns rows into upward y: two centres on row 200 give 155.5 units before `oy` and
            // `k` are undone.
            const double ex = ((ca + cb) / 4 - ox) / k, ey = ((1022 - ra - rb) / 4 - oy) / k, ez = -*d / (2 * k);
            // The move is for the scale the fit will really use, so a clamped mask still lands its
            // holes on the wearer's eyes.
            ModelFit f;
            f.scale = scale;
            // Solves pivot + scale * (eye - pivot) + move = target on each axis, with target x =
            // 0. With pivot 0, scale 1 and ey = 0.2, dy is -0.073.
            f.dx = -pivot.x - scale * (ex - pivot.x);
            f.dy = kHoleY - pivot.y - scale * (ey - pivot.y);
            f.dz = kHoleZ - pivot.z - scale * (ez - pivot.z);
            fit = f;
            takenTotal = total;
        }
    suggestedFit = fit;
    if (fit && heads::switches().modelProf)
        std::printf("EYEHOLES fit scale %.2f move %.2f %.2f %.2f turn %.0f\n", fit->scale, fit->dx, fit->dy, fit->dz,
                    0.0);
}

}  // namespace facetta
