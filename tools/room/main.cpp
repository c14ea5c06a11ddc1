// facetta-room IN.mp4 OUT.mp4 (--blur | --background PICTURE | --key green|blue|auto [--blur | --background PICTURE])
//
// Runs the room stages of the face-filter engine on every frame of a clip, offline: the person
// mask (or a colour key), then background replacement or blur, and writes the result, so the stages
// can be watched on a real clip. A damaged input is read past its damage; the tool then says what was
// left out and ends with a non-zero status.

#include "tools/clip/ClipIO.h"

#include "facetta/image/PictureFile.h"
#include "facetta/room/BackgroundReplacement.h"
#include "facetta/room/ColourKeying.h"
#include "facetta/room/Segmentation.h"

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace {

// Prints the problem, when there is one, above the usage line and returns 2, so main can end with
// "return usage(...)". Status 1 is kept for failures in the work itself.
int usage(const std::string& problem)
{
    if (!problem.empty())
        std::cerr << "facetta-room: " << problem << "\n";
    std::cerr << "usage: facetta-room IN.mp4 OUT.mp4 (--blur | --background PICTURE | --key green|blue|auto "
                 "[--blur | --background PICTURE])\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace facetta;
    if (argc < 4)
        return usage("");
    const std::string in = argv[1], out = argv[2];
    bool blur = false;
    std::optional<std::string> picturePath;
    std::optional<ScreenColor> key;
    // An option with a value steps i past that value itself. When such an option comes last, its i
    // + 1 < argc test fails and it ends up in the "unknown option" branch.
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--blur")
            blur = true;
        else if (a == "--background" && i + 1 < argc)
            picturePath = argv[++i];
        else if (a == "--key" && i + 1 < argc) {
            // The increment happens here, so argv[i] in the message below is already the rejected
            // value, not "--key".
            key = fromText<ScreenColor>(argv[++i]);
            if (!key)
                return usage(std::string("unknown screen colour \"") + argv[i] + "\" (green, blue or auto)");
        } else
            return usage("unknown option \"" + a + "\"");
    }
    if (!blur && !picturePath && !key)
        return usage("choose --blur, --background or --key");
    // A key may stand alone or go with one of the two, but blur and picture exclude each other.
    if (blur && picturePath)
        return usage("choose either --blur or --background");

    // Held in an optional so that it can be built inside the try block and still be there after
    // the loop, where inputProblem needs it.
    std::optional<cliptool::ClipReader> reader;
    try {
        reader.emplace(in);
    } catch (const std::exception& e) {
        std::cerr << "facetta-room: " << e.what() << "\n";
        return 1;
    }
    const int W = reader->width(), H = reader->height();

    image::Img picture;
    if (picturePath) {
        std::string problem;
        auto read = image::readPicture(*picturePath, &problem);
        if (!read) {
            std::cerr << "facetta-room: " << problem << "\n";
            return 1;
        }
        picture = std::move(*read);
    }
    image::Img black;
    if (key && !picturePath && !blur) {  // a key alone shows the person over black
        black = image::Img::clear(cv::Rect(0, 0, W, H));
        black.px.setTo(cv::Scalar(0, 0, 0, 255));
    }

    Segmentation& segmentation = Segmentation::shared();
    ColourKeying keying;
    BackgroundStage stage;
    RoomSettings settings;
    settings.blurBackground = blur;
    // The settings keep only an address, so picture and black are declared in main's own scope and
    // must stay alive and in place until the last frame is done.
    if (picturePath)
        settings.background = &picture;
    else if (!black.empty())
        settings.background = &black;
    // Declared outside the loop so that the same object goes into keyScreen for every frame.
    std::optional<cv::Vec3d> screenRGB;

    std::int64_t frameIndex = 0, keyed = 0, masked = 0, bare = 0;
    double maskMs = 0, stageMs = 0;
    using Clock = std::chrono::steady_clock;
    try {
        cliptool::ClipWriter writer(out, W, H, reader->fps());
        auto output = platform::PixelBuffer::create(W, H);
        if (!output)
            throw std::runtime_error("out of memory for a frame");
        // A view on the output buffer's own memory, with its row stride. The copyTo below lands in
        // that buffer only while the result is W × H with four 8-bit channels; for another size or
        // type OpenCV would allocate new memory and leave the buffer as it was.
        cv::Mat outputView(H, W, CV_8UC4, output->data(), output->bytesPerRow());
        while (auto buffer = reader->next()) {
            // Also only a view: the pixels belong to buffer, which lives for this one turn of the
            // loop.
            cv::Mat bgra(buffer->height(), buffer->width(), CV_8UC4, buffer->data(), buffer->bytesPerRow());
            const image::Img frame = image::Img::wrap(bgra);
            const auto t0 = Clock::now();
            std::optional<image::Img> mask;
            image::Img working = frame;
            if (key) {
                // The key is tried first. When it gives nothing for this frame, mask stays empty
                // and working stays the plain frame, so the person mask below takes over.
                if (auto k = keying.keyScreen(frame, frame, frameIndex, *key, 0.5, screenRGB)) {
                    mask = k->mask;
                    working = k->picture;
                    ++keyed;
                }
            }
            // Skipped for a keyed frame, so a frame counts as keyed or masked but not both, and
            // keyed + masked + bare equals frameIndex.
            if (!mask) {
                if (auto m = segmentation.personMask(bgra)) {
                    mask = m->mask;
                    ++masked;
                }
            }
            const auto t1 = Clock::now();
            // With no mask at all, the frame goes to the output unchanged.
            image::Img result = working;
            if (mask)
                result = stage.replaceBackground(working, *mask, std::nullopt, true, settings);
            else
                ++bare;
            const auto t2 = Clock::now();
            // The mask time covers both the key attempt and the person mask. Reading, copying to
            // the output and writing fall outside both sums.
            maskMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
            stageMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
            result.px.copyTo(outputView);
            writer.write(*output);
            ++frameIndex;
        }
        writer.finish();
    } catch (const std::exception& e) {
        std::cerr << "facetta-room: " << e.what() << "\n";
        return 1;
    }
    // Must come before the averages below, which divide by frameIndex.
    if (frameIndex == 0) {
        std::cerr << "facetta-room: the clip \"" << in << "\" has no pictures\n";
        return 1;
    }
    // Reported only: a segmentation problem does not change the exit status.
    if (auto problem = segmentation.problem())
        std::cerr << "facetta-room: " << *problem << "\n";
    std::printf(
        "%lld frames: %lld keyed, %lld masked, %lld without a mask; mask %.1f ms, background %.1f ms per frame\n",
        static_cast<long long>(frameIndex), static_cast<long long>(keyed), static_cast<long long>(masked),
        static_cast<long long>(bare), maskMs / frameIndex, stageMs / frameIndex);
    // Asked last, so a damaged input still leaves a finished output and its statistics before the
    // tool returns 1.
    if (auto problem = cliptool::inputProblem(*reader, in, out, frameIndex)) {
        std::cerr << "facetta-room: " << *problem << "\n";
        return 1;
    }
    return 0;
}
