/*
 * Reads the head models' developer switches from the process environment. switches() keeps one
 * snapshot for the life of the process, while modelPicFactor and headFrameOnly ask again at each
 * call, so a change made while running reaches those two only. numberList is apart from this: it
 * parses a text that the caller already has.
 */
#include "facetta/heads/HeadSwitches.h"

#include "platform/Env.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace facetta::heads {

namespace {

float number(const char* name, float fallback)
{
    return float(platform::envCNumber(name, fallback));
}

// Unset and unreadable both come back empty, so a value of 0 can still be told from no value.
std::optional<float> numberOrUnset(const char* name)
{
    const auto text = platform::envText(name);
    if (!text)
        return std::nullopt;
    const auto v = platform::parseCNumber(*text);
    if (!v)
        return std::nullopt;
    return float(*v);
}

// A list whose pieces are numbers; unreadable pieces are skipped.
std::vector<float> numbers(const char* name)
{
    std::vector<float> out;
    for (const auto& piece : platform::envList(name))
        if (auto v = platform::parseCNumber(piece))
            out.push_back(float(*v));
    return out;
}

}  // namespace

Switches readSwitches()
{
    Switches s;
    s.modelMaps = platform::envOnUnlessZero("QV_MODEL_MAPS");
    s.poseRaw = platform::envPresent("QV_POSE_RAW");
    s.poseLog = platform::envPresent("QV_POSE_LOG");
    s.headRigid = platform::envPresent("QV_HEAD_RIGID");
    s.bendRaw = platform::envPresent("QV_BEND_RAW");
    // Both numbers are needed: "0.05,x" yields one readable piece and leaves both defaults.
    if (const auto bend = numbers("QV_BEND"); bend.size() == 2) {
        s.bendSpan = bend[0];
        s.bendLeast = bend[1];
    }
    s.shapeHold = numberOrUnset("QV_SHAPE_HOLD");
    s.jawHoldDegrees = numberOrUnset("QV_JAW_HOLD");
    s.lidHold = numberOrUnset("QV_LID_HOLD");
    s.stretchOpen = numberOrUnset("QV_STRETCH_OPEN");
    s.jawGain = number("QV_JAW_GAIN", 1.15f);
    s.lidAround = number("QV_LID_AROUND", 1.8f);
    s.hingeShade = number("QV_HINGE_SHADE", 0.3f);
    s.teethGrow = number("QV_TEETH_GROW", 0.6f);
    s.cornerGrow = number("QV_CORNER_GROW", 0.04f);
    s.mapAmb = number("QV_MAP_AMB", 0.62f);
    s.mapDif = number("QV_MAP_DIF", 0.46f);
    s.modelBig = platform::envInteger("QV_MODEL_BIG", 250000);
    s.mouthMade = platform::envPresent("QV_MOUTH_MADE");
    s.modelProf = platform::envPresent("QV_MODEL_PROF");
    s.jitLog = platform::envPresent("QV_JIT_LOG");
    return s;
}

const Switches& switches()
{
    // Initialised at the first call, once even when several threads arrive together.
    static const Switches s = readSwitches();
    return s;
}

float modelPicFactor()
{
    return number("QV_MODEL_PIC", 2.0f);
}

bool headFrameOnly()
{
    return platform::envPresent("QV_HEAD_FRAME_ONLY");
}

std::vector<double> numberList(const std::string& text)
{
    std::vector<double> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        // Without a further comma, find returns npos and the end of the text is taken.
        const std::size_t end = std::min(text.find(',', at), text.size());
        std::string part = text.substr(at, end - at);
        // A blank piece is erased whole, and the parse below then fails.
        part.erase(0, part.find_first_not_of(" \t"));
        double v = 0;
        const auto r = std::from_chars(part.data(), part.data() + part.size(), v);
        // One bad piece discards the numbers before it as well: "1, 2" gives two numbers, "1,,2"
        // none.
        if (r.ec != std::errc() || !std::isfinite(v))
            return {};
        out.push_back(v);
        // After a closing comma `at` equals the size, so the loop runs once more on an empty piece
        // and "1,2," gives an empty list.
        at = end + 1;
    }
    return out;
}

}  // namespace facetta::heads
