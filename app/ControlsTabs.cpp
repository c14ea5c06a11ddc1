/*
 * Builds the controls area as two tabs: Video, with picture settings and cut-out sliders, and
 * Presenter, whose contents come from a hook. Settings live in the Pipeline's parts: a user's
 * change is written there, change signals run refresh(), and refresh() copies the values back into
 * the widgets. The updating_ flags keep that copying back from being taken for a user's choice.
 * The chosen tab is kept in Defaults and read again after each write, so one function decides what
 * a stored value means. The free functions near the top turn plain values into labels, locks and
 * choices without touching a widget.
 */
#include "app/ControlsTabs.h"

#include "app/SettingSliderRow.h"
#include "app/SharedWidgets.h"
#include "app/tabs/TabControls.h"
#include "facetta/core/ScreenColor.h"
#include "pipeline/FilterState.h"
#include "pipeline/LiveSession.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PresenterSlides.h"
#include "pipeline/Recording.h"
#include "pipeline/Sources.h"
#include "platform/Defaults.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

namespace app {

namespace {

// The Defaults key that controlsTabChoice reads and ControlsTabs::select writes. Changing its text
// would lose the user's stored tab.
constexpr const char* kControlsTab = "controlsTab";
// Shared by the three combo boxes so they line up, and fixed so that refilling the camera list
// cannot change the width of the settings block.
constexpr int kPickerWidth = 150;

// The text takes the palette's disabled colour while the label itself stays enabled. The colour is
// copied once, when the label is made.
QLabel* secondaryLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::Disabled, QPalette::WindowText));
    l->setPalette(p);
    return l;
}

// A row of checkable buttons that reads as one segmented control.
QWidget* segmented(const QStringList& titles, QButtonGroup*& group, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The group is a child of the box and is handed back through the reference, so it lives as
    // long as the buttons do. Being exclusive, it unchecks the old button when another is checked.
    group = new QButtonGroup(box);
    group->setExclusive(true);
    std::vector<QAbstractButton*> buttons;
    for (int i = 0; i < titles.size(); ++i) {
        auto* b = new QPushButton(titles[i], box);
        b->setCheckable(true);
        b->setObjectName(titles[i]);
        // The id is the title's position, and callers rely on that: ControlsTabs takes 0 as Video
        // and 1 as Presenter, and the screen colour buttons use the id as an index into KindCases.
        group->addButton(b, i);
        row->addWidget(b);
        buttons.push_back(b);
    }
    tabs::styleSegments(buttons);
    row->addStretch(1);
    return box;
}

}  // namespace

// ------------------------------------------------------------------ tables

QString controlsTabChoice(const platform::Defaults& defaults)
{
    // Only the exact text "Presenter" selects that tab. A missing value or any other text falls
    // back to Video.
    const auto stored = defaults.string(kControlsTab);
    return stored && *stored == "Presenter" ? QStringLiteral("Presenter") : QStringLiteral("Video");
}

// Sorts a width into three names, so odd sizes still get one: 3840 is "4K", 2560 and 1920 are both
// "1080p", and 1280 or 640 is "720p (lighter)".
QString qualityName(int width)
{
    if (width >= 3840)
        return QStringLiteral("4K");
    if (width < 1920)
        return QStringLiteral("720p (lighter)");
    return QStringLiteral("1080p");
}

// The shape applies to both recordings and Go Live, so it locks while either runs or a connection
// is being made. The recording size matters only to the file, so only recording locks it: live
// without recording gives {true, false}.
VideoLocks videoLocks(bool recording, bool live, bool connecting)
{
    return {recording || live || connecting, recording};
}

PresenterArms presenterArms(facetta::Effect effect, const std::optional<std::string>& selectedAnimal, bool bodyless,
                            const std::string& torso)
{
    // This one animal is tested first and wins over the general rule: even with bodyless on or a
    // "body_" torso, the result is {false, true}.
    if (effect == facetta::Effect::animal && selectedAnimal && *selectedAnimal == "beastturvel")
        return {false, true};
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: "body_a" passes and "my_body_a" does not.
    const bool available = effect != facetta::Effect::none || bodyless || torso.rfind("body_", 0) == 0;
    return {available, false};
}

// Gives the slide that is also the selected background, or nothing when the background is not one
// of the slides or there are none.
std::optional<std::string> currentSlide(const std::vector<std::string>& slides, const std::string& selectedBackground)
{
    for (const auto& s : slides)
        if (s == selectedBackground)
            return s;
    return std::nullopt;
}

