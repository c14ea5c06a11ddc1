/*
 * Builds a page of face settings over a binding, a set of optional functions that read and write
 * values kept elsewhere. build() makes every row once; refresh() reads a FacesTabState, lets
 * facesTabRows() decide which rows apply, and sets the controls from the binding. User changes go
 * through the setters, while refreshing_ keeps the controls from writing back what refresh() has
 * just put in them. Rows that build() leaves empty get their content through setRowWidget(). With
 * touchUpOnly_ only the first row is filled, and the other controls don't exist.
 */
#include "app/tabs/FacesTab.h"
#include "app/tabs/TabControls.h"

#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app::tabs {

using facetta::Effect;
using facetta::ShapeFace;

namespace {

constexpr int kSteps = 1000;  // slider steps over 0 … 1

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A picture filling its square, cropped to it.
class FilledPicture : public QWidget {
public:
    FilledPicture(QImage picture, QWidget* parent = nullptr)
        : QWidget(parent)
        , picture_(std::move(picture))
    {
        setMinimumSize(48, 48);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // A null picture has no size to scale from.
        if (picture_.isNull())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The picture is scaled to cover the square, then centred and clipped: 200 by 100 in a
        // widget 50 by 50 becomes 100 by 50 at x = -25, which cuts 25 off each side.
        const QSize fill = picture_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRect target((width() - fill.width()) / 2, (height() - fill.height()) / 2, fill.width(), fill.height());
        p.setClipRect(rect());
        p.drawImage(target, picture_);
    }

private:
    QImage picture_;
};

QWidget* symbolPicture(const QString& text)
{
    // Made without a parent; the tile that receives the picture adopts it.
    auto* label = new QLabel(text);
    QFont f = label->font();
    f.setPointSize(26);
    f.setWeight(QFont::Medium);
    label->setFont(f);
    label->setAlignment(Qt::AlignCenter);
    label->setForegroundRole(QPalette::Highlight);
    return label;
}

std::optional<std::filesystem::path> systemFilePanel(QWidget* parent)
{
    QStringList patterns;
    // Offers whatever the installed Qt image plugins can read, as a filter such as "*.png *.jpg".
    for (const QByteArray& f : QImageReader::supportedImageFormats())
        patterns << "*." + QString::fromLatin1(f);
    const QString file = QFileDialog::getOpenFileName(parent, QObject::tr("Add yours"), {},
                                                      QObject::tr("Pictures (%1)").arg(patterns.join(' ')));
    // An empty name means the dialog was cancelled, which callers see as no file.
    if (file.isEmpty())
        return std::nullopt;
    return std::filesystem::path(file.toStdString());
}

}  // namespace

// ------------------------------------------------------------------ pure parts

bool isShapeEffect(Effect e)
{
    // Works by exclusion, so an effect added to the enum counts as a shape, with the Face row
    // shown, until it is listed here.
    return e != Effect::none && e != Effect::googly && e != Effect::custom;
}

// Decides which rows apply from the state alone, without touching a widget. refresh() only looks
// up whether a row is in the result; the order on screen comes from the row numbers, so reordering
// here moves nothing.
std::vector<FacesRow> facesTabRows(const FacesTabState& s)
{
    const bool faceOn = s.effect != Effect::none || !s.model.empty();
    // A prefix test: rfind() starting at 0 can only match at the beginning. "mine" followed by
    // anything counts as an own model.
    const bool ownModel = s.model.rfind("mine", 0) == 0;
    std::vector<FacesRow> rows{FacesRow::touchUp, FacesRow::divider, FacesRow::floatingHead};
    if (s.bodyless)
        rows.push_back(FacesRow::headCutout);
    rows.push_back(FacesRow::faceGrid);
    rows.push_back(FacesRow::addHint);
    if (isShapeEffect(s.effect))
        rows.push_back(FacesRow::faceOptions);
    if (faceOn)
        rows.push_back(FacesRow::adjust);
    if (s.effect == Effect::custom && s.selectedFace)
        rows.push_back(FacesRow::photoSettings);
    if (s.oldNetworkPresent && s.allLooksEnabled)
        rows.push_back(FacesRow::age);
    if (!s.paintNames.empty())
        rows.push_back(FacesRow::paintedFace);
    for (FacesRow r :
         {FacesRow::divider3D, FacesRow::heading3D, FacesRow::busts, FacesRow::ownModelsHeader, FacesRow::ownModels})
        rows.push_back(r);
    // The pair holds the triangle counts before and after slimming. 50000 and 20000 show the note;
    // equal counts mean nothing was slimmed, and no note appears.
    if (ownModel && s.modelWeight && s.modelWeight->second < s.modelWeight->first)
        rows.push_back(FacesRow::slimmingNote);
    rows.push_back(FacesRow::importHint);
    if (ownModel && s.modelMouthFacts)
        rows.push_back(FacesRow::ownModelControls);
    return rows;
}

