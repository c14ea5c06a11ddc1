#pragma once
// The live preview: shows the pipeline's latest preview picture filling the view, mirrored left for
// right while `mirrored`, the vertical recording guide over it, and the people boxes while Assign mode
// lasts. Overlays (placeholder, badges) are child widgets kept at their corner or filling the view.
// Main thread.

#include "facetta/people/Tagging.h"
#include "pipeline/CutGuide.h"

#include <QImage>
#include <QMargins>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace app {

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

    // The vertical recording guide for a view of a given size, in picture coordinates (it is mirrored
    // with the picture; its hints are flipped back as the layout says). Asked again on every resize
    // and on refreshCutGuide.
    using CutGuideSource = std::function<pipeline::CutGuideLayout(QSizeF size)>;
    void setCutGuideSource(CutGuideSource source);
    void refreshCutGuide();
    const pipeline::CutGuideLayout& cutGuide() const { return guide_; }

    // Keeps `overlay` at `alignment` inside the view with `margin` (alignment 0: fills the view).
    void addOverlay(QWidget* overlay, Qt::Alignment alignment, QMargins margin = {});

    // Where a person box is drawn in a view of `size` (mirrored boxes mirrored back).
    static QRectF boxRect(const QRectF& box, QSizeF size, bool mirrored);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pollPeople();
    void placeOverlays();
    void paintCutGuide(QPainter& p) const;

    QImage picture_;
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
