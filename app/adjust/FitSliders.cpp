/*
 * Chooses and builds the extra slider rows of the Adjust panel from the filter state and keeps
 * them showing its values. adjustGroups() turns the selection, the worn model and the effect into
 * one of three layouts, and AdjustExtras::rebuild() makes new widgets when that answer changes.
 * Each row reads and writes the filter state through its own binding, so no value is stored here.
 * A change of value only makes the existing rows read again. Whether a group is open is asked of
 * the window's hooks at each rebuild and reported back on each toggle.
 */
#include "app/adjust/FitSliders.h"

#include "app/tabs/FitBindings.h"
#include "app/tabs/FitSliderRow.h"
#include "pipeline/FilterState.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace app {

using facetta::ModelFit;
using pipeline::FilterState;

// The order of the tests matters: a worn model is checked first, so it gets its own groups even
// while the custom effect is on with a face selected. Nothing selected, or anything but the face,
// gives no groups.
AdjustGroups adjustGroups(const FilterState& filters)
{
    const auto& selected = filters.selectedThing();
    if (!selected || selected->which() != facetta::Thing::Case::face)
        return AdjustGroups::none;
    if (filters.modelWorn())
        return AdjustGroups::model;
    if (filters.effect() == facetta::Effect::custom && filters.selectedFace())
        return AdjustGroups::photoFace;
    return AdjustGroups::none;
}

namespace {

// The fixed part of a row: symbol name, title, range and the words at the two ends. The texts are
// read as UTF-8, which the arrow signs of "Turn" need.
struct RowSpec {
    const char* symbol;
    const char* label;
    double low, high;
    const char* lowLabel;
    const char* highLabel;
};

// Both hooks hold a reference to the filter state, so it must outlive every row made with them.
tabs::UndoHooks undoOf(FilterState& filters)
{
    return {[&filters] { filters.markUndo(); }, [&filters] { filters.refreshUndoState(); }};
}

FitSliderRow* makeRow(const RowSpec& r, DoubleBinding binding, FilterState& filters,
                      const std::function<QIcon(std::string_view)>& symbol, QWidget* parent)
{
    FitSliderRow::Spec spec;
    // Calling an empty std::function throws, so without a symbol source the row is made with an
    // empty icon.
    spec.symbol = symbol ? symbol(r.symbol) : QIcon();
    spec.title = QString::fromUtf8(r.label);
    spec.low = r.low;
    spec.high = r.high;
    spec.lowLabel = QString::fromUtf8(r.lowLabel);
    spec.highLabel = QString::fromUtf8(r.highLabel);
    // Zero is the usual value of every row, so each range in the tables below has to contain it.
    // For "Tan", 0 to 1, it is the low end.
    spec.usual = 0;
    return new FitSliderRow(spec, {std::move(binding.get), std::move(binding.set), undoOf(filters)}, parent);
}

}  // namespace

std::vector<FitSliderRow*> model3DSliders(FilterState& filters, const std::function<QIcon(std::string_view)>& symbol,
                                          QWidget* parent)
{
    // None of these is mirrored: "Turn" shows the stored turn whatever the preview does.
    struct Row {
        RowSpec spec;
        // The member of ModelFit that the row edits. With it one loop serves all rows: a new
        // slider needs just a new table line.
        double ModelFit::*field;
    };
    const Row rows[] = {
        {{"arrow.up.backward.and.arrow.down.forward", "Forward / back", -1.5, 1.5, "Back", "Forward"}, &ModelFit::dz},
        {{"arrow.triangle.2.circlepath", "Turn", -180, 180, "\u21BA", "\u21BB"}, &ModelFit::turn},
        {{"arrow.up.and.down.circle", "Tip", -180, 180, "Back", "Forward"}, &ModelFit::tip},
    };
    std::vector<FitSliderRow*> out;
    for (const auto& r : rows)
        out.push_back(makeRow(r.spec, modelFitBinding(filters, r.field), filters, symbol, parent));
    return out;
}

