/*
 * Builds the setup panel: a header with Adjust and Reset all, a tab bar, accessory chips, an
 * import banner and one scrolling page, plus the sliding adjust tray and the scene rename dialog.
 * A tab click stores the choice in the defaults, then recolours the buttons and has the tab's
 * builder from the hooks make new content. FitPanel holds the one shown flag that the Adjust
 * button and the tray both follow through its signal, so neither calls the other. What the panel
 * can't do itself, such as resetting or telling what is worn, it asks of optional hooks, and each
 * is tested before it is called.
 */
#include "app/SetupPanel.h"

#include "app/Icons.h"
#include "app/SharedWidgets.h"
#include "app/Theme.h"
#include "pipeline/FilterState.h"
#include "pipeline/HeadModels.h"
#include "pipeline/PackStore.h"
#include "pipeline/Pipeline.h"
#include "platform/Defaults.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {

// The key under which the chosen tab's name is kept in the defaults.
constexpr const char* kSetupTab = "setupTab";
constexpr int kContentWidth = 388;

}  // namespace

// ------------------------------------------------------------------ tables

const std::array<SetupTab, 6>& setupTabs()
{
    // The order here is the order of the buttons. The first string is more than a name: it is
    // stored in the defaults, looks up the builder in the hooks and names the button, so changing
    // it sends users who had that tab stored back to Faces. The caption is free to differ, as
    // "Wear" does for "Accessories".
    static const std::array<SetupTab, 6> tabs = {{
        {"Faces", "face.smiling", "Faces", true},
        {"Accessories", "eyeglasses", "Wear", false},
        {"Body", "figure.arms.open", "Body", true},
        {"Background", "photo", "Background", false},
        {"Scenes", "square.grid.2x2", "Scenes", false},
        {"Script", "text.alignleft", "Script", true},
    }};
    return tabs;
}

// The answer is a name from the table whatever was stored: a missing or unknown value gives
// "Faces". Code that looks a tab up by this name can therefore count on finding it.
QString currentSetupTab(const platform::Defaults& defaults)
{
    const auto stored = defaults.string(kSetupTab);
    if (stored)
        for (const auto& t : setupTabs())
            if (*stored == t.name)
                return QString::fromLatin1(t.name);
    return QStringLiteral("Faces");
}

const std::array<AccessoryChip, 4>& accessoryChips()
{
    using K = facetta::AccessoryKind;
    // The last string ties a chip to its section on the Wear tab: "wig" leads to the widget named
    // "acc-wig", though the chip reads "Hair". Both sides must change together.
    static const std::array<AccessoryChip, 4> chips = {{
        {K::wig, "Hair", "wig"},
        {K::hat, "Hat", "hat"},
        {K::glasses, "Glasses", "glasses"},
        {K::beard, "Beard", "beard"},
    }};
    return chips;
}

// A worn kind gets a bullet after its text, so "Hat" becomes "Hat •"; the text is built from the
// table each time, so bullets never pile up.
QString accessoryChipText(const AccessoryChip& chip, bool worn)
{
    QString text = QString::fromLatin1(chip.text);
    if (worn)
        text += QStringLiteral(" \u2022");
    return text;
}

// The height the tray would like, before the column has its say. Each opened part adds its own
// share: a 3D model with both parts open wants 740 + 250 = 990, a photo face with colour open 520
// + 190 = 710. The 3D flag counts for models only, and with no face selected neither flag matters.
int adjustTrayHeight(bool faceSelected, AdjustWorn worn, bool open3D, bool openColour)
{
    if (!faceSelected)
        return 490;
    switch (worn) {
    case AdjustWorn::model3D: return (open3D ? 740 : 550) + (openColour ? 250 : 0);
    case AdjustWorn::photoFace: return 520 + (openColour ? 190 : 0);
    case AdjustWorn::other: return 490;
    }
    return 490;
}

// Keeps a gap of 12 below the tray, but never goes under 360. With 990 wanted in a column of 800,
// the result is 788 less kTrayTop. The floor is applied last, so in a very short column the tray
// keeps its 360 and runs past the bottom edge.
int placedTrayHeight(int wanted, int columnHeight)
{
    return std::max(360, std::min(wanted, columnHeight - kTrayTop - 12));
}

// ------------------------------------------------------------------ FitPanel

FitPanel& FitPanel::shared()
{
    // Made on the first call and kept until the program ends, so references handed out stay good.
    static FitPanel panel;
    return panel;
}

