/*
 * Shows one strip of status at a time: the unattended warning, the progress of a loop recording,
 * or a row of chips about camera and voice. Signals from the pipeline and the voice objects lead
 * to rebuild(), which picks a kind, throws the old content away and has the matching builder make
 * a new one. Builders read the state once, so what they show changes only with the next rebuild.
 * The exception is clock_: a builder that sets it gets its text refreshed by tick() on a timer,
 * and the timer runs only while clock_ is set.
 */
#include "app/ModeBanner.h"

#include "app/Icons.h"
#include "app/Theme.h"
#include "pipeline/AwayMode.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Sources.h"
#include "voice/CallVoice.h"
#include "voice/VoiceStore.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace app {

namespace {
using Phase = pipeline::LoopPhase::Kind;

QColor loopAmber()
{
    return QColor::fromRgbF(0.94f, 0.66f, 0.23f);
}
QColor voiceRed()
{
    return QColor::fromRgbF(1.0f, 0.27f, 0.23f);
}

QString joined(const std::vector<std::string>& names)
{
    QStringList list;
    for (const auto& n : names)
        list << QString::fromStdString(n);
    return list.join(QStringLiteral(", "));
}

// The colour goes in through the style sheet as colour.name(), which has the form #rrggbb, so any
// transparency in the colour passed is lost.
QLabel* text(const QString& words, int points, int weight, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(words, parent);
    QFont font = label->font();
    font.setPointSize(points);
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour.name()));
    return label;
}

QLabel* symbol(const char* name, const QColor& tint, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(icons::icon(name, tint).pixmap(size, size));
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    return label;
}

// Keeps the alpha that QColor::name() would drop, written as a fraction from 0 to 1: an alpha of
// 26 out of 255 comes out as about 0.102.
QString css(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}
}  // namespace