std::vector<FitSliderRow*> modelColourSliders(FilterState& filters,
                                              const std::function<QIcon(std::string_view)>& symbol, QWidget* parent)
{
    struct Row {
        RowSpec spec;
        double ModelFit::*field;
    };
    const Row rows[] = {
        {{"sun.max", "Brightness", -1, 1, "Darker", "Brighter"}, &ModelFit::bright},
        {{"thermometer.medium", "Warmth", -1, 1, "Cooler", "Warmer"}, &ModelFit::warm},
        {{"sun.haze", "Tan", 0, 1, "None", "Deep"}, &ModelFit::tan},
        {{"paintpalette", "Colour", -1, 1, "Greyer", "Richer"}, &ModelFit::colour},
    };
    std::vector<FitSliderRow*> out;
    for (const auto& r : rows)
        out.push_back(makeRow(r.spec, modelFitBinding(filters, r.field), filters, symbol, parent));
    return out;
}

std::vector<FitSliderRow*> faceColourSliders(FilterState& filters,
                                             const std::function<QIcon(std::string_view)>& symbol, QWidget* parent)
{
    using Tone = FilterState::Tone;
    struct Row {
        RowSpec spec;
        Tone tone;
        // The reader differs for each tone, while writing goes through the one setFaceTone() with
        // the tone as its argument. The two fields of a table line must therefore name the same
        // tone.
        double (FilterState::*get)() const;
    };
    const Row rows[] = {
        {{"sun.max", "Brightness", -1, 1, "Darker", "Brighter"}, Tone::exposure, &FilterState::faceExposure},
        {{"thermometer.medium", "Warmth", -1, 1, "Cooler", "Warmer"}, Tone::warmth, &FilterState::faceWarmth},
        {{"sun.haze", "Tan", 0, 1, "None", "Deep"}, Tone::tan, &FilterState::faceTan},
    };
    std::vector<FitSliderRow*> out;
    // The lambdas copy the getter and the tone out of r. The table is gone when this function
    // returns, so a reference to r would dangle by the time a slider moves.
    for (const auto& r : rows)
        out.push_back(makeRow(r.spec,
                              {[&filters, get = r.get] { return (filters.*get)(); },
                               [&filters, tone = r.tone](double v) { filters.setFaceTone(tone, v); }},
                              filters, symbol, parent));
    return out;
}

// ---------------------------------------------------------------------- the groups

