#pragma once
// The art of the Adjust figure: its six parts (each tied to a Thing) with their names and titles, the
// figure file "adjust_figure.json" with a hit mask per part, the unit boxes of the masks, the part
// pictures "adjust_<name>.png" and the figure's gold. Read once from the art folder, then only looked
// up. Any thread for the lookups; pictures are QImages, so also safe off the main thread.

#include "facetta/core/ThingBoxes.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace app {

struct FigurePart {
    facetta::Thing thing;
    const char* name;   // part name in the figure file and the picture's name
    const char* title;  // shown in the panel
};
// Body, head, hair, beard, glasses, hat: also the drawing order (later parts lie on top).
const std::array<FigurePart, 6>& figureParts();

class AdjustArt {
public:
    // The decoded figure file: a grid over the whole figure rectangle and each part's rows of cells.
    struct Figure {
        int columns = 1, rows = 1;
        std::map<std::string, std::vector<std::vector<bool>>> masks;
    };
    // Anything unusable (not the two keys with their types, a grid of other than two numbers, or a
    // grid size that is not above zero) gives a 1 × 1 grid without masks.
    static Figure parseFigure(const QByteArray& bytes);
    // The bounding box of a mask's true cells as fractions of the figure rectangle; none without one.
    static std::optional<QRectF> boxOf(const Figure& figure, const std::string& name);
    // The union of the mask's cells laid over `r`, each row's runs of true cells one rectangle.
    static QPainterPath maskPath(const Figure& figure, const std::string& name, const QRectF& r);

    // Reads the figure file and the seven pictures from `folder`; what is missing is left out.
    explicit AdjustArt(const std::filesystem::path& folder);
    // The process's art, read from the first folder asked for.
    static const AdjustArt& shared(const std::filesystem::path& folder);

    static std::optional<std::string> partName(const facetta::Thing& thing);
    static QString title(const facetta::Thing& thing);  // empty for a thing without a part
    static QColor gold() { return QColor::fromRgbF(0.94f, 0.66f, 0.23f, 1.0f); }

    const Figure& figure() const { return figure_; }
    const std::map<std::string, QRectF>& boxes() const { return boxes_; }
    const std::map<std::string, QImage>& pictures() const { return pictures_; }
    const QImage* picture(const std::string& name) const;
    const QImage* picture(const facetta::Thing& thing) const;
    std::optional<QRectF> unitBox(const facetta::Thing& thing) const;
    // The part's hit shape inside `r` (empty for a thing without a mask).
    QPainterPath shape(const facetta::Thing& thing, const QRectF& r) const;

private:
    Figure figure_;
    std::map<std::string, QRectF> boxes_;
    std::map<std::string, QImage> pictures_;
};

}  // namespace app
