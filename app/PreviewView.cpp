#include "app/PreviewView.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace app {

namespace {
constexpr qreal kCorner = 10;
}

PreviewView::PreviewView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setObjectName(QStringLiteral("preview"));
    peopleTimer_.setInterval(1000 / 12);
    connect(&peopleTimer_, &QTimer::timeout, this, &PreviewView::pollPeople);
}

void PreviewView::setMirrored(bool on)
{
    if (mirrored_ == on)
        return;
    mirrored_ = on;
    update();
}

void PreviewView::setPicture(const QImage& picture)
{
    picture_ = picture;
    ++shown_;
    update();
}

void PreviewView::setCutGuideSource(CutGuideSource source)
{
    guideSource_ = std::move(source);
    refreshCutGuide();
}

void PreviewView::refreshCutGuide()
{
    pipeline::CutGuideLayout next = guideSource_ ? guideSource_(QSizeF(size())) : pipeline::CutGuideLayout{};
    const bool was = guide_.sidesShown, now = next.sidesShown;
    guide_ = next;
    if (was || now)
        update();
}

void PreviewView::paintCutGuide(QPainter& p) const
{
    if (!guide_.sidesShown)
        return;
    p.save();
    if (mirrored_) {
        p.translate(width(), 0);
        p.scale(-1, 1);
    }
    p.setPen(Qt::NoPen);
    for (const QRectF& side : guide_.sides)
        p.fillRect(side, QColor::fromRgbF(0, 0, 0, 0.55f));
    // The border lies inside the frame, as a layer's border does.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.9f), 2));
    p.drawRect(guide_.frame.adjusted(1, 1, -1, -1));
    QFont font = this->font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    p.setPen(QColor::fromRgbF(1, 1, 1, 0.9f));
    const QString text = QString::fromUtf8(pipeline::cutHintText);
    // Our fonts may run wider than the hint's box: the text keeps its own width, centred on it.
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text) + 2;
    for (const auto& hint : guide_.hints) {
        if (!hint.shown)
            continue;
        p.save();
        p.translate(hint.rect.center());
        if (hint.flipped)
            p.scale(-1, 1);
        const qreal w = std::max(hint.rect.width(), textWidth);
        p.drawText(QRectF(-w / 2, -hint.rect.height() / 2, w, hint.rect.height()), Qt::AlignCenter, text);
        p.restore();
    }
    p.restore();
}

void PreviewView::setPeopleSource(PeopleSource source)
{
    people_ = std::move(source);
    if (people_)
        peopleTimer_.start();
    else
        peopleTimer_.stop();
    pollPeople();
}

void PreviewView::pollPeople()
{
    auto boxes = people_ ? people_() : std::nullopt;
    std::vector<facetta::PersonBox> next = boxes ? std::move(*boxes) : std::vector<facetta::PersonBox>{};
    if (next != boxes_) {
        boxes_ = std::move(next);
        update();
    }
}

QRectF PreviewView::boxRect(const QRectF& box, QSizeF size, bool mirrored)
{
    const qreal x = mirrored ? 1 - box.right() : box.left();
    return {x * size.width(), box.top() * size.height(), box.width() * size.width(), box.height() * size.height()};
}

void PreviewView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kCorner, kCorner);
    p.setClipPath(clip);
    p.fillRect(rect(), Qt::black);
    if (!picture_.isNull()) {
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (mirrored_) {
            p.translate(width(), 0);
            p.scale(-1, 1);
        }
        p.drawImage(QRectF(rect()), picture_);
        p.restore();
    }
    paintCutGuide(p);
    if (!boxes_.empty()) {
        const QColor green = QColor::fromRgbF(0.2f, 0.78f, 0.35f);
        const QColor grey = QColor::fromRgbF(0.72f, 0.72f, 0.72f);
        for (const auto& box : boxes_) {
            const QRectF r = boxRect(box.rect, size(), mirrored_);
            // A soft dark shadow keeps the outline readable on any picture.
            p.setPen(QPen(QColor(0, 0, 0, 110), 8));
            p.drawRoundedRect(r, kCorner, kCorner);
            p.setPen(QPen(box.on ? green : grey, 4));
            p.drawRoundedRect(r, kCorner, kCorner);
        }
    }
}

void PreviewView::addOverlay(QWidget* overlay, Qt::Alignment alignment, QMargins margin)
{
    overlay->setParent(this);
    overlay->installEventFilter(this);
    overlays_.push_back({overlay, alignment, margin});
    placeOverlays();
}

bool PreviewView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        for (const auto& o : overlays_)
            if (o.widget == watched)
                placeOverlays();
    return QWidget::eventFilter(watched, event);
}

void PreviewView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refreshCutGuide();
    placeOverlays();
}

void PreviewView::placeOverlays()
{
    for (const auto& o : overlays_) {
        const QRect area = rect().marginsRemoved(o.margin);
        if (!o.alignment) {
            o.widget->setGeometry(area);
            continue;
        }
        const QSize hint = o.widget->sizeHint().boundedTo(area.size());
        int x = area.left() + (area.width() - hint.width()) / 2;
        int y = area.top() + (area.height() - hint.height()) / 2;
        if (o.alignment & Qt::AlignLeft)
            x = area.left();
        if (o.alignment & Qt::AlignRight)
            x = area.right() + 1 - hint.width();
        if (o.alignment & Qt::AlignTop)
            y = area.top();
        if (o.alignment & Qt::AlignBottom)
            y = area.bottom() + 1 - hint.height();
        o.widget->setGeometry(QRect(QPoint(x, y), hint));
    }
}

// ---------------------------------------------------------------------------- AspectBox

AspectBox::AspectBox(QWidget* child, qreal aspect, int minimumHeight, QWidget* parent)
    : QWidget(parent)
    , child_(child)
    , aspect_(aspect)
{
    child_->setParent(this);
    setMinimumHeight(minimumHeight);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int AspectBox::heightForWidth(int width) const
{
    return std::max(minimumHeight(), int(std::lround(width / aspect_)));
}

QSize AspectBox::sizeHint() const
{
    return {960, heightForWidth(960)};
}

QRect AspectBox::fit(const QRect& area, qreal aspect)
{
    int w = area.width();
    int h = int(std::lround(w / aspect));
    if (h > area.height()) {
        h = area.height();
        w = int(std::lround(h * aspect));
    }
    return {area.left() + (area.width() - w) / 2, area.top(), w, h};
}

void AspectBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    child_->setGeometry(fit(rect(), aspect_));
}

}  // namespace app
