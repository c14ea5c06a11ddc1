/*
 * Builds a column of controls for a face's look, its style and its strength, and keeps them in
 * step with values held elsewhere. A user's choice goes out through `binding_.set`; `refresh()`
 * then reads the values back through `binding_.value` and decides which controls show. Because
 * `refresh()` itself moves the slider and refills the pickers, it raises `refreshing_` so that the
 * signal handlers don't write those values back as if the user had chosen them. The flags are
 * fixed when the section is built and only limit what is offered.
 */
#include "app/tabs/TouchUpSection.h"

#include "facetta/faces/Inference.h"
#include "facetta/looks/LookRecipe.h"
#include "platform/Env.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <fstream>
#include <iterator>

namespace app::tabs {

using pipeline::Param;

namespace {

constexpr int kSliderSteps = 1500;  // 0 .. 1.5 in thousandths

QString title(facetta::Look look)
{
    // The title comes as data and a length, so the length is passed on rather than counting on a
    // closing zero.
    const auto t = facetta::lookTitle(look);
    return QString::fromUtf8(t.data(), qsizetype(t.size()));
}

}  // namespace

TouchUpFlags TouchUpFlags::fromFolder(const std::filesystem::path& models, bool allLooks)
{
    TouchUpFlags f;
    f.allLooksEnabled = allLooks;
    std::ifstream meta(models / "glam.json", std::ios::binary);
    // A description that can't be opened leaves the flag false, so the glamour look then has no
    // style picker.
    if (meta) {
        const std::string text{std::istreambuf_iterator<char>(meta), {}};
        // A plain text search, not a JSON parse: the quoted word counts wherever it stands in the
        // file.
        f.glamourStyleAvailable = text.find("\"masculine\"") != std::string::npos;
    }
    // With an `error_code`, a missing or unreadable folder gives false instead of throwing.
    std::error_code ec;
    f.oldNetworkPresent = std::filesystem::is_regular_file(models / "old.onnx", ec);
    return f;
}

const TouchUpFlags& TouchUpFlags::fromProcess()
{
    // Worked out on the first call and then kept, so a model added or a variable changed later
    // shows only after a restart.
    static const TouchUpFlags flags = fromFolder(facetta::modelFolder(), platform::envOnOnlyWhenOne("QV_ALL_LOOKS"));
    return flags;
}

// One pass over `allLooks()` keeps its order and adds no look twice: with `current` = glamour and
// the short list, the result is none and glamour. Keeping `current` in the short list lets a look
// set earlier stay visible as the chosen one.
std::vector<facetta::Look> lookChoices(facetta::Look current, bool allLooksEnabled)
{
    std::vector<facetta::Look> out;
    for (facetta::Look l : facetta::allLooks()) {
        if (allLooksEnabled ? l != facetta::Look::old
                            : (l == facetta::Look::none || l == facetta::Look::glamour || l == current))
            out.push_back(l);
    }
    return out;
}

// Members are set up in the order the class declares them, so `strengthRow_` must stay declared
// before `reset_`, which takes it as its parent.
TouchUpSection::TouchUpSection(TouchUpBinding binding, const TouchUpFlags& flags, QIcon wand, QWidget* parent)
    : QWidget(parent)
    , binding_(std::move(binding))
    , flags_(flags)
    , lookPicker_(new SegmentedPicker(tr("Look"), this))
    , note_(new QLabel(tr("Off while a face is on. Pick “My face” to use it."), this))
    , stylePicker_(new SegmentedPicker(tr("Style"), this))
    , strengthRow_(new QWidget(this))
    , reset_(new QPushButton(tr("Reset"), strengthRow_))
    , slider_(new QSlider(Qt::Horizontal, this))
    , sliderRow_(new QWidget(this))
{
    auto* column = new QVBoxLayout(this);
    auto* heading = new QLabel(tr("Touch up"), this);
    QFont headline = heading->font();
    headline.setBold(true);
    heading->setFont(headline);
    column->addWidget(heading);
    column->addWidget(lookPicker_);
    note_->setWordWrap(true);
    note_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(note_);
    column->addWidget(stylePicker_);

    auto* row = new QHBoxLayout(strengthRow_);
    row->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(strengthRow_);
    icon->setFixedWidth(20);
    // Without an icon the label stays empty but keeps its 20 pixels, so "Strength" doesn't shift.
    if (!wand.isNull())
        icon->setPixmap(wand.pixmap(16, 16));
    auto* strength = new QLabel(tr("Strength"), strengthRow_);
    QFont semibold = strength->font();
    semibold.setWeight(QFont::DemiBold);
    strength->setFont(semibold);
    reset_->setFlat(true);
    reset_->setCursor(Qt::PointingHandCursor);
    row->addWidget(icon);
    row->addWidget(strength);
    row->addStretch(1);
    row->addWidget(reset_);
    column->addWidget(strengthRow_);

    auto* sliderRow = new QHBoxLayout(sliderRow_);
    sliderRow->setContentsMargins(0, 0, 0, 0);
    slider_->setRange(0, kSliderSteps);
    // With tracking on, `valueChanged` comes during the drag, so the strength is written at each
    // step while press and release bracket the whole drag for undo.
    slider_->setTracking(true);
    sliderRow->addWidget(new QLabel(tr("Light"), sliderRow_));
    // The slider is created before `sliderRow_` exists, so it starts as a child of the section and
    // moves into its row here.
    slider_->setParent(sliderRow_);
    sliderRow->addWidget(slider_, 1);
    sliderRow->addWidget(new QLabel(tr("Strong"), sliderRow_));
    column->addWidget(sliderRow_);
    column->addStretch(1);

    // Choosing a look or a style marks no undo point; the slider's drag and "Reset" do.
    connect(lookPicker_, &SegmentedPicker::chosen, this, [this](int tag) {
        // The tag is a position in `allLooks()`, not in the shorter list on offer; `refresh()`
        // hands out the tags by the same count.
        if (!refreshing_ && binding_.set)
            binding_.set(Param::look, std::string(facetta::textValue(facetta::allLooks()[size_t(tag)])));
        refresh();
    });
    connect(stylePicker_, &SegmentedPicker::chosen, this, [this](int tag) {
        if (!refreshing_ && binding_.set)
            binding_.set(Param::lookMasculine, tag == 1);
        refresh();
    });
    connect(slider_, &QSlider::sliderPressed, this, [this] { sliderEditing(binding_.undo, true); });
    connect(slider_, &QSlider::sliderReleased, this, [this] { sliderEditing(binding_.undo, false); });
    // Slider steps are thousandths: 1250 is written as 1.25. "Reset" hides at 1000, the strength
    // 1.0 it restores, and that part also runs during a refresh.
    connect(slider_, &QSlider::valueChanged, this, [this](int v) {
        if (!refreshing_ && binding_.set)
            binding_.set(Param::lookStrength, v / 1000.0);
        reset_->setVisible(v != 1000);
    });
    connect(reset_, &QPushButton::clicked, this, [this] {
        resetWithUndo(
            binding_.undo, [this](double v) { binding_.set(Param::lookStrength, v); }, 1.0);
        refresh();
    });
    refresh();
}

void TouchUpSection::refresh()
{
    // Must be raised before the first widget changes and lowered after the last, or a refresh
    // would write to the model.
    refreshing_ = true;
    // No binding, or text that names no look, is treated as none, which hides the style and
    // strength controls.
    const facetta::Look look = binding_.value
                                   ? facetta::fromText<facetta::Look>(pipeline::asText(binding_.value(Param::look)))
                                         .value_or(facetta::Look::none)
                                   : facetta::Look::none;
    const bool faceOn = binding_.faceOn && binding_.faceOn();
    std::vector<std::pair<QString, int>> options;
    // Counts each look, offered or not. If the first and third looks are offered, their tags are 0
    // and 2, which is what the `chosen` handler indexes with.
    int index = 0;
    int current = -1;
    for (facetta::Look l : facetta::allLooks()) {
        for (facetta::Look offered : lookChoices(look, flags_.allLooksEnabled))
            if (offered == l)
                options.emplace_back(title(l), index);
        if (l == look)
            current = index;
        ++index;
    }
    lookPicker_->setOptions(options, current);
    lookPicker_->setEnabled(!faceOn);
    note_->setVisible(faceOn);

    // The old look has strength but no style; glamour has a style only when its network's
    // description names one.
    const bool controls = !faceOn && look != facetta::Look::none;
    const bool style = controls && look != facetta::Look::old &&
                       (look != facetta::Look::glamour || flags_.glamourStyleAvailable);
    stylePicker_->setVisible(style);
    if (style) {
        const bool masculine = binding_.value && pipeline::asFlag(binding_.value(Param::lookMasculine));
        stylePicker_->setOptions(twoChoicePickerOptions(tr("Feminine"), tr("Masculine")), masculine ? 1 : 0);
    }
    strengthRow_->setVisible(controls);
    sliderRow_->setVisible(controls);
    const double strength = binding_.value ? pipeline::asNumber(binding_.value(Param::lookStrength)) : 1.0;
    // Values outside the slider's range are held to its ends, so 2.0 shows as 1500. Rounding keeps
    // a product just under a whole step from dropping to the step below.
    slider_->setValue(int(std::lround(std::clamp(strength, 0.0, 1.5) * 1000)));
    // Comes after `setValue`, whose handler judges by the rounded step: a strength of 1.0004 gives
    // step 1000 and hides "Reset", and this line shows it again. It also covers the case where the
    // slider didn't move and sent no signal.
    reset_->setVisible(strength != 1.0);
    refreshing_ = false;
}

}  // namespace app::tabs
