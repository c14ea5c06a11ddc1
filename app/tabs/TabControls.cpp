/*
 * Makes the labels, undo brackets and segmented picker that tabs are built from. In the picker the
 * button group holds the selection and the layout holds the order: setOptions() replaces the
 * buttons in both and has styleSegments() draw them as one control, and a click comes out of the
 * group as chosen(tag). The undo helpers call a mark before a change and a refresh after it, and
 * pass over a hook that is empty.
 */
#include "app/tabs/TabControls.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace app::tabs {

QLabel* headline(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

QLabel* callout(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Names a palette role rather than a colour, so the text follows a later palette change;
    // helpNote() instead fixes its colour when it is made.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

std::vector<std::pair<QString, int>> twoChoicePickerOptions(const QString& first, const QString& second)
{
    // The tags equal the bool's integer value, so int(on) can be passed as `current` and a chosen
    // tag read back as a bool.
    return {{first, 0}, {second, 1}};
}

// Called once at each end of a drag, so a drag through many values leaves one undo mark, taken
// before the first of them.
void sliderEditing(const UndoHooks& undo, bool began)
{
    if (began && undo.markUndo)
        undo.markUndo();
    if (!began && undo.refreshUndoState)
        undo.refreshUndoState();
}

QLabel* helpNote(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::Disabled, QPalette::WindowText));
    l->setPalette(p);
    return l;
}

QLabel* sectionTitle(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.1);
    l->setFont(f);
    return l;
}

void styleSegments(const std::vector<QAbstractButton*>& row)
{
    for (std::size_t i = 0; i < row.size(); ++i) {
        // Of three buttons, the first is rounded on the left, the middle not at all and the last
        // on the right; a lone button is both first and last and gets all four corners. The
        // others' left margin of -1 lays neighbouring borders over each other, so a seam is one
        // pixel wide, not two.
        const bool first = i == 0, last = i + 1 == row.size();
        const QString corners = QStringLiteral("border-top-left-radius: %1px; border-bottom-left-radius: %1px;"
                                               " border-top-right-radius: %2px; border-bottom-right-radius: %2px;")
                                    .arg(first ? 6 : 0)
                                    .arg(last ? 6 : 0);
        // Fusion marks a checked button only by a slightly darker grey; the chosen segment must stand out.
        row[i]->setStyleSheet(
            QStringLiteral("QToolButton, QPushButton { padding: 4px 10px; color: #ececee;"
                           " background: rgba(255,255,255,16); border: 1px solid rgba(255,255,255,45);"
                           " margin-left: %1px; %2 }"
                           "QToolButton:hover, QPushButton:hover { background: rgba(255,255,255,32); }"
                           "QToolButton:checked, QPushButton:checked { background: rgb(240,168,59); color: black;"
                           " border-color: rgb(240,168,59); }"
                           "QToolButton:disabled, QPushButton:disabled { color: rgba(255,255,255,95); }"
                           "QToolButton:checked:disabled, QPushButton:checked:disabled {"
                           " background: rgba(240,168,59,120); color: rgba(0,0,0,190); }")
                .arg(first ? 0 : -1)
                .arg(corners));
    }
}

void resetWithUndo(const UndoHooks& undo, const std::function<void(double)>& set, double value)
{
    // The mark must come before the value is set, or undo would have the new value to return to.
    // Unlike the hooks, `set` is called untested and must hold a function.
    if (undo.markUndo)
        undo.markUndo();
    set(value);
    if (undo.refreshUndoState)
        undo.refreshUndoState();
}

SegmentedPicker::SegmentedPicker(const QString& accessibleLabel, QWidget* parent)
    : QWidget(parent)
    , group_(new QButtonGroup(this))
    , row_(new QHBoxLayout(this))
{
    setAccessibleName(accessibleLabel);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    group_->setExclusive(true);
    // idClicked comes from clicks, not from setChecked(), so selecting an option in setOptions()
    // does not emit chosen(). A click on the segment already selected does emit it again.
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedPicker::chosen);
}

void SegmentedPicker::setOptions(const std::vector<std::pair<QString, int>>& options, int current)
{
    // buttons() returns a list of its own, so taking buttons out of the group does not disturb the
    // loop.
    for (QAbstractButton* b : group_->buttons()) {
        // Later: the button may be the one whose click led here.
        group_->removeButton(b);
        row_->removeWidget(b);
        b->hide();
        b->deleteLater();
    }
    // Unchecked first: an exclusive group may start with nothing selected.
    for (const auto& [title, tag] : options) {
        auto* b = new QToolButton(this);
        b->setText(title);
        b->setCheckable(true);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The tag becomes the button's id. It must not be -1, for which the group picks an id
        // itself and which current() returns for no selection.
        group_->addButton(b, tag);
        row_->addWidget(b);
    }
    // Collected from the layout because the end segments are found by their place from left to
    // right.
    std::vector<QAbstractButton*> row;
    for (int i = 0; i < row_->count(); ++i)
        if (auto* b = qobject_cast<QAbstractButton*>(row_->itemAt(i)->widget()))
            row.push_back(b);
    styleSegments(row);
    if (QAbstractButton* b = group_->button(current))
        b->setChecked(true);
}

std::vector<QString> SegmentedPicker::titles() const
{
    std::vector<QString> t;
    for (int i = 0; i < row_->count(); ++i)
        if (auto* b = qobject_cast<QAbstractButton*>(row_->itemAt(i)->widget()))
            t.push_back(b->text());
    return t;
}

int SegmentedPicker::current() const
{
    return group_->checkedId();
}

// click() takes the same path as the mouse, so chosen() is emitted. An unknown title or a disabled
// button does nothing. If a handler calls setOptions() meanwhile, the loop's pointers stay valid
// because the old buttons are deleted later.
void SegmentedPicker::choose(const QString& title)
{
    for (QAbstractButton* b : group_->buttons())
        if (b->text() == title && b->isEnabled() && isEnabled())
            b->click();
}

}  // namespace app::tabs
