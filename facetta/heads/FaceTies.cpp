// Tying a head's vertices to the points of its found face, with the lips kept apart, and its mouth.

#include "facetta/heads/HeadModel.h"
#include "facetta/heads/HeadSwitches.h"
#include "facetta/image/Parallel.h"

#include "platform/Env.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace facetta {

namespace {

// Upper and lower inner lip points facing each other, from one corner to the other. The first and
// last rows are the corners, each paired with itself.
constexpr int kLipPairs[11][2] = {{78, 78},   {191, 95},  {80, 88},   {81, 178},  {82, 87},  {13, 14},
                                  {312, 317}, {311, 402}, {310, 318}, {415, 324}, {308, 308}};
// The same points as a closed outline, along the upper lip and back along the lower. The order
// matters to the inside test in shapeMouth().
constexpr int kInnerLipRing[20] = {78,  191, 80,  81,  82,  13, 312, 311, 310, 415,
                                   308, 324, 318, 402, 317, 14, 87,  178, 88,  95};
constexpr int kLipLandmarks[4] = {61, 291, 0, 17};

float dist2(const vec3& a, const vec3& b)
{
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return x * x + y * y + z * z;
}

// Shared by the parallel chunks. It owns nothing, so the vectors behind it must outlive the run.
// `idx` and `w` have four entries per vertex.
struct TieInput {
    const vec3* points;
    std::size_t count;
    const std::vector<vec3>* face;
    float xLo, xHi, yLo, yHi, lipZ;
    const std::vector<vec2>* line;
    const std::int8_t* side;
    std::uint16_t* idx;
    float* w;
};

// Ties each vertex to its four nearest face points, weighted by closeness and faded out with
// distance. Vertices 0.2 face units or more from the face keep the zero weights set by tieFace().
void tieRange(const TieInput& in, std::size_t from, std::size_t to)
{
    const auto& face = *in.face;
    for (std::size_t v = from; v < to; ++v) {
        const vec3& p = in.points[v];
        int excluded = 0;
        // Near the mouth, a vertex above the lip line may not tie to lower-lip points, nor one
        // below it to upper-lip points. Closed lips nearly touch, so distance alone would tie a
        // vertex to both and they would drag each other along.
        if (p.x > in.xLo && p.x < in.xHi && p.y > in.yLo && p.y < in.yHi && std::fabs(p.z - in.lipZ) < 0.25f)
            excluded = p.y >= HeadModel::lipLineHeight(*in.line, p.x) ? -1 : 1;
        float bd[4] = {INFINITY, INFINITY, INFINITY, INFINITY};
        std::uint16_t bi[4] = {0, 0, 0, 0};
        for (int j = 0; j < 468; ++j) {
            if (excluded != 0 && in.side[j] == excluded)
                continue;
            const float d2 = dist2(p, face[std::size_t(j)]);
            if (!(d2 < bd[3]))
                continue;
            int at = 0;  // after the kept entries of equal distance
            while (at < 3 && bd[at] <= d2)
                ++at;
            for (int s = 3; s > at; --s) {
                bd[s] = bd[s - 1];
                bi[s] = bi[s - 1];
            }
            bd[at] = d2;
            bi[at] = std::uint16_t(j);
        }
        const float best = std::sqrt(bd[0]);
        if (!(best < 0.2f))
            continue;
        float raw[4], S = 0;
        for (int q = 0; q < 4; ++q) {
            // The small constant keeps a vertex lying exactly on a face point from dividing by
            // zero.
            raw[q] = 1 / (bd[q] + 1e-5f);
            S += raw[q];
        }
        const float t = std::clamp((0.2f - best) / 0.14f, 0.0f, 1.0f);
        // Full strength up to 0.06 from the face, then a smooth fall to nothing at 0.2: at 0.13, t
        // is 0.5 and f is 0.5. The four weights add up to f, not to 1.
        const float f = (3 - 2 * t) * t * t;
        for (int q = 0; q < 4; ++q) {
            in.idx[4 * v + std::size_t(q)] = bi[q];
            in.w[4 * v + std::size_t(q)] = raw[q] / S * f;
        }
    }
}

}  // namespace

// Expects the line sorted by x and holds the end heights beyond it. Between (0, 0) and (1, 2), x =
// 0.25 gives 0.5. The lower bound on the step guards against two points with the same x.
float HeadModel::lipLineHeight(const std::vector<vec2>& line, float x)
{
    if (line.empty())
        return 0;
    if (x <= line.front().x)
        return line.front().y;
    for (std::size_t j = 0; j + 1 < line.size(); ++j)
        if (line[j + 1].x >= x) {
            const vec2 &a = line[j], &b = line[j + 1];
            return a.y + (x - a.x) / std::max(1e-6f, b.x - a.x) * (b.y - a.y);
        }
    return line.back().y;
}

