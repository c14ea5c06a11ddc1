/*
 * Shows which source the call receives and lets the user switch it. The badges and the chip row
 * read their state from the pipeline's Sources: a click calls into Sources, whose change signals
 * lead back to StatusBadges::refresh and SourcesStrip::rebuild. The badges are updated in place,
 * while the chips are thrown away and built anew on each signal. Small free functions hold the
 * rules for badge text, camera choice and video names, so these can be used without a widget.
 * Badge measures and paints with one font and one set of spacings, which must stay in step.
 */
#include "app/SourcesStrip.h"

#include "app/Icons.h"
#include "app/Theme.h"
#include "pipeline/LiveSession.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Sources.h"

#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QToolButton>

namespace app {

CallStatus callStatusBadge(const pipeline::Source& source)
{
    using K = pipeline::Source::Kind;
    switch (source.kind) {
    case K::camera: return {"LIVE", "The call sees your camera.", CallStatus::Mark::greenDot};
    case K::video: return {"VIDEO", "The call sees the video playing here.", CallStatus::Mark::film};
    case K::none: break;
    }
    // Kind::none leaves the switch for this return, and so would a value outside the three cases,
    // so the caller gets a complete badge whatever the kind.
    return {"CAMERA OFF", "Nothing is being sent to the call.", CallStatus::Mark::greyDot};
}

// Returns a copy, so the result outlives the list. With cameras A and B listed, a last choice of B
// gives B; a last choice of C, no longer listed, falls through to A.
std::optional<pipeline::CameraInfo> chipCamera(const std::vector<pipeline::CameraInfo>& cameras,
                                               const std::optional<std::string>& lastCameraID)
{
    if (lastCameraID)
        for (const auto& camera : cameras)
            if (camera.id == *lastCameraID)
                return camera;
    if (cameras.empty())
        return std::nullopt;
    return cameras.front();
}

QString videoChipName(const std::string& path)
{
    // completeBaseName cuts at the last dot only: "/films/talk.final.mp4" becomes "talk.final".
    return QFileInfo(QString::fromStdString(path)).completeBaseName();
}

// Blocks in a modal dialog until the user decides. Cancelling returns an empty name, which is why
// the name is tested before Sources is told to open anything.
void chooseVideoFile(pipeline::Pipeline& pipeline, QWidget* parent)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    const QString file = QFileDialog::getOpenFileName(
        parent, QStringLiteral("Play a video file"), folder,
        QStringLiteral("Movies (*.mp4 *.m4v *.mov *.mkv *.webm *.avi *.mpg *.mpeg *.ts);;All files (*)"));
    if (!file.isEmpty())
        pipeline.sources().openVideo(file.toStdString());
}

// ---------------------------------------------------------------------------- Badge

namespace {

// Caption font at 85% of the widget's own size. Badge::sizeHint and Badge::paintEvent must both
// take it from here, or the text would be measured in one font and drawn in another.
QFont captionFont(const QWidget* w, QFont::Weight weight)
{
    QFont f = w->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    f.setWeight(weight);
    return f;
}

// Distances in pixels, shared by Badge::sizeHint and Badge::paintEvent: a change here moves the
// drawing and the requested size together.
constexpr int kPadX = 10, kPadY = 5, kGap = 6, kDot = 8;

}  // namespace

