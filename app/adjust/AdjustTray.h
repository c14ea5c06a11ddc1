#pragma once
// The Adjust panel's frame: a header with "Adjust" and a close button over the panel's content, 300
// points wide, on the window's background with rounded leading corners and a shadow. A press on its
// background moves nothing. Main thread.

#include <QIcon>
#include <QWidget>

#include <functional>

class QToolButton;

namespace pipeline {
class FilterState;
}

namespace app {

class AdjustArt;
class FitPanelView;

class AdjustTray : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;
    static constexpr int kShadow = 14;  // room for the shadow on the leading side

    // `close` is the close button's action (hide the panel, let go of a worn item, face or body).
    AdjustTray(pipeline::FilterState& filters, const AdjustArt& art, QWidget* extras, QIcon closeIcon,
               std::function<void()> close, QWidget* parent = nullptr);

    FitPanelView* content() const { return content_; }
    QToolButton* closeButton() const { return close_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    FitPanelView* content_;
    QToolButton* close_;
};

}  // namespace app
