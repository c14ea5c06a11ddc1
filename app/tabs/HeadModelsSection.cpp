/*
 * Builds the rows for wearing 3D head models: ready-made busts, a header for importing, the user's
 * own models, and the controls for mouth, detail and cut. The state lives in the Pipeline: clicks
 * call HeadModels or the filter state, their signals call refresh, and refresh rebuilds both grids
 * and sets the buttons again. mount makes a section and hands its rows to a FacesTab. The cut
 * editor stands apart from this cycle and reports through a callback that may run after the
 * section is gone.
 */
#include "app/tabs/HeadModelsSection.h"

#include "app/cutedit/CutEditorSheet.h"
#include "app/tabs/FacesTab.h"
#include "app/tabs/TabControls.h"
#include "pipeline/FilterState.h"
#include "pipeline/HeadModels.h"
#include "pipeline/Pipeline.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

namespace app::tabs {

namespace {

using facetta::ModelMouth;

// A small spinning arc, drawn in `box`, turned by the time.
void drawSpinner(QPainter& p, const QRectF& box, QColor colour)
{
    // The angle comes from the clock, one turn a second, so nothing has to be stored and spinners
    // turn in step: 250 ms into a second gives 250 * 360 / 1000 = 90 degrees.
    const int turn = int(QTime::currentTime().msecsSinceStartOfDay() % 1000) * 360 / 1000;
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise; the minus sign makes the arc
    // turn clockwise. Its length is 270 degrees, three quarters of a circle.
    p.drawArc(box.adjusted(2, 2, -2, -2), -turn * 16, 270 * 16);
}

// A picture fitted into the tile inset by 4, with a corner mark: a spinner while `spinning`, the
// download sign while `offered`, else nothing. Without a picture: a spinner when `waiting`.
class ModelPicture : public QWidget {
public:
    ModelPicture(QImage picture, bool spinning, bool offered, bool waiting)
        : picture_(std::move(picture))
        , spinning_(spinning)
        , offered_(offered)
        , waiting_(waiting)
    {
        setMinimumSize(48, 48);
        // Only a widget that draws a spinner gets a timer. At 50 ms it repaints 20 times a second,
        // 18 degrees a step. The flags are fixed at construction, so the timer runs until the
        // widget goes; a new state needs a new widget.
        if (spinning_ || (waiting_ && picture_.isNull())) {
            auto* tick = new QTimer(this);
            connect(tick, &QTimer::timeout, this, qOverload<>(&QWidget::update));
            tick->start(50);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF inner = QRectF(rect()).adjusted(4, 4, -4, -4);
        if (!picture_.isNull()) {
            // In a 64 by 64 tile the inner area is 56 by 56, so a 100 by 50 picture is drawn 56 by
            // 28, centred.
            QSizeF fit = QSizeF(picture_.size()).scaled(inner.size(), Qt::KeepAspectRatio);
            p.drawImage(QRectF(inner.center() - QPointF(fit.width() / 2, fit.height() / 2), fit), picture_);
        } else if (waiting_) {
            drawSpinner(p, QRectF(inner.center() - QPointF(9, 9), QSizeF(18, 18)), palette().color(QPalette::Text));
        }
        // The mark lies over the picture, from 44 to 60 both ways in a 64 by 64 tile. A running
        // download takes precedence over the offer.
        const QRectF corner(inner.right() - 16, inner.bottom() - 16, 16, 16);
        if (spinning_) {
            drawSpinner(p, corner, palette().color(QPalette::Text));
        } else if (offered_) {
            p.setPen(Qt::NoPen);
            p.setBrush(palette().color(QPalette::Highlight));
            p.drawEllipse(corner);
            p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            const QPointF c = corner.center();
            p.drawLine(c + QPointF(0, -4.5), c + QPointF(0, 4));
            p.drawPolyline(QPolygonF{c + QPointF(-3.5, 0.8), c + QPointF(0, 4.3), c + QPointF(3.5, 0.8)});
        }
    }

private:
    QImage picture_;
    bool spinning_, offered_, waiting_;
};

// A drawn symbol in the middle of the tile ("nosign" and "plus").
class SymbolPicture : public QWidget {
public:
    enum class Kind { none, plus };
    explicit SymbolPicture(Kind kind)
        : kind_(kind)
    {
        setMinimumSize(48, 48);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c = QRectF(rect()).center();
        if (kind_ == Kind::none) {
            p.setPen(QPen(palette().color(QPalette::PlaceholderText), 2.4));
            p.drawEllipse(c, 12, 12);
            // 8.5 is about 12 divided by the square root of 2, so the slash ends on the circle.
            p.drawLine(c + QPointF(-8.5, -8.5), c + QPointF(8.5, 8.5));
        } else {
            p.setPen(QPen(palette().color(QPalette::Highlight), 3, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(c + QPointF(-11, 0), c + QPointF(11, 0));
            p.drawLine(c + QPointF(0, -11), c + QPointF(0, 11));
        }
    }

private:
    Kind kind_;
};

QLabel* semibold(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    return label;
}

// Blocks in exec until the dialog closes. No value means that the user cancelled or that nothing
// was selected. chooseModelFile falls back on this when the options bring no chooser.
std::optional<std::filesystem::path> systemModelPanel(QWidget* parent)
{
    QFileDialog panel(parent, QObject::tr("Import your model"));
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setNameFilter(QObject::tr("3D models (*.glb)"));
    panel.setLabelText(QFileDialog::LookIn,
                       QObject::tr("A 3D model saved as GLB (from Meshy, TRELLIS, Blender or a model library)"));
    panel.setWindowModality(Qt::ApplicationModal);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return std::nullopt;
    return std::filesystem::path(panel.selectedFiles().front().toStdString());
}

}  // namespace

// The row widgets are made without a parent, and mount takes them through the row getters to place
// them in a tab. The signals are connected before the pictures are asked for, and refresh runs
// last, when the buttons it sets exist.
HeadModelsSection::HeadModelsSection(pipeline::Pipeline& model, HeadModelsOptions options, QObject* parent)
    : QObject(parent)
    , model_(model)
    , options_(std::move(options))
{
    busts_ = new QWidget;
    {
        auto* rows = new QVBoxLayout(busts_);
        rows->setContentsMargins(0, 0, 0, 0);
        bustGrid_ = new FaceGrid(busts_);
        if (options_.tileMaker)
            bustGrid_->setTileMaker(options_.tileMaker);
        // The grid gets a function, not a finished list, so the tiles can be made from the state
        // at that moment.
        bustGrid_->addSection("busts", 0, [this] { return firstTiles(); });
        rows->addWidget(bustGrid_);
        // Pictures the server couldn't give before are asked for again each time the row shows.
        busts_->installEventFilter(this);
    }
    header_ = new QWidget;
    {
        auto* row = new QHBoxLayout(header_);
        row->setContentsMargins(0, 4, 0, 0);
        row->addWidget(semibold(tr("Import your model"), header_));
        row->addStretch(1);
        find_ = new QPushButton(tr("Find models"), header_);
        find_->setToolTip(tr("How 3D Mapping works, and where to get head and mask models"));
        connect(find_, &QPushButton::clicked, this, [this] {
            // The site base is read at each click, and anything but a valid https URL opens
            // nothing. "3d/" is resolved as a relative path, so the closing slash matters: a base
            // path of /a/ gives /a/3d/, while /a gives /3d/.
            const QUrl site(QString::fromStdString(model_.filters().choiceText(pipeline::Param::siteBase)));
            if (!site.isValid() || site.scheme() != QLatin1String("https"))
                return;
            const QUrl page = site.resolved(QUrl(QStringLiteral("3d/")));
            if (options_.openUrl)
                options_.openUrl(page);
            else
                QDesktopServices::openUrl(page);
        });
        row->addWidget(find_);
    }
    own_ = new QWidget;
    {
        auto* rows = new QVBoxLayout(own_);
        rows->setContentsMargins(0, 0, 0, 0);
        ownGrid_ = new FaceGrid(own_);
        if (options_.tileMaker)
            ownGrid_->setTileMaker(options_.tileMaker);
        ownGrid_->addSection("own", 0, [this] { return ownTiles(); });
        rows->addWidget(ownGrid_);
    }
    controls_ = new QWidget;
    {
        auto* rows = new QVBoxLayout(controls_);
        rows->setContentsMargins(0, 4, 0, 0);
        auto* mouth = new QHBoxLayout;
        mouth->setSpacing(6);
        mouth->addWidget(semibold(tr("Mouth"), controls_));
        for (ModelMouth m : offeredMouths) {
            auto* b = new QPushButton(QString::fromUtf8(facetta::modelMouthTitle(m)), controls_);
            b->setObjectName(QStringLiteral("mouth-") + b->text());
            connect(b, &QPushButton::clicked, this, [this, m] {
                // The current mouth's button stays enabled, so a click on it is dropped here
                // instead of setting the same value again.
                if (model_.models().modelMouth() != m)
                    model_.models().setModelMouth(m);
            });
            mouthButtons_[m] = b;
            mouth->addWidget(b);
        }
        mouth->addStretch(1);
        rows->addLayout(mouth);
        rigNote_ = callout({}, controls_);
        rigNote_->setObjectName(QStringLiteral("rigNote"));
        rows->addWidget(rigNote_);
        detailRow_ = new QWidget(controls_);
        detailRow_->setToolTip(tr("Sharp shows finer hair and edges but takes more of the computer's time on every frame"));
        auto* detail = new QHBoxLayout(detailRow_);
        detail->setContentsMargins(0, 0, 0, 0);
        detail->setSpacing(6);
        detail->addWidget(semibold(tr("Detail"), detailRow_));
        // The index is itself the detail value, and detailButtons_ keeps the same order;
        // refreshControls and detailButton rely on that.
        for (int i = 0; i < 3; ++i) {
            auto* b = new QPushButton(tr(detailTitles[i]), detailRow_);
            b->setObjectName(QStringLiteral("detail-") + b->text());
            connect(b, &QPushButton::clicked, this, [this, i] {
                auto& m = model_.models();
                if (m.modelDetail(model_.filters().model()) != i)
                    m.setModelDetail(i);
            });
            detailButtons_.push_back(b);
            detail->addWidget(b);
        }
        detail->addStretch(1);
        rows->addWidget(detailRow_);
        cutRow_ = new QWidget(controls_);
        cutRow_->setToolTip(
            tr("Turn the model, paint what to keep and what to cut away, and place its face (eyes and mouth)"));
        auto* cut = new QHBoxLayout(cutRow_);
        cut->setContentsMargins(0, 0, 0, 0);
        cut->setSpacing(6);
        cut->addWidget(semibold(tr("Cut"), cutRow_));
        cut_ = new QPushButton(tr("Paint and Face…"), cutRow_);
        cut_->setObjectName(QStringLiteral("paintAndFace"));
        connect(cut_, &QPushButton::clicked, this, &HeadModelsSection::openCutEditor);
        cut->addWidget(cut_);
        cut->addStretch(1);
        rows->addWidget(cutRow_);
    }

    auto* m = &model_.models();
    // The loop works because these signals share one member pointer type. A signal with other
    // parameters needs a connect of its own.
    for (auto signal : {&pipeline::HeadModels::mineModelsChanged, &pipeline::HeadModels::mineLabelsChanged,
                        &pipeline::HeadModels::modelThumbsChanged, &pipeline::HeadModels::downloadingChanged,
                        &pipeline::HeadModels::bustThumbsChanged, &pipeline::HeadModels::modelMouthFactsChanged,
                        &pipeline::HeadModels::modelDetailsChanged})
        connect(m, signal, this, &HeadModelsSection::refresh);
    auto* f = &model_.filters();
    for (auto signal : {&pipeline::FilterState::modelChanged, &pipeline::FilterState::effectChanged,
                        &pipeline::FilterState::modelFitsChanged})
        connect(f, signal, this, &HeadModelsSection::refresh);
    // The ring's own widget follows the progress; the tiles and buttons only when an import starts or ends.
    connect(&model_.importing(), &pipeline::ImportProgress::changed, this, [this] {
        // The progress can change many times during one import, so the last running state is kept
        // as a property on the first detail button and refresh runs only when it flips. Before it
        // is first set, the property reads as false.
        const bool running = model_.importing().since().has_value();
        if (running != (detailButtons_.front()->property("importRunning").toBool())) {
            detailButtons_.front()->setProperty("importRunning", running);
            refresh();
        }
    });
    // Pictures that arrive later reach the tiles through the thumbs signals connected above.
    m->loadModelThumbs();
    m->fetchBustThumbs();
    refresh();
}

// Only watches: the base class's answer is returned, so busts_ still handles its own events.
bool HeadModelsSection::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == busts_ && event->type() == QEvent::Show)
        model_.models().fetchBustThumbs();
    return QObject::eventFilter(watched, event);
}

// The tab becomes the section's parent and deletes it, so the returned pointer is not the caller's
// to delete. tab.refresh waits until the four rows are set.
HeadModelsSection* HeadModelsSection::mount(FacesTab& tab, pipeline::Pipeline& model, HeadModelsOptions options)
{
    auto* section = new HeadModelsSection(model, std::move(options), &tab);
    tab.setRowWidget(FacesRow::busts, section->bustsRow());
    tab.setRowWidget(FacesRow::ownModelsHeader, section->headerRow());
    tab.setRowWidget(FacesRow::ownModels, section->ownRow());
    tab.setRowWidget(FacesRow::ownModelControls, section->controlsRow());
    tab.refresh();
    return section;
}

// Null for a mouth that isn't offered. It uses find because this const lookup must not add an
// entry.
QPushButton* HeadModelsSection::mouthButton(ModelMouth mouth) const
{
    auto it = mouthButtons_.find(mouth);
    return it == mouthButtons_.end() ? nullptr : it->second;
}

// Null when out of range: with three buttons, -1 and 3 both give nullptr.
QPushButton* HeadModelsSection::detailButton(int index) const
{
    return index >= 0 && index < int(detailButtons_.size()) ? detailButtons_[std::size_t(index)] : nullptr;
}

// The button's default flag doubles as the mark of the current choice. refreshControls sets it,
// and its styling reads the same flag.
bool HeadModelsSection::prominent(const QPushButton* button)
{
    return button && button->isDefault();
}

// Rebuilds both grids whatever changed. Tiles hold copies of their picture and flags, so a new
// thumbnail or download state shows only once the tiles are made again.
void HeadModelsSection::refresh()
{
    bustGrid_->rebuild();
    ownGrid_->rebuild();
    refreshControls();
}

// Three outcomes: no facts give an empty note, facts with an empty name say that the file has no
// mouth rig, and a name is quoted, so "jaw" becomes "Found in the file: jaw."
QString modelRigNote(const std::optional<std::pair<std::string, bool>>& facts)
{
    if (!facts)
        return {};
    if (facts->first.empty())
        return QObject::tr("No mouth rig in this file. Hinge swings a jaw, Stretch follows your lips, Hole shows "
                           "your own mouth.");
    return QObject::tr("Found in the file: %1.").arg(QString::fromStdString(facts->first));
}

// Marks the current mouth and detail and disables what can't be chosen now. The flags come first
// and the style sheets last, since the styling reads the flags.
void HeadModelsSection::refreshControls()
{
    auto& m = model_.models();
    const auto& facts = m.modelMouthFacts();
    rigNote_->setText(modelRigNote(facts));
    const ModelMouth mouth = m.modelMouth();
    for (auto& [option, button] : mouthButtons_) {
        const bool current = option == mouth;
        // The current one is prominent and does nothing; "Built-in" needs a rig in the file.
        button->setDefault(current);
        button->setFlat(false);
        // With no facts, or an empty rig name, "Built-in" is off, unless it is already the current
        // mouth.
        button->setEnabled(current || option != ModelMouth::builtIn || (facts && !facts->first.empty()));
    }
    // While an import runs, the other details and the cut editor are locked; the mouth buttons
    // stay as set above.
    const bool importing = model_.importing().since().has_value();
    const int detail = m.modelDetail(model_.filters().model());
    for (int i = 0; i < int(detailButtons_.size()); ++i) {
        QPushButton* b = detailButtons_[std::size_t(i)];
        b->setDefault(i == detail);
        b->setEnabled(i == detail || !importing);
    }
    cut_->setEnabled(!importing);
    // The prominent buttons in the accent colour.
    auto style = [](QPushButton* b) {
        // The empty sheet gives a button its normal look back once it is no longer current.
        b->setStyleSheet(b->isDefault() ? QStringLiteral("QPushButton { background: palette(highlight); color: "
                                                         "palette(highlighted-text); border-radius: 5px; padding: "
                                                         "3px 10px; }")
                                        : QString());
    };
    for (auto& [option, button] : mouthButtons_)
        style(button);
    for (QPushButton* b : detailButtons_)
        style(b);
}

std::vector<GridTile> HeadModelsSection::firstTiles()
{
    auto& m = model_.models();
    auto& f = model_.filters();
    std::vector<GridTile> tiles;
    GridTile none;
    none.key = QStringLiteral("none");
    none.title = tr("None");
    none.picture = [] { return new SymbolPicture(SymbolPicture::Kind::none); };
    // On only when neither a model nor an effect is worn; the click clears both to match.
    none.on = f.model().empty() && f.effect() == facetta::Effect::none;
    none.click = [&f] {
        f.choose(pipeline::ChoiceKind::model, "");
        f.choose(pipeline::ChoiceKind::effect, "none");
    };
    tiles.push_back(std::move(none));
    for (const char* bust : pipeline::HeadModels::busts) {
        const std::string name = bust;
        // The bust's model name once it has been downloaded, no value before. It decides whether
        // the tile can be on, whether it has the help text and whether it bears the download mark.
        const auto copy = m.downloadedModel(name);
        GridTile t;
        t.key = QString::fromStdString(name);
        t.title = pipeline::modelLabelFromFile(name + ".glb");
        t.on = copy && f.model() == *copy;
        if (!copy)
            t.help = tr("Downloads this head once, then it works like your own imports");
        auto thumb = m.bustThumbs().find(name);
        // The picture is copied into the function, because the iterator may no longer be valid
        // when the grid asks for the widget.
        t.picture = [picture = thumb == m.bustThumbs().end() ? QImage() : thumb->second,
                     spinning = m.downloading() == name,
                     offered = !copy] { return new ModelPicture(picture, spinning, offered, false); };
        t.click = [&m, name] { m.downloadModel(name); };
        tiles.push_back(std::move(t));
    }
    return tiles;
}

// One tile for each of the user's models, in the list's order, then "Import", which is there even
// when the list is empty.
std::vector<GridTile> HeadModelsSection::ownTiles()
{
    auto& m = model_.models();
    auto& f = model_.filters();
    std::vector<GridTile> tiles;
    for (const auto& [name, label] : m.mineModelList()) {
        GridTile t;
        t.key = QString::fromStdString(name);
        t.title = label;
        t.on = f.model() == name;
        auto thumb = m.modelThumbs().find(name);
        t.picture = [picture = thumb == m.modelThumbs().end() ? QImage() : thumb->second, worn = t.on,
                     ring = options_.importRing] {
            // Unlike the busts, these tiles pass `waiting`, so a model without a thumbnail shows a
            // spinner in the middle.
            auto* view = new ModelPicture(picture, false, false, true);
            if (worn && ring) {
                // ring has to give a new widget at each call, since the view becomes its parent
                // and deletes it. The margins of 4 match the picture's inset, so the ring lies
                // over the picture's area.
                QWidget* over = ring();
                over->setParent(view);
                auto* fill = new QVBoxLayout(view);
                fill->setContentsMargins(4, 4, 4, 4);
                fill->addWidget(over);
            }
            return view;
        };
        t.click = [&f, name] { f.choose(pipeline::ChoiceKind::model, name); };
        t.menu.emplace_back(tr("Remove"), [&m, name] { m.deleteMineModel(name); });
        tiles.push_back(std::move(t));
    }
    GridTile add;
    add.key = QStringLiteral("import");
    add.title = tr("Import");
    add.picture = [] { return new SymbolPicture(SymbolPicture::Kind::plus); };
    add.click = [this] { chooseModelFile(); };
    tiles.push_back(std::move(add));
    return tiles;
}

// Null when cutSheet_ is empty. The cast holds because openCutEditor stores a CutEditorSheet
// there.
cutedit::CutEditorSheet* HeadModelsSection::cutEditor() const
{
    return static_cast<cutedit::CutEditorSheet*>(cutSheet_.data());
}

// One sheet at a time: another call brings the open one to the front. Nothing opens when the worn
// model has no file.
void HeadModelsSection::openCutEditor()
{
    if (cutSheet_) {
        cutSheet_->raise();
        cutSheet_->activateWindow();
        return;
    }
    auto& m = model_.models();
    // Taken once, so the cut is saved to the model the sheet was opened for, even if another is
    // worn by then.
    const std::string name = model_.filters().model();
    const auto file = m.modelFileURL(name);
    if (!file)
        return;
    cutEditing_ = name;
    const QString label = m.mineLabel(name);
    // The Pipeline outlives the window; the section may not (the tab is rebuilt).
    QPointer<HeadModelsSection> self(this);
    pipeline::Pipeline* pipeline = &model_;
    auto done = [self, pipeline, name, label](const cutedit::CutEditorSheet::Result& r) {
        if (self)
            self->cutEditing_.reset();
        // Without dabs and dots there is nothing to save; either one alone is enough to go on.
        if (!r.dabs && !r.dots)
            return;
        if (!pipeline->models().saveModelCut(name, r.dabs, r.dots))
            pipeline->setStatus(tr("Could not save the cut of %1.").arg(label));
    };
    // The parent is the window, not a row, so the sheet isn't tied to rows that a rebuilt tab may
    // drop.
    auto* sheet = new cutedit::CutEditorSheet(label, *file, std::move(done), controls_->window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Clears cutEditing_ also when the sheet goes without calling done. With `this` as the
    // context, the connection ends with the section.
    connect(sheet, &QObject::destroyed, this, [this] { cutEditing_.reset(); });
    cutSheet_ = sheet;
    sheet->open();
}

// A chooser from the options replaces the system dialog; if no file comes back, nothing is
// imported.
void HeadModelsSection::chooseModelFile()
{
    auto choose = options_.chooseModelFile ? options_.chooseModelFile : systemModelPanel;
    if (auto file = choose(own_))
        model_.models().importModel(*file);
}

}  // namespace app::tabs
