#pragma once
// One scene as a tile: its picture at 16:9 over black with a rounded outline (accent orange, 3 px,
// while it is the active scene), and its name below. A click applies the scene; a right-click on a
// user's scene offers update, rename (when a rename action is given) and delete. Main thread.

#include <QAbstractButton>
#include <QImage>

#include <functional>
#include <string>

namespace pipeline {
class Pipeline;
}

class QAction;
class QMenu;

namespace app {

class SceneTile : public QAbstractButton {
    Q_OBJECT
public:
    SceneTile(pipeline::Pipeline& pipeline, std::string sceneId, bool mirrored, std::function<void()> onRename = {},
              QWidget* parent = nullptr);

    const std::string& sceneId() const { return id_; }
    bool isActive() const;
    // The picture drawn on the black (null: none); mirrored copies already applied.
    QImage shownPicture() const;
    // The context menu's items for this scene, in order (none for a built-in scene).
    QMenu* makeMenu(QWidget* parent);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QString name() const;
    QRectF pictureRect() const;

    pipeline::Pipeline& pipeline_;
    std::string id_;
    bool mirrored_;
    std::function<void()> onRename_;
};

}  // namespace app
