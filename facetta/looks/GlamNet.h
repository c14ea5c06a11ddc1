#pragma once
// One image-to-image face network (the glamour or the old-age look) applied live to one face.
//
// The face is cut into an upright 256x256 square, the network runs on it, and only the difference
// between its output and its input is kept. That difference is steadied from frame to frame (slow
// where the picture is still, fast where it moves, frozen during blinks), limited to the face by a
// soft mask that gives the eyes and nose their own share, and added to the picture at the look's
// strength. Frame queue only; one face's state per object.

#include "facetta/image/Img.h"

#include <QPointF>

#include <opencv2/core.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace facetta {

class Inference;

// The network itself: 256x256 BGRA crop in, 256x256 BGRA out.
class LookNetwork {
public:
    virtual ~LookNetwork() = default;
    virtual bool takesMasculine() const = 0;
    // `masculine` is given only when the network takes it. False when the run fails or its output
    // is not a 256x256 picture.
    virtual bool run(const cv::Mat& crop, std::optional<float> masculine, cv::Mat& out) = 0;
};

// A look network from an ONNX file through `Inference`. None (and one log line) when the file is
// missing, unreadable or not a network of this contract.
std::unique_ptr<LookNetwork> loadLookNetwork(const std::filesystem::path& folder, const std::string& file);

// Which processors `QV_GLAM_DEVICE` asks for; every choice runs on OpenCV's CPU target here.
enum class GlamDevice { all, cpu, gpu, ane };
GlamDevice glamDeviceFromEnvironment();

class GlamNet {
public:
    static constexpr int side = 256;

    // `eyeShare` absent: the switch QV_GLAM_EYES (0.5). None when `network` is none.
    static std::unique_ptr<GlamNet> make(std::unique_ptr<LookNetwork> network, std::optional<double> eyeShare,
                                         double noseShare);

    // Adds the network's change to `picture` in place at `strength` (limited to 1) for the face of
    // the mesh points (at least 467; x, y in picture pixels, y up). `now` is the clock in seconds.
    // False when the picture was left unchanged.
    bool apply(image::Img& picture, std::span<const QPointF> mesh, bool masculine, double strength, double now);

    double lastMs() const { return lastMs_; }
    bool takesMasculine() const { return network_->takesMasculine(); }
    double eyeShare() const { return eyeShare_; }
    double noseShare() const { return noseShare_; }

    // Where the debug lines go (standard output unless replaced).
    std::function<void(const std::string&)> debugOut;

    // Read by tests: the steadied difference (R, G, B, 1 per pixel, rows of the crop) and the resting
    // eye opening.
    const std::vector<float>& steady() const { return steady_; }
    double openRest() const { return openRest_; }
    int holdLeft() const { return holdLeft_; }

private:
    GlamNet(std::unique_ptr<LookNetwork> network, double eyeShare, double noseShare);
    struct Geom {
        QPointF c;
        double e = 0, roll = 0;
    };
    void drawMask(const cv::Matx23d& T, std::span<const QPointF> mesh);
    void writeDebug(double blinkShut);

    std::unique_ptr<LookNetwork> network_;
    double eyeShare_, noseShare_;
    bool debug_;
    cv::Mat crop_, out_, mask_;
    std::vector<std::uint8_t> prevX_;
    std::vector<float> steady_, prevRaw_;
    double lastMs_ = 0, lastRun_ = 0, openRest_ = 0;
    int holdLeft_ = 0, blinkTail_ = 0;
    std::optional<Geom> geom_;
    struct {
        double raw = 0, steady = 0, size = 0, move = 0;
        int frames = 0;
    } dbg_;
    struct {
        int frames = 0;
        double steady = 0;
        int otherFrames = 0;
        double other = 0;
    } dbgBlink_;
};

}  // namespace facetta