ModeBanner::ModeBanner(pipeline::Pipeline& pipeline, voice::VoiceStore& voice, voice::CallVoice& callVoice,
                       bool compact, bool showIdle, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
    , voice_(voice)
    , call_(callVoice)
    , compact_(compact)
    , showIdle_(showIdle)
{
    setObjectName(QStringLiteral("modeBanner"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ticker_ = new QTimer(this);
    // Four ticks a second keep the shown second within about 250 ms of the real one without lining
    // the timer up with whole seconds.
    ticker_->setInterval(250);
    connect(ticker_, &QTimer::timeout, this, &ModeBanner::tick);
    using A = pipeline::AwayMode;
    // A change here replaces the whole content instead of updating labels, so the builders need no
    // code for moving from one state to another.
    for (auto signal : {&A::unattendedSinceChanged, &A::loopPhaseChanged, &A::loopLengthChanged, &A::micsChanged})
        connect(&pipeline_.away(), signal, this, &ModeBanner::rebuild);
    connect(&pipeline_.sources(), &pipeline::Sources::sourceChanged, this, &ModeBanner::rebuild);
    connect(&voice_, &voice::VoiceStore::modeChanged, this, &ModeBanner::rebuild);
    connect(&call_, &voice::CallVoice::installedChanged, this, &ModeBanner::rebuild);
    connect(&call_, &voice::CallVoice::inUseChanged, this, &ModeBanner::rebuild);
    rebuild();
}

// Being unattended outranks the loop's phase, so a loop in progress does not hide that warning.
// Only an idle phase gets past the switch, and then showIdle decides between the chips and nothing
// at all.
ModeBanner::Kind ModeBanner::choose(bool unattended, Phase phase, bool showIdle)
{
    if (unattended)
        return Kind::unattended;
    switch (phase) {
    case Phase::countdown: return Kind::countdown;
    case Phase::recording: return Kind::recording;
    case Phase::preparing: return Kind::preparing;
    case Phase::idle: break;
    }
    return showIdle ? Kind::chips : Kind::none;
}

QString ModeBanner::countdownTitle(int secondsLeft)
{
    return QStringLiteral("RECORDING YOUR LOOP IN ") + QString::number(secondsLeft);
}

// Negative input counts as zero, so a countdown that has run past its end stays at 0:00. 65 gives
// 1:05 and 3725 gives 1:02:05; hours appear only when there are some, and only the parts after the
// first are padded.
QString ModeBanner::clockText(qint64 seconds)
{
    seconds = std::max<qint64>(0, seconds);
    const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

// Live and idle microphones each get a line whenever there are any. The muted line has three
// outcomes: names if something was muted, a warning if nothing was muted and nothing is live, and
// no text if nothing was muted but something is live, since the live line already says so.
ModeBanner::MicLines ModeBanner::micLines(const std::vector<std::string>& muted, const std::vector<std::string>& live,
                                          const std::vector<std::string>& idle, bool serverUnreached)
{
    MicLines lines;
    if (!live.empty())
        lines.live = QStringLiteral("MIC STILL LIVE: ") + joined(live) +
                     QStringLiteral(". Mute yourself in the call.");
    if (!muted.empty()) {
        lines.muted = QStringLiteral("Muted: ") + joined(muted);
    } else if (live.empty()) {
        // serverUnreached matters only here, where it changes the reason given. With even one
        // muted or live microphone it has no effect on the text.
        lines.mutedIsWarning = true;
        lines.muted = serverUnreached ? QStringLiteral("The sound server did not answer, so no microphone was muted. "
                                                       "Mute yourself in the call.")
                                      : QStringLiteral("No microphone was muted. Mute yourself in the call.");
    }
    if (!idle.empty())
        lines.idle = QStringLiteral("Can't be muted from here (not in use now): ") + joined(idle);
    return lines;
}

QWidget* ModeBanner::strip(const QColor& background, const QColor&)
{
    auto* frame = new QWidget(this);
    frame->setObjectName(QStringLiteral("bannerStrip"));
    // Makes the plain widget paint its style sheet background. The rule below is tied to the
    // object name so that the fill does not spread to the widgets inside the strip.
    frame->setAttribute(Qt::WA_StyledBackground, true);
    frame->setStyleSheet(
        QStringLiteral("#bannerStrip { background: %1; border-radius: 10px; }").arg(css(background)));
    return frame;
}

// Order matters: choose the kind, drop the old content, clear clock_, build, then fill the clock.
// The builders rely on kind_ being set already, as loopBanner and tick() both read it.
void ModeBanner::rebuild()
{
    kind_ = choose(pipeline_.away().isUnattended(), pipeline_.away().loopPhase().kind, showIdle_);
    if (content_) {
        // Later: the click that changed the mode may still be running inside it.
        content_->hide();
        // Losing its parent takes the old widget out of the layout at once, so the new content
        // does not share the space with it while deletion is pending.
        content_->setParent(nullptr);
        content_->deleteLater();
        content_ = nullptr;
    }
    // The old clock label lives inside the content just dropped. Left set, the pointer would have
    // tick() write to a label that is about to be deleted.
    clock_ = nullptr;
    switch (kind_) {
    case Kind::none: break;
    case Kind::unattended: content_ = unattendedBanner(); break;
    case Kind::countdown:
    case Kind::recording:
    case Kind::preparing: content_ = loopBanner(); break;
    case Kind::chips: content_ = chips(); break;
    }
    if (content_)
        layout()->addWidget(content_);
    // With Kind::none the banner hides itself entirely, so it takes no room in the surrounding
    // layout.
    setVisible(content_ != nullptr);
    // Clock labels are built empty; without this first call they would stay blank until the timer
    // fires.
    tick();
    if (clock_)
        ticker_->start();
    else
        ticker_->stop();
}

// Counts up while unattended and down while recording. Elapsed time drops the part second, while
// remaining time rounds it up.
void ModeBanner::tick()
{
    if (!clock_)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    // The start time is optional; while it is missing the label keeps the text it has.
    if (kind_ == Kind::unattended && pipeline_.away().unattendedSince())
        clock_->setText(clockText(pipeline_.away().unattendedSince()->secsTo(now)));
    else if (kind_ == Kind::recording) {
        // The end is worked out from the start time on each tick, so late or missed ticks do not
        // add up. A loop length of 10 ends 11500 ms after the start, because 1.5 seconds are
        // added.
        const QDateTime end = pipeline_.away().loopPhase().recordingStarted.addMSecs(
            qint64((pipeline_.away().loopLength() + 1.5) * 1000));
        // Adding 999 rounds up: with 200 ms left it still shows 0:01, and 0:00 appears only when
        // the end is reached. At 11500 ms left it shows 0:12.
        clock_->setText(clockText((now.msecsTo(end) + 999) / 1000));
    }
}

// Builds the red strip from top to bottom: title and clock, the reminder, up to three microphone
// lines and, in the compact form, the return button. It sets clock_, which makes rebuild() start
// the timer.
QWidget* ModeBanner::unattendedBanner()
{
    const QColor red = theme::unattendedRed();
    auto* box = strip(red, Qt::white);
    auto* column = new QVBoxLayout(box);
    const int pad = compact_ ? 10 : 14;
    column->setContentsMargins(pad, pad, pad, pad);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(symbol("moon.zzz.fill", Qt::white, 22, box));
    auto* title = text(QStringLiteral("UNATTENDED"), compact_ ? 15 : 22, QFont::Black, Qt::white, box);
    title->setObjectName(QStringLiteral("bannerTitle"));
    header->addWidget(title);
    clock_ = text(QString(), 15, QFont::Normal, Qt::white, box);
    clock_->setObjectName(QStringLiteral("bannerTimer"));
    QFont mono = clock_->font();
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    clock_->setFont(mono);
    header->addWidget(clock_);
    header->addStretch();
    auto* back = new QPushButton(QStringLiteral("I'm back"), box);
    back->setObjectName(QStringLiteral("imBack"));
    back->setToolTip(QStringLiteral("Back to your camera; your microphones go back to how they were"));
    back->setCursor(Qt::PointingHandCursor);
    back->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: white; border-radius: 8px; "
                                       "padding: 8px 18px; font-weight: 600; }")
                            .arg(red.name()));
    // Ending the unattended state can lead straight back to rebuild(), which removes this very
    // button while its click is still being handled; that is why the content is deleted later and
    // not at once.
    connect(back, &QPushButton::clicked, this, [this] { pipeline_.away().setUnattended(false); });
    // The compact form has no room for the button beside the title, so it is added below the
    // microphone lines at the end.
    if (!compact_)
        header->addWidget(back);
    column->addLayout(header);

    column->addWidget(
        text(QStringLiteral("The call sees your loop, not you."), compact_ ? 11 : 15, QFont::Normal, Qt::white, box));

    const auto lines = micLines(pipeline_.away().micsMuted(), pipeline_.away().micsLive(),
                                pipeline_.away().micsIdle(), pipeline_.away().micsUnreached());
    // A microphone that is still live gets reversed colours, red on white, to stand out from the
    // rest of the strip. The object name and the style rule belong together and must be renamed
    // together.
    if (!lines.live.isEmpty()) {
        auto* warning = new QWidget(box);
        warning->setObjectName(QStringLiteral("micLive"));
        warning->setAttribute(Qt::WA_StyledBackground, true);
        warning->setStyleSheet(QStringLiteral("#micLive { background: white; border-radius: 8px; }"));
        auto* row = new QHBoxLayout(warning);
        row->setContentsMargins(10, 6, 10, 6);
        row->addWidget(symbol("exclamationmark.triangle.fill", red, 16, warning));
        auto* words = text(lines.live, 12, QFont::DemiBold, red, warning);
        words->setWordWrap(true);
        row->addWidget(words, 1);
        column->addWidget(warning);
    }
    if (!lines.muted.isEmpty()) {
        auto* row = new QHBoxLayout;
        // The same row serves as plain news or as a warning; mutedIsWarning changes only the
        // symbol, as micLines has already chosen the words.
        row->addWidget(
            symbol(lines.mutedIsWarning ? "exclamationmark.triangle.fill" : "mic.slash.fill", Qt::white, 16, box));
        auto* words = text(lines.muted, 11, QFont::DemiBold, Qt::white, box);
        words->setObjectName(QStringLiteral("micMuted"));
        words->setWordWrap(true);
        row->addWidget(words, 1);
        column->addLayout(row);
    }
    if (!lines.idle.isEmpty()) {
        auto* words = text(lines.idle, 9, QFont::Normal, Qt::white, box);
        words->setObjectName(QStringLiteral("micIdle"));
        words->setWordWrap(true);
        column->addWidget(words);
    }
    if (compact_) {
        back->setParent(box);
        column->addWidget(back);
    }
    return box;
}

// Serves three kinds, countdown, recording and preparing, and expects kind_ to be one of them.
// Only recording sets clock_, so only then does the timer run.
QWidget* ModeBanner::loopBanner()
{
    const bool preparing = kind_ == Kind::preparing;
    // Preparing uses a nearly clear white over the window's own background, so its ink is the
    // theme's text colour. The amber is opaque and takes black in any theme.
    const QColor background = preparing ? QColor(255, 255, 255, 26) : loopAmber();
    const QColor ink = preparing ? palette().color(QPalette::WindowText) : QColor(Qt::black);
    auto* box = strip(background, ink);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(10);
    if (preparing) {
        auto* busy = new QProgressBar(box);
        // A range of 0 to 0 turns the bar into a busy indicator, for work whose length is not
        // known.
        busy->setRange(0, 0);
        busy->setMaximumWidth(60);
        busy->setMaximumHeight(10);
        busy->setTextVisible(false);
        row->addWidget(busy);
        auto* words = text(QString::fromUtf8("Preparing your loop…"), 12, QFont::Normal, ink, box);
        words->setObjectName(QStringLiteral("bannerTitle"));
        row->addWidget(words);
        row->addStretch();
        // Preparing ends here, without a clock, a hint or a Cancel button.
        return box;
    }
    const bool counting = kind_ == Kind::countdown;
    if (!counting)
        row->addWidget(symbol("record.circle.fill", Qt::black, 20, box));
    // The number of seconds is written into the title when it is built, so it changes only through
    // another rebuild and not through tick().
    auto* title = text(counting ? countdownTitle(pipeline_.away().loopPhase().secondsLeft)
                                : QStringLiteral("RECORDING YOUR LOOP"),
                       15, QFont::Black, ink, box);
    title->setObjectName(QStringLiteral("bannerTitle"));
    row->addWidget(title);
    if (!counting) {
        clock_ = text(QString(), 15, QFont::Normal, ink, box);
        clock_->setObjectName(QStringLiteral("bannerTimer"));
        row->addWidget(clock_);
    }
    if (!compact_) {
        auto* hint = text(counting ? QStringLiteral("Sit the way you sit when you're listening.")
                                   : QStringLiteral("Look at the screen. Small natural movements. Don't talk."),
                          11, QFont::Normal, ink, box);
        hint->setObjectName(QStringLiteral("bannerHint"));
        row->addWidget(hint);
    }
    row->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), box);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Offered during both countdown and recording. The banner does not change itself; it waits for
    // the phase to change and signal a rebuild.
    connect(cancel, &QPushButton::clicked, this, [this] { pipeline_.away().cancelLoopRecording(); });
    row->addWidget(cancel);
    return box;
}

