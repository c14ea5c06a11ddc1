/*
 * Lays out one column of scene tiles, a save row and quick switches, and passes what the user does
 * on to the pipeline. The grid is thrown away and built again on scenesChanged and when the rename
 * action is set: rebuildGrid() empties `pages_` and calls addPage(0), which makes one page and,
 * while scenes remain, a MoreTiles marker below it. Drawing that marker leads to the next
 * addPage(), so `more_` is both the end of the grid and the sign that tiles are still to come. The
 * two filter switches write to FilterState and follow its parameterChanged.
 */
#include "app/tabs/ScenesTab.h"

#include "app/tabs/BackgroundSwitch.h"
#include "app/tabs/GreenSwitch.h"
#include "app/tabs/SceneTile.h"
#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PipelineScenes.h"
#include "platform/Defaults.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace app {

namespace {

// Used between pages as well as between tiles, so the seam between two pages looks like any other
// row gap.
constexpr int gap = 10;

// Sits below the last page; once it is drawn and still in sight after the layouts settled (scrolled
// into view, not placed there for a moment on the way), the next page is made.
class MoreTiles : public QWidget {
public:
    // One pixel is enough to be drawn; with no height there would be no paint event and no next
    // page.
    MoreTiles() { setFixedHeight(1); }
    // `seen` makes the next page and says true, or says false while the page above is not laid out yet.
    void setSeen(std::function<bool()> seen) { seen_ = std::move(seen); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (armed_) {
            // Further drawings are ignored until this check has ended, so one marker never has two
            // checks under way.
            armed_ = false;
            // Looked at twice, a turn apart: while a window is first shown its scroll area may size
            // the tab after the first drawing.
            QTimer::singleShot(0, this, [this] {
                if (visibleRegion().isEmpty()) {
                    armed_ = true;  // out of sight after all: wait for the next drawing
                    return;
                }
                // On success the marker stays disarmed, because addPage() has already retired it.
                // It is still alive here only because that retirement uses deleteLater().
                QTimer::singleShot(0, this, [this] {
                    if (visibleRegion().isEmpty() || !seen_ || !seen_())
                        armed_ = true;
                });
            });
        }
    }

private:
    std::function<bool()> seen_;
    bool armed_ = true;
};

QLabel* heading(const QString& text, qreal scale, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

ScenesTab::ScenesTab(pipeline::Pipeline& pipeline, platform::Defaults& defaults, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
    , defaults_(defaults)
{
    setObjectName(QStringLiteral("scenesTab"));
    auto* rows = new QVBoxLayout(this);
    rows->setSpacing(12);
    rows->addWidget(heading(QStringLiteral("Scenes"), 1.4, this));

    // The pages get a host of their own, so rebuildGrid() can empty `pages_` without touching the
    // other rows of the tab.
    auto* gridHost = new QWidget(this);
    pages_ = new QVBoxLayout(gridHost);
    pages_->setContentsMargins(0, 0, 0, 0);
    pages_->setSpacing(gap);
    rows->addWidget(gridHost);

    // The save row.
    auto* saveRow = new QHBoxLayout;
    name_ = new QLineEdit(this);
    name_->setPlaceholderText(QStringLiteral("Name"));
    save_ = new QPushButton(QStringLiteral("Save scene"), this);
    saveRow->addWidget(name_, 1);
    saveRow->addWidget(save_, 0, Qt::AlignVCenter);
    rows->addLayout(saveRow);
    connect(save_, &QPushButton::clicked, this, &ScenesTab::saveTyped);
    connect(name_, &QLineEdit::returnPressed, this, &ScenesTab::saveTyped);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    rows->addWidget(divider);
    rows->addWidget(heading(QStringLiteral("Quick switches"), 1.0, this));

    filters_ = new GreenSwitch(QStringLiteral("Filters on"), this);
    filters_->setOn(pipeline_.filters().flag(pipeline::Param::filtersOn));
    connect(filters_, &GreenSwitch::toggled, this,
            [this](bool on) { pipeline_.filters().set(pipeline::Param::filtersOn, on); });
    // Runs for a change of any parameter, not just this one. The blocker mutes a `toggled` from
    // setOn(), which would write the value just read back into the filters.
    connect(&pipeline_.filters(), &pipeline::FilterState::parameterChanged, filters_, [this] {
        const QSignalBlocker quiet(filters_);
        filters_->setOn(pipeline_.filters().flag(pipeline::Param::filtersOn));
    });
    rows->addWidget(filters_, 0, Qt::AlignLeft);

    background_ = new BackgroundSwitch(pipeline_, defaults_, this);
    rows->addWidget(background_, 0, Qt::AlignLeft);

    floating_ = new GreenSwitch(QStringLiteral("Floating head"), this);
    floating_->setOn(pipeline_.filters().flag(pipeline::Param::bodyless));
    connect(floating_, &GreenSwitch::toggled, this,
            [this](bool on) { pipeline_.filters().set(pipeline::Param::bodyless, on); });
    connect(&pipeline_.filters(), &pipeline::FilterState::parameterChanged, floating_, [this] {
        const QSignalBlocker quiet(floating_);
        floating_->setOn(pipeline_.filters().flag(pipeline::Param::bodyless));
    });
    rows->addWidget(floating_, 0, Qt::AlignLeft);

    removeAll_ = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload),
                                 QStringLiteral("Remove all filters"), this);
    removeAll_->setMinimumHeight(34);
    removeAll_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(removeAll_, &QPushButton::clicked, this, [this] { pipeline_.scenes().allFiltersOff(); });
    rows->addWidget(removeAll_);
    rows->addStretch(1);

    // This first build happens while `rename_` is still empty, so its tiles offer no renaming
    // until setRenameAction() builds them again.
    connect(&pipeline_.scenes(), &pipeline::PipelineScenes::scenesChanged, this, &ScenesTab::rebuildGrid);
    rebuildGrid();
}

void ScenesTab::setRenameAction(RenameAction action)
{
    // Tiles receive their rename callback when they are made, so those already there must be
    // replaced.
    rename_ = std::move(action);
    rebuildGrid();
}

void ScenesTab::saveTyped()
{
    // The text is passed on as typed, even when empty, and the field is cleared whatever
    // saveScene() did with it.
    pipeline_.scenes().saveScene(name_->text().toStdString());
    name_->clear();
}

void ScenesTab::rebuildGrid()
{
    // Forgetting the marker first makes a check still waiting in it fail its comparison with
    // `more_`. It also keeps addPage(0) from removing a marker that the loop below has already
    // dropped.
    more_ = nullptr;
    // takeAt() hands over the layout item but not its widget, so the two are freed separately. The
    // widget goes later, in case one of its own handlers is still running.
    while (QLayoutItem* item = pages_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();  // out of the layout now; it would still be drawn until it goes
            w->deleteLater();
        }
        delete item;
    }
    addPage(0);
}

