// The XNNPACK back end against OpenCV's on the same files and photos, its fallback to OpenCV, and its
// refusal of damaged model files.

#include "facetta/faces/Inference.h"
#include "facetta/faces/Kernels.h"
#include "facetta/faces/OnnxFile.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

using namespace facetta;

namespace {

const std::filesystem::path kSource(QUILLORA_SOURCE_DIR);

cv::Mat photo(const char* name)
{
    return cv::imread((kSource / "resources" / "media" / "generated" / name).string(), cv::IMREAD_COLOR);
}

ModelSpec onXnnpack(ModelSpec spec)
{
    spec.backend = InferenceBackend::Xnnpack;
    return spec;
}

ModelSpec onOpenCV(ModelSpec spec)
{
    spec.backend = InferenceBackend::OpenCV;
    return spec;
}

std::string fileBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Protobuf field of wire type 2 (length-delimited).
std::string field(int number, const std::string& body)
{
    std::string out(1, char(number << 3 | 2));
    for (uint64_t n = body.size();; n >>= 7) {
        out += char((n & 0x7f) | (n > 0x7f ? 0x80 : 0));
        if (n <= 0x7f)
            break;
    }
    return out + body;
}

// Outputs may differ by the summation order of each library's kernels, and where the converter wrote
// hard-swish with 1/6 rounded to half precision XNNPACK's own uses 1/6: within `absolute` plus 1e-4 of
// the value (the detector's outputs reach a few hundred).
constexpr double kRelative = 1e-4;

struct Agreement {
    ModelSpec spec;
    double absolute;  // the tolerance beside the relative one
    double atLeast;   // the first output's largest value: the photo gives more than zeros
};

}  // namespace

// Every network the translation covers gives OpenCV's outputs on real photos.
TEST(Xnnpack, NetworksMatchOpenCVOnPhotos)
{
    const Agreement cases[] = {
        {models::blazeFaceBack(), 2e-3, 1.0},
        {models::blazeFace(), 2e-3, 1.0},
        {models::faceMesh(), 2e-3, 1.0},
        {models::iris(), 2e-3, 1.0},
        {models::selfie(), 2e-3, 0.5},
        {models::lookNet("glam.onnx"), 2e-3, 0.5},
        {models::lookNet("old.onnx"), 2e-3, 0.5},
        {models::centerNet(), 2e-3, 0.1},
    };
    for (const Agreement& c : cases) {
        const ModelSpec& spec = c.spec;
        SCOPED_TRACE(spec.file);
        std::string error;
        auto cvNet = Inference::load(modelFolder(), onOpenCV(spec), &error);
        ASSERT_TRUE(cvNet) << error;
        auto xnn = Inference::load(modelFolder(), onXnnpack(spec), &error);
        ASSERT_TRUE(xnn) << error;
        ASSERT_EQ(xnn->backend(), InferenceBackend::Xnnpack) << xnn->fallbackReason();
        EXPECT_EQ(cvNet->backend(), InferenceBackend::OpenCV);
        // The look networks' one-number input reaches both.
        for (const std::string& scalar : spec.scalarInputs) {
            EXPECT_EQ(xnn->hasScalarInput(scalar), cvNet->hasScalarInput(scalar)) << scalar;
            xnn->setScalarInput(scalar, 0.7f);
            cvNet->setScalarInput(scalar, 0.7f);
        }

        for (const char* name : {"astronaut.png", "chelsea.png"}) {
            SCOPED_TRACE(name);
            const cv::Mat picture = photo(name);
            ASSERT_FALSE(picture.empty()) << "test photos missing: run scripts/setup";
            ASSERT_TRUE(cvNet->run(picture)) << cvNet->lastError();
            ASSERT_TRUE(xnn->run(picture)) << xnn->lastError();
            ASSERT_EQ(xnn->outputCount(), cvNet->outputCount());
            for (size_t i = 0; i < cvNet->outputCount(); ++i) {
                const cv::Mat& a = cvNet->output(i);
                const cv::Mat& b = xnn->output(i);
                ASSERT_EQ(a.total(), b.total()) << spec.outputs[i];
                ASSERT_EQ(b.type(), CV_32F);
                const float* pa = a.ptr<float>();
                const float* pb = b.ptr<float>();
                double worst = 0, largest = 0;
                for (size_t k = 0; k < a.total(); ++k) {
                    const double diff = std::abs(double(pa[k]) - pb[k]);
                    worst = std::max(worst, diff - kRelative * std::abs(pa[k]));
                    largest = std::max(largest, std::abs(double(pa[k])));
                }
                EXPECT_LE(worst, c.absolute) << spec.outputs[i] << ": values up to " << largest;
                if (i == 0) {
                    EXPECT_GT(largest, c.atLeast) << spec.outputs[i] << " is all but zero";
                }
            }
        }
    }
}

