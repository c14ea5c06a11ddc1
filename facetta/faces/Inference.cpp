/*
 * Prepares pictures for the neural models and runs them. A description from `models` goes to
 * `Inference::load`, which tries to build an XNNPACK graph, turns to OpenCV when that cannot be
 * built, and hands the object out after one trial run. Later calls to `run` turn the picture into
 * the input tensor with `fillInput`, feed the stored scalar values and collect the outputs.
 * Whether `xnn_` is set decides the path in all of these steps. Apart from the objects, the square
 * crop maps between frame and crop pixels, and a locked table keeps the reasons for falling back
 * to OpenCV.
 */
#include "facetta/faces/Inference.h"

#include "facetta/faces/Kernels.h"
#include "facetta/faces/OnnxFile.h"
#include "facetta/faces/XnnGraph.h"
#include "facetta/image/Resize.h"
#include "platform/DataFolders.h"
#include "platform/Log.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace facetta {

namespace models {

// The networks run on XNNPACK and our own kernels, faster than on OpenCV for every one of them
// (backends_bench), the look networks too: even with four threads OpenCV's take longer.
ModelSpec onXnnpack(ModelSpec spec)
{
    spec.backend = InferenceBackend::Xnnpack;
    return spec;
}

// With scale 2/255 and offset -1, a pixel of 0 becomes -1 and one of 255 becomes 1.
ModelSpec blazeFace()
{
    // MediaPipe's detector takes RGB in -1..1.
    return onXnnpack({"blazeface_front.onnx",
                      128,
                      128,
                      3,
                      TensorLayout::NHWC,
                      2.0f / 255.0f,
                      -1.0f,
                      {"Identity:0", "Identity_1:0", "Identity_2:0", "Identity_3:0"}});
}

ModelSpec blazeFaceBack()
{
    // Starts from a copy, so the layout, scaling and output names stay those of the front model; a
    // change there reaches this one too.
    ModelSpec s = blazeFace();
    s.file = "blazeface_back.onnx";
    s.width = s.height = 256;
    return s;
}

ModelSpec faceMesh()
{
    return onXnnpack(
        {"facemesh.onnx", 192, 192, 3, TensorLayout::NCHW, 1.0f / 255.0f, 0.0f, {"landmarks", "presence"}});
}

ModelSpec iris()
{
    return onXnnpack({"iris.onnx", 64, 64, 3, TensorLayout::NCHW, 1.0f / 255.0f, 0.0f, {"landmarks"}});
}

ModelSpec selfie()
{
    return onXnnpack({"selfie.onnx", 256, 256, 3, TensorLayout::NCHW, 1.0f / 255.0f, 0.0f, {"mask"}});
}

ModelSpec centerNet()
{
    // With scale 1 and offset 0 the tensor holds the pixel values 0 to 255 as they are, unlike the
    // other models here.
    return onXnnpack({"centernet.onnx", 512, 512, 3, TensorLayout::NCHW, 1.0f, 0.0f, {"heatmap", "size"}});
}

ModelSpec lookNet(const std::string& file)
{
    return onXnnpack({file, 256, 256, 3, TensorLayout::NCHW, 1.0f / 255.0f, 0.0f, {"out"}, "image", {"masculine"}});
}

}  // namespace models

std::filesystem::path modelFolder()
{
    // A folder counts once setup has put the models in it.
    return platform::findDataFolder(
        {"QUILLORA_MODELS", "models", QUILLORA_MODELS_DIR, QUILLORA_INSTALLED_MODELS_DIR, "facemesh.onnx"});
}

// Undoes `toCrop` in reverse order: first the mirror, then the shift to the middle with y turned
// up, the scaling, and the turn by `angle`. With side 384, out 192, no turn and centre (500, 400),
// k is 0.5 and crop pixel (0, 0) gives q = (-192, 192), so frame point (308, 592). `side` and
// `out` must not be 0, since both end up as divisors.
QPointF SquareCrop::toFrame(double x, double y) const
{
    const double k = out / side;
    if (mirror)
        x = out - x;
    const double qx = (x - out / 2.0) / k, qy = (out / 2.0 - y) / k;
    const double c = std::cos(angle), s = std::sin(angle);
    return {centre.x() + c * qx - s * qy, centre.y() + s * qx + c * qy};
}