void HeadModel::tieFace()
{
    if (!isHead || faceLm.size() < 468)
        return;
    const std::size_t N = basePos.size();
    tieIdx.assign(4 * N, 0);
    tieW.assign(4 * N, 0);
    std::vector<vec2> line;
    for (const auto& pair : kLipPairs) {
        const vec3 &a = faceLm[std::size_t(pair[0])], &b = faceLm[std::size_t(pair[1])];
        line.push_back({(a.x + b.x) / 2, (a.y + b.y) / 2});
    }
    // lipLineHeight() walks the line by rising x, and moved or found points needn't come in that
    // order.
    std::stable_sort(line.begin(), line.end(), [](const vec2& a, const vec2& b) { return a.x < b.x; });
    const float xLo = line.front().x, xHi = line.back().x;
    const float yLo = faceLm[17].y - 0.02f, yHi = faceLm[0].y + 0.02f;
    std::vector<std::int8_t> side(468, 0);
    for (std::size_t j = 0; j < 468; ++j) {
        const vec3& p = faceLm[j];
        if (!(p.x > xLo && p.x < xHi && p.y > yLo && p.y < yHi))
            continue;
        const float d = p.y - lipLineHeight(line, p.x);
        // Points within 0.004 of the line belong to neither lip and can be tied to from both
        // sides.
        side[j] = d > 0.004f ? 1 : d < -0.004f ? -1 : 0;
    }
    // The inner lip points get their side by number, since on closed lips they lie too near the
    // line for the test above. The corners are left out because both lips share them.
    for (int r = 1; r <= 9; ++r) {
        side[std::size_t(kLipPairs[r][0])] = 1;
        side[std::size_t(kLipPairs[r][1])] = -1;
    }
    TieInput in{basePos.data(), N,     &faceLm,     xLo,           xHi,        yLo, yHi,
                faceLm[13].z,   &line, side.data(), tieIdx.data(), tieW.data()};
    // Eight chunks at once; each writes only its own vertices' ties.
    image::parallelRows(
        8, 1,
        [](int b, int e, void* data) {
            const TieInput& t = *static_cast<TieInput*>(data);
            for (int a = b; a < e; ++a)
                tieRange(t, std::size_t(a) * t.count / 8, std::size_t(a + 1) * t.count / 8);
        },
        &in);
    // Has to follow the ties, which it reads and, with QV_MOUTH_MADE, clears or extends.
    shapeMouth();
}

