// The user's fit placed on the model, the mouth mode in force, and the made eyelids.

#include "facetta/heads/HeadModel.h"
#include "facetta/heads/HeadSwitches.h"

#include "facetta/faces/MeshTables.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>

namespace facetta {

namespace {

// Fills the three vectors with the turned x, y and z axes. The quaternion must have unit length,
// as nothing here normalises it.
mat3 fromQuaternion(double x, double y, double z, double w)
{
    mat3 m;
    m.c[0] = vec3(float(1 - 2 * (y * y + z * z)), float(2 * (x * y + z * w)), float(2 * (x * z - y * w)));
    m.c[1] = vec3(float(2 * (x * y - z * w)), float(1 - 2 * (x * x + z * z)), float(2 * (y * z + x * w)));
    m.c[2] = vec3(float(2 * (x * z + y * w)), float(2 * (y * z - x * w)), float(1 - 2 * (x * x + y * y)));
    return m;
}

// The axis must be a unit vector. A quaternion holds half the angle: 90 degrees about z gives z =
// w = 0.7071, and the x axis lands on (0, 1, 0).
mat3 aboutAxis(double degrees, double ax, double ay, double az)
{
    const double h = degrees * 0.017453292 * 0.5;
    const double s = std::sin(h);
    return fromQuaternion(ax * s, ay * s, az * s, std::cos(h));
}

// Each row walks once round an eye, and `makeLids` relies on that order to treat it as a closed
// outline. Entries 0 and 8 are the two corners, between which the lid line runs.
const int kEyes[2][16] = {{33, 246, 161, 160, 159, 158, 157, 173, 133, 155, 154, 153, 145, 144, 163, 7},
                          {263, 466, 388, 387, 386, 385, 384, 398, 362, 382, 381, 380, 374, 373, 390, 249}};

// Pairs whose midpoints make the line between the lips, and the two side points of the face.
const int kMouthLine[11][2] = {{78, 78},   {191, 95},  {80, 88},   {81, 178},  {82, 87},  {13, 14},
                               {312, 317}, {311, 402}, {310, 318}, {415, 324}, {308, 308}};
// Neither is assumed to be the left one; `makeJawPiece` sorts them by x.
const int kSideA = 234, kSideB = 454;

vec3 sub(const vec3& a, const vec3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// The height of the mouth line at (x, z): along the line between its ends, and beyond them sloping from
// the corner toward the side point's height, ending at the side point (-infinity past it).
struct MouthLine {
    std::vector<vec3> L;  // 11 points, x ascending
    vec3 left, right, middle, hinge;

    // Between the mouth corners this interpolates along `L`, which therefore has to be sorted by
    // x. Outside them it uses depth as well, so the line runs back along the cheek.
    float height(float x, float z) const
    {
        if (L.front().x <= x && x <= L.back().x) {
            for (std::size_t i = 0; i + 1 < L.size(); ++i)
                if (x <= L[i + 1].x) {
                    // The floor keeps two points with the same x from dividing by zero.
                    const float span = std::max(L[i + 1].x - L[i].x, 1e-6f);
                    return L[i].y + (L[i + 1].y - L[i].y) * (x - L[i].x) / span;
                }
            return L.back().y;
        }
        const bool onLeft = x < L.front().x;
        const vec3& c = onLeft ? L.front() : L.back();
        const vec3& S = onLeft ? left : right;
        // Here f is how far (x, z) lies along the way from the corner to the side point, seen from
        // above. With the corner at (1, 0), the side at x = 3 and the hinge at z = -2, the point
        // (2, -1) gives 4 / 8 = 0.5, so the height is halfway between the corner's and the
        // middle's.
        const float ex = S.x - c.x, ez = hinge.z - c.z;
        const float f = ((x - c.x) * ex + (z - c.z) * ez) / std::max(ex * ex + ez * ez, 1e-6f);
        // No height is below minus infinity, so triangles past the side points never count as jaw.
        if (f >= 1)
            return -INFINITY;
        // A negative f, in front of the corner, keeps the corner's height.
        return c.y + (middle.y - c.y) * std::max(f, 0.0f);
    }
};

}  // namespace

// Numbers outside 0 to 4 give no value, which `applyFit` turns into automatic.
std::optional<ModelMouth> modelMouthFromRaw(std::int64_t raw)
{
    if (raw < 0 || raw > 4)
        return std::nullopt;
    return ModelMouth(raw);
}

const char* modelMouthTitle(ModelMouth mouth)
{
    switch (mouth) {
    case ModelMouth::automatic: return "Auto";
    case ModelMouth::builtIn: return "Built-in";
    case ModelMouth::hinge: return "Hinge";
    case ModelMouth::stretch: return "Stretch";
    case ModelMouth::hole: return "Hole";
    }
    return "Auto";
}

// A model that wasn't imported stretches whatever was asked. For an imported one, hinge, stretch
// and hole are taken as asked. Automatic and built-in share the rest: the model's own rig if one
// was found, otherwise a hinge for a hard model and stretching for others. Asking for built-in on
// a model without a rig therefore falls back rather than failing.
ModelMouth HeadModel::mouthMode() const
{
    if (!imported)
        return ModelMouth::stretch;
    if (mouthAsked == ModelMouth::hinge || mouthAsked == ModelMouth::stretch || mouthAsked == ModelMouth::hole)
        return mouthAsked;
    if (!rigFound.empty())
        return ModelMouth::builtIn;
    return hard ? ModelMouth::hinge : ModelMouth::stretch;
}

// Needs exactly four weights per vertex, so code that adds vertices to a tied model must extend
// the weights too, as the jaw code does.
bool HeadModel::tied() const
{
    return isHead && tieW.size() == 4 * pos.size() && faceLm.size() >= 468;
}

// Computes the fitted positions afresh from `basePos`, so repeated fits don't add up. Vertices
// from an earlier jaw piece are moved as well, and then cut off by the rebuild at the end.
void HeadModel::applyFit(const ModelFit& fit)
{
    appliedFit = fit;
    // The rightmost matrix acts first: turn about y, then tip about x, then tilt about z. Changing
    // the order changes the pose once two angles are non-zero.
    fitR = aboutAxis(fit.tilt, 0, 0, 1) * aboutAxis(fit.tip, 1, 0, 0) * aboutAxis(fit.turn, 0, 1, 0);
    fitK = float(std::max(fit.scale, 0.05));
    // `std::max` returns its first argument when that is NaN, so the value gets past the line
    // above; the negated comparison catches it.
    if (!(fitK >= 0.05f))
        fitK = 0.05f;  // NaN scale
    const ModelMouth asked = modelMouthFromRaw(fit.mouth).value_or(ModelMouth::automatic);
    // Only a change of the requested mode resets the jaw turn; moving or scaling the model leaves
    // it alone.
    if (asked != mouthAsked)
        for (auto& w : wearers)
            w.jawTurn = 0;
    mouthAsked = asked;
    // The pivot is added back because points are scaled and turned about it. With scale 2, pivot x
    // 1, dx 0.5 and no rotation, a point at x = 3 lands at 2 * (3 - 1) + 1.5 = 5.5.
    fitMove = vec3(pivot.x + float(fit.dx), pivot.y + float(fit.dy), pivot.z + float(fit.dz));
    fitNudge = vec3(float(fit.dx), float(fit.dy), 0);
    pos.resize(std::max(pos.size(), basePos.size()));
    nrm.resize(std::max(nrm.size(), baseNrm.size()));
    float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    for (std::size_t i = 0; i < basePos.size(); ++i) {
        const vec3& b = basePos[i];
        const vec3 p = fitR * vec3(fitK * (b.x - pivot.x), fitK * (b.y - pivot.y), fitK * (b.z - pivot.z));
        pos[i] = vec3(p.x + fitMove.x, p.y + fitMove.y, p.z + fitMove.z);
        nrm[i] = fitR * (i < baseNrm.size() ? baseNrm[i] : vec3(0, 0, 1));
        // A single infinite or NaN vertex would otherwise spoil the bounds for the whole model.
        if (std::isfinite(pos[i].x)) {
            lo[0] = std::min(lo[0], pos[i].x);
            hi[0] = std::max(hi[0], pos[i].x);
        }
        if (std::isfinite(pos[i].y)) {
            lo[1] = std::min(lo[1], pos[i].y);
            hi[1] = std::max(hi[1], pos[i].y);
        }
    }
    // If `lo` is still above `hi`, no finite coordinate was seen, and the half size is left at
    // zero.
    fitHalf = basePos.empty() || lo[0] > hi[0] || lo[1] > hi[1]
                  ? vec2{}
                  : vec2{0.5f * (hi[0] - lo[0]), 0.5f * (hi[1] - lo[1])};
    ++geoStamp;
    // Comes last because the jaw is cut from the fitted positions, not from the base ones.
    rebuildJaw(false, lastPoseTime);
}

// A head's landmarks go through the same transform as the vertices in `applyFit`, and the two must
// stay in step or the mouth line drifts off the model. Other models get the canonical face without
// the fit, or zeros if that table is too short.
std::vector<vec3> HeadModel::fittedFaceMarks() const
{
    std::vector<vec3> F(468);
    if (isHead && faceLm.size() >= 468) {
        for (std::size_t k = 0; k < 468; ++k) {
            const vec3 d = sub(faceLm[k], pivot);
            const vec3 p = fitR * vec3(fitK * d.x, fitK * d.y, fitK * d.z);
            F[k] = vec3(p.x + fitMove.x, p.y + fitMove.y, p.z + fitMove.z);
        }
        return F;
    }
    const auto& canon = canonicalFaceMesh();
    if (canon.size() >= 3 * 468)
        for (std::size_t k = 0; k < 468; ++k)
            F[k] = vec3(canon[3 * k], canon[3 * k + 1], canon[3 * k + 2]);
    return F;
}

// Rounds to a grid of 1/4000, so vertices with different indices at the same place share a key:
// 0.1 and 0.1001 both give 400, while 0.1002 gives 401.
std::array<std::int32_t, 3> HeadModel::positionKey(const vec3& p)
{
    auto key = [](float v) {
        const double k = std::round(double(v) * 4000.0);  // halves away from zero
        // Non-finite values become 0 and large ones are clamped first, since casting a double
        // outside the integer's range is undefined.
        return std::int32_t(std::clamp(std::isfinite(k) ? k : 0.0, -2147483648.0, 2147483647.0));
    };
    return {key(p.x), key(p.y), key(p.z)};
}

vec3 HeadModel::hingeWallColour() const
{
    vec3 mean(0.5f, 0.5f, 0.5f);
    if (!pictures.empty() && !pictures.front().levels.empty() && !pictures.front().levels.back().px.empty()) {
        const auto& l = pictures.front().levels.back();
        double sum[3] = {0, 0, 0};
        // Pixels take four bytes each, and the fourth is left out of the mean.
        const std::size_t n = std::size_t(l.w) * std::size_t(l.h);
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                sum[c] += l.px[4 * i + std::size_t(c)];
        mean = vec3(float(sum[0] / double(n) / 255), float(sum[1] / double(n) / 255),
                    float(sum[2] / double(n) / 255));
    } else if (!col.empty()) {
        const std::size_t step = col.size() < 500 ? 1 : col.size() / 1000;
        double sum[3] = {0, 0, 0};
        std::size_t taken = 0;
        for (std::size_t i = 0; i < col.size(); i += step, ++taken) {
            sum[0] += col[i].x;
            sum[1] += col[i].y;
            sum[2] += col[i].z;
        }
        mean = vec3(float(sum[0] / double(taken)), float(sum[1] / double(taken)), float(sum[2] / double(taken)));
    }
    // The shade scales all three channels alike: mid grey at 0.4 becomes 0.2.
    const float k = heads::switches().hingeShade;
    return {mean.x * k, mean.y * k, mean.z * k};
}

// Adds three vertices at the source's place, in the order upper, dark middle, jaw, and returns the
// first index. `addWall` reaches the others by adding 1 and 2, so the order must hold.
std::uint32_t HeadModel::addWallVertex(std::uint32_t source, const vec3& colour)
{
    const auto first = std::uint32_t(pos.size());
    // These are copies rather than references, because the appends below can move the arrays.
    const vec3 b = basePos[source], p = pos[source];
    const bool ties = !tieW.empty();
    const vec3 colours[3] = {colour, vec3(0.035f, 0.03f, 0.03f), colour};
    const std::uint8_t marks[3] = {0, 2, 1};
    for (int k = 0; k < 3; ++k) {
        basePos.push_back(b);
        pos.push_back(p);
        baseNrm.push_back(vec3(0, 0, 1));
        nrm.push_back(vec3(0, 0, 1));
        col.push_back(colours[k]);
        uv.push_back({0, 0});
        // The new vertices get zero weights, which keeps four entries per vertex as `tied`
        // requires.
        if (ties) {
            tieIdx.insert(tieIdx.end(), 4, std::uint16_t(0));
            tieW.insert(tieW.end(), 4, 0.0f);
        }
        jaw.push_back(marks[k]);
    }
    return first;
}

// First takes away the previous jaw piece, then makes a new one, schedules it or leaves the model
// whole. Making a piece on top of an old one would record the old walls as part of the plain
// model.
void HeadModel::rebuildJaw(bool atOnce, double now)
{
    // A positive count means a piece is in place. Added vertices and walls sit at the ends of
    // their arrays, so shortening removes them, but the triangles need their saved copy because
    // the jaw's indices were rewritten.
    if (plainPts > 0) {
        const auto n = std::size_t(plainPts);
        for (auto* a : {&basePos, &baseNrm, &pos, &nrm, &col})
            a->resize(std::min(a->size(), n));
        uv.resize(std::min(uv.size(), n));
        if (!tieW.empty()) {
            tieIdx.resize(std::min(tieIdx.size(), 4 * n));
            tieW.resize(std::min(tieW.size(), 4 * n));
        }
        tris = plainTris;
        triPic.resize(tris.size() / 3);
        triBoth.resize(tris.size() / 3);
        ++geoStamp;
    }
    jaw.clear();
    plainPts = 0;
    hingeFrom = 0;
    plainTris.clear();
    jawDue = 0;
    if (!imported || !finished || mouthMode() != ModelMouth::hinge)
        return;
    // The first piece is made at once, later ones wait. Each call moves the time on: calls at 1.0
    // and 1.1 leave it due at 1.35, and until then the model has no cut.
    if (jawMadeOnce && !atOnce) {
        jawDue = now + 0.25;  // a burst of fit changes makes one piece
        return;
    }
    jawMadeOnce = true;
    const auto started = std::chrono::steady_clock::now();
    makeJawPiece();
    if (heads::switches().modelProf)
        std::printf("JAWPIECE %.1f ms\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
}

// Splits the mesh along the mouth line into a head and a jaw part, giving the jaw its own copies
// of the shared vertices, and fills the gap with walls. It expects arrays free of an earlier
// piece, as `rebuildJaw` leaves them.
void HeadModel::makeJawPiece()
{
    const std::size_t n = pos.size();
    plainPts = std::int64_t(n);
    // Saved before any index is changed, as this is what `rebuildJaw` restores.
    plainTris = tris;
    // The arrays a copy or wall vertex extends must have one entry per vertex.
    basePos.resize(n);
    baseNrm.resize(n, vec3(0, 0, 1));
    nrm.resize(n, vec3(0, 0, 1));
    col.resize(n, vec3(1, 1, 1));
    uv.resize(n);

    const auto F = fittedFaceMarks();
    MouthLine line;
    for (const auto& pair : kMouthLine) {
        const vec3 &a = F[std::size_t(pair[0])], &b = F[std::size_t(pair[1])];
        line.L.push_back(vec3((a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2));
    }
    // `MouthLine::height` needs ascending x, and a turned head can reverse the landmarks' order.
    std::stable_sort(line.L.begin(), line.L.end(), [](const vec3& a, const vec3& b) { return a.x < b.x; });
    const vec3 &A = F[kSideA], &B = F[kSideB];
    line.left = A.x <= B.x ? A : B;
    line.right = A.x <= B.x ? B : A;
    line.middle = vec3((A.x + B.x) / 2, (A.y + B.y) / 2, (A.z + B.z) / 2);
    hingeAt = vec3(line.middle.x, line.middle.y, line.middle.z - 0.05f);
    line.hinge = hingeAt;
    // The distance from the hinge to the sixth of the eleven lip points, measured in the y-z plane
    // and never below 0.2.
    hingeReach = std::max(0.2f, std::hypot(hingeAt.y - line.L[5].y, hingeAt.z - line.L[5].z));

    // Jaw triangles lie in front of the hinge and below the line.
    const std::size_t triCount = tris.size() / 3;
    std::vector<std::uint8_t> jawTri(triCount, 0), upper(n, 0), lower(n, 0);
    bool anyJaw = false;
    for (std::size_t t = 0; t < triCount && tris.size() >= 3; ++t) {
        const vec3 &p0 = pos[tris[3 * t]], &p1 = pos[tris[3 * t + 1]], &p2 = pos[tris[3 * t + 2]];
        const vec3 g((p0.x + p1.x + p2.x) / 3, (p0.y + p1.y + p2.y) / 3, (p0.z + p1.z + p2.z) / 3);
        // The centre alone decides, so a triangle crossing the line goes wholly to one side.
        jawTri[t] = g.z > hingeAt.z && g.y < line.height(g.x, g.z);
        anyJaw = anyJaw || jawTri[t];
        // A vertex used by triangles of both kinds ends up with both flags, and those are the seam
        // vertices.
        for (int k = 0; k < 3; ++k)
            (jawTri[t] ? lower : upper)[tris[3 * t + std::size_t(k)]] = 1;
    }
    jaw.assign(n, 0);
    // With nothing to cut off, no walls are made and `hingeFrom` points past the last triangle.
    if (!anyJaw) {
        hingeFrom = std::int64_t(triCount);
        ++geoStamp;
        return;
    }

    // Seam vertices are snapped onto the line when near it in front, then copied for the jaw's side.
    const bool ties = !tieW.empty();
    std::vector<std::uint32_t> copyOf(n, std::uint32_t(-1));
    for (std::size_t v = 0; v < n; ++v) {
        if (!(upper[v] && lower[v]))
            continue;
        const float U = line.height(pos[v].x, pos[v].z);
        // With the line at 0.30, a vertex at 0.36 moves onto it and one at 0.40 stays. Only `pos`
        // changes, so the next fit starts from the unsnapped place. The copy is made afterwards,
        // so both sides of the cut meet exactly.
        if (pos[v].z > hingeAt.z + 0.02f && std::fabs(pos[v].y - U) <= 0.08f)
            pos[v].y = U;
        copyOf[v] = std::uint32_t(pos.size());
        basePos.push_back(basePos[v]);
        baseNrm.push_back(baseNrm[v]);
        pos.push_back(pos[v]);
        nrm.push_back(nrm[v]);
        col.push_back(col[v]);
        uv.push_back(uv[v]);
        if (ties)
            for (std::size_t j = 0; j < 4; ++j) {
                tieIdx.push_back(tieIdx[4 * v + j]);
                tieW.push_back(tieW[4 * v + j]);
            }
    }
    jaw.assign(pos.size(), 0);
    for (std::size_t v = 0; v < n; ++v) {
        // Seam originals stay with the head at 0; their copies get the 1 instead.
        if (lower[v] && !upper[v])
            jaw[v] = 1;
        if (copyOf[v] != std::uint32_t(-1))
            jaw[copyOf[v]] = 1;
    }

    // Seam edges: jaw triangle edges whose ends both share a place with an upper vertex; then the jaw
    // lets go of the upper vertices.
    std::set<std::array<std::int32_t, 3>> upperKeys;
    // Keys are used rather than indices because a mesh may hold several vertices at one place, for
    // example where its texture is split. They are taken after snapping, when the seam positions
    // are final.
    for (std::size_t v = 0; v < n; ++v)
        if (upper[v])
            upperKeys.insert(positionKey(pos[v]));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seam;
    for (std::size_t t = 0; t < triCount; ++t) {
        if (!jawTri[t])
            continue;
        // The seam edges are collected before this triangle's indices are replaced, so `seam`
        // holds original vertices, all below `n`. That is what lets `wallOf` be indexed by them.
        std::uint32_t* c = &tris[3 * t];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = c[k], b = c[(k + 1) % 3];
            if (upperKeys.count(positionKey(pos[a])) && upperKeys.count(positionKey(pos[b])))
                seam.emplace_back(a, b);
        }
        for (int k = 0; k < 3; ++k)
            if (copyOf[c[k]] != std::uint32_t(-1))
                c[k] = copyOf[c[k]];
    }
    // Triangles from here on are walls.
    hingeFrom = std::int64_t(tris.size() / 3);

    // The walls: three vertices per source (upper, middle, jaw) and four triangles per pair of sources.
    const vec3 wallColour = hingeWallColour();
    std::vector<std::uint32_t> wallOf(n, std::uint32_t(-1));
    // Makes the three wall vertices once per source, so neighbouring walls share them.
    auto wall = [&](std::uint32_t v) {
        if (wallOf[v] == std::uint32_t(-1))
            wallOf[v] = addWallVertex(v, wallColour);
        return wallOf[v];
    };
    auto addWall = [&](std::uint32_t a, std::uint32_t b) {
        // With a0 = 100 and b0 = 103 the triangles are (100, 103, 104), (100, 104, 101), (101,
        // 104, 105) and (101, 105, 102). Each source's three vertices coincide at first, so the
        // wall is flat until the jaw moves away.
        const std::uint32_t a0 = wall(a), b0 = wall(b);
        const std::uint32_t a1 = a0 + 1, a2 = a0 + 2, b1 = b0 + 1, b2 = b0 + 2;
        tris.insert(tris.end(), {a0, b0, b1, a0, b1, a1, a1, b1, b2, a1, b2, a2});
        triPic.insert(triPic.end(), 4, -1);
        triBoth.insert(triBoth.end(), 4, std::uint8_t(1));
    };
    // Both arrays must match the triangle count before the first wall, or the entries appended for
    // walls would belong to other triangles.
    triPic.resize(triCount, -1);
    triBoth.resize(triCount, 0);
    for (const auto& [a, b] : seam)
        addWall(a, b);

    // Along the lip line itself, the snapped seam points in order across the mouth.
    std::vector<std::uint32_t> lip;
    // Keeps one vertex per place; duplicates would add walls of zero width.
    std::set<std::array<std::int32_t, 3>> listed;
    for (const auto& [a, b] : seam)
        for (const std::uint32_t v : {a, b})
            if (pos[v].z > hingeAt.z + 0.02f && std::fabs(pos[v].y - line.height(pos[v].x, pos[v].z)) <= 0.004f &&
                listed.insert(positionKey(pos[v])).second)
                lip.push_back(v);
    std::stable_sort(lip.begin(), lip.end(), [&](std::uint32_t a, std::uint32_t b) { return pos[a].x < pos[b].x; });
    // Five points give four walls. Writing the test as i + 1 also keeps an empty list from
    // wrapping round below zero.
    for (std::size_t i = 0; i + 1 < lip.size(); ++i)
        addWall(lip[i], lip[i + 1]);
    ++geoStamp;
}

// Stores for each vertex near an eye the signed height change that brings it to the line between
// the eye's corners, and which eye it belongs to. It works on base positions and unfitted
// landmarks, so a new fit alone doesn't alter the result. Elsewhere the change is 0.
void HeadModel::makeLids()
{
    const std::size_t n = pos.size();
    lidFor = std::int64_t(n);
    lidDy.assign(n, 0.0f);
    lidSide.assign(n, 0);
    if (!isHead || faceLm.size() < 468)
        return;
    const float N = heads::switches().lidAround;
    for (int e = 0; e < 2; ++e) {
        vec3 P[16];
        for (int k = 0; k < 16; ++k)
            P[k] = faceLm[std::size_t(kEyes[e][k])];
        const vec3 g(P[8].x - P[0].x, P[8].y - P[0].y, P[8].z - P[0].z);
        const float W = std::hypot(g.x, g.y);
        // An eye with almost no width is skipped, since the width is divided by further down.
        if (W <= 1e-5f)
            continue;
        vec3 o;
        for (const auto& p : P) {
            o.x += p.x / 16;
            o.y += p.y / 16;
            o.z += p.z / 16;
        }
        float Q[16][2];
        float bx0 = INFINITY, bx1 = -INFINITY, by0 = INFINITY, by1 = -INFINITY;
        float maxDy = 0;
        for (int k = 0; k < 16; ++k) {
            // The outline is widened about its centre by 12 percent sideways and 25 percent in
            // height, so a point 0.10 above the centre moves to 0.125.
            Q[k][0] = o.x + (P[k].x - o.x) * 1.12f;
            Q[k][1] = o.y + (P[k].y - o.y) * 1.25f;
            bx0 = std::min(bx0, Q[k][0]);
            bx1 = std::max(bx1, Q[k][0]);
            by0 = std::min(by0, Q[k][1]);
            by1 = std::max(by1, Q[k][1]);
            maxDy = std::max(maxDy, std::fabs(P[k].y - o.y));
        }
        // Half axes of an ellipse round the eye. The lower limit matters for a nearly shut eye: a
        // width of 0.2 gives a half height of at least 0.04.
        const float rx = 0.5f * W, ry = std::max(maxDy, 0.2f * W);
        for (std::size_t i = 0; i < n && i < basePos.size(); ++i) {
            const vec3& q = basePos[i];
            // Written as a negated test so that a NaN coordinate is skipped too, as with the
            // radius below.
            if (!(std::fabs(q.z - o.z) < 0.6f * W))
                continue;
            const float r = std::hypot((q.x - o.x) / rx, (q.y - o.y) / ry);
            if (!(r < N))
                continue;
            bool inside = false;
            if (q.x > bx0 && q.x < bx1 && q.y > by0 && q.y < by1) {
                // Counts how many edges lie to the right of the point; an odd number means inside.
                // j trails k and starts at 15 to close the loop. The first condition holds only if
                // the two ends differ in height, so the division is never by zero.
                for (int k = 0, j = 15; k < 16; j = k++) {
                    if ((Q[k][1] > q.y) != (Q[j][1] > q.y) &&
                        q.x < (Q[j][0] - Q[k][0]) * (q.y - Q[k][1]) / (Q[j][1] - Q[k][1]) + Q[k][0])
                        inside = !inside;
                }
            }
            float v = 1;
            if (!inside) {
                // Full strength up to radius 1, then fading to nothing at N. With N = 1.5, a
                // radius of 1.25 gives 0.5.
                v = std::min(1.0f, (N - r) / (N - 1));
                if (v <= 0)
                    continue;
            }
            // Runs from 0 at the first corner to 1 at the other, also when `g.x` is negative. A
            // NaN from 0 / 0 counts as 0 below.
            const float t = std::clamp((q.x - P[0].x) / g.x, 0.0f, 1.0f);
            // With the first corner at 0, `g.y` 0.02, t 0.5 and full strength, a vertex at 0.05
            // gets 0.01 - 0.05 = -0.04. A vertex in reach of both eyes keeps the second one's
            // values.
            lidDy[i] = (P[0].y + (std::isfinite(t) ? t : 0.0f) * g.y - q.y) * v;
            lidSide[i] = std::uint8_t(e);
        }
    }
    if (heads::switches().modelProf) {
        std::size_t moved = 0;
        for (float d : lidDy)
            moved += d != 0;
        std::printf("LIDS %zu points in the eyes of %zu\n", moved, n);
    }
}

}  // namespace facetta
