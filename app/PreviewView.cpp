/*
 * Shows a picture scaled to the widget and layers the cut guide, the selection outline, the people
 * boxes and the rounded corners over it. Setters and polled sources store their data and schedule
 * a repaint, so paintEvent draws from state already held, apart from the outline, which it asks
 * for on each paint. Mouse, wheel, gesture and key events are translated into calls on one
 * PreviewPress, which exists only while a filter state is set. Size and mirroring must reach it
 * before a press, gesture or scroll is interpreted. A separate small widget holds one child at a
 * fixed aspect ratio.
 */
#include "app/PreviewView.h"

#include "app/PreviewPicture.h"
#include "app/PreviewPress.h"
#include "pipeline/FilterState.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace app {

namespace {
constexpr qreal kCorner = 10;
}

PreviewView::PreviewView(QWidget* parent)
    : QWidget(parent)
{
    // Qt no longer clears the background for this widget, so paintEvent has to cover the whole
    // rect itself, with the picture or with black.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setObjectName(QStringLiteral("preview"));
    // Integer division gives 83 ms. The timer is only set up here; setPeopleSource starts and
    // stops it.
    peopleTimer_.setInterval(1000 / 12);
    connect(&peopleTimer_, &QTimer::timeout, this, &PreviewView::pollPeople);
}

PreviewView::~PreviewView()
{
    // The overlays are children, deleted by ~QWidget after overlays_ is gone: their `destroyed` must not
    // reach it.
    for (const Overlay& o : overlays_)
        disconnect(o.widget, &QObject::destroyed, this, nullptr);
    // The application filter is installed only while filters_ is set, so it is taken off under the
    // same condition.
    if (filters_)
        qApp->removeEventFilter(this);
}

// Passing null returns the view to showing only. The view keeps a plain pointer and PreviewPress a
// reference, so a filter state must stay alive until it has been replaced here or the view is
// gone.
void PreviewView::setFilterState(pipeline::FilterState* filters)
{
    if (filters_) {
        // Drops the old state's connections to this view; otherwise a state that was swapped out
        // would go on causing repaints.
        disconnect(filters_, nullptr, this, nullptr);
        qApp->removeEventFilter(this);
    }
    filters_ = filters;
    press_.reset();
    if (!filters_)
        return;
    press_ = std::make_unique<PreviewPress>(*filters_);
    // Without a focus policy the widget would not take part in click focus, and keyPressEvent
    // needs focus to receive Delete.
    setFocusPolicy(Qt::ClickFocus);
    connect(filters_, &pipeline::FilterState::outlineChanged, this, qOverload<>(&QWidget::update));
    qApp->installEventFilter(this);
}

void PreviewView::setMirrored(bool on)
{
    if (mirrored_ == on)
        return;
    mirrored_ = on;
    // The mirroring is baked into the scaled copy, so that copy must be made again. The guide,
    // outline and boxes apply mirrored_ while painting and need only the update.
    paintedStale_ = true;
    update();
}

void PreviewView::setPicture(const QImage& picture)
{
    picture_ = picture;
    // A new picture usually leaves the pixel size unchanged, so the size check in paintedPicture
    // would not notice it without this flag.
    paintedStale_ = true;
    // Counts pictures handed in, not paints: two pictures set before Qt gets round to painting
    // count as two.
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
    // Testing the old state as well repaints once when the guide is switched off, which erases it.
    // Going from hidden to hidden costs no paint.
    if (was || now)
        update();
}

