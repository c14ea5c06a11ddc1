#pragma once
// The colour passes of a recipe look: skin smoothing, brightening, contour tints and the simple
// makeup of soft ellipses used when no trusted mesh is at hand. Each pass works in place on the
// working picture, limited to its extent E (the face's box plus the warp and blur margin).
// Frame queue only; an object keeps its scratch pictures from frame to frame.

#include "facetta/faces/Face.h"
#include "facetta/image/Img.h"
#include "facetta/looks/LookRecipe.h"

#include <QPointF>

#include <cmath>
#include <functional>
#include <string_view>

namespace facetta {

// The face's measures the recipe treatments are placed by.
struct LookGeometry {
    double d = 0;   // eye distance
    QPointF m;      // eye midpoint
    QPointF ax;     // across the face (cos roll, sin roll)
    QPointF up;     // up the face (−sin roll, cos roll)
    double F = 0;   // chin depth in eye distances, at most −1.2
    double mw = 0;  // mouth width used: at least half the eye distance
    cv::Rect E;     // the working picture's extent

    static LookGeometry of(const Face& face, const cv::Rect& extent);
};

// A soft ellipse: opaque out to k of its half-axes, clear at them; turned by `angle` about its centre.
// Half-axes below 1 pixel count as 1.
struct SoftEllipse {
    QPointF centre;
    double rx = 1, ry = 1, k = 0, angle = 0;
    // Coverage at a picture position, 0..1.
    float alphaAt(double x, double y) const;
    // The same with the turn and sizes worked out once, for loops over many pixels.
    struct Eval {
        float cx, cy, c, s, a, stretch, inner, invRamp;
        float operator()(float x, float y) const
        {
            const float dx = x - cx, dy = y - cy;
            const float u = dx * c + dy * s, v = (-dx * s + dy * c) * stretch;
            const float r = std::sqrt(u * u + v * v);
            if (r <= inner)
                return 1.f;
            if (r >= a)
                return 0.f;
            return (a - r) * invRamp;
        }
    };
    Eval eval() const;
    // The pixels it can touch.
    cv::Rect bounds() const;
};

enum class TintMode { multiply, softLight };

class ColourPasses {
public:
    // Called with a name and the amount of every tint that is drawn (tests and debugging).
    std::function<void(std::string_view, double)> onTint;

    // The face oval, the features (eyes, brows, mouth) and the skin (oval without features), over E.
    void buildMasks(const Face& face, const LookGeometry& g);
    void smoothing(image::Img& work, double weight, const LookGeometry& g);
    void brightening(image::Img& work, double weight);
    void contour(image::Img& work, double weight, const LookGeometry& g);
    void fallbackMakeup(image::Img& work, const Face& face, const LookRecipe& w, const LookGeometry& g);

    // The colour laid through the ellipse at min(amount, 1); skipped at 0.005 or less.
    void tint(image::Img& work, std::string_view name, const SoftEllipse& shape, image::Rgba colour, double amount,
              TintMode mode);

    // CV_32F over E, rows top first; made only within ovalArea (the rest is left as it was).
    const cv::Mat& ovalMask() const { return oval_; }
    const cv::Mat& skinMask() const { return skin_; }
    const cv::Rect& ovalArea() const { return ovalArea_; }

private:
    cv::Rect ovalArea_;                                    // the oval's bounds with the blur margin, inside E
    cv::Mat oval_, features_, skin_;                       // CV_32F over E
    cv::Mat lum_, lumBlur_, detail_, smoothMask_, grey8_;  // smoothing scratch
    cv::Mat small_, wide_, fine_;                          // smoothing scratch
    image::Img bright_, layer_, view_;
};

}  // namespace facetta