// The flag changes before the signal goes out, because listeners read shown() while handling it. A
// second call in a row does nothing, which keeps the slide from being asked for again.
void FitPanel::show()
{
    if (shown_)
        return;
    shown_ = true;
    emit shownChanged(true);
}

void FitPanel::hide()
{
    if (!shown_)
        return;
    shown_ = false;
    emit shownChanged(false);
}

// ------------------------------------------------------------------ the tray's place

AdjustTrayOverlay::AdjustTrayOverlay(FitPanel& panel, Inputs inputs, QWidget* column)
    : QWidget(column)
    , panel_(panel)
    , inputs_(std::move(inputs))
{
    // The overlay stands still at the column's trailing edge while the animation moves the tray
    // inside it. A child is clipped to its parent, so the tray seems to come out of the edge.
    setObjectName(QStringLiteral("adjustTray"));
    slide_ = new QPropertyAnimation(this);
    slide_->setPropertyName("pos");
    connect(slide_, &QPropertyAnimation::finished, this, [this] {
        // Slid out: gone unless the panel was opened again meanwhile.
        if (!panel_.shown())
            hide();
    });
    // The column's layout doesn't manage the overlay, so its resizes are watched to place the tray
    // again.
    column->installEventFilter(this);
    hide();
    connect(&panel_, &FitPanel::shownChanged, this, &AdjustTrayOverlay::place);
    place();
}

// Takes ownership: the previous tray is deleted at once, so pass a new widget, not the one already
// held. Null leaves the overlay empty and hidden.
void AdjustTrayOverlay::setTray(QWidget* tray)
{
    delete tray_;
    tray_ = tray;
    slide_->setTargetObject(tray_);
    if (tray_)
        tray_->setParent(this);
    place();
}

void AdjustTrayOverlay::setOpen3D(bool open)
{
    open3D_ = open;
    place();
}

void AdjustTrayOverlay::setOpenColour(bool open)
{
    openColour_ = open;
    place();
}

bool AdjustTrayOverlay::sliding() const
{
    return slide_->state() == QAbstractAnimation::Running;
}

// The one place that decides geometry and movement; every change of state ends here, and calling
// it again with nothing changed is harmless. The end value of the slide doubles as memory of the
// direction: (width, 0) means out, (0, 0) means in.
void AdjustTrayOverlay::place()
{
    if (!tray_) {
        hide();
        return;
    }
    QWidget* column = parentWidget();
    // An empty size hint can be negative, hence the 1. A hint of 340 stays 340 in a wide column
    // and becomes 320 in a column of 320.
    const int width = std::min(std::max({tray_->sizeHint().width(), tray_->minimumWidth(), 1}), column->width());
    // Three cases when closed: start sliding out, leave a running slide out alone, or hide
    // straight away when nothing moves. Hiding during the slide would cut it short; the finished
    // handler does it at the end.
    if (!panel_.shown()) {
        // Out to the trailing edge, then hidden.
        if (isVisible() && slide_->endValue() != QPoint(width, 0)) {
            slide_->stop();
            slide_->setDuration(180);
            slide_->setEasingCurve(QEasingCurve::InCubic);
            slide_->setStartValue(tray_->pos());
            slide_->setEndValue(QPoint(width, 0));
            slide_->start();
        } else if (!sliding()) {
            hide();
        }
        return;
    }
    // Asked afresh at each placement, so nothing about the selection is cached here. A missing
    // hook counts as no face selected or as something other than a face model worn.
    const bool face = inputs_.faceSelected && inputs_.faceSelected();
    const AdjustWorn worn = inputs_.worn ? inputs_.worn() : AdjustWorn::other;
    const int height = placedTrayHeight(adjustTrayHeight(face, worn, open3D_, openColour_), column->height());
    setGeometry(column->width() - width, kTrayTop, width, height);
    tray_->resize(width, height);
    // Slides only when coming from hidden or when turning round on the way out. An open tray that
    // is merely resized gets its new geometry without moving in again.
    if (!isVisible() || slide_->endValue() == QPoint(width, 0)) {
        // In from the trailing edge.
        slide_->stop();
        slide_->setDuration(220);
        slide_->setEasingCurve(QEasingCurve::OutCubic);
        // Reopened halfway out, the tray turns back from where it is instead of jumping to the
        // edge. It is moved to the start before show(), so it isn't seen for a moment in its old
        // place.
        slide_->setStartValue(isVisible() ? tray_->pos() : QPoint(width, 0));
        slide_->setEndValue(QPoint(0, 0));
        tray_->move(slide_->startValue().toPoint());
        slide_->start();
    }
    raise();
    show();
}

