#pragma once
// The two sheets through which a window of another application becomes a background or a presenter
// slide: the picker (small stills of the open windows) and the crop sheet. A view that offers them
// keeps one WindowSheets: `openPicker` is its "the picker is open", `openCrop` its "the crop sheet of
// this background is open". A picked window is saved through the Pipeline as a background, or as a
// slide when `asSlide`; a browser window opens its crop sheet by itself. Main thread.

#include "capture/WindowSource.h"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <string>

class QDialog;
class QVBoxLayout;
class QWidget;

namespace platform {
class DispatchQueue;
class PixelBuffer;
}  // namespace platform

namespace pipeline {
class Pipeline;
}

namespace app::tabs {

class WindowPickerSheet;
class WindowCropSheet;

class WindowSheets : public QObject {
    Q_OBJECT
public:
    WindowSheets(pipeline::Pipeline& pipeline, bool asSlide, QWidget* host);

    void openPicker();
    // The crop sheet of window background `id`; nothing when no window background has that id.
    void openCrop(const std::string& id);

    // The sheets open now (none when closed).
    WindowPickerSheet* picker() const;
    WindowCropSheet* cropSheet() const;
    // The id whose crop sheet is open, empty when none.
    const std::string& cropping() const { return cropping_; }

    // The picker's pick: saved as a background or slide; a browser's crop sheet follows 0.3 s later.
    void handlePick(const capture::CapturableWindow& window, const QImage& tile);

signals:
    void cropSheetOpened();

private:
    pipeline::Pipeline& pipeline_;
    bool asSlide_;
    QWidget* host_;
    QPointer<WindowPickerSheet> picker_;
    QPointer<WindowCropSheet> crop_;
    std::string cropping_;
};

namespace windowsheets {

// Where the sheets ask the window system (it may take a while): one queue that is never torn down.
platform::DispatchQueue& work();
// A copy of an opaque BGRA picture.
QImage toImage(const platform::PixelBuffer& picture);
// A sheet's column (20 points of padding, 12 between items) headed by its bold title.
QVBoxLayout* column(QDialog& sheet, const QString& title);

}  // namespace windowsheets

}  // namespace app::tabs
