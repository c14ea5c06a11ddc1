#pragma once
// The window picker: what it does with the window, then a grid of small stills of the windows that can
// be shown, taken one after another. A refused capture shows why, with "Try again". Main thread.

#include "capture/WindowSource.h"

#include <QDialog>
#include <QImage>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace app::tabs {

class WindowPickerSheet : public QDialog {
    Q_OBJECT
public:
    WindowPickerSheet(std::shared_ptr<capture::WindowSource> source, QWidget* parent);

    // Lists the windows again and takes their stills.
    void load();

    const std::vector<capture::CapturableWindow>& windows() const { return windows_; }
    const std::optional<QString>& problem() const { return problem_; }
    bool loading() const { return loading_; }
    bool hasThumb(std::uint32_t windowID) const { return thumbs_.count(windowID) > 0; }
    // The tile of a window (for tests), none when it is not listed.
    QPushButton* tile(std::uint32_t windowID) const;

signals:
    void picked(const capture::CapturableWindow& window, const QImage& tile);
    void cancelled();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void render();
    void nextThumb(std::size_t index, int generation);

    std::shared_ptr<capture::WindowSource> source_;
    std::vector<capture::CapturableWindow> windows_;
    std::map<std::uint32_t, QImage> thumbs_;
    std::optional<QString> problem_;
    bool loading_ = true;
    bool loadedOnce_ = false;
    int generation_ = 0;

    QLabel* problemText_;
    QWidget* problemRow_;
    QProgressBar* spinner_;
    QLabel* empty_;
    QScrollArea* scroll_;
    QGridLayout* grid_;
    std::map<std::uint32_t, QPushButton*> tiles_;
};

}  // namespace app::tabs
