#include "app/prompter/PrompterView.h"

#include "platform/Defaults.h"
#include "teleprompter/Prompter.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace app {

namespace {

const QColor veil(0, 0, 0, 107);  // 42 %
const QColor marker = QColor::fromRgbF(0.94f, 0.66f, 0.23f, 0.95f);
constexpr double wheelLine = 12;  // points per notch of a wheel without precise deltas

// The order of the names is the order of preference, and case is ignored. The result is empty when
// none of them is installed, which callers test before they use it.
QString firstFamily(std::initializer_list<const char*> names)
{
    const QStringList families = QFontDatabase::families();
    for (const char* name : names) {
        if (families.contains(QString::fromLatin1(name), Qt::CaseInsensitive))
            return QString::fromLatin1(name);
    }
    return {};
}

}  // namespace

// The match is exact and case-sensitive: "Mono" gives a face, "mono" gives nullopt.
std::optional<PrompterFont> prompterFontNamed(const QString& name)
{
    if (name == u"System")
        return PrompterFont::system;
    if (name == u"Rounded")
        return PrompterFont::rounded;
    if (name == u"Serif")
        return PrompterFont::serif;
    if (name == u"Mono")
        return PrompterFont::mono;
    return std::nullopt;
}

QString prompterFontName(PrompterFont font)
{
    switch (font) {
    case PrompterFont::rounded: return QStringLiteral("Rounded");
    case PrompterFont::serif: return QStringLiteral("Serif");
    case PrompterFont::mono: return QStringLiteral("Mono");
    case PrompterFont::system: break;
    }
    return QStringLiteral("System");
}

QFont prompterFont(PrompterFont face, double size)
{
    QFont font = QApplication::font();
    switch (face) {
    case PrompterFont::rounded: {
        // A rounded face when one is installed; otherwise the plain system font.
        const QString family = firstFamily({"Nunito", "Varela Round", "M PLUS Rounded 1c", "Comfortaa", "Quicksand"});
        if (!family.isEmpty())
            font.setFamily(family);
        break;
    }
    case PrompterFont::serif: {
        const QString family = firstFamily({"DejaVu Serif", "Liberation Serif", "Noto Serif", "FreeSerif"});
        if (!family.isEmpty())
            font.setFamily(family);
        else
            font.setStyleHint(QFont::Serif);
        break;
    }
    // This replaces the whole font, so size and weight are set after the switch; set earlier, they
    // would be lost for this face.
    case PrompterFont::mono: font = QFontDatabase::systemFont(QFontDatabase::FixedFont); break;
    case PrompterFont::system: break;
    }
    // Qt refuses a pixel size of zero or less, so a size such as 0.3, which rounds to 0, becomes
    // 1.
    font.setPixelSize(
        std::max(1, int(std::lround(size))));  // sizes are in points of the screen, as the view's geometry
    font.setWeight(QFont::DemiBold);
    return font;
}

// Each key falls back by itself: a missing one keeps the struct's default, and an unknown font
// name becomes the system face.
PrompterLook PrompterLook::stored(const platform::Defaults& defaults)
{
    PrompterLook look;
    if (auto name = defaults.string("prompterFont"))
        look.font = prompterFontNamed(QString::fromStdString(*name)).value_or(PrompterFont::system);
    look.size = defaults.doubleValue("prompterSize").value_or(look.size);
    look.spacing = defaults.doubleValue("prompterSpacing").value_or(look.spacing);
    look.speed = defaults.doubleValue("prompterSpeed").value_or(look.speed);
    return look;
}

PrompterView::PrompterView(teleprompter::Prompter& prompter, platform::Defaults* defaults, QWidget* parent)
    : QWidget(parent)
    , p_(prompter)
    , defaults_(defaults)
{
    setObjectName(QStringLiteral("prompterView"));
    // Clicks and drags reach the preview beneath; only the wheel is taken (by the filter below).
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // Side margins come from margin() at paint time, so the document adds none and its x and y
    // start at the text itself.
    doc_.setDocumentMargin(0);
    doc_.setUndoRedoEnabled(false);
    clock_ = [this] { return p_.mediaTime(); };
    // The prompter keeps the callback and may call it after the view is gone; the guarded pointer
    // is null by then and the call does nothing.
    QPointer<PrompterView> self(this);
    p_.placeFromView = [self](double word) {
        if (self)
            self->jumpToWord(word);
    };
    timer_.setTimerType(Qt::PreciseTimer);
    // Integer division makes this 16 ms. The scroll speed doesn't depend on it, since tick()
    // measures the time that passed.
    timer_.setInterval(1000 / 60);
    connect(&timer_, &QTimer::timeout, this, &PrompterView::tick);
    timer_.start();
    // A widget transparent to mouse events gets no wheel events of its own, so they are picked up
    // from the whole application.
    qApp->installEventFilter(this);
    watching_ = true;
}

