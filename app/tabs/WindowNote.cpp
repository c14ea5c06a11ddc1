/*
 * Shows which application's window is the current background and offers a button to end that. The
 * note holds no copy of the state: `refresh()` looks up the selected background in the pipeline
 * and shows or hides the whole widget. It runs once at construction and then on two pipeline
 * signals.
 */
#include "app/tabs/WindowNote.h"

#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PresenterSlides.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace app::tabs {

namespace {

// A filled circle of a fixed 7 by 7, so the row's layout can't stretch it.
class RedDot : public QWidget {
public:
    explicit RedDot(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(7, 7);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 59, 48));
        p.drawEllipse(rect());
    }
};

}  // namespace

WindowNote::WindowNote(pipeline::Pipeline& pipeline, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
{
    setObjectName(QStringLiteral("windowNote"));
    setToolTip(QStringLiteral("Quillora is showing this window as your background. It looks at no other window, and "
                              "stops when you pick another background or quit."));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new RedDot(this), 0, Qt::AlignVCenter);
    text_ = new QLabel(this);
    row->addWidget(text_);
    stop_ = new QPushButton(QStringLiteral("Stop"), this);
    QFont small = stop_->font();
    small.setPointSizeF(small.pointSizeF() - 1);
    stop_->setFont(small);
    row->addWidget(stop_);
    // Only the choice changes here; hiding the note is left to `refresh()` when the selection's
    // signal arrives.
    connect(stop_, &QPushButton::clicked, this, [this] { pipeline_.filters().choose(pipeline::ChoiceKind::background, "none"); });
    connect(&pipeline_, &pipeline::Pipeline::selectedBackgroundChanged, this, &WindowNote::refresh);
    // The list of backgrounds can change while the selection stays the same, so it needs its own
    // connection.
    connect(&pipeline_.slides(), &pipeline::PresenterSlides::backgroundsChanged, this, &WindowNote::refresh);
    refresh();
}

void WindowNote::refresh()
{
    // A selection without an entry, or an entry without a window, hides the note and leaves the
    // old text unseen.
    const auto* entry = pipeline_.slides().findBackground(pipeline_.selectedBackground());
    const bool window = entry && entry->window;
    if (window)
        text_->setText(QString::fromStdString("Showing " + entry->window->app));
    setVisible(window);
}

}  // namespace app::tabs
