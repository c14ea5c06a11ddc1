/*
 * Builds and places the small widgets over the live preview and keeps their stacking order.
 * AssignHint works out its own width, wrapped height and empty top strip; PreviewOverlays then
 * decides whether it goes beside the picture, at its top or at its bottom. Changes in FilterState
 * come in through refresh(), while preview moves, resizes and new people boxes go straight to
 * keepHintOffFaces(). Every overlay also has a slot in layers_, and restack() raises the filled
 * slots in order, so the order of the mount calls doesn't matter.
 */
#include "app/PreviewOverlays.h"

#include "app/Icons.h"
#include "app/PreviewView.h"
#include "pipeline/FilterState.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

namespace app {

namespace {
// The padding lies between the dark box and its sentence. kEdge is both the overlay margin and a
// term in the hint's position sums, so the two must stay equal.
constexpr int kHintPadX = 14, kHintPadY = 8, kEdge = 10;
}

// ----------------------------------------------------------------------------------------- the hint

AssignHint::AssignHint(QWidget* parent)
    : QWidget(parent)
    , text_(new QLabel(QString::fromLatin1(sentence), this))
{
    setObjectName(QStringLiteral("assignHint"));
    // Clicks go through to the preview: a face under the hint can still be picked.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Without word wrap the label would give no height for a width, which sizeHint() relies on.
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignCenter);
    QFont f = text_->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.08);
    text_->setFont(f);
    text_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
}

void AssignHint::keepClearOf(QWidget* corner)
{
    // Only the present corner widget may carry the filter, so the former one is let go first. Null
    // is allowed and means there is no corner to avoid.
    if (corner_)
        corner_->removeEventFilter(this);
    corner_ = corner;
    if (corner_)
        corner_->installEventFilter(this);
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

QSize AssignHint::cornerRoom() const
{
    // The default QSize is invalid, and place() reads that as "no corner". The corner widget must
    // be a descendant of the hint's parent for mapTo() to work.
    if (beside_ || !corner_ || !corner_->isVisible() || !parentWidget())
        return {};
    // QRect::right() is the last pixel inside, hence the + 1: a corner at x 10 and 100 wide has
    // right() 109 and takes 118 with the gap.
    const QRect r(corner_->mapTo(parentWidget(), QPoint(0, 0)), corner_->size());
    constexpr int gap = 8;
    return {r.right() + 1 + gap, r.bottom() + 1 + gap};
}

QSize AssignHint::sizeHint() const
{
    // As wide as the sentence wants, never wider than the preview leaves; as tall as it wraps to.
    // Centred at the top, it keeps the corner's width free on both sides; where that leaves too
    // little for the sentence, it goes below the corner instead.
    const auto [w, top] = place();
    // The label gets the box's width less the padding on both sides, the same width resizeEvent()
    // gives it; if the two differed, the sentence could wrap to more lines than there is height
    // for.
    const int textH = text_->heightForWidth(w - 2 * kHintPadX);
    return {w, top + (textH > 0 ? textH : text_->sizeHint().height()) + 2 * kHintPadY};
}

void AssignHint::setBeside(std::optional<int> width)
{
    // keepHintOffFaces() calls this on each preview move and resize, so an unchanged width returns
    // early. The new value must be stored before sizeHint() runs, since place() reads it.
    if (beside_ == width)
        return;
    beside_ = width;
    updateGeometry();
    resize(sizeHint());
}

AssignHint::Place AssignHint::place() const
{
    // The width the sentence needs on one line, with padding and 2 spare pixels. The hint gets no
    // wider than this, and no narrower than 120 even where the room is smaller.
    const int natural = text_->fontMetrics().horizontalAdvance(text_->text()) + 2 * kHintPadX + 2;
    if (beside_)
        return {std::max(120, std::min(*beside_, natural)), 0};
    const int full = parentWidget() ? parentWidget()->width() - 2 * kEdge : 600;
    const QSize corner = cornerRoom();
    // The corner's width is taken off twice because the hint is centred. With a corner of 118, a
    // 640 wide preview leaves 404 and the hint stays level with the corner; a 400 wide one leaves
    // 164, under 260, so the hint goes below the corner and may use the full 380.
    const int beside = parentWidget() ? parentWidget()->width() - 2 * std::max(kEdge, corner.width()) : full;
    constexpr int narrowest = 260;
    const bool under = corner.isValid() && beside < narrowest;
    const int room = corner.isValid() && !under ? beside : full;
    // The corner's height counts from the preview's top, but the overlay margin already moves the
    // hint down by kEdge, so that part is taken off.
    return {std::max(120, std::min(room, natural)), under ? std::max(0, corner.height() - kEdge) : 0};
}

QRect AssignHint::box() const
{
    // The strip is capped at the hint's height, so a hint that is still too short gives an empty
    // box and not one of negative height.
    return rect().adjusted(0, std::min(place().top, height()), 0, 0);
}

void AssignHint::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    text_->setGeometry(box().adjusted(kHintPadX, kHintPadY, -kHintPadX, -kHintPadY));
}