// Turns the offset from the centre by minus `angle`, scales it and flips y. The mirror comes last
// because `toFrame` takes it off first; the two must change together. With the numbers there,
// (308, 592) has the offset (-192, 192) and lands on (0, 0) again.
QPointF SquareCrop::toCrop(QPointF p) const
{
    const double k = out / side;
    const double dx = p.x() - centre.x(), dy = p.y() - centre.y();
    const double c = std::cos(angle), s = std::sin(angle);
    double x = k * (c * dx + s * dy) + out / 2.0;
    const double y = out / 2.0 - k * (-s * dx + c * dy);
    if (mirror)
        x = out - x;
    return {x, y};
}

void cropSquare(const cv::Mat& picture, const SquareCrop& crop, cv::Mat& dst)
{
    // Row v of the picture holds frame y = H - v.
    const double k = crop.out / crop.side, c = std::cos(crop.angle), s = std::sin(crop.angle);
    const double h = picture.rows, half = crop.out / 2.0;
    const double cx = crop.centre.x(), cy = crop.centre.y();
    // The frame is mostly not in the cache, and the warp's reads, a few rows at a time across the
    // square, leave the processor's prefetcher behind: asking for the square's rows in order first
    // took a face's 192 crop of a 1080p frame from 0.75 to 0.5 ms in the engine.
    const double reach = crop.side / 2 * (std::abs(c) + std::abs(s)) + 2;
    // `reach` is half the upright box around the turned square plus a margin of 2 pixels: a side
    // of 200 at 45 degrees gives 100 * 1.414 + 2, about 143. Clamping leaves an empty range when
    // the square lies wholly outside the picture, so nothing is then prefetched.
    const int u0 = std::clamp(int(std::floor(cx - reach)), 0, picture.cols),
              u1 = std::clamp(int(std::ceil(cx + reach)), 0, picture.cols);
    const int v0 = std::clamp(int(std::floor(h - cy - reach)), 0, picture.rows),
              v1 = std::clamp(int(std::ceil(h - cy + reach)), 0, picture.rows);
    if (u0 < u1)
        for (int v = v0; v < v1; ++v) {
            const auto* row = picture.ptr<std::uint8_t>(v) + size_t(u0) * picture.elemSize();
            const size_t bytes = size_t(u1 - u0) * picture.elemSize();
            // One request per 64 bytes. It is only a hint to the processor: the crop's pixels are
            // the same without it.
            for (size_t b = 0; b < bytes; b += 64)
                __builtin_prefetch(row + b, 0, 2);
        }
    // This is `toCrop` as a matrix on picture pixels (u, v), with the frame's y replaced by h - v.
    // That substitution changes the sign of the v terms and brings h - cy into the constants. A
    // change to the geometry in `toCrop` has to be made here too.
    cv::Matx23d m(k * c, -k * s, -k * c * cx + k * s * (h - cy) + half, k * s, k * c,
                  half - k * s * cx - k * c * (h - cy));
    // Makes x into out - x: the whole row is negated, its constant included, and then `out` is
    // added.
    if (crop.mirror) {
        for (int j = 0; j < 3; ++j)
            m(0, j) = -m(0, j);
        m(0, 2) += crop.out;
    }
    // The matrix leads from picture to crop; without WARP_INVERSE_MAP, OpenCV inverts it itself.
    // The border's fourth value keeps the outside of a BGRA crop opaque black.
    cv::warpAffine(picture, dst, m, cv::Size(crop.out, crop.out), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(0, 0, 0, 255));
}

