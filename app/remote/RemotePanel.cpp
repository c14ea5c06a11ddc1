/*
 * Builds the popup's widgets once, then keeps them current by reading the remote control again
 * when it signals a change. The signals serve as bare prompts: the connected refresh functions ask
 * remote_ for its values and rewrite their part of the panel. User input goes the other way, from
 * the relay field and the Forget buttons into calls on remote_. The code is drawn once a pairing
 * URL exists, which is why showing the popup and redrawing the code are separate steps. remote_ is
 * held by reference, so the remote control has to outlive the panel.
 */
#include "app/remote/RemotePanel.h"

#include "remote/RemoteControl.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace app::remote {

using ::remote::RemoteControl;

namespace {

// The width left for content; the constructor adds the two 16-point side margins, giving a fixed
// 288 + 32 = 320.
constexpr int kWidth = 288;

// Scales the point size, so the base font needs one: pointSizeF() is -1 for a font that was set in
// pixels.
QFont headline(const QFont& base)
{
    QFont f = base;
    f.setBold(true);
    f.setPointSizeF(base.pointSizeF() * 1.1);
    return f;
}

QPixmap dot(const QColor& colour, int side)
{
    QPixmap pm(side, side);
    // A new pixmap's contents are undefined, so it is cleared before the circle is drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(0, 0, side, side));
    return pm;
}

// The format is set because QLabel otherwise guesses it from the text: a phone named "<b>x</b>"
// would come out bold instead of being shown as written.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    return l;
}

// Picks the singular by number: 1 gives "1 minute ago", 5 gives "5 minutes ago".
QString count(long n, const char* one, const char* many)
{
    return n == 1 ? QString("1 %1 ago").arg(one) : QString("%1 %2 ago").arg(n).arg(many);
}

}  // namespace