// The application runs the detector, the person mask and the mesh on different threads at once, on a
// machine other programs load: each network gives the outputs it gives alone, run after run.
TEST(Xnnpack, NetworksOnSeveralThreadsOfALoadedMachineGiveTheirQuietOutputs)
{
    const cv::Mat picture = photo("astronaut.png");
    ASSERT_FALSE(picture.empty()) << "test photos missing: run scripts/setup";
    const ModelSpec specs[] = {models::blazeFaceBack(), models::selfie(), models::faceMesh()};
    std::vector<std::unique_ptr<Inference>> nets;
    std::vector<std::vector<cv::Mat>> quiet;
    for (const ModelSpec& spec : specs) {
        std::string error;
        nets.push_back(Inference::load(modelFolder(), spec, &error));
        ASSERT_TRUE(nets.back()) << error;
        ASSERT_EQ(nets.back()->backend(), InferenceBackend::Xnnpack) << nets.back()->fallbackReason();
        ASSERT_TRUE(nets.back()->run(picture));
        quiet.emplace_back();
        for (size_t i = 0; i < nets.back()->outputCount(); ++i)
            quiet.back().push_back(nets.back()->output(i).clone());
    }

    std::atomic<bool> done{false};
    std::vector<std::thread> busy;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        busy.emplace_back([&done] {
            volatile unsigned long n = 0;
            while (!done.load(std::memory_order_relaxed))
                n = n + 1;
        });
    std::vector<int> same(nets.size(), 0);
    std::vector<std::thread> runners;
    for (size_t k = 0; k < nets.size(); ++k)
        runners.emplace_back([&, k] {
            for (int run = 0; run < 5; ++run) {
                if (!nets[k]->run(picture))
                    return;
                bool equal = true;
                for (size_t i = 0; i < quiet[k].size(); ++i)
                    equal = equal && cv::norm(nets[k]->output(i), quiet[k][i], cv::NORM_INF) == 0.0;
                same[k] += equal ? 1 : 0;
            }
        });
    for (std::thread& t : runners)
        t.join();
    done = true;
    for (std::thread& t : busy)
        t.join();
    for (size_t k = 0; k < nets.size(); ++k)
        EXPECT_EQ(same[k], 5) << specs[k].file;
}

// A network told that its pictures end in black rows skips the rows of each layer that only those
// reach, and gives to the last bit what it gives without: pictures ending in bands of every height,
// none, all black, and a band one step off black that must not be taken for one; on the kernels'
// vector and plain paths.
TEST(Xnnpack, PicturesEndingInABandGiveTheOutputsOfAWholeRun)
{
    const cv::Mat picture = photo("astronaut.png");
    ASSERT_FALSE(picture.empty()) << "test photos missing: run scripts/setup";
    struct VectorsBack {
        ~VectorsBack() { useVectorKernels(true); }
    } back;
    std::vector<std::pair<ModelSpec, bool>> runs;
    for (const bool vectors : {true, false})
        for (const ModelSpec& spec : {models::blazeFaceBack(), models::selfie(), models::faceMesh(), models::iris()})
            runs.emplace_back(spec, vectors);
    for (const auto& [spec, vectors] : runs) {
        SCOPED_TRACE(spec.file + (vectors ? " on the vector kernels" : " on the plain kernels"));
        useVectorKernels(vectors);
        std::string error;
        auto whole = Inference::load(modelFolder(), spec, &error);
        auto banded = Inference::load(modelFolder(), spec, &error);
        ASSERT_TRUE(whole && banded) << error;
        ASSERT_EQ(banded->backend(), InferenceBackend::Xnnpack) << banded->fallbackReason();
        banded->expectBand(cv::Scalar(0, 0, 0, 255));
        const int side = spec.width;
        cv::Mat square;
        cv::resize(picture, square, cv::Size(side, side));
        cv::cvtColor(square, square, cv::COLOR_BGR2BGRA);
        const struct {
            int rows;  // of the photo; the rest is the band
            cv::Scalar band;
        } cases[] = {{side, {0, 0, 0, 255}},
                     {side * 3 / 4, {0, 0, 0, 255}},
                     {side * 9 / 16, {0, 0, 0, 255}},
                     {side / 4, {0, 0, 0, 255}},
                     {1, {0, 0, 0, 255}},
                     {0, {0, 0, 0, 255}},
                     {side / 2, {1, 0, 0, 255}},
                     {side * 9 / 16, {0, 0, 0, 255}}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.rows);
            cv::Mat frame(side, side, CV_8UC4, c.band);
            if (c.rows > 0)
                square.rowRange(0, c.rows).copyTo(frame.rowRange(0, c.rows));
            ASSERT_TRUE(whole->run(frame));
            ASSERT_TRUE(banded->run(frame));
            ASSERT_EQ(whole->outputCount(), banded->outputCount());
            for (size_t i = 0; i < whole->outputCount(); ++i)
                EXPECT_EQ(cv::norm(whole->output(i), banded->output(i), cv::NORM_INF), 0.0) << "output " << i;
        }
    }
}

