#include "pipeline/sources/CameraSource.h"

#include <cmath>

namespace pipeline {

static bool isSixteenNine(const CameraFormat& f) { return std::int64_t(f.width) * 9 == std::int64_t(f.height) * 16; }

static bool reaches30(const CameraFormat& f) {
    for (const auto& r : f.rates)
        if (r.maxRate >= 29.5)
            return true;
    return false;
}

std::optional<CameraFormat> bestCameraFormat(const std::vector<CameraFormat>& formats, int maxWidth) {
    std::vector<const CameraFormat*> wide;
    for (const auto& f : formats)
        if (isSixteenNine(f) && f.width <= maxWidth)
            wide.push_back(&f);
    std::vector<const CameraFormat*> fast;
    for (auto* f : wide)
        if (reaches30(*f))
            fast.push_back(f);
    const auto& list = fast.empty() ? wide : fast;
    const CameraFormat* best = nullptr;
    for (auto* f : list)
        if (!best || f->width > best->width)
            best = f;
    if (!best)
        return std::nullopt;
    return *best;
}

std::vector<int> offeredQualities(const std::vector<CameraFormat>& formats) {
    std::vector<int> out;
    for (int w : {3840, 1920, 1280})
        for (const auto& f : formats)
            if (f.width == w && f.height == w * 9 / 16) {
                out.push_back(w);
                break;
            }
    return out;
}

std::optional<CameraFormat> chooseCameraFormat(const std::vector<CameraFormat>& formats, const CameraFormat& active,
                                               int quality, bool lowPower, bool vertical) {
    const int W0 = active.width, H0 = active.height;
    auto sameSize = [&](const CameraFormat& f) { return f.width == W0 && f.height == H0; };
    auto ruleD = [&]() -> std::optional<CameraFormat> {
        if (W0 >= H0 && isSixteenNine(active))
            return std::nullopt;
        return bestCameraFormat(formats, 1920);
    };
    auto ruleC = [&]() -> std::optional<CameraFormat> {
        if (vertical) {
            auto wide = bestCameraFormat(formats, 3840);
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
        if (auto candidate = bestCameraFormat(formats, *limit)) {
            if (sameSize(*candidate))
                return std::nullopt;
            return candidate;
        }
    }
    return ruleC();
}

std::optional<double> pinnedFrameRate(const CameraFormat& f) {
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

bool isOwnVirtualCamera(const CameraInfo& c) {
    return c.id == "6E0C1F3A-9B5D-4C1E-8F2A-3D7B9E4A1C55" || c.name == "Quillora" || c.name == "Quillora Camera";
}

}  // namespace pipeline