// Builds the row for quiet times. The camera chip is always there, the voice chip appears while
// the voice changer is on, and the call chip while the microphone named in its tip is in use, so
// one to three chips show.
QWidget* ModeBanner::chips()
{
    auto* box = new QWidget(this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Adds an empty chip to the row and returns its inner layout for the caller to fill. The name
    // serves as both object name and style selector, so the background stays on the chip and off
    // its labels.
    auto chip = [&](const QColor& background, const QString& tip, const char* name) {
        auto* c = new QWidget(box);
        c->setObjectName(QString::fromLatin1(name));
        c->setAttribute(Qt::WA_StyledBackground, true);
        c->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 10px; }").arg(name, css(background)));
        c->setToolTip(tip);
        auto* l = new QHBoxLayout(c);
        l->setContentsMargins(14, 8, 14, 8);
        l->setSpacing(10);
        row->addWidget(c);
        return l;
    };
    const QColor ink = palette().color(QPalette::WindowText);
    const bool on = !pipeline_.sources().source().isNone();
    auto* camera = chip(QColor(255, 255, 255, 15),
                        on ? QStringLiteral("The call sees your camera.")
                           : QStringLiteral("Nothing is being sent to the call."),
                        "cameraChip");
    auto* dot = new QLabel(box);
    dot->setFixedSize(10, 10);
    // A radius of 5 on a label of 10 by 10 makes a round dot, green while a source is chosen and
    // grey otherwise.
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 5px;")
                           .arg(on ? theme::switchGreen().name() : QStringLiteral("grey")));
    camera->addWidget(dot);
    camera->addWidget(text(on ? QStringLiteral("LIVE") : QStringLiteral("CAMERA OFF"), 12, QFont::Black, ink, box));

    const bool voiceOn = voice_.mode() != voice::VoiceMode::off;
    const QString title = QString::fromStdString(voice_.title());
    if (voiceOn) {
        QColor tint = voiceRed();
        // Made mostly clear here, so the voice chip is only tinted, while the call chip below uses
        // the same red at full strength with white ink.
        tint.setAlphaF(0.22f);
        // The tip depends on installed(): without it, calls still hear the plain voice even though
        // recordings and streams use the changed one.
        auto* v = chip(tint,
                       call_.installed() ? QStringLiteral("Recordings, live streams and calls that use the Quillora "
                                                          "Microphone hear this voice.")
                                         : QStringLiteral("Recordings and live streams use this voice. Calls still "
                                                          "hear your own voice."),
                       "voiceChip");
        v->addWidget(symbol("waveform", ink, 16, box));
        v->addWidget(text(QStringLiteral("VOICE"), 12, QFont::Black, ink, box));
        v->addWidget(text(title, 12, QFont::Normal, ink, box));
    }
    // Does not depend on the voice being on. With it off the chip turns neutral and says that the
    // call hears the user's own voice; with it on, the red chip names the voice in capitals.
    if (call_.inUse()) {
        auto* c = chip(voiceOn ? voiceRed() : QColor(255, 255, 255, 15),
                       voiceOn ? QStringLiteral("A call app is using the Quillora Microphone and hears your changed "
                                                "voice.")
                               : QStringLiteral("A call app is using the Quillora Microphone. The Voice changer is "
                                                "off: it hears your own voice."),
                       "callChip");
        const QColor callInk = voiceOn ? QColor(Qt::white) : ink;
        c->addWidget(symbol("mic.fill", callInk, 16, box));
        c->addWidget(
            text(voiceOn ? QStringLiteral("CALL HEARS ") + title.toUpper() : QStringLiteral("CALL HEARS YOUR VOICE"),
                 12, QFont::Black, callInk, box));
    }
    // Takes up the spare width, so the chips stay together at the start of the row and are not
    // stretched.
    row->addStretch();
    return box;
}

}  // namespace app
