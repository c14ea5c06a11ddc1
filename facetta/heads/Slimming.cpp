/*
 * Thins a mesh by laying a cubic grid over it and merging the points that share a cube, so that
 * triangles with two corners in one cube vanish. searchResolution looks for the finest grid whose
 * surviving triangles fit the budget, and HeadModel::slim then builds the new points and triangles
 * on that grid. Colours and texture coordinates are averaged per connected part within a cube,
 * while positions, normals and shapes are averaged per cube. dropStrayPoints is a separate step
 * that removes points no triangle uses, including those slim leaves behind.
 */
#include "facetta/heads/Slimming.h"

#include "platform/Env.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace facetta {

namespace {

struct Box {
    double lo[3] = {0, 0, 0};
    // The longest extent over the three axes, so that the cells are true cubes. It never falls
    // below 1e-6, because cellOf divides by it.
    double side = 1e-6;
};

// Over the finite coordinates only: a point out of the reader's range must not stretch the grid.
Box boxOf(std::span<const vec3> pos)
{
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a)
        lo[a] = std::numeric_limits<double>::infinity(), hi[a] = -std::numeric_limits<double>::infinity();
    for (const auto& p : pos) {
        const float c[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a)
            if (std::isfinite(c[a]))
                lo[a] = std::min(lo[a], double(c[a])), hi[a] = std::max(hi[a], double(c[a]));
    }
    Box b;
    double e = 0;
    for (int a = 0; a < 3; ++a) {
        // Still the starting infinities: the axis had no finite coordinate, or there are no points
        // at all.
        if (lo[a] > hi[a])
            lo[a] = hi[a] = 0;
        b.lo[a] = lo[a];
        e = std::max(e, hi[a] - lo[a]);
    }
    b.side = std::max(e, 1e-6);
    return b;
}

// A coordinate that is not a finite number falls into the first or last cube.
std::int64_t cubeIndex(float c, double lo, double s, int R)
{
    const double t = (double(c) - lo) * s;
    if (!(t >= 0))
        return 0;
    // The far face of the box belongs to the last cube. With lo 0, side 2 and R 4 the scale is 2:
    // a coordinate of 1.2 gives cube 2, and 2.0 gives 4, which is held to 3.
    if (t >= double(R - 1))
        return R - 1;
    return std::int64_t(t);
}

std::int64_t cellOf(const vec3& p, const Box& b, int R)
{
    const double s = double(R) / b.side;
    const std::int64_t ix = cubeIndex(p.x, b.lo[0], s, R), iy = cubeIndex(p.y, b.lo[1], s, R),
                       iz = cubeIndex(p.z, b.lo[2], s, R);
    // One number per cube: with R = 10, cube (3, 2, 1) becomes 3 + 10 * (2 + 10 * 1) = 123. At R =
    // 400 there are 64,000,000 cubes.
    return ix + std::int64_t(R) * (iy + std::int64_t(R) * iz);
}

void cellsAt(std::span<const vec3> pos, const Box& b, int R, std::vector<std::int64_t>& cell)
{
    cell.resize(pos.size());
    for (std::size_t i = 0; i < pos.size(); ++i)
        cell[i] = cellOf(pos[i], b, R);
}

std::int64_t countKept(std::span<const std::uint32_t> tris, const std::vector<std::int64_t>& cell)
{
    std::int64_t kept = 0;
    for (std::size_t t = 0; t + 2 < tris.size(); t += 3) {
        const auto a = cell[tris[t]], b = cell[tris[t + 1]], c = cell[tris[t + 2]];
        // A triangle survives only with its corners in three different cubes. slim also drops
        // duplicates, so its result can be smaller than this count, never larger.
        kept += a != b && b != c && a != c;
    }
    return kept;
}

