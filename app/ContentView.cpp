/*
 * Builds the main window's content, a column with the preview and its controls beside a
 * fixed-width setup panel, and wires it to the pipeline. The constructor makes the rows from top
 * to bottom, fills the named slots and hands most parts small callbacks, so that they reach the
 * pipeline or each other through this class. Changes come back as signals that redraw the preview,
 * the rows or the status text. The order of construction matters: some callbacks use members that
 * are set only later, and later steps use the action row, overlays and rows made before them.
 */
#include "app/ContentView.h"

#include "app/RoomMount.h"
#include "app/UnattendedMount.h"

#include "app/ActionRow.h"
#include "app/ControlsTabs.h"
#include "app/DevicesMenu.h"
#include "app/FitRow.h"
#include "app/GoLiveButton.h"
#include "app/Icons.h"
#include "app/NoVideoSource.h"
#include "app/PackTiles.h"
#include "app/PresenterWiring.h"
#include "app/PreviewOverlays.h"
#include "app/PreviewPress.h"
#include "app/PreviewView.h"
#include "app/RowParts.h"
#include "app/SettingsSection.h"
#include "app/SetupPanel.h"
#include "app/SharedWidgets.h"
#include "app/SourcesStrip.h"
#include "app/Theme.h"
#include "app/TopBar.h"
#include "app/WelcomeGate.h"
#include "app/WelcomeView.h"
#include "app/adjust/AdjustArt.h"
#include "app/adjust/AdjustTray.h"
#include "app/adjust/FitSliders.h"
#include "app/adjust/PieceChips.h"
#include "app/audio/AudioPanel.h"
#include "app/audio/PipelineAudioModel.h"
#include "app/prompter/PrompterOverlay.h"
#include "app/prompter/PrompterSection.h"
#include "app/remote/PipelineRemote.h"
#include "app/remote/RemoteButton.h"
#include "app/tabs/AccessoriesTab.h"
#include "app/tabs/BackgroundTab.h"
#include "app/tabs/BodyTab.h"
#include "app/tabs/FacesTab.h"
#include "app/tabs/FloatingHead.h"
#include "app/tabs/HeadModelsSection.h"
#include "app/tabs/PipelineAccessories.h"
#include "app/tabs/PipelineFaces.h"
#include "app/tabs/PipelineTouchUp.h"
#include "app/tabs/ScenesTab.h"
#include "app/tabs/WindowNote.h"
#include "outputs/live/StreamKeyStore.h"
#include "outputs/vcam/ExtensionInstaller.h"
#include "outputs/vcam/VirtualCameraSink.h"
#include "pipeline/AnimalFaces.h"
#include "pipeline/FilterState.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/HeadModels.h"
#include "pipeline/PackStore.h"
#include "pipeline/PhotoFaces.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PipelineScenes.h"
#include "pipeline/Recording.h"
#include "pipeline/SoundMix.h"
#include "pipeline/Sources.h"
#include "platform/Defaults.h"
#include "teleprompter/Prompter.h"
#include "voice/CallVoice.h"
#include "voice/VoiceStore.h"

#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int kSidePanelWidth = 420;
constexpr int kControlsMinimumHeight = 150;
// The two minimum heights share a short window: this one goes to the preview's aspect box, the one
// above to the keeper of the scrolling controls row.
constexpr int kPreviewMinimumHeight = 200;

// A row with its padding; hidden while it holds nothing.
QWidget* paddedRow(QWidget* content, QMargins margins, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    // Null content gives an empty row that still takes up its margins.
    if (content)
        layout->addWidget(content);
    return row;
}