Badge::Badge(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void Badge::set(const QString& label, const QString& tooltip, const QColor& background, CallStatus::Mark mark,
                bool iconMark)
{
    label_ = label;
    background_ = background;
    mark_ = mark;
    // icon_ works as a flag: paintEvent tests only whether it is empty and picks the symbol
    // itself, so "x" names no icon.
    icon_ = iconMark ? QStringLiteral("x") : QString();
    setToolTip(tooltip);
    // The new text or mark may need another width, so the layout is told as well as the painter.
    updateGeometry();
    update();
}

// Padding, mark, gap and text in a row. With a font height of 14 and a label 60 wide, a dot badge
// is 20 + 8 + 6 + 60 = 94 wide and a symbol badge 20 + 14 + 6 + 60 = 100; both are 24 high. The
// test for a symbol must match the one in paintEvent.
QSize Badge::sizeHint() const
{
    const QFontMetrics fm(captionFont(this, QFont::Black));
    const int markW = mark_ == CallStatus::Mark::film || !icon_.isEmpty() ? fm.height() : kDot;
    return {kPadX * 2 + markW + kGap + fm.horizontalAdvance(label_), kPadY * 2 + fm.height()};
}

void Badge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.setPen(Qt::NoPen);
    p.setBrush(background_);
    // A corner radius of half the height makes the ends full half circles.
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    const QFont font = captionFont(this, QFont::Black);
    const QFontMetrics fm(font);
    // x runs from left to right: the mark is drawn at it, then it moves past the mark and the gap
    // to where the text starts.
    qreal x = kPadX;
    const qreal mid = r.height() / 2;
    if (mark_ == CallStatus::Mark::film || !icon_.isEmpty()) {
        const int s = fm.height();
        // The film mark wins over icon_; the radio waves appear only for a badge set with iconMark
        // and another mark.
        const char* symbol = mark_ == CallStatus::Mark::film ? "film" : "dot.radiowaves.left.and.right";
        icons::icon(symbol, Qt::white).paint(&p, QRect(int(x), int(mid - s / 2.0), s, s));
        x += s;
    } else {
        p.setBrush(mark_ == CallStatus::Mark::greenDot ? QColor(52, 199, 89) : QColor(142, 142, 147));
        p.drawEllipse(QRectF(x, mid - kDot / 2.0, kDot, kDot));
        x += kDot;
    }
    x += kGap;
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(x, 0, r.width() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
}

// ---------------------------------------------------------------------------- StatusBadges

StatusBadges::StatusBadges(pipeline::Pipeline& pipeline, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
    , call_(new Badge(this))
    , streaming_(new Badge(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(call_);
    row->addWidget(streaming_);
    // Set once, since only the visibility of this badge changes later. The grey dot passed here is
    // not drawn, because iconMark is true.
    streaming_->set(QStringLiteral("STREAMING"),
                    QStringLiteral("Your picture and microphone are going out to your stream."), theme::liveRed(),
                    CallStatus::Mark::greyDot, true);
    // Hidden explicitly, because a child widget otherwise appears together with its parent.
    streaming_->hide();
    connect(&pipeline_.sources(), &pipeline::Sources::sourceChanged, this, &StatusBadges::refresh);
    connect(&pipeline_.live(), &pipeline::LiveSession::liveSinceChanged, this,
            [this] { setStreaming(pipeline_.live().liveSince().has_value()); });
    // The signals report later changes only, so the badge for the present source is filled in
    // here.
    refresh();
}

void StatusBadges::setStreaming(bool live)
{
    streaming_->setVisible(live);
    // A hidden badge takes no room in the row, so the widget is resized to the layout's new hint.
    adjustSize();
}

void StatusBadges::refresh()
{
    const CallStatus s = callStatusBadge(pipeline_.sources().source());
    // Black at 153 of 255, which is 60% opaque, lets the preview show through.
    call_->set(s.label, s.tooltip, QColor(0, 0, 0, 153), s.mark, false);
    adjustSize();
}

// ---------------------------------------------------------------------------- SourcesStrip

namespace {

// Scrolls the chips across and is exactly as tall as they are. Chips added while the window shows
// appear a moment later, so the height follows the content's layout instead of being fixed once.
class ChipScroll : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override
    {
        QSize s = QScrollArea::sizeHint();
        if (QWidget* content = widget())
            s.setHeight(content->sizeHint().height());
        return s;
    }
    // A minimum width of 0 lets the window become narrower than the chips, which then scroll; the
    // height may not fall below theirs.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // QScrollArea::setWidget installs the area as event filter on its content, so the
        // content's LayoutRequest arrives here. The base class must still see the event, as it
        // resizes the content.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

}  // namespace

SourcesStrip::SourcesStrip(pipeline::Pipeline& pipeline, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
{
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Sources"), this);
    QFont f = title->font();
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    title->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    outer->addWidget(title);

    auto* scroll = new ChipScroll(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // A visible bar would take height from the chips, as the area is only as tall as they are.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Fixed makes the height from ChipScroll::sizeHint binding, while the width takes what the row
    // has left.
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The content is stretched to the viewport's width, which gives the stretch at the end of the
    // row its room.
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget, QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll_ = scroll;
    auto* content = new QWidget(scroll);
    content->setAttribute(Qt::WA_TranslucentBackground);
    row_ = new QHBoxLayout(content);
    row_->setContentsMargins(0, 2, 0, 2);
    row_->setSpacing(8);
    // Qt wants the content's layout in place before this call; the scroll area owns the content
    // from here on.
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);

    // The four signals share one signature, so one list can hold them. Each leads to a full
    // rebuild, as each can alter which chips exist or which one is current.
    for (auto signal : {&pipeline::Sources::camerasChanged, &pipeline::Sources::lastCameraIDChanged,
                        &pipeline::Sources::videoSourcesChanged, &pipeline::Sources::sourceChanged})
        connect(&pipeline_.sources(), signal, this, &SourcesStrip::rebuild);
    rebuild();
}

QStringList SourcesStrip::chipNames() const
{
    return names_;
}

namespace {

// A chip: a capsule filled in the accent colour when current.
class Chip : public QWidget {
public:
    // The state is fixed for the chip's life; another source means another chip, made by rebuild.
    Chip(bool current, QWidget* parent)
        : QWidget(parent)
        , current_(current)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setToolTip(current ? QStringLiteral("Showing now") : QStringLiteral("Switch to this"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Moving in by half a pixel keeps the whole one-pixel outline inside the widget.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor fill = current_ ? theme::accent() : QColor(Qt::white);
        fill.setAlphaF(current_ ? 0.25f : 0.06f);
        QColor edge = current_ ? theme::accent() : QColor(255, 255, 255, 26);
        p.setBrush(fill);
        p.setPen(QPen(edge, 1));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }

private:
    bool current_;
};

// Without border, background and padding, only the capsule painted by Chip shows around the
// button.
QToolButton* plainButton(QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
    return b;
}

}  // namespace

// Builds a chip without a parent; the caller must hand it to addChip, whose layout gives it one.
// An empty `remove` leaves out the cross.
QWidget* SourcesStrip::chip(const QString& name, const char* symbol, bool current, std::function<void()> action,
                            std::function<void()> remove)
{
    auto* chip = new Chip(current, nullptr);
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(6);
    auto* main = plainButton(chip);
    main->setIcon(icons::icon(symbol));
    main->setToolTip(chip->toolTip());
    const QFontMetrics fm(main->font());
    // The icon and a gap of 4 come off a limit of 180: beside an icon 16 wide, the name gets 160
    // and ends in an ellipsis when longer.
    main->setText(fm.elidedText(name, Qt::ElideRight, 180 - main->iconSize().width() - 4));
    connect(main, &QToolButton::clicked, this, [action] { action(); });
    row->addWidget(main);
    if (remove) {
        auto* x = plainButton(chip);
        x->setIcon(icons::icon("xmark", QColor(200, 200, 205)));
        x->setIconSize(QSize(10, 10));
        x->setToolTip(QStringLiteral("Remove from sources"));
        connect(x, &QToolButton::clicked, this, [remove] { remove(); });
        row->addWidget(x);
    }
    // The full name is recorded, not the shortened text on the button, so chipNames can be
    // compared with the real names.
    names_ << name;
    return chip;
}

void SourcesStrip::addChip(QWidget* chip)
{
    row_->addWidget(chip, 0, Qt::AlignVCenter);
}

void SourcesStrip::rebuild()
{
    while (QLayoutItem* item = row_->takeAt(0)) {
        // A chip's click can change the sources and so lead back here while its button is still
        // handling that click. deleteLater keeps the button alive until the event loop runs again.
        if (QWidget* w = item->widget())
            w->deleteLater();
        // takeAt hands over the layout item, which is separate from its widget; the stretch at the
        // end has no widget at all.
        delete item;
    }
    names_.clear();
    const auto& source = pipeline_.sources().source();
    using K = pipeline::Source::Kind;
    if (auto camera = chipCamera(pipeline_.sources().cameras(), pipeline_.sources().lastCameraID())) {
        auto* p = &pipeline_;
        // The click handler outlives this call, so it holds its own copy of the camera. The
        // nullptr means no remove button.
        addChip(chip(
            QString::fromStdString(camera->name), "video", source.kind == K::camera,
            [p, c = *camera] { p->sources().selectCamera(c); }, nullptr));
    }
    for (const auto& path : pipeline_.sources().videoSources()) {
        auto* p = &pipeline_;
        const bool current = source.kind == K::video && source.name == path;
        addChip(chip(
            videoChipName(path), "film", current,
            [p, path] {
                // Looks at the source at the time of the click, so clicking the video already
                // playing does not open it again.
                const auto& now = p->sources().source();
                if (!(now.kind == K::video && now.name == path))
                    p->sources().openVideo(path);
            },
            [p, path] { p->sources().removeVideoSource(path); }));
    }
    auto* add = new QToolButton();
    add->setAutoRaise(true);
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add->setIcon(icons::icon("plus"));
    add->setText(QStringLiteral("Add video"));
    add->setToolTip(QStringLiteral("Add another video to switch to"));
    // The dialog's parent is the top-level window, not this strip.
    connect(add, &QToolButton::clicked, this, [this] { chooseVideoFile(pipeline_, window()); });
    row_->addWidget(add, 0, Qt::AlignVCenter);
    // Takes up the spare width, so the chips stay together on the left.
    row_->addStretch(1);
}

}  // namespace app