// An exact fit counts as wide; one pixel less stacks the blocks.
bool videoTabWide(int available, int settingsWidth)
{
    return available >= settingsWidth + kVideoTabGap + kCutoutMinWidth;
}

// ------------------------------------------------------------------ camera quality

CameraQualityPicker::CameraQualityPicker(pipeline::Pipeline& pipeline, QWidget* parent)
    : QComboBox(parent)
    , pipeline_(pipeline)
{
    setObjectName(QStringLiteral("cameraQuality"));
    setToolTip(QStringLiteral("The size your camera sends. Lighter = less work for this computer."));
    // The activated signal comes from a user's pick, not from setCurrentIndex. Picking the width
    // already in use is dropped, so the source is not asked to change for nothing.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (updating_)
            return;
        const int width = itemData(index).toInt();
        if (width != pipeline_.sources().cameraQuality())
            pipeline_.sources().setCameraQuality(width);
    });
    connect(&pipeline_.sources(), &pipeline::Sources::sourceChanged, this, &CameraQualityPicker::refresh);
    connect(&pipeline_.sources(), &pipeline::Sources::cameraQualityChanged, this, &CameraQualityPicker::refresh);
    connect(&pipeline_.sources(), &pipeline::Sources::cameraQualitiesChanged, this, &CameraQualityPicker::refresh);
    refresh();
}

// Refills the list whenever the source, the chosen quality or the offered qualities change.
// Without a camera, or with one that offers no sizes, only a disabled Auto remains.
void CameraQualityPicker::refresh()
{
    updating_ = true;
    clear();
    addItem(QStringLiteral("Auto"), 0);
    const bool camera = pipeline_.sources().source().kind == pipeline::Source::Kind::camera &&
                        !pipeline_.sources().cameraQualities().empty();
    if (camera) {
        for (int width : pipeline_.sources().cameraQualities())
            addItem(qualityName(width), width);
        // A chosen width that is no longer offered shows as Auto, but the setting itself is left
        // as it was. With 1920 and 1280 offered, 1280 is found at row 2, while 3840 gives -1 and
        // falls back to row 0.
        const int at = findData(pipeline_.sources().cameraQuality());
        setCurrentIndex(at < 0 ? 0 : at);
    } else {
        setCurrentIndex(0);
    }
    setEnabled(camera);
    updating_ = false;
}

// ------------------------------------------------------------------ Video tab

