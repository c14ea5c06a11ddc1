#pragma once
// The mini window's content in two shapes, chosen by the stored "compactStrip": the full layout (the
// preview, the presenter controls while presenter mode is on, Filters, Record, the mode banner, Go
// unattended, the scenes as a grid, Background, Floating head and Remove all filters) and the filmstrip
// (Filters, Record and the scenes only, across or down the panel by its proportions). Main thread.

#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QWidget>

#include <functional>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QTimer;

namespace pipeline {
class Pipeline;
}
namespace platform {
class Defaults;
}

namespace app {

class GreenSwitch;
class ModeBanner;
class PreviewView;
class SceneTile;

// Record, or the running time (red, with a stop sign) while a recording runs.
class MiniRecordButton : public QPushButton {
    Q_OBJECT
public:
    explicit MiniRecordButton(pipeline::Pipeline& pipeline, QWidget* parent = nullptr);
    void refresh();

private:
    pipeline::Pipeline& pipeline_;
    QTimer* tick_;
};

// Scene tiles in as many columns of at least 100 points as fit, 8 apart.
class SceneGrid : public QWidget {
    Q_OBJECT
public:
    explicit SceneGrid(QWidget* parent = nullptr);
    void setTiles(std::vector<SceneTile*> tiles);
    const std::vector<SceneTile*>& tiles() const { return tiles_; }
    static int columns(int width);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place(int width);
    std::vector<SceneTile*> tiles_;
};

class MiniPanelView : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void()> backToFullWindow;
    };
    MiniPanelView(pipeline::Pipeline& pipeline, platform::Defaults& defaults, Hooks hooks, QWidget* parent = nullptr);

    static constexpr const char* stripKey = "compactStrip";
    static constexpr QSize stripFrame{620, 150}, fullFrame{320, 440};
    static constexpr QSize stripMinimum{130, 120}, fullMinimum{320, 240};

    // The filmstrip's tile width in a space of w by h: landscape (w ≥ h) fits the height at 16:9,
    // portrait the width; never below 60.
    static double stripTileWidth(double w, double h);

    bool strip() const;
    // Stores the shape, sets the window's minimum size and moves its frame (animated) to the shape's
    // size with the top-left corner kept.
    void setStrip(bool on);
    // The window's minimum size for the stored shape.
    void applyMinSize();

    // Parts, for the window's tests.
    PreviewView* preview() const { return preview_; }
    QWidget* presenterControls() const { return presenter_; }
    GreenSwitch* filtersSwitch() const { return filters_; }
    QPushButton* goUnattended() const { return goUnattended_; }
    QLabel* emptyText() const { return empty_; }
    QLabel* stripEmptyText() const { return stripEmpty_; }
    SceneGrid* sceneGrid() const { return grid_; }
    const std::vector<SceneTile*>& stripTiles() const { return stripTiles_; }
    QWidget* stripPage() const { return stripPage_; }
    ModeBanner* modeBanner() const { return banner_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeFull();
    QWidget* makeStrip();
    QWidget* makeControls(bool strip);
    void rebuildPreview();
    void rebuildScenes();
    void refresh();
    void layoutStrip();
    bool eventFilter(QObject* watched, QEvent* event) override;

    pipeline::Pipeline& pipeline_;
    platform::Defaults& defaults_;
    Hooks hooks_;
    QStackedWidget* pages_ = nullptr;
    QWidget* previewPlace_ = nullptr;
    PreviewView* preview_ = nullptr;
    QWidget* presenter_ = nullptr;
    GreenSwitch* filters_ = nullptr;
    GreenSwitch* stripFilters_ = nullptr;
    ModeBanner* banner_ = nullptr;
    QPushButton* goUnattended_ = nullptr;
    QLabel* empty_ = nullptr;
    SceneGrid* grid_ = nullptr;
    GreenSwitch* floating_ = nullptr;
    QWidget* stripPage_ = nullptr;
    QWidget* stripControls_ = nullptr;
    QWidget* stripTilesBox_ = nullptr;
    QScrollArea* stripScroll_ = nullptr;
    QLabel* stripEmpty_ = nullptr;
    std::vector<SceneTile*> stripTiles_;
    QPointer<QPropertyAnimation> moving_;
};

}  // namespace app
