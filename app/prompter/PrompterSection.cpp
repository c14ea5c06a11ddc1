/*
 * Builds the panel for scripts and prompter settings in one long constructor and then keeps it in
 * step with the shared Prompter. Buttons, list rows and the editor call the prompter; its signals
 * lead back to the refresh methods, which redraw from its state instead of trusting the widget
 * that was used. The typeface and the sliders take another path and are written directly to
 * Defaults. Rename and delete run in dialogs that do not block, so their results arrive through
 * signals. All widgets have to exist before the refresh calls that end the constructor, as those
 * use them unchecked.
 */
#include "app/prompter/PrompterSection.h"

#include "app/Icons.h"
#include "app/SharedWidgets.h"
#include "app/Theme.h"
#include "app/prompter/PrompterView.h"
#include "platform/Defaults.h"
#include "platform/SettingKeys.h"
#include "teleprompter/Prompter.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace app {

namespace {

// QSlider holds whole numbers only, so a position is a share of the range. For a range of 16 to 80
// one step is 0.064, for 0 to 1.5 it is 0.0015.
constexpr int sliderSteps = 1000;  // the sliders are continuous: a thousand steps over their range

QLabel* secondary(const QString& text, double pointSize, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,140);"));
    return label;
}

QLabel* headline(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: rgba(255,255,255,30);"));
    return line;
}

// The colour is inserted as #RRGGBB, so any alpha in the tint is lost. The disabled colours are
// fixed and look the same for every tint.
QString tintedButtonStyle(const QColor& tint)
{
    return QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                          " padding: 7px 12px; font-weight: 600; }"
                          "QPushButton:disabled { background: rgba(255,255,255,25); color: rgba(255,255,255,90); }")
        .arg(tint.name());
}

}  // namespace

QString PrompterSection::sizeLabel(double size)
{
    // Cut off before formatting, because formatting with no decimals would round: 47.9 is shown as
    // 47, not 48.
    return QString::number(std::trunc(size), 'f', 0);
}

QString PrompterSection::spacingLabel(double spacing)
{
    // Rounds to one decimal, unlike the other two labels, which cut off: 0.47 is shown as 0.5.
    return QString::asprintf("%.1f", spacing);
}

QString PrompterSection::speedLabel(double speed)
{
    return QString::number(std::trunc(speed), 'f', 0);
}

QString PrompterSection::deleteTitle(const QString& name)
{
    return QStringLiteral("Delete \u201C%1\u201D?").arg(name);
}

