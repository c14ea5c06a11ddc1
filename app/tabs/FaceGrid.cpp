/*
 * Lays out picture buttons from named sections, each a function that returns tile descriptions.
 * rebuild() flattens the sections, sorted by order, into shown_, and makeButtons() turns a prefix
 * of it into widgets, so buttons_[i] always belongs to shown_[i]. Long lists are finished by
 * zero-delay timers; generation_ tells such a timer that its list has been replaced. button() can
 * run ahead of the timers, which then carry on from the number of buttons already made.
 */
#include "app/tabs/FaceGrid.h"

#include <QContextMenuEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace app::tabs {

namespace {

// The plain tile: the picture over its caption, outlined while on.
class PlainTile : public QToolButton {
public:
    PlainTile(std::optional<QString> title, QWidget* picture, bool on, QWidget* parent = nullptr)
        : QToolButton(parent)
        , on_(on)
    {
        setCheckable(false);
        setMinimumSize(64, title ? 84 : 64);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(4, 4, 4, 4);
        column->setSpacing(2);
        if (picture) {
            picture->setParent(this);
            // Picture and caption lie over the button and would otherwise take the clicks meant
            // for it.
            picture->setAttribute(Qt::WA_TransparentForMouseEvents);
            column->addWidget(picture, 1);
        }
        if (title) {
            auto* caption = new QLabel(*title, this);
            caption->setAlignment(Qt::AlignCenter);
            caption->setAttribute(Qt::WA_TransparentForMouseEvents);
            column->addWidget(caption);
        }
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QToolButton::paintEvent(event);
        if (!on_)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Highlight), 3));
        p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
    }

private:
    bool on_;
};

}  // namespace

FaceGrid::FaceGrid(QWidget* parent)
    : QWidget(parent)
    , layout_(new QGridLayout(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setHorizontalSpacing(10);
    layout_->setVerticalSpacing(10);
    for (int c = 0; c < columns; ++c) {
        layout_->setColumnStretch(c, 1);
        layout_->setColumnMinimumWidth(c, 10);
    }
}

void FaceGrid::addSection(const QString& name, int order, TileSection tiles)
{
    // A section of the same name is dropped and added anew at the end. The stable sort keeps
    // sections of equal order as they were added, so a replaced one moves behind its equals.
    auto same = std::find_if(sections_.begin(), sections_.end(), [&](const Section& s) { return s.name == name; });
    if (same != sections_.end())
        sections_.erase(same);
    sections_.push_back({name, order, std::move(tiles)});
    std::stable_sort(sections_.begin(), sections_.end(),
                     [](const Section& a, const Section& b) { return a.order < b.order; });
    rebuild();
}

void FaceGrid::rebuild()
{
    // Deleted later (a tile's own click may have asked for this rebuild); out of sight at once.
    for (auto* b : buttons_) {
        b->hide();
        // Deletion comes later, so the cells are freed now for the new buttons.
        layout_->removeWidget(b);
        b->deleteLater();
    }
    buttons_.clear();
    shown_.clear();
    for (const auto& s : sections_)
        if (s.tiles)
            for (auto& t : s.tiles())
                shown_.push_back(std::move(t));
    // Each rebuild takes a new number and its timers remember it. When a second rebuild comes
    // before the first is done, the first one's pending timer sees a different number and stops.
    const std::uint64_t generation = ++generation_;
    makeButtons(tilesPerBatch);
    // The rest a batch per turn of the event loop, until done or a newer rebuild.
    auto next = std::make_shared<std::function<void()>>();
    *next = [this, generation, weak = std::weak_ptr<std::function<void()>>(next)] {
        // complete() can already be true when button() has made the remaining tiles in the
        // meantime.
        if (generation != generation_ || complete())
            return;
        // The argument is a total, not an amount to add: 300 tiles are made up to 120 at once,
        // then up to 240, then to 300.
        makeButtons(buttons_.size() + tilesPerBatch);
        // The function holds only a weak pointer to itself, since a strong one would keep it alive
        // forever. The pending timer owns it instead, and it goes away after the last batch. With
        // this as context, the timers end with the grid.
        if (auto again = weak.lock(); again && !complete())
            QTimer::singleShot(0, this, [again] { (*again)(); });
    };
    if (!complete())
        QTimer::singleShot(0, this, [next] { (*next)(); });
}

void FaceGrid::makeButtons(std::size_t until)
{
    // Starting at buttons_.size() makes repeated calls harmless: a total already reached adds
    // nothing.
    for (std::size_t i = buttons_.size(); i < std::min(until, shown_.size()); ++i) {
        const GridTile& t = shown_[i];
        QWidget* picture = t.picture ? t.picture() : nullptr;
        QAbstractButton* b = maker_ ? maker_(t.title, picture, t.on) : new PlainTile(t.title, picture, t.on);
        b->setParent(this);
        b->setObjectName(t.key);
        b->setAccessibleName(t.title.value_or(t.key));
        if (!t.help.isEmpty())
            b->setToolTip(t.help);
        if (t.click)
            connect(b, &QAbstractButton::clicked, this, [click = t.click] { click(); });
        if (!t.menu.empty()) {
            b->setContextMenuPolicy(Qt::CustomContextMenu);
            // The items are copied, because a rebuild clears shown_ while this button still awaits
            // deletion.
            connect(b, &QWidget::customContextMenuRequested, this, [this, b, menu = t.menu](const QPoint& at) {
                QMenu sheet(b);
                for (const auto& [title, run] : menu) {
                    QAction* a = sheet.addAction(title);
                    connect(a, &QAction::triggered, this, [run = run] { run(); });
                }
                sheet.exec(b->mapToGlobal(at));
            });
        }
        // Tile 7 goes to row 7 / 3 = 2, column 7 % 3 = 1.
        layout_->addWidget(b, int(i) / columns, int(i) % columns, Qt::AlignTop);
        // Shown now, not on the next turn of the event loop: for that turn the grid would count no
        // tiles, its scroll area would lose height and pull the view up under the pointer.
        if (isVisible())
            b->show();
        buttons_.push_back(b);
    }
}

QAbstractButton* FaceGrid::button(const QString& key)
{
    for (std::size_t i = 0; i < shown_.size(); ++i)
        if (shown_[i].key == key) {
            // Makes every button up to this one, not just this one, to keep both lists in step.
            // With duplicate keys the first tile wins.
            makeButtons(i + 1);
            return buttons_[i];
        }
    return nullptr;
}

bool FaceGrid::chooseMenuItem(const QString& key, const QString& item)
{
    std::function<void()> chosen;  // run after the search: it may rebuild the grid
    for (const auto& t : shown_)
        if (t.key == key)
            for (const auto& [title, run] : t.menu)
                if (title == item)
                    chosen = run;
    // Empty when no tile or item matched, or when the item has no function; the result is false in
    // each case.
    if (chosen)
        chosen();
    return bool(chosen);
}

}  // namespace app::tabs
