/*
 * Builds the content of a small window as two stacked pages over one pipeline, and keeps both in
 * step with it. The constructor makes the pages first, then fills them through the rebuild and
 * refresh methods, and connects those same methods to pipeline signals. User actions travel the
 * other way: a switch or button changes the pipeline or the stored shape, and the signals bring
 * the new state back to the widgets. The grid places its own tiles, while the filmstrip page is
 * laid out by hand on resize, on show and after its scenes change.
 */
#include "app/MiniPanelView.h"

#include "app/MiniPanel.h"

#include "app/Clock.h"
#include "app/Icons.h"
#include "app/ModeBanner.h"
#include "app/PresenterWiring.h"
#include "app/PreviewPress.h"
#include "app/PreviewView.h"
#include "app/SharedWidgets.h"
#include "app/tabs/BackgroundSwitch.h"
#include "app/tabs/MiniPresenterControls.h"
#include "app/tabs/SceneTile.h"
#include "pipeline/AwayMode.h"
#include "pipeline/FilterState.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PipelineScenes.h"
#include "pipeline/PresenterSlides.h"
#include "pipeline/Recording.h"
#include "platform/Defaults.h"
#include "voice/CallVoice.h"
#include "voice/VoiceStore.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

constexpr const char* kEmpty = "No scenes yet. Save one in the Scenes tab of the main window.";

QToolButton* symbolButton(const char* symbol, const QString& help, const char* name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(icons::icon(symbol));
    button->setToolTip(help);
    button->setAutoRaise(true);
    return button;
}

QLabel* emptyLabel(QWidget* parent)
{
    auto* label = new QLabel(QString::fromLatin1(kEmpty), parent);
    label->setWordWrap(true);
    // The faded colour starts from the label's own palette, so it suits a light or a dark theme as
    // it stood when the label was made.
    QPalette pal = label->palette();
    QColor secondary = pal.color(QPalette::WindowText);
    secondary.setAlphaF(0.6f);
    pal.setColor(QPalette::WindowText, secondary);
    label->setPalette(pal);
    return label;
}

}  // namespace

// ---------------------------------------------------------------------------- MiniRecordButton

