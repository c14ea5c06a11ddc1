#pragma once
// The crop sheet: one still of the window with a box the user drags or resizes; only what is inside
// shows. Browsers get "Hide browser bar". Main thread.

#include "app/tabs/WindowCropRules.h"
#include "capture/WindowPick.h"
#include "capture/WindowSource.h"

#include <QDialog>
#include <QImage>

#include <memory>
#include <optional>

class QPushButton;

namespace app::tabs {

class WindowCropArea;

class WindowCropSheet : public QDialog {
    Q_OBJECT
public:
    WindowCropSheet(capture::WindowPick pick, std::shared_ptr<capture::WindowSource> source, QWidget* parent);

    const QRectF& box() const { return box_; }
    void setBox(const QRectF& box);
    QSizeF windowSize() const { return winSize_; }
    bool hasStill() const { return !still_.isNull(); }
    const QImage& still() const { return still_; }
    // The buttons (for tests); "Hide browser bar" is none for an application that is no browser.
    QPushButton* hideBarButton() const { return hideBar_; }
    QPushButton* wholeButton() const { return whole_; }
    QPushButton* doneButton() const { return done_; }
    WindowCropArea* area() const { return area_; }

signals:
    void finished(std::optional<QRectF> crop);
    void cancelled();

protected:
    void reject() override;

private:
    friend class WindowCropArea;
    void loadStill();
    void stillLoaded(QSizeF windowSize, QImage still);

    capture::WindowPick pick_;
    std::shared_ptr<capture::WindowSource> source_;
    QImage still_;
    QRectF box_{0, 0, 1, 1};
    QSizeF winSize_{1, 1};
    bool sizeKnown_ = false;
    WindowCropArea* area_;
    QPushButton* hideBar_ = nullptr;
    QPushButton* whole_;
    QPushButton* done_;
};

// The area of the crop sheet: the still fitted in, the parts outside the box darkened, the box's outline.
class WindowCropArea : public QWidget {
    Q_OBJECT
public:
    explicit WindowCropArea(WindowCropSheet& sheet);
    QRectF fit() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    WindowCropSheet& sheet_;
    struct Drag {
        QRectF start;
        windowcrop::Edge4 edge;
        QPointF from;
    };
    std::optional<Drag> drag_;
};

}  // namespace app::tabs
