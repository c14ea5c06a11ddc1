#pragma once
// The tiles of the props and room-visitor grids: a 96-point picture area (the item's list picture fit
// inside, or a standing figure without one) and the title under it, at most two lines. Variants: a
// badge or any view over the picture, and an outline in the accent colour (a chosen visitor).
// Main thread.

#include <QAbstractButton>
#include <QIcon>
#include <QImage>

#include <optional>

namespace app::tabs {

class FigureTile : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int pictureHeight = 96;

    // `figure`: the standing-figure symbol drawn when there is no picture.
    FigureTile(std::optional<QImage> picture, bool dimmed, const QString& title, QIcon figure,
               QWidget* parent = nullptr);

    // A view that draws the whole picture area instead of the picture or the figure (a pack's picture
    // that follows its download); the tile owns it.
    void setPictureView(QWidget* view);
    QWidget* pictureView() const { return pictureView_; }
    // A view laid centred over the picture (a badge, a "plus", a spinner); the tile owns it.
    void setOverlay(QWidget* overlay);
    QWidget* overlay() const { return overlay_; }
    // The accent outline's width around the picture (0: none).
    void setOutline(int width);
    int outline() const { return outline_; }
    void setTitle(const QString& title);
    QString title() const { return title_; }
    bool dimmed() const { return dimmed_; }
    bool hasPicture() const { return picture_.has_value(); }
    // Where the picture is drawn inside the area: fit, never cropped, inset 4 points.
    static QRectF pictureRect(const QRectF& area, QSizeF picture);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect area() const;
    // Takes `view` into `slot` (the one there before goes), over the tile and letting clicks through.
    void adopt(QWidget*& slot, QWidget* view);

    std::optional<QImage> picture_;
    bool dimmed_ = false;
    QString title_;
    QIcon figure_;
    QWidget* overlay_ = nullptr;
    QWidget* pictureView_ = nullptr;
    int outline_ = 0;
};

}  // namespace app::tabs