VideoTab::VideoTab(pipeline::Pipeline& pipeline, platform::Defaults& defaults, std::function<void(bool)> setMirrored,
                   QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
    , defaults_(defaults)
    , setMirrored_(std::move(setMirrored))
{
    setObjectName(QStringLiteral("videoTab"));
    blocks_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    blocks_->setContentsMargins(0, 0, 0, 0);
    // Both blocks must exist before arrange() and refresh() run, since those use the widgets made
    // here without checking them for null.
    settings_ = makeSettings();
    cutout_ = makeCutout();
    blocks_->addWidget(settings_, 0, Qt::AlignTop | Qt::AlignLeft);
    blocks_->addWidget(cutout_, 1, Qt::AlignTop);
    arrange(width());

    using R = pipeline::Recording;
    // The signals in one braced list must have the same type, so one from another class or with
    // other arguments needs its own connect.
    for (auto signal : {&R::verticalRecordingChanged, &R::recordingSizeChanged, &R::recordingSinceChanged})
        connect(&pipeline_.recording(), signal, this, &VideoTab::refresh);
    for (auto signal : {&pipeline::LiveSession::liveSinceChanged, &pipeline::LiveSession::liveConnectingChanged})
        connect(&pipeline_.live(), signal, this, &VideoTab::refresh);
    connect(&pipeline_, &pipeline::Pipeline::selectedBackgroundChanged, this, &VideoTab::refresh);
    connect(&pipeline_.filters(), &pipeline::FilterState::parameterChanged, this, &VideoTab::refresh);
    refresh();
}

QWidget* VideoTab::makeSettings()
{
    auto* box = new QWidget(this);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);

    shape_ = new QComboBox(box);
    shape_->setObjectName(QStringLiteral("shape"));
    // The order of the items matters: refresh() selects row 1 for vertical and row 0 for wide. The
    // item data is what gets written to Recording.
    shape_->addItem(QStringLiteral("16:9 Wide"), false);
    shape_->addItem(QStringLiteral("9:16 Vertical"), true);
    shape_->setFixedWidth(kPickerWidth);
    shape_->setToolTip(QStringLiteral(
        "The shape of recordings and Go Live. Vertical is a frame that stays where you put it: drag a dimmed side "
        "to move it. Your call always gets the whole picture."));
    connect(shape_, &QComboBox::activated, this,
            [this](int index) { pipeline_.recording().setVerticalRecording(shape_->itemData(index).toBool()); });

    quality_ = new CameraQualityPicker(pipeline_, box);
    quality_->setFixedWidth(kPickerWidth);

    size_ = new QComboBox(box);
    size_->setObjectName(QStringLiteral("recordingSize"));
    // refresh() depends on this order too, with 720 in row 1 and 1080 in row 0.
    size_->addItem(QStringLiteral("1080p"), 1080);
    size_->addItem(QStringLiteral("720p (smaller files)"), 720);
    size_->setFixedWidth(kPickerWidth);
    size_->setToolTip(QStringLiteral("The size of the file Record makes. 720p files are about half as big."));
    connect(size_, &QComboBox::activated, this,
            [this](int index) { pipeline_.recording().setRecordingSize(size_->itemData(index).toInt()); });

    mirror_ = new GreenSwitch(QString(), box);
    mirror_->setObjectName(QStringLiteral("mirror"));
    mirror_->setToolTip(QStringLiteral(
        "Shows you like a mirror. Backgrounds and the character you wear still read the right way round. The call "
        "always gets the true picture."));
    // A stored value that is not a switch reads as on.
    mirror_->setOn(pipeline_.filters().flag(pipeline::Param::mirrorPreview));
    // Connected after the starting value is set, so opening the tab does not report a change. When
    // a setMirrored hook was given it handles the switch; otherwise the flag is written straight
    // to the filters.
    connect(mirror_, &GreenSwitch::toggled, this, [this](bool on) {
        if (setMirrored_)
            setMirrored_(on);
        else
            pipeline_.filters().set(pipeline::Param::mirrorPreview, on);
    });

    const std::pair<const char*, QWidget*> rows[] = {{"Shape", shape_},
                                                     {"Camera quality", quality_},
                                                     {"Recording size", size_},
                                                     {"Mirror", mirror_}};
    int r = 0;
    for (const auto& [title, control] : rows) {
        grid->addWidget(secondaryLabel(QString::fromUtf8(title), box), r, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(control, r, 1, Qt::AlignLeft | Qt::AlignVCenter);
        ++r;
    }
    // Keeps the block at its size hint, the same width arrange() uses to decide whether both
    // blocks fit side by side.
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

QWidget* VideoTab::makeCutout()
{
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Cut-out edge"), box);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    column->addWidget(title);

    hint_ = secondaryLabel(QStringLiteral(
                               "Pick a background or turn on Floating head, then tighten or blend the outline here."),
                           box);
    hint_->setWordWrap(true);
    column->addWidget(hint_);

    // One holder for every cut-out control, so refresh() can swap them all for the hint with a
    // single call.
    sliders_ = new QWidget(box);
    auto* rows = new QVBoxLayout(sliders_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    // The lambdas below refer to the Pipeline itself, not to this local name, so they stay valid
    // after the function returns. The Pipeline must outlive the slider rows.
    auto& p = pipeline_;
    edge_ = new SettingSliderRow("circle.dashed", QStringLiteral("Edge"), QStringLiteral("Soft"),
                                 {[&p] { return p.filters().number(pipeline::Param::edgeTighten); },
                                  [&p](double v) { p.filters().set(pipeline::Param::edgeTighten, v); }},
                                 0.35, QStringLiteral("Tight"), sliders_);
    edge_->setToolTip(QStringLiteral("Tighter hides your real room at the edge of you; too tight trims your hair."));
    blend_ = new SettingSliderRow("drop.halffull", QStringLiteral("Blend"), QStringLiteral("Off"),
                                  {[&p] { return p.filters().number(pipeline::Param::edgeBlend); },
                                   [&p](double v) { p.filters().set(pipeline::Param::edgeBlend, v); }},
                                  0.5, QStringLiteral("Full"), sliders_);
    blend_->setToolTip(QStringLiteral(
        "Gives the edge of you the background's colour, so light from your real room doesn't show around you."));
    green_ = new QCheckBox(QStringLiteral("Green screen"), sliders_);
    green_->setToolTip(QStringLiteral(
        "Behind you is a green or blue screen: cut out by its colour instead. Cleaner edges, no delay."));
    // The toggled signal also fires when refresh() calls setChecked, so without the updating_ test
    // a refresh would write the value back to the filters.
    connect(green_, &QCheckBox::toggled, this, [this](bool on) {
        if (!updating_)
            pipeline_.filters().set(pipeline::Param::greenScreen, on);
    });
    QStringList titles;
    // Titles go in the order of KindCases, which makes a button's id the index of its colour. The
    // text is passed with its length, so it need not end in a null.
    for (auto c : facetta::KindCases<facetta::ScreenColor>::all)
        titles << QString::fromUtf8(facetta::title(c).data(), int(facetta::title(c).size()));
    colours_ = segmented(titles, colourGroup_, sliders_);
    colours_->setObjectName(QStringLiteral("screenColour"));
    colours_->setToolTip(QStringLiteral("Auto finds a green or blue screen in the picture"));
    connect(colourGroup_, &QButtonGroup::idClicked, this, [this](int id) {
        if (!updating_)
            pipeline_.filters().set(pipeline::Param::screenColor,
                                    facetta::KindCases<facetta::ScreenColor>::all[std::size_t(id)]);
    });
    strength_ = new SettingSliderRow("slider.horizontal.3", QStringLiteral("Strength"), QStringLiteral("Less"),
                                     {[&p] { return p.filters().number(pipeline::Param::keyStrength); },
                                      [&p](double v) { p.filters().set(pipeline::Param::keyStrength, v); }},
                                     0.5, QStringLiteral("More"), sliders_);
    strength_->setToolTip(QStringLiteral("More takes away more of the screen, and anything close to its colour."));
    for (QWidget* w : {static_cast<QWidget*>(edge_), static_cast<QWidget*>(blend_), static_cast<QWidget*>(green_),
                       colours_, static_cast<QWidget*>(strength_)})
        rows->addWidget(w);
    column->addWidget(sliders_);
    column->addStretch(1);
    return box;
}

// Copies the whole state into the widgets, whichever signal arrived, so it can be run at any time
// after the constructor has built both blocks.
void VideoTab::refresh()
{
    updating_ = true;
    const auto locks = videoLocks(pipeline_.recording().recordingSince().has_value(),
                                  pipeline_.live().liveSince().has_value(), pipeline_.live().liveConnecting());
    shape_->setCurrentIndex(pipeline_.recording().verticalRecording() ? 1 : 0);
    shape_->setEnabled(!locks.shape);
    // Any stored size other than 720 shows as 1080p.
    size_->setCurrentIndex(pipeline_.recording().recordingSize() == 720 ? 1 : 0);
    size_->setEnabled(!locks.recordingSize);

    // The cut-out controls show only when the background or the bodyless flag makes the outline
    // matter; otherwise the hint takes their place.
    const bool matters = cutoutMatters(pipeline_.selectedBackground(),
                                       pipeline_.filters().flag(pipeline::Param::bodyless));
    hint_->setVisible(!matters);
    sliders_->setVisible(matters);
    edge_->refresh();
    blend_->refresh();
    strength_->refresh();
    green_->setChecked(pipeline_.filters().flag(pipeline::Param::greenScreen));
    // The colour and strength apply only to keying by colour, so they hide while the green screen
    // is off. Their stored values are kept.
    colours_->setVisible(pipeline_.filters().flag(pipeline::Param::greenScreen));
    strength_->setVisible(pipeline_.filters().flag(pipeline::Param::greenScreen));
    const auto& all = facetta::KindCases<facetta::ScreenColor>::all;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i] == pipeline_.filters().choice<facetta::ScreenColor>(pipeline::Param::screenColor))
            colourGroup_->button(int(i))->setChecked(true);
    updating_ = false;
}

void VideoTab::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange(event->size().width());
}

