/*
 * Builds the settings page and runs the installation of the virtual microphone behind it.
 * MicrophoneInstall surveys the audio nodes on a timer and takes the microphone as installed when
 * both of its nodes are there; install() merely starts something that should make them appear, and
 * a later survey, a start error or the deadline settles the outcome. SettingsSection holds little
 * state of its own: the buttons call the installers, whose change signals lead to refresh(), which
 * decides anew which groups are visible.
 */
#include "app/SettingsSection.h"

#include "app/Icons.h"
#include "audio_driver/MicDevices.h"
#include "facetta/core/ModelDrawing.h"
#include "outputs/mic/MicCapture.h"
#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Recording.h"
#include "platform/DataFolders.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <system_error>
#include <utility>

namespace app {

namespace fs = std::filesystem;

namespace {

const QColor kGreen = QColor::fromRgbF(0.2f, 0.66f, 0.33f);
const QColor kRed = QColor::fromRgbF(0.84f, 0.2f, 0.13f);
const QColor kOrange = QColor::fromRgbF(1.0f, 0.58f, 0.0f);

// A given `colour` wins over `dim`; with neither, the label keeps the palette's normal text
// colour.
QLabel* line(const QString& text, QWidget* parent, std::optional<QColor> colour = std::nullopt, bool dim = false)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    QPalette p = l->palette();
    if (colour)
        p.setColor(QPalette::WindowText, *colour);
    else if (dim)
        p.setColor(QPalette::WindowText, p.color(QPalette::Disabled, QPalette::WindowText));
    l->setPalette(p);
    return l;
}

QLabel* headline(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

// A label with a leading icon in one colour.
QWidget* iconLabel(const char* symbol, const QString& text, const QColor& colour, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* sign = new QLabel(box);
    sign->setPixmap(icons::icon(symbol, colour).pixmap(16, 16));
    row->addWidget(sign);
    row->addWidget(line(text, box, colour));
    row->addStretch(1);
    return box;
}

QPushButton* prominent(const QString& text, std::optional<QColor> tint, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    if (tint)
        b->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px;"
                           " padding: 4px 12px; } QPushButton:disabled { background: rgba(255,255,255,30);"
                           " color: rgba(255,255,255,90); }")
                .arg(tint->name()));
    // Keeps the button at the width of its text instead of letting a layout stretch it.
    b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return b;
}

QWidget* group(QWidget* parent, std::initializer_list<QWidget*> items)
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (QWidget* w : items) {
        // The items were built with another parent. Moving them into the box lets one setVisible()
        // on the group show or hide them together.
        w->setParent(box);
        column->addWidget(w, 0, Qt::AlignLeft);
    }
    return box;
}

// Looks a program up on PATH. An empty path means it was not found, which callers test with
// empty().
fs::path onPath(const char* name)
{
    const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
    return found.isEmpty() ? fs::path() : fs::path(found.toStdString());
}

}  // namespace

// ------------------------------------------------------------------ the microphone

MicrophoneInstall::MicrophoneInstall(QObject* parent)
    : MicrophoneInstall(Services{}, parent)
{
}

