/*
 * Turns a picked window into a saved background or slide and, for browser windows, leads on to
 * cropping it. A pick closes the picker, is stored through the pipeline, and the id that comes
 * back opens the crop sheet after a short delay. The crop sheet's result is written back under
 * that same id. Both sheets delete themselves on close, so the guarded pointers to them double as
 * the "is open" state.
 */
#include "app/tabs/WindowSheets.h"

#include "app/tabs/WindowCropSheet.h"
#include "app/tabs/WindowPickerSheet.h"
#include "capture/WindowPick.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PresenterSlides.h"
#include "pipeline/WindowBackgrounds.h"
#include "platform/DispatchQueue.h"
#include "platform/PixelBuffer.h"

#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace app::tabs {

namespace windowsheets {

platform::DispatchQueue& work()
{
    static auto* queue = new platform::DispatchQueue("quillora.windowsheets", platform::QoS::userInitiated);
    return *queue;
}

QImage toImage(const platform::PixelBuffer& picture)
{
    // This QImage only borrows the buffer's memory, so the deep copy is what lets the result
    // outlive `picture`. The stride is passed because rows may carry padding.
    return QImage(picture.data(), picture.width(), picture.height(), qsizetype(picture.bytesPerRow()),
                  QImage::Format_RGB32)
        .copy();
}

QVBoxLayout* column(QDialog& sheet, const QString& title)
{
    auto* column = new QVBoxLayout(&sheet);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* heading = new QLabel(title, &sheet);
    QFont big = heading->font();
    big.setPointSizeF(big.pointSizeF() + 4);
    big.setBold(true);
    heading->setFont(big);
    column->addWidget(heading);
    return column;
}

}  // namespace windowsheets

WindowSheets::WindowSheets(pipeline::Pipeline& pipeline, bool asSlide, QWidget* host)
    : QObject(host)
    , pipeline_(pipeline)
    , asSlide_(asSlide)
    , host_(host)
{
}

WindowPickerSheet* WindowSheets::picker() const
{
    return picker_.data();
}

WindowCropSheet* WindowSheets::cropSheet() const
{
    return crop_.data();
}

void WindowSheets::openPicker()
{
    // One picker at a time: a second call leaves the open one alone.
    if (picker_)
        return;
    picker_ = new WindowPickerSheet(pipeline_.windows().sharedSource(), host_);
    picker_->setAttribute(Qt::WA_DeleteOnClose);
    connect(picker_, &WindowPickerSheet::picked, this,
            [this](const capture::CapturableWindow& window, const QImage& tile) { handlePick(window, tile); });
    picker_->open();
}

void WindowSheets::handlePick(const capture::CapturableWindow& window, const QImage& tile)
{
    if (picker_) {
        picker_->accept();
        // Deletion waits for the event loop, so `window` and `tile` stay usable below even if the
        // picker owns them.
        picker_->deleteLater();
    }
    capture::WindowPick pick;
    pick.bundleID = window.bundleID;
    pick.app = window.app.empty() ? "Window" : window.app;
    pick.title = window.title.value_or("");
    pick.windowID = window.windowID;
    pick.restoreToken = window.restoreToken;
    const QImage* picture = tile.isNull() ? nullptr : &tile;
    const auto id = asSlide_ ? pipeline_.slides().addWindowSlide(pick, picture)
                             : pipeline_.windows().addWindowBackground(pick, picture);
    // Without an id nothing was saved, and without a browser bar height there is no crop step.
    if (!id || !capture::browserBarHeight(pick.bundleID))
        return;
    // The crop sheet follows once the picker has gone.
    QPointer<WindowSheets> self(this);
    // The id is copied because the local optional is gone when the timer fires.
    QTimer::singleShot(300, this, [self, id = *id] {
        if (self)
            self->openCrop(id);
    });
}

void WindowSheets::openCrop(const std::string& id)
{
    const pipeline::PresenterSlides::SavedBackground* entry = pipeline_.slides().findBackground(id);
    if (!entry || !entry->window || crop_)
        return;
    // Set before the signal below, so its receivers can already read `cropping()`.
    cropping_ = id;
    crop_ = new WindowCropSheet(*entry->window, pipeline_.windows().sharedSource(), host_);
    crop_->setAttribute(Qt::WA_DeleteOnClose);
    connect(crop_, &WindowCropSheet::finished, this, [this, id](std::optional<QRectF> crop) {
        cropping_.clear();
        pipeline_.windows().setWindowCrop(id, crop);
    });
    // Closed any other way: nothing is stored.
    connect(crop_, &QObject::destroyed, this, [this] { cropping_.clear(); });
    crop_->open();
    emit cropSheetOpened();
}

}  // namespace app::tabs
