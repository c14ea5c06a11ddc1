/*
 * Holds a model opened for cutting: its whole geometry, the dabs and dots being edited, and the
 * triangle groups to draw. `make` replays the model's dabs over the automatic keep flags, then
 * prepares picking and the groups. A ray goes through `pick` to a point, and `addDab` paints there
 * at once but leaves the groups as they were until `rebuildGeometry` runs. The stamps count up so
 * that a change can be noticed. Everything here is in model coordinates; `edits` turns the changes
 * back into raw ones for `HeadModel::saveEdits`.
 */
#include "facetta/heads/CutScene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace facetta::heads {

namespace {

vec3 mean(const vec3& a, const vec3& b)
{
    return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
}

bool finite(const vec3& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Where the ray enters the box (0 when it starts inside); none when it misses or the box lies behind.
std::optional<double> enterBox(const double o[3], const double inv[3], const vec3& lo, const vec3& hi)
{
    const double l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    // The range of the ray still inside all slabs so far. Starting at 0 rather than minus infinity
    // rejects boxes behind the origin.
    double t0 = 0, t1 = std::numeric_limits<double>::infinity();
    for (int a = 0; a < 3; ++a) {
        // For an origin at 0 and a direction of 2, a slab from 4 to 6 gives 2 and 3. A zero
        // direction makes `inv` infinite: inside the slab the two results are opposite infinities
        // and leave the range alone, outside they share a sign and the range ends up empty. NaN
        // comes from 0 times infinity, when the origin lies exactly on a face.
        double n = (l[a] - o[a]) * inv[a], f = (h[a] - o[a]) * inv[a];
        if (std::isnan(n) || std::isnan(f)) {
            // A ray parallel to this slab: inside it or not at all.
            if (o[a] < l[a] || o[a] > h[a])
                return std::nullopt;
            continue;
        }
        // A ray running toward lower coordinates meets the high face first.
        if (n > f)
            std::swap(n, f);
        t0 = std::max(t0, n);
        t1 = std::min(t1, f);
        if (t0 > t1)
            return std::nullopt;
    }
    return t0;
}

// Distance along the ray to a triangle hit from either side; none on a miss.
std::optional<double> hitTriangle(const double o[3], const double d[3], const vec3& A, const vec3& B, const vec3& C)
{
    // Solves o + t*d = A + u*e1 + v*e2 with cross products (the Möller-Trumbore method). `t`
    // counts lengths of `d`, as `enterBox` does, so the two can be compared without a unit
    // direction.
    const double e1[3] = {double(B.x) - A.x, double(B.y) - A.y, double(B.z) - A.z};
    const double e2[3] = {double(C.x) - A.x, double(C.y) - A.y, double(C.z) - A.z};
    const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    // Near zero the ray runs along the triangle's plane or the triangle has no area; the negation
    // refuses NaN too. The sign is left untested, which is why both sides can be hit.
    if (!(std::fabs(det) > 1e-18))
        return std::nullopt;
    const double s[3] = {o[0] - A.x, o[1] - A.y, o[2] - A.z};
    const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
    if (u < 0 || u > 1)
        return std::nullopt;
    const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
    const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
    if (v < 0 || u + v > 1)
        return std::nullopt;
    const double t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
    if (!(t >= 0))
        return std::nullopt;
    return t;
}

}  // namespace

std::unique_ptr<CutScene> CutScene::make(std::shared_ptr<HeadModel> model)
{
    if (!model || !model->uncut || model->uncut->tris.size() < 3 || !model->uncut->grid)
        return nullptr;
    std::unique_ptr<CutScene> s(new CutScene());
    // A copy, so that filling in missing normals, texture coordinates and colours below does not
    // touch the model.
    s->uncut = *model->uncut;
    s->model = model;
    s->hasFace = model->isHead;
    const std::size_t T = s->uncut.tris.size() / 3, V = s->uncut.pos.size();
    // Checked once here, because picking later looks up corners without testing the indices.
    for (auto i : s->uncut.tris)
        if (i >= V)
            return nullptr;

    for (const auto& d : model->cutPaint)
        s->dabs.push_back(model->dabInModel(d));
    // One flag per triangle is needed by `rebuildGeometry`; triangles the automatic flags do not
    // reach count as kept.
    s->keep = s->uncut.autoKeep;
    s->keep.resize(T, true);
    for (const auto& d : s->dabs)
        s->uncut.grid->paint(d, s->keep);

    // The framed box: the kept midpoints, or every vertex when nothing is kept.
    const float inf = std::numeric_limits<float>::infinity();
    // Started inside out, so the first point sets both ends.
    float lo[3] = {inf, inf, inf}, hi[3] = {-inf, -inf, -inf};
    auto grow = [&](const vec3& p) {
        const float c[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a)
            if (!std::isnan(c[a])) {
                lo[a] = std::min(lo[a], c[a]);
                hi[a] = std::max(hi[a], c[a]);
            }
    };
    bool anyKept = false;
    for (std::size_t t = 0; t < T && t < s->uncut.mids.size(); ++t)
        if (s->keep[t]) {
            anyKept = true;
            grow(s->uncut.mids[t]);
        }
    if (!anyKept)
        for (const auto& p : s->uncut.pos)
            grow(p);
    s->lo = vec3(lo[0], lo[1], lo[2]);
    s->hi = vec3(hi[0], hi[1], hi[2]);
    s->centre = vec3((lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f);
    const float extent = std::max({hi[0] - lo[0], hi[2] - lo[2], hi[1] - lo[1]});
    // A lower limit keeps a flat or tiny model from giving a span near 0. If no point was taken
    // the extent is minus infinity, which gives 0.1 as well.
    s->span = extent >= 0.1f ? extent : 0.1f;

    // Vertex sources: the missing ones get a front normal, zero texture coordinates and white.
    if (s->uncut.nrm.size() != V)
        s->uncut.nrm.assign(V, vec3(0, 0, 1));
    if (s->uncut.uv.size() != V)
        s->uncut.uv.assign(V, vec2{});
    if (s->uncut.col.size() != V)
        s->uncut.col.assign(V, vec3(1, 1, 1));
    s->picOf = s->uncut.triPic.size() == T ? s->uncut.triPic : std::vector<std::int32_t>(T, -1);
    // The set drops repeats and sorts, and `rebuildGeometry` needs that order for its binary
    // search: 2, -1, 2 becomes -1, 2.
    const std::set<std::int32_t> distinct(s->picOf.begin(), s->picOf.end());
    s->pics.assign(distinct.begin(), distinct.end());

    // Saved dots are in raw coordinates and are moved into the model's; the default ones come from
    // landmarks and are used as they are.
    const auto& fd = model->faceDots;
    if (fd && fd->l.size() == 3 && fd->r.size() == 3 && fd->m.size() == 3)
        s->dots = {model->modelFromRaw(HeadModel::FaceDots::point(fd->l)),
                   model->modelFromRaw(HeadModel::FaceDots::point(fd->r)),
                   model->modelFromRaw(HeadModel::FaceDots::point(fd->m))};
    else
        s->dots = defaultDots(*model);
    ++s->dotsStamp;
    // These come last: picking reads the checked triangles, and the groups read `keep`, `pics` and
    // `picOf`.
    s->buildPicking();
    s->rebuildGeometry();
    return s;
}

std::vector<vec3> CutScene::defaultDots(const HeadModel& model)
{
    if (!model.isHead || model.faceLm.size() < 468)
        return {};
    const auto& lm = model.faceLm;
    const vec3 a = mean(lm[33], lm[133]), b = mean(lm[263], lm[362]), mouth = mean(lm[13], lm[14]);
    // The first dot is the one with the smaller x, whichever landmark pair it came from.
    if (a.x < b.x)
        return {a, b, mouth};
    return {b, a, mouth};
}

QImage CutScene::pictureImage(const HeadModel& model, int index)
{
    if (index < 0 || std::size_t(index) >= model.pictures.size() || model.pictures[std::size_t(index)].levels.empty())
        return {};
    const auto& level = model.pictures[std::size_t(index)].levels.front();
    if (level.w <= 0 || level.h <= 0 || level.px.size() < std::size_t(level.w * level.h * 4))
        return {};
    // The image has its own pixels, so it stays valid after the model is gone.
    QImage img(int(level.w), int(level.h), QImage::Format_RGBX8888);
    for (int y = 0; y < img.height(); ++y) {
        std::uint8_t* row = img.scanLine(y);
        std::copy_n(level.px.data() + std::size_t(y) * std::size_t(level.w) * 4, std::size_t(level.w) * 4, row);
        for (int x = 0; x < img.width(); ++x)
            row[4 * x + 3] = 255;  // the fourth byte is unused: opaque
    }
    return img;
}

// Triangles are gathered by the cube holding their midpoint, but each box is grown around whole
// triangles, so boxes can reach past their cubes and overlap. Keep flags are not looked at, so
// cut-away triangles can still be picked and painted back.
void CutScene::buildPicking()
{
    const auto& grid = *uncut.grid;
    std::vector<const std::pair<const CutGrid::Key, std::vector<std::int32_t>>*> cells;
    for (const auto& c : grid.cells)
        cells.push_back(&c);
    std::sort(cells.begin(), cells.end(), [](auto a, auto b) { return a->first < b->first; });
    const std::size_t T = uncut.tris.size() / 3;
    for (auto c : cells) {
        PickCell cell;
        const float inf = std::numeric_limits<float>::infinity();
        cell.lo = vec3(inf, inf, inf);
        cell.hi = vec3(-inf, -inf, -inf);
        for (auto t : c->second) {
            if (std::size_t(t) >= T)
                continue;
            // One corner that is not finite would spoil the box of the whole cell, so such a
            // triangle cannot be picked.
            bool sound = true;
            for (int k = 0; k < 3; ++k)
                sound = sound && finite(uncut.pos[uncut.tris[std::size_t(t) * 3 + std::size_t(k)]]);
            if (!sound)
                continue;
            cell.tris.push_back(t);
            for (int k = 0; k < 3; ++k) {
                const vec3& p = uncut.pos[uncut.tris[std::size_t(t) * 3 + std::size_t(k)]];
                cell.lo = vec3(std::min(cell.lo.x, p.x), std::min(cell.lo.y, p.y), std::min(cell.lo.z, p.z));
                cell.hi = vec3(std::max(cell.hi.x, p.x), std::max(cell.hi.y, p.y), std::max(cell.hi.z, p.z));
            }
        }
        if (!cell.tris.empty())
            pickCells_.push_back(std::move(cell));
    }
}

std::optional<vec3> CutScene::pick(const vec3& origin, const vec3& direction) const
{
    const double o[3] = {origin.x, origin.y, origin.z}, d[3] = {direction.x, direction.y, direction.z};
    if (!finite(origin) || !finite(direction) || (d[0] == 0 && d[1] == 0 && d[2] == 0))
        return std::nullopt;
    const double inv[3] = {1 / d[0], 1 / d[1], 1 / d[2]};
    // Cells in the order the ray enters them; stop once a cell starts beyond the best hit.
    std::vector<std::pair<double, std::size_t>> order;
    for (std::size_t i = 0; i < pickCells_.size(); ++i)
        if (auto t = enterBox(o, inv, pickCells_[i].lo, pickCells_[i].hi))
            order.emplace_back(*t, i);
    std::sort(order.begin(), order.end());
    double best = std::numeric_limits<double>::infinity();
    for (const auto& [enter, i] : order) {
        // Boxes overlap, so a hit in the first cell need not be the nearest. With a best hit at
        // 2.0, a cell entered at 1.8 is still searched, while one entered at 2.3 ends the loop, as
        // those after it start no nearer.
        if (enter > best)
            break;
        for (auto t : pickCells_[i].tris) {
            const std::size_t k = std::size_t(t) * 3;
            if (auto hit = hitTriangle(o, d, uncut.pos[uncut.tris[k]], uncut.pos[uncut.tris[k + 1]],
                                       uncut.pos[uncut.tris[k + 2]]))
                best = std::min(best, *hit);
        }
    }
    if (!std::isfinite(best))
        return std::nullopt;
    return vec3(float(o[0] + best * d[0]), float(o[1] + best * d[1]), float(o[2] + best * d[2]));
}

void CutScene::showBrush(std::optional<vec3> at, bool keepBrush, float scale)
{
    // Without a point the brush is hidden and keeps its last place, kind and scale.
    brush.shown = bool(at);
    if (at) {
        brush.at = *at;
        brush.keep = keepBrush;
        brush.scale = scale;
    }
    ++brushStamp;
}

void CutScene::beginStroke()
{
    // The index of the stroke's first dab to come: with 4 dabs present it stores 4, and
    // `undoStroke` cuts the list back to 4.
    strokeStarts.push_back(std::int64_t(dabs.size()));
}

bool CutScene::addDab(bool keepDab, const vec3& p, float r)
{
    // Only dabs within the current stroke are thinned out, so the first dab of a stroke is always
    // taken. With a radius of 0.1, a dab of the same kind and size closer than 0.03 to the last
    // one is dropped.
    if (!dabs.empty() && !strokeStarts.empty() && strokeStarts.back() < std::int64_t(dabs.size())) {
        const auto& last = dabs.back();
        const float dx = last.x - p.x, dy = last.y - p.y, dz = last.z - p.z;
        if (last.keep == keepDab && last.r == r && std::sqrt(dx * dx + dy * dy + dz * dz) < 0.3f * r)
            return false;
    }
    const HeadModel::CutDab dab{p.x, p.y, p.z, r, keepDab};
    dabs.push_back(dab);
    changed = true;
    // The dab is recorded even when it changes no flag; the result tells whether the groups need
    // rebuilding.
    return !uncut.grid->paint(dab, keep).empty();
}

void CutScene::rebuildGeometry()
{
    const std::size_t n = pics.size();
    // The first n slots are for kept triangles and the next n for cut ones, in the order of
    // `pics`. With `pics` -1, 2, a cut triangle of picture 2 has slot 1 and goes to `all[3]`.
    std::vector<Group> all(2 * n);
    for (std::size_t g = 0; g < 2 * n; ++g) {
        all[g].picture = pics[g % n];
        all[g].kept = g < n;
    }
    const std::size_t T = uncut.tris.size() / 3;
    for (std::size_t t = 0; t < T; ++t) {
        const std::size_t slot = std::size_t(std::lower_bound(pics.begin(), pics.end(), picOf[t]) - pics.begin());
        auto& g = all[keep[t] ? slot : n + slot];
        g.indices.insert(g.indices.end(), uncut.tris.begin() + std::ptrdiff_t(3 * t),
                         uncut.tris.begin() + std::ptrdiff_t(3 * t + 3));
    }
    groups.clear();
    for (auto& g : all)
        if (!g.indices.empty())
            groups.push_back(std::move(g));
    ++geoStamp;
}

void CutScene::reapplyDabs()
{
    // A flag does not remember what it was before a dab, so taking one away means starting from
    // the automatic flags and painting the rest in order.
    keep = uncut.autoKeep;
    keep.resize(uncut.tris.size() / 3, true);
    for (const auto& d : dabs)
        uncut.grid->paint(d, keep);
    changed = true;
    rebuildGeometry();
}

void CutScene::undoStroke()
{
    const std::size_t before = dabs.size();
    if (!strokeStarts.empty()) {
        const auto from = std::size_t(std::clamp<std::int64_t>(strokeStarts.back(), 0, std::int64_t(dabs.size())));
        strokeStarts.pop_back();
        dabs.resize(from);
    } else if (!dabs.empty()) {
        dabs.pop_back();  // a dab read from the cut file: one at a time
    }
    // A stroke that recorded no dab is dropped without a rebuild.
    if (dabs.size() != before)
        reapplyDabs();
}

void CutScene::clearPaint()
{
    // This includes the dabs read from the cut file. `edits` then gives an empty list, on which
    // `saveEdits` removes that file.
    dabs.clear();
    strokeStarts.clear();
    reapplyDabs();
}

bool CutScene::hasPaint() const
{
    return !strokeStarts.empty() || !dabs.empty();
}

void CutScene::setDots(const std::vector<vec3>& points)
{
    // Any other count leaves the present dots. `dotsChanged` is not set here, so `edits` does not
    // report these points as a change.
    if (points.size() != 3)
        return;
    dots = points;
    ++dotsStamp;
}

void CutScene::moveDot(int index, const vec3& point)
{
    if (index < 0 || std::size_t(index) >= dots.size())
        return;
    dots[std::size_t(index)] = point;
    dotsChanged = true;
    // A dot moved after a reset is to be saved, so the pending removal is called off.
    dotsCleared = false;
    ++dotsStamp;
}

void CutScene::resetDots()
{
    dotsChanged = false;
    // There is something to remove only if the model came with saved dots.
    dotsCleared = bool(model->faceDots);
    dots = hasFace ? defaultDots(*model) : std::vector<vec3>{};
    ++dotsStamp;
}

std::vector<HeadModel::CutDab> CutScene::modelDabs() const
{
    std::vector<HeadModel::CutDab> out;
    out.reserve(dabs.size());
    // The reverse of `HeadModel::dabInModel`: with a scale of 2, a radius of 0.1 here is saved as
    // 0.05.
    const float scale = model->rawScale();
    for (const auto& d : dabs) {
        const vec3 c = model->rawFromModel(vec3(d.x, d.y, d.z));
        out.push_back({c.x, c.y, c.z, d.r / scale, d.keep});
    }
    return out;
}

std::optional<HeadModel::FaceDots> CutScene::faceDots() const
{
    if (dots.size() != 3)
        return std::nullopt;
    return HeadModel::FaceDots::fromPoints(model->rawFromModel(dots[0]), model->rawFromModel(dots[1]),
                                           model->rawFromModel(dots[2]));
}

CutScene::Edits CutScene::edits() const
{
    Edits out;
    // Moved dots win over a reset. The outer optional says that the dots are to be altered, the
    // inner one whether any remain.
    if (dotsChanged)
        out.dots = faceDots();  // none inside when there are not three: the stored dots go
    else if (dotsCleared)
        out.dots = std::optional<HeadModel::FaceDots>();
    // `out.dots` counts as set even when it holds nothing, so an edit of the dots alone also sends
    // the dabs, in raw coordinates.
    if (changed || out.dots)
        out.dabs = modelDabs();
    return out;
}

}  // namespace facetta::heads