AdjustExtras::AdjustExtras(FilterState& filters, Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , filters_(filters)
    , hooks_(std::move(hooks))
{
    setObjectName(QStringLiteral("adjustExtras"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // These four signals can change the answer of adjustGroups(), so they lead to rebuild(). The
    // list compiles only while they all have the same signature.
    for (auto signal : {&FilterState::selectedThingChanged, &FilterState::modelChanged, &FilterState::effectChanged,
                        &FilterState::selectedFaceChanged})
        connect(&filters_, signal, this, &AdjustExtras::rebuild);
    // A changed value only makes the rows read again. The widgets stay, and so does a slider the
    // user is dragging.
    connect(&filters_, &FilterState::modelFitsChanged, this, &AdjustExtras::refreshRows);
    connect(&filters_, &FilterState::faceToneChanged, this, &AdjustExtras::refreshRows);
    rebuild();
}

// Makes one group: a bold header button over a body that holds the rows. It also records the
// button and the rows for the lookups, so it must be called in the order the groups appear.
QWidget* AdjustExtras::group(const QString& title, bool open, const std::function<void(bool)>& setOpen,
                             const std::vector<FitSliderRow*>& rows)
{
    auto* box = new QWidget(content_);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* head = new QToolButton(box);
    head->setObjectName(title);
    head->setText(title);
    head->setCheckable(true);
    head->setChecked(open);
    head->setAutoRaise(true);
    head->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    head->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    QFont f = head->font();
    f.setBold(true);
    head->setFont(f);
    column->addWidget(head);
    auto* body = new QWidget(box);
    auto* rowsColumn = new QVBoxLayout(body);
    rowsColumn->setContentsMargins(8, 0, 0, 0);
    for (FitSliderRow* r : rows) {
        // The rows were made as children of content_. Under body they are hidden and shown
        // together with it.
        r->setParent(body);
        rowsColumn->addWidget(r);
    }
    body->setVisible(open);
    column->addWidget(body);
    // Connected after setChecked() above, so the starting state is not reported to setOpen as if
    // the user had clicked. The lambda keeps its own copy of setOpen, because the parameter is
    // only a reference.
    connect(head, &QToolButton::toggled, this, [head, body, setOpen](bool on) {
        head->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        body->setVisible(on);
        if (setOpen)
            setOpen(on);
    });
    // groupButtons_ and byGroup_ grow together: the same index in both means the same group.
    groupButtons_.push_back(head);
    byGroup_.push_back(rows);
    return box;
}

void AdjustExtras::rebuild()
{
    const AdjustGroups now = adjustGroups(filters_);
    // Keeps the widgets when the layout stays the same. The test of content_ lets the first call
    // through, since groups_ already starts as none.
    if (content_ && now == groups_)
        return;
    groups_ = now;
    // Deleting content_ deletes the rows and header buttons under it, so the three lists hold dead
    // pointers until they are cleared just below. Other code must not keep row pointers across a
    // change of groups.
    delete content_;
    rows_.clear();
    byGroup_.clear();
    groupButtons_.clear();
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // A missing hook counts as closed. Asking again at each rebuild brings a group back in the
    // state the window remembers.
    const bool open3D = hooks_.open3D && hooks_.open3D();
    const bool openColour = hooks_.openColour && hooks_.openColour();
    // rows_ is the flat list over all groups, byGroup_ the same rows split up. For a head model
    // rows_ holds 7 rows and byGroup_ holds 3 and 4.
    auto add = [&](const QString& title, bool open, const std::function<void(bool)>& setOpen,
                   std::vector<FitSliderRow*> rows) {
        rows_.insert(rows_.end(), rows.begin(), rows.end());
        column->addWidget(group(title, open, setOpen, rows));
    };
    if (groups_ == AdjustGroups::model) {
        add(QStringLiteral("3D"), open3D, hooks_.setOpen3D, model3DSliders(filters_, hooks_.symbol, content_));
        add(QStringLiteral("Colour"), openColour, hooks_.setOpenColour,
            modelColourSliders(filters_, hooks_.symbol, content_));
    } else if (groups_ == AdjustGroups::photoFace) {
        add(QStringLiteral("Colour"), openColour, hooks_.setOpenColour,
            faceColourSliders(filters_, hooks_.symbol, content_));
    }
    layout()->addWidget(content_);
    // Shown or hidden only inside its panel (a widget without a parent would become a window).
    if (groups_ == AdjustGroups::none)
        hide();
    else if (parentWidget())
        show();
}

void AdjustExtras::refreshRows()
{
    for (FitSliderRow* r : rows_)
        r->refresh();
}

QToolButton* AdjustExtras::groupButton(const QString& title) const
{
    for (QToolButton* b : groupButtons_)
        if (b->text() == title)
            return b;
    return nullptr;
}

// The group number depends on the layout. For a head model "Tan" is found with group 1, as group 0
// is "3D"; for a photo face "Colour" is group 0. An index out of range or an unknown title gives
// null.
FitSliderRow* AdjustExtras::row(const QString& title, int group) const
{
    if (group < 0 || std::size_t(group) >= byGroup_.size())
        return nullptr;
    for (FitSliderRow* r : byGroup_[std::size_t(group)])
        if (r->title() == title)
            return r;
    return nullptr;
}

}  // namespace app