// Starts polling at once and keeps it up for the object's life, so a microphone that appears or
// goes away without install() is noticed too. The closing check() gives a first answer without
// waiting for a whole interval.
MicrophoneInstall::MicrophoneInstall(Services services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
{
    if (!services_.nodeNames)
        services_.nodeNames = [] { return outputs::audioNodeNames(); };
    poll_.setInterval(services_.checkIntervalMs);
    connect(&poll_, &QTimer::timeout, this, &MicrophoneInstall::check);
    poll_.start();
    deadline_.setSingleShot(true);
    // Gives up on an installation whose nodes did not appear in time. The division turns
    // milliseconds into seconds for the text: 2500 reads as 2.5 s. A program started as a child is
    // left running, so its nodes can still be found by a later poll.
    connect(&deadline_, &QTimer::timeout, this, [this] {
        if (installing_ && !installed_)
            fail(QStringLiteral("The Quillora Microphone started but didn't show up within %1 s.")
                     .arg(services_.publishTimeoutMs / 1000.0));
    });
    check();
}

// Clearing the flag makes a survey answer that arrives later drop itself instead of calling into a
// destroyed object. A child process is asked to end, given 3 seconds, then killed. A microphone
// started through the user unit is not a child and keeps running.
MicrophoneInstall::~MicrophoneInstall()
{
    *alive_ = false;
    if (child_) {
        // Disconnected before it is stopped, or its finished signal would start another check() on
        // an object being torn down.
        child_->disconnect(this);
        child_->terminate();
        if (!child_->waitForFinished(3000))
            child_->kill();
        child_->waitForFinished(1000);
    }
}

// One node alone does not count: the microphone that call apps pick and the feed that carries the
// voice into it must both be there.
bool MicrophoneInstall::hasBothNodes(const std::vector<std::string>& names)
{
    auto has = [&](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    return has(turvelmic::kMicrophone.uid) && has(turvelmic::kVoiceFeed.uid);
}

// Finds the program to start, or returns an empty path, which available() and install() depend on.
// The order is a configured path, the folder of the running program, PATH, then the build's own
// copy. A configured path that does not exist ends the search rather than falling through to the
// others.
fs::path MicrophoneInstall::program() const
{
    if (!services_.program.empty())
        return fs::exists(services_.program) ? services_.program : fs::path();
    // The error code overloads report a missing or unreadable file as false instead of throwing.
    std::error_code ec;
    const fs::path beside = platform::runningProgram().parent_path() / "turvelmic";
    if (!platform::runningProgram().empty() && fs::is_regular_file(beside, ec))
        return beside;
    if (auto found = onPath("turvelmic"); !found.empty())
        return found;
#ifdef QUILLORA_BUILT_TURVELMIC
    if (fs::is_regular_file(QUILLORA_BUILT_TURVELMIC, ec))
        return QUILLORA_BUILT_TURVELMIC;
#endif
    return {};
}

// Starts one survey and returns; the answer arrives in found(). The `surveying_` flag stays set
// until then, so a sound server slower than the 200 ms poll of an installation does not pile up
// surveys.
void MicrophoneInstall::check()
{
    if (surveying_)
        return;
    surveying_ = true;
    // The survey waits for the sound server: off the main thread, the answer posted back.
    auto alive = alive_;
    // Copied here so that the worker does not read members of this object, which may be gone
    // before the survey ends.
    auto survey = services_.nodeNames;
    surveys_.start([alive, survey, self = this] {
        auto names = survey();
        // Posted to the application object, not to `self`, because `self` may no longer exist. On
        // the main thread the alive flag is tested before `self` is used, and the destructor
        // clears it on that same thread.
        QMetaObject::invokeMethod(
            qApp,
            [alive, self, names = std::move(names)]() mutable {
                if (*alive)
                    self->found(std::move(names));
            },
            Qt::QueuedConnection);
    });
}

// Takes a survey's answer on the main thread. No list at all means that the sound server could not
// be asked, which differs from a list without the nodes: both count as not installed, but they
// give different messages when the program has ended.
void MicrophoneInstall::found(std::optional<std::vector<std::string>> names)
{
    surveying_ = false;
    // `ended_` is taken out so that it is judged once. If the program exited with code 1 during an
    // installation and the list lacks a node, the message says it stopped with exit code 1; if
    // both nodes are there after all, the exit is ignored and the installation counts as done.
    if (auto how = std::exchange(ended_, std::nullopt); how && installing_ && !(names && hasBothNodes(*names))) {
        fail(names ? QStringLiteral("The Quillora Microphone stopped right after it started (%1).").arg(*how)
                   : QString::fromLatin1(noSoundServer));
        return;
    }
    const bool now = names && hasBothNodes(*names);
    // Polls that bring no news stop here, so listeners are not refreshed each time. During an
    // installation this also means that missing nodes are no failure yet; the deadline decides
    // that.
    if (now == installed_)
        return;
    installed_ = now;
    // Success ends the attempt: the deadline must stop, the poll goes back to its slow pace, and
    // an older problem no longer applies.
    if (now) {
        installing_ = false;
        deadline_.stop();
        poll_.setInterval(services_.checkIntervalMs);
        problem_.reset();
    }
    emit changed();
}

// Ends an attempt with a message for the user. It leaves `installed_` alone, as surveys decide
// that, and clears `installing_` so that install() can be tried again.
void MicrophoneInstall::fail(const QString& text)
{
    installing_ = false;
    deadline_.stop();
    poll_.setInterval(services_.checkIntervalMs);
    problem_ = text;
    emit changed();
}

// Begins an installation and returns before its outcome is known; listeners learn it through
// changed(). A call while one is running, or when the microphone is already there, does nothing.
void MicrophoneInstall::install()
{
    if (installing_ || installed_)
        return;
    if (!available()) {
        fail(QStringLiteral("The Quillora Microphone program (turvelmic) isn't installed."));
        return;
    }
    // Set before anything is started, because startProgram() refuses to run without it.
    installing_ = true;
    problem_.reset();
    emit changed();
    // Look often while it comes up; give up after the publish timeout.
    poll_.setInterval(200);
    deadline_.start(services_.publishTimeoutMs);

    // Without the user unit option, or where systemctl is not on PATH, the program is started
    // directly as a child and lives no longer than this object.
    const fs::path systemctl = services_.useUserUnit ? onPath("systemctl") : fs::path();
    if (systemctl.empty()) {
        startProgram();
        return;
    }
    // A packaged install ships a user unit: enabling it keeps the microphone across logins.
    auto* unit = new QProcess(this);
    // A failing exit, for example when no such unit exists, falls back to starting the program
    // directly. Success needs no step here: the running poll finds the nodes.
    connect(unit, &QProcess::finished, this, [this, unit](int code, QProcess::ExitStatus status) {
        unit->deleteLater();
        if (status != QProcess::NormalExit || code != 0)
            startProgram();
    });
    // A process that fails to start emits no finished signal, so the fallback is needed here as
    // well. Other errors are left alone: a crash also emits finished, and handling it twice would
    // call startProgram() twice.
    connect(unit, &QProcess::errorOccurred, this, [this, unit](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            unit->deleteLater();
            startProgram();
        }
    });
    unit->start(QString::fromStdString(systemctl.string()),
                {QStringLiteral("--user"), QStringLiteral("enable"), QStringLiteral("--now"),
                 QStringLiteral("turvelmic.service")});
}

void MicrophoneInstall::startProgram()
{
    // The systemctl answer may come after the deadline has already given up; nothing may be
    // started then.
    if (!installing_)
        return;
    // A child from an earlier attempt that timed out may still be running. It is kept, and the
    // poll goes on looking for its nodes.
    if (child_ && child_->state() != QProcess::NotRunning)
        return;
    delete child_;
    child_ = new QProcess(this);
    // Error output goes to this program's own error stream, and standard output is discarded, so
    // neither collects in the QProcess buffers unread.
    child_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child_->setStandardOutputFile(QProcess::nullDevice());
    connect(child_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        // A normal exit while installed is left to the regular poll, which notices when the nodes
        // are gone. A crash goes on to check() at once.
        if (installed_ && status == QProcess::NormalExit)
            return;
        const QString how = status == QProcess::CrashExit ? QStringLiteral("it crashed")
                                                          : QStringLiteral("exit code %1").arg(code);
        // Whether the sound server is there decides the sentence: the survey says, a moment later.
        if (installing_)
            ended_ = how;
        // found() reads `ended_` when the survey answers. If a survey is already under way, this
        // call does nothing and that survey's answer is used.
        check();
    });
    // As no finished signal follows a failed start, the attempt has to be ended here or it would
    // hang until the deadline.
    connect(child_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart && installing_)
            fail(QStringLiteral("Couldn't start the Quillora Microphone: %1").arg(child_->errorString()));
    });
    child_->start(QString::fromStdString(program().string()), {});
}