bool AssignHint::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == corner_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move ||
                               event->type() == QEvent::Show || event->type() == QEvent::Hide))
        QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));  // the preview places it again
    return QWidget::eventFilter(watched, event);
}

void AssignHint::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 166));
    p.drawRoundedRect(QRectF(box()), 8, 8);
}

// ------------------------------------------------------------------------------------- the overlays

PreviewOverlays::PreviewOverlays(PreviewView& preview, pipeline::FilterState& filters, QObject* parent)
    : QObject(parent)
    , preview_(preview)
    , filters_(filters)
{
    hint_ = new AssignHint(&preview_);
    preview_.addOverlay(hint_, Qt::AlignTop | Qt::AlignHCenter, {kEdge, kEdge, kEdge, kEdge});

    bar_ = new QWidget(&preview_);
    bar_->setObjectName(QStringLiteral("adjustBar"));
    auto* line = new QHBoxLayout(bar_);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    reset_ = new QPushButton(QStringLiteral("Reset"), bar_);
    reset_->setObjectName(QStringLiteral("resetButton"));
    reset_->setFlat(true);
    QFont caption = reset_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    caption.setWeight(QFont::DemiBold);
    reset_->setFont(caption);
    reset_->setStyleSheet(QStringLiteral("QPushButton#resetButton { color: white; background: rgba(0,0,0,140);"
                                         " border: none; border-radius: 11px; padding: 4px 9px; }"
                                         "QPushButton#resetButton:pressed { background: rgba(0,0,0,190); }"));
    reset_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    line->addWidget(reset_);
    connect(reset_, &QPushButton::clicked, &filters_, [this] { filters_.resetPositions(); });

    auto makeButton = [this, line](const char* name, const char* symbol, const char* tip) {
        auto* b = new QToolButton(bar_);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(icons::icon(symbol));
        b->setToolTip(QString::fromUtf8(tip));
        line->addWidget(b);
        return b;
    };
    undo_ = makeButton("undoButton", "arrow.uturn.backward", "Undo the last move, resize or turn (Ctrl+Z)");
    redo_ = makeButton("redoButton", "arrow.uturn.forward", "Redo (Ctrl+Shift+Z)");
    connect(undo_, &QToolButton::clicked, &filters_, &pipeline::FilterState::undo);
    connect(redo_, &QToolButton::clicked, &filters_, &pipeline::FilterState::redo);
    preview_.addOverlay(bar_, Qt::AlignBottom | Qt::AlignRight, {kEdge, kEdge, kEdge, kEdge});
    setLayer(layerAssignHint, hint_);
    setLayer(layerAdjustBar, bar_);

    using F = pipeline::FilterState;
    // The braced list compiles only while these signals all have the same signature.
    for (auto signal : {&F::peopleModeChanged, &F::selectedThingChanged, &F::canUndoChanged, &F::canRedoChanged})
        connect(&filters_, signal, this, &PreviewOverlays::refresh);
    connect(&preview_, &PreviewView::peopleBoxesChanged, this, &PreviewOverlays::keepHintOffFaces);
    connect(&preview_, &PreviewView::resized, this, &PreviewOverlays::keepHintOffFaces);
    preview_.installEventFilter(this);  // a hint beside the picture follows it along the row
    // Comes last because it uses the hint, the bar and all three buttons.
    refresh();
}

