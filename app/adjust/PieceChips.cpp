/*
 * Shows the movable pieces on the preview as a row of buttons and runs a scripted pick and turn
 * from stored settings. rebuild() throws away the buttons and makes new ones whenever the things
 * shown, the selection or the prop titles change. A click only toggles the selection in the filter
 * state, and the colours follow through the signal that brings rebuild() back. Apart from that,
 * event() and eventFilter() watch the parent widget and start runFitScript() when it is shown.
 */
#include "app/adjust/PieceChips.h"

#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"
#include "pipeline/RoomExtras.h"
#include "platform/Defaults.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QEvent>
#include <QTimer>

#include <algorithm>

namespace app {

using facetta::AccessoryKind;
using facetta::Thing;

namespace {

constexpr double kPi = 3.14159265358979323846;

QString chipStyle(bool selected)
{
    return selected ? QStringLiteral("QPushButton { background: rgb(240,168,59); color: black; border: none;"
                                     " border-radius: 11px; padding: 4px 9px; font-weight: 600; }")
                    : QStringLiteral("QPushButton { background: rgba(0,0,0,140); color: white; border: none;"
                                     " border-radius: 11px; padding: 4px 9px; font-weight: 600; }");
}

}  // namespace

// With 10 pieces and the one at index 8 selected, the result is indices 0 to 5 and then 8. With
// index 3 selected it is simply 0 to 6. The order of the list is kept in both cases.
std::vector<Thing> visiblePieces(const std::vector<Thing>& pieces, const std::optional<Thing>& selected)
{
    if (pieces.size() <= kMaxPieceChips)
        return pieces;
    std::vector<Thing> shown(pieces.begin(), pieces.begin() + kMaxPieceChips);
    if (!selected)
        return shown;
    const auto at = std::find(pieces.begin(), pieces.end(), *selected);
    // The selection may be something outside the list, such as the face, which has no chip. Then
    // the first seven stay as they are.
    if (at == pieces.end() || std::size_t(at - pieces.begin()) < kMaxPieceChips)
        return shown;
    shown.back() = *selected;
    return shown;
}

QString morePiecesText(std::size_t hidden)
{
    return QStringLiteral("+%1 more").arg(QLocale().toString(qulonglong(hidden)));
}

// Gives the title of any kind of thing, though rebuild() asks only for props, visitors and you.
QString pieceKindTitle(const Thing& thing, const std::vector<std::string>& propTitles)
{
    switch (thing.which()) {
    case Thing::Case::wear:
        switch (thing.wearKind()) {
        case AccessoryKind::wig: return QStringLiteral("Hair");
        case AccessoryKind::hat: return QStringLiteral("Hat");
        case AccessoryKind::glasses: return QStringLiteral("Glasses");
        case AccessoryKind::beard: return QStringLiteral("Beard");
        }
        break;
    case Thing::Case::prop: {
        const int i = thing.propIndex();
        // The titles may be fewer than the props placed, so the index is checked at both ends
        // before use.
        if (i >= 0 && std::size_t(i) < propTitles.size())
            return QString::fromStdString(propTitles[std::size_t(i)]);
        return QStringLiteral("Prop");
    }
    case Thing::Case::face: return QStringLiteral("Face");
    case Thing::Case::torso: return QStringLiteral("Body");
    case Thing::Case::visitor: return QStringLiteral("Visitor");
    case Thing::Case::you: return QStringLiteral("You");
    }
    // Reached by a wear kind without a case of its own: the title is then empty.
    return {};
}

PieceChips::PieceChips(pipeline::Pipeline& pipeline, platform::Defaults& defaults, std::function<void()> openPanel,
                       QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
    , defaults_(defaults)
    , openPanel_(std::move(openPanel))
{
    setObjectName(QStringLiteral("pieceChips"));
    setAttribute(Qt::WA_TranslucentBackground);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(6);
    auto& filters = pipeline_.filters();
    connect(&filters, &pipeline::FilterState::thingsShownChanged, this, &PieceChips::rebuild);
    connect(&filters, &pipeline::FilterState::selectedThingChanged, this, &PieceChips::rebuild);
    connect(&pipeline_.roomExtras(), &pipeline::RoomExtras::propTitlesChanged, this, &PieceChips::rebuild);
    rebuild();
}

void PieceChips::rebuild()
{
    for (QPushButton* c : chips_)
        delete c;
    chips_.clear();
    delete badge_;
    badge_ = nullptr;
    auto& filters = pipeline_.filters();
    // Worn items, the face and the body get no chip. They are dropped before the limit is applied,
    // so they neither use up a place nor count in the badge.
    std::vector<Thing> kept;
    for (const auto& t : filters.thingsShown())
        if (t.which() == Thing::Case::prop || t.which() == Thing::Case::visitor || t.which() == Thing::Case::you)
            kept.push_back(t);
    const auto& selected = filters.selectedThing();
    const auto shown = visiblePieces(kept, selected);
    const auto& titles = pipeline_.roomExtras().placedPropTitles();
    for (const auto& t : shown) {
        const bool on = selected && *selected == t;
        auto* chip = new QPushButton(pieceKindTitle(t, titles), this);
        chip->setObjectName(QStringLiteral("pieceChip"));
        chip->setProperty("selected", on);
        chip->setFlat(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(chipStyle(on));
        chip->setToolTip(QStringLiteral("Pick this, then drag it in the picture"));
        // The lambda holds a copy of the piece, since the local list ends with this call.
        connect(chip, &QPushButton::clicked, this, [this, t] { pipeline_.filters().toggleSelection(t); });
        row_->addWidget(chip);
        chips_.push_back(chip);
    }
    // With 10 pieces kept and 7 shown the badge reads "+3 more". No click is connected to it; its
    // tooltip says where to pick the rest.
    if (kept.size() > shown.size()) {
        badge_ = new QPushButton(morePiecesText(kept.size() - shown.size()), this);
        badge_->setObjectName(QStringLiteral("morePieces"));
        badge_->setFlat(true);
        badge_->setStyleSheet(chipStyle(false));
        badge_->setToolTip(QStringLiteral("Pick them in the Props list, or click them in the preview"));
        row_->addWidget(badge_);
    }
    // Without chips the strip hides itself. The script still runs then, as it hangs on the
    // parent's Show event and not on the strip's own.
    setVisible(!shown.empty());
    adjustSize();
}

bool PieceChips::event(QEvent* event)
{
    // The strip is on screen with the preview that holds it, chips or none: the scripted check runs
    // each time that comes on screen.
    if (event->type() == QEvent::ParentChange) {
        // host_ still names the former parent here, while parentWidget() already gives the new
        // one. host_ is a QPointer, so it is null if that parent has been destroyed.
        if (host_)
            host_->removeEventFilter(this);
        host_ = parentWidget();
        if (host_) {
            host_->installEventFilter(this);
            // A parent that is already visible sends no Show event for this, so the script is
            // started here, from the event loop, once the move to the new parent is over.
            if (host_->isVisible())
                QTimer::singleShot(0, this, &PieceChips::runFitScript);
        }
    }
    return QWidget::event(event);
}

bool PieceChips::eventFilter(QObject* watched, QEvent* event)
{
    // The event is only observed: it is passed on, and the preview handles it as usual.
    if (watched == host_ && event->type() == QEvent::Show)
        runFitScript();
    return QWidget::eventFilter(watched, event);
}

// Each stage needs the one before: "fitOpen" opens the panel, "fitPick" chooses a piece and
// "fitTilt" turns it. A missing setting ends the script at that stage. Every run starts its own
// set of timers.
void PieceChips::runFitScript()
{
    if (!defaults_.boolForKey("fitOpen"))
        return;
    if (openPanel_)
        openPanel_();
    const auto pick = defaults_.string("fitPick");
    if (!pick)
        return;
    auto& filters = pipeline_.filters();
    // Any text other than "body" picks the face. The pick is made at 3 seconds and again at 9, one
    // second before the tilt step at 10 reads the selection.
    const Thing thing = *pick == "body" ? Thing::torso() : Thing::face();
    // Every delayed step belongs to this strip: once the window is gone they never run.
    for (int ms : {3000, 9000})
        QTimer::singleShot(ms, this, [&filters, thing] { filters.select(thing); });
    // The tilt, in degrees, may be stored as a number or as text. Text such as " 12.5 " is trimmed
    // and parsed; text that is no number leaves the tilt unset, and only the pick happens.
    std::optional<double> tilt = defaults_.doubleValue("fitTilt");
    if (!tilt) {
        if (const auto text = defaults_.string("fitTilt")) {
            bool ok = false;
            const double v = QString::fromStdString(*text).trimmed().toDouble(&ok);
            if (ok)
                tilt = v;
        }
    }
    if (!tilt)
        return;
    const double wanted = *tilt;
    QTimer::singleShot(10000, this, [this, &filters, wanted] {
        const auto now = filters.selectedTilt();
        if (!now)
            return;
        const double old = now->tilt;
        // rotateSelected() is given a difference in radians, while the tilt is in degrees. From 10
        // to a wanted 30 degrees that is 20 * kPi / 180, about 0.349.
        filters.rotateSelected((wanted - now->tilt) * kPi / 180);
        // Six seconds later the piece is turned back. The difference is taken from the tilt it has
        // by then, so a turn made in between is undone too. The undo state is refreshed even if
        // nothing is selected any more.
        QTimer::singleShot(6000, this, [&filters, old] {
            if (const auto later = filters.selectedTilt())
                filters.rotateSelected((old - later->tilt) * kPi / 180);
            filters.refreshUndoState();
        });
    });
}

}  // namespace app