// Protobuf field of wire type 0 holding a value below 128.
std::string varintField(int number, int value)
{
    return std::string{char(number << 3), char(value)};
}

// A value's type: a 1x3x8x8 float tensor.
std::string pictureType()
{
    auto dim = [](int n) { return field(1, varintField(1, n)); };
    return field(2, field(1, varintField(1, 1) + field(2, dim(1) + dim(3) + dim(8) + dim(8))));
}

// A model of `nodes` taking the 1x3x8x8 picture "x" and giving `outputs` of the same type.
std::string pictureModel(const std::string& nodes, const std::vector<std::string>& outputs)
{
    const std::string type = pictureType();
    std::string graph = nodes + field(2, "g") + field(11, field(1, "x") + type);
    for (const std::string& out : outputs)
        graph += field(12, field(1, out) + type);
    return varintField(1, 7) + field(8, varintField(2, 11)) + field(7, graph);
}

// A one-node model: 1x3x8x8 "x" -> Exp -> "y".
std::string expModel()
{
    return pictureModel(field(1, field(1, "x") + field(2, "y") + field(3, "e") + field(4, "Exp")), {"y"});
}

TEST(Xnnpack, GraphWithUntranslatedOperatorFallsBackToOpenCV)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path folder(dir.path().toStdString());
    std::ofstream(folder / "exp.onnx", std::ios::binary) << expModel();
    const ModelSpec exp{"exp.onnx", 8, 8, 3, TensorLayout::NCHW, 1.0f / 255.0f, 0.0f, {"y"}, "x"};
    std::string error;
    auto small = Inference::load(folder, onXnnpack(exp), &error);
    ASSERT_TRUE(small) << error;
    EXPECT_EQ(small->backend(), InferenceBackend::OpenCV);
    EXPECT_NE(small->fallbackReason().find("operator Exp"), std::string::npos) << small->fallbackReason();
    // The process's list, which the performance run writes out, names it with the same reason.
    const auto listed = Inference::fallbacks();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "exp.onnx: " + small->fallbackReason()), listed.end());
    ASSERT_TRUE(small->run(cv::Mat(8, 8, CV_8UC3, cv::Scalar(0, 0, 255))));
    EXPECT_NEAR(small->output(0).ptr<float>()[0], std::exp(1.0f), 1e-5);  // red = 1 -> e

    // Asked for OpenCV, a model says no reason.
    std::string plainError;
    auto plain = Inference::load(folder, exp, &plainError);
    ASSERT_TRUE(plain) << plainError;
    EXPECT_EQ(plain->backend(), InferenceBackend::OpenCV);
    EXPECT_TRUE(plain->fallbackReason().empty());
}