// Qt::Popup makes this a window of its own that closes on a click outside it, even with a parent.
// The widgets must all exist before the refresh calls at the end, which use them without null
// checks.
RemotePanel::RemotePanel(RemoteControl& remote, QIcon phoneIcon, QWidget* parent)
    : QWidget(parent, Qt::Popup)
    , remote_(remote)
    , phoneIcon_(std::move(phoneIcon))
{
    setObjectName("RemotePanel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    setFixedWidth(kWidth + 32);

    auto* title = plainLabel("Phone remote", this);
    title->setFont(headline(font()));
    layout->addWidget(title);
    auto* intro = plainLabel("Switch faces and scenes from your phone. Scan this with your phone's camera. You only "
                             "do it once per phone.",
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    qr_ = new QLabel(this);
    qr_->setAlignment(Qt::AlignCenter);
    layout->addWidget(qr_, 0, Qt::AlignHCenter);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    dot_ = new QLabel(this);
    status_ = plainLabel({}, this);
    status_->setWordWrap(true);
    statusRow->addWidget(dot_, 0, Qt::AlignVCenter);
    statusRow->addWidget(status_, 1, Qt::AlignVCenter);
    layout->addLayout(statusRow);

    auto* relayRow = new QHBoxLayout;
    relayRow->addWidget(plainLabel("Relay", this));
    relay_ = new QLineEdit(this);
    relay_->setToolTip("The relay phones reach this computer through: wss://, or ws:// to this computer");
    relayRow->addWidget(relay_, 1);
    layout->addLayout(relayRow);
    relayProblem_ = plainLabel({}, this);
    relayProblem_->setWordWrap(true);
    relayProblem_->setStyleSheet("color: #ff5f57;");
    layout->addWidget(relayProblem_);
    // editingFinished comes on Return and also when the field loses focus, so an unchanged address
    // is filtered out here. Spaces around it don't count as a change.
    connect(relay_, &QLineEdit::editingFinished, this, [this] {
        if (relay_->text().trimmed() != remote_.relaySetting())
            remote_.setRelaySetting(relay_->text());
    });

    keyringNote_ = plainLabel("No keyring is running, so paired phones are forgotten when Quillora quits.", this);
    keyringNote_->setWordWrap(true);
    layout->addWidget(keyringNote_);

    phonesBox_ = new QWidget(this);
    phonesLayout_ = new QVBoxLayout(phonesBox_);
    phonesLayout_->setContentsMargins(0, 0, 0, 0);
    phonesLayout_->setSpacing(8);
    layout->addWidget(phonesBox_);

    connect(&remote_, &RemoteControl::pairingURLChanged, this, &RemotePanel::refreshQr);
    connect(&remote_, &RemoteControl::linkChanged, this, &RemotePanel::refreshStatus);
    // The link's state decides the code as well as the status row, because a failed link hides the
    // code.
    connect(&remote_, &RemoteControl::linkChanged, this, &RemotePanel::refreshQr);
    connect(&remote_, &RemoteControl::onlineChanged, this, &RemotePanel::refreshStatus);
    connect(&remote_, &RemoteControl::phonesChanged, this, &RemotePanel::refreshPhones);
    // A phone's row says whether it is connected, so a connection change rebuilds the rows just as
    // a change of the list does.
    connect(&remote_, &RemoteControl::connectedChanged, this, &RemotePanel::refreshPhones);
    connect(&remote_, &RemoteControl::relayProblemChanged, this, &RemotePanel::refreshRelay);
    connect(&remote_, &RemoteControl::keyringMissingChanged, this, &RemotePanel::refreshRelay);
    // Signals report later changes, so the first values are fetched by hand.
    refreshQr();
    refreshStatus();
    refreshPhones();
    refreshRelay();
}

QString RemotePanel::statusText(const RemoteControl& remote)
{
    using Kind = RemoteControl::Link::Kind;
    switch (remote.link().kind) {
    case Kind::off: return "Off";
    case Kind::connecting: return "Connecting…";
    case Kind::on:
        if (remote.online() <= 0)
            return "Ready for your phone";
        if (remote.online() == 1)
            return "1 phone connected";
        return QString::number(remote.online()) + " phones connected";
    case Kind::failed: return "Can't reach the remote service. Check your internet connection.";
    }
    // Reached just for a value outside the enumeration. With no default case above, the compiler
    // can warn when a new kind isn't handled.
    return {};
}

QColor RemotePanel::statusColour(const RemoteControl& remote)
{
    using Kind = RemoteControl::Link::Kind;
    switch (remote.link().kind) {
    case Kind::off: return QColor(142, 142, 147);
    case Kind::connecting: return QColor(255, 204, 0);
    case Kind::on: return QColor(52, 199, 89);
    case Kind::failed: return QColor(255, 59, 48);
    }
    return {};
}

// Works on elapsed time, not calendar days: 86400 to 172799 seconds is "yesterday" whatever the
// hour. The limits are tested in rising order, and each branch relies on the earlier ones having
// returned. 13 days is "last week", 14 is "2 weeks ago", 30 is 30 / 7 = "4 weeks ago", 31 to 60 is
// "last month", 61 is 61 / 30 = "2 months ago", and 730 is "2 years ago". The divided counts
// therefore start at 2 and the plural fits.
QString RemotePanel::relativeDate(double then, double now)
{
    const double ago = now - then;
    // Tested before the cut to whole seconds, which would turn -0.5 into 0 and so into "now".
    if (ago < 0)
        return "in the future";
    const long s = long(ago);
    if (s < 60)
        return "now";
    if (s < 3600)
        return count(s / 60, "minute", "minutes");
    if (s < 86400)
        return count(s / 3600, "hour", "hours");
    const long days = s / 86400;
    if (days == 1)
        return "yesterday";
    if (days < 7)
        return QString("%1 days ago").arg(days);
    if (days < 14)
        return "last week";
    if (days < 31)
        return QString("%1 weeks ago").arg(days / 7);
    if (days < 61)
        return "last month";
    if (days < 365)
        return QString("%1 months ago").arg(days / 30);
    if (days < 730)
        return "last year";
    return QString("%1 years ago").arg(days / 365);
}

// The relay field is filled here and by none of the refresh functions, so a signal that arrives
// while the user types doesn't overwrite the text. setText() does not emit editingFinished, so
// nothing is written back.
void RemotePanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    relay_->setText(remote_.relaySetting());
    remote_.startPairing();
}

void RemotePanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    remote_.endPairing();
}

