#pragma once
// The tray icon's menu: what calls get (the camera or the Unattended loop) with the way to switch, the
// saved scenes, the main filter switches, the mini window, the main window and Quit. Built afresh from
// the model each time it opens (and after a change, so a tray host that reads it ahead sees it current).
// Main thread.

#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QMenu;

namespace pipeline {
class Pipeline;
}
namespace platform {
class Defaults;
}

namespace app {

class MiniPanel;

class TrayMenu : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void()> openMainWindow;
        std::function<void()> quit;
    };
    // `menu` is filled by this object, which lives as long as the menu.
    TrayMenu(QMenu* menu, pipeline::Pipeline& pipeline, platform::Defaults& defaults, MiniPanel& mini, Hooks hooks);

    static constexpr const char* noScenes = "No scenes yet: save one in the Scenes tab";
    // "MIC STILL LIVE: " and the live microphones' names; empty when none is live.
    static QString micsLiveLine(const std::vector<std::string>& live);

    QMenu* menu() const { return menu_; }
    // Refills the menu from the model.
    void rebuild();
    // The item with this text, once built (for the tests and the tray host's view).
    QAction* action(const QString& text) const;

private:
    void rebuildSoon();

    QMenu* menu_;
    pipeline::Pipeline& pipeline_;
    platform::Defaults& defaults_;
    MiniPanel& mini_;
    Hooks hooks_;
    bool pending_ = false;
};

}  // namespace app
