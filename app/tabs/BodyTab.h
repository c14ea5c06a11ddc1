#pragma once
// The setup panel's Body tab: what the user's body looks like in the picture — their own, none (the
// floating head) or an animated torso that gestures while they talk — and how to give the face to
// other people in the frame and take it off them again. Top to bottom: the "Floating head" switch
// and its note, "Torso" with a grid of torso tiles ("None" first), "Adjust" while a torso is worn,
// the torso note, "Others in frame" with the assign hint and, while others wear the face, the button
// that takes it off them. Main thread; the tab keeps no state of its own.

#include "app/tabs/FaceGrid.h"

#include <QAbstractButton>
#include <QIcon>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QGridLayout;
class QLabel;
class QPushButton;

namespace pipeline {
class Pipeline;
}

namespace app {
class GreenSwitch;
}

namespace app::tabs {

// A body id's display name: "Bodybuilder XL", "Bodybuilder", "Casual M" for body_male_casual, else
// the id capitalised.
QString bodyDisplayName(const std::string& id);

// One torso tile: the list picture (or the "no" sign) 40 points high over its title, outlined in the
// accent colour while worn. A pack's download tile hands in a view that draws the picture area (its
// picture and download badge) and shows its title in the secondary colour.
class TorsoTile : public QAbstractButton {
    Q_OBJECT
public:
    TorsoTile(QString title, std::optional<QImage> picture, QIcon none, QWidget* parent = nullptr);
    bool isOn() const { return on_; }
    void setOn(bool on);
    // The tile owns the view.
    void setPictureView(QWidget* view);
    QWidget* pictureView() const { return pictureView_; }
    void setSecondaryTitle(bool on);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect pictureBox() const;

    std::optional<QImage> picture_;
    QIcon none_;
    QWidget* pictureView_ = nullptr;
    bool secondaryTitle_ = false;
    bool on_ = false;
};

class BodyTab : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void()> adjust;                   // select the torso and open the adjust tray
        std::function<QIcon(std::string_view)> symbol;  // a named symbol ("nosign", the adjust arrows)
        // The catalogue's torso packs not installed yet, as download tiles after the torsos: the
        // title shown, the picture view and the click; empty: none. Asked on every rebuild.
        std::function<std::vector<GridTile>()> packTiles;
    };
    BodyTab(pipeline::Pipeline& pipeline, Hooks hooks, QWidget* parent = nullptr);

    GreenSwitch* floatingHead() const { return floating_; }
    const std::vector<std::pair<std::string, TorsoTile*>>& tiles() const { return tiles_; }
    // The download tiles shown now, by their keys ("pack:" + id).
    const std::vector<std::pair<QString, TorsoTile*>>& packTiles() const { return packTiles_; }
    QPushButton* adjustButton() const { return adjust_; }
    QLabel* assignHint() const { return hint_; }
    QPushButton* takeOffButton() const { return takeOff_; }

    // Rebuilds the tiles and shows the rows the model's state asks for.
    void refresh();
    // Lists the tiles again (the catalogue or what is installed changed).
    void rebuildTiles();

private:
    pipeline::Pipeline& pipeline_;
    Hooks hooks_;
    GreenSwitch* floating_;
    QGridLayout* grid_;
    std::vector<std::pair<std::string, TorsoTile*>> tiles_;
    std::vector<std::pair<QString, TorsoTile*>> packTiles_;
    std::vector<std::string> listed_;
    QPushButton* adjust_;
    QLabel* hint_;
    QPushButton* takeOff_;
};

}  // namespace app::tabs
