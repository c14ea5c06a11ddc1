/*
 * Keeps window picks as files and runs at most one live capture for the selected one. start builds
 * the capture with three callbacks: pictures go into newest_, sentences into the status line and
 * windowProblem_, and a window found again into its file. The frame queue collects pictures with
 * takeNewPicture. mutex_ guards generation_ and newest_, and each start or stop raises the number
 * so that callbacks of an earlier capture are ignored.
 */
#include "pipeline/WindowBackgrounds.h"

#include "pipeline/Pipeline.h"
#include "pipeline/PresenterSlides.h"
#include "platform/DispatchQueue.h"
#include "presenter/SlideFiles.h"

#include <QImage>
#include <QPointer>
#include <QUuid>

#include <filesystem>
#include <system_error>

namespace pipeline {

namespace fs = std::filesystem;

WindowBackgrounds::WindowBackgrounds(Pipeline& pipeline)
    : pipeline_(pipeline)
{
}

WindowBackgrounds::~WindowBackgrounds()
{
    // Members are destroyed in reverse order, so mutex_ and newest_ would be gone before
    // windowBG_, whose picture callback uses them; this ends the capture first.
    stop();
}

capture::WindowSource& WindowBackgrounds::source()
{
    return *sharedSource();
}

std::shared_ptr<capture::WindowSource> WindowBackgrounds::sharedSource()
{
    if (!source_)
        source_ = capture::makeWindowSource();
    return source_;
}

void WindowBackgrounds::setSource(std::shared_ptr<capture::WindowSource> source)
{
    // A capture already running was given the earlier source; the new one serves from the next
    // start on.
    source_ = std::move(source);
}

std::optional<std::string> WindowBackgrounds::addWindowBackground(const capture::WindowPick& pick, const QImage* tile)
{
    const fs::path folder = pipeline_.backgroundsDir();
    const std::string name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    const std::string id = name + ".window";
    std::error_code ec;
    // The error code keeps this from throwing; whether the pick could be saved is judged by the
    // write below.
    fs::create_directories(folder, ec);
    std::string problem;
    if (!presenter::writeWindowFile(folder / id, pick, &problem)) {
        pipeline_.setStatus(QString::fromStdString("Couldn't save that window: " + problem));
        return std::nullopt;
    }
    // The tile picture is a help, not a need: a failure to write it is let go.
    if (tile && !tile->isNull())
        tile->scaledToWidth(240, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB32)
            .save(QString::fromStdString((folder / (name + ".jpg")).string()), "JPG", 85);
    pipeline_.slides().reloadBackgrounds();
    pipeline_.selectBackground(id, false);
    return id;
}

void WindowBackgrounds::setWindowCrop(const std::string& id, std::optional<QRectF> crop)
{
    const PresenterSlides::SavedBackground* entry = pipeline_.slides().findBackground(id);
    if (!entry || !entry->window)
        return;
    // Changed as a copy: the new crop reaches the list through the file and the reload. A `crop`
    // of none removes the stored one.
    capture::WindowPick pick = *entry->window;
    pick.crop = crop;
    presenter::writeWindowFile(entry->url, pick);  // a failed write keeps the old crop for next time
    pipeline_.slides().reloadBackgrounds();
    if (pipeline_.selectedBackground() == id && windowBG_)
        windowBG_->setCrop(crop);
}

void WindowBackgrounds::start(const std::string& id, const capture::WindowPick& pick)
{
    // With generation_ at 0, stop() makes it 1 and the block below 2; the next stop() makes it 3,
    // so callbacks holding 2 no longer match.
    stop();
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        generation = ++generation_;
    }
    const fs::path file = pipeline_.backgroundsDir() / id;
    QPointer<WindowBackgrounds> self(this);
    // The sentences and the window found come on the main thread; the current capture is told from
    // an older one by its generation.
    auto current = [self, generation] {
        if (!self)
            return false;
        std::lock_guard lock(self->mutex_);
        return self->generation_ == generation;
    };
    windowBG_ = std::make_unique<capture::WindowBackground>(
        pick,
        [this, generation](platform::PixelBufferRef picture) {
            std::lock_guard lock(mutex_);
            if (generation_ == generation)
                newest_ = std::move(picture);
        },
        [self, current](const std::string& text) {
            if (!current())
                return;
            self->pipeline_.setStatus(QString::fromStdString(text));
            // Only the start of the sentence counts: "Showing Notes" clears the problem, while any
            // other text becomes the problem.
            self->setProblem(text.rfind("Showing ", 0) == 0 ? std::nullopt : std::optional<std::string>(text));
        },
        [current, file](const capture::WindowPick& found) {
            if (current())
                presenter::writeWindowFile(file, found);  // a failed write finds it again next time
        },
        sharedSource());
}

void WindowBackgrounds::stop()
{
    {
        // Raising the number first shuts out pictures still on their way. The lock ends before the
        // capture is stopped, since the picture callback takes the same mutex.
        std::lock_guard lock(mutex_);
        ++generation_;
        newest_.reset();
    }
    if (windowBG_) {
        windowBG_->stop();
        windowBG_.reset();
    }
    setProblem(std::nullopt);
}

platform::PixelBufferRef WindowBackgrounds::takeNewPicture()
{
    platform::PixelBufferRef picture;
    {
        std::lock_guard lock(mutex_);
        picture = std::move(newest_);
        newest_.reset();
    }
    // Changed outside the lock, as only the frame queue uses shownQ_. With nothing new it goes on
    // holding the last picture taken.
    if (picture)
        shownQ_ = picture;
    return picture;
}

void WindowBackgrounds::setProblem(std::optional<std::string> problem)
{
    if (problem == windowProblem_)
        return;
    windowProblem_ = std::move(problem);
    emit windowProblemChanged();
}

}  // namespace pipeline