void PreviewView::paintCutGuide(QPainter& p) const
{
    if (!guide_.sidesShown)
        return;
    p.save();
    if (mirrored_) {
        // Together these map x to width - x: in a view 400 wide, a guide point at 100 is drawn at
        // 300.
        p.translate(width(), 0);
        p.scale(-1, 1);
    }
    p.setPen(Qt::NoPen);
    for (const QRectF& side : guide_.sides)
        p.fillRect(side, QColor::fromRgbF(0, 0, 0, 0.55f));
    // The border lies inside the frame, as a layer's border does.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.9f), 2));
    // A pen 2 wide reaches 1 to either side of its path, so moving the path in by 1 keeps the
    // whole line within the frame.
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
        // With the origin at the hint's centre, the flip turns the text about its own middle. It
        // undoes the mirroring above, so the letters read the right way round without the hint
        // moving.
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
    // Polling at once shows a new source's boxes without waiting for a tick, and clears the old
    // boxes when the source was removed and the timer no longer runs.
    pollPeople();
}

void PreviewView::pollPeople()
{
    // No source and a source that returns nothing both become an empty list, so the boxes
    // disappear when Assign mode ends. The comparison below keeps an unchanged poll from
    // repainting or emitting.
    auto boxes = people_ ? people_() : std::nullopt;
    std::vector<facetta::PersonBox> next = boxes ? std::move(*boxes) : std::vector<facetta::PersonBox>{};
    if (next != boxes_) {
        boxes_ = std::move(next);
        update();
        emit peopleBoxesChanged();
    }
}

QRectF PreviewView::boxRect(const QRectF& box, QSizeF size, bool mirrored)
{
    // Mirroring swaps the edges, so the new left edge is measured from the old right one. A box
    // from 0.1 to 0.3 in a view 1000 wide starts at 700 when mirrored and is still 200 wide.
    const qreal x = mirrored ? 1 - box.right() : box.left();
    return {x * size.width(), box.top() * size.height(), box.width() * size.width(), box.height() * size.height()};
}

// The cached copy is held in device pixels: a 400 by 300 view at a ratio of 2 gets an 800 by 600
// image, which the ratio set on it makes Qt draw at 400 by 300. A resize therefore shows up as a
// size mismatch and rebuilds the copy without the stale flag.
const QImage& PreviewView::paintedPicture()
{
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (picture_.isNull() || pixels.isEmpty()) {
        // A null image has size 0 by 0 and cannot match a non-empty target, so the next usable
        // picture or size is scaled afresh.
        painted_ = QImage();
        return painted_;
    }
    if (paintedStale_ || painted_.size() != pixels) {
        painted_ = scaledPreviewPicture(picture_, pixels, mirrored_, std::move(painted_));
        painted_.setDevicePixelRatio(dpr);
        paintedStale_ = false;
    }
    return painted_;
}

void PreviewView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The picture is scaled once per picture: a paint only copies it.
    const QImage& picture = paintedPicture();
    if (picture.isNull())
        p.fillRect(rect(), Qt::black);
    else
        p.drawImage(QPointF(0, 0), picture);
    p.setRenderHint(QPainter::Antialiasing);
    paintCutGuide(p);
    paintOutline(p);
    if (!boxes_.empty()) {
        const QColor green = QColor::fromRgbF(0.2f, 0.78f, 0.35f);
        const QColor grey = QColor::fromRgbF(0.72f, 0.72f, 0.72f);
        // The painter still has its default empty brush here, because both helpers above restore
        // what they change, so the boxes are drawn as outlines only. The shadow is 8 wide under a
        // line of 4, which leaves 2 dark on either side.
        for (const auto& box : boxes_) {
            const QRectF r = boxRect(box.rect, size(), mirrored_);
            // A soft dark shadow keeps the outline readable on any picture.
            p.setPen(QPen(QColor(0, 0, 0, 110), 8));
            p.drawRoundedRect(r, kCorner, kCorner);
            p.setPen(QPen(box.on ? green : grey, 4));
            p.drawRoundedRect(r, kCorner, kCorner);
        }
    }
    // Rounded corners: what lies outside the rounded shape is covered with the window's colour, which
    // costs far less than clipping every paint to the shape.
    p.setPen(Qt::NoPen);
    // This has to come last, so that the guide, outline and boxes are cut off at the corners along
    // with the picture.
    p.fillPath(corners_, palette().window());
}