QString capitalisedName(const std::string& name)
{
    // Splitting at single spaces leaves empty words between doubled ones; they are skipped, not
    // dropped, so join() restores the spacing. "red  TIGER" becomes "Red  Tiger".
    QStringList words = QString::fromStdString(name).split(' ');
    for (QString& w : words)
        if (!w.isEmpty())
            w = w.left(1).toUpper() + w.mid(1).toLower();
    return words.join(' ');
}

// The number in each pair is the ShapeFace value handed back on a click. Effect::animal with a
// plain picture gives "Its mouth", "My mouth" and "Whole face"; lostKitten gives "Animal's eyes"
// and "Whole face"; turvel gives "Eyes and mouth" and "Whole face"; orange has "Googly eyes"
// between those two. plainAnimal is only meant with Effect::animal, as refresh() passes it.
std::vector<std::pair<QString, int>> shapeFaceOptions(Effect effect, bool plainAnimal)
{
    const bool animalKind = effect == Effect::lostKitten || effect == Effect::animal;
    std::vector<std::pair<QString, int>> out;
    out.emplace_back(plainAnimal  ? QObject::tr("Its mouth")
                     : animalKind ? QObject::tr("Animal's eyes")
                                  : QObject::tr("Eyes and mouth"),
                     int(ShapeFace::features));
    if (plainAnimal)
        out.emplace_back(QObject::tr("My mouth"), int(ShapeFace::mouth));
    if (!animalKind && effect != Effect::turvel)
        out.emplace_back(QObject::tr("Googly eyes"), int(ShapeFace::googly));
    out.emplace_back(QObject::tr("Whole face"), int(ShapeFace::whole));
    return out;
}

QString shapeFaceNote(Effect effect)
{
    switch (effect) {
    case Effect::lostKitten:
    case Effect::animal: return QObject::tr("Whole face: your face, cut out and coloured like the animal.");
    case Effect::turvel: return QObject::tr("Whole face: your face, cut out and coloured like the turvel.");
    case Effect::orange: return QObject::tr("Whole face: your face, cut out and coloured like the orange.");
    case Effect::banana: return QObject::tr("Whole face: your face, cut out and coloured like the banana.");
    case Effect::broccoli: return QObject::tr("Whole face: your face, cut out and coloured like the broccoli.");
    // An empty note clears the label's text for effects without one of their own.
    default: return {};
    }
}

std::vector<std::pair<QString, int>> photoChoiceOptions(const QString& first, const QString& second)
{
    // 1 stands for the picture's own part and 0 for the user's; the handlers in build() test for 1
    // and refresh() selects by the same numbers.
    return {{first, 1}, {second, 0}};
}

std::vector<std::pair<QString, int>> paintOptions(const std::vector<std::string>& names)
{
    std::vector<std::pair<QString, int>> out{{QObject::tr("None"), 0}};
    // Tags are the index plus one, as 0 is "None": the second name has tag 2. The handler in
    // build() subtracts the one again.
    for (std::size_t i = 0; i < names.size(); ++i)
        out.emplace_back(capitalisedName(names[i]), int(i) + 1);
    return out;
}

// ------------------------------------------------------------------ the tab

FacesTab::FacesTab(TouchUpBinding touchUp, QIcon wand, QWidget* parent)
    : QWidget(parent)
    , touchUpOnly_(true)
{
    // build() reads binding_.touchUp, so it has to be in place before the call.
    binding_.touchUp = std::move(touchUp);
    build(std::move(wand));
}

FacesTab::FacesTab(FacesBinding binding, QIcon wand, QWidget* parent)
    : QWidget(parent)
    , binding_(std::move(binding))
{
    build(std::move(wand));
}

