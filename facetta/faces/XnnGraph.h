#pragma once
// An ONNX graph translated to XNNPACK runtimes and our own convolution kernels, for `Inference`'s
// XNNPACK back end.
//
// XNNPACK keeps pictures channels-last, so every 4-D tensor the ONNX graph holds channels-first is
// kept NHWC here, and the layout transposes at the graph's edges become no-ops. The picture input is fed
// NHWC (1 x H x W x C floats) whatever layout the file declares; outputs come back in the shapes the
// file gives them.
//
// The convolutions (with the residual added after them and their activation), the transposed ones
// whose windows tile their output, and the 2x2 max pools of blocks that halve the picture, run on our
// own kernels (Kernels.h), which Debian's packaged XNNPACK runs at half speed or less on x86, and a row
// at a time, so that a letterbox's band can be left out of them (see `learnBand`); the nodes between
// them run as stretches of XNNPACK subgraphs. Values passed from one step to another live in buffers made
// once, shared by values not alive at the same time.
//
// A graph holding an operator (or a use of one) this translation does not cover is refused with a
// sentence naming it, and the caller falls back to OpenCV.

#include "facetta/faces/OnnxFile.h"

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace facetta {

class XnnGraph {
public:
    // Builds the runtime for `graph`, feeding the input named `input` (the first one when empty; the
    // file declares it 1xHxWxC when `channelsLast`, else 1xCxHxW) and giving the named outputs; `run`
    // works on the calling thread. Null with `error` set when it can't.
    static std::unique_ptr<XnnGraph> build(const onnx::Graph& graph, const std::string& input, bool channelsLast,
                                           const std::vector<std::string>& outputs, std::string* error);
    ~XnnGraph();

    // The input tensor, 1 x H x W x C floats: fill it, then run.
    cv::Mat& input() { return input_; }
    // The one-number inputs the file declares beside the picture, fed on every run (0 until set).
    bool hasScalar(const std::string& name) const;
    void setScalar(const std::string& name, float value);
    bool run(std::string* error);
    // Runs the network on its input as it stands, the picture of a band of one colour (a letterbox's),
    // and keeps what each of our own layers made of it. Later runs leave out the output rows that read
    // only input rows equal to that run's (found from the bottom up), copying that run's rows in only
    // where a later step reads them, so that a picture ending in such a band costs its other rows
    // alone, and gives the same values.
    bool learnBand(std::string* error);
    // Output i, in the file's shape.
    const cv::Mat& output(size_t i) const { return outputs_.at(i); }
    size_t outputCount() const { return outputs_.size(); }

    struct Impl;

private:
    XnnGraph() = default;
    std::unique_ptr<Impl> impl_;
    cv::Mat input_;
    std::vector<std::pair<std::string, cv::Mat>> scalars_;
    std::vector<cv::Mat> outputs_;
};

}  // namespace facetta