// Shows the scenes from index `from` up to a page's worth. With 130 scenes the calls are
// addPage(0), addPage(60) and addPage(120); the last stops at 130 and leaves no marker. With no
// scenes, an empty page is added.
void ScenesTab::addPage(std::size_t from)
{
    // The old marker has to leave before the new page is appended, or it would sit between two
    // pages. This call may come from that marker's own callback, so it must not be deleted on the
    // spot.
    if (more_) {
        pages_->removeWidget(more_);
        more_->deleteLater();
        more_ = nullptr;
    }
    const bool mirrored = pipeline_.filters().flag(pipeline::Param::mirrorPreview);
    const auto& scenes = pipeline_.scenes().scenes();
    const std::size_t to = std::min(scenes.size(), from + tilesPerPage);
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(gap);
    grid->setVerticalSpacing(gap);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    for (std::size_t index = from; index < to; ++index) {
        const auto& scene = scenes[index];
        // Stays empty without a rename action. Otherwise it keeps only the id and looks the name
        // up when used, so a changed name is passed on as it is then, and a scene that has gone
        // does nothing.
        std::function<void()> onRename;
        if (rename_)
            onRename = [this, id = scene.id] {
                for (const auto& s : pipeline_.scenes().scenes())
                    if (s.id == id)
                        rename_(id, QString::fromStdString(s.name));
            };
        auto* tile = new SceneTile(pipeline_, scene.id, mirrored, std::move(onRename));
        // Rows count from the start of the page: index 63 on the page from 60 goes to row 1,
        // column 1.
        grid->addWidget(tile, int((index - from) / 2), int((index - from) % 2));
    }
    pages_->addWidget(page);
    if (to < scenes.size()) {
        auto* more = new MoreTiles;
        // A rebuild in between makes a new marker: the old one's turn then does nothing.
        more->setSeen([this, more, page, to] {
            // A page squeezed for a moment while the scroll area sizes the tab is not the end in sight.
            if (more_ != more || page->height() < page->sizeHint().height())
                return false;
            // `page` is safe to use up to here because `more_` is compared first: while it still
            // names this marker, no rebuild has dropped the page.
            addPage(to);
            return true;
        });
        more_ = more;
        pages_->addWidget(more_);
    }
}

// Searches only tiles already made, so a scene on a later page gives null although it exists.
SceneTile* ScenesTab::tile(const std::string& id) const
{
    for (SceneTile* t : tiles())
        if (t->sceneId() == id)
            return t;
    return nullptr;
}

// Goes through the pages from top to bottom and each in the order its tiles were added, which is
// the order of the scenes.
std::vector<SceneTile*> ScenesTab::tiles() const
{
    std::vector<SceneTile*> out;
    for (int p = 0; p < pages_->count(); ++p) {
        QWidget* page = pages_->itemAt(p)->widget();
        if (!page || page == more_ || !page->layout())
            continue;
        for (int i = 0; i < page->layout()->count(); ++i)
            if (auto* t = qobject_cast<SceneTile*>(page->layout()->itemAt(i)->widget()))
                out.push_back(t);
    }
    return out;
}

}  // namespace app
