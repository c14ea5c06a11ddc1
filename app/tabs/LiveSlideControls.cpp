/*
 * Builds the control block for the live slide and keeps it in step with the Pipeline. refresh()
 * looks up the selected background among the slides, derives the mode from it and shows the row
 * that fits. For a video it also starts a timer that has tick() update the slider and clock.
 * Clicks and drags go straight to the slides or the sound mix, whose change signals lead back into
 * refresh(), so the widgets hold no playback state of their own. The exception is scrubbing_,
 * which overrides the reported position while the slider is dragged.
 */
#include "app/tabs/LiveSlideControls.h"

#include "app/tabs/WindowSheets.h"

#include "app/tabs/GreenSwitch.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PresenterSlides.h"
#include "pipeline/SoundMix.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app::tabs {

// Minutes are not split into hours: 125.7 is floored to 125 and gives "2:05", while 3600 gives
// "60:00". Negative values, NaN, infinities and anything under one second leave whole at 0.
QString slideClock(double seconds)
{
    long long whole = 0;
    // The finite test comes first, and the cap at 9e15 keeps the cast in range, since converting a
    // double too large for long long is undefined.
    if (std::isfinite(seconds) && seconds >= 1)
        whole = seconds >= 9e15 ? 9'000'000'000'000'000LL : static_cast<long long>(std::floor(seconds));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// Creates all widgets and the timer before the closing refresh(), which uses nearly every one of
// them. The three rows are stacked in one column, and refresh() alone decides which are visible.
LiveSlideControls::LiveSlideControls(pipeline::Pipeline& pipeline, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
{
    setObjectName(QStringLiteral("liveSlideControls"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    line_ = new QLabel(this);
    line_->setObjectName(QStringLiteral("liveSlideLine"));
    line_->setWordWrap(true);
    line_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(line_);

    transport_ = new QWidget(this);
    auto* controls = new QVBoxLayout(transport_);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    back_ = new QToolButton(transport_);
    back_->setIcon(style()->standardIcon(QStyle::SP_MediaSkipBackward));
    back_->setToolTip(QStringLiteral("Back to the start"));
    back_->setAccessibleName(QStringLiteral("Back to the start"));
    row->addWidget(back_);
    play_ = new QPushButton(transport_);
    play_->setDefault(true);
    play_->setFixedWidth(34);
    row->addWidget(play_);
    scrub_ = new QSlider(Qt::Horizontal, transport_);
    scrub_->setMinimumWidth(100);
    scrub_->setMaximumWidth(320);
    row->addWidget(scrub_, 1);
    clock_ = new QLabel(transport_);
    QFont fixed = clock_->font();
    fixed.setFamily(QStringLiteral("monospace"));
    fixed.setStyleHint(QFont::TypeWriter);
    clock_->setFont(fixed);
    clock_->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(clock_);
    controls->addLayout(row);

    auto* options = new QHBoxLayout;
    options->setSpacing(14);
    loop_ = new GreenSwitch(QStringLiteral("Loop"), transport_);
    loop_->setToolTip(QStringLiteral("Start again at the end. Off: it holds its last picture."));
    options->addWidget(loop_);
    advance_ = new GreenSwitch(QStringLiteral("Advance"), transport_);
    advance_->setToolTip(
        QStringLiteral("At the end, go to the next number. The last one holds (or loops with Loop on)."));
    options->addWidget(advance_);
    sound_ = new QWidget(transport_);
    auto* soundRow = new QHBoxLayout(sound_);
    soundRow->setContentsMargins(0, 0, 0, 0);
    soundRow->setSpacing(6);
    speaker_ = new QLabel(sound_);
    speaker_->setFixedWidth(20);
    soundRow->addWidget(speaker_);
    volume_ = new QSlider(Qt::Horizontal, sound_);
    // Whole percent; the sound mix works with fractions, so values are divided by 100 on the way
    // out and multiplied on the way in.
    volume_->setRange(0, 100);
    volume_->setFixedWidth(110);
    volume_->setToolTip(
        QStringLiteral("The slide's sound: what you hear and what goes out. Also in the Mixer as Background."));
    soundRow->addWidget(volume_);
    options->addWidget(sound_);
    options->addStretch(1);
    controls->addLayout(options);
    column->addWidget(transport_);

    // A live window: its name and its crop.
    windowRow_ = new QWidget(this);
    auto* windowRow = new QHBoxLayout(windowRow_);
    windowRow->setContentsMargins(0, 0, 0, 0);
    windowRow->setSpacing(10);
    windowLine_ = new QLabel(windowRow_);
    windowLine_->setObjectName(QStringLiteral("liveWindowLine"));
    windowLine_->setForegroundRole(QPalette::PlaceholderText);
    windowRow->addWidget(windowLine_);
    crop_ = new QPushButton(QStringLiteral("Crop…"), windowRow_);
    crop_->setObjectName(QStringLiteral("liveWindowCrop"));
    windowRow->addWidget(crop_);
    windowRow->addStretch(1);
    column->addWidget(windowRow_);
    // liveID_ is the slide found by the last refresh(), empty when the selected background is no
    // slide. sheets_ stays null until setWindowSheets() is called, and the click does nothing
    // then.
    connect(crop_, &QPushButton::clicked, this, [this] {
        if (sheets_ && !liveID_.empty())
            sheets_->openCrop(liveID_);
    });

    connect(back_, &QToolButton::clicked, this, [this] {
        pipeline_.slides().slideBackToStart();
        refresh();
    });
    connect(play_, &QPushButton::clicked, this, [this] {
        pipeline_.slides().toggleSlidePlayback();
        refresh();
    });
    // sliderMoved comes from the user's drag, not from the setValue() in tick(), so following the
    // playback never causes a seek. A value of 1234 becomes 12.34 seconds.
    connect(scrub_, &QSlider::sliderMoved, this, [this](int value) {
        scrubbing_ = value / kScale;
        pipeline_.slides().seekBackground(*scrubbing_);
        tick();
    });
    // Dropping the dragged time hands the display back to the playback; the slider is no longer
    // down here, so tick() can move the handle again.
    connect(scrub_, &QSlider::sliderReleased, this, [this] {
        scrubbing_.reset();
        tick();
    });
    connect(loop_, &GreenSwitch::toggled, &pipeline_.slides(), &pipeline::PresenterSlides::setSlideLoop);
    connect(advance_, &GreenSwitch::toggled, &pipeline_.slides(), &pipeline::PresenterSlides::setSlideAdvance);
    // valueChanged also fires on programmatic changes, which is why refresh() blocks this slider
    // while setting it. A value of 37 is sent as 0.37.
    connect(volume_, &QSlider::valueChanged, this, [this](int value) {
        // The slide's own volume while presenting; the plain background's otherwise.
        if (pipeline_.slides().presenter())
            pipeline_.sound().setSlideVolume(value / 100.0);
        else
            pipeline_.sound().setPlainBgVolume(value / 100.0);
    });

    // Only created here; refresh() starts it for a video and stops it in every other mode.
    timer_ = new QTimer(this);
    timer_->setInterval(250);
    connect(timer_, &QTimer::timeout, this, &LiveSlideControls::tick);

    connect(&pipeline_, &pipeline::Pipeline::selectedBackgroundChanged, this, &LiveSlideControls::refresh);
    for (auto signal :
         {&pipeline::PresenterSlides::presenterSlidesChanged, &pipeline::PresenterSlides::backgroundsChanged,
          &pipeline::PresenterSlides::bgPausedChanged, &pipeline::PresenterSlides::bgHasSoundChanged,
          &pipeline::PresenterSlides::slideLoopChanged, &pipeline::PresenterSlides::slideAdvanceChanged,
          &pipeline::PresenterSlides::presenterChanged, &pipeline::PresenterSlides::bgPlayerChanged})
        connect(&pipeline_.slides(), signal, this, &LiveSlideControls::refresh);
    for (auto signal : {&pipeline::SoundMix::slideVolumeChanged, &pipeline::SoundMix::plainBgVolumeChanged})
        connect(&pipeline_.sound(), signal, this, &LiveSlideControls::refresh);
    refresh();
}

// Recomputes everything from the Pipeline, so it can be called at any time and in any order with
// the signals.
void LiveSlideControls::refresh()
{
    // The iterator found below points into this local list, so the id is copied into liveID_ for
    // clicks that come later.
    const auto slides = pipeline_.slides().slideBackgrounds();
    const std::string& live = pipeline_.selectedBackground();
    const auto at = std::find_if(slides.begin(), slides.end(), [&](const auto& s) { return s.id == live; });
    liveID_ = at != slides.end() ? at->id : std::string();
    // Video is tested before window, so an entry with both counts as a video. Without a match,
    // empty means there are no slides at all, and none means something other than a slide is live;
    // in none all three rows are hidden.
    if (at != slides.end() && at->isVideo)
        mode_ = Mode::video;
    else if (at != slides.end() && at->window)
        mode_ = Mode::window;
    else if (at != slides.end())
        mode_ = Mode::picture;
    else if (slides.empty())
        mode_ = Mode::empty;
    else
        mode_ = Mode::none;

    transport_->setVisible(mode_ == Mode::video);
    windowRow_->setVisible(mode_ == Mode::window);
    // This mode implies that a slide was found, so at can be dereferenced. Numbers count from 1:
    // the slide at index 0 is "Number 1".
    if (mode_ == Mode::window)
        windowLine_->setText(QStringLiteral("Number %1: %2, live.")
                                 .arg(int(at - slides.begin()) + 1)
                                 .arg(QString::fromStdString(at->window->app)));
    line_->setVisible(mode_ == Mode::picture || mode_ == Mode::empty);
    if (mode_ == Mode::picture)
        line_->setText(QStringLiteral("Number %1: a picture. It stays until you pick another number.")
                           .arg(int(at - slides.begin()) + 1));
    else if (mode_ == Mode::empty)
        line_->setText(QStringLiteral("Add the pictures, videos or windows you'll present, in order."));
    // Leaving the video ends the polling and forgets a drag in progress; otherwise its time would
    // be shown for the next video.
    if (mode_ != Mode::video) {
        timer_->stop();
        scrubbing_.reset();
        return;
    }
    {
        // Without the blockers, setting the widgets could be reported as a user's change and
        // written back. A volume of 0.374 shows as 37, for example, and would return as 0.37.
        const QSignalBlocker a(loop_), b(advance_), c(volume_);
        loop_->setOn(pipeline_.slides().slideLoop());
        advance_->setOn(pipeline_.slides().slideAdvance());
        volume_->setValue(int(std::lround(pipeline_.sound().backgroundVolume() * 100)));
    }
    sound_->setVisible(pipeline_.slides().bgHasSound());
    speaker_->setPixmap(style()
                            ->standardIcon(pipeline_.sound().backgroundVolume() == 0 ? QStyle::SP_MediaVolumeMuted
                                                                                     : QStyle::SP_MediaVolume)
                            .pixmap(16, 16));
    // The button shows what a click will do, not the current state: the play icon while paused,
    // the pause icon while running.
    const bool paused = pipeline_.slides().bgPaused();
    play_->setIcon(style()->standardIcon(paused ? QStyle::SP_MediaPlay : QStyle::SP_MediaPause));
    play_->setToolTip(paused ? QStringLiteral("Play") : QStringLiteral("Pause"));
    play_->setAccessibleName(play_->toolTip());
    // Starting a running timer would restart its interval, so frequent refreshes could keep
    // putting off the next tick.
    if (!timer_->isActive())
        timer_->start();
    tick();
}

// Updates the slider and clock from the current playback. The pair holds the duration first, then
// the position; without a playback both are 0 and the clock reads "0:00 / 0:00".
void LiveSlideControls::tick()
{
    const auto playback = pipeline_.slides().backgroundPlayback().value_or(std::pair{0.0, 0.0});
    const double duration = playback.first, position = playback.second;
    const double shown = scrubbing_.value_or(position);
    {
        const QSignalBlocker block(scrub_);
        // The floor of 0.1 seconds keeps the range at 0 to 10 when the duration is 0 or NaN, so
        // the slider never has an empty range. A duration of 12.34 gives 0 to 1234.
        scrub_->setRange(0, int(std::lround(std::max(0.1, duration) * kScale)));
        // A held handle belongs to the user; moving it here would pull it away four times a
        // second.
        if (!scrub_->isSliderDown())
            scrub_->setValue(int(std::lround(shown * kScale)));
    }
    clock_->setText(slideClock(shown) + QStringLiteral(" / ") + slideClock(duration));
}

}  // namespace app::tabs
