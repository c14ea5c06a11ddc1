/*
 * Builds the Presenter tab and catches the presenter's keys. The tab keeps no presenter state of
 * its own: its switches write to the pipeline's slides, whose change signals call refresh, and
 * refresh sets every switch, word and hint from there. SlideKeyFilter passes key presses to the
 * same slides object, so keys and tab work on one state.
 */
#include "app/tabs/PresenterTab.h"

#include "app/tabs/GreenSwitch.h"
#include "app/tabs/LiveSlideControls.h"
#include "app/tabs/SlideStrip.h"
#include "app/tabs/WindowSheets.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PresenterSlides.h"
#include "pipeline/Torsos.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>

namespace app::tabs {

// The tests run from strongest to weakest: presenter off, then arms possible and on, then arms
// possible but switched off (the number hint alone), then an animal with its own arms. The tip on
// how to get arms is left for when none of these holds. armsPossible wins when animalArms is set
// as well.
QString presenterHint(bool presenter, bool armsOn, PresenterTab::Inputs inputs)
{
    const QString numbers = QStringLiteral("Click a number (or press 1-9) to change the background.");
    if (!presenter)
        return QStringLiteral("Presenter is off. Turn on the switch to point at the preview and change backgrounds "
                              "with a click or 1-9.");
    if (inputs.armsPossible && armsOn)
        return QStringLiteral("Your character gets arms and a pointer: click the preview to point. Click a number "
                              "(or press 1-9) to change the background.");
    if (inputs.armsPossible)
        return numbers;
    if (inputs.animalArms)
        return numbers + QStringLiteral(" Beast Mode turvel has arms of his own.");
    return numbers + QStringLiteral(" For arms, pick a face or turn on Floating head.");
}

PresenterTab::PresenterTab(pipeline::Pipeline& pipeline, Inputs inputs, Actions actions, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
    , inputs_(inputs)
    , actions_(std::move(actions))
{
    setObjectName(QStringLiteral("presenterTab"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    switch_ = new GreenSwitch(QStringLiteral("Presenter"), this);
    switch_->setObjectName(QStringLiteral("presenterSwitch"));
    // The font is copied, changed and set back, because a widget's font() can't be edited in
    // place.
    QFont headline = switch_->font();
    headline.setBold(true);
    switch_->setFont(headline);
    header->addWidget(switch_);
    onOff_ = new QLabel(this);
    QFont callout = onOff_->font();
    callout.setWeight(QFont::DemiBold);
    onOff_->setFont(callout);
    header->addWidget(onOff_);
    mini_ = new QPushButton(QStringLiteral("Mini window"), this);
    mini_->setToolTip(QStringLiteral(
        "A small window with the preview and the Presenter controls, to keep beside the window you present."));
    header->addWidget(mini_);
    header->addStretch(1);
    column->addLayout(header);

    armsRow_ = new QWidget(this);
    auto* armsLine = new QHBoxLayout(armsRow_);
    armsLine->setContentsMargins(0, 0, 0, 0);
    armsLine->setSpacing(10);
    arms_ = new GreenSwitch(QStringLiteral("Pointing arms"), armsRow_);
    arms_->setToolTip(QStringLiteral("Your character's arms and pointing stick, or the Bodybuilder's pointing poses. "
                                     "Off: no pointing; the numbers, keys and zoom still work."));
    armsLine->addWidget(arms_);
    flex_ = new QPushButton(QStringLiteral("Flex"), armsRow_);
    flex_->setToolTip(QStringLiteral("Your body strikes its signature pose, then stands back up."));
    armsLine->addWidget(flex_);
    armsLine->addStretch(1);
    column->addWidget(armsRow_);

    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("presenterHint"));
    hint_->setWordWrap(true);
    hint_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(hint_);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    scroll_->setFixedHeight(62);
    strip_ = new SlideStrip(pipeline_, scroll_);
    scroll_->setWidget(strip_);
    column->addWidget(scroll_);

    live_ = new LiveSlideControls(pipeline_, this);
    column->addWidget(live_);
    // One pair of window sheets for slides: the strip's add and the live window's crop.
    windowSheets_ = actions_.windowSheets ? actions_.windowSheets() : new WindowSheets(pipeline_, true, this);
    // Both parts get the same pointer. If the caller supplied the sheets they stay the caller's;
    // otherwise they were made as a child of this tab and go with it.
    strip_->setWindowSheets(windowSheets_);
    live_->setWindowSheets(windowSheets_);

    // The switch changes the slides, not the tab. presenterChanged then brings the new state back
    // through refresh, so a change made elsewhere shows here in the same way.
    connect(switch_, &GreenSwitch::toggled, &pipeline_.slides(), &pipeline::PresenterSlides::setPresenter);
    connect(arms_, &GreenSwitch::toggled, &pipeline_.slides(), &pipeline::PresenterSlides::setPresenterArms);
    connect(mini_, &QPushButton::clicked, this, [this] {
        if (actions_.openMiniWindow)
            actions_.openMiniWindow();
    });
    // The worn torso's signature move: shown once its pack has loaded with one.
    connect(flex_, &QPushButton::clicked, &pipeline_.torsos(), &pipeline::Torsos::flex);
    connect(&pipeline_.torsos(), &pipeline::Torsos::hasSignatureChanged, this, &PresenterTab::refresh);
    connect(&pipeline_.slides(), &pipeline::PresenterSlides::presenterChanged, this, &PresenterTab::refresh);
    connect(&pipeline_.slides(), &pipeline::PresenterSlides::presenterArmsChanged, this, &PresenterTab::refresh);
    // Signals report later changes alone, so the first state has to be fetched here, after all the
    // widgets refresh touches exist.
    refresh();
}

// Safe to call repeatedly: it reads the present state and sets all parts from it. inputs_ stays as
// given to the constructor, so other inputs need a new tab.
void PresenterTab::refresh()
{
    const bool on = pipeline_.slides().presenter();
    // Without the blockers a toggled signal from setOn would run back into the slides while their
    // state is being shown. They hold until the end of the function.
    const QSignalBlocker a(switch_), b(arms_);
    switch_->setOn(on);
    arms_->setOn(pipeline_.slides().presenterArms());
    onOff_->setText(on ? QStringLiteral("On") : QStringLiteral("Off"));
    onOff_->setStyleSheet(on ? QStringLiteral("color: #34c759;") : QStringLiteral("color: #ff9500;"));
    // The mini window comes with its own feature; until it is connected the button stays away.
    mini_->setVisible(on && actions_.openMiniWindow);
    const bool signature = pipeline_.torsos().hasSignature();
    // The row appears if either of its parts has a use. With no arms possible but a torso that has
    // a signature move, it shows Flex alone; with neither, it goes away whole.
    armsRow_->setVisible(on && (inputs_.armsPossible || signature));
    arms_->setVisible(inputs_.armsPossible);
    flex_->setVisible(signature);
    hint_->setText(presenterHint(on, pipeline_.slides().presenterArms(), inputs_));
}

// ---------------------------------------------------------------------- keys

SlideKeyFilter::SlideKeyFilter(pipeline::Pipeline& pipeline, QObject* parent)
    : QObject(parent)
    , pipeline_(pipeline)
{
}

// Read-only fields and fixed combo boxes give false, so the number keys still reach the slides
// while one of them has the focus. QTextEdit and QPlainTextEdit are unrelated classes and need a
// test each. A null widget, when nothing has the focus, gives false.
bool SlideKeyFilter::takesText(const QWidget* w)
{
    if (!w)
        return false;
    if (auto* line = qobject_cast<const QLineEdit*>(w))
        return !line->isReadOnly();
    if (auto* text = qobject_cast<const QTextEdit*>(w))
        return !text->isReadOnly();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(w))
        return !plain->isReadOnly();
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(w))
        return !spin->isReadOnly();
    if (auto* box = qobject_cast<const QComboBox*>(w))
        return box->isEditable();
    return false;
}

bool SlideKeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    // Each key comes through once, at its window, before any widget sees it.
    if (event->type() != QEvent::KeyPress || !watched->isWindowType() || !pipeline_.slides().presenter())
        return false;
    // The cast holds because the test above let only KeyPress events through.
    auto* key = static_cast<QKeyEvent*>(event);
    presenter::SlideKey k;
    k.key = key->key();
    k.text = key->text();
    // Digits on the number pad carry KeypadModifier; with it removed, a 1 from there equals a 1
    // from the top row. Shift, Ctrl and the others stay.
    k.modifiers = key->modifiers() & ~Qt::KeypadModifier;
    // True stops the event here, so no widget gets the key; false lets it travel on. The second
    // argument tells the slides that the focused widget is taking text.
    return pipeline_.slides().handleSlideKey(k, takesText(QApplication::focusWidget()));
}

}  // namespace app::tabs
