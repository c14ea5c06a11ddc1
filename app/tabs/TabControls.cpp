#include "app/tabs/TabControls.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

namespace app::tabs {

std::vector<std::pair<QString, int>> twoChoicePickerOptions(const QString& first, const QString& second)
{
    return {{first, 0}, {second, 1}};
}

void sliderEditing(const UndoHooks& undo, bool began)
{
    if (began && undo.markUndo)
        undo.markUndo();
    if (!began && undo.refreshUndoState)
        undo.refreshUndoState();
}

void resetWithUndo(const UndoHooks& undo, const std::function<void(double)>& set, double value)
{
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
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedPicker::chosen);
}

void SegmentedPicker::setOptions(const std::vector<std::pair<QString, int>>& options, int current)
{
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
        group_->addButton(b, tag);
        row_->addWidget(b);
    }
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

void SegmentedPicker::choose(const QString& title)
{
    for (QAbstractButton* b : group_->buttons())
        if (b->text() == title && b->isEnabled() && isEnabled())
            b->click();
}

}  // namespace app::tabs