namespace {

int threadCount(int n)
{
    // `hardware_concurrency` may return 0 when the count is unknown, hence the floor of 1.
    return n > 0 ? n : int(std::max(1u, std::thread::hardware_concurrency()));
}

std::mutex fallbackLock;
std::map<std::string, std::string> fallbackReasons;  // model file -> why it runs on OpenCV; under fallbackLock

// Each model says once per process why it runs on OpenCV.
void sayFallbackOnce(const std::string& file, const std::string& why)
{
    // The lock is held while logging too, and the mutex is not recursive, so the log call must not
    // lead back here or into `fallbacks`.
    std::lock_guard<std::mutex> hold(fallbackLock);
    // `emplace` leaves an existing entry alone, so the first reason given for a file is the one
    // kept and logged.
    if (fallbackReasons.emplace(file, why).second)
        platform::log(platform::Category::faces, platform::Level::info,
                      "The model " + file + " runs on OpenCV instead of XNNPACK: " + why);
}

}  // namespace

Inference::Inference(cv::dnn::Net net, ModelSpec spec)
    : net_(std::move(net))
    , spec_(std::move(spec))
{
}

// Defined here because the header only declares `XnnGraph`, and destroying the `unique_ptr` needs
// the complete type.
Inference::~Inference() = default;

std::unique_ptr<Inference> Inference::load(const std::filesystem::path& folder, const ModelSpec& spec,
                                           std::string* error)
{
    const std::filesystem::path path = folder / spec.file;
    auto fail = [&](const std::string& why) -> std::unique_ptr<Inference> {
        if (error)
            *error = "the model " + path.string() + " could not be loaded: " + why;
        return nullptr;
    };
    // With an error code the check does not throw; a path that cannot be examined is reported as
    // missing like an absent one.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return fail("the file is missing; run scripts/setup to fetch the models");
    if (spec.width <= 0 || spec.height <= 0 || (spec.channels != 1 && spec.channels != 3))
        return fail("its input description is invalid");
    // A probe run proves that every layer is supported and sizes the buffers.
    auto probed = [&](std::unique_ptr<Inference> inf) -> std::unique_ptr<Inference> {
        cv::Mat probe(spec.height, spec.width, spec.channels == 1 ? CV_8UC1 : CV_8UC3, cv::Scalar::all(0));
        if (!inf->run(probe))
            return fail(inf->lastError());
        for (size_t i = 0; i < spec.outputs.size(); ++i)
            if (inf->output(i).empty())
                return fail("its output " + spec.outputs[i] + " is empty");
        return inf;
    };
    std::string fallback;
    if (spec.backend == InferenceBackend::Xnnpack) {
        // The file is read here before OpenCV sees it: a damaged one is refused, not handed on.
        std::string why;
        const auto graph = onnx::read(path, &why);
        if (!graph)
            return fail(why);
        auto xnn = XnnGraph::build(*graph, spec.input, spec.layout == TensorLayout::NHWC, spec.outputs, &why);
        if (xnn) {
            // The graph's input is channels-last whatever layout the spec names, so height, width
            // and channels are sizes 1, 2 and 3. A mismatch drops the graph and goes on to OpenCV
            // instead of failing the load.
            const int h = xnn->input().size[1], w = xnn->input().size[2], c = xnn->input().size[3];
            if (h != spec.height || w != spec.width || c != spec.channels)
                xnn.reset(), why = "its input is not the size the model is described with";
        }
        if (xnn) {
            std::unique_ptr<Inference> inf(new Inference(cv::dnn::Net(), spec));
            for (const std::string& name : spec.scalarInputs)
                if (xnn->hasScalar(name))
                    inf->scalars_.emplace_back(name, cv::Mat(1, 1, CV_32F, cv::Scalar(0)));
            // The scalar names are looked up before this move, which leaves `xnn` null. `xnn_` in
            // turn has to be set before the trial run, because `run` would otherwise use the empty
            // OpenCV network. If that trial fails, the load fails; OpenCV is not tried after it.
            inf->xnn_ = std::move(xnn);
            return probed(std::move(inf));
        }
        fallback = why;
        sayFallbackOnce(spec.file, why);
    }
    try {
        cv::dnn::Net net = cv::dnn::readNetFromONNX(path.string());
        if (net.empty())
            return fail("OpenCV read no network from it");
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        std::unique_ptr<Inference> inf(new Inference(std::move(net), spec));
        inf->fallbackReason_ = fallback;
        // Has to come before the trial run, which already feeds the scalars found here.
        inf->findScalarInputs();
        return probed(std::move(inf));
    } catch (const cv::Exception& e) {
        return fail(e.err.empty() ? e.what() : e.err);
    }
}

