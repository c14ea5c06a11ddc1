#pragma once
// The Pipeline's window backgrounds: the ".window" files of the Backgrounds folder and the one live
// capture of the selected window (`windowBG`). It writes new picks with their tile pictures, stores
// crops and the windows found again, puts the capture's sentences into the status line (keeping the
// last problem), and holds the newest picture for the frame queue. Main thread, except
// `takeNewPicture` (frame queue) and the capture's picture callback (capture queue).

#include "capture/WindowBackground.h"
#include "capture/WindowPick.h"
#include "platform/PixelBuffer.h"

#include <QObject>
#include <QRectF>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QImage;

namespace pipeline {

class Pipeline;

class WindowBackgrounds : public QObject {
    Q_OBJECT
public:
    explicit WindowBackgrounds(Pipeline& pipeline);
    ~WindowBackgrounds() override;

    // The window system's capture back end, made on first use (tests give their own first).
    capture::WindowSource& source();
    std::shared_ptr<capture::WindowSource> sharedSource();
    void setSource(std::shared_ptr<capture::WindowSource> source);

    // Writes `pick` as a new ".window" file with `tile` (may be null) as its picture beside it, lists
    // it and selects it; its id, or none with "Couldn't save that window: ..." in the status line.
    std::optional<std::string> addWindowBackground(const capture::WindowPick& pick, const QImage* tile);
    // Stores the crop of window background `id` and applies it when that window is showing.
    void setWindowCrop(const std::string& id, std::optional<QRectF> crop);

    // The last sentence of the live capture that was not "Showing ...", none while all is well.
    const std::optional<std::string>& windowProblem() const { return windowProblem_; }
    // The live capture, if a window is the background.
    const capture::WindowBackground* live() const { return windowBG_.get(); }

    // The Pipeline's: a window background was selected / another background was.
    void start(const std::string& id, const capture::WindowPick& pick);
    void stop();

    // Frame queue: the picture that arrived since the last call, or none. The last one taken is held
    // here, so the engine may keep reading its pixels until the next one replaces it.
    platform::PixelBufferRef takeNewPicture();

signals:
    void windowProblemChanged();

private:
    void setProblem(std::optional<std::string> problem);

    Pipeline& pipeline_;
    std::shared_ptr<capture::WindowSource> source_;
    std::unique_ptr<capture::WindowBackground> windowBG_;
    std::optional<std::string> windowProblem_;

    // Pictures cross from the capture queue to the frame queue here; `generation` tells a stopped
    // capture's late pictures from the current one's.
    std::mutex mutex_;
    std::uint64_t generation_ = 0;
    platform::PixelBufferRef newest_;
    platform::PixelBufferRef shownQ_;  // frame queue only
};

}  // namespace pipeline