PrompterSection::PrompterSection(teleprompter::Prompter& prompter, platform::Defaults& defaults, QWidget* parent)
    : QWidget(parent)
    , p_(prompter)
    , defaults_(defaults)
{
    setObjectName(QStringLiteral("prompterSection"));
    // Without this the widget gets no drag or drop events, and the two handlers at the end would
    // not run.
    setAcceptDrops(true);
    // The default chooser, used until setChooseFiles replaces it. A cancelled dialog gives an
    // empty list, which chooseImport takes as nothing to do.
    choose_ = [](QWidget* parent) {
        const QStringList chosen = QFileDialog::getOpenFileNames(
            parent, QStringLiteral("Import"), QString(),
            QStringLiteral("Documents (*.txt *.text *.rtf *.rtfd *.pdf *.html *.htm *.md *.markdown *.docx *.doc "
                           "*.odt)"));
        std::vector<std::filesystem::path> files;
        for (const QString& file : chosen)
            files.emplace_back(file.toStdString());
        return files;
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    show_ = new GreenSwitch(QStringLiteral("Show over the preview"), this);
    show_->setObjectName(QStringLiteral("prompterShow"));
    // Needs no guard like the one in PrompterSwitches: refreshModes sets the switch to the value
    // the prompter already has, so an echo would only repeat that value.
    connect(show_, &GreenSwitch::toggled, this, [this](bool on) { p_.setShowing(on); });
    column->addWidget(show_);
    column->addWidget(secondary(QStringLiteral("Only you see it. The call and your recordings never do."), 10, this));

    auto* modes = new QHBoxLayout;
    modes->setSpacing(8);
    follow_ = new QPushButton(this);
    follow_->setObjectName(QStringLiteral("prompterFollow"));
    follow_->setIconSize({18, 18});
    connect(follow_, &QPushButton::clicked, this, [this] {
        // Runs for both directions, so pressing Stop while the prompter is hidden also brings it
        // into view.
        p_.setShowing(true);
        if (p_.listening())
            p_.stopListening();
        else
            p_.startListening(defaults_.string(platform::keys::micID).value_or(std::string()));
    });
    modes->addWidget(follow_, 1);
    play_ = new QPushButton(this);
    play_->setObjectName(QStringLiteral("prompterPlay"));
    play_->setToolTip(QStringLiteral("Scroll at a steady speed instead"));
    play_->setIconSize({18, 18});
    connect(play_, &QPushButton::clicked, this, [this] {
        p_.setShowing(true);
        // Voice following ends before the steady scroll is toggled, so the two do not both move
        // the script. The strip over the preview keeps the same order.
        if (p_.listening())
            p_.stopListening();
        p_.setPlaying(!p_.playing());
    });
    modes->addWidget(play_);
    back_ = new QPushButton(icons::icon("arrow.up.to.line"), QString(), this);
    back_->setObjectName(QStringLiteral("prompterBack"));
    back_->setToolTip(QStringLiteral("Back to the start"));
    back_->setIconSize({18, 18});
    connect(back_, &QPushButton::clicked, this, [this] { p_.backToStart(); });
    modes->addWidget(back_);
    column->addLayout(modes);

    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("prompterNote"));
    note_->setWordWrap(true);
    note_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::accent().name()));
    column->addWidget(note_);

    // While documents are read: a busy bar (the note says which file and page) and a way out.
    importing_ = new QWidget(this);
    importing_->setObjectName(QStringLiteral("prompterImporting"));
    auto* importRow = new QHBoxLayout(importing_);
    importRow->setContentsMargins(0, 0, 0, 0);
    auto* busy = new QProgressBar(importing_);
    // An empty range turns the bar into a moving busy indicator, as no total is given here to
    // measure progress against.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumHeight(8);
    importRow->addWidget(busy, 1);
    auto* cancelImport = new QPushButton(QStringLiteral("Cancel"), importing_);
    cancelImport->setObjectName(QStringLiteral("prompterImportCancel"));
    cancelImport->setToolTip(QStringLiteral("Stop reading the documents being imported"));
    connect(cancelImport, &QPushButton::clicked, this, [this] { p_.cancelImports(); });
    importRow->addWidget(cancelImport);
    // Set once by hand because imports may already be running when this panel is built, and the
    // signal reports only later changes.
    importing_->setVisible(p_.importsRunning() > 0);
    // The count decides, not the single import: going from 2 to 1 keeps the bar and Cancel
    // visible, and going from 1 to 0 hides them.
    connect(&p_, &teleprompter::Prompter::importsRunningChanged, this,
            [this] { importing_->setVisible(p_.importsRunning() > 0); });
    column->addWidget(importing_);
    column->addWidget(secondary(QStringLiteral("Scroll over the preview to move the script by hand."), 9, this));
    column->addWidget(divider(this));

    auto* header = new QHBoxLayout;
    header->addWidget(headline(QStringLiteral("Scripts"), this));
    header->addStretch(1);
    auto* importButton = new QPushButton(icons::icon("square.and.arrow.down"), QStringLiteral("Import\u2026"), this);
    importButton->setObjectName(QStringLiteral("prompterImport"));
    connect(importButton, &QPushButton::clicked, this, &PrompterSection::chooseImport);
    header->addWidget(importButton);
    auto* newButton = new QPushButton(icons::icon("plus"), QStringLiteral("New"), this);
    newButton->setObjectName(QStringLiteral("prompterNew"));
    // Nothing is added to the list here; the new row appears when the prompter's signals lead to
    // refreshList.
    connect(newButton, &QPushButton::clicked, this, [this] { p_.newScript(QString(), QString()); });
    header->addWidget(newButton);
    column->addLayout(header);

    emptyHint_ = secondary(QStringLiteral("No scripts yet. Write one with New, or import (or drop here) a Word, PDF, "
                                          "text, RTF, Markdown, web page or OpenDocument file."),
                           10, this);
    emptyHint_->setObjectName(QStringLiteral("prompterEmptyHint"));
    column->addWidget(emptyHint_);

    list_ = new QWidget(this);
    list_->setObjectName(QStringLiteral("prompterList"));
    listRows_ = new QVBoxLayout(list_);
    listRows_->setContentsMargins(0, 0, 0, 0);
    listRows_->setSpacing(4);
    column->addWidget(list_);

    current_ = new QWidget(this);
    current_->setObjectName(QStringLiteral("prompterCurrent"));
    auto* currentColumn = new QVBoxLayout(current_);
    currentColumn->setContentsMargins(0, 0, 0, 0);
    auto* currentButtons = new QHBoxLayout;
    auto* renameButton = new QPushButton(QStringLiteral("Rename\u2026"), current_);
    renameButton->setObjectName(QStringLiteral("prompterRename"));
    connect(renameButton, &QPushButton::clicked, this, [this] {
        // The ID is optional and may have been cleared since the button was drawn, so it is tested
        // before it is dereferenced. Delete does the same.
        if (p_.currentID())
            openRename(*p_.currentID());
    });
    auto* deleteButton = new QPushButton(QStringLiteral("Delete\u2026"), current_);
    deleteButton->setObjectName(QStringLiteral("prompterDelete"));
    connect(deleteButton, &QPushButton::clicked, this, [this] {
        if (p_.currentID())
            openDelete(*p_.currentID());
    });
    currentButtons->addWidget(renameButton);
    currentButtons->addWidget(deleteButton);
    currentButtons->addStretch(1);
    currentColumn->addLayout(currentButtons);
    editor_ = new QPlainTextEdit(current_);
    editor_->setObjectName(QStringLiteral("prompterEditor"));
    editor_->setMinimumHeight(200);
    editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(255,255,255,15); border: none;"
                                          " border-radius: 8px; padding: 6px; }"));
    // This signal also comes for changes of formatting, so the text is compared before it is
    // passed on. Together with the same comparison in refreshEditor this keeps editor and prompter
    // from setting each other in a circle.
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        if (editor_->toPlainText() != p_.text())
            p_.setText(editor_->toPlainText());
    });
    currentColumn->addWidget(editor_);
    column->addWidget(current_);

    column->addWidget(divider(this));
    column->addWidget(headline(QStringLiteral("Look"), this));
    auto* faces = new QHBoxLayout;
    faces->setSpacing(0);
    fonts_ = new QButtonGroup(this);
    // The stored look is read once to mark the starting face. After that the exclusive button
    // group keeps the mark, and no signal connected here updates it from the settings.
    const PrompterLook look = PrompterLook::stored(defaults_);
    for (PrompterFont face : {PrompterFont::system, PrompterFont::rounded, PrompterFont::serif, PrompterFont::mono}) {
        auto* segment = new QPushButton(prompterFontName(face), this);
        segment->setObjectName(QStringLiteral("prompterFont") + prompterFontName(face));
        segment->setCheckable(true);
        segment->setStyleSheet(QStringLiteral("QPushButton:checked { background: rgba(240,168,59,90); }"));
        segment->setChecked(face == look.font);
        // The enum value serves as the button ID, and idClicked casts it back. What gets stored is
        // the name, so the saved setting does not depend on the order of the enum.
        fonts_->addButton(segment, int(face));
        faces->addWidget(segment);
    }
    connect(fonts_, &QButtonGroup::idClicked, this,
            [this](int id) { defaults_.set("prompterFont", prompterFontName(PrompterFont(id)).toStdString()); });
    column->addLayout(faces);
    // The numbers are the lowest value, the highest value and the one used while nothing is stored
    // under the key.
    addSlider(column, QStringLiteral("Size"), "prompterSize", 16, 80, 34, &sizeLabel);
    addSlider(column, QStringLiteral("Line spacing"), "prompterSpacing", 0, 1.5, 0.35, &spacingLabel);
    addSlider(column, QStringLiteral("Play speed"), "prompterSpeed", 10, 150, 40, &speedLabel);
    column->addStretch(1);

    connect(&p_, &teleprompter::Prompter::showingChanged, this, &PrompterSection::refreshModes);
    connect(&p_, &teleprompter::Prompter::listeningChanged, this, &PrompterSection::refreshModes);
    connect(&p_, &teleprompter::Prompter::playingChanged, this, &PrompterSection::refreshModes);
    // Another script changes which row is marked, which buttons are enabled and what the editor
    // holds, so three parts are redrawn.
    connect(&p_, &teleprompter::Prompter::currentIDChanged, this, [this] {
        refreshModes();
        refreshList();
        refreshEditor();
    });
    // The editor is included because it is visible only while the current ID is found in the list,
    // and a deletion can change that.
    connect(&p_, &teleprompter::Prompter::scriptsChanged, this, [this] {
        refreshList();
        refreshEditor();
    });
    connect(&p_, &teleprompter::Prompter::textChanged, this, &PrompterSection::refreshEditor);
    connect(&p_, &teleprompter::Prompter::readOnlyChanged, this, &PrompterSection::refreshEditor);
    connect(&p_, &teleprompter::Prompter::noteChanged, this, &PrompterSection::refreshNote);
    refreshModes();
    refreshNote();
    refreshList();
    refreshEditor();
}

