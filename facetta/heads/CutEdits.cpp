/*
 * Sorts triangle midpoints into a hash map of cubes so that a dab finds the ones near it, and
 * keeps a model's dabs and face dots as JSON files beside it. `loadEdits` fills `cutPaint`,
 * `cutRaw` and `faceDots`; `applyUserCut` then brings each dab into model coordinates and paints
 * it onto the keep flags. `saveEdits` goes the other way through the encoders, which write points
 * in raw coordinates. Files are read all or nothing: one bad value refuses the whole list, and a
 * missing or refused file counts as no edits.
 */
#include "facetta/heads/CutGrid.h"

#include "platform/AtomicFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <sstream>

namespace facetta {

namespace heads {

std::size_t CutGrid::KeyHash::operator()(const Key& k) const
{
    // Going through 32 bits keeps a negative cube number from filling the upper half of `h` with
    // ones. The multiplications carry upward, so the last step folds the high bits back into the
    // low ones.
    std::uint64_t h = std::uint32_t(k[0]);
    h = h * 0x9E3779B97F4A7C15ull ^ std::uint32_t(k[1]);
    h = h * 0x9E3779B97F4A7C15ull ^ std::uint32_t(k[2]);
    return std::size_t(h ^ (h >> 31));
}

CutGrid::CutGrid(std::vector<vec3> mids_)
    : cells(build(mids_))
    , mids(std::move(mids_))
{
}

std::unordered_map<CutGrid::Key, std::vector<std::int32_t>, CutGrid::KeyHash>
CutGrid::build(const std::vector<vec3>& mids)
{
    std::unordered_map<Key, std::vector<std::int32_t>, KeyHash> out;
    // A midpoint without a cube is left out of the map but keeps its place in `mids`, so the
    // indices still match the triangles.
    for (std::size_t i = 0; i < mids.size(); ++i)
        if (auto k = key(mids[i]))
            out[*k].push_back(std::int32_t(i));
    return out;
}

std::optional<CutGrid::Key> CutGrid::key(const vec3& p)
{
    Key k;
    const float c[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
        // Rounding down rather than toward zero keeps the cubes on both sides of 0 apart: -0.01
        // gives -0.2 and so cube -1, where a plain cast would give 0.
        const float q = std::floor(c[a] / 0.05f);
        // Written as a negation so that NaN fails too. The cast below is undefined for values
        // outside these bounds.
        if (!(q >= -2147483648.0f && q < 2147483648.0f))
            return std::nullopt;
        k[std::size_t(a)] = std::int32_t(q);
    }
    return k;
}

std::vector<std::int32_t> CutGrid::within(const vec3& p, float r) const
{
    std::vector<std::int32_t> out;
    // Refuses negative and NaN radii. A radius of 0 passes and finds midpoints lying exactly at
    // `p`.
    if (!(r >= 0))
        return out;
    const auto lo = key(vec3(p.x - r, p.y - r, p.z - r)), hi = key(vec3(p.x + r, p.y + r, p.z + r));
    if (!lo || !hi)
        return out;
    const double r2 = double(r) * double(r);
    auto take = [&](const std::vector<std::int32_t>& list) {
        for (auto i : list) {
            const vec3& m = mids[std::size_t(i)];
            const double dx = double(m.x) - p.x, dy = double(m.y) - p.y, dz = double(m.z) - p.z;
            if (dx * dx + dy * dy + dz * dz <= r2)
                out.push_back(i);
        }
    };
    // Counted in doubles because the product of three 32-bit ranges can pass 64 bits. With `r` 0.1
    // around the origin the cubes run from -2 to 2, so 5 x 5 x 5 = 125 lookups; a map of 100 cubes
    // is walked instead.
    const double span = (double((*hi)[0]) - (*lo)[0] + 1) * (double((*hi)[1]) - (*lo)[1] + 1) *
                        (double((*hi)[2]) - (*lo)[2] + 1);
    if (span > double(cells.size())) {
        // A cube larger than the map: visit the cubes that hold midpoints, in the same order.
        std::vector<const std::pair<const Key, std::vector<std::int32_t>>*> inside;
        for (const auto& c : cells)
            if (c.first[0] >= (*lo)[0] && c.first[0] <= (*hi)[0] && c.first[1] >= (*lo)[1] &&
                c.first[1] <= (*hi)[1] && c.first[2] >= (*lo)[2] && c.first[2] <= (*hi)[2])
                inside.push_back(&c);
        // An unordered map has no order to rely on. Sorting by key gives the order of the loops
        // below, so the result does not depend on which way was taken.
        std::sort(inside.begin(), inside.end(), [](auto a, auto b) { return a->first < b->first; });
        for (auto c : inside)
            take(c->second);
        return out;
    }
    for (std::int64_t x = (*lo)[0]; x <= (*hi)[0]; ++x)
        for (std::int64_t y = (*lo)[1]; y <= (*hi)[1]; ++y)
            for (std::int64_t z = (*lo)[2]; z <= (*hi)[2]; ++z)
                if (auto it = cells.find({std::int32_t(x), std::int32_t(y), std::int32_t(z)}); it != cells.end())
                    take(it->second);
    return out;
}

std::vector<std::int32_t> CutGrid::paint(const HeadModel::CutDab& dab, std::vector<bool>& keep) const
{
    std::vector<std::int32_t> changed;
    for (auto i : within(vec3(dab.x, dab.y, dab.z), dab.r)) {
        // Flags already of the dab's kind are not reported, so an empty result means the dab
        // changed nothing. Indices beyond `keep` are passed over.
        if (std::size_t(i) >= keep.size() || keep[std::size_t(i)] == dab.keep)
            continue;
        keep[std::size_t(i)] = dab.keep;
        changed.push_back(i);
    }
    return changed;
}

std::vector<vec3> triangleMids(const std::vector<vec3>& pos, const std::vector<std::uint32_t>& tris)
{
    std::vector<vec3> mids;
    mids.reserve(tris.size() / 3);
    // Midpoint i belongs to triangle i, which is what lets grid indices address keep flags. One or
    // two indices left over at the end make no midpoint: 7 indices give 2. The indices are not
    // checked against `pos`, so callers must pass valid ones.
    for (std::size_t t = 0; t + 2 < tris.size(); t += 3) {
        const vec3 &a = pos[tris[t]], &b = pos[tris[t + 1]], &c = pos[tris[t + 2]];
        mids.emplace_back((a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3);
    }
    return mids;
}

}  // namespace heads

namespace {

// The file's text; none when it cannot be read or is longer than `cap` bytes (checked before reading).
std::optional<std::string> readText(const std::filesystem::path& file, std::size_t cap)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > cap)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    // One byte more than allowed, so that a file which grew after the size check shows up as a
    // count above `cap`.
    std::string text(cap + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    // Reading a file shorter than the buffer sets the end and fail bits but not the bad bit, so
    // only real read errors are refused here.
    if (in.bad() || std::size_t(in.gcount()) > cap)
        return std::nullopt;
    text.resize(std::size_t(in.gcount()));
    return text;
}

// Three short arrays of numbers.
constexpr std::size_t kMaxFaceBytes = 64 << 10;

bool asFloat(const nlohmann::json& j, float& out)
{
    if (!j.is_number())
        return false;
    const double v = j.get<double>();
    // Tested before narrowing: 1e39 is a finite double but lies outside the range of float.
    if (!(std::fabs(v) <= double(FLT_MAX)))
        return false;
    out = float(v);
    return true;
}

std::optional<HeadModel::CutDab> dabFrom(const nlohmann::json& j)
{
    if (!j.is_object())
        return std::nullopt;
    HeadModel::CutDab d;
    // A key must be present and hold a number that fits a float. A negative radius is let through;
    // `CutGrid::within` finds nothing for one.
    auto num = [&](const char* k, float& out) {
        auto it = j.find(k);
        return it != j.end() && asFloat(*it, out);
    };
    auto keep = j.find("keep");
    if (!num("x", d.x) || !num("y", d.y) || !num("z", d.z) || !num("r", d.r) || keep == j.end() ||
        !keep->is_boolean())
        return std::nullopt;
    d.keep = keep->get<bool>();
    return d;
}

std::optional<std::vector<HeadModel::CutDab>> dabsFrom(const nlohmann::json& j)
{
    if (!j.is_array())
        return std::nullopt;
    if (j.size() > HeadModel::maxCutDabs)
        return std::nullopt;
    std::vector<HeadModel::CutDab> dabs;
    for (const auto& e : j) {
        auto d = dabFrom(e);
        if (!d)
            return std::nullopt;
        dabs.push_back(*d);
    }
    return dabs;
}

std::optional<HeadModel::CutFile> cutFileFrom(const nlohmann::json& j)
{
    if (!j.is_object())
        return std::nullopt;
    auto raw = j.find("raw");
    auto dabs = j.find("dabs");
    if (raw == j.end() || !raw->is_boolean() || dabs == j.end())
        return std::nullopt;
    auto list = dabsFrom(*dabs);
    if (!list)
        return std::nullopt;
    return HeadModel::CutFile{raw->get<bool>(), std::move(*list)};
}

std::optional<std::vector<float>> threeFrom(const nlohmann::json& j, const char* key)
{
    auto it = j.find(key);
    if (it == j.end() || !it->is_array() || it->size() != 3)
        return std::nullopt;
    std::vector<float> v(3);
    for (std::size_t i = 0; i < 3; ++i)
        if (!asFloat((*it)[i], v[i]))
            return std::nullopt;
    return v;
}

// Worked in double from the matrix columns. The sign is negative for a mirroring matrix, which
// `rawFromModel` needs and `rawScale` drops.
double determinant(const mat3& m)
{
    const vec3 &a = m.c[0], &b = m.c[1], &c = m.c[2];
    return double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
           double(b.x) * (double(a.y) * c.z - double(a.z) * c.y) +
           double(c.x) * (double(a.y) * b.z - double(a.z) * b.y);
}

bool finiteAll(std::initializer_list<float> values)
{
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

}  // namespace

HeadModel::FaceDots HeadModel::FaceDots::fromPoints(const vec3& l, const vec3& r, const vec3& m)
{
    return {{l.x, l.y, l.z}, {r.x, r.y, r.z}, {m.x, m.y, m.z}};
}

vec3 HeadModel::FaceDots::point(const std::vector<float>& v)
{
    return v.size() >= 3 ? vec3(v[0], v[1], v[2]) : vec3();
}

std::filesystem::path HeadModel::cutURL(const std::filesystem::path& modelFile)
{
    return std::filesystem::path(modelFile).replace_extension("cut");
}

std::filesystem::path HeadModel::faceURL(const std::filesystem::path& modelFile)
{
    return std::filesystem::path(modelFile).replace_extension("face");
}

void HeadModel::loadEdits(const std::filesystem::path& modelFile)
{
    // Emptied first, so that a model without a readable cut file does not keep the paint of an
    // earlier load.
    cutPaint.clear();
    cutRaw = false;
    if (const auto text = readText(cutURL(modelFile), maxCutBytes)) {
        // With exceptions off, bad text gives a discarded value, which is neither object nor
        // array, so both readers below refuse it.
        const auto j = nlohmann::json::parse(*text, nullptr, false);
        if (auto file = cutFileFrom(j)) {
            cutPaint = std::move(file->dabs);
            cutRaw = file->raw;
        } else if (auto bare = dabsFrom(j)) {
            cutPaint = std::move(*bare);  // the older form, in model coordinates
        }
    }
    faceDots = readFaceDots(modelFile);
}

std::optional<HeadModel::FaceDots> HeadModel::readFaceDots(const std::filesystem::path& modelFile)
{
    const auto text = readText(faceURL(modelFile), kMaxFaceBytes);
    if (!text)
        return std::nullopt;
    const auto j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_object())
        return std::nullopt;
    auto l = threeFrom(j, "l"), r = threeFrom(j, "r"), m = threeFrom(j, "m");
    if (!l || !r || !m)
        return std::nullopt;
    return FaceDots{std::move(*l), std::move(*r), std::move(*m)};
}

// The file is marked raw whatever `cutRaw` says, so the dabs passed in must be in raw coordinates,
// as `CutScene::modelDabs` gives them.
std::optional<std::string> HeadModel::encodeCut(const std::vector<CutDab>& dabs)
{
    if (dabs.size() > maxCutDabs)
        return std::nullopt;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& d : dabs) {
        // JSON has no NaN or infinity; they would be written as null, and `dabFrom` would then
        // refuse the whole list on loading.
        if (!finiteAll({d.x, d.y, d.z, d.r}))
            return std::nullopt;
        list.push_back({{"x", d.x}, {"y", d.y}, {"z", d.z}, {"r", d.r}, {"keep", d.keep}});
    }
    std::string bytes = nlohmann::json{{"raw", true}, {"dabs", std::move(list)}}.dump();
    // The same limit `loadEdits` reads with, so that what is written can be read back.
    if (bytes.size() > maxCutBytes)
        return std::nullopt;
    return bytes;
}