int searchResolution(std::span<const vec3> pos, std::span<const std::uint32_t> tris, std::int64_t budget,
                     const Box& box, std::vector<std::int64_t>& cell)
{
    // Resolution 4 is the floor and is not tested itself, so a mesh that is over budget even there
    // is still cut at 4. Any higher result was tried and found to fit.
    int lo = 4, hi = 400;
    while (lo < hi) {
        // Rounded up so that the search ends: with 7 and 8 left it tries 8, then settles on 8 or
        // 7. The first try is 202.
        const int mid = (lo + hi + 1) / 2;
        cellsAt(pos, box, mid, cell);
        if (countKept(tris, cell) > budget)
            hi = mid - 1;
        else
            lo = mid;
    }
    return lo;
}

vec3 cross(const vec3& a, const vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
vec3 sub(const vec3& a, const vec3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double dot(const vec3& a, const vec3& b)
{
    return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

struct Sum3 {
    double x = 0, y = 0, z = 0;
    void add(const vec3& v, double k = 1) { x += k * v.x, y += k * v.y, z += k * v.z; }
    vec3 over(double n) const { return {float(x / n), float(y / n), float(z / n)}; }
    double length() const { return std::sqrt(x * x + y * y + z * z); }
};

struct Cell {
    // Sums over all points in the cube, whatever part they belong to; faces gathers the normals of
    // the new triangles.
    Sum3 pos, nrm, jaw, blink, faces;
    std::int64_t count = 0;
};
// One for each pair of part and cube. Parts that meet in a cube share its position but keep their
// own colour and texture coordinates, which would smear if averaged together.
struct NewPoint {
    std::uint32_t cell = 0;
    Sum3 col;
    double u = 0, v = 0;
    std::int64_t count = 0;
};

struct TripleHash {
    std::size_t operator()(const std::array<std::uint32_t, 3>& t) const
    {
        // The order of the three numbers matters here, so slim sorts them first. Two triples with
        // the same hash are still told apart by comparing the arrays.
        std::uint64_t h = t[0];
        h = h * 0x9E3779B97F4A7C15ull ^ t[1];
        h = h * 0x9E3779B97F4A7C15ull ^ t[2];
        return std::size_t(h ^ (h >> 29));
    }
};

}  // namespace

namespace heads {

namespace {

// Triangles naming missing points are not counted (`slim` refuses such a model before it counts).
bool indicesSound(std::span<const vec3> pos, std::span<const std::uint32_t> tris)
{
    for (auto i : tris)
        if (i >= pos.size())
            return false;
    return true;
}

}  // namespace

std::int64_t trianglesKeptAt(std::span<const vec3> pos, std::span<const std::uint32_t> tris, int R)
{
    if (!indicesSound(pos, tris))
        return 0;
    std::vector<std::int64_t> cell;
    cellsAt(pos, boxOf(pos), R, cell);
    return countKept(tris, cell);
}

int slimResolution(std::span<const vec3> pos, std::span<const std::uint32_t> tris, std::int64_t budget)
{
    // The same floor as in searchResolution.
    if (!indicesSound(pos, tris))
        return 4;
    std::vector<std::int64_t> cell;
    return searchResolution(pos, tris, budget, boxOf(pos), cell);
}

}  // namespace heads

void HeadModel::slim(std::int64_t budget)
{
    const std::size_t n = pos.size();
    // Arrays that do not match each other leave the model untouched, with geoStamp unchanged as
    // well.
    if (nrm.size() != n || col.size() != n || uv.size() != n || tris.size() % 3 != 0 ||
        triPic.size() != tris.size() / 3 || !heads::indicesSound(pos, tris))
        return;

    // Parts: points joined by chains of triangles.
    std::vector<std::uint32_t> part(n);
    for (std::size_t i = 0; i < n; ++i)
        part[i] = std::uint32_t(i);
    auto find = [&](std::uint32_t i) {
        while (part[i] != i) {
            // Shortens the chain while walking it. With 3 -> 2 -> 1 -> 0, a search from 3 points
            // it at 1, then moves on to 0.
            part[i] = part[part[i]];
            i = part[i];
        }
        return i;
    };
    for (std::size_t t = 0; t + 2 < tris.size(); t += 3) {
        const auto ra = find(tris[t]);
        part[find(tris[t + 1])] = ra;
        part[find(tris[t + 2])] = ra;
    }
    // Now every entry names its part's root directly, which the keys below depend on.
    for (std::size_t i = 0; i < n; ++i)
        part[i] = find(std::uint32_t(i));

    const Box box = boxOf(pos);
    std::vector<std::int64_t> cellKey;
    const int R = searchResolution(pos, tris, budget, box, cellKey);
    // Needed again, because the search leaves cellKey filled for the last resolution it tried,
    // which need not be the one it chose.
    cellsAt(pos, box, R, cellKey);

    // The shapes are merged only when they hold one entry per point; otherwise they stay as they
    // are.
    const bool jawPer = shapeJaw.size() == n, blinkPer = shapeBlink.size() == n;
    std::vector<Cell> cells;
    std::vector<std::uint32_t> cellNo(n);
    {
        std::unordered_map<std::int64_t, std::uint32_t> numbers;
        numbers.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            auto [it, fresh] = numbers.try_emplace(cellKey[i], std::uint32_t(cells.size()));
            if (fresh)
                cells.emplace_back();
            cellNo[i] = it->second;
            Cell& c = cells[it->second];
            c.pos.add(pos[i]);
            c.nrm.add(nrm[i]);
            ++c.count;
            if (jawPer)
                c.jaw.add(shapeJaw[i]);
            if (blinkPer)
                c.blink.add(shapeBlink[i]);
        }
    }
    std::vector<NewPoint> points;
    std::vector<std::uint32_t> newOf(n);
    {
        std::unordered_map<std::uint64_t, std::uint32_t> numbers;
        numbers.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Part in the upper 32 bits and cube number in the lower, so no two pairs share a key.
            const std::uint64_t key = (std::uint64_t(part[i]) << 32) | cellNo[i];
            auto [it, fresh] = numbers.try_emplace(key, std::uint32_t(points.size()));
            if (fresh) {
                points.emplace_back();
                points.back().cell = cellNo[i];
            }
            newOf[i] = it->second;
            NewPoint& p = points[it->second];
            p.col.add(col[i]);
            p.u += uv[i].x, p.v += uv[i].y;
            ++p.count;
        }
    }
    std::vector<vec3> mean(cells.size());
    for (std::size_t c = 0; c < cells.size(); ++c)
        mean[c] = cells[c].pos.over(double(cells[c].count));

    std::vector<std::uint32_t> keptTris;
    std::vector<std::int32_t> keptPic;
    std::unordered_set<std::array<std::uint32_t, 3>, TripleHash> seen;
    for (std::size_t t = 0; t + 2 < tris.size(); t += 3) {
        const std::uint32_t i0 = tris[t], i1 = tris[t + 1], i2 = tris[t + 2];
        const std::uint32_t a = newOf[i0], b = newOf[i1], c = newOf[i2];
        const std::uint32_t ca = points[a].cell, cb = points[b].cell, cc = points[c].cell;
        if (ca == cb || cb == cc || ca == cc)
            continue;
        // Sorting makes (5, 9, 2) and (9, 5, 2) the same triple, so triangles that fall together
        // count once even when they face opposite ways. The first one stays, with its picture.
        std::array<std::uint32_t, 3> sorted{a, b, c};
        std::sort(sorted.begin(), sorted.end());
        if (!seen.insert(sorted).second)
            continue;
        const vec3 nOld = cross(sub(pos[i1], pos[i0]), sub(pos[i2], pos[i0]));
        const vec3 nNew = cross(sub(mean[cb], mean[ca]), sub(mean[cc], mean[ca]));
        // Moving the corners to the cube means can flip a triangle; swapping two corners keeps it
        // facing the way it did in the file.
        if (dot(nOld, nNew) < 0)
            keptTris.insert(keptTris.end(), {a, c, b});
        else
            keptTris.insert(keptTris.end(), {a, b, c});
        keptPic.push_back(triPic[t / 3]);
    }

    const std::size_t m = points.size();
    std::vector<vec3> newPos(m), newNrm(m), newCol(m), newJaw, newBlink;
    std::vector<vec2> newUv(m);
    if (jawPer)
        newJaw.resize(m);
    if (blinkPer)
        newBlink.resize(m);
    for (std::size_t k = 0; k < m; ++k) {
        const NewPoint& p = points[k];
        const Cell& c = cells[p.cell];
        newPos[k] = mean[p.cell];
        if (jawPer)
            newJaw[k] = c.jaw.over(double(c.count));
        if (blinkPer)
            newBlink[k] = c.blink.over(double(c.count));
        newCol[k] = p.col.over(double(p.count));
        newUv[k] = {float(p.u / double(p.count)), float(p.v / double(p.count))};
    }

    // Face normals summed per cube, turned to agree in sign so that the two sides of a thin piece
    // don't cancel.
    for (std::size_t t = 0; t + 2 < keptTris.size(); t += 3) {
        const vec3& p0 = newPos[keptTris[t]];
        const vec3 f = cross(sub(newPos[keptTris[t + 1]], p0), sub(newPos[keptTris[t + 2]], p0));
        for (int k = 0; k < 3; ++k) {
            Sum3& A = cells[points[keptTris[t + std::size_t(k)]].cell].faces;
            // The cross product is longer for larger triangles, so they weigh more. After a normal
            // of +z, one of -z is added negated and the sum grows to 2 instead of falling to 0;
            // the first one meets an empty sum and goes in as it is.
            A.add(f, dot(f, A.over(1)) < 0 ? -1.0 : 1.0);
        }
    }
    for (std::size_t k = 0; k < m; ++k) {
        const Cell& c = cells[points[k].cell];
        const double fileLength = c.nrm.length(), faceLength = c.faces.length();
        // The file's normals count only if they largely agree: for ten points their sum must be
        // longer than 3. Otherwise the faces decide, and a point without any gets a fixed
        // direction.
        if (tidy && fileLength > 0.3 * double(c.count))
            newNrm[k] = c.nrm.over(fileLength);
        else if (faceLength > 0)
            newNrm[k] = c.faces.over(faceLength);
        else
            newNrm[k] = vec3(0, 0, 1);
    }

    pos = std::move(newPos);
    nrm = std::move(newNrm);
    col = std::move(newCol);
    uv = std::move(newUv);
    if (jawPer)
        shapeJaw = std::move(newJaw);
    if (blinkPer)
        shapeBlink = std::move(newBlink);
    // All marks are set, since a kept triangle may stand for two that faced opposite ways.
    triBoth.assign(keptTris.size() / 3, 1);
    tris = std::move(keptTris);
    triPic = std::move(keptPic);
    ++geoStamp;
}

void HeadModel::dropStrayPoints()
{
    if (platform::envPresent("QV_KEEP_POINTS"))
        return;
    const std::size_t n = pos.size();
    std::vector<std::uint8_t> used(n, 0);
    for (auto i : tris)
        if (i < n)
            used[i] = 1;
    std::vector<std::uint32_t> number(n, 0);
    std::uint32_t next = 0;
    // Points keep their order: use marks 1, 0, 1, 1 give the numbers 0, -, 1, 2.
    for (std::size_t i = 0; i < n; ++i)
        if (used[i])
            number[i] = next++;
    if (next == n)
        return;
    auto cut = [&](auto& array) {
        // Compares with the count taken at the start, which still holds after pos itself has been
        // cut. Empty or differently sized arrays are passed over.
        if (array.size() != n)
            return;
        std::size_t w = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (used[i])
                array[w++] = array[i];
        array.resize(w);
    };
    cut(pos), cut(nrm), cut(col), cut(uv), cut(shapeJaw), cut(shapeBlink), cut(basePos), cut(baseNrm);
    // Must follow the cuts' numbering exactly, or triangles would name the wrong points.
    for (auto& i : tris)
        if (i < n)
            i = number[i];
    ++geoStamp;
}

}  // namespace facetta
