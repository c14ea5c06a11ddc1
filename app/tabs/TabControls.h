#pragma once
// Controls the setup tabs share: the segmented picker, the content of a two-way picker over a switch,
// and the undo brackets of slider edits and "Reset" links. Main thread.

#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QHBoxLayout;
class QLabel;

namespace app::tabs {

// The undo calls of the model: a mark before an edit, a refresh after it. Empty calls do nothing
// (the undo history is connected by the window).
struct UndoHooks {
    std::function<void()> markUndo;  // not coalesced, not a removal
    std::function<void()> refreshUndoState;
};

// A section's title (bold) and its explaining text (wrapped, in the quieter colour).
QLabel* headline(const QString& text, QWidget* parent);
QLabel* callout(const QString& text, QWidget* parent);

// The options of a two-way picker over a switch: the first title for false, the second for true.
std::vector<std::pair<QString, int>> twoChoicePickerOptions(const QString& first, const QString& second);

// A row heading in headline type (bold).
QLabel* headline(const QString& text, QWidget* parent);
// A wrapped note in callout type and the secondary colour.
QLabel* callout(const QString& text, QWidget* parent);

// A drag of a fit slider began (mark) or ended (refresh).
void sliderEditing(const UndoHooks& undo, bool began);

// A "Reset" link: mark, set the value, refresh.
void resetWithUndo(const UndoHooks& undo, const std::function<void(double)>& set, double value);

// A wrapping help text in the secondary colour, and a section heading in headline type.
QLabel* helpNote(const QString& text, QWidget* parent);
QLabel* sectionTitle(const QString& text, QWidget* parent);

// Gives a row of checkable buttons the look of one segmented control: the chosen segment filled with the
// accent colour (also while disabled, a little paler), the others plain, the ends rounded.
void styleSegments(const std::vector<QAbstractButton*>& row);

// A row of exclusive buttons, each with a title and a tag.
class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedPicker(const QString& accessibleLabel, QWidget* parent = nullptr);
    // Replaces the options; `current` is selected when it is one of them, otherwise nothing is.
    void setOptions(const std::vector<std::pair<QString, int>>& options, int current);
    std::vector<QString> titles() const;
    // The selected tag, or none (-1).
    int current() const;
    // Presses the option with this title, as a user would (tests).
    void choose(const QString& title);

signals:
    void chosen(int tag);

private:
    QButtonGroup* group_;
    QHBoxLayout* row_;
};

}  // namespace app::tabs
