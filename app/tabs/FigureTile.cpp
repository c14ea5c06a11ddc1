/*
 * Paints a fixed-height picture area with a caption below it and keeps up to two child views over
 * that area. A mounted picture view takes the place of the stored image, and the figure icon is
 * drawn when there is neither. Both mounting calls share one helper that replaces the old view,
 * restacks and lays out again. The size hint and the painting use the same caption font, so the
 * reserved height matches the drawn text.
 */
#include "app/tabs/FigureTile.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>

namespace app::tabs {

namespace {

constexpr int kGap = 3;
constexpr int kRadius = 8;

// Two points below the widget's font but not under 7: 13 gives 11, and 8 gives 7.
QFont captionFont(const QWidget* w)
{
    QFont f = w->font();
    f.setPointSizeF(std::max(7.0, f.pointSizeF() - 2));
    return f;
}

}  // namespace

FigureTile::FigureTile(std::optional<QImage> picture, bool dimmed, const QString& title, QIcon figure,
                       QWidget* parent)
    : QAbstractButton(parent)
    , picture_(std::move(picture))
    , dimmed_(dimmed)
    , title_(title)
    , figure_(std::move(figure))
{
    // An optional holding a null image counts as no picture, so hasPicture() and the painting
    // agree on showing the figure.
    if (picture_ && picture_->isNull())
        picture_.reset();
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(title);
}

void FigureTile::adopt(QWidget*& slot, QWidget* view)
{
    // The slot is a reference to the member itself, so a null view simply empties it.
    delete slot;
    slot = view;
    if (slot) {
        slot->setParent(this);
        slot->setAttribute(Qt::WA_TransparentForMouseEvents);
        slot->show();
    }
    // The picture view lies under the overlay.
    if (pictureView_)
        pictureView_->lower();
    // Mounting does not change the tile's size, so no resize event would place the new view; the
    // handler ignores its argument, so null will do.
    resizeEvent(nullptr);
    update();
}

void FigureTile::setOverlay(QWidget* overlay)
{
    adopt(overlay_, overlay);
}

void FigureTile::setPictureView(QWidget* view)
{
    adopt(pictureView_, view);
}

void FigureTile::setOutline(int width)
{
    outline_ = width;
    update();
}

void FigureTile::setTitle(const QString& title)
{
    title_ = title;
    setAccessibleName(title);
    update();
}

QRect FigureTile::area() const
{
    return QRect(0, 0, width(), pictureHeight);
}

QSize FigureTile::sizeHint() const
{
    const QFontMetrics fm(captionFont(this));
    // Room for two lines is reserved even under a short title, which keeps the tile's height
    // independent of its text.
    return {80, pictureHeight + kGap + 2 * fm.lineSpacing()};
}

QSize FigureTile::minimumSizeHint() const
{
    return {10, sizeHint().height()};
}

QRectF FigureTile::pictureRect(const QRectF& area, QSizeF picture)
{
    const QRectF inner = area.adjusted(4, 4, -4, -4);
    if (picture.isEmpty())
        return inner;
    // Scales up as well as down: a 200 x 100 picture in a 100 x 96 area has 92 x 88 to fill,
    // becomes 92 x 46 and starts at (4, 25).
    const QSizeF fit = picture.scaled(inner.size(), Qt::KeepAspectRatio);
    return {inner.center().x() - fit.width() / 2, inner.center().y() - fit.height() / 2, fit.width(), fit.height()};
}

void FigureTile::resizeEvent(QResizeEvent*)
{
    if (pictureView_)
        pictureView_->setGeometry(area());
    if (!overlay_)
        return;
    const QSize s = overlay_->sizeHint().boundedTo(area().size());
    overlay_->setGeometry(QRect(area().center() - QPoint(s.width() / 2, s.height() / 2), s));
}

void FigureTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect a = area();
    QPainterPath clip;
    clip.addRoundedRect(a, kRadius, kRadius);
    p.save();
    p.setClipPath(clip);
    p.fillRect(a, QColor(255, 255, 255, 15));
    if (pictureView_) {
        // The view draws the picture.
    } else if (picture_) {
        p.setOpacity(dimmed_ ? 0.8 : 1);
        p.drawImage(pictureRect(a, picture_->size()), *picture_);
        p.setOpacity(1);
    } else {
        const int s = 28;
        figure_.paint(&p, QRect(a.center() - QPoint(s / 2, s / 2), QSize(s, s)), Qt::AlignCenter, QIcon::Disabled);
    }
    if (isDown())
        p.fillRect(a, QColor(255, 255, 255, 20));
    // Drops the rounded clip, which would otherwise cut away the title below the picture area.
    p.restore();
    if (outline_ > 0) {
        p.setPen(QPen(palette().color(QPalette::Highlight), outline_));
        p.setBrush(Qt::NoBrush);
        // A pen straddles its path, so insetting by half the width keeps the whole stroke inside
        // the area.
        const qreal in = outline_ / 2.0;
        p.drawRoundedRect(QRectF(a).adjusted(in, in, -in, -in), kRadius, kRadius);
    }
    // The title, centred, at most two lines.
    const QFont font = captionFont(this);
    p.setFont(font);
    p.setPen(dimmed_ ? palette().color(QPalette::PlaceholderText) : palette().color(QPalette::WindowText));
    const QFontMetrics fm(font);
    QTextLayout layout(title_, font);
    layout.beginLayout();
    std::vector<QString> lines;
    int start = 0;
    for (int i = 0; i < 2; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The line has no text range until its width is set, so this must precede textStart() and
        // textLength().
        line.setLineWidth(width());
        QString text = title_.mid(line.textStart(), line.textLength()).trimmed();
        start = line.textStart() + line.textLength();
        // When text remains after the second line, everything from that line's start is elided
        // together, so the ellipsis marks the missing rest.
        if (i == 1 && start < title_.size())
            text = fm.elidedText(title_.mid(line.textStart()).trimmed(), Qt::ElideRight, width());
        lines.push_back(text);
    }
    layout.endLayout();
    int y = a.bottom() + 1 + kGap;
    for (const auto& line : lines) {
        p.drawText(QRect(0, y, width(), fm.lineSpacing()), Qt::AlignHCenter | Qt::AlignVCenter, line);
        y += fm.lineSpacing();
    }
}

}  // namespace app::tabs