void PreviewView::addOverlay(QWidget* overlay, Qt::Alignment alignment, QMargins margin)
{
    // Qt hides a widget when it is given a new parent, so showing the overlay is left to the
    // caller. The Show event then comes through eventFilter and places it again.
    overlay->setParent(this);
    overlay->installEventFilter(this);
    overlays_.push_back({overlay, alignment, margin});
    // An overlay may be deleted by its owner at any time: the next placing must not reach it.
    connect(overlay, &QObject::destroyed, this, [this](QObject* gone) {
        // Only the address is compared, as the object is already being destroyed.
        std::erase_if(overlays_, [gone](const Overlay& o) { return o.widget == gone; });
    });
    placeOverlays();
}

void PreviewView::setOverlayPlace(QWidget* overlay, Qt::Alignment alignment, QMargins margin)
{
    for (auto& o : overlays_)
        if (o.widget == overlay && (o.alignment != alignment || o.margin != margin)) {
            o.alignment = alignment;
            o.margin = margin;
            placeOverlays();
        }
}

void PreviewView::removeOverlay(QWidget* overlay)
{
    // Only the bookkeeping ends here: the widget stays a child of the view, at its last geometry,
    // and is neither hidden nor deleted. An overlay that was not registered is left untouched.
    const auto n = std::erase_if(overlays_, [overlay](const Overlay& o) { return o.widget == overlay; });
    if (!n)
        return;
    overlay->removeEventFilter(this);
    disconnect(overlay, &QObject::destroyed, this, nullptr);
}

void PreviewView::paintOutline(QPainter& p) const
{
    if (!filters_)
        return;
    const QPainterPath path = filters_->outlinePath(QSizeF(size()));
    if (path.isEmpty())
        return;
    p.save();
    // Drawn in picture coordinates under the picture's own mirroring.
    if (mirrored_) {
        p.translate(width(), 0);
        p.scale(-1, 1);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgbF(0.94f, 0.66f, 0.23f), 2));
    p.drawPath(path);
    p.restore();
}

bool PreviewView::endsAssignMode(QObject* watched, QEvent* event)
{
    if (!filters_ || !filters_->peopleMode())
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !widget->isWindow() || widget != window())
        return false;
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        filters_->endAssignMode();
        return true;  // swallowed
    }
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint here = mapFrom(widget, mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && !rect().contains(here))
            filters_->endAssignMode();  // and the click goes on to its target
    }
    return false;
}

bool PreviewView::eventFilter(QObject* watched, QEvent* event)
{
    // Key and mouse events reach the window before its children, once each.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress) &&
        endsAssignMode(watched, event))
        return true;
    // A LayoutRequest can mean a new size hint, so the overlay is placed around it again. While a
    // filter state is set, such an event arrives twice, through the application and through the
    // overlay's own filter; placing twice gives the same geometry.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        for (const auto& o : overlays_)
            if (o.widget == watched)
                placeOverlays();
    return QWidget::eventFilter(watched, event);
}

bool PreviewView::event(QEvent* event)
{
    // Pinch and rotate where the platform sends them; the handles and the wheel work without.
    if (press_ && event->type() == QEvent::NativeGesture) {
        auto* g = static_cast<QNativeGestureEvent*>(event);
        // Resizing and setMirrored do not inform press_, so the handlers that start an interaction
        // pass the current values first. Drag and release go on with those from the press.
        press_->setView(QSizeF(size()), mirrored_);
        using Phase = PreviewPress::Phase;
        switch (g->gestureType()) {
        case Qt::BeginNativeGesture: gesture_ = 0; return true;
        case Qt::ZoomNativeGesture:
        case Qt::RotateNativeGesture: {
            const bool zoom = g->gestureType() == Qt::ZoomNativeGesture;
            // The first zoom or rotation after a begin event finds gesture_ at 0 and is reported
            // as began; later ones are changed. A pinch thus runs 0, began, 1, changed, and the
            // end event reports ended and returns to 0.
            const Phase phase = gesture_ ? Phase::changed : Phase::began;
            gesture_ = zoom ? 1 : 2;
            if (zoom)
                press_->pinch(phase, g->value());
            else
                press_->rotate(phase, g->value());
            update();
            return true;
        }
        case Qt::EndNativeGesture:
            if (gesture_ == 1)
                press_->pinch(Phase::ended, 0);
            else if (gesture_ == 2)
                press_->rotate(Phase::ended, 0);
            gesture_ = 0;
            return true;
        default: break;
        }
    }
    return QWidget::event(event);
}

