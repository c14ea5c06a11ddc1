#pragma once
// A custom face: the face effect made from one of the user's photos. The head of the person in the
// picture, cut out along the jaw and widened by the hair, becomes a still body picture that the
// photo-body stage draws in place of the wearer's face, with the wearer's eyes and mouth animated on
// it (facetta/looks/PhotoFeatures.h: `body.eyes`, `body.mouthSeam`, `body.mouthCorners`, ...).
//
// `load` reads a picture file; `remake` makes the body again for other neck and hair amounts from the
// kept picture, face and jaw, with no decoding and no face search. Both depend only on their
// arguments and run on any thread; the value is never changed after it is made.
//
// Coordinates: picture pixels of the thumbnail (at most 1024 on the longer side), origin bottom-left,
// y up; the body layout is in fractions from the top-left, as every body layout.

#include "facetta/faces/Face.h"
#include "facetta/faces/FaceTracker.h"
#include "facetta/image/Img.h"
#include "facetta/wearables/Body.h"

#include <QImage>
#include <QPointF>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace facetta {

// The error `CustomFace::load` throws: "Couldn't read that picture." (domain "Facetta", code 2).
class CustomFaceError : public std::runtime_error {
public:
    CustomFaceError()
        : std::runtime_error("Couldn't read that picture.")
    {
    }
    static constexpr const char* domain = "Facetta";
    static constexpr int code = 2;
};

// What a custom face needs of the face finder and the person segmentation on a still picture (an 8-bit
// BGRA picture, rows top first). The defaults run the shipped networks; tests give their own.
struct StillAnalysis {
    // Faces found with their landmarks (normalised to the picture, y up); empty when none or failed.
    std::function<std::vector<FaceObservation>(const cv::Mat& bgra)> faces;
    // The person mask (CV_8UC1, any size covering the picture), none on failure.
    std::function<std::optional<cv::Mat>(const cv::Mat& bgra)> personMask;

    // BlazeFace and the face mesh for faces, the `selfie` network for the mask, from the model folder.
    static const StillAnalysis& shipped();
};

class CustomFace {
public:
    Body body;
    bool faceFound = false;
    QImage preview;  // the body picture, 8-bit premultiplied ARGB
    double neck = 0;
    double hair = 0;
    image::Img source;  // the thumbnail, subject lifted when it had no alpha
    std::optional<Face> face;
    std::vector<QPointF> jaw;
    std::optional<std::pair<QPointF, QPointF>> corners;

    // Throws `CustomFaceError` when the file is not a readable picture.
    static CustomFace load(const std::filesystem::path& file, double neck, double hair,
                           const StillAnalysis& analysis = StillAnalysis::shipped());
    // From an already decoded picture (the thumbnail), as `load` after its decoding.
    static CustomFace fromPicture(const QImage& thumbnail, double neck, double hair, const StillAnalysis& analysis);
    CustomFace remake(double neck, double hair) const;

    // The soft head mask (white where the body keeps the picture) over (0, 0, W, H); with `picture`,
    // refined by the hair found in it.
    static image::Img headMask(const Face& face, const std::vector<QPointF>& jaw, const image::Img* picture,
                               double neck, double hair, int W, int H);

    // The body layout of a picture W × H without a face, and with `face`.
    static BodyLayout layoutFor(const std::optional<Face>& face, double W, double H);

    // --- hair analysis, exposed for tests
    struct Rgb3 {
        double r = 0, g = 0, b = 0;
    };
    // The per-channel median colour of a 24 × 12 grid in face coordinates (face widths), none with
    // fewer than 61 opaque samples.
    static std::optional<Rgb3> medianColour(const cv::Mat& bgra, const Face& face, QPointF m, double acrossFrom,
                                            double acrossTo, double upFrom, double upTo);
    // The gate mask (connected hair) and the not-skin mask (CV_8UC1, 255 set), none when hair and skin
    // can't be told apart.
    static std::optional<std::pair<cv::Mat, cv::Mat>> hairGate(const cv::Mat& bgra, const Face& face, QPointF m,
                                                               double floor, double mouthUp);

private:
    static CustomFace makeBody(image::Img picture, std::optional<Face> face, std::vector<QPointF> jaw,
                               std::optional<std::pair<QPointF, QPointF>> corners, double neck, double hair);
};

// The picture with everything but its people transparent, or none.
std::optional<image::Img> liftSubject(const image::Img& picture, const StillAnalysis& analysis);

}  // namespace facetta