void VideoTab::arrange(int width)
{
    const bool wide = videoTabWide(width, settings_->sizeHint().width());
    // Most resizes do not cross the threshold and stop here. The layout's real direction is
    // checked as well as the flag, so the two cannot drift apart.
    if (wide == wide_ && blocks_->direction() == (wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom))
        return;
    wide_ = wide;
    blocks_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    blocks_->setSpacing(wide ? kVideoTabGap : 16);
    // Stacked blocks drop the minimum width, so the cut-out block can shrink with a narrow tab.
    cutout_->setMinimumWidth(wide ? kCutoutMinWidth : 0);
}

// ------------------------------------------------------------------ the tab switch

ControlsTabs::ControlsTabs(pipeline::Pipeline& pipeline, platform::Defaults& defaults,
                           std::function<void(bool)> setMirrored, PresenterHooks hooks, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
    , defaults_(defaults)
    , hooks_(std::move(hooks))
{
    setObjectName(QStringLiteral("controlsTabs"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    QButtonGroup* group = nullptr;
    auto* tabs = segmented({QStringLiteral("Video"), QStringLiteral("Presenter")}, group, this);
    videoButton_ = static_cast<QPushButton*>(group->button(0));
    presenterButton_ = static_cast<QPushButton*>(group->button(1));
    column->addWidget(tabs);
    video_ = new VideoTab(pipeline_, defaults_, std::move(setMirrored), this);
    column->addWidget(video_);
    presenter_ = new QWidget(this);
    presenter_->setObjectName(QStringLiteral("presenterSide"));
    auto* side = new QVBoxLayout(presenter_);
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(12);
    column->addWidget(presenter_);
    column->addStretch(1);
    connect(group, &QButtonGroup::idClicked, this,
            [this](int id) { select(id == 1 ? QStringLiteral("Presenter") : QStringLiteral("Video")); });

    // A hidden Presenter side is skipped, because showTab() rebuilds it when it is next shown.
    // isVisibleTo(this) depends on the tab choice alone, so it still holds while the window itself
    // is hidden.
    const auto rebuild = [this] {
        if (presenter_->isVisibleTo(this))
            rebuildPresenter();
    };
    for (auto signal : {&pipeline::FilterState::effectChanged, &pipeline::FilterState::torsoChanged})
        connect(&pipeline_.filters(), signal, this, rebuild);
    // Parameter changes arrive for every setting; of these only bodyless feeds arms(), so a moving
    // slider does not rebuild the side. The local rebuild is copied into the lambda because it
    // ends with the constructor.
    connect(&pipeline_.filters(), &pipeline::FilterState::parameterChanged, this, [rebuild](pipeline::Param p) {
        if (p == pipeline::Param::bodyless)
            rebuild();
    });
    connect(&pipeline_, &pipeline::Pipeline::selectedBackgroundChanged, this, rebuild);
    // Comes last because it uses both buttons and both sides.
    showTab(current());
}

QString ControlsTabs::current() const
{
    return controlsTabChoice(defaults_);
}

// Stores the name first and then shows what reading it back gives, so an unknown name ends up on
// Video both now and at the next start.
void ControlsTabs::select(const QString& tab)
{
    defaults_.set(kControlsTab, tab.toStdString());
    showTab(current());
}

QPushButton* ControlsTabs::tabButton(const QString& tab) const
{
    return tab == QLatin1String("Presenter") ? presenterButton_ : videoButton_;
}

// Without a selectedAnimal hook no animal counts as selected, so the special case in presenterArms
// cannot apply.
PresenterArms ControlsTabs::arms() const
{
    return presenterArms(pipeline_.filters().effect(), hooks_.selectedAnimal ? hooks_.selectedAnimal() : std::nullopt,
                         pipeline_.filters().flag(pipeline::Param::bodyless), pipeline_.filters().torso());
}

// Shows a tab without storing it. setChecked does not emit idClicked, so this never leads back
// into select().
void ControlsTabs::showTab(const QString& tab)
{
    const bool presenter = tab == QLatin1String("Presenter");
    presenterButton_->setChecked(presenter);
    videoButton_->setChecked(!presenter);
    video_->setVisible(!presenter);
    presenter_->setVisible(presenter);
    if (presenter)
        rebuildPresenter();
}

// Makes the Presenter contents afresh from the current arms, slides and background. Without a
// presenterTab hook the side stays empty.
void ControlsTabs::rebuildPresenter()
{
    if (!hooks_.presenterTab)
        return;
    // Deleting the old widget also takes it out of the layout, so contents never pile up. On the
    // first call, or after the hook returned null, there is nothing to delete.
    delete presenterContent_;
    const auto& slides = pipeline_.slides().presenterSlides();
    presenterContent_ = hooks_.presenterTab(arms(), slides, currentSlide(slides, pipeline_.selectedBackground()),
                                            presenter_);
    if (presenterContent_)
        presenter_->layout()->addWidget(presenterContent_);
}

}  // namespace app