bool PreviewOverlays::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &preview_ && event->type() == QEvent::Move)
        keepHintOffFaces();
    return QObject::eventFilter(watched, event);
}

void PreviewOverlays::keepHintOffFaces()
{
    if (!filters_.peopleMode())
        return;
    // Beside the picture, where the preview's row leaves room on its leading side, the hint covers
    // nothing: on a laptop screen the preview is short and a face fills most of its height.
    constexpr int narrowestBeside = 180;
    QWidget* row = preview_.parentWidget();
    // One kEdge stays free at the row's leading side and one next to the picture. A preview at x
    // 220 leaves 200, and a hint of that full width then starts at 220 - 10 - 200 = 10.
    const int room = row ? preview_.x() - 2 * kEdge : 0;
    if (room >= narrowestBeside) {
        hint_->setBeside(room);
        const QSize size = hint_->sizeHint();
        // A narrow hint wraps to more lines; if it gets taller than the row, it goes back over the
        // picture.
        if (size.height() <= row->height()) {
            if (hint_->parentWidget() != row) {
                // The preview must stop placing the hint before the row takes it over. setParent()
                // hides a widget, which is why show() follows below.
                preview_.removeOverlay(hint_);
                hint_->setParent(row);
            }
            hint_->setGeometry(preview_.x() - kEdge - size.width(), preview_.y(), size.width(), size.height());
            hint_->show();
            hint_->raise();
            return;
        }
    }
    // Cleared before measuring, so that place() goes by the parent's width and the corner again.
    hint_->setBeside(std::nullopt);
    if (hint_->parentWidget() != &preview_) {
        hint_->setParent(&preview_);
        preview_.addOverlay(hint_, Qt::AlignTop | Qt::AlignHCenter, {kEdge, kEdge, kEdge, kEdge});
        hint_->show();
        // A widget given a new parent lands on top of its siblings, so the layer order has to be
        // set again.
        restack();
    }
    const QSizeF size = preview_.size();
    auto covered = [&](const QRect& r) {
        double area = 0;
        // Adds up the area hidden in each person's box, in view pixels and mirrored as the picture
        // is shown. Where two boxes overlap, the shared part counts twice.
        for (const auto& b : preview_.peopleBoxes()) {
            const QRectF both = QRectF(r).intersected(PreviewView::boxRect(b.rect, size, preview_.mirrored()));
            area += both.isEmpty() ? 0 : both.width() * both.height();
        }
        return area;
    };
    // The dark box as it lies at the top, and as it would lie at the bottom above the chips and
    // the Reset bar (their row's height kept free).
    const QRect box = hint_->box().translated(hint_->pos());
    // The height difference is the empty strip above the box. A 60 high hint with a 40 high box
    // has a strip of 20, so the box's top goes to 10 + 20 = 30, wherever the hint lies now.
    const QRect atTop = box.translated(0, kEdge + (hint_->height() - box.height()) - box.top());
    const int bottomRow = std::max(bar_->sizeHint().height(), 28) + kEdge;
    // In a 400 high preview with a bar of 28, bottomRow is 38 and the box's last pixel row is 351.
    // That matches the bottom margin of 48 set below; change both together.
    const QRect atBottom = atTop.translated(0, preview_.height() - kEdge - bottomRow - atTop.bottom() - 1);
    // A tie, as with no people in view, keeps the hint at the top.
    const bool below = covered(atBottom) < covered(atTop);
    if (below)
        preview_.setOverlayPlace(hint_, Qt::AlignBottom | Qt::AlignHCenter, {kEdge, kEdge, kEdge, kEdge + bottomRow});
    else
        preview_.setOverlayPlace(hint_, Qt::AlignTop | Qt::AlignHCenter, {kEdge, kEdge, kEdge, kEdge});
}