std::optional<std::string> HeadModel::encodeFaceDots(const FaceDots& dots)
{
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [k, v] : {std::pair{"l", &dots.l}, std::pair{"r", &dots.r}, std::pair{"m", &dots.m}}) {
        // The size is tested first, which keeps the three element reads in range.
        if (v->size() != 3 || !finiteAll({(*v)[0], (*v)[1], (*v)[2]}))
            return std::nullopt;
        j[k] = *v;
    }
    return j.dump();
}

// An unset `dabs` or `dots` leaves its file alone. An empty dab list, or `dots` set with nothing
// inside, removes the file. The result tells whether the writes succeeded; a failed removal does
// not change it.
bool HeadModel::saveEdits(const std::filesystem::path& modelFile, const std::optional<std::vector<CutDab>>& dabs,
                          const std::optional<std::optional<FaceDots>>& dots)
{
    bool whole = true;
    std::error_code ec;
    if (dabs) {
        if (dabs->empty())
            std::filesystem::remove(cutURL(modelFile), ec);
        else if (auto bytes = encodeCut(*dabs))
            whole = platform::writeFileAtomically(cutURL(modelFile), *bytes, nullptr, 0644) && whole;
        else
            whole = false;  // the old file stays
    }
    if (dots) {
        const auto bytes = *dots ? encodeFaceDots(**dots) : std::nullopt;
        if (bytes)
            whole = platform::writeFileAtomically(faceURL(modelFile), *bytes, nullptr, 0644) && whole;
        else
            std::filesystem::remove(faceURL(modelFile), ec);
    }
    // Done even after a failed write, since the other file may have changed.
    deletePrepared(modelFile);
    return whole;
}