// Makes a labelled slider for a value from 0 to 1, with a Reset button that shows while the value
// is not 0. It sets no start value; refresh() moves the slider and shows or hides the button, so a
// new amount row needs its lines there too.
FacesTab::AmountRow FacesTab::amountRow(std::string_view symbol, const QString& title, const QString& low,
                                        const QString& high, std::function<double()> get,
                                        std::function<void(double)> set)
{
    AmountRow r;
    r.box = new QWidget(this);
    auto* column = new QVBoxLayout(r.box);
    column->setContentsMargins(0, 5, 0, 5);
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    auto* icon = new QLabel(r.box);
    icon->setObjectName(QStringLiteral("symbol"));
    // The fixed width keeps the titles in line even when no icon could be found.
    icon->setFixedWidth(20);
    icon->setAlignment(Qt::AlignCenter);
    if (const QIcon picture = binding_.symbol ? binding_.symbol(symbol) : QIcon(); !picture.isNull())
        icon->setPixmap(picture.pixmap(16, 16));
    auto* name = new QLabel(title, r.box);
    QFont semibold = name->font();
    semibold.setWeight(QFont::DemiBold);
    name->setFont(semibold);
    r.reset = new QPushButton(tr("Reset"), r.box);
    r.reset->setFlat(true);
    r.reset->setCursor(Qt::PointingHandCursor);
    top->addWidget(icon);
    top->addWidget(name);
    top->addStretch(1);
    top->addWidget(r.reset);
    column->addLayout(top);
    auto* bottom = new QHBoxLayout;
    r.slider = new QSlider(Qt::Horizontal, r.box);
    r.slider->setRange(0, kSteps);
    r.slider->setTracking(true);
    auto* lowLabel = callout(low, r.box);
    auto* highLabel = callout(high, r.box);
    lowLabel->setWordWrap(false);
    highLabel->setWordWrap(false);
    bottom->addWidget(lowLabel);
    bottom->addWidget(r.slider, 1);
    bottom->addWidget(highLabel);
    column->addLayout(bottom);

    QSlider* slider = r.slider;
    QPushButton* reset = r.reset;
    // Press and release bracket a drag for the undo hook, since valueChanged fires for every step
    // in between.
    connect(slider, &QSlider::sliderPressed, this, [this] { sliderEditing(binding_.undo, true); });
    connect(slider, &QSlider::sliderReleased, this, [this] { sliderEditing(binding_.undo, false); });
    connect(slider, &QSlider::valueChanged, this, [this, set, reset](int v) {
        // refresh() moves the slider as well; without this test it would store its own rounded
        // value back.
        if (refreshing_ || !set)
            return;
        set(double(v) / kSteps);
        // 250 has just been stored as 250 / 1000 = 0.25. The button follows the slider here
        // because no refresh is asked for during a drag.
        reset->setVisible(v != 0);
    });
    // Only the stored value is reset; the refresh() after it brings the slider back to 0.
    connect(reset, &QPushButton::clicked, this, [this, set] {
        if (set)
            resetWithUndo(binding_.undo, set, 0.0);
        refresh();
    });
    (void)get;
    return r;
}

