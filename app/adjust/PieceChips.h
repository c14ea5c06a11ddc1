#pragma once
// The piece chips over the preview's bottom-leading corner: one chip per prop, visitor or you on
// screen (at most seven, the selected one kept in view), and a "+N more" badge for the rest. A click
// picks the piece, or lets it go when it is already picked. Also the scripted check that opens the
// Adjust panel and turns a piece by itself when the stored settings "fitOpen", "fitPick" and
// "fitTilt" ask for it. Main thread.

#include "facetta/core/ThingBoxes.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QPushButton;
class QHBoxLayout;

namespace pipeline {
class Pipeline;
}
namespace platform {
class Defaults;
}

namespace app {

inline constexpr std::size_t kMaxPieceChips = 7;

// The chips to show of `pieces`: all of a list shorter than 8; otherwise the first 7, with the
// selected piece in place of the 7th when it is further down the list.
std::vector<facetta::Thing> visiblePieces(const std::vector<facetta::Thing>& pieces,
                                          const std::optional<facetta::Thing>& selected);
// "+N more" for the pieces left out.
QString morePiecesText(std::size_t hidden);
// A chip's title; a prop's is its entry of `propTitles`, "Prop" without one.
QString pieceKindTitle(const facetta::Thing& thing, const std::vector<std::string>& propTitles);

class PieceChips : public QWidget {
    Q_OBJECT
public:
    // `openPanel` shows the Adjust panel on this window's Pipeline (selecting nothing).
    PieceChips(pipeline::Pipeline& pipeline, platform::Defaults& defaults, std::function<void()> openPanel,
               QWidget* parent = nullptr);

    const std::vector<QPushButton*>& chips() const { return chips_; }
    QPushButton* badge() const { return badge_; }
    // The scripted check; its delayed steps belong to this strip and end with it. The strip runs it
    // each time the preview holding it comes on screen.
    void runFitScript();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();

    pipeline::Pipeline& pipeline_;
    platform::Defaults& defaults_;
    std::function<void()> openPanel_;
    QHBoxLayout* row_;
    std::vector<QPushButton*> chips_;
    QPushButton* badge_ = nullptr;
    QPointer<QWidget> host_;  // the preview the strip lies over
};

}  // namespace app
