#pragma once
// One small interface over the project's neural models, run by XNNPACK where it has a translation for
// the graph and the model asks for it, else by OpenCV's DNN module.
//
// A model is described by a `ModelSpec` (file, input size and layout, pixel scaling, outputs); the
// input picture is converted to the network's tensor here and nowhere else: 8-bit BGR/BGRA/grey in,
// RGB float out, NCHW or NHWC as the model wants. Outputs are the network's float tensors.
//
// Threads: an `Inference` object is used by one thread at a time. OpenCV's worker pool is shared by
// the whole process; `Inference::setThreads` sizes it explicitly. XNNPACK runs on the calling thread.

#include <QPointF>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace facetta {

enum class TensorLayout { NCHW, NHWC };

// Which library runs a network. XNNPACK runs the graphs it has a translation for; any other falls back
// to OpenCV's DNN module, which runs them all.
enum class InferenceBackend { OpenCV, Xnnpack };

struct ModelSpec {
    std::string file;  // file name inside the model folder
    int width = 0;     // input width and height, pixels
    int height = 0;
    int channels = 3;  // 3 = RGB, 1 = grey
    TensorLayout layout = TensorLayout::NCHW;
    float scale = 1.0f / 255.0f;  // tensor value = pixel * scale + offset
    float offset = 0.0f;
    std::vector<std::string> outputs;  // output names, in the order `Inference::output` gives them
    // Named one-float inputs the model may declare beside the picture (the picture's input is then
    // `input`). Those the file declares are fed on every run; the others are ignored.
    std::string input;
    std::vector<std::string> scalarInputs;
    InferenceBackend backend = InferenceBackend::OpenCV;  // the one asked for; see `Inference::backend`
};

// The models made by setup (see resources/models/README.md). All ask for XNNPACK, which runs each faster.
namespace models {
ModelSpec blazeFace();      // 128x128 face detector: scores 1x512x1, 1x384x1; boxes 1x512x16, 1x384x16
ModelSpec blazeFaceBack();  // 256x256 variant for smaller faces, same outputs
ModelSpec faceMesh();       // 192x192 crop: "landmarks" 1x1404 (crop pixels), "presence" 1x1x1x1 (raw score)
ModelSpec iris();           // 64x64 eye crop: "landmarks" 1x228x1x1 (71 eye-region + 5 iris points)
ModelSpec selfie();         // 256x256: "mask" 1x1x256x256, person probability
ModelSpec centerNet();      // 512x512 COCO: "heatmap" 1x80x128x128 (sigmoid), "size" 1x4x128x128
// A look network ("glam.onnx", "old.onnx"): "image" 1x3x256x256 RGB 0..1, optional "masculine" (one
// float), "out" like "image".
ModelSpec lookNet(const std::string& file);
}  // namespace models

// The folder holding the converted models: $QUILLORA_MODELS when set, else an installed copy's own
// share/quillora/models, else the checkout's resources/models, else the configured install folder
// (see platform::findDataFolder).
std::filesystem::path modelFolder();

// A square cut out of a picture for a network, at any position, size and turn. The picture's rows run
// top-down in memory; `centre` is in frame pixels with the origin at the bottom left, y up (the frame
// of `Face` and `Mesh`). This is the one place where the two conventions meet.
struct SquareCrop {
    QPointF centre;       // frame pixels, bottom-left origin
    double side = 1;      // frame pixels
    double angle = 0;     // radians, counter-clockwise in the y-up frame; the crop is turned with it
    int out = 1;          // crop size in pixels
    bool mirror = false;  // flip the crop left-right

    // Crop pixel (x right, y down) -> frame point, and back.
    QPointF toFrame(double x, double y) const;
    QPointF toCrop(QPointF frame) const;
    // Frame pixels per crop pixel.
    double frameScale() const { return side / out; }
};

// Fills `dst` (out x out, same type as `picture`) with the crop; parts outside the picture are black.
void cropSquare(const cv::Mat& picture, const SquareCrop& crop, cv::Mat& dst);

class XnnGraph;

class Inference {
public:
    ~Inference();
    // Loads spec.file from the folder. On failure returns null and, when `error` is given, a sentence
    // naming the file and the reason.
    static std::unique_ptr<Inference> load(const std::filesystem::path& folder, const ModelSpec& spec,
                                           std::string* error = nullptr);

    // Sizes OpenCV's worker pool (process-wide); XNNPACK runs each network on the calling thread.
    // n <= 0 means one thread per core.
    static void setThreads(int n);

    // Runs the network on one picture (8-bit, 1, 3 or 4 channels in BGR(A) order). A picture of
    // another size is scaled to the input size first. False when the network fails; `lastError`
    // then says why. The outputs stay valid until the next run.
    bool run(const cv::Mat& picture);
    // The pictures given will often end in rows of `colour` (a letterbox's band, BGR(A)): from now on
    // the rows of each layer that only those rows reach are taken from one run on that colour instead
    // of being worked out again; the outputs are the same. A no-op on OpenCV, and when that run fails.
    void expectBand(const cv::Scalar& colour);

    const cv::Mat& output(size_t i) const { return outputs_.at(i); }
    // Output i as an 8-bit BGRA picture, for image-to-image networks whose output is 1x3xHxW RGB in
    // the range 0..1 at the input size. False (and `dst` untouched) when the output has another shape.
    bool outputPicture(size_t i, cv::Mat& dst) const;
    // Whether the file declares the named one-float input (one of `ModelSpec::scalarInputs`).
    bool hasScalarInput(const std::string& name) const;
    // The value fed to a declared one-float input from the next run on (0 until set).
    void setScalarInput(const std::string& name, float value);
    size_t outputCount() const { return outputs_.size(); }
    const ModelSpec& spec() const { return spec_; }
    double lastMs() const { return lastMs_; }
    // The library that runs this network, and when XNNPACK was asked for but OpenCV runs it, why.
    InferenceBackend backend() const { return xnn_ ? InferenceBackend::Xnnpack : InferenceBackend::OpenCV; }
    const std::string& fallbackReason() const { return fallbackReason_; }
    // Every model of this process that asked for XNNPACK and runs on OpenCV, as "file: why".
    static std::vector<std::string> fallbacks();
    const std::string& lastError() const { return lastError_; }

private:
    Inference(cv::dnn::Net net, ModelSpec spec);
    void fillInput(const cv::Mat& picture);
    void findScalarInputs();

    cv::dnn::Net net_;
    std::unique_ptr<XnnGraph> xnn_;  // set when XNNPACK runs the network instead of `net_`
    std::string fallbackReason_;
    ModelSpec spec_;
    cv::Mat resized_, rgb_, floatPic_, blob_;  // reused from run to run
    std::vector<cv::Mat> outputs_;
    double lastMs_ = 0;
    std::string lastError_;
    std::vector<std::pair<std::string, cv::Mat>> scalars_;  // declared one-float inputs and their values
};

}  // namespace facetta