// The image stays null without a pairing URL, with a failed link, or when qrImage() returns a null
// one. The label is then hidden and the popup resized, so no empty square is left.
void RemotePanel::refreshQr()
{
    QImage code;
    // A code a phone can't use while the remote service can't be reached is not offered.
    if (remote_.pairingURL() && remote_.link().kind != RemoteControl::Link::Kind::failed)
        code = RemoteControl::qrImage(*remote_.pairingURL(), 220);
    if (code.isNull()) {
        qr_->clear();
        qr_->hide();
        adjustSize();
        return;
    }
    // Hard module edges at 200 points, on a white rounded card with a 10-point margin.
    QPixmap card(220, 220);
    // Keeps the corners outside the rounded card see-through.
    card.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the label, as a pixmap
        // should not be copied while it is being painted on.
        QPainter p(&card);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(0, 0, 220, 220), 10, 10);
        p.fillPath(rounded, Qt::white);
        p.setClipPath(rounded);
        // Without smoothing, scaling to 200 points takes the nearest pixel, so the modules get no
        // grey edges that would make the code harder to scan.
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(QRectF(10, 10, 200, 200), code);
    }
    qr_->setPixmap(card);
    qr_->show();
    adjustSize();
}

// Runs for link changes and for count changes, since the text of a working link depends on how
// many phones are online.
void RemotePanel::refreshStatus()
{
    dot_->setPixmap(dot(statusColour(remote_), 9));
    status_->setText(statusText(remote_));
}

void RemotePanel::refreshRelay()
{
    relayProblem_->setText(remote_.relayProblem());
    // Hidden when empty, so the layout gives the line no room.
    relayProblem_->setVisible(!remote_.relayProblem().isEmpty());
    keyringNote_->setVisible(remote_.keyringMissing());
}

// Rebuilds the whole list instead of updating rows, so the old content has to be cleared out
// first.
void RemotePanel::refreshPhones()
{
    // takeAt() hands over the layout item, which is deleted here, while the widget still belongs
    // to its parent. The widget goes through deleteLater() because this can run from within a
    // click on a Forget button in one of these rows.
    while (QLayoutItem* item = phonesLayout_->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    const auto& phones = remote_.phones();
    phonesBox_->setVisible(!phones.empty());
    if (phones.empty()) {
        adjustSize();
        return;
    }
    auto* line = new QFrame(phonesBox_);
    line->setFrameShape(QFrame::HLine);
    phonesLayout_->addWidget(line);
    auto* heading = plainLabel("Paired phones", phonesBox_);
    heading->setFont(headline(font()));
    phonesLayout_->addWidget(heading);
    // Read once, so the rows are measured against the same moment.
    const double now = remote_.now();
    for (const auto& phone : phones) {
        auto* row = new QWidget(phonesBox_);
        row->setObjectName("phoneRow");
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel(row);
        icon->setPixmap(phoneIcon_.pixmap(16, 16));
        h->addWidget(icon, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* name = plainLabel(QString::fromStdString(phone.name), row);
        name->setObjectName("phoneName");
        texts->addWidget(name);
        QLabel* state;
        if (remote_.connected().count(phone.key)) {
            state = plainLabel("Connected now", row);
            state->setStyleSheet("color: #34c759;");
        } else {
            // A phone without a last-seen time falls back to `added`: with that 7200 seconds ago,
            // the row reads "Last used 2 hours ago".
            state = plainLabel("Last used " + relativeDate(phone.lastSeen.value_or(phone.added), now), row);
            state->setStyleSheet("color: rgba(255, 255, 255, 150);");
        }
        state->setObjectName("phoneState");
        QFont small = state->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        state->setFont(small);
        texts->addWidget(state);
        h->addLayout(texts);
        h->addStretch(1);
        auto* forget = new QPushButton("Forget", row);
        // The click comes long after this loop, and forgetting a phone can change the list that
        // `phone` refers into, so the handler keeps its own copy.
        const RemoteControl::Phone copy = phone;
        connect(forget, &QPushButton::clicked, this, [this, copy] { remote_.forget(copy); });
        h->addWidget(forget, 0, Qt::AlignVCenter);
        phonesLayout_->addWidget(row);
    }
    adjustSize();
}

}  // namespace app::remote
