#pragma once
// Finds the faces (and pets) of a camera picture and measures each as a `Face`.
//
// Finding is done by a `FaceFinder`; the neural one runs BlazeFace for face rectangles, the face-mesh
// and iris networks for the landmarks (regions derived from the mesh by `landmarksFromMesh`), and the
// COCO CenterNet detector for cats and dogs. The tracker adds what lies around the finder: the scaled
// analysis picture, full and seeded passes, searches around hints and in quarters of the picture,
// pets on every second call, and the seed for the next pass.
//
// Threads: not locked; one job at a time uses it (the engine's track queue, or the frame queue when
// tracking runs inline).

#include "facetta/faces/Face.h"
#include "facetta/faces/FaceMesh.h"
#include "facetta/faces/Inference.h"

#include <QPointF>
#include <QRectF>

#include <opencv2/core.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace facetta {

// One face as the finder reports it.
struct FaceObservation {
    QRectF box;                // frame pixels, bottom-left origin
    double roll = 0;           // turn of the face, radians (used to cut the next seeded crop)
    FaceLandmarks landmarks;   // normalised to the full picture
    std::optional<Mesh> mesh;  // the mesh the landmarks were taken from, when the finder has one
};

// What finds faces and animals in a picture. Any thread, one call at a time.
class FaceFinder {
public:
    virtual ~FaceFinder() = default;

    // Faces with landmarks in `picture` (the analysis picture, `scale` full-frame pixels per pixel of
    // it), or only inside `seed` when given (a tracked pass), with landmarks measured on `frame` (the
    // full-size picture). False when the finder fails.
    virtual bool faces(const cv::Mat& picture, double scale, const cv::Mat& frame,
                       const std::optional<FaceObservation>& seed, std::vector<FaceObservation>& out) = 0;

    // Faces inside a region of the full-size frame (normalised, bottom-left origin). False on failure.
    virtual bool facesInRegion(const cv::Mat& frame, QRectF region, std::vector<FaceObservation>& out) = 0;
    // The same with the pass's analysis picture at hand (`picture`, `scale` frame pixels per pixel of
    // it), which a finder may take the region's pixels from instead of scaling the frame's again.
    virtual bool facesInRegionWith(const cv::Mat& frame, const cv::Mat& picture, double scale, QRectF region,
                                   std::vector<FaceObservation>& out)
    {
        (void)picture;
        (void)scale;
        return facesInRegion(frame, region, out);
    }

    // Head points of the cats and dogs in `picture`, in full-frame pixels (`scale` as above).
    virtual bool animals(const cv::Mat& picture, double scale, QSizeF frameSize, std::vector<PetHeadPoints>& out) = 0;
};

// The neural finder. Thresholds: a BlazeFace detection counts from `detectScore`, a mesh from
// `meshPresence`, a pet from `petScore`.
class NeuralFaceFinder : public FaceFinder {
public:
    // None (and the reason) when a model cannot be loaded. The pet detector is loaded on first use.
    static std::unique_ptr<NeuralFaceFinder> create(const std::filesystem::path& modelFolder,
                                                    std::string* error = nullptr);

    bool faces(const cv::Mat& picture, double scale, const cv::Mat& frame, const std::optional<FaceObservation>& seed,
               std::vector<FaceObservation>& out) override;
    bool facesInRegion(const cv::Mat& frame, QRectF region, std::vector<FaceObservation>& out) override;
    // From the analysis picture when it holds at least the detector's input across the region (the
    // quarters: 356 pixels of a 640-wide copy), else from the frame.
    bool facesInRegionWith(const cv::Mat& frame, const cv::Mat& picture, double scale, QRectF region,
                           std::vector<FaceObservation>& out) override;
    bool animals(const cv::Mat& picture, double scale, QSizeF frameSize, std::vector<PetHeadPoints>& out) override;

    // A BlazeFace detection in frame pixels (bottom-left origin).
    struct Detection {
        QRectF box;
        QPointF eyeA, eyeB;  // the two eye key points, in the detector's order
        double score = 0;
    };
    // Detections in a picture; `toFrame` maps picture pixels (x right, y down) to frame pixels.
    bool detect(const cv::Mat& picture, const std::function<QPointF(double, double)>& toFrame,
                std::vector<Detection>& out);

    double detectScore = 0.6;
    double meshPresence = 0.5;
    double petScore = 0.3;

private:
    NeuralFaceFinder(std::filesystem::path folder, std::unique_ptr<Inference> detector,
                     std::unique_ptr<FaceMesh> mesh);
    bool meshAt(const cv::Mat& frame, QPointF centre, double side, double roll, std::vector<FaceObservation>& out);
    // Faces in `region` of `source`, the frame scaled down `k` times (1: the frame itself).
    bool regionSearch(const cv::Mat& frame, const cv::Mat& source, double k, QRectF region,
                      std::vector<FaceObservation>& out);

    std::filesystem::path folder_;
    std::unique_ptr<Inference> detector_;
    std::unique_ptr<FaceMesh> mesh_;
    std::unique_ptr<Inference> pets_;
    bool petsFailed_ = false;
    cv::Mat square_, region_;  // reused
};

class FaceTracker {
public:
    struct Hint {
        QPointF point;  // frame pixels
        double size = 40;
    };
    struct Result {
        std::vector<Face> faces;  // human faces, then pets
        bool full = false;        // the pass was a full detection
        // For each human face, in the same order, the 478-point mesh it was measured from (same frame),
        // so a caller that needs the points need not run the mesh network again. Pets have none.
        std::vector<std::optional<Mesh>> meshes;
    };

    // The neural finder from the model folder. When a model is missing or unreadable the tracker is
    // unavailable, says why in the "faces" log once, and finds nothing.
    explicit FaceTracker(const std::filesystem::path& modelFolder = facetta::modelFolder());
    // Any finder (tests use one that reports what they need).
    explicit FaceTracker(std::unique_ptr<FaceFinder> finder);

    bool available() const { return finder_ != nullptr; }
    const std::string& unavailableReason() const { return unavailable_; }

    // One pass over one picture (8-bit BGRA or BGR, rows top-down).
    Result track(const cv::Mat& frame, bool findAll, bool pets, QPointF near, bool useFirst,
                 const std::vector<Hint>& hints, bool quarter);

    // The first face of a pass with every flag off except use-first; none when there is no face.
    std::optional<Face> detectOne(const cv::Mat& frame);

    // Set from outside.
    int detectEvery = 1;
    int analysisWidth = 960;

    // State, readable for the engine and tests.
    int tileTurn() const { return tileTurn_; }
    int sinceDetect() const { return sinceDetect_; }
    bool hasSeed() const { return last_.has_value(); }
    const std::vector<Face>& lastPets() const { return lastPets_; }
    FaceFinder* finder() { return finder_.get(); }

private:
    struct Pair {
        FaceObservation obs;
        Face face;
    };
    const cv::Mat& analysisFrame(const cv::Mat& frame);
    void addPairs(const std::vector<FaceObservation>& obs, QSizeF size, std::vector<Pair>& pairs, bool dedupe);
    void findInRegion(const cv::Mat& frame, const cv::Mat& analysis, QRectF region, std::vector<Pair>& pairs);
    std::vector<Face> findPets(const cv::Mat& analysis, double scale, QSizeF frameSize);

    std::unique_ptr<FaceFinder> finder_;
    std::string unavailable_;
    int tileTurn_ = 0;
    std::optional<FaceObservation> last_;
    int sinceDetect_ = 0;
    cv::Mat small_;
    std::vector<Face> lastPets_;
    int petTurn_ = 0;
};

}  // namespace facetta