// The determinant is the factor on volume, so its cube root is the factor on length: a uniform
// scale of 2 gives 8 and then 2. An uneven scale gives the geometric mean of its factors.
float HeadModel::rawScale() const
{
    return float(std::cbrt(std::fabs(determinant(headFromRaw.m))));
}

vec3 HeadModel::modelFromRaw(const vec3& p) const
{
    const vec3 q = headFromRaw.m * p;
    return {q.x + headFromRaw.b.x, q.y + headFromRaw.b.y, q.z + headFromRaw.b.z};
}

vec3 HeadModel::rawFromModel(const vec3& q) const
{
    const mat3& m = headFromRaw.m;
    const vec3 &a = m.c[0], &b = m.c[1], &c = m.c[2];
    const double det = determinant(m);
    const double v[3] = {double(q.x) - headFromRaw.b.x, double(q.y) - headFromRaw.b.y, double(q.z) - headFromRaw.b.z};
    // A flattening matrix has no inverse, so only the offset is undone.
    if (det == 0)
        return vec3(float(v[0]), float(v[1]), float(v[2]));
    // Rows of the inverse are the cross products of the columns, over the determinant.
    auto crossDot = [&](const vec3& u, const vec3& w) {
        return ((double(u.y) * w.z - double(u.z) * w.y) * v[0] + (double(u.z) * w.x - double(u.x) * w.z) * v[1] +
                (double(u.x) * w.y - double(u.y) * w.x) * v[2]) /
               det;
    };
    // Cyclic order gives the inverse's rows their right signs. With a scale of 2 the determinant
    // is 8 and b x c is (4, 0, 0), so an offset x of 6 gives 4 * 6 / 8 = 3.
    return vec3(float(crossDot(b, c)), float(crossDot(c, a)), float(crossDot(a, b)));
}

