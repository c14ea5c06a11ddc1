#pragma once
// The setup panel's Background tab: the "Background" heading, the grid of background tiles (none,
// blur, "Add yours", the studio backdrops, the user's pictures, videos, links and windows, then the
// pack tiles the packs feature hands in), "You in the picture" while a picture background is chosen,
// the window background's problem, the add row with the window sheets and the help text. Ctrl+V pastes a picture, a
// video file or a YouTube link as a new background. Reads and writes through the Pipeline and its Backgrounds. Main
// thread.

#include <QAbstractButton>
#include <QColor>
#include <QDialog>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace pipeline {
class Pipeline;
}

namespace app {

class FitSliderRow;
namespace tabs {
class WindowSheets;
}

// One tile: a picture (or a symbol over a title) in a rounded frame, the accent frame while chosen,
// and a badge in the bottom-right corner.
class BackgroundTile : public QAbstractButton {
    Q_OBJECT
public:
    enum class Look { symbol, dashed, picture };
    BackgroundTile(std::string id, Look look, QWidget* parent = nullptr);
    const std::string& id() const { return id_; }
    void setPicture(const QPixmap& picture) { picture_ = picture; }
    void setSymbol(const QIcon& symbol) { symbol_ = symbol; }
    void setBadge(const QIcon& badge) { badge_ = badge; }
    void setChosen(bool on);
    bool chosen() const { return chosen_; }
    void setAccent(const QColor& colour) { accent_ = colour; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string id_;
    Look look_;
    QPixmap picture_;
    QIcon symbol_, badge_;
    QColor accent_{240, 168, 59};
    bool chosen_ = false;
};

// "Play a YouTube video as your background": a link field (filled from the clipboard when it holds
// a video link), "Add" and "Cancel".
class VideoLinkDialog : public QDialog {
    Q_OBJECT
public:
    explicit VideoLinkDialog(QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    QPushButton* addButton() const { return add_; }

private:
    QLineEdit* field_;
    QPushButton* add_;
};

class BackgroundTab : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::function<QIcon(std::string_view)> symbol;  // the window's icon table
        QColor accent{240, 168, 59};
        // Asks for a picture or video file; none when cancelled. Empty: a file dialog.
        std::function<std::optional<std::filesystem::path>(QWidget* parent)> chooseFile;
        // Pack tiles of the packs not installed yet, after the user's own (the packs feature).
        std::function<std::vector<QWidget*>(QWidget* parent)> packTiles;
        // Sections that follow the help text (props, room visitors), made by their features.
        std::function<std::vector<QWidget*>(QWidget* parent)> moreSections;
    };
    BackgroundTab(pipeline::Pipeline& pipeline, Options options, QWidget* parent = nullptr);

    // The tiles in grid order.
    std::vector<BackgroundTile*> tiles() const;
    BackgroundTile* tile(const std::string& id) const;
    QWidget* subjectGroup() const { return subject_; }
    QLabel* windowProblemLabel() const { return problem_; }
    FitSliderRow* subjectRow(int index) const { return rows_[std::size_t(index)]; }
    QPushButton* placeButton(int index) const { return place_[std::size_t(index)]; }
    QPushButton* addFileButton() const { return addFile_; }
    QPushButton* addLinkButton() const { return addLink_; }
    QPushButton* showWindowButton() const { return showWindow_; }
    tabs::WindowSheets* windowSheets() const { return windowSheets_; }
    // The context menu's actions of a user's tile ("Crop…" for a window, "Remove").
    std::vector<QAction*> tileActions(BackgroundTile* tile);

    void chooseBackgroundFile();
    void addVideoLinkDialog();
    // Adds what the clipboard holds: a local file, a picture or a video link.
    void paste();

    // The thumbnails of user backgrounds, by file and its change time; read once per process.
    static QPixmap thumbnail(const std::filesystem::path& file, bool video);

private:
    void rebuildGrid();
    void refreshChosen();
    void refreshSubject();
    void refreshProblem();
    BackgroundTile* addTile(BackgroundTile* tile, int& index);

    pipeline::Pipeline& pipeline_;
    Options options_;
    QGridLayout* grid_ = nullptr;
    QWidget* gridBox_ = nullptr;
    std::vector<QWidget*> gridItems_;
    QWidget* subject_ = nullptr;
    std::vector<FitSliderRow*> rows_;
    std::vector<QPushButton*> place_;
    QLabel* problem_ = nullptr;
    QPushButton* addFile_ = nullptr;
    QPushButton* addLink_ = nullptr;
    QPushButton* showWindow_ = nullptr;
    tabs::WindowSheets* windowSheets_ = nullptr;
};

}  // namespace app