PrompterView::~PrompterView()
{
    stop();
}

// May run before the destructor calls it again; the flag keeps the filter from being removed
// twice.
void PrompterView::stop()
{
    timer_.stop();
    if (watching_) {
        qApp->removeEventFilter(this);
        watching_ = false;
    }
}

double PrompterView::margin() const
{
    // 7 % of the width but at least 16: a width of 1000 gives 70, a width of 200 gives 16 instead
    // of 14.
    return std::max(0.07 * width(), 16.0);
}

double PrompterView::textWidth() const
{
    return std::max(width() - 2 * margin(), 50.0);
}

double PrompterView::lineSpacing() const
{
    // The extra gap between lines, not the full line pitch: size 34 with spacing 0.35 gives 11.9,
    // and the paragraph gap is then 14.28. It is 0 until a style is set.
    return style_ ? style_->size * style_->spacing : 0;
}

double PrompterView::paragraphSpacing() const
{
    return 1.2 * lineSpacing();
}

void PrompterView::setStyle(PrompterFont font, double size, double spacing)
{
    // tick() may call this on every frame, so an unchanged style must leave here, or the document
    // would be rebuilt each time.
    if (style_ && style_->font == font && style_->size == size && style_->spacing == spacing)
        return;
    style_ = Style{font, size, spacing};
    // Marks the layout as out of date; the version check in tick() then runs relayout().
    shownVersion_ = -1;
    band_.valid = false;
    update();
}

void PrompterView::applyWidth()
{
    const double width = textWidth();
    if (doc_.textWidth() != width) {
        doc_.setTextWidth(width);
        band_.valid = false;
    }
}

double PrompterView::textHeight()
{
    // An empty document still reports the height of one line, hence the explicit 0.
    return doc_.isEmpty() ? 0 : doc_.documentLayout()->documentSize().height();
}

void PrompterView::relayout()
{
    // Without a style nothing is laid out and shownVersion_ stays as it was, so tick() tries again
    // on its next run.
    if (!style_)
        return;
    doc_.setDefaultFont(prompterFont(style_->font, style_->size));
    doc_.setPlainText(p_.text());
    QTextCursor all(&doc_);
    // The paragraph format goes on after setPlainText(), which replaces the blocks and would drop
    // a format set before it.
    all.select(QTextCursor::Document);
    QTextBlockFormat paragraph;
    paragraph.setLineHeight(style_->size * style_->spacing, QTextBlockFormat::LineDistanceHeight);
    paragraph.setBottomMargin(1.2 * style_->size * style_->spacing);
    all.mergeBlockFormat(paragraph);
    // The old end of the dimmed text counts characters of the old script; resetting it makes
    // tick() work it out from the new word ranges.
    dimmedUpTo_ = -1;
    dimEnd_ = 0;
    shownVersion_ = p_.version();
    band_.valid = false;
}

void PrompterView::tick()
{
    const double now = clock_();
    // The first tick has no earlier time and counts as one frame. Later steps are capped at 0.1 s,
    // so after a stall of 2 s at speed 40 the text moves 4 points rather than 80.
    const double dt = lastTick_ > 0 ? std::min(now - lastTick_, 0.1) : 1.0 / 60;
    lastTick_ = now;
    if (defaults_) {
        const PrompterLook look = PrompterLook::stored(*defaults_);
        setStyle(look.font, look.size, look.spacing);
        speed_ = look.speed;
    }
    applyWidth();
    if (shownVersion_ != p_.version())
        relayout();
    if (p_.text().isEmpty())
        return;
    // Playback comes first, so the pause after a wheel turn doesn't hold it. The place is updated
    // when a tick crosses a quarter second: at 10.26 s with a step of 0.017 s, 41.04 and 40.97
    // have different whole parts.
    if (p_.playing()) {
        offset_ += dt * speed_;
        const double end = textHeight();
        if (offset_ >= end)
            offset_ = end;
        // Four times a second the model's place follows the scroll (and with it the dimming).
        if (std::floor(4 * now) != std::floor(4 * (now - dt)))
            p_.place(wordAtOffset(offset_));
    } else if (now > manualUntil_) {
        // A critically damped spring solved for the whole step, with k approximating exp(-x), so
        // it settles without swinging even at the longest step. Starting at rest 100 points past
        // the target with a step of 1/60 s, x is 0.074 and k 0.929; the distance falls to about
        // 99.7 and the velocity becomes about -30.6.
        const double target = offsetForWord(p_.position(now));
        const double omega = 2 / springTime;
        const double x = omega * dt;
        const double k = 1 / (1 + x + 0.48 * x * x + 0.235 * x * x * x);
        const double c = offset_ - target;
        const double t = (velocity_ + omega * c) * dt;
        velocity_ = (velocity_ - omega * t) * k;
        offset_ = target + (c + t) * k;
    }
    const int heard = p_.reading().heard;
    // heard is the index of the last word read, and that word is dimmed too: one at 10 with length
    // 5 gives an end of 15. An index outside the ranges dims nothing. The end is kept before the
    // closing paragraph mark, which characterCount() includes.
    if (heard != dimmedUpTo_ && !doc_.isEmpty()) {
        const auto& ranges = p_.wordRanges();
        dimEnd_ = heard >= 0 && heard < int(ranges.size())
                      ? ranges[std::size_t(heard)].location + ranges[std::size_t(heard)].length
                      : 0;
        dimEnd_ = std::min(dimEnd_, doc_.characterCount() - 1);
        dimmedUpTo_ = heard;
    }
    update();
}