// Only looks on: the event goes to the base class and the column still handles its own resize.
bool AdjustTrayOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

// ------------------------------------------------------------------ rename

RenameSceneDialog::RenameSceneDialog(std::string id, const QString& name,
                                     std::function<void(const std::string&, const QString&)> rename, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Rename scene"));
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    field_ = new QLineEdit(name, this);
    form->addRow(QStringLiteral("Name"), field_);
    column->addLayout(form);
    auto* buttons = new QDialogButtonBox(this);
    renameButton_ = buttons->addButton(QStringLiteral("Rename"), QDialogButtonBox::AcceptRole);
    cancelButton_ = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    renameButton_->setDefault(true);
    column->addWidget(buttons);
    // The id and the callback move into the connection because the dialog stays open after the
    // caller has returned. Without a callback, Rename simply closes the dialog.
    connect(buttons, &QDialogButtonBox::accepted, this, [this, id = std::move(id), rename = std::move(rename)] {
        // The Pipeline trims the name, ignores an empty one and refuses built-in scenes.
        if (rename)
            rename(id, field_->text());
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// ------------------------------------------------------------------ the panel

namespace {

// Keeps what the user just clicked in the panel where it was on the screen while the page changes
// around it (a pick that brings rows in or takes them away): the page does not get shorter than it
// was at the press, which would pull the scroll up, and the scroll follows rows coming or going
// above, so the next click lands where the user aims. Lasts a moment after each press; a new tab
// lets the page shrink again.
class ClickAnchor : public QObject {
public:
    // Filters the whole application, since presses land on tiles deep in the page that are made
    // and deleted as tabs change; a filter on the page alone wouldn't see them.
    ClickAnchor(QScrollArea* scroll, QWidget* page, QObject* parent)
        : QObject(parent)
        , scroll_(scroll)
        , page_(page)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Notes the pressed widget's container, its height in the viewport and the page's height.
        // Presses outside the page leave the last anchor as it was. The widget check must come
        // first, as the cast relies on it.
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            // The container stays when the pressed tile itself is made anew.
            if (page_->isAncestorOf(w) && w->parentWidget()) {
                anchor_ = w->parentWidget();
                at_ = anchor_->mapTo(scroll_->viewport(), QPoint(0, 0)).y();
                tall_ = page_->height();
                pressed_.start();
            }
        } else if (watched == page_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) &&
                   anchor_ && pressed_.isValid() && pressed_.elapsed() < 1500) {
            // The held height is only ever raised here; refreshContent() sets it back to 0.
            if (page_->minimumHeight() < tall_)
                page_->setMinimumHeight(tall_);
            // A filter runs before the page handles the event, so the rows still have their old
            // places. Queuing lets the layout settle before the anchor is measured.
            QMetaObject::invokeMethod(
                this, [this] { follow(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Scrolls by as much as the anchor moved. If it was at 120 on the press and 60 of new rows
    // push it to 180, the scroll value grows by 60 and it is back at 120. A container deleted
    // meanwhile turns the pointer null, and nothing moves.
    void follow()
    {
        if (!anchor_ || !anchor_->isVisible())
            return;
        const int now = anchor_->mapTo(scroll_->viewport(), QPoint(0, 0)).y();
        if (now != at_)
            scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->value() + now - at_);
    }

    QScrollArea* scroll_;
    QWidget* page_;
    QPointer<QWidget> anchor_;
    int at_ = 0;
    int tall_ = 0;
    QElapsedTimer pressed_;
};

}  // namespace

// Widgets come first, then the connections, then one call of each refresh, because the signals
// report changes only and the refreshes use the widgets made above them.
SetupPanel::SetupPanel(pipeline::Pipeline& pipeline, platform::Defaults& defaults, FitPanel& fitPanel, Hooks hooks,
                       QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
    , defaults_(defaults)
    , fitPanel_(fitPanel)
    , hooks_(std::move(hooks))
{
    setObjectName(QStringLiteral("setupPanelFrame"));
    auto* rows = new QVBoxLayout(this);
    // Kept so that refreshBanner() can put the banner in later, just above the scroll area.
    rows_ = rows;
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    // Header: Adjust, a spacer, Reset all.
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 10, 14, 0);
    adjust_ = new QPushButton(QStringLiteral("Adjust"), header);
    adjust_->setObjectName(QStringLiteral("adjust"));
    adjust_->setToolTip(QStringLiteral("Move or resize the head, what you wear and the body"));
    connect(adjust_, &QPushButton::clicked, this, &SetupPanel::toggleAdjustPanel);
    reset_ = new QPushButton(icons::icon("arrow.counterclockwise"), QStringLiteral("Reset all"), header);
    reset_->setObjectName(QStringLiteral("resetAll"));
    reset_->setToolTip(QStringLiteral("Every face, accessory, body, background and slider back to default"));
    connect(reset_, &QPushButton::clicked, this, &SetupPanel::askResetAll);
    headerRow->addWidget(adjust_);
    headerRow->addStretch(1);
    headerRow->addWidget(reset_);
    rows->addWidget(header);

    // The tab bar: six equal buttons.
    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(14, 6, 14, 10);
    barRow->setSpacing(6);
    for (const auto& t : setupTabs()) {
        auto* b = new QToolButton(bar);
        const QString name = QString::fromLatin1(t.name);
        b->setObjectName(name);
        b->setText(QString::fromLatin1(t.caption));
        b->setIcon(icons::icon(t.symbol));
        b->setIconSize({17, 17});
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setMinimumHeight(44);
        // With no minimum width and equal stretch, the six buttons share a narrow panel evenly
        // instead of forcing it wider.
        b->setMinimumWidth(0);
        QFont f = b->font();
        f.setPointSizeF(f.pointSizeF() * 0.8);
        f.setWeight(QFont::Medium);
        b->setFont(f);
        connect(b, &QToolButton::clicked, this, [this, name] { selectSetupTab(name); });
        tabButtons_[name] = b;
        barRow->addWidget(b, 1);
    }
    rows->addWidget(bar);

    // The accessory chips (Wear tab only, when the face can wear them).
    chips_ = new QWidget(this);
    chips_->setObjectName(QStringLiteral("accessoryChips"));
    auto* chipRow = new QHBoxLayout(chips_);
    chipRow->setContentsMargins(16, 0, 16, 10);
    chipRow->setSpacing(6);
    for (const auto& c : accessoryChips()) {
        auto* b = new QPushButton(QString::fromLatin1(c.text), chips_);
        b->setObjectName(QString::fromLatin1(c.raw));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Capturing by reference is fine here: the chip lives in a static table, not in the loop.
        connect(b, &QPushButton::clicked, this, [this, &c] { scrollToKind(c); });
        chipButtons_[c.kind] = b;
        chipRow->addWidget(b, 1);
    }
    rows->addWidget(chips_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: rgba(255,255,255,30);"));
    rows->addWidget(divider);

    // The scrolling content of the chosen tab.
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page_ = new QWidget();
    page_->setObjectName(QStringLiteral("setupContent"));
    // Not stored: the panel is its parent and deletes it.
    new ClickAnchor(scroll_, page_, this);
    pageRows_ = new QVBoxLayout(page_);
    pageRows_->setContentsMargins(16, 16, 16, 16);
    pageRows_->setSpacing(14);
    title_ = new QLabel(page_);
    QFont tf = title_->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.4);
    tf.setBold(true);
    title_->setFont(tf);
    pageRows_->addWidget(title_);
    // The stretch stays last and holds short pages at the top. refreshContent() puts the tab's
    // content at index 1, between the title and this stretch, so that order must be kept.
    pageRows_->addStretch(1);
    // The content width plus the 16 margin on either side: 388 + 32 = 420.
    page_->setMaximumWidth(kContentWidth + 32);
    scroll_->setWidget(page_);
    rows->addWidget(scroll_, 1);

    connect(&pipeline_.importing(), &pipeline::ImportProgress::changed, this, &SetupPanel::refreshBanner);
    connect(&pipeline_.models(), &pipeline::HeadModels::downloadingChanged, this, &SetupPanel::refreshBanner);
    connect(&fitPanel_, &FitPanel::shownChanged, this, &SetupPanel::refreshAdjust);
    connect(&pipeline_.filters(), &pipeline::FilterState::wornChanged, this, &SetupPanel::refreshChips);
    connect(&pipeline_.filters(), &pipeline::FilterState::effectChanged, this, &SetupPanel::refreshChips);
    refreshAdjust();
    refreshTabs();
    refreshContent();
    refreshBanner();
}

void SetupPanel::refreshBanner()
{
    // The banner lives while an import or a download runs; it is made anew when one turns into the
    // other (a downloaded bust's import) and dropped when both end.
    const pipeline::HeadModels& models = pipeline_.models();
    const bool downloading = models.downloading().has_value();
    const bool running = pipeline_.importing().since().has_value() || downloading;
    // A banner is built for one kind of work and can't switch, so it goes when the work ends or
    // when its kind no longer matches. If it still fits, the function returns below and the
    // running banner is left untouched.
    if (banner_ && (!running || bannerDownloading_ != downloading)) {
        delete banner_;
        banner_ = nullptr;
    }
    if (!running || banner_)
        return;
    Hooks::ImportShown shown;
    // The hook's label and picture win. Otherwise a download is labelled from its file name, and
    // an import from the model now worn, with a thumbnail if one is known.
    if (hooks_.importShown) {
        shown = hooks_.importShown();
    } else if (downloading) {
        shown.label = pipeline::modelLabelFromFile(*models.downloading() + ".glb");
        shown.downloading = true;
    } else {
        const std::string& model = pipeline_.filters().model();
        shown.label = models.mineLabel(model);
        if (auto thumb = models.modelThumbs().find(model); thumb != models.modelThumbs().end())
            shown.thumb = QPixmap::fromImage(thumb->second);
    }
    bannerDownloading_ = downloading;
    // Without a hook, cancelling goes to the head models. The callable is copied into the banner's
    // handler, so it doesn't depend on this function's locals.
    auto cancel = hooks_.cancelImport ? hooks_.cancelImport : [&m = pipeline_.models()] { m.cancelImport(); };
    banner_ = new ImportBanner(
        pipeline_.importing(), shown.label, shown.thumb, shown.downloading,
        [cancel] {
            if (cancel)
                cancel();
        },
        this);
    banner_->setObjectName(QStringLiteral("importBanner"));
    // Under the divider, over the scrolling content.
    rows_->insertWidget(rows_->indexOf(scroll_), banner_);
}

// The choice is stored before the refreshes, since both ask current() which tab to show. Clicking
// the tab already shown also builds its content anew and returns to the top.
void SetupPanel::selectSetupTab(const QString& name)
{
    defaults_.set(kSetupTab, name.toStdString());
    refreshTabs();
    refreshContent();
    // The tabs show pack pictures: a catalogue the server couldn't give at start is asked for again.
    pipeline_.packs().askAgain();
}

// Looks up with find() because operator[] would add an empty entry; an unknown name gives null.
QToolButton* SetupPanel::tabButton(const QString& name) const
{
    auto it = tabButtons_.find(name);
    return it == tabButtons_.end() ? nullptr : it->second;
}

QPushButton* SetupPanel::chip(facetta::AccessoryKind kind) const
{
    auto it = chipButtons_.find(kind);
    return it == chipButtons_.end() ? nullptr : it->second;
}

// Unattended, it returns before any question is asked, so no dialog waits for an answer that can't
// come. The confirmReset hook replaces the message box and its answer is final.
void SetupPanel::askResetAll()
{
    if (hooks_.isUnattended && hooks_.isUnattended())
        return;
    bool go = false;
    if (hooks_.confirmReset) {
        go = hooks_.confirmReset(this);
    } else {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Reset everything to default?"),
                        QStringLiteral("Reset everything to default?"), QMessageBox::NoButton, this);
        box.setInformativeText(QStringLiteral(
            "Turns off every face, accessory, body and background, and puts every size, position and slider back "
            "to where it started. Your saved faces, scenes, backgrounds and loop are kept."));
        auto* resetButton = box.addButton(QStringLiteral("Reset all"), QMessageBox::DestructiveRole);
        box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        box.exec();
        // Only the Reset all button counts as yes; Cancel or closing the box leaves everything
        // alone.
        go = box.clickedButton() == resetButton;
    }
    if (go && hooks_.resetAll)
        hooks_.resetAll();
}

// Closing also drops the selection. On opening, the pipeline is handed over before show(), because
// listeners run during that call. The button's look isn't touched here; it follows the signal
// through refreshAdjust().
void SetupPanel::toggleAdjustPanel()
{
    if (fitPanel_.shown()) {
        fitPanel_.hide();
        if (hooks_.selectNone)
            hooks_.selectNone();
    } else {
        fitPanel_.setPipeline(&pipeline_);
        fitPanel_.show();
    }
}

void SetupPanel::refreshAdjust()
{
    // The unlit colour is read from the panel's palette, not the button's: the button's own is
    // overwritten below and would still hold the accent after closing.
    const QColor colour = fitPanel_.shown() ? theme::accent() : palette().color(QPalette::ButtonText);
    adjust_->setIcon(icons::icon("arrow.up.and.down.and.arrow.left.and.right", colour));
    QPalette p = adjust_->palette();
    p.setColor(QPalette::ButtonText, colour);
    adjust_->setPalette(p);
    adjust_->setProperty("lit", fitPanel_.shown());
    reset_->setEnabled(!(hooks_.isUnattended && hooks_.isUnattended()));
}

void SetupPanel::refreshTabs()
{
    const QString now = current();
    for (auto& [name, b] : tabButtons_) {
        const bool on = name == now;
        b->setProperty("selected", on);
        b->setStyleSheet(
            on ? QStringLiteral("QToolButton { color: rgb(240,168,59); background: rgba(240,168,59,41);"
                                " border: none; border-radius: 8px; }")
               : QStringLiteral("QToolButton { color: rgb(142,142,147); background: rgba(255,255,255,13);"
                                " border: none; border-radius: 8px; }"));
        // A style sheet colours the text but not the picture, so the icon is made again in the
        // matching colour. The search always finds an entry, as the button names were taken from
        // the same table.
        b->setIcon(icons::icon(std::find_if(setupTabs().begin(), setupTabs().end(),
                                            [&](const SetupTab& t) { return name == QLatin1String(t.name); })
                                   ->symbol,
                               on ? theme::accent() : QColor(142, 142, 147)));
    }
    // Whether the chips show depends on the tab, so they follow each change of it.
    refreshChips();
}

void SetupPanel::refreshChips()
{
    // Without the hook the row stays hidden. The texts below are updated even then, so they are
    // right when the row appears.
    const bool show = current() == QLatin1String("Accessories") && hooks_.canWearAccessories &&
                      hooks_.canWearAccessories();
    chips_->setVisible(show);
    for (const auto& c : accessoryChips()) {
        const bool worn = hooks_.wornItem && hooks_.wornItem(c.kind).has_value();
        chipButtons_[c.kind]->setText(accessoryChipText(c, worn));
    }
}

// Throws the shown tab's widgets away and builds the new ones; nothing of a tab's widgets is kept
// between visits, so lasting state must live elsewhere.
void SetupPanel::refreshContent()
{
    const QString now = current();
    const auto* tab = std::find_if(setupTabs().begin(), setupTabs().end(),
                                   [&](const SetupTab& t) { return now == QLatin1String(t.name); });
    title_->setText(now);
    // Faces, Body and Script show this title; for the other three it stays hidden.
    title_->setVisible(tab->ownTitle);
    delete content_;
    content_ = nullptr;
    page_->setMinimumHeight(0);  // a held height belongs to the tab that was shown
    // A tab with no builder, or one whose builder returns null, leaves the page empty. The page is
    // passed as the parent.
    auto it = hooks_.tabs.find(now.toStdString());
    if (it != hooks_.tabs.end() && it->second) {
        content_ = it->second(page_);
        if (content_)
            pageRows_->insertWidget(1, content_);
    }
    scroll_->verticalScrollBar()->setValue(0);
}

// Does nothing when the page has no such section.
void SetupPanel::scrollToKind(const AccessoryChip& chip)
{
    // The Wear tab names its sections "acc-" + the kind.
    if (!content_)
        return;
    auto* section = content_->findChild<QWidget*>(QStringLiteral("acc-") + QString::fromLatin1(chip.raw));
    if (!section)
        return;
    // Measured from the top of the page, which is what the scroll value counts too: a section 900
    // down needs the value 900. The bar limits it to its range, so a section near the end may stop
    // lower in the view.
    const int top = section->mapTo(page_, QPoint(0, 0)).y();
    scroll_->verticalScrollBar()->setValue(top);
}

// Returns at once, as open() doesn't wait for an answer. The dialog deletes itself on closing, and
// the callback may run long after this call, so whatever it refers to must still exist then.
void SetupPanel::renameScene(std::string id, const QString& name,
                             std::function<void(const std::string&, const QString&)> rename)
{
    auto* dialog = new RenameSceneDialog(std::move(id), name, std::move(rename), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

}  // namespace app