// ------------------------------------------------------------------ the section

SettingsSection::CameraGroup SettingsSection::cameraGroup(bool sinkConnected,
                                                          outputs::ExtensionInstaller::CameraState state)
{
    using S = outputs::ExtensionInstaller::CameraState;
    // A connected sink proves that the camera works, so it outranks the installer's state:
    // connected while the installer still says waiting gives the enabled group.
    if (sinkConnected || state == S::installed)
        return CameraGroup::enabled;
    return state == S::waiting ? CameraGroup::waiting : CameraGroup::enable;
}

// Builds all groups once, whichever applies at the moment, and connects them. The refresh() at the
// end hides those that don't fit the current state; without it they would all show together until
// the first signal.
SettingsSection::SettingsSection(pipeline::Pipeline& pipeline, outputs::ExtensionInstaller& installer,
                                 MicrophoneInstall& mic, Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
    , installer_(installer)
    , mic_(mic)
    , hooks_(std::move(hooks))
{
    setObjectName(QStringLiteral("settingsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    column->addWidget(headline(QStringLiteral("Video Conferencing and Streaming"), this));
    column->addWidget(
        line(QStringLiteral("Enable Quillora for use in other video conferencing apps and streaming tools."), this));

    disable_ = prominent(QStringLiteral("Disable Quillora"), kRed, this);
    enabledGroup_ = group(this, {iconLabel("checkmark.circle.fill", QStringLiteral("Enabled"), kGreen, this),
                                 line(QStringLiteral("Now choose “Quillora” as the camera in Zoom, Meet, OBS or "
                                                     "Chrome. Quillora has to stay running while you use it."),
                                      this, std::nullopt, true),
                                 disable_});
    enable_ = prominent(QStringLiteral("Enable Quillora"), kGreen, this);
    waitingGroup_ = group(
        this, {iconLabel("hourglass", QStringLiteral("Waiting for your OK"), kOrange, this),
               line(QStringLiteral("Your system is asking for your password to add the Quillora camera. Enter it in "
                                   "the password window."),
                    this, std::nullopt, true)});
    message_ = line(QString(), this, std::nullopt, true);
    message_->setObjectName(QStringLiteral("installerMessage"));
    column->addWidget(enabledGroup_);
    column->addWidget(enable_);
    column->addWidget(waitingGroup_);
    column->addWidget(message_);
    // The click changes nothing on the page itself; the groups switch when the installer reports
    // its new state.
    connect(enable_, &QPushButton::clicked, &installer_, &outputs::ExtensionInstaller::activate);
    connect(disable_, &QPushButton::clicked, &installer_, &outputs::ExtensionInstaller::deactivate);

    auto divider = [this] {
        auto* d = new QFrame(this);
        d->setFrameShape(QFrame::HLine);
        d->setStyleSheet(QStringLiteral("color: rgba(255,255,255,30);"));
        return d;
    };
    column->addWidget(divider());
    column->addWidget(headline(QStringLiteral("Voice changer on calls"), this));
    installMic_ = prominent(QStringLiteral("Install Quillora Microphone"), kGreen, this);
    micMissing_ = group(this, {line(QStringLiteral("Install the Quillora Microphone so call apps can hear the Voice "
                                                   "changer."),
                                    this),
                               installMic_});
    micInstalled_ = group(
        this, {iconLabel("checkmark.circle.fill", QStringLiteral("Quillora Microphone installed"), kGreen, this),
               line(QStringLiteral("Choose “Quillora Microphone” as the microphone in Zoom or Meet. The call hears "
                                   "your voice through the Voice changer. Quillora has to stay running, or the call "
                                   "hears silence."),
                    this, std::nullopt, true)});
    micProblem_ = line(QString(), this, kRed);
    micProblem_->setObjectName(QStringLiteral("micProblem"));
    column->addWidget(micMissing_);
    column->addWidget(micInstalled_);
    column->addWidget(micProblem_);
    connect(installMic_, &QPushButton::clicked, &mic_, &MicrophoneInstall::install);

    column->addWidget(divider());
    column->addWidget(headline(QStringLiteral("3D heads"), this));
    auto* drawingRow = new QHBoxLayout();
    drawingRow->addWidget(line(QStringLiteral("Draw 3D heads on"), this));
    modelDrawing_ = new QComboBox(this);
    modelDrawing_->setObjectName(QStringLiteral("modelDrawing"));
    // The title is what the user reads; the text value goes along as item data and is what gets
    // stored. Sizes are passed because the views need not end in a null character.
    for (facetta::ModelDrawing d : facetta::KindCases<facetta::ModelDrawing>::all)
        modelDrawing_->addItem(QString::fromUtf8(facetta::title(d).data(), qsizetype(facetta::title(d).size())),
                               QString::fromUtf8(facetta::textValue(d).data(),
                                                 qsizetype(facetta::textValue(d).size())));
    modelDrawing_->setToolTip(QStringLiteral("Automatic uses the graphics card when the computer has one"));
    drawingRow->addWidget(modelDrawing_);
    drawingRow->addStretch(1);
    column->addLayout(drawingRow);
    // activated fires for a user's choice and not for setCurrentIndex(), so showModelDrawing() can
    // move the selection without writing the parameter back.
    connect(modelDrawing_, &QComboBox::activated, this, [this](int index) {
        pipeline_.filters().set(pipeline::Param::modelDrawing,
                                pipeline::ParamValue(modelDrawing_->itemData(index).toString().toStdString()));
    });
    // Follows changes made elsewhere, so the box does not go on showing an old choice.
    connect(&pipeline_.filters(), &pipeline::FilterState::parameterChanged, this, [this](pipeline::Param p) {
        if (p == pipeline::Param::modelDrawing)
            showModelDrawing();
    });
    showModelDrawing();

    column->addWidget(divider());
    column->addWidget(headline(QStringLiteral("Open folder"), this));
    auto* folders = new QHBoxLayout();
    support_ = new QPushButton(QStringLiteral("Faces, scenes, backgrounds"), this);
    support_->setToolTip(
        QStringLiteral("Opens the folder with the backgrounds, faces, scenes, scripts and loop you added"));
    recordings_ = new QPushButton(QStringLiteral("Recordings"), this);
    recordings_->setToolTip(QStringLiteral("Opens your recordings: Videos/Quillora"));
    folders->addWidget(support_);
    folders->addWidget(recordings_);
    folders->addStretch(1);
    column->addLayout(folders);
    connect(support_, &QPushButton::clicked, this, &SettingsSection::openSupportFolder);
    connect(recordings_, &QPushButton::clicked, this, &SettingsSection::openRecordingsFolder);

    connect(&installer_, &outputs::ExtensionInstaller::stateChanged, this, &SettingsSection::refresh);
    connect(&installer_, &outputs::ExtensionInstaller::messageChanged, this, &SettingsSection::refresh);
    connect(&mic_, &MicrophoneInstall::changed, this, &SettingsSection::refresh);
    refresh();
}

// Brings every group in line with the installer, the microphone and the sink. It reads all of them
// afresh each time, so it can be called in any order and as often as needed.
void SettingsSection::refresh()
{
    // The hook is optional; without it the sink counts as not connected and the installer's state
    // alone decides.
    const bool connected = hooks_.sinkConnected && hooks_.sinkConnected();
    group_ = cameraGroup(connected, installer_.state());
    enabledGroup_->setVisible(group_ == CameraGroup::enabled);
    enable_->setVisible(group_ == CameraGroup::enable);
    waitingGroup_->setVisible(group_ == CameraGroup::waiting);
    // The waiting group already says what to do.
    const bool showMessage = !installer_.message().isEmpty() &&
                             installer_.state() != outputs::ExtensionInstaller::CameraState::waiting;
    message_->setText(installer_.message());
    message_->setVisible(showMessage);

    micMissing_->setVisible(!mic_.installed());
    micInstalled_->setVisible(mic_.installed());
    // Disabled while an installation runs and when there is no program to start. The tooltip
    // explains just the second case.
    installMic_->setEnabled(mic_.available() && !mic_.installing());
    installMic_->setToolTip(mic_.available() ? QString()
                                             : QStringLiteral("The Quillora Microphone program (turvelmic) isn't "
                                                              "installed."));
    micProblem_->setText(mic_.problem().value_or(QString()));
    micProblem_->setVisible(mic_.problem().has_value());
}

void SettingsSection::showModelDrawing()
{
    const auto& text = pipeline_.filters().choiceText(pipeline::Param::modelDrawing);
    const int index = modelDrawing_->findData(QString::fromStdString(text));
    // findData() gives -1 for a stored text that matches no item; the first entry is shown then,
    // and the stored parameter stays as it is.
    modelDrawing_->setCurrentIndex(std::max(index, 0));
}

// Opens a folder in the desktop's file manager, or through the hook when one is set, and reports a
// failure in the pipeline's status.
void SettingsSection::open(const fs::path& folder)
{
    std::error_code ec;
    // A folder nothing was saved to yet may not exist, so it is created first. An error here is
    // not reported by itself; the result of opening decides whether the user sees a message.
    fs::create_directories(folder, ec);
    bool opened = false;
    if (hooks_.openFolder)
        opened = hooks_.openFolder(folder);
    else
        opened = QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    if (!opened)
        pipeline_.setStatus(QStringLiteral("Couldn't open the folder."));
}

void SettingsSection::openSupportFolder()
{
    open(pipeline_.appData());
}

void SettingsSection::openRecordingsFolder()
{
    open(pipeline_.recording().moviesFolder());
}

}  // namespace app