std::vector<std::string> Inference::fallbacks()
{
    // The list is copied under the lock, in order of file name.
    std::lock_guard<std::mutex> hold(fallbackLock);
    std::vector<std::string> out;
    for (const auto& [file, why] : fallbackReasons)
        out.push_back(file + ": " + why);
    return out;
}

void Inference::setThreads(int n)
{
    n = threadCount(n);
    // Leaves the process-wide pool alone when it already has the wanted size.
    if (cv::getNumThreads() != n)
        cv::setNumThreads(n);
}

// Writes into the XNNPACK graph's own input when there is one, else into `blob_`. The steps are
// resize, channel conversion, then scaling to float in the tensor's layout; BGRA for a
// channels-last RGB network does the last two in one pass. The picture must be 8-bit, which `run`
// checks beforehand.
void Inference::fillInput(const cv::Mat& picture)
{
    const int c = spec_.channels, h = spec_.height, w = spec_.width;
    const cv::Size size(w, h);
    // XNNPACK always takes channels-last.
    const bool nhwc = xnn_ || spec_.layout == TensorLayout::NHWC;
    // For a 192x192 RGB network this is {1, 192, 192, 3} channels-last and {1, 3, 192, 192}
    // otherwise.
    const int dims[4] = {1, nhwc ? h : c, nhwc ? w : h, nhwc ? c : w};
    if (!xnn_)
        blob_.create(4, dims, CV_32F);
    const cv::Mat* src = &picture;
    if (src->size() != size) {
        image::resizeLinear(*src, resized_, size);
        src = &resized_;
    }
    float* dst = xnn_ ? xnn_->input().ptr<float>() : blob_.ptr<float>(0);
    if (nhwc && c == 3 && src->type() == CV_8UC4) {
        // The camera's BGRA straight to the tensor's scaled RGB.
        for (int y = 0; y < h; ++y)
            bgraToRgbFloats(src->ptr<unsigned char>(y), size_t(w), spec_.scale, spec_.offset,
                            dst + size_t(y) * w * 3);
        return;
    }
    // Channel order and count: the networks take RGB (or grey).
    if (c == 3) {
        switch (src->channels()) {
        case 1: cv::cvtColor(*src, rgb_, cv::COLOR_GRAY2RGB); break;
        case 4: cv::cvtColor(*src, rgb_, cv::COLOR_BGRA2RGB); break;
        default: cv::cvtColor(*src, rgb_, cv::COLOR_BGR2RGB); break;
        }
    } else {
        switch (src->channels()) {
        case 3: cv::cvtColor(*src, rgb_, cv::COLOR_BGR2GRAY); break;
        case 4: cv::cvtColor(*src, rgb_, cv::COLOR_BGRA2GRAY); break;
        default: src->copyTo(rgb_); break;
        }
    }
    if (nhwc) {
        // The interleaved picture already is the NHWC tensor.
        cv::Mat view(h, w, CV_32FC(c), dst);
        // `view` already has the result's size and type, so `convertTo` writes through it into the
        // tensor. With another shape or type it would allocate a new buffer and leave the tensor
        // unfilled.
        rgb_.convertTo(view, CV_32F, spec_.scale, spec_.offset);
    } else {
        rgb_.convertTo(floatPic_, CV_32F, spec_.scale, spec_.offset);
        std::vector<cv::Mat> planes;
        planes.reserve(size_t(c));
        // Each plane is a header over the tensor's memory, h * w floats after the one before
        // (36864 for 192x192), so `split` fills the tensor in place.
        for (int k = 0; k < c; ++k)
            planes.emplace_back(h, w, CV_32F, dst + size_t(k) * h * w);
        cv::split(floatPic_, planes);
    }
}

