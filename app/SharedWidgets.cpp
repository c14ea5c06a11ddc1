/*
 * Draws and drives small controls that fall into two groups. The label, the tile and the badge
 * paint what their setters stored, and fit it to the current size while painting or resizing. The
 * transport, the ring and the banner read the pipeline's state afresh when it signals a change,
 * and the transport and banner also on a timer, since time passes without a signal. What the user
 * does in the transport goes straight to the pipeline, and a flag keeps values written by a
 * refresh from being sent back as if the user had chosen them. The wheel filter stands apart: one
 * object on the application that sees events before their widgets do.
 */
#include "app/SharedWidgets.h"

#include "app/Clock.h"
#include "app/Icons.h"
#include "app/Theme.h"
#include "facetta/people/GooglyThumbnail.h"
#include "pipeline/Pipeline.h"
#include "pipeline/SoundMix.h"
#include "pipeline/Sources.h"

#include <QAbstractSlider>
#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace app {

// ---------------------------------------------------------------------------- the wheel

namespace {

class WheelToScroll : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The focus is looked at for each wheel event, so a slider takes the wheel from the moment
        // it is focused and gives it up again when it loses the focus.
        if (event->type() == QEvent::Wheel) {
            auto* slider = qobject_cast<QAbstractSlider*>(watched);
            if (slider && !slider->hasFocus()) {
                // Left unaccepted, the application hands the wheel to the slider's parent.
                event->ignore();
                // True keeps the event from the slider itself, so its value stays put. Ignoring
                // the event without this would still let the slider handle it.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void keepWheelForScrolling()
{
    // The QPointer empties itself when the filter is deleted with its parent, the application, so
    // a later application object gets a filter of its own. A call made before any application
    // exists installs nothing and does not use up the one installation.
    static QPointer<QObject> installed;
    if (installed || !qApp)
        return;
    installed = new WheelToScroll(qApp);
    qApp->installEventFilter(installed);
}

// ---------------------------------------------------------------------------- ElidedLabel

ElidedLabel::ElidedLabel(QWidget* parent)
    : QWidget(parent)
{
    // Ignored lets the layout give any width, however long the text is; Fixed holds the height at
    // the hint's single line.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setForegroundRole(QPalette::PlaceholderText);
}

void ElidedLabel::setText(const QString& text)
{
    // An unchanged text costs no new layout or repaint, so callers may set it as often as they
    // like.
    if (text == text_)
        return;
    text_ = text;
    updateGeometry();
    update();
    // Decided after text_ is stored, because shownText() reads it. A text with a line break
    // differs from its one-line form, so it gets the tooltip even when it fits.
    setToolTip(shownText() == text_ ? QString() : text_);
}

QString ElidedLabel::shownText() const
{
    // A sentence with a line break still shows as one line.
    QString line = text_;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fontMetrics().elidedText(line, Qt::ElideRight, width());
}

QSize ElidedLabel::sizeHint() const
{
    // Measures the whole text, not the elided one; otherwise a label once squeezed would go on
    // asking for the short width.
    return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Zero width lets a narrow column shrink the label to nothing instead of being held open by
    // it.
    return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Goes through foregroundRole(), so a role set from outside replaces the placeholder colour
    // chosen in the constructor.
    p.setPen(palette().color(foregroundRole()));
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

void ElidedLabel::resizeEvent(QResizeEvent*)
{
    // The width decides whether the text is cut, so the tooltip has to be chosen again here as
    // well as in setText().
    setToolTip(shownText() == text_ ? QString() : text_);
}

// ---------------------------------------------------------------------------- VideoTransport

QString transportTimeText(std::optional<double> scrub, double position, double duration)
{
    // Tests whether a scrub value is present, not whether it is above zero: dragging to the very
    // start shows 0 and not the playing position.
    return formatClock(scrub ? *scrub : position) + QStringLiteral(" / ") + formatClock(duration);
}

namespace {
constexpr int kSliderSteps = 1000;  // slider units per second
}

VideoTransport::VideoTransport(pipeline::Pipeline& pipeline, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
{
    setObjectName(QStringLiteral("videoTransport"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    play_ = new QToolButton(this);
    play_->setAutoRaise(true);
    play_->setFixedWidth(18 + 8);
    time_ = new QLabel(this);
    QFont mono = time_->font();
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
    time_->setFont(mono);
    time_->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    position_ = new QSlider(Qt::Horizontal, this);
    speaker_ = new QLabel(this);
    volume_ = new QSlider(Qt::Horizontal, this);
    volume_->setRange(0, 100);
    volume_->setFixedWidth(110);
    volume_->setToolTip(
        QStringLiteral("The video's sound, on this computer. A call only hears it through your microphone."));
    row->addWidget(play_);
    row->addWidget(time_);
    row->addWidget(position_, 1);
    row->addWidget(speaker_);
    row->addWidget(volume_);

    connect(play_, &QToolButton::clicked, this, [this] { pipeline_.sources().toggleVideoPause(); });
    connect(position_, &QSlider::valueChanged, this, [this](int value) {
        // Seeks only while the knob is held. Values written by refresh() are stopped by updating_,
        // and changes made without holding the knob do not seek.
        if (updating_ || !position_->isSliderDown())
            return;
        // Stored before refresh(), which shows it in place of the playback position. A knob at
        // 12500 gives 12.5 seconds.
        scrub_ = value / double(kSliderSteps);
        pipeline_.sources().seekVideo(*scrub_);
        refresh();
    });
    connect(position_, &QSlider::sliderReleased, this, [this] {
        // From here the playback position counts again. The knob is no longer down at this point,
        // so the refresh may move it.
        scrub_.reset();
        refresh();
    });
    connect(volume_, &QSlider::valueChanged, this, [this](int value) {
        // Without the guard, rounding would creep into the stored volume: 0.333 is shown as 33,
        // which would be written back as 0.33.
        if (!updating_)
            pipeline_.sound().setVideoVolume(value / 100.0);
    });
    connect(&pipeline_.sources(), &pipeline::Sources::videoPausedChanged, this, &VideoTransport::refresh);
    connect(&pipeline_.sound(), &pipeline::SoundMix::videoVolumeChanged, this, &VideoTransport::refresh);
    // The advancing position has no signal connected here, so the timer is what moves the knob and
    // the time.
    tick_.setInterval(250);
    connect(&tick_, &QTimer::timeout, this, &VideoTransport::refresh);
    tick_.start();
    refresh();
}

QString VideoTransport::timeText() const
{
    return time_->text();
}

void VideoTransport::refresh()
{
    // Must be set before the ranges and values below: setRange() can clamp the value, and that
    // emits valueChanged just as setValue() does.
    updating_ = true;
    double position = 0, duration = 0;
    // The pair holds the duration first and the position second. Without a playback both stay 0.
    if (auto playback = pipeline_.sources().videoPlayback()) {
        duration = playback->first;
        position = playback->second;
    }
    const bool paused = pipeline_.sources().videoPaused();
    play_->setIcon(icons::icon(paused ? "play.fill" : "pause.fill"));
    play_->setToolTip(paused ? QStringLiteral("Play (the call keeps seeing the paused picture until then)")
                             : QStringLiteral("Pause"));
    time_->setText(transportTimeText(scrub_, position, duration));
    // The floor of 0.1 seconds keeps a range of 100 steps when the duration is 0 or not known yet.
    // A clip of 12.5 seconds gets 0 to 12500.
    position_->setRange(0, int(std::lround(std::max(0.1, duration) * kSliderSteps)));
    // A held knob belongs to the mouse; writing the position now would pull it from under the
    // pointer.
    if (!position_->isSliderDown())
        position_->setValue(int(std::lround((scrub_ ? *scrub_ : position) * kSliderSteps)));
    // The crossed-out speaker stands for exactly 0. A volume of 0.004 also puts the slider at 0
    // but keeps the sounding speaker.
    const double volume = pipeline_.sound().videoVolume();
    speaker_->setPixmap(
        icons::icon(volume == 0 ? "speaker.slash" : "speaker.wave.2", QColor(160, 160, 165)).pixmap(16, 16));
    volume_->setValue(int(std::lround(volume * 100)));
    updating_ = false;
}

// ---------------------------------------------------------------------------- GooglyEyes

void GooglyEyes::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    facetta::drawGooglyThumbnail(p, size());
}

// ---------------------------------------------------------------------------- ImportRing

double importRingArc(double fraction)
{
    // Clamping would let a NaN through to the rounding in paintEvent(). An infinite value gives
    // the short arc too, not a full circle.
    if (!std::isfinite(fraction))
        return 0.03;
    return std::clamp(fraction, 0.03, 1.0);
}

// Keeps a reference to `progress`, which must outlive the ring because painting reads it. Clicks
// pass through to the widget below.
ImportRing::ImportRing(pipeline::ImportProgress& progress, QWidget* parent)
    : QWidget(parent)
    , progress_(progress)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&progress_, &pipeline::ImportProgress::changed, this, [this] {
        setVisible(progress_.since().has_value());
        update();
    });
    // The signal tells only of later changes; this covers an import that is already running when
    // the ring is made.
    setVisible(progress_.since().has_value());
}

void ImportRing::paintEvent(QPaintEvent*)
{
    if (!progress_.since())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0, 0, 0, 115));
    // A 34-pixel square about the centre: in a widget 100 wide it runs from 33 to 67.
    const QRectF ring(width() / 2.0 - 17, height() / 2.0 - 17, 34, 34);
    p.setPen(QPen(QColor(255, 255, 255, 64), 4));
    p.drawEllipse(ring);
    // Arc angles count in sixteenths of a degree and negative ones run clockwise, so a fraction of
    // 0.5 spans -2880.
    p.setPen(QPen(theme::accent(), 4, Qt::SolidLine, Qt::RoundCap));
    // Starts at the top and grows clockwise.
    p.drawArc(ring, 90 * 16, -int(std::lround(importRingArc(progress_.fraction()) * 360 * 16)));
}

// ---------------------------------------------------------------------------- FaceTile

namespace {
constexpr int kCaptionGap = 3;
}

namespace {

// The accent outline of a chosen tile, drawn wholly inside the square and above its picture.
class TileRing : public QWidget {
public:
    explicit TileRing(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme::accent(), 3));
        p.setBrush(Qt::NoBrush);
        // The inset is half the 3-pixel pen. A stroke is centred on its path, so without it the
        // outer half would be clipped at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 9, 9);
    }
};

}  // namespace

