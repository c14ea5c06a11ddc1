/*
 * Lists the open windows as a grid of tiles and reports the one the user clicks. `load()` fetches
 * the list on a work queue, then `nextThumb()` fetches the stills one by one, and each result is
 * handed back to the main thread. There the state is changed first and `render()` then rebuilds
 * what is seen from it. Each load has a number, and a result carrying an older one is dropped, so
 * a slow answer can't overwrite a newer list.
 */
#include "app/tabs/WindowPickerSheet.h"

#include "app/tabs/WindowSheets.h"
#include "capture/WindowBackground.h"
#include "platform/DispatchQueue.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace app::tabs {

namespace {

QLabel* wrapped(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace

WindowPickerSheet::WindowPickerSheet(std::shared_ptr<capture::WindowSource> source, QWidget* parent)
    : QDialog(parent)
    , source_(std::move(source))
{
    setObjectName(QStringLiteral("windowPicker"));
    setWindowTitle(QStringLiteral("Show a window"));
    setFixedWidth(640);
    auto* column = windowsheets::column(*this, QStringLiteral("Show a window as your background"));
    auto* what = wrapped(QStringLiteral("Pick any window, like a browser, slides or your phone mirrored onto this "
                                        "computer. It can sit behind other windows while you present, but not "
                                        "minimised."),
                         this);
    what->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    column->addWidget(what);
    column->addWidget(
        wrapped(QStringLiteral(
                    "This list shows small pictures of your open windows so you can choose. After that, Quillora "
                    "looks only at the one window you pick, and only while it is your background. It stops the "
                    "moment you pick another background or quit, and never starts again by itself. The window goes "
                    "only into your camera picture; a small tile of it is kept on this computer."),
                this));

    // The problem row, the spinner, the empty text and the grid share the column; `render()` shows
    // exactly one of them.
    problemRow_ = new QWidget(this);
    auto* problemColumn = new QVBoxLayout(problemRow_);
    problemColumn->setContentsMargins(0, 0, 0, 0);
    problemText_ = wrapped(QString(), problemRow_);
    problemText_->setObjectName(QStringLiteral("pickerProblem"));
    problemText_->setStyleSheet(QStringLiteral("color: #ff9f0a;"));
    problemColumn->addWidget(problemText_);
    auto* again = new QPushButton(QStringLiteral("Try again"), problemRow_);
    connect(again, &QPushButton::clicked, this, &WindowPickerSheet::load);
    auto* againRow = new QHBoxLayout;
    againRow->addWidget(again);
    againRow->addStretch(1);
    problemColumn->addLayout(againRow);
    column->addWidget(problemRow_);

    spinner_ = new QProgressBar(this);
    // An equal minimum and maximum of 0 make the bar a busy indicator with no percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setMinimumHeight(200);
    column->addWidget(spinner_);

    empty_ = wrapped(QStringLiteral("No windows to show. Open the window you want to present, then try again."),
                     this);
    empty_->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    column->addWidget(empty_);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setMinimumHeight(260);
    scroll_->setMaximumHeight(460);
    scroll_->setFrameShape(QFrame::NoFrame);
    auto* gridHolder = new QWidget(scroll_);
    grid_ = new QGridLayout(gridHolder);
    grid_->setContentsMargins(2, 2, 2, 2);
    grid_->setSpacing(12);
    grid_->setAlignment(Qt::AlignTop);
    // Equal stretch gives the columns the same share of the width, even when a row has fewer than
    // three tiles.
    for (int c = 0; c < 3; ++c)
        grid_->setColumnStretch(c, 1);
    scroll_->setWidget(gridHolder);
    column->addWidget(scroll_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(cancel, &QPushButton::clicked, this, &WindowPickerSheet::reject);
    buttons->addWidget(cancel);
    column->addLayout(buttons);
    // Settles which part is visible before the sheet appears; the listing itself waits for
    // `showEvent`.
    render();
}

void WindowPickerSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can be shown more than once, but only the first time starts a load by itself; after
    // that "Try again" does.
    if (!loadedOnce_) {
        loadedOnce_ = true;
        load();
    }
}

// "Cancel", Escape and closing the dialog all end here, so `cancelled` goes out before the dialog
// closes in each case.
void WindowPickerSheet::reject()
{
    emit cancelled();
    QDialog::reject();
}

// Null for a window that has no tile. Don't keep the pointer: the next `render()` that builds
// tiles replaces them all.
QPushButton* WindowPickerSheet::tile(std::uint32_t windowID) const
{
    const auto it = tiles_.find(windowID);
    return it == tiles_.end() ? nullptr : it->second;
}

void WindowPickerSheet::load()
{
    // The state is set before `render()`, so the spinner replaces an earlier problem at once.
    loading_ = true;
    problem_.reset();
    render();
    source_->freshPick();
    // If "Try again" raises this from 1 to 2 while the first listing is still running, the answer
    // marked 1 is ignored when it arrives.
    const int generation = ++generation_;
    QPointer<WindowPickerSheet> self(this);
    windowsheets::work().async([self, source = source_, generation] {
        auto listing = capture::WindowBackground::listWindows(*source);
        platform::postToMain([self, generation, listing = std::move(listing)] {
            // The dialog may have been destroyed meanwhile, so `self` is tested before its member
            // is read.
            if (!self || self->generation_ != generation)
                return;
            // A refusal ends the load here: no tiles are built and no stills are asked for.
            if (listing.refused) {
                self->problem_ = QString::fromStdString(
                    "Quillora needs Screen Recording to show a window: " + *listing.refused + ". Then try again.");
                self->loading_ = false;
                self->render();
                return;
            }
            self->windows_ = listing.windows;
            self->loading_ = false;
            // The tiles appear first, with a placeholder where no still is held yet, and the
            // stills follow.
            self->render();
            self->nextThumb(0, generation);
        });
    });
}

// The stills one after another, each shown as it arrives; a failed one keeps its spinner.
void WindowPickerSheet::nextThumb(std::size_t index, int generation)
{
    // Ends the chain after the last window, and at once for an empty list.
    if (index >= windows_.size())
        return;
    QPointer<WindowPickerSheet> self(this);
    // The window is copied into the task, since a new load may replace `windows_` while the task
    // runs. The next still is asked for only after this one is back on the main thread.
    windowsheets::work().async([self, source = source_, window = windows_[index], index, generation] {
        std::string error;
        auto still = capture::WindowBackground::snapshot(*source, window, 360, error);
        QImage picture = still ? windowsheets::toImage(*still) : QImage();
        platform::postToMain([self, id = window.windowID, picture = std::move(picture), index, generation] {
            if (!self || self->generation_ != generation)
                return;
            // A still that failed is skipped, but the chain below goes on with the next window.
            if (!picture.isNull()) {
                self->thumbs_[id] = picture;
                // Rebuilds the whole grid for each still that arrives, so tiles are short-lived.
                self->render();
            }
            self->nextThumb(index + 1, generation);
        });
    });
}

void WindowPickerSheet::render()
{
    problemRow_->setVisible(problem_.has_value());
    if (problem_)
        problemText_->setText(*problem_);
    spinner_->setVisible(!problem_ && loading_);
    empty_->setVisible(!problem_ && !loading_ && windows_.empty());
    scroll_->setVisible(!problem_ && !loading_ && !windows_.empty());
    // During a load or a problem the old tiles stay in place, hidden along with the scroll area.
    if (problem_ || loading_)
        return;

    // Tiles keyed by window number, in list order, three to a row.
    for (auto& [id, button] : tiles_)
        button->deleteLater();
    // The old buttons are deleted only once control is back in the event loop, so the map is
    // emptied now to keep `tile()` from returning one of them.
    tiles_.clear();
    int index = 0;
    for (const auto& window : windows_) {
        auto* button = new QPushButton(scroll_->widget());
        button->setFlat(true);
        button->setObjectName(QStringLiteral("windowTile"));
        button->setMinimumWidth(180);
        button->setFixedHeight(160);
        auto* column = new QVBoxLayout(button);
        column->setContentsMargins(4, 4, 4, 4);
        column->setSpacing(4);
        auto* picture = new QLabel(button);
        picture->setFixedHeight(110);
        picture->setAlignment(Qt::AlignCenter);
        picture->setStyleSheet(QStringLiteral("background: rgba(0,0,0,77); border-radius: 8px;"));
        // Stills are kept by window number and not cleared by a new load, so a window listed again
        // shows its earlier picture until a new one comes. The picture is scaled to fit: 400 by
        // 200 becomes 176 by 88.
        if (const auto it = thumbs_.find(window.windowID); it != thumbs_.end())
            picture->setPixmap(
                QPixmap::fromImage(it->second.scaled(176, 110, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        else
            picture->setText(QStringLiteral("…"));
        column->addWidget(picture);
        auto* app = new QLabel(QString::fromStdString(window.app), button);
        QFont semibold = app->font();
        semibold.setWeight(QFont::DemiBold);
        app->setFont(semibold);
        app->setAlignment(Qt::AlignHCenter);
        column->addWidget(app);
        auto* title = new QLabel(button);
        title->setAlignment(Qt::AlignHCenter);
        QFont small = title->font();
        small.setPointSizeF(small.pointSizeF() - 1);
        title->setFont(small);
        title->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
        // The text is cut to 176 pixels as measured in the label's own font, so the smaller font
        // has to be set first. A window without a title gives an empty line.
        title->setText(
            title->fontMetrics().elidedText(QString::fromStdString(window.title.value_or("")), Qt::ElideRight, 176));
        column->addWidget(title);
        // The window is captured by value because `windows_` may change under the tile. The still
        // is looked up at the click, so one that hasn't arrived goes out as a null image. The
        // handler only reports the choice and doesn't close the sheet.
        connect(button, &QPushButton::clicked, this, [this, window] {
            const auto it = thumbs_.find(window.windowID);
            emit picked(window, it == thumbs_.end() ? QImage() : it->second);
        });
        // Index 4 lands in row 1, column 1, counted from 0.
        grid_->addWidget(button, index / 3, index % 3);
        tiles_[window.windowID] = button;
        ++index;
    }
}

}  // namespace app::tabs
