#pragma once
// The part of an ONNX file the XNNPACK back end translates: the graph's nodes with their attributes,
// its stored tensors (float and int64), and the names and shapes of its inputs and outputs.
//
// The file is read with a small protobuf reader of its own that checks every length against what is
// left, so a truncated or hostile file is refused with a sentence instead of being trusted.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace facetta::onnx {

struct Attribute {
    std::string name;
    float f = 0;
    int64_t i = 0;
    std::string s;
    std::vector<float> floats;
    std::vector<int64_t> ints;
};

struct Node {
    std::string op;
    std::string name;
    std::vector<std::string> inputs, outputs;
    std::vector<Attribute> attributes;

    const Attribute* attribute(std::string_view key) const;
    int64_t intAttr(std::string_view key, int64_t otherwise) const;
    std::vector<int64_t> intsAttr(std::string_view key) const;
};

struct Tensor {
    std::vector<int64_t> dims;
    int dataType = 0;  // 1 = float, 7 = int64
    std::vector<float> floats;
    std::vector<int64_t> ints;
};

struct ValueInfo {
    std::string name;
    std::vector<int64_t> dims;  // 0 where the file leaves a dimension open
};

struct Graph {
    std::vector<Node> nodes;
    std::map<std::string, Tensor> initializers;
    std::vector<ValueInfo> inputs;  // those that are not stored tensors
    std::vector<ValueInfo> outputs;
};

// Reads bytes as an ONNX model. nullopt with `error` set to a sentence when they are not one.
std::optional<Graph> parse(std::string_view bytes, std::string* error);
std::optional<Graph> read(const std::filesystem::path& file, std::string* error);

}  // namespace facetta::onnx
