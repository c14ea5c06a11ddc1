#pragma once
// Makeup painted from a trusted face mesh: two 384x384 bitmaps drawn with QPainter over the face's
// square, one laid over the picture with multiply (brows, eye shadow, liner and wing, deeper lips,
// the masculine jaw shade), one with soft light (under-eye, blush, lips). Frame queue only.

#include "facetta/image/Img.h"
#include "facetta/looks/LookRecipe.h"

#include <QImage>
#include <QPointF>

#include <array>
#include <span>

namespace facetta {

// What the painter decides for one face (also what the tests read).
struct MakeupPlan {
    QPointF O;                      // lower-left corner of the face's square, picture pixels
    double S = 0;                   // its side; no makeup at 16 or less
    double g = 0;                   // bitmap pixels per picture pixel
    double fw = 0;                  // face width in bitmap pixels
    std::array<double, 2> eyeW{};   // eye widths in bitmap pixels
    std::array<double, 2> wingK{};  // wing length (0: no wing)
    double deepLipAlpha = 0;        // the deeper multiply lips (0: none)
    std::array<double, 2> jawV{};   // share of each jaw line's shade (0: skipped)
    bool multiplyLayer = false, softLightLayer = false;
};

// The plan for a mesh of at least 467 points (x, y in picture pixels, y up).
MakeupPlan planMakeup(std::span<const QPointF> points, const LookRecipe& w);

class MakeupPainter {
public:
    static constexpr int side = 384;

    // Paints the makeup into `work` (limited to its extent). False when the face is too small.
    // The same as planLayers for work's extent, prepareLayer for both layers, then layOnto.
    bool paint(image::Img& work, std::span<const QPointF> points, const LookRecipe& w);

    // Paint in steps, for callers that share the work between two threads. Planning (false when the
    // face is too small) comes first; then each layer is painted, softened and scaled onto the face's
    // square within `extent`, reading no picture (the two layers may be made at the same time on two
    // threads; `points` must live until both are made); then both are blended into the picture,
    // multiply first, then soft light.
    bool planLayers(std::span<const QPointF> points, const LookRecipe& w, const cv::Rect& extent);
    void prepareLayer(bool multiply);
    void layOnto(image::Img& work);

    // Paints the two bitmaps only (the first step of paint), unsoftened; the plan says which layers
    // were painted (none when its side is 16 or less).
    MakeupPlan draw(std::span<const QPointF> points, const LookRecipe& w);

    // The neutral colour a bitmap starts from: white under multiply, mid grey under soft light.
    static QColor neutral(bool multiply);

    // The bitmaps of the last draw or paint (premultiplied RGBA, y down as QImage keeps them);
    // paint softens them in place.
    const QImage& multiplyBitmap() const { return multiply_; }
    const QImage& softLightBitmap() const { return soft_; }

private:
    // The bitmap as a layer over its neutral colour, covering the pixels of `extent` it can change;
    // false when it changes none.
    bool makeLayer(QImage& bitmap, bool multiply, image::Img& layer, cv::Mat& scaled);
    void drawBitmap(bool multiply);  // paintBitmap on a thread of Qt's pool
    void paintBitmap(bool multiply);
    // What planLayers set for the layers.
    MakeupPlan plan_;
    std::span<const QPointF> points_;
    LookRecipe w_;
    cv::Rect extent_;
    QImage multiply_, soft_;
    image::Img multiplyLayer_, softLayer_, view_;
    bool multiplyReady_ = false, softReady_ = false;
    cv::Mat multiplyScaled_, softScaled_;
};

}  // namespace facetta
