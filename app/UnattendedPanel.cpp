/*
 * Shows the state of the stored loop, lets the user choose the next loop's length, and starts a
 * recording or the unattended mode. The static helpers turn lengths and dates into text without
 * touching the pipeline. The constructor builds the widgets once and ends with refresh(), which
 * copies the state of pipeline_.away() into them. Clicks write to that same object, and its four
 * change signals run refresh() again, so the panel keeps no copy of the state beyond what its
 * widgets display.
 */
#include "app/UnattendedPanel.h"

#include "app/Icons.h"
#include "app/Theme.h"
#include "app/tabs/TabControls.h"
#include "pipeline/AwayMode.h"
#include "pipeline/Pipeline.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

namespace app {

namespace {
QLabel* wrapped(const QString& words, QWidget* parent, const QString& style = {})
{
    auto* label = new QLabel(words, parent);
    // The panel's width is fixed, so long sentences have to wrap to stay readable.
    label->setWordWrap(true);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    return label;
}
}  // namespace

// Anything from 60 up reads "1 min", so 90 would too; this suits the offered lengths, where 60 is
// the largest. Below that the number is rounded to whole seconds: 20 gives "20 sec".
QString UnattendedPanel::lengthLabel(double seconds)
{
    if (seconds >= 60)
        return QStringLiteral("1 min");
    char text[32];
    std::snprintf(text, sizeof text, "%.0f sec", seconds);
    return QString::fromUtf8(text);
}

// Compares calendar dates, not age: a loop recorded at 23:50 counts as another day at 00:10,
// twenty minutes later, and gets the hint. Both times should be in the same time zone, since each
// date is taken as its own QDateTime gives it. The caller passes the current time and the locale,
// so the result depends on the arguments alone.
UnattendedPanel::LoopStatus UnattendedPanel::loopStatus(const std::optional<QDateTime>& recorded, double seconds,
                                                        const QDateTime& now, const QLocale& locale)
{
    if (!recorded)
        return {QStringLiteral("No loop yet. Record one first."), {}};
    char head[96];
    std::snprintf(head, sizeof head, "Your loop: about %.0f seconds, recorded ", seconds);
    const QString time = locale.toString(recorded->time(), QLocale::ShortFormat);
    if (recorded->date() == now.date())
        return {QString::fromUtf8(head) + QStringLiteral("today at ") + time, {}};
    // The time follows the locale's short format, while the date keeps a fixed order and takes
    // only its month name from the locale.
    return {QString::fromUtf8(head) + locale.toString(recorded->date(), QStringLiteral("MMM d, yyyy")) +
                QStringLiteral(" at ") + time,
            QStringLiteral("That was another day. Record a new one so your clothes and the light match.")};
}

UnattendedPanel::UnattendedPanel(pipeline::Pipeline& pipeline, std::function<void()> close, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
    , close_(std::move(close))
{
    setObjectName(QStringLiteral("unattendedPanel"));
    // The 32 is the left and right margin of 16 each, set below, which leaves 308 for the content.
    setFixedWidth(308 + 32);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    // The secondary text of the dark theme (the window's Mid is a border grey, unreadable as text).
    const QString secondary = QStringLiteral("color: palette(placeholder-text);");

    auto* title = new QLabel(QStringLiteral("Unattended"), this);
    QFont big = title->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    title->setFont(big);
    column->addWidget(title);
    column->addWidget(wrapped(QStringLiteral("Step away from a call. The call sees a short loop of you listening, "
                                             "and your computer's microphones are muted. One click brings you back."),
                              this, secondary));

    auto* statusRow = new QHBoxLayout;
    auto* repeat = new QLabel(this);
    repeat->setPixmap(icons::icon("repeat").pixmap(16, 16));
    statusRow->addWidget(repeat, 0, Qt::AlignTop);
    status_ = wrapped(QString(), this);
    status_->setObjectName(QStringLiteral("loopStatus"));
    statusRow->addWidget(status_, 1);
    column->addLayout(statusRow);
    otherDay_ = wrapped(QString(), this, QStringLiteral("color: rgb(255,149,0);"));
    otherDay_->setObjectName(QStringLiteral("otherDay"));
    column->addWidget(otherDay_);

    // "Loop length": a segmented choice.
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    length_ = new QButtonGroup(this);
    length_->setExclusive(true);
    std::vector<QAbstractButton*> options;
    for (double seconds : lengths) {
        auto* option = new QPushButton(lengthLabel(seconds), this);
        option->setCheckable(true);
        option->setAccessibleName(QStringLiteral("Loop length ") + lengthLabel(seconds));
        // The button's id is its length in whole seconds, so a click's id converts straight back
        // to a length and refresh() can find the button for the current one. A fractional length
        // would be cut here and lose that match.
        length_->addButton(option, int(seconds));
        segments->addWidget(option);
        options.push_back(option);
    }
    tabs::styleSegments(options);
    // idClicked comes from user clicks and not from setChecked(), so refresh() can mark a button
    // without writing the length back.
    connect(length_, &QButtonGroup::idClicked, this, [this](int id) { pipeline_.away().setLoopLength(double(id)); });
    column->addLayout(segments);
    column->addWidget(wrapped(QStringLiteral("Longer is harder to spot as a loop. It repeats at a different moment "
                                             "each time, with the small freezes and soft patches of an ordinary "
                                             "connection."),
                              this, secondary));

    record_ = new QPushButton(icons::icon("record.circle"), QString(), this);
    record_->setObjectName(QStringLiteral("recordLoop"));
    record_->setMinimumHeight(34);
    connect(record_, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a panel built without a close action skips
        // this step.
        if (close_)
            close_();
        pipeline_.away().recordLoop();
    });
    column->addWidget(record_);

    away_ = new QPushButton(icons::icon("moon.zzz.fill"), QStringLiteral("Go unattended now"), this);
    away_->setObjectName(QStringLiteral("goUnattended"));
    away_->setMinimumHeight(34);
    // The style sheet sets the button's colours outright, so the disabled state needs its own rule
    // to look faded.
    away_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px; "
                       "font-weight: 600; } QPushButton:disabled { background: rgba(214,51,33,0.35); "
                       "color: rgba(255,255,255,0.5); }")
            .arg(theme::unattendedRed().name()));
    connect(away_, &QPushButton::clicked, this, [this] {
        if (close_)
            close_();
        pipeline_.away().setUnattended(true);
    });
    column->addWidget(away_);

    using A = pipeline::AwayMode;
    // The four signals must have the same signature, or the braced list would not deduce one type.
    // Which of them fired doesn't matter, because refresh() reads everything again.
    for (auto signal : {&A::loopRecordedChanged, &A::loopSecondsChanged, &A::loopLengthChanged, &A::loopPhaseChanged})
        connect(&pipeline_.away(), signal, this, &UnattendedPanel::refresh);
    refresh();
}

// Needs every widget to exist, which is why the constructor calls it last.
void UnattendedPanel::refresh()
{
    const auto status = loopStatus(pipeline_.away().loopRecorded(), pipeline_.away().loopSeconds(),
                                   QDateTime::currentDateTime());
    status_->setText(status.line);
    otherDay_->setText(status.otherDay);
    // Hidden rather than left empty, so the column keeps no gap for it.
    otherDay_->setVisible(!status.otherDay.isEmpty());
    // A length that is not among the options, such as 45, has no button: button() returns null and
    // the earlier choice stays marked. Otherwise the exclusive group unmarks the old one.
    if (auto* chosen = length_->button(int(pipeline_.away().loopLength())))
        chosen->setChecked(true);
    const bool idle = pipeline_.away().loopPhase().kind == pipeline::LoopPhase::Kind::idle;
    const bool hasLoop = pipeline_.away().loopRecorded().has_value();
    record_->setText(hasLoop ? QStringLiteral("Record a new loop") : QStringLiteral("Record your loop"));
    record_->setEnabled(idle);
    // Outside the idle phase both buttons are off. When idle without a loop, only recording is
    // possible; with one, both are.
    away_->setEnabled(idle && hasLoop);
}

}  // namespace app
