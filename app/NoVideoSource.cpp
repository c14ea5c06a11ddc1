/*
 * Builds the cover once and then lets the pipeline's Sources drive it: camerasChanged refills the
 * row of buttons, sourceChanged decides anew whether the cover shows, and setUnattended() feeds
 * the same decision. A click hides nothing by itself; it asks for a camera or a video file, and
 * the cover goes when Sources reports a source. The texts, the icon and the layout stay as the
 * constructor made them.
 */
#include "app/NoVideoSource.h"

#include "app/Icons.h"
#include "app/SourcesStrip.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Sources.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {

namespace {

QLabel* text(const QString& s, qreal scale, QFont::Weight weight, qreal opacity, QWidget* parent)
{
    auto* label = new QLabel(s, parent);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * scale);
    f.setWeight(weight);
    label->setFont(f);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // The style sheet takes alpha from 0 to 255, so an opacity of 0.8 becomes 204 and 1.0 becomes
    // 255.
    label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,%1);").arg(int(opacity * 255)));
    return label;
}

QPushButton* largeButton(const QString& title, const char* symbol, QWidget* parent)
{
    auto* b = new QPushButton(icons::icon(symbol), title, parent);
    b->setIconSize(QSize(18, 18));
    b->setMinimumHeight(34);
    b->setStyleSheet(QStringLiteral("QPushButton { padding: 6px 14px; }"));
    return b;
}

}  // namespace

NoVideoSource::NoVideoSource(pipeline::Pipeline& pipeline, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
{
    setObjectName(QStringLiteral("noVideoSource"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(14);
    outer->addStretch(1);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(icons::icon("video.slash", QColor(255, 255, 255, 178)).pixmap(40, 40));
    symbol->setAlignment(Qt::AlignCenter);
    outer->addWidget(symbol);
    outer->addWidget(text(QStringLiteral("No Video Source"), 2.0, QFont::Bold, 1.0, this));
    outer->addWidget(
        text(QStringLiteral("Choose a camera or play a video to get started."), 1.4, QFont::Normal, 0.8, this));
    auto* row = new QWidget(this);
    choices_ = new QHBoxLayout(row);
    choices_->setContentsMargins(0, 4, 0, 0);
    choices_->setSpacing(12);
    outer->addWidget(row, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    connect(&pipeline_.sources(), &pipeline::Sources::camerasChanged, this, &NoVideoSource::rebuildChoices);
    connect(&pipeline_.sources(), &pipeline::Sources::sourceChanged, this, &NoVideoSource::refresh);
    // The signals tell only of later changes, so the cameras already known and the present source
    // are read once here.
    rebuildChoices();
    refresh();
}

void NoVideoSource::setUnattended(bool on)
{
    unattended_ = on;
    refresh();
}

void NoVideoSource::refresh()
{
    setVisible(shouldShow(pipeline_.sources().source().isNone(), unattended_));
}

void NoVideoSource::rebuildChoices()
{
    // takeAt() hands over the layout item but does not delete its widget, so both are disposed of.
    // deleteLater() keeps a button alive until control is back in the event loop, in case the
    // rebuild is set off by its own click.
    while (QLayoutItem* item = choices_->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    QWidget* row = choices_->parentWidget();
    const auto& cameras = pipeline_.sources().cameras();
    auto* p = &pipeline_;
    // With no camera at all neither branch adds anything and the video button stands alone. The
    // handlers hold a copy of the camera, because the list may have changed by the time of the
    // click.
    if (cameras.size() == 1) {
        auto* b = largeButton(QString::fromStdString(cameras.front().name), "video", row);
        connect(b, &QPushButton::clicked, this, [p, c = cameras.front()] { p->sources().selectCamera(c); });
        choices_->addWidget(b);
    } else if (cameras.size() > 1) {
        auto* b = largeButton(QStringLiteral("Choose a camera"), "video", row);
        // The menu is the button's child, so the next rebuild removes it too.
        auto* menu = new QMenu(b);
        for (const auto& camera : cameras)
            menu->addAction(QString::fromStdString(camera.name), this,
                            [p, c = camera] { p->sources().selectCamera(c); });
        b->setMenu(menu);
        choices_->addWidget(b);
    }
    auto* play = largeButton(QStringLiteral("Play a video file…"), "film", row);
    connect(play, &QPushButton::clicked, this, [this] { chooseVideoFile(pipeline_, window()); });
    choices_->addWidget(play);
}

void NoVideoSource::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}

}  // namespace app
