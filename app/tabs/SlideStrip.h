#pragma once
// The Presenter tab's slide strip: the "Add" tile, then one numbered tile per slide. A click shows
// the slide, a drag onto another tile reorders, the context menu takes a slide out. Rebuilt from the
// Pipeline whenever its slides, backgrounds or chosen background change. Main thread.

#include <QAbstractButton>
#include <QImage>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QHBoxLayout;
class QMenu;
class QToolButton;

namespace pipeline {
class Pipeline;
}

namespace app::tabs {

// One numbered slide: its thumbnail, number, a film badge for a video, the live outline.
class SlideTile : public QAbstractButton {
    Q_OBJECT
public:
    SlideTile(int position, std::string id, QImage thumbnail, bool video, bool live, QWidget* parent = nullptr);
    const std::string& id() const { return id_; }
    int position() const { return position_; }
    bool live() const { return live_; }
    QSize sizeHint() const override { return {84, 58}; }

    // What a drop of `text` on this tile does (the dragged slide's id goes to `move`).
    std::function<void(const std::string& dragged)> onDrop;
    std::function<void()> onTakeOut;
    // The tile's context menu as it would open (for the menu and for tests).
    QMenu* makeMenu(QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    int position_;
    std::string id_;
    QImage thumbnail_;
    bool video_, live_;
    QPoint pressAt_;
};

class WindowSheets;

class SlideStrip : public QWidget {
    Q_OBJECT
public:
    explicit SlideStrip(pipeline::Pipeline& pipeline, QWidget* parent = nullptr);

    // The open panel; tests give the files they "chose". Empty: the system's file dialog.
    void setFileChooser(std::function<std::vector<std::filesystem::path>(QWidget*)> choose);
    // The slide sheets "A window on this computer…" opens.
    void setWindowSheets(WindowSheets* sheets);
    // The items of the "Add" menu as they stand now.
    QMenu* addMenu() const { return menu_; }
    QToolButton* addButton() const { return add_; }
    std::vector<SlideTile*> tiles() const;
    // "Add a picture or video…": asks for files and adds each as a slide.
    void addSlideFiles();
    // A dropped text on slide `target`: moves the slide it names there (on the next turn of the loop).
    void receiveDrop(const QString& text, const std::string& target);

    void refresh();

private:
    QImage thumbnail(const std::filesystem::path& file, bool video);
    void fillMenu();

    pipeline::Pipeline& pipeline_;
    QHBoxLayout* row_;
    QToolButton* add_;
    QMenu* menu_;
    std::function<std::vector<std::filesystem::path>(QWidget*)> choose_;
    std::map<std::string, QImage> thumbs_;  // by background id
    WindowSheets* sheets_ = nullptr;
};

}  // namespace app::tabs