QColor PreviewOverlays::unattendedRed()
{
    static const QColor red = QColor::fromRgbF(0.84f, 0.20f, 0.13f);
    return red;
}

QString PreviewOverlays::resetTooltip(bool somethingSelected)
{
    return somethingSelected ? QStringLiteral("Put this back in its starting place")
                             : QStringLiteral("Put everything back in its starting place");
}

void PreviewOverlays::refresh()
{
    hint_->setVisible(filters_.peopleMode());
    keepHintOffFaces();
    reset_->setToolTip(resetTooltip(filters_.selectedThing().has_value()));
    const bool canUndo = filters_.canUndo(), canRedo = filters_.canRedo();
    // Undo and Redo come and go as a pair, so with only a redo left, Undo still shows but is
    // disabled.
    undo_->setVisible(canUndo || canRedo);
    redo_->setVisible(canUndo || canRedo);
    undo_->setEnabled(canUndo);
    redo_->setEnabled(canRedo);
    // Hidden buttons take no room in the layout, so the bar is fitted again after they change.
    bar_->adjustSize();
}

void PreviewOverlays::mountPrompterStrip(QWidget* strip)
{
    // As in the other mount methods, the preview gets the widget first and setLayer() then moves
    // it to its rank among those already there.
    preview_.addOverlay(strip, Qt::AlignTop | Qt::AlignRight, {kEdge, kEdge, kEdge, kEdge});
    setLayer(layerPrompterStrip, strip);
}

void PreviewOverlays::mountUnattendedBorder(QWidget* border)
{
    preview_.addOverlay(border, {});
    setLayer(layerUnattendedBorder, border);
}

void PreviewOverlays::mountPieceChips(QWidget* chips)
{
    preview_.addOverlay(chips, Qt::AlignBottom | Qt::AlignLeft, {kEdge, kEdge, kEdge, kEdge});
    setLayer(layerPieceChips, chips);
}

void PreviewOverlays::mountEmptyRoomOverlay(QWidget* overlay)
{
    preview_.addOverlay(overlay, {});
    setLayer(layerEmptyRoom, overlay);
}

void PreviewOverlays::mountPropsLoadingBadge(QWidget* badge)
{
    preview_.addOverlay(badge, Qt::AlignTop | Qt::AlignHCenter, {kEdge, kEdge, kEdge, kEdge});
    setLayer(layerPropsBadge, badge);
}

void PreviewOverlays::mountLoopPlayingBadge(QWidget* badge)
{
    preview_.addOverlay(badge, Qt::AlignTop | Qt::AlignLeft, {14, 14, 14, 14});
    setLayer(layerLoopBadge, badge);
}

void PreviewOverlays::keepInOrder(QWidget* placeholderView, QWidget* badges)
{
    // The badges are also the corner widget the hint avoids. Both widgets are only ranked here,
    // not placed.
    hint_->keepClearOf(badges);
    setLayer(layerPlaceholder, placeholderView);
    setLayer(layerStatusBadges, badges);
}

void PreviewOverlays::setLayer(Layer layer, QWidget* widget)
{
    layers_[layer] = widget;
    restack();
}

void PreviewOverlays::restack()
{
    // Each raise() goes above the one before, so the last filled slot ends on top. Slots not
    // mounted yet are null. raise() works among siblings only, so a hint beside the picture is
    // ordered within the row. Mounted widgets must still exist whenever this runs.
    for (QWidget* w : layers_)
        if (w)
            w->raise();
}

}  // namespace app