// The key names the setting, the slider and, with Value added, the number label. The slider's
// handler keeps the bare pointer, so the key must live as long as the slider; the callers pass
// string literals. The range must not be empty, because the position is found by dividing by high
// minus low.
QSlider* PrompterSection::addSlider(QVBoxLayout* column, const QString& title, const char* key, double low,
                                    double high, double fallback, QString (*label)(double))
{
    auto* group = new QVBoxLayout;
    group->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(title, this));
    row->addStretch(1);
    auto* value = new QLabel(this);
    value->setObjectName(QStringLiteral("%1Value").arg(QLatin1String(key)));
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    value->setFont(digits);
    value->setStyleSheet(QStringLiteral("color: rgba(255,255,255,140);"));
    row->addWidget(value);
    group->addLayout(row);
    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setObjectName(QLatin1String(key));
    slider->setRange(0, sliderSteps);
    // A stored value outside the range puts the handle at the nearer end instead of giving a
    // position off the scale.
    const double stored = std::clamp(defaults_.doubleValue(key).value_or(fallback), low, high);
    // For size 34 in the range 16 to 80 this gives 18 / 64 * 1000 = 281.25, so position 281.
    slider->setValue(int(std::lround((stored - low) / (high - low) * sliderSteps)));
    value->setText(label(defaults_.doubleValue(key).value_or(fallback)));
    // Connected only after the first position is set, so building the panel writes nothing.
    // Otherwise a stored 34 would be replaced by the value of position 281, which is 33.984.
    connect(slider, &QSlider::valueChanged, this, [this, key, low, high, value, label](int step) {
        // Evaluated from left to right, so the product is already a double when it is divided.
        // Dividing step by sliderSteps first would be integer division and give 0 for every
        // position below the last. Position 500 in the range 0 to 1.5 gives 0.75.
        const double v = low + (high - low) * step / sliderSteps;
        defaults_.set(key, v);
        value->setText(label(v));
    });
    group->addWidget(slider);
    column->addLayout(group);
    return slider;
}

