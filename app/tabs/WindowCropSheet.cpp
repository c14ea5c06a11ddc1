/*
 * Shows a still of one window and lets the user set a crop box on it by mouse or button. The sheet
 * owns the box, the still and the window's size; the area draws them and sends drags back through
 * `setBox`, which repaints. Listing the window and taking its still run on a work queue, and the
 * result comes back to the main thread in `stillLoaded`. Until then the box can already be dragged
 * and confirmed.
 */
#include "app/tabs/WindowCropSheet.h"

#include "app/tabs/WindowSheets.h"
#include "capture/WindowBackground.h"
#include "platform/DispatchQueue.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace app::tabs {

WindowCropSheet::WindowCropSheet(capture::WindowPick pick, std::shared_ptr<capture::WindowSource> source,
                                 QWidget* parent)
    : QDialog(parent)
    , pick_(std::move(pick))
    , source_(std::move(source))
{
    setObjectName(QStringLiteral("windowCrop"));
    setWindowTitle(QStringLiteral("Crop"));
    setFixedWidth(720);
    // Reads `pick_`, since the parameter `pick` has been moved from by now.
    auto* column = windowsheets::column(*this, QString::fromStdString("Crop " + pick_.app));
    auto* what = new QLabel(QStringLiteral(
                                "Drag the box or its edges. Only what is inside shows in your background."),
                            this);
    what->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    column->addWidget(what);
    area_ = new WindowCropArea(*this);
    area_->setFixedHeight(380);
    column->addWidget(area_);

    auto* buttons = new QHBoxLayout;
    if (const auto bar = capture::browserBarHeight(pick_.bundleID); bar && *bar > 0) {
        hideBar_ = new QPushButton(QStringLiteral("Hide browser bar"), this);
        // Before the window's size is known the bar's share of it is not either.
        hideBar_->setEnabled(false);
        // The bar's height is fixed here, but the window's height is read at the click, after the
        // still's arrival has set it.
        connect(hideBar_, &QPushButton::clicked, this,
                [this, height = *bar] { setBox(windowcrop::hideBrowserBar(height, winSize_.height())); });
        buttons->addWidget(hideBar_);
    }
    whole_ = new QPushButton(QStringLiteral("Whole window"), this);
    connect(whole_, &QPushButton::clicked, this, [this] { setBox({0, 0, 1, 1}); });
    buttons->addWidget(whole_);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(cancel, &QPushButton::clicked, this, &WindowCropSheet::reject);
    buttons->addWidget(cancel);
    done_ = new QPushButton(QStringLiteral("Done"), this);
    done_->setDefault(true);
    connect(done_, &QPushButton::clicked, this, [this] {
        // The crop is worked out before the dialog closes, so the value sent doesn't depend on
        // what `accept()` sets off. This `finished` hides the one `QDialog` has, so the crop is
        // what its listeners get.
        const auto crop = windowcrop::doneCrop(box_);
        accept();
        emit finished(crop);
    });
    buttons->addWidget(done_);
    column->addLayout(buttons);

    // A crop chosen earlier is the starting box; otherwise the box covers the whole window.
    if (pick_.crop)
        box_ = *pick_.crop;
    loadStill();
}

// Escape and closing the dialog also come through here, not just "Cancel", so `cancelled` is sent
// for them too.
void WindowCropSheet::reject()
{
    emit cancelled();
    QDialog::reject();
}

void WindowCropSheet::setBox(const QRectF& box)
{
    box_ = box;
    area_->update();
}

void WindowCropSheet::loadStill()
{
    // The dialog may be gone before the work ends. The task holds its own copies of the source and
    // the pick, and the pointer is looked at only back on the main thread.
    QPointer<WindowCropSheet> self(this);
    windowsheets::work().async([self, source = source_, pick = pick_] {
        const auto listing = capture::WindowBackground::listWindows(*source);
        if (listing.refused)
            return;  // the area stays without a picture
        const capture::CapturableWindow* window = capture::findWindow(pick, listing.windows);
        // Nothing is posted in this case, so the size stays unknown and "Hide browser bar" stays
        // disabled.
        if (!window)
            return;
        std::string error;
        auto still = capture::WindowBackground::snapshot(*source, *window, 1400, error);
        // A failed snapshot gives a null image, but the window's size is still posted: the area
        // then has the right shape and the bar button works.
        QImage picture = still ? windowsheets::toImage(*still) : QImage();
        platform::postToMain([self, size = window->frame, picture = std::move(picture)]() mutable {
            if (self)
                self->stillLoaded(size, std::move(picture));
        });
    });
}

void WindowCropSheet::stillLoaded(QSizeF windowSize, QImage still)
{
    winSize_ = windowSize;
    sizeKnown_ = true;
    if (hideBar_)
        hideBar_->setEnabled(true);
    still_ = std::move(still);
    area_->update();
}

// ---------------------------------------------------------------------- the area

WindowCropArea::WindowCropArea(WindowCropSheet& sheet)
    : QWidget(&sheet)
    , sheet_(sheet)
{
    setObjectName(QStringLiteral("windowCropArea"));
    setMouseTracking(false);
}

QRectF WindowCropArea::fit() const
{
    // Before the window's size arrives, `winSize_` is 1 by 1, so the box is shown on a square.
    const QSizeF picture = sheet_.still_.isNull() ? sheet_.winSize_ : QSizeF(sheet_.still_.size());
    return windowcrop::fitRect(QSizeF(size()), picture);
}

void WindowCropArea::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), QColor(0, 0, 0, 102));
    const QRectF r = fit();
    if (!sheet_.still_.isNull())
        p.drawImage(r, sheet_.still_);
    const QRectF b = windowcrop::boxOnScreen(sheet_.box_, r);
    QPainterPath shade;
    // With the odd-even rule the part covered by both rectangles is left out, so the shade falls
    // on the picture around the box and not inside it.
    shade.setFillRule(Qt::OddEvenFill);
    shade.addRect(r);
    shade.addRect(b);
    p.fillPath(shade, QColor(0, 0, 0, 140));
    p.setPen(QPen(QColor::fromRgbF(0.94f, 0.66f, 0.23f), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(b);
}

void WindowCropArea::mousePressEvent(QMouseEvent* event)
{
    const QRectF r = fit();
    // Box, edge and press point are frozen for the whole drag; the edge isn't chosen again as the
    // pointer passes other edges.
    drag_ = Drag{sheet_.box_, windowcrop::dragChoice(event->position(), sheet_.box_, r), event->position()};
}

void WindowCropArea::mouseMoveEvent(QMouseEvent* event)
{
    if (!drag_)
        return;
    // Hands over the box from the press, not the current one, because `dragBox` works with the
    // full distance from there.
    sheet_.setBox(windowcrop::dragBox(drag_->start, drag_->edge, drag_->from, event->position(), fit()));
}

void WindowCropArea::mouseReleaseEvent(QMouseEvent*)
{
    drag_.reset();
}

}  // namespace app::tabs
