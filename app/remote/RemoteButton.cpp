/*
 * A button that shows whether a phone is connected and opens the remote's panel below itself. Its
 * icon, text and dot are child labels in a layout, not the button's own text, so refresh() updates
 * them whenever the online count changes.
 */
#include "app/remote/RemoteButton.h"

#include "app/remote/RemotePanel.h"
#include "remote/RemoteControl.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace app::remote {

using ::remote::RemoteControl;

RemoteButton::RemoteButton(RemoteControl& remote, QIcon phoneIcon, QWidget* parent)
    : QPushButton(parent)
    , remote_(remote)
{
    setObjectName("RemoteButton");
    setToolTip("Control Quillora from your phone: faces, scenes and sliders, from across the room");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(6);
    icon_ = new QLabel(this);
    icon_->setPixmap(phoneIcon.pixmap(16, 16));
    icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);
    text_->setAttribute(Qt::WA_TransparentForMouseEvents);
    dot_ = new QLabel(this);
    QPixmap green(8, 8);
    green.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is handed to the label.
        QPainter p(&green);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(52, 199, 89));
        p.drawEllipse(QRectF(0, 0, 8, 8));
    }
    dot_->setPixmap(green);
    dot_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon_);
    row->addWidget(text_);
    row->addWidget(dot_);

    // The icon is moved away here, so its pixmap has to be taken earlier.
    panel_ = new RemotePanel(remote_, std::move(phoneIcon), this);
    connect(this, &QPushButton::clicked, this, &RemoteButton::toggle);
    connect(&remote_, &RemoteControl::onlineChanged, this, &RemoteButton::refresh);
    refresh();
}

RemoteButton::~RemoteButton() = default;

QString RemoteButton::labelText() const
{
    return text_->text();
}

bool RemoteButton::dotShown() const
{
    // isHidden() reflects the dot's own setting, so the answer holds even while the window isn't
    // shown.
    return !dot_->isHidden();
}

QSize RemoteButton::sizeHint() const
{
    // The button has no text of its own to measure, so the layout gives the size, at least 28
    // high.
    return layout() ? layout()->sizeHint().expandedTo(QSize(0, 28)) : QPushButton::sizeHint();
}

void RemoteButton::refresh()
{
    const bool on = remote_.online() >= 1;
    text_->setText(on ? "Phone connected" : "Phone remote");
    dot_->setVisible(on);
    // The two texts differ in width, and the fixed size policy follows sizeHint().
    updateGeometry();
}

void RemoteButton::toggle()
{
    if (panel_->isVisible()) {
        panel_->hide();
        return;
    }
    panel_->adjustSize();
    panel_->move(mapToGlobal(QPoint(0, height() + 4)));
    panel_->show();
}

}  // namespace app::remote
