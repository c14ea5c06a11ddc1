#pragma once
// The small views over the live preview: the Assign hint at the top (it takes no clicks), Reset with
// Undo and Redo at the bottom-trailing corner, and the places for the views other features build (the
// prompter's buttons, the Unattended frame and badge, the piece chips, the empty-room countdown and
// prompt, the props badge). Main thread.

#include <QColor>
#include <QObject>
#include <QWidget>

#include <optional>
#include <vector>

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
    // The hint stays clear of `corner` (the status badges at the top-leading corner): it narrows to
    // fit between it and its mirror place on the other side, or, when too little is left, sits
    // below it.
    void keepClearOf(QWidget* corner);
    // The dark box the sentence sits on, in the hint's own coordinates.
    QRect box() const;
    // Beside the picture the hint is at most `width` wide and keeps clear of no corner; over it
    // (none) it fits the preview as above.
    void setBeside(std::optional<int> width);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Place {
        int width;
        int top;  // the empty strip above the box when it sits below the corner widget
    };
    Place place() const;
    // The room the corner widget takes from the top-leading corner of the preview: its width (with a
    // gap) and its height (with a gap); none while it is hidden.
    QSize cornerRoom() const;
    QLabel* text_;
    QWidget* corner_ = nullptr;
    std::optional<int> beside_;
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

    // The placeholder and the status badges the window already placed: the stacking keeps them in the
    // window's order (the placeholder over Reset, the badges over the placeholder).
    void keepInOrder(QWidget* placeholder, QWidget* statusBadges);

    AssignHint* assignHint() const { return hint_; }
    QWidget* adjustBar() const { return bar_; }
    QPushButton* resetButton() const { return reset_; }
    QToolButton* undoButton() const { return undo_; }
    QToolButton* redoButton() const { return redo_; }

    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Bottom to top, as the preview draws them.
    enum Layer {
        layerPrompterStrip,
        layerAssignHint,
        layerUnattendedBorder,
        layerPieceChips,
        layerAdjustBar,
        layerEmptyRoom,
        layerPlaceholder,
        layerStatusBadges,
        layerPropsBadge,
        layerLoopBadge,
        layerCount
    };
    void setLayer(Layer layer, QWidget* widget);
    void restack();
    // The Assign hint beside the picture where the row leaves room for it there; else over the
    // picture at the top, or at the bottom where it covers less of the faces to click.
    void keepHintOffFaces();

    std::vector<QWidget*> layers_ = std::vector<QWidget*>(layerCount, nullptr);
    PreviewView& preview_;
    pipeline::FilterState& filters_;
    AssignHint* hint_ = nullptr;
    QWidget* bar_ = nullptr;
    QPushButton* reset_ = nullptr;
    QToolButton* undo_ = nullptr;
    QToolButton* redo_ = nullptr;
};

}  // namespace app