void FacesTab::build(QIcon wand)
{
    column_ = new QVBoxLayout(this);
    column_->setSpacing(8);
    // One box per row is made up front, in the order of the row numbers. The boxes stay for the
    // life of the tab, so showing a row or filling it later can't change its place.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        rows_[i] = new QWidget(this);
        auto* box = new QVBoxLayout(rows_[i]);
        box->setContentsMargins(0, 0, 0, 0);
        column_->addWidget(rows_[i]);
    }
    column_->addStretch(1);
    auto put = [this](FacesRow r, QWidget* w) { row(r)->layout()->addWidget(w); };

    touchUp_ = new TouchUpSection(binding_.touchUp, TouchUpFlags::fromProcess(), wand, this);
    put(FacesRow::touchUp, touchUp_);
    if (touchUpOnly_) {
        // Returning here leaves the grid, sliders and pickers unmade, which is why refresh() has
        // to return early in this mode too.
        for (std::size_t i = 1; i < rows_.size(); ++i)
            rows_[i]->hide();
        return;
    }
    put(FacesRow::divider, divider(this));

    grid_ = new FaceGrid(this);
    // Sections are asked again on every rebuild, so the photo list follows the binding without
    // further calls. addSection() rebuilds at once and thus already calls photoTiles() here.
    grid_->addSection("photos", FaceGrid::photosOrder, [this] { return photoTiles(); });
    grid_->addSection("add", FaceGrid::addOrder, [this] { return addTile(); });
    put(FacesRow::faceGrid, grid_);
    put(FacesRow::addHint,
        callout(tr("Add yours: any picture with a face. Right-click one you added to remove it."), this));

    // "Face": how a shape face covers yours.
    {
        auto* box = new QWidget(this);
        auto* c = new QVBoxLayout(box);
        c->setContentsMargins(0, 0, 0, 0);
        c->addWidget(divider(box));
        c->addWidget(headline(tr("Face"), box));
        shapePicker_ = new SegmentedPicker(tr("Face"), box);
        c->addWidget(shapePicker_);
        shapeNote_ = callout({}, box);
        c->addWidget(shapeNote_);
        connect(shapePicker_, &SegmentedPicker::chosen, this, [this](int tag) {
            // The tag is the ShapeFace value that shapeFaceOptions() put beside the title.
            if (!refreshing_ && binding_.setShapeFace)
                binding_.setShapeFace(ShapeFace(tag));
        });
        put(FacesRow::faceOptions, box);
    }

    adjust_ = new QPushButton(tr("Adjust"), this);
    adjust_->setToolTip(tr("Move, size, tilt and colour it in the Adjust tray"));
    connect(adjust_, &QPushButton::clicked, this, [this] {
        if (binding_.adjustFace)
            binding_.adjustFace();
    });
    put(FacesRow::adjust, adjust_);

    // The photo face's settings.
    {
        auto* box = new QWidget(this);
        auto* c = new QVBoxLayout(box);
        c->setContentsMargins(0, 0, 0, 0);
        neck_ = amountRow("person.bust", tr("Neck"), tr("Jaw"), tr("Keep beard"), binding_.neck, binding_.setNeck);
        hair_ = amountRow("comb", tr("Long hair"), tr("None"), tr("To shoulders"), binding_.hair, binding_.setHair);
        neck_.box->setParent(box);
        hair_.box->setParent(box);
        c->addWidget(neck_.box);
        c->addWidget(hair_.box);
        c->addWidget(divider(box));
        c->addWidget(headline(tr("Eyes and mouth"), box));
        eyesPicker_ = new SegmentedPicker(tr("Eyes"), box);
        mouthPicker_ = new SegmentedPicker(tr("Mouth"), box);
        c->addWidget(eyesPicker_);
        c->addWidget(mouthPicker_);
        c->addWidget(callout(tr("Photo: the picture's own eyes and lips move with yours. My: yours go on it."), box));
        // Tag 1 is the photo's own part, as set in photoChoiceOptions().
        connect(eyesPicker_, &SegmentedPicker::chosen, this, [this](int tag) {
            if (!refreshing_ && binding_.setPhotoEyes)
                binding_.setPhotoEyes(tag == 1);
        });
        connect(mouthPicker_, &SegmentedPicker::chosen, this, [this](int tag) {
            if (!refreshing_ && binding_.setPhotoMouth)
                binding_.setPhotoMouth(tag == 1);
        });
        put(FacesRow::photoSettings, box);
    }

    // "Age".
    {
        auto* box = new QWidget(this);
        auto* c = new QVBoxLayout(box);
        c->setContentsMargins(0, 0, 0, 0);
        c->addWidget(divider(box));
        c->addWidget(headline(tr("Age"), box));
        agePicker_ = new SegmentedPicker(tr("Age"), box);
        c->addWidget(agePicker_);
        connect(agePicker_, &SegmentedPicker::chosen, this, [this](int tag) {
            if (!refreshing_ && binding_.applyLook)
                binding_.applyLook(tag == 1 ? facetta::Look::old : facetta::Look::none);
            // Reads the look back, so the picker shows what the binding now reports and not merely
            // what was clicked.
            refresh();
        });
        put(FacesRow::age, box);
    }

    // "Painted face".
    {
        auto* box = new QWidget(this);
        auto* c = new QVBoxLayout(box);
        c->setContentsMargins(0, 0, 0, 0);
        c->addWidget(divider(box));
        c->addWidget(headline(tr("Painted face"), box));
        paintPicker_ = new SegmentedPicker(tr("Painted face"), box);
        c->addWidget(paintPicker_);
        connect(paintPicker_, &SegmentedPicker::chosen, this, [this](int tag) {
            if (refreshing_ || !binding_.setPaint)
                return;
            // The names are read again at the click, as the list may have changed since the picker
            // was filled. A tag of 0 or one past the end gives an empty string, which refresh()
            // shows as "None" when no name is empty.
            const auto names = binding_.paintNames ? binding_.paintNames() : std::vector<std::string>{};
            binding_.setPaint(tag <= 0 || std::size_t(tag) > names.size() ? std::string()
                                                                          : names[std::size_t(tag - 1)]);
        });
        put(FacesRow::paintedFace, box);
    }

    put(FacesRow::divider3D, divider(this));
    put(FacesRow::heading3D, headline(tr("3D Mapping"), this));
    slimNote_ = callout({}, this);
    put(FacesRow::slimmingNote, slimNote_);
    put(FacesRow::importHint,
        callout(tr("A 3D model saved as GLB, from Meshy, Blender or a model library. Each import "
                   "keeps its own tile; right-click one to remove it."),
                this));
    // The pickers have no options and the rows no visibility until this call, so it must stay
    // last.
    refresh();
}

