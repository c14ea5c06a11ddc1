/*
 * Picks camera formats and frame rates from lists the device reported, without touching a device.
 * The 16:9 search in bestCameraFormat is the base: chooseCameraFormat runs it with limits taken
 * from the user's quality, low power and vertical recording, and fallbackCameraFormats uses it as
 * the last resort after a refusal. The functions keep no state and return copies, and an empty
 * optional means no suitable format or, from chooseCameraFormat, that the active one stays. List
 * order matters, since the first of equals wins.
 */
#include "pipeline/sources/CameraSource.h"

#include <algorithm>
#include <cmath>

namespace pipeline {

static bool isSixteenNine(const CameraFormat& f)
{
    // Cross-multiplying avoids rounding, so only exact 16:9 passes: 1920 × 1080 gives 17280 on
    // both sides, while 1366 × 768 gives 12294 against 12288.
    return std::int64_t(f.width) * 9 == std::int64_t(f.height) * 16;
}

static bool reaches30(const CameraFormat& f)
{
    for (const auto& r : f.rates)
        if (r.maxRate >= 29.5)
            return true;
    return false;
}

std::optional<CameraFormat> bestCameraFormat(const std::vector<CameraFormat>& formats, int maxWidth)
{
    std::vector<const CameraFormat*> wide;
    for (const auto& f : formats)
        if (isSixteenNine(f) && f.width <= maxWidth)
            wide.push_back(&f);
    std::vector<const CameraFormat*> fast;
    for (auto* f : wide)
        if (reaches30(*f))
            fast.push_back(f);
    // Rate goes before width: with 3840 × 2160 at 15 and 1920 × 1080 at 30, only the second is in
    // fast and it wins. The slower formats count only when fast is empty.
    const auto& list = fast.empty() ? wide : fast;
    const CameraFormat* best = nullptr;
    for (auto* f : list)
        if (!best || f->width > best->width)
            best = f;
    if (!best)
        return std::nullopt;
    return *best;
}

std::vector<int> offeredQualities(const std::vector<CameraFormat>& formats)
{
    std::vector<int> out;
    for (int w : {3840, 1920, 1280})
        for (const auto& f : formats)
            if (f.width == w && f.height == w * 9 / 16) {
                out.push_back(w);
                // One entry per width is enough, though a camera often lists the same size under
                // several pixel formats.
                break;
            }
    return out;
}

std::optional<CameraFormat> chooseCameraFormat(const std::vector<CameraFormat>& formats, const CameraFormat& active,
                                               int quality, bool lowPower, bool vertical)
{
    const int W0 = active.width, H0 = active.height;
    auto sameSize = [&](const CameraFormat& f) { return f.width == W0 && f.height == H0; };
    // Keeps an active format that is already 16:9, whatever its width; otherwise looks for the
    // best one up to 1920.
    auto ruleD = [&]() -> std::optional<CameraFormat> {
        if (W0 >= H0 && isSixteenNine(active))
            return std::nullopt;
        return bestCameraFormat(formats, 1920);
    };
    auto ruleC = [&]() -> std::optional<CameraFormat> {
        if (vertical) {
            auto wide = bestCameraFormat(formats, 3840);
            // Vertical recording moves to a format wider than 1920 when there is one. If the
            // camera is already that wide, or has none, ruleD decides.
            if (wide && wide->width > 1920) {
                if (wide->width != W0)
                    return wide;
                return ruleD();
            }
        }
        return ruleD();
    };
    std::optional<int> limit;
    if (quality > 0)
        limit = quality;  // rule A
    else if (lowPower && !vertical)
        limit = 1280;  // rule B
    if (limit) {
        // With no 16:9 format within the limit, control falls through to ruleC, so a quality of
        // 1280 can still end in a wider format.
        if (auto candidate = bestCameraFormat(formats, *limit)) {
            if (sameSize(*candidate))
                return std::nullopt;
            return candidate;
        }
    }
    return ruleC();
}

// The first of the formats `fits` keeps that reaches 29.5 a second, else the first it keeps; among
// those, `better` picks the one to prefer.
template <class Fits, class Better>
static std::optional<CameraFormat> pick(const std::vector<CameraFormat>& formats, Fits fits, Better better)
{
    const CameraFormat* best = nullptr;
    for (const auto& f : formats) {
        if (!fits(f))
            continue;
        // `better` decides first and the rate only breaks ties: in the medium step, 640 wide at 15
        // beats 320 wide at 30, whichever is listed first.
        if (!best || better(f, *best) || (!better(*best, f) && reaches30(f) && !reaches30(*best)))
            best = &f;
    }
    if (!best)
        return std::nullopt;
    return *best;
}

std::vector<CameraFormat> fallbackCameraFormats(const std::vector<CameraFormat>& formats, const CameraFormat& refused)
{
    auto never = [](const CameraFormat&, const CameraFormat&) { return false; };
    std::vector<std::optional<CameraFormat>> steps{
        pick(
            formats, [](const CameraFormat& f) { return f.width == 1280 && f.height == 720; }, never),
        pick(
            formats, [](const CameraFormat& f) { return f.width <= 640; },
            [](const CameraFormat& a, const CameraFormat& b) { return a.width > b.width; }),
        pick(
            formats, [](const CameraFormat&) { return true; },
            [](const CameraFormat& a, const CameraFormat& b) {
                return std::int64_t(a.width) * a.height < std::int64_t(b.width) * b.height;
            }),
        bestCameraFormat(formats, 1280),
    };
    // Rates are left out of the comparison, but the pixel format counts, so the refused size may
    // be tried again in another encoding.
    auto same = [](const CameraFormat& a, const CameraFormat& b) {
        return a.width == b.width && a.height == b.height && a.fourcc == b.fourcc;
    };
    std::vector<CameraFormat> out;
    for (auto& step : steps) {
        if (!step || same(*step, refused))
            continue;
        if (std::none_of(out.begin(), out.end(), [&](const CameraFormat& f) { return same(f, *step); }))
            out.push_back(*step);
    }
    return out;
}

std::optional<double> pinnedFrameRate(const CameraFormat& f)
{
    for (const auto& r : f.rates)
        if (std::abs(r.maxRate - 30) <= 0.5)
            return r.maxRate;
    const FrameRateRange* best = nullptr;
    for (const auto& r : f.rates)
        if (!best || r.maxRate > best->maxRate)
            best = &r;
    if (!best)
        return std::nullopt;
    return best->maxRate;
}

bool isOwnVirtualCamera(const CameraInfo& c)
{
    // Either match is enough, and both are exact. V4L2 ids are device paths, so there the name
    // decides.
    return c.id == "6E0C1F3A-9B5D-4C1E-8F2A-3D7B9E4A1C55" || c.name == "Quillora" || c.name == "Quillora Camera";
}

}  // namespace pipeline
