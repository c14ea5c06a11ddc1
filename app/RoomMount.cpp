/*
 * Builds two pieces of interface around one pipeline: a column with the props and visitors
 * sections, and a badge that follows two loading flags. The sections reach the pipeline through
 * callbacks, the badge through signals and a shared lambda. These capture the pipeline or its
 * parts by reference, so the pipeline must outlive the widgets that use them.
 */
#include "app/RoomMount.h"

#include "app/ContentView.h"
#include "app/Icons.h"
#include "app/PackTiles.h"
#include "app/PreviewOverlays.h"
#include "app/tabs/RoomSections.h"
#include "pipeline/FilterState.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/PackStore.h"
#include "pipeline/Pipeline.h"
#include "pipeline/RoomExtras.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace app {

QWidget* roomSections(pipeline::Pipeline& pipeline, QWidget* parent)
{
    tabs::RoomSectionHooks hooks;
    hooks.symbol = [](std::string_view symbol) { return icons::icon(symbol); };
    auto& filters = pipeline.filters();
    hooks.undo.markUndo = [&filters] { filters.markUndo(); };
    hooks.undo.refreshUndoState = [&filters] { filters.refreshUndoState(); };
    hooks.packDownloadTiles = [&pipeline](const std::string& kind, const std::string& group, QWidget* grid) {
        return roomPackTiles(pipeline, kind, group, grid);
    };
    hooks.propGroup = [&pipeline](const std::string& name) { return propPackGroup(pipeline.packs(), name); };
    auto* column = new QWidget(parent);
    column->setObjectName(QStringLiteral("roomSections"));
    auto* box = new QVBoxLayout(column);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(18);
    box->addWidget(new tabs::PropsSection(pipeline, hooks, column));
    box->addWidget(new tabs::VisitorsSection(pipeline, hooks, column));
    // The stretch takes up spare height, so the sections stay together at the top.
    box->addStretch(1);
    return column;
}

void mountPropsLoading(ContentView& view, pipeline::Pipeline& pipeline)
{
    PreviewOverlays* overlays = view.overlays();
    // Checked before anything is created, because the badge has no parent until it is mounted and
    // would otherwise be left without an owner.
    if (!overlays)
        return;
    auto* outer = new QWidget;
    outer->setObjectName(QStringLiteral("propsLoadingBadge"));
    // Clicks and drags on the badge pass through to what lies beneath it.
    outer->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* pad = new QHBoxLayout(outer);
    pad->setContentsMargins(10, 10, 10, 10);
    auto* capsule = new QWidget(outer);
    capsule->setObjectName(QStringLiteral("propsLoadingCapsule"));
    capsule->setAttribute(Qt::WA_StyledBackground, true);
    capsule->setStyleSheet(
        QStringLiteral("#propsLoadingCapsule { background: rgba(0, 0, 0, 153); border-radius: 12px; }"));
    auto* row = new QHBoxLayout(capsule);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(6);
    auto* spinner = new QProgressBar(capsule);
    spinner->setRange(0, 0);  // busy
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 6);
    row->addWidget(spinner);
    auto* text = new QLabel(QStringLiteral("Loading props\u2026"), capsule);
    QFont font = text->font();
    font.setWeight(QFont::DemiBold);
    // One point smaller than the default but at least 7: 9 becomes 8. A font sized in pixels
    // reports -1 and also ends at 7.
    font.setPointSizeF(std::max(7.0, font.pointSizeF() - 1));
    text->setFont(font);
    text->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    row->addWidget(text);
    pad->addStretch();
    pad->addWidget(capsule);
    pad->addStretch();
    overlays->mountPropsLoadingBadge(outer);
    auto& extras = pipeline.roomExtras();
    // Reads both flags afresh whichever signal fired, so the badge stays until art and video have
    // both finished.
    auto follow = [&pipeline, &extras, outer] {
        outer->setVisible(extras.propsArtLoading() || pipeline.frames().propsVideoWaiting());
    };
    // With the badge as context object, Qt drops the connection when the badge is destroyed, so
    // the captured pointer is not used afterwards.
    QObject::connect(&extras, &pipeline::RoomExtras::propsArtLoadingChanged, outer, follow);
    QObject::connect(&pipeline.frames(), &pipeline::FrameRoad::propsVideoWaitingChanged, outer, follow);
    // The signals report changes only; this call sets the right state for loading that is already
    // under way.
    follow();
}

}  // namespace app