// Takes over `picture` as a child, so the tile deletes it; null gives a tile without a picture.
// The picture ignores the mouse so that presses reach the button beneath it.
FaceTile::FaceTile(std::optional<QString> title, QWidget* picture, QWidget* parent)
    : QAbstractButton(parent)
    , title_(std::move(title))
    , picture_(picture)
    , ring_(new TileRing(this))
{
    setToolTip(title_.value_or(QString()));
    if (picture_) {
        picture_->setParent(this);
        picture_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    ring_->hide();
    // The ring was made before the picture became a child, and a newly added child lies on top, so
    // the ring has to be lifted over it.
    ring_->raise();
    setMinimumSize(48, 48 + (title_ ? fontMetrics().height() + kCaptionGap : 0));
}

// Keeps its own flag apart from the button's checked state, so a click does not change it; the
// owner calls this. The repaint is for the caption, whose colour depends on the flag.
void FaceTile::setOn(bool on)
{
    on_ = on;
    ring_->setVisible(on);
    ring_->raise();
    update();
}

QRect FaceTile::square() const
{
    const int caption = title_ ? fontMetrics().height() + kCaptionGap : 0;
    // With a 16-pixel font the caption takes 19, so a tile of 100 by 80 gets a square of 61,
    // starting at x 19. A tile shorter than its caption gets an empty square, not a negative one.
    const int side = std::max(0, std::min(width(), height() - caption));
    return {(width() - side) / 2, 0, side, side};
}

void FaceTile::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    if (picture_)
        picture_->setGeometry(square());
    // Uses the same square as the picture, so the outline stays on its edge at any size.
    ring_->setGeometry(square());
}

void FaceTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF sq = square();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 15));
    p.drawRoundedRect(sq, 10, 10);
    if (title_) {
        QFont f = font();
        f.setPointSizeF(f.pointSizeF() * 0.85);
        p.setFont(f);
        p.setPen(on_ ? palette().color(QPalette::WindowText) : palette().color(QPalette::PlaceholderText));
        // `sq` is a QRectF, whose bottom() is top plus height, so the caption starts exactly the
        // gap below the square. In a QRect it would be one pixel less.
        const QRectF caption(0, sq.bottom() + kCaptionGap, width(), height() - sq.bottom() - kCaptionGap);
        p.drawText(caption, Qt::AlignHCenter | Qt::AlignTop,
                   QFontMetrics(f).elidedText(*title_, Qt::ElideRight, width()));
    }
}

// ---------------------------------------------------------------------------- DownloadBadge

DownloadBadge::DownloadBadge(std::optional<double> progress, std::optional<QString> size, QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    set(progress, std::move(size));
}

void DownloadBadge::set(std::optional<double> progress, std::optional<QString> size)
{
    progress_ = progress;
    size_ = std::move(size);
    update();
}

// Measures the content first, then sizes the capsule around it and places it from the bottom right
// corner. A progress value, even 0, takes the place of both sign and size.
void DownloadBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f = font();
    f.setPixelSize(9);
    f.setWeight(QFont::DemiBold);
    const QFontMetrics fm(f);
    int sign = 12;
    int contentW = sign, contentH = sign;
    QString size = progress_ ? QString() : size_.value_or(QString());
    if (!size.isEmpty()) {
        // The capsule stays inside a small tile: the sign goes first, then the size is elided, so
        // the number is never cut at the tile's edge.
        const int room = width() - 3 - 8 - 3;
        // At a width of 60 the room is 46. A text 30 wide needs 44 with the sign and keeps it; one
        // 40 wide would need 54, so the sign goes and the text fits whole.
        if (sign + 2 + fm.horizontalAdvance(size) > room)
            sign = 0;
        size = fm.elidedText(size, Qt::ElideRight, std::max(room - (sign ? sign + 2 : 0), 0));
        contentW = (sign ? sign + 2 : 0) + fm.horizontalAdvance(size);
    }
    // Padding of 4 at the sides and 2 above and below, 3 away from the tile's edges. In a 60 by 60
    // tile a lone sign gives a capsule of 20 by 16 at (37, 41).
    const QRect capsule(width() - 3 - (contentW + 8), height() - 3 - (contentH + 4), contentW + 8, contentH + 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 140));
    p.drawRoundedRect(capsule, capsule.height() / 2.0, capsule.height() / 2.0);
    const QRect content = capsule.adjusted(4, 2, -4, -2);
    if (progress_) {
        const QRectF ring = QRectF(content.left(), content.top(), sign, sign).adjusted(1, 1, -1, -1);
        p.setPen(QPen(QColor(255, 255, 255, 70), 2));
        p.drawEllipse(ring);
        p.setPen(QPen(Qt::white, 2));
        p.drawArc(ring, 90 * 16, -int(std::lround(std::clamp(*progress_, 0.0, 1.0) * 360 * 16)));
        return;
    }
    // `sign` is both the width and the flag: 0 means it was dropped to make room, and the text
    // then starts at the left edge.
    if (sign)
        icons::icon("arrow.down.circle.fill", Qt::white).paint(&p, QRect(content.left(), content.top(), sign, sign));
    if (!size.isEmpty()) {
        p.setFont(f);
        p.setPen(Qt::white);
        const int from = sign ? sign + 2 : 0;
        p.drawText(QRect(content.left() + from, content.top(), content.width() - from, content.height()),
                   Qt::AlignVCenter | Qt::AlignLeft | Qt::TextDontClip, size);
    }
}