// Marks the vertices that look like the inside of the mouth, decides from their number whether the
// model has teeth of its own, and picks the vertices standing for the lip landmarks. With
// QV_MOUTH_MADE it also detaches the triangles stretched between the lips.
void HeadModel::shapeMouth()
{
    const bool made = platform::envPresent("QV_MOUTH_MADE"), dark = platform::envPresent("QV_MOUTH_DARK");
    const vec3 &c61 = faceLm[61], &c291 = faceLm[291];
    const float left = std::min(c61.x, c291.x), right = c61.x > c291.x ? c61.x : c291.x;
    const float W = right - left, margin = 0.2f * W;
    const float yLo = faceLm[17].y, yHi = faceLm[0].y, lipZ = faceLm[13].z;
    auto inBox = [&](const vec3& p) {
        return left - margin < p.x && p.x < right + margin && yLo < p.y && p.y < yHi && std::fabs(p.z - lipZ) < 0.25f;
    };
    const PicLevel* level = nullptr;
    if (!pictures.empty() && !pictures.front().levels.empty()) {
        level = &pictures.front().levels.back();
        // Settles on the first level with both sides at most 1024, or the last one if none is that
        // small.
        for (const auto& l : pictures.front().levels)
            if (std::max(l.w, l.h) <= 1024) {
                level = &l;
                break;
            }
    }
    const std::size_t N = basePos.size();
    std::vector<std::uint8_t> marked(N, 0);
    std::size_t markedCount = 0;
    for (std::size_t v = 0; v < N; ++v) {
        const vec3& p = basePos[v];
        if (!inBox(p))
            continue;
        bool inside = false;
        for (int i = 0, j = 19; i < 20; j = i++) {
            const vec3 &a = faceLm[std::size_t(kInnerLipRing[i])], &b = faceLm[std::size_t(kInnerLipRing[j])];
            // Even-odd test in x and y: each ring edge crossed to the right of the point flips the
            // answer. Starting j at 19 closes the ring.
            if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
                inside = !inside;
        }
        bool teeth = false;
        if (!inside && level && level->w > 0 && level->h > 0 && v < uv.size()) {
            const float fu = uv[v].x - std::floor(uv[v].x), fv = uv[v].y - std::floor(uv[v].y);
            // Coordinates wrap by their fraction; the minimum covers a product that rounds up to
            // the full height or width.
            const std::int64_t row = std::min<std::int64_t>(level->h - 1, std::int64_t(fv * float(level->h)));
            const std::int64_t col = std::min<std::int64_t>(level->w - 1, std::int64_t(fu * float(level->w)));
            const std::uint8_t* px = &level->px[std::size_t((row * level->w + col) * 4)];
            const float r = px[0] / 255.0f, g = px[1] / 255.0f, b = px[2] / 255.0f;
            const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
            // Bright and nearly colourless counts as tooth. For (0.9, 0.8, 0.7) the spread 0.2 is
            // below 0.252, so it passes; (0.9, 0.65, 0.5) with a spread of 0.4 doesn't.
            teeth = mx > 0.6f && mx - mn < 0.28f * mx;
        }
        if (inside || teeth) {
            marked[v] = 1;
            ++markedCount;
            if (made && 4 * v + 3 < tieW.size())
                std::fill(tieW.begin() + long(4 * v), tieW.begin() + long(4 * v + 4), 0.0f);
        }
    }
    ownTeeth = markedCount > 40;
    lipPts.assign(4, 0);
    for (int q = 0; q < 4; ++q) {
        const vec3& target = faceLm[std::size_t(kLipLandmarks[q])];
        float best = INFINITY;
        for (std::size_t v = 0; v < N; ++v)
            if (!marked[v]) {
                const float d = dist2(basePos[v], target);
                if (d < best) {
                    best = d;
                    lipPts[std::size_t(q)] = std::int64_t(v);
                }
            }
    }
    if (!made || tris.size() < 3)
        return;
    const float yM = (faceLm[13].y + faceLm[14].y) / 2, cx = (left + right) / 2, hw = std::max(1e-4f, W / 2);
    // The part of a vertex's weight that hangs on face points below the middle of the mouth: near
    // 0 on the upper lip, near the full weight on the lower.
    auto jawShare = [&](std::uint32_t v) {
        float s = 0;
        for (int q = 0; q < 4; ++q) {
            const std::size_t e = 4 * std::size_t(v) + std::size_t(q);
            if (e < tieW.size() && tieW[e] > 0 && faceLm[tieIdx[e]].y < yM)
                s += tieW[e];
        }
        return s;
    };
    const std::size_t tc = tris.size() / 3;
    for (std::size_t t = 0; t < tc; ++t) {
        bool inside = true;
        float share[3];
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t v = tris[3 * t + std::size_t(c)];
            const vec3& p = basePos[v];
            inside = inside && inBox(p) && std::fabs(p.x - cx) < hw;
            share[c] = jawShare(v);
        }
        // A wide spread of shares means the triangle spans the gap and would stretch as the jaw
        // opens; shares of 0.1, 0.2 and 0.9 differ by 0.8 and qualify.
        if (!inside || !(*std::max_element(share, share + 3) - *std::min_element(share, share + 3) > 0.45f))
            continue;
        if (basePos.size() + 3 > std::numeric_limits<std::uint32_t>::max())
            break;
        for (int c = 0; c < 3; ++c) {
            // The triangle gets three vertices of its own, so the new colour and coordinates don't
            // reach neighbours sharing the old ones. Each per-vertex array grows by the same step,
            // ties included, so the copies still move with the lips.
            const std::uint32_t old = tris[3 * t + std::size_t(c)];
            const std::uint32_t fresh = std::uint32_t(basePos.size());
            tris[3 * t + std::size_t(c)] = fresh;
            basePos.push_back(basePos[old]);
            baseNrm.push_back(old < baseNrm.size() ? baseNrm[old] : vec3(0, 0, 1));
            pos.push_back(old < pos.size() ? pos[old] : basePos[old]);
            nrm.push_back(old < nrm.size() ? nrm[old] : vec3(0, 0, 1));
            col.push_back(dark ? vec3(0.1f, 0.03f, 0.03f) : vec3(1, 1, 1));
            const vec2 oldUv = old < uv.size() ? uv[old] : vec2{};
            // Unless dark, the coordinates are replaced by the place in the mouth: x from -1 to 1
            // across its width, y the jaw share.
            uv.push_back(dark ? oldUv : vec2{(basePos[old].x - cx) / hw, std::clamp(share[c], 0.0f, 1.0f)});
            for (int q = 0; q < 4; ++q) {
                const std::size_t e = 4 * std::size_t(old) + std::size_t(q);
                tieIdx.push_back(e < tieIdx.size() ? tieIdx[e] : 0);
                tieW.push_back(e < tieW.size() ? tieW[e] : 0);
            }
        }
        if (t < triPic.size())
            triPic[t] = dark ? -1 : -2;
        ++geoStamp;
    }
}

}  // namespace facetta
