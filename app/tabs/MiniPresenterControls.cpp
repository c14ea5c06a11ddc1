/*
 * Builds the compact presenter row and maps its buttons to calls on the Pipeline's slides. Nothing
 * is cached: current() finds the live slide's index by comparing ids, and refresh() sets the
 * enabled states and rebuilds the numbered buttons. A click changes the slides, whose signals then
 * trigger refresh(), so changes made elsewhere show up in the same way.
 */
#include "app/tabs/MiniPresenterControls.h"

#include "app/tabs/GreenSwitch.h"

#include "pipeline/Pipeline.h"
#include "pipeline/PresenterSlides.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace app::tabs {

namespace {

// The button texts are bare symbols, so the help text also serves as the accessible name for
// screen readers.
QToolButton* tool(const QString& text, const QString& help, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(help);
    b->setAccessibleName(help);
    return b;
}

}  // namespace

void wholeBackground(pipeline::Pipeline& pipeline)
{
    pipeline.slides().wholeBackground();
}

MiniPresenterControls::MiniPresenterControls(pipeline::Pipeline& pipeline, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
{
    setObjectName(QStringLiteral("miniPresenterControls"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    previous_ = tool(QStringLiteral("‹"), QStringLiteral("The number before"), this);
    next_ = tool(QStringLiteral("›"), QStringLiteral("The next number"), this);
    zoomOut_ = tool(QStringLiteral("−"), QStringLiteral("Zoom out (or scroll on the preview)"), this);
    zoomIn_ = tool(QStringLiteral("+"),
                   QStringLiteral("Zoom in (or scroll on the preview); Shift-drag or the arrow "
                                  "keys to move"),
                   this);
    whole_ = tool(QStringLiteral("⤢"), QStringLiteral("Whole background"), this);
    // The switch has no label, so its pill needs an accessible name of its own.
    switch_ = new GreenSwitch(QString(), this);
    switch_->setToolTip(QStringLiteral("Presenter (arms and pointer) on or off"));
    switch_->pill()->setAccessibleName(QStringLiteral("Presenter"));
    row->addWidget(previous_);
    row->addWidget(next_);
    row->addSpacing(4);
    row->addWidget(zoomOut_);
    row->addWidget(zoomIn_);
    row->addWidget(whole_);
    row->addWidget(switch_);
    row->addStretch(1);
    column->addLayout(row);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the row take a new size as refresh() adds and removes number buttons.
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(28);
    numbersRow_ = new QWidget(scroll);
    numbersLine_ = new QHBoxLayout(numbersRow_);
    numbersLine_->setContentsMargins(0, 0, 0, 0);
    numbersLine_->setSpacing(4);
    // This stretch stays the last item: refresh() inserts the buttons before it, which packs them
    // to the left.
    numbersLine_->addStretch(1);
    scroll->setWidget(numbersRow_);
    column->addWidget(scroll);
    auto* hint = new QLabel(QStringLiteral("Click the preview to point. Scroll on it to zoom, Shift-drag to move."),
                            this);
    hint->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(hint);

    // Does nothing when no slide is live; on the first slide the index is held at 0.
    connect(previous_, &QToolButton::clicked, this, [this] {
        if (auto i = current())
            pipeline_.slides().showSlide(std::max(0, *i - 1));
    });
    // Starts at the first slide when none is live, and holds at the end: with 5 slides, index 4
    // stays 4. The count is read at the click, not when the button was built.
    connect(next_, &QToolButton::clicked, this, [this] {
        const int count = int(pipeline_.slides().slideBackgrounds().size());
        const auto i = current();
        pipeline_.slides().showSlide(i ? std::min(count - 1, *i + 1) : 0);
    });
    // The two zoom factors are each other's inverse: 0.8 × 1.25 = 1.
    connect(zoomOut_, &QToolButton::clicked, this, [this] { pipeline_.slides().zoomSlide(0.8); });
    connect(zoomIn_, &QToolButton::clicked, this, [this] { pipeline_.slides().zoomSlide(1.25); });
    connect(whole_, &QToolButton::clicked, this, [this] { wholeBackground(pipeline_); });
    connect(switch_, &GreenSwitch::toggled, &pipeline_.slides(), &pipeline::PresenterSlides::setPresenter);
    connect(&pipeline_, &pipeline::Pipeline::selectedBackgroundChanged, this, &MiniPresenterControls::refresh);
    for (auto signal :
         {&pipeline::PresenterSlides::presenterChanged, &pipeline::PresenterSlides::presenterSlidesChanged,
          &pipeline::PresenterSlides::backgroundsChanged, &pipeline::PresenterSlides::slideViewChanged})
        connect(&pipeline_.slides(), signal, this, &MiniPresenterControls::refresh);
    refresh();
}

// The index counts from 0, one less than the number shown. It is none when the selected background
// is not among the slides.
std::optional<int> MiniPresenterControls::current() const
{
    const auto slides = pipeline_.slides().slideBackgrounds();
    for (std::size_t i = 0; i < slides.size(); ++i)
        if (slides[i].id == pipeline_.selectedBackground())
            return int(i);
    return std::nullopt;
}

// Reads the buttons from the layout, in order. The trailing stretch has no widget, so the cast
// gives null and skips it.
std::vector<QToolButton*> MiniPresenterControls::numbers() const
{
    std::vector<QToolButton*> out;
    for (int i = 0; i < numbersLine_->count(); ++i)
        if (auto* b = qobject_cast<QToolButton*>(numbersLine_->itemAt(i)->widget()))
            out.push_back(b);
    return out;
}

// Needs the row and its layout in place, so the constructor calls it last.
void MiniPresenterControls::refresh()
{
    const auto slides = pipeline_.slides().slideBackgrounds();
    const auto i = current();
    const int count = int(slides.size());
    const double zoom = pipeline_.slides().slideView().zoom;
    previous_->setEnabled(count > 0 && i && *i > 0);
    // Also enabled when no slide is live, since a click then shows the first one; disabled on the
    // last slide and with no slides.
    next_->setEnabled(count > 0 && !(i && *i == count - 1));
    // Zoom 1 is the whole slide. The margin of 0.001 keeps a rounding remainder such as 1.0005
    // from counting as zoomed in.
    zoomOut_->setEnabled(pipeline_.slides().canZoomSlide() && zoom > 1.001);
    zoomIn_->setEnabled(pipeline_.slides().canZoomSlide());
    whole_->setEnabled(zoom > 1.001);
    {
        // Keeps setOn() from reaching setPresenter() as if the user had flipped the switch.
        const QSignalBlocker block(switch_);
        switch_->setOn(pipeline_.slides().presenter());
    }
    // numbers() returns a separate list, so removing items does not disturb the loop. Removal
    // empties the layout at once for the new buttons, while deletion waits for the event loop,
    // because refresh() may be running inside the click of one of these very buttons.
    for (QToolButton* b : numbers()) {
        numbersLine_->removeWidget(b);
        b->deleteLater();
    }
    // The scroll area puts its widget into a viewport, so the scroll area itself is two parents
    // up.
    numbersRow_->parentWidget()->parentWidget()->setVisible(count > 0);
    for (int n = 0; n < count; ++n) {
        auto* b = new QToolButton(numbersRow_);
        b->setText(QString::number(n + 1));
        b->setToolTip(QStringLiteral("Number %1").arg(n + 1));
        b->setMinimumSize(22, 20);
        const bool live = i && *i == n;
        b->setStyleSheet(live ? QStringLiteral("QToolButton { background: #ffb000; color: black; border-radius: 5px; "
                                               "font-weight: bold; }")
                              : QStringLiteral("QToolButton { background: rgba(255,255,255,31); border-radius: 5px; "
                                               "font-weight: bold; }"));
        // Captures the index by value; it stays right because a change to the slides rebuilds the
        // buttons.
        connect(b, &QToolButton::clicked, this, [this, n] { pipeline_.slides().showSlide(n); });
        numbersLine_->insertWidget(n, b);
    }
}

}  // namespace app::tabs
