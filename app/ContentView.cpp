#include "app/ContentView.h"

#include "app/GoLiveButton.h"
#include "app/NoVideoSource.h"
#include "app/PreviewView.h"
#include "app/SharedWidgets.h"
#include "app/SourcesStrip.h"
#include "app/WelcomeGate.h"
#include "app/tabs/ScenesTab.h"
#include "outputs/live/StreamKeyStore.h"
#include "outputs/vcam/ExtensionInstaller.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PipelineScenes.h"
#include "platform/Defaults.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QScrollArea>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr const char* kMirror = "mirrorPreview";
constexpr const char* kLastBackground = "lastBackground";
constexpr int kSidePanelWidth = 420;

// A row with its padding; hidden while it holds nothing.
QWidget* paddedRow(QWidget* content, QMargins margins, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    if (content)
        layout->addWidget(content);
    return row;
}

// An empty place for a row another part of the window builds.
QWidget* slotRow(const char* name, QMargins margins, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QString::fromLatin1(name));
    row->setContentsMargins(margins);
    row->hide();
    return row;
}

}  // namespace

ContentView::ContentView(pipeline::Pipeline& pipeline, outputs::ExtensionInstaller& installer,
                         platform::Defaults& defaults, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
    , installer_(installer)
    , defaults_(defaults)
{
    setObjectName(QStringLiteral("contentView"));
    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);

    // The preview column.
    auto* column = new QWidget(this);
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    slots_[int(Slot::topBar)] = slotRow("topBar", {16, 12, 16, 0}, column);
    rows->addWidget(slots_[int(Slot::topBar)]);

    preview_ = new PreviewView();
    preview_->setMirrored(mirrored());
    placeholder_ = new NoVideoSource(pipeline_);
    preview_->addOverlay(placeholder_, {});
    badges_ = new StatusBadges(pipeline_);
    preview_->addOverlay(badges_, Qt::AlignTop | Qt::AlignLeft, {12, 12, 12, 12});
    auto* box = new AspectBox(preview_, 16.0 / 9.0, 260);
    previewRow_ = paddedRow(box, {16, 16, 16, 16}, column);
    rows->addWidget(previewRow_);

    transport_ = new VideoTransport(pipeline_);
    // The transport reaches up into the preview's padding: the preview keeps 10 below instead of 16.
    transportRow_ = paddedRow(transport_, {16, 0, 16, 10}, column);
    rows->addWidget(transportRow_);

    slots_[int(Slot::actionRow)] = slotRow("actionRow", {16, 0, 16, 0}, column);
    rows->addWidget(slots_[int(Slot::actionRow)]);
    {
        QWidget* actions = slots_[int(Slot::actionRow)];
        auto* line = new QHBoxLayout(actions);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        line->addWidget(new GoLiveButton(pipeline_, defaults_, outputs::StreamKeyStore::standard(), actions));
        line->addStretch(1);
        actions->show();
    }
    slots_[int(Slot::controls)] = slotRow("controls", {16, 10, 16, 0}, column);
    rows->addWidget(slots_[int(Slot::controls)]);

    sourcesRow_ = paddedRow(new SourcesStrip(pipeline_), {16, 10, 16, 0}, column);
    rows->addWidget(sourcesRow_);
    rows->addStretch(1);
    slots_[int(Slot::statusLine)] = slotRow("statusLine", {16, 8, 16, 12}, column);
    rows->addWidget(slots_[int(Slot::statusLine)]);
    {
        // The pipeline's status sentence, one line, on the leading side.
        QWidget* statusRow = slots_[int(Slot::statusLine)];
        auto* line = new QHBoxLayout(statusRow);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(14);
        status_ = new ElidedLabel(statusRow);
        status_->setObjectName(QStringLiteral("statusText"));
        status_->setText(pipeline_.status());
        line->addWidget(status_, 1);
        connect(&pipeline_, &pipeline::Pipeline::statusChanged, status_,
                [this] { status_->setText(pipeline_.status()); });
        statusRow->show();
    }
    columns->addWidget(column, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setStyleSheet(QStringLiteral("color: rgba(255,255,255,30);"));
    columns->addWidget(divider);

    auto* side = new QWidget(this);
    side->setObjectName(QStringLiteral("sidePanel"));
    side->setFixedWidth(kSidePanelWidth);
    auto* sideRows = new QVBoxLayout(side);
    sideRows->setContentsMargins(0, 0, 0, 0);
    slots_[int(Slot::setupPanel)] = slotRow("setupPanel", {}, side);
    sideRows->addWidget(slots_[int(Slot::setupPanel)], 1);
    columns->addWidget(side);
    {
        // The Scenes tab, until the setup panel gives it its place among the tabs.
        QWidget* panel = slots_[int(Slot::setupPanel)];
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* scroll = new QScrollArea(panel);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* scenes = new ScenesTab(pipeline_, defaults_);
        scenes->setRenameAction([this](const std::string& id, const QString& name) {
            bool ok = false;
            const QString typed = QInputDialog::getText(this, QStringLiteral("Rename scene"), QStringLiteral("Name"),
                                                        QLineEdit::Normal, name, &ok);
            if (ok)
                pipeline_.scenes().renameScene(id, typed.toStdString());
        });
        scroll->setWidget(scenes);
        layout->addWidget(scroll);
        panel->show();
    }

    // The vertical guide follows the strip's centre (the engine's, while it follows the face).
    preview_->setCutGuideSource(
        [this](QSizeF size) { return pipeline_.layoutCutFrame(pipeline_.cutCenter(), size); });
    connect(&pipeline_, &pipeline::Pipeline::previewReady, preview_,
            [this](const QImage& picture, std::optional<double>) {
                preview_->setPicture(picture);
                preview_->refreshCutGuide();
            });
    connect(&pipeline_, &pipeline::Pipeline::verticalRecordingChanged, preview_, &PreviewView::refreshCutGuide);
    connect(&pipeline_, &pipeline::Pipeline::sourceChanged, this, &ContentView::refreshRows);
    connect(&pipeline_, &pipeline::Pipeline::videoSourcesChanged, this, &ContentView::refreshRows);
    // The background switches turn the background back on with the last one chosen.
    connect(&pipeline_, &pipeline::Pipeline::selectedBackgroundChanged, this, [this] {
        const std::string& chosen = pipeline_.selectedBackground();
        if (chosen != "none")
            defaults_.set(kLastBackground, chosen);
    });

    gate_ = new WelcomeGate(defaults_, this);
    connect(&installer_, &outputs::ExtensionInstaller::stateChanged, gate_, &WelcomeGate::cameraStateChanged);
    refreshRows();
}

QWidget* ContentView::slot(Slot which) const
{
    return slots_[int(which)];
}

bool ContentView::mirrored() const
{
    return defaults_.boolValue(kMirror).value_or(true);
}

void ContentView::setMirrored(bool on)
{
    defaults_.set(kMirror, on);
    preview_->setMirrored(on);
    preview_->refreshCutGuide();
}

void ContentView::refreshRows()
{
    const bool video = pipeline_.source().kind == pipeline::Source::Kind::video;
    transportRow_->setVisible(video);
    if (auto* layout = previewRow_->layout())
        layout->setContentsMargins(16, 16, 16, video ? 10 : 16);
    sourcesRow_->setVisible(!pipeline_.videoSources().empty());
}

}  // namespace app
