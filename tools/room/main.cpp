// facetta-room IN.mp4 OUT.mp4 (--blur | --background PICTURE | --key green|blue|auto [--blur | --background PICTURE])
//
// Runs the room stages of the face-filter engine on every frame of a clip, offline: the person
// mask (or a colour key), then background replacement or blur, and writes the result, so the stages
// can be watched on a real clip. Reading and writing go through OpenCV's FFmpeg back end.

#include "facetta/room/BackgroundReplacement.h"
#include "facetta/room/ColourKeying.h"
#include "facetta/room/Segmentation.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace {

int usage(const std::string& problem)
{
    if (!problem.empty())
        std::cerr << "facetta-room: " << problem << "\n";
    std::cerr << "usage: facetta-room IN.mp4 OUT.mp4 (--blur | --background PICTURE | --key green|blue|auto "
                 "[--blur | --background PICTURE])\n";
    return 2;
}

facetta::image::Img bgraOf(const cv::Mat& bgr, cv::Mat& store)
{
    cv::cvtColor(bgr, store, cv::COLOR_BGR2BGRA);
    return facetta::image::Img::wrap(store);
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
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--blur")
            blur = true;
        else if (a == "--background" && i + 1 < argc)
            picturePath = argv[++i];
        else if (a == "--key" && i + 1 < argc) {
            key = fromText<ScreenColor>(argv[++i]);
            if (!key)
                return usage(std::string("unknown screen colour \"") + argv[i] + "\" (green, blue or auto)");
        } else
            return usage("unknown option \"" + a + "\"");
    }
    if (!blur && !picturePath && !key)
        return usage("choose --blur, --background or --key");
    if (blur && picturePath)
        return usage("choose either --blur or --background");

    cv::VideoCapture reader(in, cv::CAP_FFMPEG);
    if (!reader.isOpened()) {
        std::cerr << "facetta-room: can't read the clip \"" << in << "\"\n";
        return 1;
    }
    const int W = static_cast<int>(reader.get(cv::CAP_PROP_FRAME_WIDTH));
    const int H = static_cast<int>(reader.get(cv::CAP_PROP_FRAME_HEIGHT));
    double fps = reader.get(cv::CAP_PROP_FPS);
    if (!(fps > 0))
        fps = 30;

    cv::Mat pictureStore;
    image::Img picture;
    if (picturePath) {
        const cv::Mat p = cv::imread(*picturePath, cv::IMREAD_COLOR);
        if (p.empty()) {
            std::cerr << "facetta-room: can't read the picture \"" << *picturePath << "\"\n";
            return 1;
        }
        picture = bgraOf(p, pictureStore);
    }
    image::Img black;
    if (key && !picturePath && !blur) {  // a key alone shows the person over black
        black = image::Img::clear(cv::Rect(0, 0, W, H));
        black.px.setTo(cv::Scalar(0, 0, 0, 255));
    }

    cv::VideoWriter writer;
    for (const char* codec : {"avc1", "mp4v"}) {
        writer.open(out, cv::CAP_FFMPEG, cv::VideoWriter::fourcc(codec[0], codec[1], codec[2], codec[3]), fps,
                    cv::Size(W, H));
        if (writer.isOpened())
            break;
    }
    if (!writer.isOpened()) {
        std::cerr << "facetta-room: can't write the clip \"" << out << "\"\n";
        return 1;
    }

    Segmentation& segmentation = Segmentation::shared();
    ColourKeying keying;
    BackgroundStage stage;
    RoomSettings settings;
    settings.blurBackground = blur;
    if (picturePath)
        settings.background = &picture;
    else if (!black.empty())
        settings.background = &black;
    std::optional<cv::Vec3d> screenRGB;

    cv::Mat bgr, bgraStore, outBgr;
    std::int64_t frameIndex = 0, keyed = 0, masked = 0, bare = 0;
    double maskMs = 0, stageMs = 0;
    using Clock = std::chrono::steady_clock;
    while (reader.read(bgr)) {
        const image::Img frame = bgraOf(bgr, bgraStore);
        const auto t0 = Clock::now();
        std::optional<image::Img> mask;
        image::Img working = frame;
        if (key) {
            if (auto k = keying.keyScreen(frame, frame, frameIndex, *key, 0.5, screenRGB)) {
                mask = k->mask;
                working = k->picture;
                ++keyed;
            }
        }
        if (!mask) {
            if (auto m = segmentation.personMask(bgraStore)) {
                mask = m->mask;
                ++masked;
            }
        }
        const auto t1 = Clock::now();
        image::Img result = working;
        if (mask)
            result = stage.replaceBackground(working, *mask, std::nullopt, true, settings);
        else
            ++bare;
        const auto t2 = Clock::now();
        maskMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        stageMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
        cv::cvtColor(result.px, outBgr, cv::COLOR_BGRA2BGR);
        writer.write(outBgr);
        ++frameIndex;
    }
    if (frameIndex == 0) {
        std::cerr << "facetta-room: the clip \"" << in << "\" has no pictures\n";
        return 1;
    }
    if (auto problem = segmentation.problem())
        std::cerr << "facetta-room: " << *problem << "\n";
    std::printf("%lld frames: %lld keyed, %lld masked, %lld without a mask; mask %.1f ms, background %.1f ms per frame\n",
                static_cast<long long>(frameIndex), static_cast<long long>(keyed), static_cast<long long>(masked),
                static_cast<long long>(bare), maskMs / frameIndex, stageMs / frameIndex);
    return 0;
}