void PrompterView::jumpToWord(double word)
{
    offset_ = offsetForWord(word);
    // Leftover speed would carry the text away from the word just jumped to.
    velocity_ = 0;
    update();
}

double PrompterView::offsetForWord(double position)
{
    const auto& ranges = p_.wordRanges();
    const int length = doc_.characterCount() - 1;  // without the closing paragraph mark
    if (ranges.empty() || length <= 0 || doc_.isEmpty())
        return 0;
    const int count = int(ranges.size());
    const int i = std::clamp(int(std::floor(position)), 0, count - 1);
    const double f = std::clamp(position - i, 0.0, 1.0);
    const auto& word = ranges[std::size_t(i)];
    // A word's span runs to the start of the next word, so the gap belongs to it. With words at 10
    // and 16, position 2.5 in the first of them (index 2) gives character 13. The last word ends
    // at its own end.
    const int spanEnd = i + 1 < count ? ranges[std::size_t(i) + 1].location : word.location + word.length;
    const int c = std::min(word.location + int((spanEnd - word.location) * f), length - 1);
    const QTextBlock block = doc_.findBlock(c);
    QTextLayout* layout = block.layout();
    if (!block.isValid() || !layout)
        return 0;
    doc_.documentLayout()->blockBoundingRect(block);  // makes sure the block is laid out
    const int inBlock = c - block.position();
    const QTextLine line = layout->lineForTextPosition(inBlock);
    if (!line.isValid())
        return layout->position().y();
    const double lineWidth = line.naturalTextWidth();
    const double x = line.cursorToX(inBlock) - line.x();
    // A blank or nearly empty line has no useful width to divide by and counts as its start.
    const double along = lineWidth > 1 ? std::clamp(x / lineWidth, 0.0, 1.0) : 0.0;
    return layout->position().y() + line.y() + line.height() * along;
}

