/*
 * Fits face points to a model's own lips and cuts away the geometry below the face, keeping a
 * beard where one is found. The lip step works on points in picture pixels: it compares two depth
 * profiles between nose base and chin, finds the lip row and stretches the points towards it. The
 * cut works in model coordinates on `faceLm`: triangles wholly below the cut surface are dropped,
 * unless they belong to a beard joined to the head or the user's dabs say otherwise. The triangle
 * lists are then rebuilt, low vertices are lifted to the cut and the pivot is set anew. Both steps
 * take their limits from environment settings with built-in defaults.
 */
#include "facetta/heads/FaceCut.h"

#include "facetta/heads/CutGrid.h"
#include "facetta/heads/HeadSwitches.h"

#include "platform/Env.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <string>

namespace facetta::heads {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

float dist(const vec3& a, const vec3& b)
{
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

// The lip band and `lipNarrow` are in eye spacings, and `lipTo` is a share of the way from nose
// base to chin. `beardA` is a share of the depth from chin back to jaw, `beardB` a multiple of the
// jaw's half width, and `beardC` a length in model units below the chin.
struct CutSwitchesHere {
    float lipInner = 0.12f, lipOuter = 0.3f, lipNarrow = 0.04f, lipTo = 0.75f;
    bool beardOn = true;
    float beardA = 0.35f, beardB = 1.8f, beardC = 1.5f;
    bool beardShape = false, bareOld = false;
};

// A list with the wrong number of values is ignored and the defaults stay. "0" for the beard turns
// it off without touching its three sizes.
CutSwitchesHere readCutSwitches()
{
    CutSwitchesHere s;
    if (auto band = platform::envText("QV_LIP_BAND")) {
        const auto v = numberList(*band);
        if (v.size() == 2)
            s.lipInner = float(v[0]), s.lipOuter = float(v[1]);
    }
    s.lipNarrow = float(platform::envCNumber("QV_LIP_NARROW", 0.04));
    s.lipTo = float(platform::envCNumber("QV_LIP_TO", 0.75));
    if (auto beard = platform::envText("QV_BEARD")) {
        if (*beard == "0")
            s.beardOn = false;
        const auto v = numberList(*beard);
        if (v.size() == 3)
            s.beardA = float(v[0]), s.beardB = float(v[1]), s.beardC = float(v[2]);
    }
    s.beardShape = platform::envPresent("QV_BEARD_SHAPE");
    s.bareOld = platform::envPresent("QV_BARE_OLD");
    return s;
}

// Median of each axis on its own, so the result need not be a colour from the list. It resists a
// few odd triangles better than a mean. With an even count it takes the upper middle value: index
// 2 of 4.
std::optional<vec3> median(std::vector<vec3> list)
{
    if (list.empty())
        return std::nullopt;
    vec3 m;
    std::vector<float> v(list.size());
    for (int a = 0; a < 3; ++a) {
        for (std::size_t i = 0; i < list.size(); ++i)
            v[i] = a == 0 ? list[i].x : a == 1 ? list[i].y : list[i].z;
        std::sort(v.begin(), v.end());
        (a == 0 ? m.x : a == 1 ? m.y : m.z) = v[v.size() / 2];
    }
    return m;
}

}  // namespace

// y grows upwards while rows are stored from the top: with H = 256, y = 0.5 reads row 255. The
// negated comparisons also turn away NaN, and a pixel with no finite depth gives none.
std::optional<float> TryDepth::at(float x, float y) const
{
    if (!(x >= 0) || !(y >= 0) || x >= float(W) || y >= float(H))
        return std::nullopt;
    const int col = int(x), row = H - 1 - int(y);
    const float v = depth[std::size_t(row) * std::size_t(W) + std::size_t(col)];
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

// Relief of the face along a vertical strip, as rows + 1 values going down from N.y one pixel at a
// time. A higher value stands further forward. None when no row of the strip has any depth.
std::optional<std::vector<float>> profileColumn(int rows, const TryDepth& d, float inner, float outer, vec3 N,
                                                float middleX)
{
    // With outer = 30, inner = 12 and middleX = 100.4 the strip spans columns 70 to 130 and leaves
    // out 89 to 112. An inner of 0 leaves out nothing.
    const int t = std::max(2, int(outer)), in = int(inner);
    const int c0 = std::max(0, int(std::floor(middleX)) - t), c1 = std::min(d.W - 1, int(std::floor(middleX)) + t);
    std::vector<float> v(std::size_t(rows) + 1, std::numeric_limits<float>::quiet_NaN());
    for (int i = 0; i <= rows; ++i) {
        const float y = N.y - float(i);
        if (!(y >= 0) || y >= float(d.H))
            continue;
        const int row = d.H - 1 - int(y);
        double sum = 0;
        int n = 0;
        for (int c = c0; c <= c1; ++c) {
            if (std::fabs(float(c) - middleX) < float(in))
                continue;
            const float z = d.depth[std::size_t(row) * std::size_t(d.W) + std::size_t(c)];
            if (std::isfinite(z))
                sum += z, ++n;
        }
        // Negated because a smaller depth is nearer. A row without samples stays NaN until the
        // gaps are filled.
        if (n)
            v[std::size_t(i)] = float(-sum / n);
    }
    int first = -1, last = -1;
    for (int i = 0; i <= rows; ++i)
        if (std::isfinite(v[std::size_t(i)])) {
            if (first < 0)
                first = i;
            last = i;
        }
    if (first < 0)
        return std::nullopt;
    // Gaps repeat the row above, and gaps before the first measured row take that row's value, so
    // the smoothing below never meets a NaN.
    for (int i = 0; i <= rows; ++i)
        if (!std::isfinite(v[std::size_t(i)]))
            v[std::size_t(i)] = i > 0 ? v[std::size_t(i - 1)] : v[std::size_t(first)];
    // Takes out the straight line between the first and last measured rows, so the general slope
    // of the face does not hide the lips. With -60 at row 0 and -40 at row 100, a value of -45 at
    // row 50 becomes +5.
    const float a = v[std::size_t(first)], b = v[std::size_t(last)];
    for (int i = 0; i <= rows; ++i) {
        const float f = last > first ? float(i - first) / float(last - first) : 0;
        v[std::size_t(i)] -= a + (b - a) * f;
    }
    // Running mean over rows / 40 on each side: 5 values for 100 rows. The window shrinks at the
    // ends and is divided by its real size.
    const int win = std::max(1, rows / 40);
    std::vector<float> out(v.size());
    for (int i = 0; i <= rows; ++i) {
        const int lo = std::max(0, i - win), hi = std::min(rows, i + win);
        double s = 0;
        for (int j = lo; j <= hi; ++j)
            s += v[std::size_t(j)];
        out[std::size_t(i)] = float(s / (hi - lo + 1));
    }
    return out;
}

// Moves the tracker's points between nose base P[2] and chin P[152] so that its lip line falls on
// the one seen in the depth picture. Each early return leaves P as it was. `offset` converts a
// picture depth into a point's z.
void moveLipsToModel(std::vector<vec3>& P, const TryDepth& d, float offset)
{
    if (P.size() < 468)
        return;
    const auto sw = readCutSwitches();
    const bool prof = switches().modelProf;
    const vec3 N = P[2], C = P[152];
    const float dd = N.y - C.y;
    if (!(dd > 24))
        return;
    const float mx = (N.x + C.x) / 2;
    const float e = std::hypot(P[33].x - P[263].x, P[33].y - P[263].y);
    const int n = int(dd);
    // Two strips over the same rows: `beside` skips the centre, `middle` covers only the centre.
    // Comparing them tells a wide lip from a narrow bump.
    const auto beside = profileColumn(n, d, sw.lipInner * e, sw.lipOuter * e, N, mx);
    const auto middle = profileColumn(n, d, 0, 0.12f * e, N, mx);
    if (!beside || !middle)
        return;
    const auto& B = *beside;
    const auto& Mv = *middle;
    // r0 is at least 1 and r1 at most n, so the looks at r - 1 and r + 1 stay inside the n + 1
    // values. For n = 100 the search covers rows 8 to 74.
    const int r0 = std::max(1, int(0.08f * float(n))), r1 = std::min(int(sw.lipTo * float(n)), n);
    std::vector<int> rises;
    for (int r = r0; r < r1; ++r) {
        const std::size_t k = std::size_t(r);
        // A local peak over 1% of the eye spacing; on a flat top the last row counts. It is kept
        // only if the sides rise along with it: at spacing 100, middle 6 against beside 3 gives
        // 0.03 and passes, against 1 gives 0.05 and is dropped.
        if (Mv[k] >= Mv[k - 1] && Mv[k] > Mv[k + 1] && Mv[k] > 0.01f * e) {
            const float narrow = (Mv[k] - B[k]) / e;
            if (prof)
                std::printf("HEADFIND rise at %d%%: middle %.1f beside %.1f (narrow by %.3f eye spacings)\n",
                            100 * r / n, double(Mv[k]), double(B[k]), double(narrow));
            if (narrow < sw.lipNarrow)
                rises.push_back(r);
        }
    }
    // Highest rise first; equal ones keep their order from nose to chin.
    std::stable_sort(rises.begin(), rises.end(),
                     [&](int a, int b) { return Mv[std::size_t(a)] > Mv[std::size_t(b)]; });
    int L = -1;
    const char* by = "nothing";
    // The two highest rises are taken as the two lips if they are neither too close nor too far
    // apart: for n = 100, more than 5 and fewer than 50 rows. The lip line is then the deepest
    // middle row between them.
    if (rises.size() >= 2 && std::abs(rises[0] - rises[1]) > n / 20 && std::abs(rises[0] - rises[1]) < n / 2) {
        const int a = std::min(rises[0], rises[1]), b = std::max(rises[0], rises[1]);
        L = a;
        for (int r = a; r <= b; ++r)
            if (Mv[std::size_t(r)] < Mv[std::size_t(L)])
                L = r;
        by = "two rises";
    } else if (!rises.empty()) {
        L = rises[0];
        by = "one rise";
    } else {
        // With no rise left, look for the deepest dip in the side strip, at least 3% of the eye
        // spacing, and settle on the lowest middle row within 8% of the height around it.
        int c = -1;
        for (int r = r0; r < r1; ++r) {
            const std::size_t k = std::size_t(r);
            if (B[k] <= B[k - 1] && B[k] < B[k + 1] && B[k] < -0.03f * e && (c < 0 || B[k] < B[std::size_t(c)]))
                c = r;
        }
        if (c >= 0) {
            const int w = std::max(1, 8 * n / 100);
            L = c;
            for (int r = std::max(r0, c - w); r <= std::min(r1 - 1, c + w); ++r)
                if (Mv[std::size_t(r)] < Mv[std::size_t(L)])
                    L = r;
            by = "crease";
        }
    }
    const float T = (P[13].y + P[14].y) / 2;
    if (prof) {
        std::printf("HEADFIND profile: nose base y %.0f chin y %.0f x %.0f eyes %.0f tracker lips y %.0f, by %s\n",
                    double(N.y), double(C.y), double(mx), double(e), double(T), by);
        std::string peaks = "HEADFIND profile peaks:";
        for (int r : rises) {
            char buf[48];
            std::snprintf(buf, sizeof buf, " %d%%=%.1f", 100 * r / n, double(Mv[std::size_t(r)]));
            peaks += buf;
        }
        std::printf("%s\n", peaks.c_str());
        for (auto [name, list] : {std::pair{"middle", &Mv}, std::pair{"beside", &B}}) {
            std::string line = std::string("HEADFIND profile ") + name + ":";
            for (std::size_t i = 0; i < list->size(); i += std::size_t(std::max(1, n / 50))) {
                char buf[32];
                std::snprintf(buf, sizeof buf, " %.1f", double((*list)[i]));
                line += buf;
            }
            std::printf("%s\n", line.c_str());
        }
    }
    if (L < 0)
        return;
    const float M = N.y - float(L);
    if (prof)
        std::printf("HEADFIND lips: tracker %.0f%% of the way from nose base to chin, the model's own %.0f%%\n",
                    double(100 * (N.y - T) / dd), double(100 * (N.y - M) / dd));
    // Shifts of up to 4% of the nose to chin height are left alone. The tracker's lips must also
    // lie more than 2 pixels inside both ends, which keeps the divisors below away from zero.
    if (!(std::fabs(M - T) > 0.04f * dd && C.y + 2 < T && T < N.y - 2))
        return;
    // Two linear stretches that hold nose base and chin still and meet at the lips. With N.y =
    // 200, C.y = 100, T = 150 and M = 160, a is 0.8 and b is 1.2: a point at 170 goes to 176, one
    // at 120 to 124, and 150 to 160.
    const float a = (N.y - M) / (N.y - T), b = (M - C.y) / (T - C.y);
    for (std::size_t i = 0; i < 468; ++i) {
        vec3& p = P[i];
        if (!(p.y > C.y && p.y < N.y && std::fabs(p.x - mx) < 0.75f * e))
            continue;
        const float target = p.y >= T ? N.y - (N.y - p.y) * a : C.y + (p.y - C.y) * b;
        // Full movement within half an eye spacing of the middle, fading to none at three
        // quarters, so the cheeks do not tear away from the mouth.
        const float w = std::clamp((0.75f * e - std::fabs(p.x - mx)) / (0.25f * e), 0.0f, 1.0f);
        p.y += (target - p.y) * w;
        // The depth is read at the new place, after y has changed; where nothing was drawn the
        // point keeps its old z.
        if (auto z = d.at(p.x, p.y))
            p.z = offset - *z;
    }
}

// Mean vertex colour times one picture sample, returned as half-weighted brightness and two colour
// differences, so shading counts for less than hue. (0.8, 0.6, 0.4) becomes (0.3, 0.2, 0.3). The
// colour limits in `cutFoundFace` are distances in this space and depend on these weights.
vec3 triangleColour(const HeadModel& m, std::size_t t)
{
    const std::uint32_t i[3] = {m.tris[3 * t], m.tris[3 * t + 1], m.tris[3 * t + 2]};
    vec3 c(0, 0, 0);
    for (auto v : i)
        if (v < m.col.size())
            c = vec3(c.x + m.col[v].x / 3, c.y + m.col[v].y / 3, c.z + m.col[v].z / 3);
    const std::int32_t pic = t < m.triPic.size() ? m.triPic[t] : -1;
    if (pic >= 0 && std::size_t(pic) < m.pictures.size() && !m.pictures[std::size_t(pic)].levels.empty() &&
        m.uv.size() == m.pos.size()) {
        const auto& level = m.pictures[std::size_t(pic)].levels.front();
        if (!level.px.empty()) {
            float u = 0, v = 0;
            for (auto k : i)
                u += m.uv[k].x / 3, v += m.uv[k].y / 3;
            // The mean is wrapped into 0..1 as a repeating picture: 1.25 reads 0.25 and -0.25
            // reads 0.75. Wrapping each corner before averaging would mix opposite edges.
            const vec3 s = samplePicture(level, u - std::floor(u), v - std::floor(v));
            c = vec3(c.x * s.x, c.y * s.y, c.z * s.z);
        }
    }
    return vec3((c.x + c.y + c.z) / 3 * 0.5f, c.x - c.y, (c.x + c.y) * 0.5f - c.z);
}

// `lowInTry` needs one flag per vertex of `basePos`, and `faceLm` must be filled. On success the
// triangle lists, vertex heights and pivot are replaced; on false those are untouched and the
// earlier uncut record is back.
bool cutFoundFace(HeadModel& m, const std::vector<std::uint8_t>& lowInTry)
{
    const auto& lm = m.faceLm;
    const std::size_t tc = m.tris.size() / 3, nv = m.basePos.size();
    const bool prof = switches().modelProf;
    const auto sw = readCutSwitches();
    CutSurface cutHeight(lm);
    const vec3 C = lm[152];
    // Jaw measures: `Jz` and the half width `h` shape the beard search, while J, `Ez` and P serve
    // only the ear dump.
    const float J = (lm[58].y + lm[288].y) / 2, Jz = (lm[58].z + lm[288].z) / 2;
    const float h = std::fabs(lm[288].x - lm[58].x) / 2;
    const float Ez = (lm[234].z + lm[454].z) / 2;
    const float P = (lm[234].y + lm[454].y) / 2 - float(platform::envCNumber("QV_NAPE", 0.12));

    // Below the cut.
    std::vector<std::uint8_t> under(nv, 0);
    for (std::size_t v = 0; v < nv; ++v)
        under[v] = cutHeight(m.basePos[v]) > m.basePos[v].y;
    std::vector<bool> below(tc, false);
    std::vector<std::uint8_t> used(nv, 0);
    for (std::size_t t = 0; t < tc; ++t) {
        const std::uint32_t a = m.tris[3 * t], b = m.tris[3 * t + 1], c = m.tris[3 * t + 2];
        used[a] = used[b] = used[c] = 1;
        // All three corners must be low by the same test. A triangle that crosses the cut stays,
        // and its low corners are lifted at the end.
        below[t] = (lowInTry[a] && lowInTry[b] && lowInTry[c]) || (under[a] && under[b] && under[c]);
    }

    // Ear dump (a developer's measuring aid).
    if (auto path = platform::envText("QV_EAR_DUMP")) {
        std::ofstream out(*path, std::ios::binary | std::ios::trunc);
        if (out) {
            out << "x,y,z,earx,earz,jawy,napey\n";
            const float earX = std::fabs(lm[234].x - lm[454].x) / 2;
            for (std::size_t v = 0; v < nv; ++v) {
                const vec3& p = m.basePos[v];
                if (used[v] && std::fabs(p.x - C.x) > h && p.y < P && p.y > J - 0.06f)
                    out << p.x - C.x << ',' << p.y << ',' << p.z << ',' << earX << ',' << Ez << ',' << J << ',' << P
                        << '\n';
            }
        }
    }

    // Beard.
    std::vector<bool> beard(tc, false);
    if (sw.beardOn && tc > 0) {
        // The beard must lie in front of `zF`: with the chin at z 0.5 and the jaw at 0.1, the
        // default puts it at 0.36.
        const float zF = C.z - sw.beardA * (C.z - Jz), halfW = sw.beardB * h;
        // The space below the chin is split into rows 0.05 high, 30 of them by default.
        const int R = int(sw.beardC / 0.05f);
        std::vector<float> front(std::size_t(std::max(R, 0)), -kInf), midFront = front, left(front.size(), kInf),
                                                                      right(front.size(), -kInf);
        auto rowOf = [&](const vec3& p) { return p.y <= C.y ? int((C.y - p.y) / 0.05f) : -1; };
        for (std::size_t v = 0; v < nv; ++v) {
            const vec3& p = m.basePos[v];
            const int r = rowOf(p);
            if (!used[v] || r < 0 || r >= R)
                continue;
            front[std::size_t(r)] = std::max(front[std::size_t(r)], p.z);
            if (std::fabs(p.x - C.x) < 0.08f)
                midFront[std::size_t(r)] = std::max(midFront[std::size_t(r)], p.z);
        }
        // Needs the finished `front` values, hence a second pass. Only vertices within 0.12 of a
        // row's front count for its width, so neck and back do not widen it.
        for (std::size_t v = 0; v < nv; ++v) {
            const vec3& p = m.basePos[v];
            const int r = rowOf(p);
            if (!used[v] || r < 0 || r >= R || !(p.z > front[std::size_t(r)] - 0.12f))
                continue;
            left[std::size_t(r)] = std::min(left[std::size_t(r)], p.x);
            right[std::size_t(r)] = std::max(right[std::size_t(r)], p.x);
        }
        // Walks down from the chin while the middle still reaches forward; an empty row ends it.
        // `narrowBottom` stops earlier, where a row is over 1.5 times the narrowest so far. Widths
        // 0.4, 0.3, 0.5 leave it at 0.10 below the chin while `walked` goes on to 0.15.
        float walked = C.y, narrowBottom = C.y, narrowest = kInf;
        bool widened = false;
        for (int r = 0; r < R; ++r) {
            const std::size_t k = std::size_t(r);
            const float width = right[k] - left[k];
            if (!(midFront[k] >= zF - 0.05f) || !(width > 0))
                break;
            if (prof)
                std::printf("BEARD row %d: front %+.3f width %.3f\n", r, double(midFront[k] - zF), double(width));
            if (!widened && narrowest < kInf && width > 1.5f * narrowest)
                widened = true;
            walked = C.y - float(r + 1) * 0.05f;
            if (!widened)
                narrowBottom = walked;
            narrowest = std::min(narrowest, width);
        }
        // The strict form also holds a point to the measured width of its row, plus 0.04. Points
        // above the chin have no row and skip that test.
        auto shapeOk = [&](const vec3& p, float bottom, bool strict) {
            if (!(std::fabs(p.x - C.x) < halfW && p.z > zF && p.y > bottom))
                return false;
            if (strict) {
                const int r = rowOf(p);
                if (r >= 0 && r < R && !(left[std::size_t(r)] - 0.04f < p.x && p.x < right[std::size_t(r)] + 0.04f))
                    return false;
            }
            return true;
        };
        auto triShape = [&](std::size_t t, float bottom, bool strict) {
            for (int c = 0; c < 3; ++c)
                if (!shapeOk(m.basePos[m.tris[3 * t + std::size_t(c)]], bottom, strict))
                    return false;
            return true;
        };
        auto mid = [&](std::size_t t) {
            const vec3 &a = m.basePos[m.tris[3 * t]], &b = m.basePos[m.tris[3 * t + 1]],
                       &c = m.basePos[m.tris[3 * t + 2]];
            return vec3((a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3);
        };
        std::vector<vec3> underList, cheekList, chinList;
        for (std::size_t t = 0; t < tc; ++t) {
            // Colour samples from just under the cut, from both cheeks and from the chin. The
            // branches are exclusive, so a triangle goes into one list at most.
            const vec3 md = mid(t);
            if (below[t] && triShape(t, walked, sw.beardShape) && md.y > C.y - 0.12f)
                underList.push_back(triangleColour(m, t));
            else if (dist(md, lm[205]) < 0.06f || dist(md, lm[425]) < 0.06f)
                cheekList.push_back(triangleColour(m, t));
            else if (dist(md, lm[200]) < 0.04f)
                chinList.push_back(triangleColour(m, t));
        }
        const auto U = median(underList), K = median(cheekList), H = median(chinList);
        if (prof && U && K)
            std::printf("BEARD colour: under the chin %.2f %.2f %.2f, cheeks %.2f %.2f %.2f, apart %.3f (%d, %d "
                        "triangles)\n",
                        double(U->x), double(U->y), double(U->z), double(K->x), double(K->y), double(K->z),
                        double(dist(*U, *K)), int(underList.size()), int(cheekList.size()));
        if (prof && H && K)
            std::printf("BEARD chin %.2f %.2f %.2f apart from cheeks %.3f (%d triangles)\n", double(H->x),
                        double(H->y), double(H->z), double(dist(*H, *K)), int(chinList.size()));
        enum class Mode { shape, colour, none } mode;
        // Under-chin colour close to the cheeks says nothing about hair, so shape alone decides.
        // If it differs but the chin matches the cheeks, the chin is bare and nothing is kept:
        // distances 0.3 and 0.05 give none, 0.3 and 0.2 give colour. Colour mode is reached only
        // with U present, which the test against `*U` below relies on.
        if (!U || (K && dist(*U, *K) < 0.12f))
            mode = Mode::shape;
        else if (!K)
            mode = Mode::colour;
        else if (!sw.bareOld && H && dist(*H, *K) < 0.12f) {
            mode = Mode::none;
            if (prof)
                std::printf("BEARD none: the chin is the cheeks' colour (apart %.3f)\n", double(dist(*H, *K)));
        } else
            mode = Mode::colour;
        if (mode != Mode::none) {
            const bool strict = mode == Mode::shape || sw.beardShape;
            std::vector<bool> candidate(tc, false);
            for (std::size_t t = 0; t < tc; ++t)
                candidate[t] = below[t] && triShape(t, narrowBottom, strict) &&
                               (mode == Mode::shape || dist(triangleColour(m, t), *U) < 0.22f);
            // Vertices joined by place; the beard grows from places shared with the kept head.
            std::map<std::array<std::int32_t, 3>, std::int32_t> places;
            // Corners are matched by position rounded to 1/2000 unit, because vertices split at a
            // seam have different indices: 0.1 and 0.10004 both become 200. Vertices in no
            // triangle keep -1 and are never looked up.
            std::vector<std::int32_t> place(nv, -1);
            auto key = [](const vec3& p) {
                auto q = [](float v) { return std::int32_t(std::lround(std::clamp(v * 2000.0f, -2e9f, 2e9f))); };
                return std::array<std::int32_t, 3>{q(p.x), q(p.y), q(p.z)};
            };
            for (std::size_t v = 0; v < nv; ++v)
                if (used[v])
                    place[v] = places.emplace(key(m.basePos[v]), std::int32_t(places.size())).first->second;
            std::vector<std::vector<std::uint32_t>> byPlace(places.size());
            std::vector<std::uint8_t> onHead(places.size(), 0);
            for (std::size_t t = 0; t < tc; ++t)
                for (int c = 0; c < 3; ++c) {
                    const auto pl = std::size_t(place[m.tris[3 * t + std::size_t(c)]]);
                    if (candidate[t])
                        byPlace[pl].push_back(std::uint32_t(t));
                    else if (!below[t])
                        onHead[pl] = 1;
                }
            std::vector<std::size_t> stack;
            std::vector<std::uint8_t> seen(places.size(), 0);
            // The fill starts at places shared by a candidate and a triangle above the cut.
            // Candidates with no chain of shared places to the head are cut like the rest.
            for (std::size_t pl = 0; pl < places.size(); ++pl)
                if (onHead[pl] && !byPlace[pl].empty()) {
                    seen[pl] = 1;
                    stack.push_back(pl);
                }
            std::size_t kept = 0;
            while (!stack.empty()) {
                const std::size_t pl = stack.back();
                stack.pop_back();
                for (auto t : byPlace[pl]) {
                    // A triangle is listed under each of its corners, so it can come up again
                    // after it was kept.
                    if (beard[t])
                        continue;
                    beard[t] = true;
                    ++kept;
                    for (int c = 0; c < 3; ++c) {
                        const auto q = std::size_t(place[m.tris[3 * t + std::size_t(c)]]);
                        if (!seen[q]) {
                            seen[q] = 1;
                            stack.push_back(q);
                        }
                    }
                }
            }
            if (prof)
                std::printf("HEADFIND beard: kept %zu triangles below the cut\n", kept);
        }
    }

    // Keep flags, the user's dabs, the uncut record.
    std::vector<bool> keep(tc);
    std::size_t autoKept = 0;
    for (std::size_t t = 0; t < tc; ++t) {
        keep[t] = !below[t] || beard[t];
        autoKept += keep[t];
    }
    // Copied before `applyUserCut`, for the failure path below. The dabs come after the beard, so
    // they can override it, and before any vertex is lifted.
    auto savedUncut = m.uncut;
    m.applyUserCut(keep);
    std::size_t kept = 0;
    for (std::size_t t = 0; t < tc; ++t)
        kept += keep[t];
    if (prof)
        std::printf("HEADFIND painted: %zu dabs, kept %zu of %zu triangles\n", m.cutPaint.size(), autoKept, kept);
    if (kept == 0) {
        // Nothing above the cut: not a head, whatever the network saw.
        m.uncut = std::move(savedUncut);
        return false;
    }

    // Rebuild, lift and pivot.
    std::vector<std::uint32_t> tris;
    std::vector<std::int32_t> triPic;
    std::vector<std::uint8_t> triBoth;
    // Corners of kept triangles below the cut are marked so that the lift passes them by;
    // otherwise a beard would be flattened onto the cut surface.
    std::vector<std::uint8_t> beardVertex(nv, 0), keptVertex(nv, 0);
    tris.reserve(kept * 3);
    for (std::size_t t = 0; t < tc; ++t) {
        if (!keep[t])
            continue;
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t v = m.tris[3 * t + std::size_t(c)];
            tris.push_back(v);
            keptVertex[v] = 1;
            if (below[t])
                beardVertex[v] = 1;
        }
        // Missing entries get -1 and 1, which keeps both lists at one entry per kept triangle.
        triPic.push_back(t < m.triPic.size() ? m.triPic[t] : -1);
        triBoth.push_back(t < m.triBoth.size() ? m.triBoth[t] : 1);
    }
    m.tris = std::move(tris);
    m.triPic = std::move(triPic);
    m.triBoth = std::move(triBoth);
    vec3 lo(kInf, kInf, kInf), hi(-kInf, -kInf, -kInf);
    for (std::size_t v = 0; v < nv; ++v) {
        if (!keptVertex[v])
            continue;
        vec3& p = m.basePos[v];
        // Raises the low corners of crossing triangles to the cut, which gives an even edge: at
        // cut height 0.30 a corner at 0.26 moves to 0.30, with x and z unchanged. Dropped vertices
        // stay in `basePos`, so the indices remain valid.
        if (!beardVertex[v]) {
            const float ch = cutHeight(p);
            if (ch > p.y)
                p.y = ch;
        }
        lo = vec3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = vec3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    // Centre of the box around the kept vertices, measured after the lift so that the removed part
    // has no pull on it.
    m.pivot = vec3((lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2);
    return true;
}

}  // namespace facetta::heads