void Inference::findScalarInputs()
{
    if (spec_.scalarInputs.empty())
        return;
    // Layer 0 is the network's input layer; its outputs are the declared inputs by name.
    cv::Ptr<cv::dnn::Layer> inputs = net_.getLayer(0);
    for (const std::string& name : spec_.scalarInputs)
        if (inputs && inputs->outputNameToIndex(name) >= 0)
            scalars_.emplace_back(name, cv::Mat(1, 1, CV_32F, cv::Scalar(0)));
}

bool Inference::hasScalarInput(const std::string& name) const
{
    for (const auto& s : scalars_)
        if (s.first == name)
            return true;
    return false;
}

// The value stays for later runs until it is set again. A name the file does not declare has no
// entry and is ignored.
void Inference::setScalarInput(const std::string& name, float value)
{
    for (auto& s : scalars_)
        if (s.first == name)
            s.second.at<float>(0) = value;
}

bool Inference::outputPicture(size_t i, cv::Mat& dst) const
{
    if (i >= outputs_.size())
        return false;
    const cv::Mat& out = outputs_[i];
    const int h = spec_.height, w = spec_.width;
    // The shape is checked before `dst` is created, and the pointer steps below rely on it: three
    // full planes, one after another, in the order red, green, blue.
    if (out.dims != 4 || out.size[0] != 1 || out.size[1] != 3 || out.size[2] != h || out.size[3] != w ||
        out.type() != CV_32F)
        return false;
    dst.create(h, w, CV_8UC4);
    const float* r = out.ptr<float>();
    const float* g = r + size_t(h) * w;
    const float* b = g + size_t(h) * w;
    // `saturate_cast` rounds and clamps, so 0.5 becomes 128, 1.2 becomes 255 and -0.1 becomes 0.
    auto byte = [](float v) { return static_cast<std::uint8_t>(cv::saturate_cast<std::uint8_t>(v * 255.0f)); };
    for (int y = 0; y < h; ++y) {
        auto* d = dst.ptr<std::uint8_t>(y);
        const size_t o = size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            d[4 * x] = byte(b[o + x]);
            d[4 * x + 1] = byte(g[o + x]);
            d[4 * x + 2] = byte(r[o + x]);
            d[4 * x + 3] = 255;
        }
    }
    return true;
}

void Inference::expectBand(const cv::Scalar& colour)
{
    if (!xnn_)
        return;
    // Going through `fillInput` gives the band the conversion and scaling that pictures get. The
    // tensor it overwrites is filled afresh by the next `run`.
    fillInput(cv::Mat(spec_.height, spec_.width, CV_8UC4, colour));
    xnn_->learnBand(nullptr);
}

bool Inference::run(const cv::Mat& picture)
{
    // Taken before the conversion, so `lastMs_` covers resizing and scaling as well as the
    // network. A failed run leaves the previous time in place.
    const auto start = std::chrono::steady_clock::now();
    lastError_.clear();
    if (picture.empty() || picture.depth() != CV_8U) {
        lastError_ = "the picture is empty or not 8-bit";
        return false;
    }
    if (xnn_) {
        fillInput(picture);
        for (const auto& [name, value] : scalars_)
            xnn_->setScalar(name, value.at<float>(0));
        if (!xnn_->run(&lastError_))
            return false;
        outputs_.resize(xnn_->outputCount());
        for (size_t i = 0; i < outputs_.size(); ++i)
            outputs_[i] = xnn_->output(i);
        lastMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return true;
    }
    // OpenCV reports bad shapes and unsupported layers by throwing; here that becomes a false
    // return with the message in `lastError_`.
    try {
        fillInput(picture);
        net_.setInput(blob_, spec_.input);
        for (const auto& [name, value] : scalars_)
            net_.setInput(value, name);
        net_.forward(outputs_, spec_.outputs);
    } catch (const cv::Exception& e) {
        lastError_ = e.err.empty() ? e.what() : e.err;
        return false;
    }
    // Callers pick outputs by their position in `spec_.outputs`, so a different count is treated
    // as a failure.
    if (outputs_.size() != spec_.outputs.size()) {
        lastError_ = "the network gave " + std::to_string(outputs_.size()) + " outputs, expected " +
                     std::to_string(spec_.outputs.size());
        return false;
    }
    lastMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return true;
}

}  // namespace facetta