void PrompterSection::refreshModes()
{
    show_->setOn(p_.showing());
    const bool hasScript = p_.currentID().has_value();
    // Show stays usable without a script; only the controls that act on a script are disabled.
    for (QPushButton* button : {follow_, play_, back_})
        button->setEnabled(hasScript);
    const bool listening = p_.listening();
    follow_->setText(listening ? QStringLiteral("Stop") : QStringLiteral("Follow my voice"));
    follow_->setIcon(icons::icon(listening ? "stop.fill" : "waveform"));
    follow_->setStyleSheet(tintedButtonStyle(listening ? theme::liveRed() : theme::accent()));
    play_->setIcon(icons::icon(p_.playing() ? "pause.fill" : "play.fill"));
}

void PrompterSection::refreshNote()
{
    // An absent note clears the label and also hides it, so it takes no room in the column.
    note_->setText(p_.note().value_or(QString()));
    note_->setVisible(p_.note().has_value());
}

void PrompterSection::refreshList()
{
    // takeAt gives back only the layout's item, while the row widget still belongs to list_. Both
    // are deleted, or the old rows would stay on screen behind the new ones.
    while (QLayoutItem* item = listRows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto& scripts = p_.scripts();
    emptyHint_->setVisible(scripts.empty());
    list_->setVisible(!scripts.empty());
    const QColor orange = theme::accent();
    for (const auto& script : scripts) {
        // An empty optional equals no ID, so without a current script no row is marked.
        const bool current = p_.currentID() == script.id;
        auto* row = new QToolButton(list_);
        row->setObjectName(QStringLiteral("scriptRow"));
        row->setProperty("scriptID", script.id);
        row->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        row->setIcon(icons::icon("doc.text"));
        row->setText(script.name);
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Rows that are not current get a transparent border instead of none, so a row keeps its
        // size when it becomes current.
        row->setStyleSheet(
            QStringLiteral("QToolButton { text-align: left; padding: 7px 10px; border-radius: 7px;"
                           " background: %1; border: 1.5px solid %2; }")
                .arg(
                    current
                        ? QStringLiteral("rgba(%1,%2,%3,56)").arg(orange.red()).arg(orange.green()).arg(orange.blue())
                        : QStringLiteral("rgba(255,255,255,13)"),
                    current ? orange.name() : QStringLiteral("transparent")));
        // A copy for the handlers, which run long after this loop, when the script it refers to
        // may have left the list.
        const QString id = script.id;
        connect(row, &QToolButton::clicked, this, [this, id] { p_.select(id); });
        // Qt emits customContextMenuRequested only under this policy. The position it carries is
        // relative to the row and has to be mapped to the screen for the menu.
        row->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(row, &QWidget::customContextMenuRequested, this, [this, row, id](const QPoint& at) {
            QMenu menu(row);
            menu.addAction(QStringLiteral("Rename\u2026"), this, [this, id] { openRename(id); });
            menu.addAction(QStringLiteral("Delete\u2026"), this, [this, id] { openDelete(id); });
            menu.exec(row->mapToGlobal(at));
        });
        listRows_->addWidget(row);
    }
}

void PrompterSection::refreshEditor()
{
    const auto& id = p_.currentID();
    // An ID alone is not enough: if it is set but missing from the list, the editor and its
    // buttons are hidden as well.
    const bool known = id && std::any_of(p_.scripts().begin(), p_.scripts().end(),
                                         [&](const auto& script) { return script.id == *id; });
    current_->setVisible(known);
    editor_->setReadOnly(p_.readOnly());
    // While the user types, the prompter already has the same text, so nothing is replaced.
    // Setting it again would move the cursor to the start and drop the undo history.
    if (editor_->toPlainText() != p_.text()) {
        // Keeps textChanged from firing for text that comes from the prompter, so loading a script
        // is not passed on as an edit.
        const QSignalBlocker quiet(editor_);
        editor_->setPlainText(p_.text());
    }
}

void PrompterSection::chooseImport()
{
    // All the chosen files go to the prompter in a single call, whereas dropItems makes one call
    // for each file.
    const auto files = choose_(this);
    if (!files.empty())
        p_.importFiles(files);
}

void PrompterSection::openRename(const QString& id)
{
    // An ID that is not in the list opens nothing. The iterator is used only while the dialog is
    // built; the handlers keep the ID, because the list may change while the dialog is open.
    const auto it = std::find_if(p_.scripts().begin(), p_.scripts().end(), [&](const auto& s) { return s.id == id; });
    if (it == p_.scripts().end())
        return;
    // At most one rename dialog exists: an earlier one is destroyed first, and deleting null does
    // nothing.
    delete rename_;
    auto* dialog = new QDialog(this);
    rename_ = dialog;
    dialog->setObjectName(QStringLiteral("renameScript"));
    dialog->setWindowTitle(QStringLiteral("Rename script"));
    auto* form = new QFormLayout(dialog);
    form->addRow(new QLabel(QStringLiteral("Rename script"), dialog));
    auto* field = new QLineEdit(it->name, dialog);
    field->setObjectName(QStringLiteral("renameField"));
    form->addRow(QStringLiteral("Name"), field);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("Rename"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    form->addRow(buttons);
    // The box reports by role: Rename has the accept role and Cancel the reject role, which is
    // what ends the dialog either way.
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The field belongs to the dialog and can still be read here, since deleteLater waits for the
    // event loop. Its text is passed on as typed, even when empty.
    connect(dialog, &QDialog::accepted, this, [this, id, field] { p_.renameScript(id, field->text()); });
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        // Cleared only if the member still points to this dialog, so one that ends late cannot
        // wipe the pointer to its successor.
        if (rename_ == dialog)
            rename_ = nullptr;
        dialog->deleteLater();
    });
    // Returns at once, unlike exec, so everything that follows the user's choice has to happen in
    // the handlers above.
    dialog->open();
}