// ---------------------------------------------------------------------------- ImportBanner

QString ImportBanner::title(const QString& label, bool downloading)
{
    return (downloading ? QStringLiteral("Downloading ") : QStringLiteral("Loading ")) + label;
}

QString ImportBanner::elapsedText(double seconds)
{
    // Drops the fraction, so 59.9 gives 59. The checks come before the cast because converting NaN
    // or infinity to an integer is undefined; a negative time, as after the clock was set back,
    // gives 0.
    const long long whole = std::isfinite(seconds) && seconds >= 1 ? static_cast<long long>(seconds) : 0;
    return QString::number(whole) + QStringLiteral(" s");
}

// `downloading` is fixed for the banner's life, so going from download to import takes a new
// banner. `progress` is held by reference and must outlive it; `cancel` may be empty.
ImportBanner::ImportBanner(pipeline::ImportProgress& progress, QString label, QPixmap thumb, bool downloading,
                           std::function<void()> cancel, QWidget* parent)
    : QWidget(parent)
    , progress_(progress)
    , downloading_(downloading)
{
    auto* outer = new QHBoxLayout(this);
    // The 14 and 10 are the clear space around the box that paintEvent() draws, the 12 its inner
    // padding. Change them together with the insets there.
    outer->setContentsMargins(14 + 12, 10 + 12, 14 + 12, 10 + 12);
    outer->setSpacing(12);
    auto* thumbBox = new QLabel(this);
    thumbBox->setFixedSize(52, 52);
    thumbBox->setAlignment(Qt::AlignCenter);
    thumbBox->setStyleSheet(QStringLiteral("background: rgba(0,0,0,64); border-radius: 8px;"));
    if (!thumb.isNull())
        thumbBox->setPixmap(thumb.scaled(46, 46, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else
        thumbBox->setText(QStringLiteral("…"));
    outer->addWidget(thumbBox);

    auto* column = new QVBoxLayout();
    column->setSpacing(5);
    auto* heading = new QLabel(title(label, downloading), this);
    QFont hf = heading->font();
    hf.setWeight(QFont::DemiBold);
    heading->setFont(hf);
    column->addWidget(heading);
    auto* bar = new QProgressBar(this);
    bar->setTextVisible(false);
    bar->setMaximumHeight(6);
    // A range of 0 to 0 makes the bar show a busy animation, used for downloads, where refresh()
    // sets no value.
    bar->setRange(0, downloading ? 0 : 1000);
    bar_ = bar;
    column->addWidget(bar);
    elapsedRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(elapsedRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    text_ = new QLabel(elapsedRow_);
    elapsed_ = new QLabel(elapsedRow_);
    elapsed_->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    row->addWidget(text_);
    row->addStretch(1);
    row->addWidget(elapsed_);
    column->addWidget(elapsedRow_);
    auto* note = new QLabel(
        QStringLiteral(
            "Up to about 15 seconds the first time, then it goes on at once. Pick any other face to stop."),
        this);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    column->addWidget(note);
    outer->addLayout(column, 1);

    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    // Does not hide the banner: an import's banner goes when refresh() finds no start time any
    // more, a download's is left to its owner.
    connect(cancelButton, &QPushButton::clicked, this, [cancel] {
        if (cancel)
            cancel();
    });
    outer->addWidget(cancelButton);

    connect(&progress_, &pipeline::ImportProgress::changed, this, &ImportBanner::refresh);
    // The elapsed seconds grow without a change signal, so the timer keeps them counting.
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &ImportBanner::refresh);
    tick_.start();
    refresh();
}

QString ImportBanner::elapsedLine() const
{
    return text_->text() + QLatin1Char(' ') + elapsed_->text();
}

void ImportBanner::refresh()
{
    const auto since = progress_.since();
    // A download shows without a start time; an import shows only while it has one.
    setVisible(since.has_value() || downloading_);
    if (!downloading_) {
        const double f = progress_.fraction();
        // The cast holds because the constructor puts a QProgressBar in bar_. A fraction of 0.256
        // gives 256 of 1000, and one that is not finite counts as 0.
        static_cast<QProgressBar*>(bar_)->setValue(
            int(std::lround(std::clamp(std::isfinite(f) ? f : 0.0, 0.0, 1.0) * 1000)));
    }
    elapsedRow_->setVisible(!downloading_ && since.has_value());
    // Without a start time the labels keep their last words, which elapsedLine() still returns
    // although the row is hidden.
    if (since) {
        text_->setText(progress_.text() + QStringLiteral("…"));
        elapsed_->setText(elapsedText(since->msecsTo(QDateTime::currentDateTime()) / 1000.0));
    }
}

void ImportBanner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The layout's outer margins plus half a pixel, so the 1-pixel edge falls on whole pixels.
    const QRectF box = QRectF(rect()).adjusted(14.5, 10.5, -14.5, -10.5);
    QColor fill = theme::accent();
    fill.setAlphaF(0.16f);
    QColor edge = theme::accent();
    edge.setAlphaF(0.5f);
    p.setBrush(fill);
    p.setPen(QPen(edge, 1));
    p.drawRoundedRect(box, 10, 10);
}

}  // namespace app