// Replaces whatever the row holds; null empties it. The old widget is deleted, so don't pass in
// the one already mounted, and don't replace a row that build() filled: refresh() still uses
// controls such as grid_ and touchUp_.
void FacesTab::setRowWidget(FacesRow r, QWidget* widget)
{
    QLayout* box = row(r)->layout();
    while (QLayoutItem* item = box->takeAt(0)) {
        // takeAt() hands over only the layout item. The widget inside is separate and is deleted
        // later, as the call may come from one of its own signals.
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    if (widget)
        box->addWidget(widget);
    // A row is shown only when it has content, so filling or emptying one can change what is
    // visible.
    refresh();
}

// Reads everything the choice of rows depends on in one go. A function the binding doesn't supply
// counts as off or empty, so a partly filled binding simply shows fewer rows.
FacesTabState FacesTab::state() const
{
    FacesTabState s;
    const auto& b = binding_;
    s.effect = b.effect ? b.effect() : Effect::none;
    s.model = b.model ? b.model() : std::string();
    s.bodyless = b.bodyless && b.bodyless();
    s.selectedFace = b.selectedFace ? b.selectedFace() : std::nullopt;
    const TouchUpFlags& flags = TouchUpFlags::fromProcess();
    s.oldNetworkPresent = flags.oldNetworkPresent;
    s.allLooksEnabled = flags.allLooksEnabled;
    s.paintNames = b.paintNames ? b.paintNames() : std::vector<std::string>{};
    s.modelWeight = b.modelWeight ? b.modelWeight() : std::nullopt;
    s.modelMouthFacts = b.modelMouthFacts ? b.modelMouthFacts() : std::nullopt;
    return s;
}

std::vector<FacesRow> FacesTab::shownRows() const
{
    std::vector<FacesRow> out;
    for (int i = 1; i <= int(rows_.size()); ++i)
        if (!row(FacesRow(i))->isHidden())
            out.push_back(FacesRow(i));
    return out;
}

void FacesTab::refresh()
{
    // Only touchUp_ exists in this mode; everything below would use controls that were never made.
    if (touchUpOnly_) {
        touchUp_->refresh();
        return;
    }
    // Must be set before the first control changes and cleared after the last. A return in between
    // would leave it set, and the sliders and most pickers would then ignore the user.
    refreshing_ = true;
    const FacesTabState s = state();
    const auto rows = facesTabRows(s);
    for (int i = 1; i <= int(rows_.size()); ++i) {
        const bool wanted = std::find(rows.begin(), rows.end(), FacesRow(i)) != rows.end();
        // A row whose feature has mounted nothing takes no space.
        row(FacesRow(i))->setVisible(wanted && row(FacesRow(i))->layout()->count() > 0);
    }
    touchUp_->refresh();
    // Makes all face tiles anew, which is also how the selection mark moves to another tile.
    grid_->rebuild();

    if (isShapeEffect(s.effect)) {
        const auto animal = binding_.selectedAnimal ? binding_.selectedAnimal() : std::nullopt;
        // Plain needs the animal effect, a selected animal and a binding that reports a plain
        // picture for it; otherwise the usual options are offered.
        const bool plain = s.effect == Effect::animal && animal && binding_.hasPlainAnimalPicture &&
                           binding_.hasPlainAnimalPicture(*animal);
        shapePicker_->setOptions(shapeFaceOptions(s.effect, plain),
                                 binding_.shapeFace ? int(binding_.shapeFace()) : int(ShapeFace::features));
        shapeNote_->setText(shapeFaceNote(s.effect));
    }
    const double neck = binding_.neck ? binding_.neck() : 0, hair = binding_.hair ? binding_.hair() : 0;
    // Clamped before scaling, so 1.4 ends at step 1000 and not beyond the range; 0.25 becomes 250.
    neck_.slider->setValue(int(std::lround(std::clamp(neck, 0.0, 1.0) * kSteps)));
    hair_.slider->setValue(int(std::lround(std::clamp(hair, 0.0, 1.0) * kSteps)));
    // Set here because the slider's own handler returns early during a refresh. The stored value
    // is tested, not the step: 0.0004 rounds to step 0 but still offers Reset.
    neck_.reset->setVisible(neck != 0);
    hair_.reset->setVisible(hair != 0);
    eyesPicker_->setOptions(photoChoiceOptions(tr("Photo eyes"), tr("My eyes")),
                            binding_.photoEyes && binding_.photoEyes() ? 1 : 0);
    mouthPicker_->setOptions(photoChoiceOptions(tr("Photo mouth"), tr("My mouth")),
                             binding_.photoMouth && binding_.photoMouth() ? 1 : 0);
    const bool old = binding_.look && binding_.look() == facetta::Look::old;
    agePicker_->setOptions(twoChoicePickerOptions(tr("As you are"), tr("Old age")), old ? 1 : 0);
    const std::string paint = binding_.paint ? binding_.paint() : std::string();
    // Stays 0, "None", when the stored name is not in the list. Otherwise it is the index plus
    // one, to match paintOptions().
    int current = 0;
    for (std::size_t i = 0; i < s.paintNames.size(); ++i)
        if (s.paintNames[i] == paint)
            current = int(i) + 1;
    paintPicker_->setOptions(paintOptions(s.paintNames), current);
    // Without a weight the old text stays, but facesTabRows() leaves the row out then. QLocale
    // adds the user's digit grouping.
    if (s.modelWeight)
        slimNote_->setText(
            tr("Slimmed from %1 to %2 triangles")
                .arg(QLocale().toString(s.modelWeight->first), QLocale().toString(s.modelWeight->second)));
    refreshing_ = false;
}

std::vector<GridTile> FacesTab::photoTiles() const
{
    std::vector<GridTile> tiles;
    // Without a list of faces the section is empty, and the "Add yours" tile moves up into its
    // place.
    if (!binding_.faces)
        return tiles;
    const Effect effect = binding_.effect ? binding_.effect() : Effect::none;
    const auto selected = binding_.selectedFace ? binding_.selectedFace() : std::nullopt;
    int n = 0;
    for (const auto& f : binding_.faces()) {
        GridTile t;
        t.key = QString::fromStdString(f.id);
        // Titled like the tiles around it, so the row reads as faces to pick.
        t.title = tr("Photo %1").arg(++n);
        t.picture = [thumb = f.thumb] { return new FilledPicture(thumb); };
        // Both tests are needed: a photo may still be selected while another effect is worn, and
        // it must not be marked then.
        t.on = effect == Effect::custom && selected == f.id;
        // Function and id are copied, so the click depends neither on the list read here nor on
        // this tile description staying alive.
        t.click = [wear = binding_.wearFace, id = f.id] {
            if (wear)
                wear(id);
        };
        t.menu.emplace_back(tr("Remove"), [remove = binding_.removeFace, id = f.id] {
            if (remove)
                remove(id);
        });
        tiles.push_back(std::move(t));
    }
    return tiles;
}

std::vector<GridTile> FacesTab::addTile()
{
    GridTile t;
    t.key = QStringLiteral("addYours");
    t.title = tr("Add yours");
    t.picture = [] { return symbolPicture(QStringLiteral("+")); };
    t.click = [this] {
        // A chooser from the binding takes the place of the system dialog. Either one returns
        // nothing when cancelled, and then no face is added.
        auto choose = binding_.chooseFaceFile ? binding_.chooseFaceFile : systemFilePanel;
        if (auto file = choose(this); file && binding_.addFace)
            binding_.addFace(*file);
    };
    return {t};
}

}  // namespace app::tabs