void PrompterSection::openDelete(const QString& id)
{
    const auto it = std::find_if(p_.scripts().begin(), p_.scripts().end(), [&](const auto& s) { return s.id == id; });
    if (it == p_.scripts().end())
        return;
    delete delete_;
    auto* box = new QMessageBox(QMessageBox::Warning, deleteTitle(it->name),
                                QStringLiteral("The script is removed from Quillora. A file you imported it from is "
                                               "not touched."),
                                QMessageBox::NoButton, this);
    delete_ = box;
    box->setObjectName(QStringLiteral("deleteScript"));
    box->setText(deleteTitle(it->name));
    box->setInformativeText(
        QStringLiteral("The script is removed from Quillora. A file you imported it from is not touched."));
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    // As the only button with the reject role this also becomes the escape button, so pressing
    // Escape counts as Cancel and deletes nothing.
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    connect(box, &QMessageBox::finished, this, [this, box, remove, id] {
        // Compared by button, because the result code of a message box with custom buttons does
        // not tell which one was pressed. The check has to come before the box is released.
        if (box->clickedButton() == remove)
            p_.deleteScript(id);
        if (delete_ == box)
            delete_ = nullptr;
        box->deleteLater();
    });
    box->open();
}

void PrompterSection::dragEnterEvent(QDragEnterEvent* event)
{
    // A drag must be accepted here or Qt delivers no drop. Only the presence of URLs is tested;
    // whether they are local files is decided in dropItems.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void PrompterSection::dropEvent(QDropEvent* event)
{
    if (dropItems(event->mimeData()))
        event->acceptProposedAction();
}

bool PrompterSection::dropItems(const QMimeData* data)
{
    // Missing data counts as an empty list, so the result is false and the drop is not accepted.
    const auto urls = data ? data->urls() : QList<QUrl>();
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            p_.importFiles({std::filesystem::path(url.toLocalFile().toStdString())});
    }
    // Counts what arrived, not what was imported. A web link with one local file gives one import
    // and true; a web link alone gives no import and still true.
    return !urls.isEmpty();
}

}  // namespace app