// The ends of squeeze-and-excitation blocks, 1x3x8x8 "x" in: "y" = x·sigmoid(mean(x + x)) + x, whose
// mean and gated add run on our own kernels, and "z" = x·sigmoid(x) + x, whose gate is no value per
// channel and stays with XNNPACK.
std::string gatedModel()
{
    auto node = [&](std::vector<std::string> in, const std::string& out, const std::string& op) {
        std::string body;
        for (const std::string& i : in)
            body += field(1, i);
        return field(1, body + field(2, out) + field(3, out + "_node") + field(4, op));
    };
    const std::string nodes = node({"x", "x"}, "twice", "Add") + node({"twice"}, "mean", "GlobalAveragePool") +
                              node({"mean"}, "gate", "Sigmoid") + node({"x", "gate"}, "gated", "Mul") +
                              node({"gated", "x"}, "y", "Add") + node({"x"}, "own", "Sigmoid") +
                              node({"own", "x"}, "selfGated", "Mul") + node({"x", "selfGated"}, "z", "Add");
    return pictureModel(nodes, {"y", "z"});
}

TEST(Xnnpack, GatedAddsAndAddedMeansGiveTheNodesValues)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path folder(dir.path().toStdString());
    std::ofstream(folder / "gated.onnx", std::ios::binary) << gatedModel();
    const ModelSpec gated{"gated.onnx", 8, 8, 3, TensorLayout::NCHW, 1.0f / 255.0f, 0.0f, {"y", "z"}, "x"};
    std::string error;
    auto net = Inference::load(folder, onXnnpack(gated), &error);
    ASSERT_TRUE(net) << error;
    ASSERT_EQ(net->backend(), InferenceBackend::Xnnpack) << net->fallbackReason();
    cv::Mat picture(8, 8, CV_8UC3);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            picture.at<cv::Vec3b>(r, c) = cv::Vec3b(uchar(r * 30 + c), uchar(255 - 9 * c), uchar((r * c * 7) % 256));
    ASSERT_TRUE(net->run(picture)) << net->lastError();
    const float* y = net->output(0).ptr<float>();
    const float* z = net->output(1).ptr<float>();
    auto sigmoid = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
    for (int ch = 0; ch < 3; ++ch) {
        // Channel 0 is red: BGR's third.
        auto x = [&](int p) { return picture.at<cv::Vec3b>(p / 8, p % 8)[2 - ch] / 255.0; };
        double mean = 0;
        for (int p = 0; p < 64; ++p)
            mean += 2 * x(p) / 64;
        for (int p = 0; p < 64; ++p) {
            const size_t at = size_t(ch * 64 + p);
            EXPECT_NEAR(y[at], x(p) * sigmoid(mean) + x(p), 1e-5) << "y, channel " << ch << ", pixel " << p;
            EXPECT_NEAR(z[at], x(p) * sigmoid(x(p)) + x(p), 1e-5) << "z, channel " << ch << ", pixel " << p;
        }
    }
}

TEST(Xnnpack, DamagedModelFilesAreRefusedWithASentence)
{
    const std::string good = fileBytes(modelFolder() / models::blazeFaceBack().file);
    ASSERT_GT(good.size(), 1000u) << "models missing: run scripts/setup";
    // A stored tensor claiming 2^40 floats, in a graph, in a model.
    const std::string hugeTensor = field(7, field(5, std::string("\x08\x80\x80\x80\x80\x80\x20\x10\x01", 9) +
                                                         field(8, "w")));
    // A graph claiming four gigabytes.
    const std::string longClaim = std::string("\x3a\xff\xff\xff\xff\x0f", 6) + "rest";
    const struct {
        const char* what;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"cut in half", good.substr(0, good.size() / 2), "cut short or damaged"},
        {"cut inside a number", good.substr(0, 1), "ends inside"},
        {"empty", "", "holds no graph"},
        {"text", "not a model at all, just words", "not a readable ONNX model"},
        {"a tensor of 2^40 values", hugeTensor, "dimension"},
        {"a length beyond the file", longClaim, "claims"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path folder(dir.path().toStdString());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModelSpec spec = onXnnpack(models::blazeFaceBack());
        spec.file = "damaged.onnx";
        std::ofstream(folder / spec.file, std::ios::binary) << c.bytes;
        std::string error;
        EXPECT_FALSE(Inference::load(folder, spec, &error));
        EXPECT_NE(error.find("could not be loaded: it is not a readable ONNX model"), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}
