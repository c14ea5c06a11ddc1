// The user's fit placed on the model, the mouth mode in force, and the made eyelids.

#include "facetta/heads/HeadModel.h"
#include "facetta/heads/HeadSwitches.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace facetta {

namespace {

mat3 fromQuaternion(double x, double y, double z, double w)
{
    mat3 m;
    m.c[0] = vec3(float(1 - 2 * (y * y + z * z)), float(2 * (x * y + z * w)), float(2 * (x * z - y * w)));
    m.c[1] = vec3(float(2 * (x * y - z * w)), float(1 - 2 * (x * x + z * z)), float(2 * (y * z + x * w)));
    m.c[2] = vec3(float(2 * (x * z + y * w)), float(2 * (y * z - x * w)), float(1 - 2 * (x * x + y * y)));
    return m;
}

mat3 aboutAxis(double degrees, double ax, double ay, double az)
{
    const double h = degrees * 0.017453292 * 0.5;
    const double s = std::sin(h);
    return fromQuaternion(ax * s, ay * s, az * s, std::cos(h));
}

const int kEyes[2][16] = {{33, 246, 161, 160, 159, 158, 157, 173, 133, 155, 154, 153, 145, 144, 163, 7},
                          {263, 466, 388, 387, 386, 385, 384, 398, 362, 382, 381, 380, 374, 373, 390, 249}};

}  // namespace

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

bool HeadModel::tied() const
{
    return isHead && tieW.size() == 4 * pos.size() && faceLm.size() >= 468;
}

void HeadModel::applyFit(const ModelFit& fit)
{
    appliedFit = fit;
    fitR = aboutAxis(fit.tilt, 0, 0, 1) * aboutAxis(fit.tip, 1, 0, 0) * aboutAxis(fit.turn, 0, 1, 0);
    fitK = float(std::max(fit.scale, 0.05));
    if (!(fitK >= 0.05f))
        fitK = 0.05f;  // NaN scale
    const ModelMouth asked = modelMouthFromRaw(fit.mouth).value_or(ModelMouth::automatic);
    if (asked != mouthAsked)
        for (auto& w : wearers)
            w.jawTurn = 0;
    mouthAsked = asked;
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
        if (std::isfinite(pos[i].x)) {
            lo[0] = std::min(lo[0], pos[i].x);
            hi[0] = std::max(hi[0], pos[i].x);
        }
        if (std::isfinite(pos[i].y)) {
            lo[1] = std::min(lo[1], pos[i].y);
            hi[1] = std::max(hi[1], pos[i].y);
        }
    }
    fitHalf = basePos.empty() || lo[0] > hi[0] || lo[1] > hi[1]
                  ? vec2{}
                  : vec2{0.5f * (hi[0] - lo[0]), 0.5f * (hi[1] - lo[1])};
    ++geoStamp;
    rebuildJaw(false, 0);
}

void HeadModel::rebuildJaw(bool atOnce, double now)
{
    (void)atOnce;
    (void)now;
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
    // The jaw piece is cut only on a prepared model (one whose mouth line was found); reading alone
    // never prepares, so a read model keeps its own mesh.
}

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
            Q[k][0] = o.x + (P[k].x - o.x) * 1.12f;
            Q[k][1] = o.y + (P[k].y - o.y) * 1.25f;
            bx0 = std::min(bx0, Q[k][0]);
            bx1 = std::max(bx1, Q[k][0]);
            by0 = std::min(by0, Q[k][1]);
            by1 = std::max(by1, Q[k][1]);
            maxDy = std::max(maxDy, std::fabs(P[k].y - o.y));
        }
        const float rx = 0.5f * W, ry = std::max(maxDy, 0.2f * W);
        for (std::size_t i = 0; i < n && i < basePos.size(); ++i) {
            const vec3& q = basePos[i];
            if (!(std::fabs(q.z - o.z) < 0.6f * W))
                continue;
            const float r = std::hypot((q.x - o.x) / rx, (q.y - o.y) / ry);
            if (!(r < N))
                continue;
            bool inside = false;
            if (q.x > bx0 && q.x < bx1 && q.y > by0 && q.y < by1) {
                for (int k = 0, j = 15; k < 16; j = k++) {
                    if ((Q[k][1] > q.y) != (Q[j][1] > q.y) &&
                        q.x < (Q[j][0] - Q[k][0]) * (q.y - Q[k][1]) / (Q[j][1] - Q[k][1]) + Q[k][0])
                        inside = !inside;
                }
            }
            float v = 1;
            if (!inside) {
                v = std::min(1.0f, (N - r) / (N - 1));
                if (v <= 0)
                    continue;
            }
            const float t = std::clamp((q.x - P[0].x) / g.x, 0.0f, 1.0f);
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
