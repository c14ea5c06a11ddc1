#pragma once
// The live preview: shows the pipeline's latest preview picture filling the view, mirrored left for
// right while `mirrored`, the vertical recording guide over it, and the people boxes while Assign mode
// lasts. Overlays (placeholder, badges) are child widgets kept at their corner or filling the view.
// Main thread.

#include "facetta/people/Tagging.h"
#include "pipeline/CutGuide.h"

#include <QImage>
#include <QMargins>
#include <QPainterPath>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pipeline {
class FilterState;
}

namespace app {

class PreviewPress;

class PreviewView : public QWidget {
    Q_OBJECT
public:
    explicit PreviewView(QWidget* parent = nullptr);

    bool mirrored() const { return mirrored_; }
    void setMirrored(bool on);

    // The latest preview picture; shares its pixels with the pipeline's pool until the next one.
    void setPicture(const QImage& picture);
    const QImage& picture() const { return picture_; }
    std::uint64_t picturesShown() const { return shown_; }

    // While Assign mode runs, the source returns the people boxes (fractions of the picture, origin
    // top left); outside it, none. Polled 12 times a second.
    using PeopleSource = std::function<std::optional<std::vector<facetta::PersonBox>>()>;
    void setPeopleSource(PeopleSource source);
    const std::vector<facetta::PersonBox>& peopleBoxes() const { return boxes_; }  // as drawn now

    // The vertical recording guide for a view of a given size, in picture coordinates (it is mirrored
    // with the picture; its hints are flipped back as the layout says). Asked again on every resize
    // and on refreshCutGuide.
    using CutGuideSource = std::function<pipeline::CutGuideLayout(QSizeF size)>;
    void setCutGuideSource(CutGuideSource source);
    void refreshCutGuide();
    const pipeline::CutGuideLayout& cutGuide() const { return guide_; }

    // Keeps `overlay` at `alignment` inside the view with `margin` (alignment 0: fills the view), until
    // it is removed or destroyed.
    void addOverlay(QWidget* overlay, Qt::Alignment alignment, QMargins margin = {});
    void removeOverlay(QWidget* overlay);
    // Moves an overlay to another place inside the view.
    void setOverlayPlace(QWidget* overlay, Qt::Alignment alignment, QMargins margin);

    // Where a person box is drawn in a view of `size` (mirrored boxes mirrored back).
    static QRectF boxRect(const QRectF& box, QSizeF size, bool mirrored);

    // Direct manipulation: presses, drags, pinches, rotations, scrolls and Delete act on the filter
    // state, and the selection's outline is drawn over the picture. Without one the view only shows.
    void setFilterState(pipeline::FilterState* filters);
    PreviewPress* press() const { return press_.get(); }
    ~PreviewView() override;

signals:
    void peopleBoxesChanged();
    void resized();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void pollPeople();
    void placeOverlays();
    void paintCutGuide(QPainter& p) const;
    void paintOutline(QPainter& p) const;
    // Assign mode ends on Escape or a click elsewhere in this window (an application event filter).
    bool endsAssignMode(QObject* watched, QEvent* event);

    // The picture as painted: scaled to the view's pixels and mirrored, made once per picture and size.
    const QImage& paintedPicture();

    QImage picture_;
    QImage painted_;
    bool paintedStale_ = true;
    QPainterPath corners_;  // the view's rect less its rounded shape, covered after the picture
    bool mirrored_ = true;
    std::uint64_t shown_ = 0;
    PeopleSource people_;
    CutGuideSource guideSource_;
    pipeline::CutGuideLayout guide_;
    std::vector<facetta::PersonBox> boxes_;
    QTimer peopleTimer_;
    struct Overlay {
        QWidget* widget;
        Qt::Alignment alignment;
        QMargins margin;
    };
    std::vector<Overlay> overlays_;
    pipeline::FilterState* filters_ = nullptr;
    std::unique_ptr<PreviewPress> press_;
    int gesture_ = 0;  // the running trackpad gesture: 0 none, 1 pinch, 2 rotation
};

// Keeps its one child at 16:9, as large as fits, centred across and at the top, never shorter than
// `minimumHeight`. Asks for the height that fits its width, so rows below follow it directly.
class AspectBox : public QWidget {
    Q_OBJECT
public:
    AspectBox(QWidget* child, qreal aspect, int minimumHeight, QWidget* parent = nullptr);
    static QRect fit(const QRect& area, qreal aspect);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* child_;
    qreal aspect_;
};

}  // namespace app