void PreviewView::mousePressEvent(QMouseEvent* event)
{
    if (!press_ || event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Taking focus is what lets a following Backspace or Delete reach this view.
    setFocus(Qt::MouseFocusReason);
    press_->setView(QSizeF(size()), mirrored_);
    // Shift-drag pans a zoomed slide (window managers often keep Alt-drag for themselves).
    press_->press(event->position(), event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier),
                  double(event->timestamp()) / 1000);
    update();
}

void PreviewView::mouseMoveEvent(QMouseEvent* event)
{
    // A move event carries no single button, so the held buttons are tested instead.
    if (!press_ || !(event->buttons() & Qt::LeftButton))
        return QWidget::mouseMoveEvent(event);
    press_->drag(event->position());
    update();
}

void PreviewView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!press_ || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    press_->release(event->position(), double(event->timestamp()) / 1000);
    update();
}

void PreviewView::wheelEvent(QWheelEvent* event)
{
    if (press_) {
        press_->setView(QSizeF(size()), mirrored_);
        // A trackpad gives points; a wheel gives notches of 120.
        const bool precise = !event->pixelDelta().isNull();
        // One notch of 120 becomes 1.0, and a finer wheel step of 30 becomes 0.25.
        const double dy = precise ? event->pixelDelta().y() : event->angleDelta().y() / 120.0;
        if (press_->scroll(dy, precise, event->position())) {
            event->accept();
            update();
            return;
        }
    }
    // QWidget ignores the wheel event, which passes it on to the parent, such as a scroll area
    // around the view.
    QWidget::wheelEvent(event);
}

void PreviewView::keyPressEvent(QKeyEvent* event)
{
    // deleteKey changes the filter state, so it is asked last and only for these two keys. If it
    // removed nothing, the key goes on to the base class.
    if (press_ && (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) && press_->deleteKey()) {
        event->accept();
        update();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PreviewView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    QPainterPath outside;
    outside.addRect(QRectF(rect()));
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCorner, kCorner);
    // Built once per size, since every paint uses it.
    corners_ = outside.subtracted(shape);
    refreshCutGuide();
    placeOverlays();
    // Emitted last, so listeners find the guide and the overlays already fitted to the new size.
    emit resized();
}

void PreviewView::placeOverlays()
{
    for (const auto& o : overlays_) {
        const QRect area = rect().marginsRemoved(o.margin);
        if (!o.alignment) {
            o.widget->setGeometry(area);
            continue;
        }
        // An overlay larger than the space inside its margins is cut down to it. An axis without
        // an alignment flag keeps the centred position computed next.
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
    // At an aspect of 16:9, a width of 960 asks for 540; a narrow width falls back to the minimum
    // height.
    return std::max(minimumHeight(), int(std::lround(width / aspect_)));
}

QSize AspectBox::sizeHint() const
{
    return {960, heightForWidth(960)};
}

// Tries the full width first and lets the height decide only when that is too tall. An area of
// 1000 by 450 at 16:9 would need about 562, so it becomes 800 by 450, starting 100 from the left.
// The aspect must not be zero.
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
    // The child is in no layout, so this is what gives it its geometry.
    child_->setGeometry(fit(rect(), aspect_));
}

}  // namespace app