// Finds the last word whose offset is not past the given one. The binary search relies on
// offsetForWord() not decreasing from word to word.
int PrompterView::wordAtOffset(double offset)
{
    const int count = int(p_.wordRanges().size());
    if (count < 2)
        return 0;
    int lo = 0, hi = count - 1;
    while (lo < hi) {
        // Rounds up so that lo = mid always makes progress: with lo 3 and hi 4, rounding down
        // would pick 3 again and never end.
        const int mid = (lo + hi + 1) / 2;
        if (offset >= offsetForWord(mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

bool PrompterView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel && manualScroll(watched, static_cast<QWheelEvent*>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

bool PrompterView::manualScroll(QObject* watched, QWheelEvent* event)
{
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || !isVisible() || !window() || target->window() != window())
        return false;
    // The event's own position is relative to the widget it was sent to, so the global one is
    // mapped here.
    const QPointF at = mapFromGlobal(event->globalPosition());
    if (!QRectF(rect()).contains(at))
        return false;
    // Exact pixel deltas win; otherwise 120 angle units, one notch, make 12 points. A positive
    // delta moves back towards the start: one notch at offset 100 gives 88.
    const double dy = !event->pixelDelta().isNull() ? event->pixelDelta().y()
                                                    : event->angleDelta().y() / 120.0 * wheelLine;
    offset_ = std::max(0.0, offset_ - dy);
    velocity_ = 0;
    // Holds the spring for 0.6 s after the last wheel event. The model is placed at the word on
    // the line as well, so the glide that follows aims at the chosen place and not the old one.
    manualUntil_ = clock_() + manualPause;
    p_.place(wordAtOffset(offset_));
    update();
    event->accept();
    return true;
}

void PrompterView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), veil);
    const double h = height();
    const double m = margin();
    const double line = 0.3 * h;
    // Both are checked because the document follows the prompter's text only at the next tick.
    if (doc_.isEmpty() || p_.text().isEmpty()) {
        QFont font = QApplication::font();
        font.setPixelSize(15);
        font.setWeight(QFont::Medium);
        painter.setFont(font);
        painter.setPen(QColor(255, 255, 255, 204));
        // Wrapped within the text's margins, and raised when the view is too short for it below the line.
        const QString empty = QStringLiteral("No script yet. Open the Script tab to write or import one.");
        const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
        const QRectF needed = painter.boundingRect(QRectF(m, 0, textWidth(), h), flags, empty);
        // With a height of 80 and a message 60 high, the line at 24 leaves too little room, so the
        // message starts at 12.
        const double top = std::max(0.0, std::min(line, h - needed.height() - 8));
        painter.drawText(QRectF(m, top, textWidth(), h - top), flags, empty);
        return;
    }
    // The band of drawn text around what shows; drawn again only when the view scrolls out of it or
    // the text, its look or the width changes, so a frame costs two image copies instead of laying
    // out and drawing every glyph twice.
    const double top = offset_ - line;
    // With offset 500 and height 400, top is 380 and the band covers -20 to 1180, so it lasts for
    // 400 points of scrolling either way. The ratio changes when the window moves to a screen with
    // another scale.
    const qreal ratio = devicePixelRatioF();
    if (!band_.valid || band_.shadow.devicePixelRatio() != ratio || top < band_.top ||
        top + h > band_.top + band_.shadow.height() / ratio)
        drawBand(top);
    const QPointF at(m, band_.top - top);
    painter.drawImage(at, band_.shadow);
    const QRegion read = dimEnd_ > 0 ? readArea(at) : QRegion();
    if (read.isEmpty()) {
        painter.drawImage(at, band_.text);
    } else {
        // The words already read are the same white at 45 %.
        painter.save();
        // The two clips must not overlap: white at 45 % over full white would still look undimmed.
        painter.setClipRegion(QRegion(rect()).subtracted(read));
        painter.drawImage(at, band_.text);
        painter.setClipRegion(read);
        painter.setOpacity(115.0 / 255);
        painter.drawImage(at, band_.text);
        painter.restore();
    }

    QPainterPath triangle;
    triangle.moveTo(4, line - 9);
    triangle.lineTo(14, line);
    triangle.lineTo(4, line + 9);
    triangle.closeSubpath();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(triangle, marker);
}

void PrompterView::drawBand(double top)
{
    const qreal ratio = devicePixelRatioF();
    const double h = std::max(1, height());
    band_.top = std::floor(top - h);
    // The image is sized in device pixels, so an 800-wide text at ratio 2 needs 1600 columns.
    const QSize size(int(std::ceil(textWidth() * ratio)), int(std::ceil(3 * h * ratio)));
    const QRectF covered(0, band_.top, textWidth(), 3 * h);
    const auto draw = [&](QImage& image, const QColor& colour, double down) {
        if (image.size() != size)
            image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        // A band of the same size reuses its image, so the old glyphs have to be cleared first.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // Document y band_.top lands on the first row. The clip is in document coordinates, so it
        // is shifted back by the same offset the layer is moved down.
        painter.translate(0, down - band_.top);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = covered.translated(0, -down);
        // The text has no colour of its own: the palette's text colour is what it is drawn in.
        context.palette.setColor(QPalette::Text, colour);
        doc_.documentLayout()->draw(&painter, context);
    };
    // The shadow: the same glyphs in black a little lower.
    draw(band_.shadow, QColor(0, 0, 0, 200), 1.5);
    draw(band_.text, Qt::white, 0);
    band_.valid = true;
}

QRegion PrompterView::readArea(QPointF textAt)
{
    // dimEnd_ is the position after the last read character; one less is that character itself,
    // which decides the block and, below, the line.
    const QTextBlock block = doc_.findBlock(std::max(0, dimEnd_ - 1));
    QTextLayout* layout = block.layout();
    if (!block.isValid() || !layout)
        return {};
    doc_.documentLayout()->blockBoundingRect(block);  // makes sure the block is laid out
    const int inBlock = dimEnd_ - block.position();
    const QTextLine line = layout->lineForTextPosition(std::max(0, inBlock - 1));
    if (!line.isValid())
        return {};
    // Everything above the line of the last word heard, and that line up to the word's end (in the
    // view, where the band's first row is at textAt).
    const double lineTop = textAt.y() + layout->position().y() + line.y() - band_.top;
    const double wordEnd = textAt.x() + layout->position().x() + line.cursorToX(inBlock);
    // Full-width rows above the line of the last word. When that line is above the view, lineTop
    // is negative and the height becomes 0.
    QRegion area(QRectF(0, 0, width(), std::max(0.0, lineTop)).toAlignedRect() & rect());
    area += QRectF(QPointF(0, lineTop), QPointF(wordEnd, lineTop + line.height())).toRect() & rect();
    return area;
}

}  // namespace app