// An empty place for a row another part of the window builds.
QWidget* slotRow(const char* name, QMargins margins, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QString::fromLatin1(name));
    // The padding sits on the widget itself, not on a layout. Whoever fills the slot adds a layout
    // with zero margins, or the padding would count twice.
    row->setContentsMargins(margins);
    // A slot starts hidden, so the code that fills it must also call show() on it, as each block
    // in the constructor does.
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
    {
        QWidget* top = slots_[int(Slot::topBar)];
        auto* line = new QHBoxLayout(top);
        line->setContentsMargins(0, 0, 0, 0);
        // Made before the top bar because the settings section built by the hook below
        // dereferences it. The welcome sheet gets the same object at the end of the constructor,
        // so both work on one installation.
        micInstall_ = new MicrophoneInstall(this);
        TopBar::Hooks hooks;
        hooks.sinkConnected = [this] {
            // The sink is looked up at each call and may be null; a missing virtual camera counts
            // as not connected.
            const auto* sink = pipeline_.frames().virtualCamera();
            return sink && sink->connected();
        };
        hooks.settingsSection = [this](QWidget* parent) -> QWidget* {
            SettingsSection::Hooks section;
            section.sinkConnected = [this] {
                const auto* sink = pipeline_.frames().virtualCamera();
                return sink && sink->connected();
            };
            return new SettingsSection(pipeline_, installer_, *micInstall_, std::move(section), parent);
        };
        topBar_ = new TopBar(pipeline_, installer_, std::move(hooks), top);
        if (auto* sink = pipeline_.frames().virtualCamera())
            connect(sink, &outputs::VirtualCameraSink::connectedChanged, topBar_, &TopBar::sinkConnectionChanged);
        line->addWidget(topBar_);
        // The phone remote starts with the top bar; it outlives the bar (made after it, freed after it).
        remote::PipelineRemoteHost::Hooks remoteHooks;
        remoteHooks.glamourStyleAvailable = [] { return tabs::TouchUpFlags::fromProcess().glamourStyleAvailable; };
        // The phone lists, adds and removes the photo faces and shows the animal faces' pictures.
        auto* photos = &pipeline_.photoFaces();
        auto* animals = &pipeline_.animals();
        remoteHooks.faces = [photos] {
            std::vector<::remote::RemoteFace> faces;
            for (const auto& saved : photos->faces())
                faces.push_back({saved.id, saved.thumb});
            return faces;
        };
        remoteHooks.addFace = [photos](const std::filesystem::path& file) {
            // A file no picture reader takes is refused here, so the phone hears of it.
            if (!QImageReader(QString::fromStdString(file.string())).canRead())
                return false;
            photos->addFace(file);
            return true;
        };
        remoteHooks.deleteFace = [photos](const std::string& id) { photos->deleteFace(id); };
        remoteHooks.animalThumbs = [animals] { return animals->animalThumbs(); };
        phoneRemote_ = new remote::PipelineRemote(pipeline_, defaults_, std::move(remoteHooks), this);
        // Both signals have the same signature, which lets one loop connect them. With
        // phoneRemote_ as the context object, the connections end when the remote is destroyed.
        for (auto signal : {&pipeline::AnimalFaces::animalNamesChanged, &pipeline::AnimalFaces::animalThumbsChanged})
            connect(animals, signal, phoneRemote_, [this] { phoneRemote_->host().notifyChanged(); });
        connect(photos, &pipeline::PhotoFaces::facesChanged, phoneRemote_,
                [this] { phoneRemote_->host().notifyChanged(); });
        topBar_->mountRemoteButton(new remote::RemoteButton(phoneRemote_->control(), icons::icon("iphone")));
        {
            // The teleprompter's switches, after Filters.
            auto* switches = new PrompterSwitches(
                teleprompter::Prompter::shared(), defaults_,
                [this] {
                    // The setup panel is made much further down, so the member is read when the
                    // switch calls back, not when the callback is made. The tab name must match
                    // the "Script" key under which the prompter section is registered below.
                    if (setupPanel_)
                        setupPanel_->selectSetupTab(QStringLiteral("Script"));
                },
                topBar_);
            topBar_->mountSwitch(switches->teleprompterSwitch());
            topBar_->mountSwitch(switches->followSwitch());
        }
        top->show();
    }

    preview_ = new PreviewView();
    // The preview keeps its own mirror setting, so it starts from the stored flag here; later
    // changes go through setMirrored().
    preview_->setMirrored(mirrored());
    preview_->setFilterState(&pipeline_.filters());
    preview_->setPeopleSource([this] { return pipeline_.peopleBoxes(); });
    // The four callbacks let a press on the preview drag the vertical cut: whether vertical
    // recording is on, where the centre is, how far to move it, and when a drag starts or ends.
    // The centre itself stays with the recording; the preview only redraws its guide after each
    // move.
    preview_->press()->setCutFrame({[this] { return pipeline_.recording().verticalRecording(); },
                                    [this] { return pipeline_.recording().cutCenter(); },
                                    [this](double dx) {
                                        pipeline_.recording().moveCutFrame(dx);
                                        preview_->refreshCutGuide();
                                    },
                                    [this](bool on) { pipeline_.recording().setCutDragging(on); }});
    connectPresenterPresses(*preview_->press(), pipeline_);
    installSlideKeys(pipeline_, this);
    placeholder_ = new NoVideoSource(pipeline_);
    preview_->addOverlay(placeholder_, {});
    badges_ = new StatusBadges(pipeline_);
    preview_->addOverlay(badges_, Qt::AlignTop | Qt::AlignLeft, {12, 12, 12, 12});
    // The script over the preview while the teleprompter is shown (under the badges).
    new PrompterOverlay(teleprompter::Prompter::shared(), defaults_, preview_);
    overlays_ = new PreviewOverlays(*preview_, pipeline_.filters(), this);
    // The overlay helper is told about the placeholder and the badges, which were added to the
    // preview directly, so that it can keep its own overlays in order with them.
    overlays_->keepInOrder(placeholder_, badges_);
    overlays_->mountPrompterStrip(new PrompterStrip(teleprompter::Prompter::shared()));
    overlays_->mountEmptyRoomOverlay(new EmptyRoomOverlay(pipeline_));
    auto* box = new AspectBox(preview_, 16.0 / 9.0, kPreviewMinimumHeight);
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
        DevicesMenu::Hooks devices;
        devices.chooseVideoFile = [this] { chooseVideoFile(pipeline_, window()); };
        devices.playAudioFile = [this] { playAudioFile(); };
        // The action row has to exist before makeAudioPanel() runs further down, because the audio
        // panel's model listens to this row's devices menu.
        actionRow_ = new ActionRow(pipeline_, defaults_, outputs::StreamKeyStore::standard(),
                                   new DevicesMenu(pipeline_, defaults_, std::move(devices)), actions);
        line->addWidget(actionRow_);
        actions->show();
    }
    slots_[int(Slot::controls)] = slotRow("controls", {16, 10, 16, 0}, column);
    rows->addWidget(slots_[int(Slot::controls)]);
    {
        // The controls card beside the audio mixer, both aligned to the top. The row keeps its whole
        // height while the window has room; in a short window (a laptop screen) it scrolls instead of
        // pushing the sources and the status line off the screen.
        QWidget* controls = slots_[int(Slot::controls)];
        auto* holder = new QVBoxLayout(controls);
        holder->setContentsMargins(0, 0, 0, 0);
        auto* scroll = new QScrollArea(controls);
        scroll->setObjectName(QStringLiteral("controlsScroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        // The content is resized with the viewport, so the card and the mixer use the full width.
        // As the horizontal bar is off, only height can be scrolled.
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        auto* content = new QWidget(scroll);
        content->setAutoFillBackground(false);
        auto* pair = new QHBoxLayout(content);
        pair->setContentsMargins(0, 0, 0, 0);
        pair->setSpacing(10);
        // The content has its layout by now. Qt wants this order: a layout added after the widget
        // is handed over can leave the content invisible.
        scroll->setWidget(content);
        holder->addWidget(scroll);
        // On a short screen (a 768-point laptop) the preview gives up height first, so the audio
        // panel's voice changer shows without scrolling.
        new IdealHeightKeeper(scroll, content, column, kControlsMinimumHeight, box);
        // From here the name means the scrolled content, so the card and the mixer get that as
        // their parent. The slot itself is no longer reachable by this name, which is why the
        // show() at the end of the block goes through slots_.
        controls = content;
        auto* card = new ControlsCard(controls);
        controlsTabs_ = new ControlsTabs(
            pipeline_, defaults_, [this](bool on) { setMirrored(on); }, presenterHooks(pipeline_), card);
        card->stack()->addWidget(controlsTabs_);
        // Only the card has a stretch factor, so it takes the spare width while the mixer keeps
        // its fixed 460.
        pair->addWidget(card, 1, Qt::AlignTop);
        audioPanel_ = makeAudioPanel(controls);
        pair->addWidget(audioPanel_, 0, Qt::AlignTop);
        slots_[int(Slot::controls)]->show();
    }

    sourcesRow_ = paddedRow(new SourcesStrip(pipeline_), {16, 10, 16, 0}, column);
    rows->addWidget(sourcesRow_);
    // The stretch takes up spare height and so keeps the status line at the bottom of the column.
    rows->addStretch(1);
    slots_[int(Slot::statusLine)] = slotRow("statusLine", {16, 8, 16, 12}, column);
    rows->addWidget(slots_[int(Slot::statusLine)]);
    {
        // The pipeline's status sentence, one line, on the leading side.
        QWidget* statusRow = slots_[int(Slot::statusLine)];
        auto* line = new QHBoxLayout(statusRow);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(14);
        frameTime_ = new FrameTimeLabel(pipeline_.frames().stats(), statusRow);
        line->addWidget(frameTime_);
        // The note goes into a mount point, not straight into the line, so its place can follow
        // whether the note is showing.
        windowNote_ = new MountPoint(QStringLiteral("windowNotePlace"), statusRow);
        line->addWidget(windowNote_);
        windowNote_->mount(new tabs::WindowNote(pipeline_));
        status_ = new ElidedLabel(statusRow);
        status_->setObjectName(QStringLiteral("statusText"));
        status_->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
        // The signal connected below reports changes only, so the sentence that is already set
        // must be read once here.
        status_->setText(pipeline_.status());
        // The stretch gives the label the width the frame time and the note leave, and a longer
        // sentence is elided.
        line->addWidget(status_, 1);
        connect(&pipeline_, &pipeline::Pipeline::statusChanged, status_,
                [this] { status_->setText(pipeline_.status()); });
        // A pack catalogue the server sent but that could reach outside the pack folders.
        connect(&pipeline_.packs(), &pipeline::PackStore::catalogRefused, this,
                [this](const QString& sentence) { pipeline_.setStatus(sentence); });
        // A head model that can't be imported: a warning sheet on the window, saying why.
        connect(&pipeline_.models(), &pipeline::HeadModels::refused, this,
                [this](const QString& message, const QString& reason) {
                    auto* box = new QMessageBox(QMessageBox::Warning, message, message, QMessageBox::Ok, window());
                    box->setObjectName(QStringLiteral("modelRefused"));
                    box->setInformativeText(reason);
                    box->setWindowModality(Qt::WindowModal);
                    box->setAttribute(Qt::WA_DeleteOnClose);
                    // open() returns at once, so the pipeline's signal isn't held up while the
                    // warning is on screen. The box deletes itself when closed, and a second
                    // refusal gets a box of its own.
                    box->open();
                });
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
    {
        // Reset all, the worn items and the tab contents come from the features that own them.
        QWidget* panelSlot = slots_[int(Slot::setupPanel)];
        auto* box = new QVBoxLayout(panelSlot);
        box->setContentsMargins(0, 0, 0, 0);
        // Each entry in hooks.tabs pairs a tab's name with a function that builds its page under
        // the parent it is given. The builders capture this and run when the panel asks for a
        // page, so they may use members set after this point.
        SetupPanel::Hooks hooks;
        auto& filters = pipeline_.filters();
        hooks.resetAll = [&filters] { filters.resetAll(); };
        hooks.canWearAccessories = [&filters] { return filters.canWearAccessories(); };
        hooks.wornItem = [&filters](facetta::AccessoryKind kind) { return filters.wornItem(kind); };
        // Selecting nothing clears the picked thing but leaves what is worn as it is.
        hooks.selectNone = [&filters] { filters.select(std::nullopt); };
        hooks.tabs["Accessories"] = [this](QWidget* parent) { return accessoriesTab(parent); };
        hooks.tabs["Faces"] = [this](QWidget* parent) {
            // The binding carries the Faces tab's link to the pipeline; its adjust action opens
            // the shared fit panel with the face picked.
            tabs::FacesBinding binding = tabs::facesBinding(pipeline_,
                                                            [this] { openAdjust(facetta::Thing::face()); });
            binding.symbol = [](std::string_view symbol) { return icons::icon(symbol, theme::accent()); };
            auto* tab = new tabs::FacesTab(std::move(binding), icons::icon("wand.and.stars"), parent);
            tabs::followPipeline(
                *tab, pipeline_, [] { return new GooglyEyes; }, facePackTiles(pipeline_));
            // The tab may have no adjust button, so the pointer is checked before the icon is set.
            if (QPushButton* adjust = tab->adjustButton())
                adjust->setIcon(icons::icon("arrow.up.and.down.and.arrow.left.and.right"));
            tab->faceGrid()->setTileMaker([](std::optional<QString> title, QWidget* picture, bool on) {
                auto* tile = new FaceTile(std::move(title), picture);
                tile->setOn(on);
                return tile;
            });
            // This has to follow setTileMaker(), so that the tiles it builds are FaceTiles showing
            // their on state.
            tab->faceGrid()->rebuild();
            // Below the touch-up looks: the floating head, and its cut-out while it is on.
            tab->setRowWidget(tabs::FacesRow::floatingHead, new FloatingHeadToggle(pipeline_, tab));
            tab->setRowWidget(tabs::FacesRow::headCutout,
                              new HeadCutoutSection(pipeline_, icons::icon("person.crop.circle", theme::accent()),
                                                    tab));
            // The 3D heads: busts, own models, their mouth and detail.
            tabs::HeadModelsOptions heads;
            // Builds the same kind of tile as the face grid, so heads and faces look and switch on
            // alike.
            heads.tileMaker = [](std::optional<QString> title, QWidget* picture, bool on) {
                auto* tile = new FaceTile(std::move(title), picture);
                tile->setOn(on);
                return tile;
            };
            heads.importRing = [this] { return new ImportRing(pipeline_.importing()); };
            tabs::HeadModelsSection::mount(*tab, pipeline_, std::move(heads));
            return tab;
        };
        // The torsos between the floating head and the head cut-out.
        hooks.tabs["Body"] = [this](QWidget* parent) {
            tabs::BodyTab::Hooks body;
            body.adjust = [this] { openAdjust(facetta::Thing::torso()); };
            body.symbol = [](std::string_view symbol) { return icons::icon(symbol); };
            body.packTiles = [this] { return torsoPackTiles(pipeline_); };
            // The body tab and the head cut-out share one page. The page's layout has no side
            // margins, so the cut-out brings its own 14, and the stretch at the end keeps both at
            // the top.
            auto* page = new QWidget(parent);
            auto* rows = new QVBoxLayout(page);
            rows->setContentsMargins(0, 0, 0, 14);
            rows->addWidget(new tabs::BodyTab(pipeline_, std::move(body), page));
            auto* cutout = new HeadCutoutSection(pipeline_, icons::icon("person.crop.circle", theme::accent()), page);
            cutout->setContentsMargins(14, 0, 14, 0);
            rows->addWidget(cutout);
            rows->addStretch(1);
            return page;
        };
        hooks.tabs["Background"] = [this](QWidget* parent) {
            BackgroundTab::Options o;
            o.symbol = [](std::string_view symbol) { return icons::icon(symbol); };
            o.accent = theme::accent();
            // The room's props and visitors under the backgrounds.
            o.moreSections = [this](QWidget* tab) { return std::vector<QWidget*>{roomSections(pipeline_, tab)}; };
            o.packTiles = [this](QWidget* grid) { return backgroundPackTiles(pipeline_, grid); };
            auto* tab = new BackgroundTab(pipeline_, std::move(o), parent);
            // Tiles depend on the pack catalogue and on the installed versions, so a change in
            // either redraws them. The tab is the receiver, so both connections go when it does.
            connect(&pipeline_.packs(), &pipeline::PackStore::catalogChanged, tab, &BackgroundTab::refreshTiles);
            connect(&pipeline_.packs(), &pipeline::PackStore::installedVersionChanged, tab,
                    &BackgroundTab::refreshTiles);
            return tab;
        };
        hooks.tabs["Script"] = [this](QWidget* parent) {
            return new PrompterSection(teleprompter::Prompter::shared(), defaults_, parent);
        };
        hooks.tabs["Scenes"] = [this](QWidget* parent) {
            auto* scenes = new ScenesTab(pipeline_, defaults_, parent);
            scenes->setRenameAction([this](const std::string& id, const QString& name) {
                // The dialog carries the scene's id as well as its name, and the new name is
                // stored by id. The rename therefore still finds its scene if the list changes
                // while the sheet is open.
                auto* sheet = new RenameSceneDialog(
                    id, name,
                    [this](const std::string& which, const QString& typed) {
                        pipeline_.scenes().renameScene(which, typed.toStdString());
                    },
                    this);
                sheet->setAttribute(Qt::WA_DeleteOnClose);
                sheet->open();
            });
            return scenes;
        };
        // Sets the member that the teleprompter switches' callback tests; until this line that
        // callback has no panel to switch.
        setupPanel_ = new SetupPanel(pipeline_, defaults_, FitPanel::shared(), std::move(hooks), panelSlot);
        box->addWidget(setupPanel_);
        panelSlot->show();
    }
    // Needs both the column and overlays_, since it puts the tray over the first and mounts the
    // piece chips on the second.
    mountAdjustPanel(column);
    columns->addWidget(side);
    // The vertical guide follows the strip's centre (the engine's, while it follows the face).
    preview_->setCutGuideSource([this](QSizeF size) {
        return pipeline_.recording().layoutCutFrame(pipeline_.recording().cutCenter(), size);
    });
    connect(&pipeline_.frames(), &pipeline::FrameRoad::previewReady, preview_,
            [this](const QImage& picture, std::optional<double>) {
                // The cut centre can move from one picture to the next, so the guide is refreshed
                // with each picture. The signal's second value isn't used here.
                preview_->setPicture(picture);
                preview_->refreshCutGuide();
            });
    connect(&pipeline_.recording(), &pipeline::Recording::verticalRecordingChanged, preview_,
            &PreviewView::refreshCutGuide);
    connect(&pipeline_.sources(), &pipeline::Sources::sourceChanged, this, &ContentView::refreshRows);
    connect(&pipeline_.sources(), &pipeline::Sources::videoSourcesChanged, this, &ContentView::refreshRows);
    // The background switches turn the background back on with the last one chosen.
    gate_ = new WelcomeGate(defaults_, this);
    connect(&installer_, &outputs::ExtensionInstaller::stateChanged, gate_, &WelcomeGate::cameraStateChanged);
    mountWelcomeSheet(*this, *gate_, installer_, *micInstall_);
    // The rows' signals report changes only, so the first state is set by hand. All three rows
    // that refreshRows() touches exist by now.
    refreshRows();
    // This and the next call get the whole view, so they come last, when the slots, preview and
    // panels they might reach are in place.
    mountUnattended(*this, pipeline_, voice::VoiceStore::shared(&defaults_), voice::CallVoice::shared());
    mountPropsLoading(*this, pipeline_);
}

QWidget* ContentView::accessoriesTab(QWidget* parent)
{
    auto* controls = new PipelineAccessories(pipeline_, [this](facetta::AccessoryKind kind) {
        openAdjust(facetta::Thing::wear(kind));
    });
    auto* tab = new AccessoriesTab(
        *controls, pipeline_.resources(), [](std::string_view symbol) { return icons::icon(symbol); }, parent);
    // The tab's constructor needs the controls, so they are made first without a parent and handed
    // over here. As a child of the tab they are freed with it, after the tab's own destructor body
    // has run.
    controls->setParent(tab);
    connect(controls, &PipelineAccessories::changed, tab, &AccessoriesTab::refresh);
    return tab;
}

void ContentView::openAdjust(const facetta::Thing& thing)
{
    // One fit panel serves the whole process, so it is first pointed at this view's pipeline. That
    // is also where the tray's close action looks for the selection to clear. The thing is
    // selected last, once the panel is shown.
    FitPanel& panel = FitPanel::shared();
    panel.setPipeline(&pipeline_);
    panel.show();
    pipeline_.filters().select(thing);
}

void ContentView::mountAdjustPanel(QWidget* column)
{
    // Builds the adjust tray over the column and the piece chips over the preview. The tray reads
    // selection and worn state through callbacks and the filters' signals tell it when to place
    // itself again, so no copy of that state is kept here.
    auto& filters = pipeline_.filters();
    AdjustTrayOverlay::Inputs inputs;
    inputs.faceSelected = [&filters] {
        // The selection can be empty, so it is tested before its kind is read.
        return filters.selectedThing() && filters.selectedThing()->which() == facetta::Thing::Case::face;
    };
    inputs.worn = [&filters] {
        // The order decides when several conditions hold: a worn 3D model wins even if the custom
        // effect has a photo face selected. Without a model, the custom effect counts as a photo
        // face only while a face is selected; otherwise the answer is "other".
        if (filters.modelWorn())
            return AdjustWorn::model3D;
        if (filters.effect() == facetta::Effect::custom && filters.selectedFace())
            return AdjustWorn::photoFace;
        return AdjustWorn::other;
    };
    adjustTray_ = new AdjustTrayOverlay(FitPanel::shared(), std::move(inputs), column);
    AdjustExtras::Hooks extras;
    extras.symbol = [](std::string_view symbol) { return icons::icon(symbol, theme::accent()); };
    // The extras keep no open state themselves: these four hooks read and set it on the overlay.
    // The overlay is assigned just above, so the hooks have something to call as soon as the
    // extras are built.
    extras.open3D = [this] { return adjustTray_->open3D(); };
    extras.openColour = [this] { return adjustTray_->openColour(); };
    extras.setOpen3D = [this](bool open) { adjustTray_->setOpen3D(open); };
    extras.setOpenColour = [this](bool open) { adjustTray_->setOpenColour(open); };
    // Closing hides the panel and clears the selection, undoing both things openAdjust() does. The
    // pipeline comes from the panel, not from this view, so the filters cleared are those the
    // panel was last opened for; null means there is nothing to clear.
    auto close = [] {
        FitPanel& panel = FitPanel::shared();
        panel.hide();
        if (auto* owner = panel.pipeline())
            owner->filters().select(std::nullopt);
    };
    adjustTray_->setTray(new AdjustTray(filters, AdjustArt::shared(pipeline_.resources()),
                                        new AdjustExtras(filters, std::move(extras)), icons::icon("xmark"), close));
    // The tray's height follows what is picked and worn.
    for (auto signal : {&pipeline::FilterState::selectedThingChanged, &pipeline::FilterState::modelChanged,
                        &pipeline::FilterState::effectChanged, &pipeline::FilterState::selectedFaceChanged})
        connect(&filters, signal, adjustTray_, &AdjustTrayOverlay::place);

    // The chips show the panel without selecting anything, unlike openAdjust(), so a selection
    // that is already there stays.
    auto* chips = new PieceChips(pipeline_, defaults_, [this] {
        FitPanel& panel = FitPanel::shared();
        panel.setPipeline(&pipeline_);
        panel.show();
    });
    overlays_->mountPieceChips(chips);
}

QWidget* ContentView::slot(Slot which) const
{
    // The enum's value is the index, just as when the constructor stores the rows, so a new Slot
    // value needs a row made there before it is asked for.
    return slots_[int(which)];
}

bool ContentView::mirrored() const
{
    // The filter state is the one place where the choice is kept; this view holds no flag of its
    // own.
    return pipeline_.filters().flag(pipeline::Param::mirrorPreview);
}

void ContentView::setMirrored(bool on)
{
    // The flag and the preview's own setting are written together, or mirrored() and the picture
    // would disagree. The guide comes last because it is drawn over the mirrored picture.
    pipeline_.filters().set(pipeline::Param::mirrorPreview, on);
    preview_->setMirrored(on);
    preview_->refreshCutGuide();
}

void ContentView::refreshRows()
{
    // Reads the present state afresh and remembers nothing, so either source signal may call it,
    // in any order and more than once.
    const bool video = pipeline_.sources().source().kind == pipeline::Source::Kind::video;
    transportRow_->setVisible(video);
    if (auto* layout = previewRow_->layout())
        layout->setContentsMargins(16, 16, 16, video ? 10 : 16);
    // The strip depends on the list, not on what is playing: with a camera as the source and two
    // videos in the list, the transport is hidden and the strip still shows.
    sourcesRow_->setVisible(!pipeline_.sources().videoSources().empty());
}

QWidget* ContentView::makeAudioPanel(QWidget* parent)
{
    // The model's play action leads to playAudioFile(), the same method the devices menu uses, so
    // both ways open the same file dialog.
    auto* model = new PipelineAudioModel(
        pipeline_, defaults_, [this] { playAudioFile(); }, this, this);
    // The mixer's microphone row follows the microphone chosen in the devices menu.
    if (actionRow_)
        connect(actionRow_->devices(), &DevicesMenu::micIDChanged, model, &AudioPanelModel::changed);
    AudioPanel::Parts parts;
    // The panel is given the model and the shared call voice as plain pointers, so both must
    // outlive its use of them.
    parts.model = model;
    parts.call = &voice::CallVoice::shared();
    parts.symbol = [](std::string_view name) { return icons::icon(name); };
    auto* panel = new AudioPanel(parts, parent);
    panel->setObjectName(QStringLiteral("audioPanel"));
    panel->setFixedWidth(460);
    // Beside the card the mixer's own top and bottom padding would only cost the preview height.
    if (panel->layout())
        panel->layout()->setContentsMargins(14, 4, 14, 4);
    return panel;
}

void ContentView::playAudioFile()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    // The call returns only when the dialog is closed, and cancelling gives an empty string.
    // window() makes the dialog belong to the window this view is in.
    const QString file = QFileDialog::getOpenFileName(
        window(), QStringLiteral("Play an audio file"), folder,
        QStringLiteral(
            "Audio (*.mp3 *.m4a *.aac *.wav *.aif *.aiff *.flac *.ogg *.oga *.opus *.caf);;All files (*)"));
    // Cancelling leaves the clip as it was; a file without sound is refused in the status line.
    if (!file.isEmpty())
        pipeline_.sound().playClip(file.toStdString());
}

ControlsCard::ControlsCard(QWidget* parent)
    : QWidget(parent)
    , stack_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("controlsCard"));
    stack_->setContentsMargins(14, 12, 14, 12);
    stack_->setSpacing(12);
    // Sideways the card grows into the free width; its height follows what is put in the stack.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMinimumWidth(0);
}

void ControlsCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards on each side centres the 1-pixel outline on whole pixels. Example: a
    // card 100 wide runs from 0.5 to 99.5, so the line covers 0 to 1 and 99 to 100 and is not cut
    // off at the edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = palette().color(QPalette::WindowText);
    // A 6 % tint of the text colour follows the palette: it lightens a dark window and darkens a
    // light one.
    fill.setAlphaF(0.06f);
    p.setBrush(fill);
    p.setPen(QPen(QColor(255, 255, 255, 26), 1));
    p.drawRoundedRect(box, 10, 10);
}

}  // namespace app