MiniRecordButton::MiniRecordButton(pipeline::Pipeline& pipeline, QWidget* parent)
    : QPushButton(parent)
    , pipeline_(pipeline)
    , tick_(new QTimer(this))
{
    setObjectName(QStringLiteral("miniRecord"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    tick_->setInterval(1000);
    connect(tick_, &QTimer::timeout, this, &MiniRecordButton::refresh);
    // The click only asks for a toggle. Icon and text wait for recordingSinceChanged, so the
    // button shows the state of the recording and not merely that it was pressed.
    connect(this, &QPushButton::clicked, &pipeline_, [this] { pipeline_.recording().toggleRecording(); });
    connect(&pipeline_.recording(), &pipeline::Recording::recordingSinceChanged, this, &MiniRecordButton::refresh);
    refresh();
}

// Reads the whole state afresh on each call, so the constructor, the signal and the timer can
// share it. An empty start time means that nothing is being recorded.
void MiniRecordButton::refresh()
{
    const auto& since = pipeline_.recording().recordingSince();
    if (!since) {
        tick_->stop();
        setIcon(icons::icon("record.circle"));
        setText(QStringLiteral("Record"));
        // A default QFont and an empty style sheet undo the fixed-width red look that the running
        // branch below sets.
        setFont(QFont());
        setStyleSheet({});
        return;
    }
    if (!tick_->isActive()) {
        // Turn over on the recording's whole seconds.
        const qint64 into = since->msecsTo(QDateTime::currentDateTime()) % 1000;
        // With 2400 ms recorded, into is 400 and the first wait is 600 ms, so the text next
        // changes at 3 s. The clamp covers a system clock that was set back, where the remainder
        // would be negative.
        tick_->start(int(1000 - std::clamp<qint64>(into, 0, 999)));
    } else {
        // The timer repeats with whatever interval it was started with, so after the shortened
        // first wait it has to be put back to a full second.
        tick_->setInterval(1000);
    }
    setIcon(icons::icon("stop.circle.fill", Qt::red));
    setText(formatClock(double(since->msecsTo(QDateTime::currentDateTime())) / 1000.0));
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setStyleSheet(QStringLiteral("QPushButton { color: red; }"));
}

// ---------------------------------------------------------------------------- SceneGrid

SceneGrid::SceneGrid(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("miniSceneGrid"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Takes over the tiles and becomes their parent, so callers may pass them in without one. The old
// tiles go through deleteLater, which keeps them alive until control is back in the event loop, in
// case the rebuild began inside a tile's own handler.
void SceneGrid::setTiles(std::vector<SceneTile*> tiles)
{
    for (SceneTile* old : tiles_)
        old->deleteLater();
    tiles_ = std::move(tiles);
    for (SceneTile* tile : tiles_) {
        // Setting a parent hides a widget, so each tile needs its own show() or it would stay
        // invisible in a grid already on screen.
        tile->setParent(this);
        tile->show();
    }
    // New tiles need not change the grid's size, so no resize event can be relied on to place
    // them. updateGeometry then makes the parent layout ask for the new height.
    place(width());
    updateGeometry();
}

int SceneGrid::columns(int width)
{
    constexpr int least = 100, spacing = 8;
    // n columns need 100n + 8(n - 1) points, which is 108n - 8, so the width plus one spacing is
    // divided by 108. A width of 296 gives 304 / 108 = 2 columns and 316 gives exactly 3. A very
    // narrow grid still gets one column, which also keeps the divisions by the column count valid.
    return std::max(1, (width + spacing) / (least + spacing));
}

// Must agree with place(): same columns, same cell width, same gap of 8. It takes the first tile's
// height for all rows, so it relies on the tiles having equal heights at equal widths.
int SceneGrid::heightForWidth(int width) const
{
    if (tiles_.empty())
        return 0;
    const int cols = columns(width);
    const int cell = (width - 8 * (cols - 1)) / cols;
    // Rounds up, so a part-filled last row counts: 5 tiles in 2 columns give (5 + 1) / 2 = 3 rows,
    // with 2 gaps between them.
    const int rows = int((tiles_.size() + size_t(cols) - 1) / size_t(cols));
    return rows * tiles_.front()->heightForWidth(cell) + 8 * (rows - 1);
}

QSize SceneGrid::sizeHint() const
{
    // 296 is the full shape's width of 320 less the page's margins of 12 on each side.
    return {296, heightForWidth(296)};
}

QSize SceneGrid::minimumSizeHint() const
{
    return {100, 0};
}

void SceneGrid::resizeEvent(QResizeEvent*)
{
    place(width());
}

void SceneGrid::place(int width)
{
    const int cols = columns(width);
    // At a width of 296 with 2 columns a cell is (296 - 8) / 2 = 144 points. The lower bound of 1
    // keeps the geometry valid before the grid has a real width.
    const int cell = std::max(1, (width - 8 * (cols - 1)) / cols);
    int at = 0;
    for (SceneTile* tile : tiles_) {
        // Tiles fill row by row: with 2 columns, the fifth tile (at = 4) lands in row 2, column 0,
        // counted from zero.
        const int row = at / cols, col = at % cols;
        const int h = tile->heightForWidth(cell);
        tile->setGeometry(col * (cell + 8), row * (h + 8), cell, h);
        ++at;
    }
}

// ---------------------------------------------------------------------------- MiniPanelView

MiniPanelView::MiniPanelView(pipeline::Pipeline& pipeline, platform::Defaults& defaults, Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
    , defaults_(defaults)
    , hooks_(std::move(hooks))
{
    setObjectName(QStringLiteral("miniPanelView"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    box->addWidget(pages_);
    // The order of these two calls fixes the page indexes, 0 for the full page and 1 for the
    // filmstrip, which setStrip also uses.
    pages_->addWidget(makeFull());
    pages_->addWidget(makeStrip());
    pages_->setCurrentIndex(strip() ? 1 : 0);

    // These three write to widgets that makeFull and makeStrip create, so they can only run once
    // both pages exist.
    rebuildPreview();
    rebuildScenes();
    refresh();
    connect(&pipeline_.slides(), &pipeline::PresenterSlides::presenterChanged, this, &MiniPanelView::rebuildPreview);
    connect(&pipeline_.scenes(), &pipeline::PipelineScenes::scenesChanged, this, &MiniPanelView::rebuildScenes);
    for (auto signal : {&pipeline::AwayMode::unattendedSinceChanged, &pipeline::AwayMode::loopRecordedChanged,
                        &pipeline::AwayMode::loopPhaseChanged})
        connect(&pipeline_.away(), signal, this, &MiniPanelView::refresh);
    connect(&pipeline_.filters(), &pipeline::FilterState::parameterChanged, this, &MiniPanelView::refresh);
    // The same pictures as the main window's preview, drawn only while the panel is on screen.
    connect(&pipeline_.frames(), &pipeline::FrameRoad::previewReady, this,
            [this](const QImage& picture, std::optional<double>) {
                // preview_ is read anew for each picture because rebuildPreview replaces the
                // widget. While the filmstrip page is current the stack hides the full page, so
                // isVisible() is false and the picture is dropped.
                if (preview_ && preview_->isVisible())
                    preview_->setPicture(picture);
            });
}

double MiniPanelView::stripTileWidth(double w, double h)
{
    // The 16 is the 8-point margin on both sides that layoutStrip leaves; landscape takes off a
    // further 24. A height of 150 gives 110 * 16 / 9, about 195.6, and a portrait width of 130
    // gives 114.
    const double width = w >= h ? (h - 16 - 24) * 16 / 9 : w - 16;
    return std::max(width, 60.0);
}

bool MiniPanelView::strip() const
{
    return defaults_.boolValue(stripKey).value_or(false);
}

void MiniPanelView::applyMinSize()
{
    // Without a surrounding window, window() returns the view itself and there is no panel to
    // constrain.
    QWidget* panel = window();
    if (panel == this)
        return;
    panel->setMinimumSize(strip() ? stripMinimum : fullMinimum);
}

void MiniPanelView::setStrip(bool on)
{
    // Stored first because applyMinSize below reads the shape back through strip().
    defaults_.set(stripKey, on);
    pages_->setCurrentIndex(on ? 1 : 0);
    QWidget* panel = window();
    if (panel == this)
        return;
    // Comes before the geometry is read and the move starts. Going to the filmstrip, the old
    // minimum height of 240 would stop the panel from shrinking to 150. Going back, raising the
    // minimum can enlarge the panel at once, and the move must start from that size.
    applyMinSize();
    const QRect from = panel->geometry();
    QRect to(from.topLeft(), on ? stripFrame : fullFrame);
    // The new shape grows to the right and down from where the panel is; it stays on its screen.
    if (const QScreen* screen = panel->screen()) {
        // geometry() leaves out the title bar and borders. Their widths are added before the
        // rectangle is fitted to the screen and taken off again after, so the window's frame is
        // fitted too and the animation still gets a plain geometry.
        const QMargins border(from.left() - panel->frameGeometry().left(), from.top() - panel->frameGeometry().top(),
                              panel->frameGeometry().right() - from.right(),
                              panel->frameGeometry().bottom() - from.bottom());
        to = MiniPanel::keptInside(to + border, screen->availableGeometry()) - border;
    }
    if (moving_)
        moving_->stop();  // deletes itself; the new move starts from where the panel is now
    auto* move = new QPropertyAnimation(panel, "geometry", panel);
    // moving_ is a QPointer, so it turns null when the finished animation deletes itself, and a
    // later call won't stop a dead object.
    moving_ = move;
    move->setDuration(200);
    move->setStartValue(from);
    move->setEndValue(to);
    move->start(QAbstractAnimation::DeleteWhenStopped);
}

void MiniPanelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A panel restored from its saved frame gets the minimum of the stored shape.
    applyMinSize();
}

// Builds one set of controls per page, since a widget can have only one parent. The full page gets
// a single row; the filmstrip gets a column with the two small buttons side by side at its foot.
// The returned row has no parent, so the caller must place it.
QWidget* MiniPanelView::makeControls(bool strip)
{
    auto* row = new QWidget;
    QBoxLayout* line = strip ? static_cast<QBoxLayout*>(new QVBoxLayout(row)) : new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(strip ? 6 : 8);
    auto* filters = new GreenSwitch(QStringLiteral("Filters"), row);
    filters->setObjectName(strip ? QStringLiteral("stripFiltersSwitch") : QStringLiteral("miniFiltersSwitch"));
    connect(filters, &GreenSwitch::toggled, &pipeline_,
            [this](bool on) { pipeline_.filters().set(pipeline::Param::filtersOn, on); });
    (strip ? stripFilters_ : filters_) = filters;
    line->addWidget(filters, 0, Qt::AlignLeft);
    if (!strip)
        line->addSpacing(4), line->addStretch();
    auto* record = new MiniRecordButton(pipeline_, row);
    line->addWidget(record, 0, Qt::AlignLeft);

    // In the full shape the buttons join the main row, so buttons and buttonLine are just other
    // names for row and line.
    auto* buttons = strip ? new QWidget(row) : row;
    QBoxLayout* buttonLine = line;
    if (strip) {
        buttonLine = new QHBoxLayout(buttons);
        buttonLine->setContentsMargins(0, 0, 0, 0);
        buttonLine->setSpacing(6);
        line->addWidget(buttons, 0, Qt::AlignLeft);
    }
    auto* shape = strip ? symbolButton("rectangle.inset.filled", QStringLiteral("With the preview"), "withPreview",
                                       buttons)
                        : symbolButton("rectangle.split.3x1",
                                       QStringLiteral("Filmstrip: only your scenes, Filters and Record"),
                                       "toFilmstrip", buttons);
    // The button belongs to one page for good, so it can ask for the opposite of the shape it was
    // built for.
    connect(shape, &QToolButton::clicked, this, [this, strip] { setStrip(!strip); });
    buttonLine->addWidget(shape);
    auto* back = symbolButton("arrow.up.left.and.arrow.down.right", QStringLiteral("Back to the full window"),
                              strip ? "stripBackToFull" : "backToFull", buttons);
    connect(back, &QToolButton::clicked, this, [this] {
        // The hook may be left empty, and calling an empty std::function throws.
        if (hooks_.backToFullWindow)
            hooks_.backToFullWindow();
    });
    buttonLine->addWidget(back);
    return row;
}

QWidget* MiniPanelView::makeFull()
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("miniFullPage"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget;
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(12);

    // A lasting, empty holder that keeps the preview's place in the column while rebuildPreview
    // swaps what is inside.
    previewPlace_ = new QWidget(column);
    auto* previewBox = new QVBoxLayout(previewPlace_);
    previewBox->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(previewPlace_);

    presenter_ = new tabs::MiniPresenterControls(pipeline_, column);
    presenter_->setObjectName(QStringLiteral("miniPresenterControls"));
    stack->addWidget(presenter_);

    stack->addWidget(makeControls(false));

    // The two true arguments ask for the compact form and for the chips when nothing special is
    // going on.
    banner_ = new ModeBanner(pipeline_, voice::VoiceStore::shared(&defaults_), voice::CallVoice::shared(), true, true,
                             column);
    stack->addWidget(banner_);

    goUnattended_ = new QPushButton(icons::icon("moon.zzz"), QStringLiteral("Go unattended"), column);
    goUnattended_->setObjectName(QStringLiteral("miniGoUnattended"));
    connect(goUnattended_, &QPushButton::clicked, &pipeline_, [this] { pipeline_.away().setUnattended(true); });
    stack->addWidget(goUnattended_);

    empty_ = emptyLabel(column);
    empty_->setObjectName(QStringLiteral("miniNoScenes"));
    stack->addWidget(empty_);

    grid_ = new SceneGrid(column);
    stack->addWidget(grid_);

    auto* background = new BackgroundSwitch(pipeline_, defaults_, column);
    stack->addWidget(background);
    floating_ = new GreenSwitch(QStringLiteral("Floating head"), column);
    floating_->setObjectName(QStringLiteral("miniFloatingHead"));
    connect(floating_, &GreenSwitch::toggled, &pipeline_,
            [this](bool on) { pipeline_.filters().set(pipeline::Param::bodyless, on); });
    stack->addWidget(floating_);
    auto* removeAll = new QPushButton(QStringLiteral("Remove all filters"), column);
    removeAll->setObjectName(QStringLiteral("miniRemoveAll"));
    connect(removeAll, &QPushButton::clicked, &pipeline_, [this] { pipeline_.scenes().allFiltersOff(); });
    stack->addWidget(removeAll);
    stack->addStretch();
    scroll->setWidget(column);
    return scroll;
}

QWidget* MiniPanelView::makeStrip()
{
    stripPage_ = new QWidget;
    stripPage_->setObjectName(QStringLiteral("miniStripPage"));
    stripControls_ = makeControls(true);
    stripControls_->setParent(stripPage_);
    stripScroll_ = new QScrollArea(stripPage_);
    stripScroll_->setFrameShape(QFrame::NoFrame);
    stripScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripTilesBox_ = new QWidget;
    // The layout installs itself on the box. This has to happen before setWidget, because a scroll
    // area does not show a widget whose layout is added later.
    new QBoxLayout(QBoxLayout::LeftToRight, stripTilesBox_);
    stripTilesBox_->layout()->setContentsMargins(0, 0, 0, 0);
    stripTilesBox_->layout()->setSpacing(8);
    // The scroll area owns the box from here on but does not resize it, so layoutStrip has to set
    // its size.
    stripScroll_->setWidget(stripTilesBox_);
    stripEmpty_ = emptyLabel(stripPage_);
    stripEmpty_->setObjectName(QStringLiteral("stripNoScenes"));
    stripPage_->installEventFilter(this);
    return stripPage_;
}

// The page's new size is already in force when its resize event arrives, so layoutStrip can read
// it here. The event is passed on, not swallowed.
bool MiniPanelView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == stripPage_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        layoutStrip();
    return QWidget::eventFilter(watched, event);
}

void MiniPanelView::layoutStrip()
{
    // Laid out by hand: which way it runs and how wide the tiles are follow the page's proportions.
    const int w = stripPage_->width(), h = stripPage_->height();
    const bool across = w >= h;
    const int tile = int(std::lround(stripTileWidth(w, h)));
    auto* tiles = static_cast<QBoxLayout*>(stripTilesBox_->layout());
    tiles->setDirection(across ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    tiles->setAlignment(Qt::AlignCenter);
    // Tile sizes must be fixed before adjustSize(), which sizes the box from what its layout then
    // asks for.
    for (SceneTile* t : stripTiles_)
        t->setFixedSize(tile, t->heightForWidth(tile));
    stripTilesBox_->adjustSize();

    const QRect inner = stripPage_->rect().adjusted(8, 8, -8, -8);
    const QSize controls = stripControls_->sizeHint();
    const bool empty = stripTiles_.empty();
    stripEmpty_->setVisible(empty);
    stripScroll_->setVisible(!empty);
    QWidget* rest = empty ? static_cast<QWidget*>(stripEmpty_) : stripScroll_;
    if (across) {
        stripControls_->setGeometry(inner.left(), inner.top() + std::max(0, (inner.height() - controls.height()) / 2),
                                    controls.width(), std::min(controls.height(), inner.height()));
        // On a page of 620 by 150, inner starts at 8 and is 604 wide. Controls 120 wide put the
        // tiles at 8 + 120 + 10 = 138, leaving 474. The + 1 below is there because QRect::right()
        // is the last point inside, not the edge after it.
        const int left = inner.left() + controls.width() + 10;
        rest->setGeometry(left, inner.top(), std::max(0, inner.right() + 1 - left), inner.height());
    } else {
        stripControls_->setGeometry(inner.left(), inner.top(), std::min(controls.width(), inner.width()),
                                    controls.height());
        const int top = inner.top() + controls.height() + 10;
        rest->setGeometry(inner.left(), top, inner.width(), std::max(0, inner.bottom() + 1 - top));
    }
}

void MiniPanelView::rebuildPreview()
{
    // Rebuilt whenever presenter mode changes: only then does the preview take presses.
    if (auto* old = previewPlace_->findChild<AspectBox*>(QString(), Qt::FindDirectChildrenOnly))
        delete old;  // with the old preview inside
    // Follows straight after the delete, which left preview_ pointing at a destroyed widget.
    preview_ = new PreviewView(previewPlace_);
    preview_->setObjectName(QStringLiteral("miniPreview"));
    preview_->setMirrored(pipeline_.filters().flag(pipeline::Param::mirrorPreview));
    if (pipeline_.slides().presenter()) {
        preview_->setFilterState(&pipeline_.filters());
        connectPresenterPresses(*preview_->press(), pipeline_);
    }
    auto* box = new AspectBox(preview_, 16.0 / 9.0, 80, previewPlace_);
    previewPlace_->layout()->addWidget(box);
    presenter_->setVisible(pipeline_.slides().presenter());
}

// Makes two tiles per scene, one for each page. Those for the grid start without a parent because
// setTiles adopts them; those for the filmstrip are born inside their box.
void MiniPanelView::rebuildScenes()
{
    const bool mirrored = pipeline_.filters().flag(pipeline::Param::mirrorPreview);
    std::vector<SceneTile*> tiles;
    for (const auto& scene : pipeline_.scenes().scenes())
        tiles.push_back(new SceneTile(pipeline_, scene.id, mirrored));
    grid_->setTiles(std::move(tiles));
    for (SceneTile* old : stripTiles_)
        old->deleteLater();
    stripTiles_.clear();
    for (const auto& scene : pipeline_.scenes().scenes()) {
        auto* tile = new SceneTile(pipeline_, scene.id, mirrored, {}, stripTilesBox_);
        stripTilesBox_->layout()->addWidget(tile);
        stripTiles_.push_back(tile);
    }
    const bool none = pipeline_.scenes().scenes().empty();
    empty_->setVisible(none);
    grid_->setVisible(!none);
    // A change of scenes sends the page no resize event, so the new tiles get their size here, and
    // the empty text and the scroll area swap places.
    layoutStrip();
}

void MiniPanelView::refresh()
{
    const bool away = pipeline_.away().isUnattended();
    goUnattended_->setVisible(!away);
    // Going unattended needs a recorded loop to show, and must wait until no countdown, recording
    // or preparation is running.
    goUnattended_->setEnabled(pipeline_.away().loopRecorded().has_value() &&
                              pipeline_.away().loopPhase().kind == pipeline::LoopPhase::Kind::idle);
    const bool on = pipeline_.filters().flag(pipeline::Param::filtersOn);
    // A switch that already shows the value is left alone, and the one on the other page is
    // brought into step.
    for (GreenSwitch* s : {filters_, stripFilters_})
        if (s && s->isOn() != on)
            s->setOn(on);
    // With signals blocked, setOn cannot emit toggled and so cannot write bodyless back to the
    // filters it was just read from.
    const QSignalBlocker quiet(floating_);
    floating_->setOn(pipeline_.filters().flag(pipeline::Param::bodyless));
}

}  // namespace app