// Dabs of the older form are in model coordinates already. The others have their centre moved and
// their radius multiplied by a single factor, so a dab stays a sphere.
HeadModel::CutDab HeadModel::dabInModel(const CutDab& dab) const
{
    if (!cutRaw)
        return dab;
    const vec3 c = modelFromRaw(vec3(dab.x, dab.y, dab.z));
    return {c.x, c.y, c.z, dab.r * rawScale(), dab.keep};
}

void HeadModel::applyUserCut(std::vector<bool>& keep)
{
    if (cutPaint.empty() && !keepUncut)
        return;
    auto grid = std::make_shared<const heads::CutGrid>(heads::triangleMids(basePos, tris));
    // Copied before painting: `CutScene` starts from these flags when it replays the dabs after an
    // undo.
    std::vector<bool> autoKeep = keep;
    // File order matters, as a later dab overrides an earlier one where they overlap.
    for (const auto& dab : cutPaint)
        grid->paint(dabInModel(dab), keep);
    if (keepUncut)
        uncut = Uncut{basePos, baseNrm, col, uv, tris, triPic, grid->mids, std::move(autoKeep), grid};
}

void HeadModel::keepWholeUncut()
{
    if (basePos.empty())
        return;
    std::vector<vec3> mids = tris.size() >= 3 ? heads::triangleMids(basePos, tris) : std::vector<vec3>{};
    std::vector<bool> keep(mids.size(), true);
    // The grid takes its own copy of the midpoints, so it must be made before `mids` is moved into
    // `uncut`.
    auto grid = std::make_shared<const heads::CutGrid>(mids);
    uncut = Uncut{basePos, baseNrm, col, uv, tris, triPic, std::move(mids), std::move(keep), std::move(grid)};
}

}  // namespace facetta
