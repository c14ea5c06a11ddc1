/*
 * Gives the height of a cutting surface at a point, from face landmarks measured once in the
 * constructor. The surface slopes from the chin back toward the jaw corners and stops at a cap,
 * which differs between the middle and the sides. The cap offsets come from environment settings
 * read once per process.
 */
#include "facetta/heads/HeadModel.h"

#include "platform/Env.h"

#include <algorithm>
#include <cmath>

namespace facetta::heads {

namespace {

struct CutSwitches {
    float nape = 0.12f, lobe = 0.1f, lobeBack = 0.3f;
    bool earOld = false;
};

const CutSwitches& cutSwitches()
{
    static const CutSwitches s = [] {
        CutSwitches c;
        c.nape = float(platform::envCNumber("QV_NAPE", 0.12));
        c.lobe = float(platform::envCNumber("QV_LOBE", 0.1));
        c.lobeBack = float(platform::envCNumber("QV_LOBE_BACK", 0.3));
        c.earOld = platform::envPresent("QV_EAR_OLD");
        return c;
    }();
    return s;
}

}  // namespace

CutSurface::CutSurface(const std::vector<vec3>& lm)
{
    if (lm.size() < 468)
        return;
    const auto& s = cutSwitches();
    chin = lm[152];
    jawY = (lm[58].y + lm[288].y) / 2;
    jawZ = (lm[58].z + lm[288].z) / 2;
    halfJaw = std::fabs(lm[288].x - lm[58].x) / 2;
    earZ = (lm[234].z + lm[454].z) / 2;
    napeY = (lm[234].y + lm[454].y) / 2 - s.nape;
    earOld = s.earOld;
    lobeBack = s.lobeBack;
    sideCap = earOld ? std::max(napeY, jawY) : std::max(jawY, napeY - s.lobe);
}

float CutSurface::operator()(const vec3& p) const
{
    float cap;
    if (std::fabs(p.x - chin.x) > halfJaw)
        cap = !earOld && p.z > earZ - lobeBack ? jawY : sideCap;
    else
        cap = std::max(napeY, jawY);
    // In front of the chin the ramp stays at chin height; halfway back to `jawZ` it is halfway to
    // `jawY`. The small floor prevents division by zero.
    const float ramp = chin.y + (jawY - chin.y) * std::max(0.0f, (chin.z - p.z) / std::max(1e-4f, chin.z - jawZ));
    return std::min(ramp, cap) - 0.06f;
}

}  // namespace facetta::heads
