#pragma once
// The small views over the live preview: the Assign hint at the top (it takes no clicks), Reset with
// Undo and Redo at the bottom-trailing corner, and the places for the views other features build (the
// prompter's buttons, the Unattended frame and badge, the piece chips, the empty-room countdown and
// prompt, the props badge). Main thread.

#include <QColor>
#include <QObject>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace pipeline {
class FilterState;
}

namespace app {

class PreviewView;

// The Assign-mode sentence on its dark rounded box; wraps to the preview's width.
class AssignHint : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* sentence =
        "Assign mode: click a face to put the filter on or take it off. Works on cats and dogs too. Green box = "
        "on. Click Assign again when you're done.";
    explicit AssignHint(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* text_;
};

class PreviewOverlays : public QObject {
    Q_OBJECT
public:
    PreviewOverlays(PreviewView& preview, pipeline::FilterState& filters, QObject* parent = nullptr);

    // The red of the Unattended frame, badge and banners: sRGB (0.84, 0.20, 0.13).
    static QColor unattendedRed();
    static QString resetTooltip(bool somethingSelected);

    // Places for views other features build, each kept at its spot over the preview. A mounted view
    // shows and hides itself by its own condition; views that must let clicks through set
    // Qt::WA_TransparentForMouseEvents themselves.
    void mountPrompterStrip(QWidget* strip);       // top-trailing
    void mountUnattendedBorder(QWidget* border);   // fills the preview
    void mountPieceChips(QWidget* chips);          // bottom-leading
    void mountEmptyRoomOverlay(QWidget* overlay);  // fills the preview (its content centred)
    void mountPropsLoadingBadge(QWidget* badge);   // top
    void mountLoopPlayingBadge(QWidget* badge);    // top-leading

    AssignHint* assignHint() const { return hint_; }
    QWidget* adjustBar() const { return bar_; }
    QPushButton* resetButton() const { return reset_; }
    QToolButton* undoButton() const { return undo_; }
    QToolButton* redoButton() const { return redo_; }

    void refresh();

private:
    PreviewView& preview_;
    pipeline::FilterState& filters_;
    AssignHint* hint_ = nullptr;
    QWidget* bar_ = nullptr;
    QPushButton* reset_ = nullptr;
    QToolButton* undo_ = nullptr;
    QToolButton* redo_ = nullptr;
};

}  // namespace app
