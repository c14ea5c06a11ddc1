/*
 * Builds and paints the frame around the fit panel: a title row with a close button, and below it
 * a FitPanelView that takes the remaining height. The filter state, the art and the extra widget
 * are passed straight on to that view. The frame paints its own shadow and background, and it
 * keeps mouse presses and moves from reaching the widget beneath.
 */
#include "app/adjust/AdjustTray.h"

#include "app/adjust/FitPanelView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {

AdjustTray::AdjustTray(pipeline::FilterState& filters, const AdjustArt& art, QWidget* extras, QIcon closeIcon,
                       std::function<void()> close, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("adjustPanel"));
    // The widget is wider than the panel by the shadow strip, 314 points in all; the left margin
    // keeps the content out of that strip.
    setFixedWidth(kWidth + kShadow);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kShadow, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(12, 10, 12, 0);
    auto* title = new QLabel(QStringLiteral("Adjust"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title);
    header->addStretch(1);
    close_ = new QToolButton(this);
    close_->setObjectName(QStringLiteral("adjustClose"));
    close_->setIcon(closeIcon);
    if (closeIcon.isNull())
        close_->setText(QStringLiteral("\u2715"));
    close_->setAutoRaise(true);
    close_->setToolTip(QStringLiteral("Close"));
    // The action may be an empty std::function, and calling one throws, hence the test.
    connect(close_, &QToolButton::clicked, this, [close = std::move(close)] {
        if (close)
            close();
    });
    header->addWidget(close_);
    column->addLayout(header);

    content_ = new FitPanelView(filters, art, extras, this);
    column->addWidget(content_, 1);
}

void AdjustTray::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF panel(kShadow, 0, kWidth, height());
    // Rounded on the leading side only; the trailing side meets the window's edge.
    auto shape = [](const QRectF& r) {
        QPainterPath path;
        path.addRoundedRect(r, 12, 12);
        QPainterPath square;
        square.addRect(r.adjusted(r.width() / 2, 0, 0, 0));
        return path.united(square);
    };
    // A soft shadow a little to the left and below.
    for (int i = 10; i >= 1; --i) {
        QColor c(0, 0, 0);
        c.setAlphaF(0.5f * 0.12f);
        p.fillPath(shape(panel.translated(-3, 2).adjusted(-i, -i, i, i)), c);
    }
    p.fillPath(shape(panel), palette().color(QPalette::Window));
}

// An event left unaccepted would go on to the parent widget.
void AdjustTray::mousePressEvent(QMouseEvent* event)
{
    // The tray stays where it is, and nothing under it moves.
    event->accept();
}

void AdjustTray::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}

}  // namespace app
