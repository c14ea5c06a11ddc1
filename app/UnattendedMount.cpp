#include "app/UnattendedMount.h"

#include "app/ActionRow.h"
#include "app/ContentView.h"
#include "app/Icons.h"
#include "app/ModeBanner.h"
#include "app/NoVideoSource.h"
#include "app/PreviewOverlays.h"
#include "app/RowParts.h"
#include "app/SourcesStrip.h"
#include "app/Theme.h"
#include "app/TopBar.h"
#include "app/UnattendedPanel.h"
#include "pipeline/AwayMode.h"
#include "pipeline/Pipeline.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace app {

UnattendedBorder::UnattendedBorder(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("unattendedBorder"));
    // The frame lies over the preview, so clicks have to pass through to what is beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void UnattendedBorder::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen straddles the path it follows, so the rectangle shrinks by half the width, 3, on each
    // side and the corner radius drops from 10 to 7. The outer edge of the line then meets the
    // widget's edge with a radius of 10.
    constexpr double width = 6;
    QPen pen(theme::unattendedRed(), width);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // An inner stroke: the line lies inside the preview's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2), 10 - width / 2,
                            10 - width / 2);
}

namespace {

QPushButton* tintedButton(const QString& title, const QColor& tint, QWidget* parent)
{
    auto* button = new QPushButton(icons::icon("moon.zzz.fill"), title, parent);
    // name() gives #rrggbb, so an alpha value in the tint would be lost here.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px; "
                                         "padding: 5px 12px; font-weight: 600; }")
                              .arg(tint.name()));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// The outer widget can be as wide as its place allows: the stretch after the capsule takes the
// spare width, so the red capsule hugs its symbol and text. It is returned without a parent, so
// the caller has to pass it on.
QWidget* loopPlayingBadge()
{
    auto* outer = new QWidget;
    outer->setObjectName(QStringLiteral("loopPlayingBadge"));
    outer->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* pad = new QHBoxLayout(outer);
    pad->setContentsMargins(0, 0, 0, 0);  // the overlay place pads it
    auto* capsule = new QWidget(outer);
    capsule->setObjectName(QStringLiteral("loopPlayingCapsule"));
    capsule->setAttribute(Qt::WA_StyledBackground, true);
    // The id selector keeps the fill on the capsule; a bare rule would cascade to the labels
    // inside it.
    capsule->setStyleSheet(QStringLiteral("#loopPlayingCapsule { background: %1; border-radius: 13px; }")
                               .arg(theme::unattendedRed().name()));
    auto* row = new QHBoxLayout(capsule);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    auto* symbol = new QLabel(capsule);
    symbol->setPixmap(icons::icon("repeat", Qt::white).pixmap(16, 16));
    row->addWidget(symbol);
    auto* text = new QLabel(QStringLiteral("LOOP PLAYING"), capsule);
    QFont font = text->font();
    font.setBold(true);
    text->setFont(font);
    text->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    row->addWidget(text);
    pad->addWidget(capsule);
    pad->addStretch();
    return outer;
}

}  // namespace

void mountUnattended(ContentView& view, pipeline::Pipeline& pipeline, voice::VoiceStore& voice,
                     voice::CallVoice& callVoice)
{
    // The action row: Unattended with its popover, and I'm back in its place while the mode runs.
    auto* unattended = tintedButton(QStringLiteral("Unattended"), QColor(88, 86, 214), nullptr);
    unattended->setObjectName(QStringLiteral("unattendedButton"));
    unattended->setToolTip(QStringLiteral("Step away: the call sees a loop of you listening and your microphones are "
                                          "muted"));
    auto* imBack = tintedButton(QStringLiteral("I'm back"), theme::unattendedRed(), nullptr);
    imBack->setObjectName(QStringLiteral("imBackButton"));
    // With the pipeline as context object, Qt drops the connection when the pipeline is destroyed,
    // so the captured reference is not used after that.
    QObject::connect(imBack, &QPushButton::clicked, &pipeline, [&pipeline] { pipeline.away().setUnattended(false); });

    // The panel needs its close action before the popover exists, and the popover needs the panel.
    // The shared pointer is an empty slot that is filled once both are made; as a QPointer it
    // turns null with the popover, and closing then does nothing.
    auto shown = std::make_shared<QPointer<AnchoredPopover>>();
    auto* panel = new UnattendedPanel(pipeline, [shown] {
        if (*shown)
            (*shown)->setShown(false);
    });
    auto* popover = new AnchoredPopover(unattended, AnchoredPopover::ArrowEdge::top, panel, 0);
    popover->setObjectName(QStringLiteral("unattendedPopover"));
    *shown = popover;
    QObject::connect(unattended, &QPushButton::clicked, popover, &AnchoredPopover::toggle);

    // Over the preview.
    auto* border = new UnattendedBorder;
    auto* badge = loopPlayingBadge();

    if (ActionRow* row = view.actionRow()) {
        row->mountImBack(imBack);
        row->mountUnattended(unattended);
    }
    if (TopBar* bar = view.topBar())
        bar->mountModeBanner(new ModeBanner(pipeline, voice, callVoice, false, false));
    if (PreviewOverlays* overlays = view.overlays()) {
        overlays->mountUnattendedBorder(border);
        overlays->mountLoopPlayingBadge(badge);
    }

    // The call-status badges would sit under LOOP PLAYING and tell of a camera the call no longer sees.
    QPointer<QWidget> statusBadges = view.badges();
    // Sets the whole state from the current mode rather than toggling, so running it twice is
    // harmless. The plain widget pointers it captures must stay valid as long as the unattended
    // button, which is the connection's context.
    auto follow = [&pipeline, unattended, imBack, border, badge, popover, statusBadges,
                   placeholder = view.placeholder()] {
        const bool away = pipeline.away().isUnattended();
        unattended->setVisible(!away);
        imBack->setVisible(away);
        border->setVisible(away);
        badge->setVisible(away);
        if (statusBadges)
            statusBadges->setVisible(!away);
        // The panel closes the popover itself before it starts the mode; this covers a mode
        // switched on some other way while the popover is open.
        if (away)
            popover->setShown(false);
        if (placeholder)
            placeholder->setUnattended(away);
    };
    QObject::connect(&pipeline.away(), &pipeline::AwayMode::unattendedSinceChanged, unattended, follow);
    // The signal reports changes only, so this call sets the first state, also when the mode is
    // already running.
    follow();
}

}  // namespace app
