// Every frame: the model is aligned to the wearer's tracked face, follows the wearer's expression, and
// is drawn on the processor into its own box of the picture.

#include "facetta/heads/HeadModel.h"
#include "facetta/heads/HeadSwitches.h"
#include "facetta/heads/ModelGPU.h"

#include "facetta/faces/MeshTables.h"
#include "facetta/image/Parallel.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace facetta {

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Quat {
    double w = 1, x = 0, y = 0, z = 0;
};

mat3 matrixOf(Quat q)
{
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (n > 0)
        q = {q.w / n, q.x / n, q.y / n, q.z / n};
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    mat3 m;
    m.c[0] = vec3(float(1 - 2 * (y * y + z * z)), float(2 * (x * y + z * w)), float(2 * (x * z - y * w)));
    m.c[1] = vec3(float(2 * (x * y - z * w)), float(1 - 2 * (x * x + z * z)), float(2 * (y * z + x * w)));
    m.c[2] = vec3(float(2 * (x * z + y * w)), float(2 * (y * z - x * w)), float(1 - 2 * (x * x + y * y)));
    return m;
}

Quat quatOf(const mat3& m)
{
    // m(row, col) = c[col].row
    const double m00 = m.c[0].x, m11 = m.c[1].y, m22 = m.c[2].z;
    const double m21 = m.c[1].z, m12 = m.c[2].y, m02 = m.c[2].x, m20 = m.c[0].z, m10 = m.c[0].y, m01 = m.c[1].x;
    const double tr = m00 + m11 + m22;
    Quat q;
    if (tr > 0) {
        const double s = std::sqrt(tr + 1.0) * 2;
        q = {0.25 * s, (m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s};
    } else if (m00 > m11 && m00 > m22) {
        const double s = std::sqrt(1.0 + m00 - m11 - m22) * 2;
        q = {(m21 - m12) / s, 0.25 * s, (m01 + m10) / s, (m02 + m20) / s};
    } else if (m11 > m22) {
        const double s = std::sqrt(1.0 + m11 - m00 - m22) * 2;
        q = {(m02 - m20) / s, (m01 + m10) / s, 0.25 * s, (m12 + m21) / s};
    } else {
        const double s = std::sqrt(1.0 + m22 - m00 - m11) * 2;
        q = {(m10 - m01) / s, (m02 + m20) / s, (m12 + m21) / s, 0.25 * s};
    }
    return q;
}

double sinc(double x)
{
    return std::fabs(x) < 1e-12 ? 1.0 : std::sin(x) / x;
}

float dist3(const vec3& a, const vec3& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

float dist2(const vec3& a, const vec3& b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

vec3 sub(const vec3& a, const vec3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

const int kUpperLids[14] = {159, 160, 161, 158, 157, 173, 246, 386, 385, 384, 387, 388, 398, 466};
const int kInnerLips[20] = {78,  191, 80,  81,  82,  13, 312, 311, 310, 415,
                            308, 324, 318, 402, 317, 14, 87,  178, 88,  95};

struct Expression {
    std::vector<vec3> offsets;
    float hingeAngle = 0;
    bool hingeOn = false, shapesOn = false, lidsOn = false;
};

// The mouth hole: an oval on the picture (centre, unit axis, half-width and half-height).
struct MouthOval {
    cv::Point2d centre, axis;
    double rx = 0, ry = 0;
};

}  // namespace

vec3 HeadModel::placePoint(const Pose& p, const vec3& v)
{
    const vec3 q = p.R * v;
    return {p.s * q.x + p.t.x, p.s * q.y + p.t.y, p.s * q.z + p.t.z};
}

std::optional<Pose> HeadModel::alignFace(std::span<const vec3> points)
{
    const auto& canon = canonicalFaceMesh();
    const auto& rigid = rigidMeshIndices();
    if (points.size() < 468 || canon.size() < 1404 || rigid.empty())
        return std::nullopt;
    const double n = double(rigid.size());
    double cb[3] = {0, 0, 0}, db[3] = {0, 0, 0};
    for (auto k : rigid) {
        for (int a = 0; a < 3; ++a)
            cb[a] += canon[3 * k + a] / n;
        db[0] += points[k].x / n;
        db[1] += points[k].y / n;
        db[2] += points[k].z / n;
    }
    double S[3][3] = {}, e = 0;
    for (auto k : rigid) {
        const double c[3] = {canon[3 * k] - cb[0], canon[3 * k + 1] - cb[1], canon[3 * k + 2] - cb[2]};
        const double d[3] = {points[k].x - db[0], points[k].y - db[1], points[k].z - db[2]};
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b)
                S[a][b] += c[a] * d[b];
            e += c[a] * c[a];
        }
    }
    if (!(e > 1e-9))
        return std::nullopt;
    const double Sxx = S[0][0], Sxy = S[0][1], Sxz = S[0][2], Syx = S[1][0], Syy = S[1][1], Syz = S[1][2],
                 Szx = S[2][0], Szy = S[2][1], Szz = S[2][2];
    double N[4][4] = {{Sxx + Syy + Szz, Syz - Szy, Szx - Sxz, Sxy - Syx},
                      {Syz - Szy, Sxx - Syy - Szz, Sxy + Syx, Szx + Sxz},
                      {Szx - Sxz, Sxy + Syx, -Sxx + Syy - Szz, Syz + Szy},
                      {Sxy - Syx, Szx + Sxz, Syz + Szy, -Sxx - Syy + Szz}};
    double V[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    static const int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int sweep = 0; sweep < 12; ++sweep)
        for (const auto& pq : pairs) {
            const int p = pq[0], q = pq[1];
            if (std::fabs(N[p][q]) < 1e-15)
                continue;
            const double theta = (N[q][q] - N[p][p]) / (2 * N[p][q]);
            const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
            const double c = 1 / std::sqrt(t * t + 1), s = t * c;
            for (int r = 0; r < 4; ++r) {  // columns
                const double np = N[r][p], nq = N[r][q];
                N[r][p] = c * np - s * nq;
                N[r][q] = s * np + c * nq;
            }
            for (int r = 0; r < 4; ++r) {  // rows
                const double np = N[p][r], nq = N[q][r];
                N[p][r] = c * np - s * nq;
                N[q][r] = s * np + c * nq;
            }
            for (int r = 0; r < 4; ++r) {
                const double vp = V[r][p], vq = V[r][q];
                V[r][p] = c * vp - s * vq;
                V[r][q] = s * vp + c * vq;
            }
        }
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (N[i][i] > N[best][best])
            best = i;
    const mat3 R = matrixOf({V[0][best], V[1][best], V[2][best], V[3][best]});
    double num = 0;
    for (auto k : rigid) {
        const vec3 rc = R * vec3(float(canon[3 * k] - cb[0]), float(canon[3 * k + 1] - cb[1]),
                                 float(canon[3 * k + 2] - cb[2]));
        num += double(rc.x) * (points[k].x - db[0]) + double(rc.y) * (points[k].y - db[1]) +
               double(rc.z) * (points[k].z - db[2]);
    }
    const double s = num / e;
    if (!(s > 1e-6))
        return std::nullopt;
    const vec3 rcb = R * vec3(float(cb[0]), float(cb[1]), float(cb[2]));
    Pose pose;
    pose.R = R;
    pose.s = float(s);
    pose.t = vec3(float(db[0] - s * rcb.x), float(db[1] - s * rcb.y), float(db[2] - s * rcb.z));
    return pose;
}

WearerState& HeadModel::wearerFor(std::span<const vec3> mesh, float eyeSpan, double now)
{
    // The state whose steadied nose is near (as the smoothing itself judges a jump); otherwise one not
    // drawn yet this frame, restarted below by the jump test; otherwise a new one.
    WearerState* pick = nullptr;
    for (auto& w : wearers)
        if (w.steady.size() == 468 && dist2(mesh[1], w.steady[1]) < 0.5f * eyeSpan && w.lastUse != now) {
            pick = &w;
            break;
        }
    if (!pick)
        for (auto& w : wearers)
            if (w.lastUse != now && (!pick || w.lastUse < pick->lastUse))
                pick = &w;
    if (!pick) {
        if (int(wearers.size()) < maxWearers) {
            wearers.emplace_back();
            pick = &wearers.back();
        } else {
            pick = &*std::min_element(wearers.begin(), wearers.end(), [](const WearerState& a, const WearerState& b) {
                return a.lastUse < b.lastUse;
            });
        }
    }
    pick->lastUse = now;
    return *pick;
}

// Everything one call of `poseAndDraw` hands from step to step.
struct HeadModel::PoseWork {
    Clock::time_point T0, T1, Tv;
    WearerState* ws = nullptr;
    Pose pose;
    float eyeSpan = 1;
    std::size_t n = 0;
    ModelMouth mode = ModelMouth::automatic;
    bool isTied = false;
    Expression ex;
    heads::VertexInput vin;
    const heads::VertexOutput* vout = nullptr;
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<heads::ScreenPoint> occPts;
    std::vector<std::uint32_t> occTris;
    bool super = false;
    int W = 0, Hh = 0;
    heads::LevelList levels;
    float up = -1, low = -1;
    std::optional<MouthOval> hole;
};

std::optional<HeadModel::Drawn> HeadModel::poseAndDraw(std::span<const vec3> mesh, const cv::Rect2d& clip,
                                                       float light, double now, ModelGPU* card)
{
    using namespace heads;
    PoseWork pw;
    pw.T0 = Clock::now();
    const Switches& sw = switches();
    if (mesh.size() < 468 || pos.empty())
        return std::nullopt;
    if (checkedStamp != geoStamp || checkedPicStamp != picStamp) {
        checkedSound = invariantProblem().empty();
        checkedStamp = geoStamp;
        checkedPicStamp = picStamp;
    }
    if (!checkedSound)
        return std::nullopt;

    const float H = std::max(1.0f, dist2(mesh[263], mesh[33]));
    WearerState& ws = wearerFor(mesh, H, now);
    pw.ws = &ws;
    pw.eyeSpan = H;
    steadyMesh(ws, mesh, H);
    std::vector<vec3> flipped(468);
    for (std::size_t i = 0; i < 468; ++i)
        flipped[i] = vec3(ws.steady[i].x, ws.steady[i].y, -ws.steady[i].z);
    auto measured = alignFace(flipped);
    if (!measured)
        return std::nullopt;
    pw.pose = ws.heldPose && !sw.poseRaw ? easedPose(*measured, *ws.heldPose, H) : *measured;
    ws.heldPose = pw.pose;
    notePlacement(pw.pose, now);
    pw.T1 = Clock::now();

    followExpression(pw, mesh);
    runVertexStage(pw, light);
    pw.Tv = Clock::now();
    if (!fitBox(pw, clip))
        return std::nullopt;
    hatOccluder(pw);
    chooseLevels(pw);
    placeMouthItems(pw);
    placeMouthHole(pw);
    if (card && drawOnCard(pw, *card, clip))
        return Drawn{out.data(), pw.w, pw.h, pw.x0, pw.y0};
    drawOnProcessor(pw);
    return Drawn{out.data(), pw.w, pw.h, pw.x0, pw.y0};
}

// The tracked mesh steadied against small shakes: each point follows by a share that grows with its
// speed; a jump (another face, a cut) starts afresh.
void HeadModel::steadyMesh(WearerState& ws, std::span<const vec3> mesh, float H)
{
    if (ws.steady.size() == 468 && dist2(mesh[1], ws.steady[1]) < 0.5f * H) {
        for (std::size_t i = 0; i < 468; ++i) {
            const vec3 d = sub(mesh[i], ws.steady[i]);
            const float v = 60 * std::hypot(d.x, d.y) / H;
            const float k = v >= 0.4f ? std::min(v, 1.0f) : 0.4f;
            ws.steady[i] = vec3(ws.steady[i].x + k * d.x, ws.steady[i].y + k * d.y, ws.steady[i].z + k * d.z);
        }
    } else {
        ws.steady.assign(mesh.begin(), mesh.begin() + 468);
        ws.heldPose.reset();
        ws.bent.clear();
    }
}

// The measured pose eased from the held one: small changes by a small share, large ones at once.
Pose HeadModel::easedPose(Pose pose, const Pose& h, float H)
{
    const heads::Switches& sw = heads::switches();
    const double place = std::hypot(pose.t.x - h.t.x, pose.t.y - h.t.y) / H;
    const double size = std::fabs(pose.s / std::max(h.s, 1e-6f) - 1);
    Quat q = quatOf(pose.R), qh = quatOf(h.R);
    const double dq = q.w * qh.w + q.x * qh.x + q.y * qh.y + q.z * qh.z;
    const double qh2 = qh.w * qh.w + qh.x * qh.x + qh.y * qh.y + qh.z * qh.z;
    const double turn = 2 * std::acos(std::min(1.0, std::fabs(dq) / qh2));
    double k = std::max({place / 0.04, size / 0.03, turn / 0.045});
    k = std::clamp(k * k, 0.08, 1.0);
    if (sw.poseLog)
        std::printf("POSE place %.4f size %.4f turn %.4f k %.2f\n", place, size, turn, k);
    const float kf = float(k);
    pose.t = vec3(h.t.x + kf * (pose.t.x - h.t.x), h.t.y + kf * (pose.t.y - h.t.y), h.t.z + kf * (pose.t.z - h.t.z));
    pose.s = h.s + kf * (pose.s - h.s);
    if (dq < 0)
        q = {-q.w, -q.x, -q.y, -q.z};
    const double dn = std::sqrt((qh.w - q.w) * (qh.w - q.w) + (qh.x - q.x) * (qh.x - q.x) +
                                (qh.y - q.y) * (qh.y - q.y) + (qh.z - q.z) * (qh.z - q.z));
    const double sn = std::sqrt((qh.w + q.w) * (qh.w + q.w) + (qh.x + q.x) * (qh.x + q.x) +
                                (qh.y + q.y) * (qh.y + q.y) + (qh.z + q.z) * (qh.z + q.z));
    const double theta = 2 * std::atan2(dn, sn);
    const double st = sinc(theta);
    const double a = (1 - k) * sinc((1 - k) * theta) / st, b = k * sinc(k * theta) / st;
    Quat r{a * qh.w + b * q.w, a * qh.x + b * q.x, a * qh.y + b * q.y, a * qh.z + b * q.z};
    const double rn = std::sqrt(r.w * r.w + r.x * r.x + r.y * r.y + r.z * r.z);
    if (!(rn > 0))
        r = {};
    pose.R = matrixOf(r);
    return pose;
}

// Where the model's centre and neck land on the picture, its size and roll; a jaw piece due is made.
void HeadModel::notePlacement(const Pose& pose, double now)
{
    const vec3 c = placePoint(pose, fitMove);
    const vec3 neck = placePoint(pose, sub(fitMove, fitNudge));
    centreOnPicture = cv::Point2d(c.x, c.y);
    neckOnPicture = cv::Point2d(neck.x, neck.y);
    unitOnPicture = pose.s;
    rollOnPicture = std::atan2(pose.R.c[0].y, pose.R.c[0].x);
    lastPoseTime = now;
    if (jawDue > 0 && now >= jawDue)
        rebuildJaw(true, now);
}

// The wearer's mouth and eyes read off the mesh in the face frame: offsets, jaw, lids by the mouth mode.
void HeadModel::followExpression(PoseWork& pw, std::span<const vec3> mesh)
{
    using namespace heads;
    const Switches& sw = switches();
    WearerState& ws = *pw.ws;
    const Pose& pose = pw.pose;
    const float H = pw.eyeSpan;
    pw.n = pos.size();
    pw.mode = mouthMode();
    pw.isTied = tied();
    const std::size_t n = pw.n;
    const ModelMouth mode = pw.mode;
    const bool isTied = pw.isTied;
    Expression& ex = pw.ex;
    if (!(sw.headRigid || ((mode == ModelMouth::stretch || mode == ModelMouth::hole) && !isTied))) {
        const mat3 Rt = pose.R.transposed();
        std::vector<vec3> local(468);
        for (std::size_t i = 0; i < 468; ++i) {
            const vec3 p(mesh[i].x - pose.t.x, mesh[i].y - pose.t.y, -mesh[i].z - pose.t.z);
            local[i] = Rt * vec3(p.x / pose.s, p.y / pose.s, p.z / pose.s);
        }
        const std::vector<vec3>* working = &local;
        if (!sw.bendRaw) {
            if (ws.bent.size() != 468) {
                ws.bent = local;
            } else {
                const float span = std::max(1e-4f, dist3(local[263], local[33]));
                const float sc = (span * sw.bendSpan) * (span * sw.bendSpan);
                for (std::size_t i = 0; i < 468; ++i) {
                    const vec3 d = sub(local[i], ws.bent[i]);
                    const float k = std::min(1.0f, std::max(sw.bendLeast, (d.x * d.x + d.y * d.y + d.z * d.z) / sc));
                    ws.bent[i] = vec3(ws.bent[i].x + k * d.x, ws.bent[i].y + k * d.y, ws.bent[i].z + k * d.z);
                }
            }
            working = &ws.bent;
        }
        const auto& W = *working;
        ws.lipGap = dist3(W[13], W[14]);
        if (sw.jitLog && faceLm.size() >= 468 && ws.rest.size() == 468) {
            // Where the model's nose and mouth land on the picture, to see the mouth shake against the nose.
            const vec3 nose = placePoint(pose, faceLm[1]);
            double mx = 0, my = 0;
            for (int k : {13, 14, 61, 291}) {
                vec3 p = faceLm[std::size_t(k)];
                if (mode == ModelMouth::stretch) {
                    const vec3 o = sub(W[std::size_t(k)], ws.rest[std::size_t(k)]);
                    p = vec3(p.x + o.x, p.y + o.y, p.z + o.z);
                }
                const vec3 q = placePoint(pose, p);
                mx += q.x / 4;
                my += q.y / 4;
            }
            std::printf("JIT %.3f %.3f %.3f %.3f %.3f %.5f\n", double(nose.x), double(nose.y), mx - nose.x,
                        my - nose.y, double(H), double(ws.lipGap));
        }
        const float U = std::min(dist3(local[159], local[145]), dist3(local[386], local[374]));
        ws.eyeMax = std::max(U, ws.eyeMax * 0.999f);
        if (ws.rest.size() != 468) {
            ws.rest = W;
            ws.restSeen = 0;
        }
        if (ws.lipGap < 0.035f && U > 0.7f * ws.eyeMax) {
            const float r = ws.restSeen < 8 ? 0.5f : 0.03f;
            for (std::size_t i = 0; i < 468; ++i)
                ws.rest[i] = vec3(ws.rest[i].x + (W[i].x - ws.rest[i].x) * r,
                                  ws.rest[i].y + (W[i].y - ws.rest[i].y) * r,
                                  ws.rest[i].z + (W[i].z - ws.rest[i].z) * r);
            ++ws.restSeen;
        }
        const auto& R0 = ws.rest;
        auto closing = [](float ratio) {
            const float c = std::clamp(2 * (0.8f - ratio), 0.0f, 1.0f);
            return std::isnan(c) ? 0.0f : c;
        };
        if (isTied) {
            ws.eyeShut = {closing(dist3(local[159], local[145]) / std::max(1e-4f, dist3(R0[159], R0[145]))),
                          closing(dist3(local[386], local[374]) / std::max(1e-4f, dist3(R0[386], R0[374])))};
            if (sw.lidHold)
                ws.eyeShut = {*sw.lidHold, *sw.lidHold};
        }
        const float restGap = dist3(R0[13], R0[14]);
        const float open = ws.lipGap - restGap - 0.006f;
        switch (mode) {
        case ModelMouth::builtIn: {
            const float target = open < 0 ? 0.0f : std::min(open / 0.26f, 1.0f);
            ws.jawOpen += (target - ws.jawOpen) * 0.6f;
            ws.lidShut = closing(U / std::max(1e-4f, std::min(dist3(R0[159], R0[145]), dist3(R0[386], R0[374]))));
            if (sw.shapeHold)
                ws.jawOpen = *sw.shapeHold;
            break;
        }
        case ModelMouth::hinge: {
            const float target = std::min(std::max(open, 0.0f) * sw.jawGain / hingeReach, 0.52359873f);
            ws.jawTurn += (target - ws.jawTurn) * 0.6f;
            ex.hingeAngle = sw.jawHoldDegrees ? *sw.jawHoldDegrees * 3.1415925f / 180 : ws.jawTurn;
            break;
        }
        case ModelMouth::stretch:
            if (isTied) {
                ex.offsets.resize(468);
                for (std::size_t i = 0; i < 468; ++i)
                    ex.offsets[i] = sub(W[i], R0[i]);
                if (sw.stretchOpen)
                    for (std::size_t i = 0; i < 468; ++i)
                        if (R0[i].y < R0[14].y + 0.01f)
                            ex.offsets[i].y -= *sw.stretchOpen;
            }
            break;
        default: break;
        }
        if (!ex.offsets.empty() && faceLm.size() >= 468) {
            const float restEye = std::max(1e-4f, 0.5f * (dist3(R0[159], R0[145]) + dist3(R0[386], R0[374])));
            const float own = 0.5f * (dist3(faceLm[159], faceLm[145]) + dist3(faceLm[386], faceLm[374])) / restEye;
            const float f = own >= 0.8f ? std::min(own, 2.2f) : 0.8f;
            for (int k : kUpperLids)
                ex.offsets[std::size_t(k)].y *= f;
        }
    }
    ex.hingeOn = ex.hingeAngle > 0.0005f && jaw.size() == n;
    ex.shapesOn = mode == ModelMouth::builtIn && (ws.jawOpen > 0.001f || ws.lidShut > 0.001f);
    if (isTied && lidFor != std::int64_t(n))
        makeLids();
    ex.lidsOn = isTied && mode != ModelMouth::builtIn && lidDy.size() == n &&
                (ws.eyeShut.x > 0.001f || ws.eyeShut.y > 0.001f);
}

void HeadModel::runVertexStage(PoseWork& pw, float light)
{
    using namespace heads;
    WearerState& ws = *pw.ws;
    const Pose& pose = pw.pose;
    const std::size_t n = pw.n;
    const Expression& ex = pw.ex;
    VertexInput& vin = pw.vin;
    vin = {};
    vin.model = this;
    vin.offsets = ex.offsets.size() == 468 ? ex.offsets.data() : nullptr;
    vin.lidsOn = ex.lidsOn;
    vin.shapesOn = ex.shapesOn;
    vin.hingeOn = ex.hingeOn;
    vin.eyeShut = ws.eyeShut;
    vin.jawOpen = ws.jawOpen;
    vin.lidShut = ws.lidShut;
    vin.cosA = std::cos(ex.hingeAngle);
    vin.sinA = std::sin(ex.hingeAngle);
    vin.cosH = std::cos(ex.hingeAngle / 2);
    vin.sinH = std::sin(ex.hingeAngle / 2);
    vin.pose = pose;
    vin.amb = imported ? 0.8f : 0.42f;
    vin.dif = imported ? 0.26f : 0.68f;
    vin.light = light;
    for (const auto& p : pictures)
        vin.full = vin.full || p.nrm >= 0 || p.mr >= 0;
    thread_local VertexOutput vout;
    pw.vout = &vout;
    transformVertices(vin, n >= 4096 ? workerCount() : 1, vout);
}

// The box the model covers on the picture, a pixel around, within the clip; false when it is under 4
// pixels or beyond 16384 on a side.
bool HeadModel::fitBox(PoseWork& pw, const cv::Rect2d& clip) const
{
    using namespace heads;
    const VertexOutput& vout = *pw.vout;
    if (!std::isfinite(vout.lo.x) || !std::isfinite(vout.lo.y) || !std::isfinite(vout.hi.x) ||
        !std::isfinite(vout.hi.y))
        return false;
    const double cx0 = std::trunc(clip.x), cy0 = std::trunc(clip.y), cx1 = std::trunc(clip.x + clip.width),
                 cy1 = std::trunc(clip.y + clip.height);
    const double bx0 = std::max(std::floor(double(vout.lo.x)) - 1, cx0),
                 bx1 = std::min(std::ceil(double(vout.hi.x)) + 1, cx1);
    const double by0 = std::max(std::floor(double(vout.lo.y)) - 1, cy0),
                 by1 = std::min(std::ceil(double(vout.hi.y)) + 1, cy1);
    if (!(bx1 - bx0 >= 4) || !(by1 - by0 >= 4) || bx1 - bx0 > 16384 || by1 - by0 > 16384)
        return false;
    pw.x0 = int(bx0), pw.y0 = int(by0), pw.w = int(bx1 - bx0), pw.h = int(by1 - by0);
    return true;
}

// Hats are drawn over an occluder of the steadied face and the head proxy (depth only), so the model's
// back stays hidden behind the wearer's head.
void HeadModel::hatOccluder(PoseWork& pw) const
{
    using namespace heads;
    const WearerState& ws = *pw.ws;
    const Pose& pose = pw.pose;
    pw.occPts.clear();
    pw.occTris.clear();
    if (!isHead) {
        const auto& proxy = headProxy();
        pw.occPts.reserve(468 + proxy.points.size());
        for (std::size_t i = 0; i < 468; ++i)
            pw.occPts.push_back({ws.steady[i].x, ws.steady[i].y, 0.012f * pose.s + ws.steady[i].z, 0});
        for (const auto& p : proxy.points) {
            const vec3 q = placePoint(pose, p);
            pw.occPts.push_back({q.x, q.y, 0.012f * pose.s - q.z, 0});
        }
        for (auto i : faceMeshTriangles())
            pw.occTris.push_back(i);
        for (auto i : proxy.tris)
            pw.occTris.push_back(i + 468);
    }
}

// Supersampling for small boxes, and for each picture the first level no larger than the drawing needs.
void HeadModel::chooseLevels(PoseWork& pw) const
{
    using namespace heads;
    const Switches& sw = switches();
    const VertexOutput& vout = *pw.vout;
    const int w = pw.w, h = pw.h;
    pw.super = std::int64_t(w) * h <= sw.modelBig;
    pw.W = pw.super ? 2 * w : w, pw.Hh = pw.super ? 2 * h : h;
    const float target = modelPicFactor() * (pw.super ? 2.0f : 1.0f) *
                         std::max(vout.hi.x - vout.lo.x, vout.hi.y - vout.lo.y);
    LevelList& levels = pw.levels;
    levels.clear();
    for (const auto& p : pictures) {
        const PicLevel* chosen = &p.levels.back();
        for (const auto& l : p.levels)
            if (float(std::max(l.w, l.h)) <= target) {
                chosen = &l;
                break;
            }
        levels.push_back(chosen);
    }
}

// The mouth's spot, the opened mouth's mask (stretch mode) and the teeth depths of the made mouth.
void HeadModel::placeMouthItems(PoseWork& pw)
{
    using namespace heads;
    const Switches& sw = switches();
    const WearerState& ws = *pw.ws;
    const Pose& pose = pw.pose;
    const std::size_t n = pw.n;
    const ModelMouth mode = pw.mode;
    const Expression& ex = pw.ex;
    const VertexOutput& vout = *pw.vout;
    mouthSpot.reset();
    mouthOpening.reset();
    float& up = pw.up;
    float& low = pw.low;
    up = -1, low = -1;
    if (isHead && lipPts.size() == 4 &&
        std::all_of(lipPts.begin(), lipPts.end(), [&](auto i) { return i >= 0 && std::size_t(i) < n; })) {
        const auto& sp = vout.sp;
        const auto L0 = sp[std::size_t(lipPts[0])], L1 = sp[std::size_t(lipPts[1])], L2 = sp[std::size_t(lipPts[2])],
                   L3 = sp[std::size_t(lipPts[3])];
        mouthSpot = MouthSpot{(L0.x + L1.x + L2.x + L3.x) / 4.0, (L0.y + L1.y + L2.y + L3.y) / 4.0,
                              std::hypot(L1.x - L0.x, L1.y - L0.y)};
    }
    if (sw.mouthMade) {
        const float g = fitK * ws.lipGap;
        const float t = g <= 0.02f ? 0.46f : std::min(0.05f / g, 0.46f);
        up = ownTeeth ? 0 : t;
        low = 0.8f * t;
    } else if (mode == ModelMouth::stretch && mouthSpot && ex.offsets.size() == 468 && faceLm.size() >= 468) {
        auto ring = [&](bool withOffsets) {
            std::vector<cv::Point2f> pts;
            for (int k : kInnerLips) {
                const vec3& p = faceLm[std::size_t(k)];
                vec3 f = fitR * vec3(fitK * (p.x - pivot.x), fitK * (p.y - pivot.y), fitK * (p.z - pivot.z));
                f = vec3(f.x + fitMove.x, f.y + fitMove.y, f.z + fitMove.z);
                if (withOffsets) {
                    const vec3& o = ex.offsets[std::size_t(k)];
                    const vec3 r = fitR * vec3(fitK * o.x, fitK * o.y, fitK * o.z);
                    f = vec3(f.x + r.x, f.y + r.y, f.z + r.z);
                }
                const vec3 q = placePoint(pose, f);
                pts.emplace_back(q.x, q.y);
            }
            return pts;
        };
        auto Wp = ring(true);
        const auto O = ring(false);
        const double own = cv::norm(O[15] - O[5]);
        const double m = 0.012 * pose.s + 6;
        const double o = (cv::norm(Wp[15] - Wp[5]) - own - m) / m;
        if (o > 0) {
            const double g = std::min(o, 1.0);
            cv::Point2d v = cv::Point2d(Wp[15] - Wp[5]) - cv::Point2d(0, 0.001);
            v /= std::max(1e-9, cv::norm(v));
            cv::Point2d u = cv::Point2d(Wp[10] - Wp[0]) + cv::Point2d(0.001, 0);
            u /= std::max(1e-9, cv::norm(u));
            const double a = sw.teethGrow * own, cgrow = sw.cornerGrow * cv::norm(Wp[10] - Wp[0]);
            Wp[0] -= cv::Point2f(float(cgrow * u.x), float(cgrow * u.y));
            Wp[10] += cv::Point2f(float(cgrow * u.x), float(cgrow * u.y));
            for (int k = 1; k <= 9; ++k)
                Wp[std::size_t(k)] -= cv::Point2f(float(a * v.x), float(a * v.y));
            for (int k = 11; k <= 19; ++k)
                Wp[std::size_t(k)] += cv::Point2f(float(a * v.x), float(a * v.y));
            float mx0 = INFINITY, mx1 = -INFINITY, my0 = INFINITY, my1 = -INFINITY;
            for (const auto& p : Wp) {
                mx0 = std::min(mx0, p.x), mx1 = std::max(mx1, p.x), my0 = std::min(my0, p.y),
                my1 = std::max(my1, p.y);
            }
            const int X0 = int(std::floor(mx0 - 3)), X1 = int(std::ceil(mx1 + 3)), Y0 = int(std::floor(my0 - 3)),
                      Y1 = int(std::ceil(my1 + 3));
            if (X1 - X0 >= 9 && Y1 - Y0 >= 5 && X1 - X0 < 4096 && Y1 - Y0 < 4096) {
                cv::Mat grey(Y1 - Y0, X1 - X0, CV_8UC1, cv::Scalar(0));
                std::vector<cv::Point> poly;
                for (const auto& p : Wp)  // rows top first
                    poly.emplace_back(int(std::lround(p.x - X0)), int(std::lround(Y1 - 1 - (p.y - Y0))));
                cv::fillPoly(grey, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(std::round(g * 255)));
                const double sigma = std::max(0.8, 0.004 * pose.s);
                cv::GaussianBlur(grey, grey, cv::Size(0, 0), sigma, sigma, cv::BORDER_CONSTANT);
                mouthOpening = MouthMask{grey, X0, Y0};
            }
        }
    }
}

// In the hole mode: the oval faded out of the drawn model over the mouth.
void HeadModel::placeMouthHole(PoseWork& pw) const
{
    using namespace heads;
    const Pose& pose = pw.pose;
    const ModelMouth mode = pw.mode;
    const VertexOutput& vout = *pw.vout;
    std::optional<MouthOval>& hole = pw.hole;
    hole.reset();
    if (mode == ModelMouth::hole) {
        cv::Point2d P[4];
        if (isHead && lipPts.size() == 4 && mouthSpot) {
            for (int k = 0; k < 4; ++k)
                P[k] = {vout.sp[std::size_t(lipPts[std::size_t(k)])].x,
                        vout.sp[std::size_t(lipPts[std::size_t(k)])].y};
        } else {
            const auto& canon = canonicalFaceMesh();
            const int ids[4] = {61, 291, 0, 17};
            for (int k = 0; k < 4; ++k) {
                const int i = ids[k];
                const vec3 q = canon.size() >= 1404
                                   ? placePoint(pose, vec3(canon[3 * i], canon[3 * i + 1], canon[3 * i + 2]))
                                   : vec3();
                P[k] = {q.x, q.y};
            }
        }
        const double rx = 0.66 * cv::norm(P[1] - P[0]);
        if (rx > 2) {
            const double ry = std::max(0.75 * cv::norm(P[3] - P[2]), 0.62 * rx);
            cv::Point2d down = (P[3] - P[2]) - cv::Point2d(0, 0.001);
            down /= std::max(1e-9, cv::norm(down));
            cv::Point2d axis = P[1] - P[0];
            axis /= std::max(1e-9, cv::norm(axis));
            hole = MouthOval{(P[0] + P[1] + P[2] + P[3]) / 4 + 0.18 * ry * down, axis, rx, ry};
        }
    }
}

bool HeadModel::drawOnCard(PoseWork& pw, ModelGPU& card, const cv::Rect2d& clip)
{
    using namespace heads;
    const Switches& sw = switches();
    const VertexOutput& vout = *pw.vout;
    const VertexInput& vin = pw.vin;
    const int x0 = pw.x0, y0 = pw.y0, w = pw.w, h = pw.h;
    const std::vector<ScreenPoint>& occPts = pw.occPts;
    const std::vector<std::uint32_t>& occTris = pw.occTris;
    const float up = pw.up, low = pw.low;
    const std::optional<MouthOval>& hole = pw.hole;
    const auto T0 = pw.T0, T1 = pw.T1;
    ModelGPU::Frame frame;
    frame.sp = vout.sp;
    frame.lit = vout.lit;
    if (vin.full) {
        frame.vn = vout.vn;
        frame.vcol = vout.vcol;
    }
    frame.occ = occPts;
    frame.occTris = occTris;
    frame.area = clip;
    frame.nearest = vout.lo.z;
    frame.farthest = vout.hi.z;
    frame.amb = sw.mapAmb;
    frame.dif = sw.mapDif;
    frame.box = cv::Rect(x0, y0, w, h);
    frame.up = up;
    frame.low = low;
    if (hole)
        frame.hole = ModelGPU::Hole{cv::Point2f(float(hole->centre.x), float(hole->centre.y)),
                                    cv::Point2f(float(hole->axis.x * hole->rx), float(hole->axis.y * hole->rx)),
                                    float(hole->ry)};
    const auto T2 = Clock::now();
    if (!card.draw(*this, frame, out))
        return false;
    lastMs = msBetween(T0, Clock::now());
    if (sw.modelProf)
        std::printf("MODELPROF card: pose %.2f xform %.2f hand over %.2f draw %.2f  box %dx%d\n", msBetween(T0, T1),
                    msBetween(T1, T2), card.lastUpload, card.lastWait, w, h);
    return true;
}

void HeadModel::drawOnProcessor(PoseWork& pw)
{
    using namespace heads;
    const Switches& sw = switches();
    const Expression& ex = pw.ex;
    const VertexOutput& vout = *pw.vout;
    const VertexInput& vin = pw.vin;
    const int x0 = pw.x0, y0 = pw.y0, w = pw.w, h = pw.h;
    const bool super = pw.super;
    const int W = pw.W, Hh = pw.Hh;
    const LevelList& levels = pw.levels;
    const std::vector<ScreenPoint>& occPts = pw.occPts;
    const std::vector<std::uint32_t>& occTris = pw.occTris;
    const float up = pw.up, low = pw.low;
    const std::optional<MouthOval>& hole = pw.hole;
    const auto T0 = pw.T0, T1 = pw.T1, Tv = pw.Tv;
    std::size_t triCount = tris.size() / 3;
    if (!ex.hingeOn && hingeFrom > 0)
        triCount = std::min(triCount, std::size_t(hingeFrom));
    const std::size_t pixels = std::size_t(W) * std::size_t(Hh);
    if (ss.size() < 4 * pixels)
        ss.resize(4 * pixels);
    if (zbuf.size() < pixels)
        zbuf.resize(pixels);
    if (out.size() < 4 * std::size_t(w) * std::size_t(h))
        out.resize(4 * std::size_t(w) * std::size_t(h));
    FrameDraw frame;
    frame.colour = ss.data();
    frame.depth = zbuf.data();
    frame.out = out.data();
    frame.W = W;
    frame.H = Hh;
    frame.w = w;
    frame.h = h;
    frame.super = super;
    RasterInput& in = frame.model;
    in.ox = float(x0);
    in.oy = float(y0);
    in.scale = super ? 2.0f : 1.0f;
    in.amb = sw.mapAmb;
    in.dif = sw.mapDif;
    in.up = up;
    in.low = low;
    in.tris = tris.data();
    in.triCount = triCount;
    in.sp = vout.sp.data();
    in.lit = vout.lit.data();
    in.uv = uv.data();
    in.triPic = triPic.data();
    in.triBoth = triBoth.data();
    in.levels = &levels;
    if (vin.full) {
        in.vn = vout.vn.data();
        in.vcol = vout.vcol.data();
        in.pictures = &pictures;
    }
    if (!occTris.empty()) {
        frame.occPts = occPts.data();
        frame.occTris = occTris.data();
        frame.occCount = occTris.size() / 3;
    }
    const FrameTimes ft = drawFrame(frame);
    if (sw.modelProf)
        std::printf("MODELPROF pose %.2f xform %.2f clear %.2f raster %.2f  box %dx%d\n", msBetween(T0, T1),
                    msBetween(T1, Tv), ft.bin, ft.tiles, w, h);
    if (hole) {
        const double reach = std::max(hole->rx, hole->ry) + 2;
        const cv::Point2d c = hole->centre - cv::Point2d(x0, y0);
        cutMouthHole(out.data(), w, h, int(std::floor(c.x - reach)), int(std::ceil(c.x + reach)),
                     int(std::floor(c.y - reach)), int(std::ceil(c.y + reach)), c, hole->axis, hole->rx, hole->ry);
    }
    const auto Tend = Clock::now();
    timing = {
        msBetween(T0, T1), msBetween(T1, Tv), ft.bin, ft.tiles, msBetween(Tv, Tend) - ft.bin - ft.tiles, w, h, super};
    lastMs = msBetween(T0, Tend);
}

}  // namespace facetta
