#include "facetta/faces/XnnGraph.h"

#include "facetta/faces/Kernels.h"

#include <xnnpack.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <string_view>

namespace facetta {

namespace {

struct Refused {
    std::string why;
};

// A value of the ONNX graph as the subgraph holds it.
struct Val {
    uint32_t id = XNN_INVALID_VALUE_ID;
    std::vector<int64_t> shape;  // as the file sees it
    bool chw = false;            // 1xCxHxW in the file, kept 1xHxWxC
    bool zeros = false;          // ConstantOfShape's zeros: folded into a padding, never a tensor
    bool joined = false;         // an output Concat, joined by hand from its parts after each run
    int segment = -1;            // the subgraph `id` belongs to; -1 for values made outside XNNPACK
    std::string root;            // the value holding the data (the same as its name unless a no-op turn)
};

// A list attribute, or its default when the node leaves it out.
std::vector<int64_t> intsOr(const onnx::Node& n, std::string_view key, std::vector<int64_t> otherwise)
{
    auto v = n.intsAttr(key);
    return v.empty() ? otherwise : v;
}

std::vector<size_t> stored(const Val& v)
{
    if (v.chw)
        return {size_t(v.shape[0]), size_t(v.shape[2]), size_t(v.shape[3]), size_t(v.shape[1])};
    return {v.shape.begin(), v.shape.end()};
}

int64_t count(const std::vector<int64_t>& shape)
{
    int64_t n = 1;
    for (int64_t d : shape)
        n *= d;
    return n;
}

xnn_status initialised()
{
    static const xnn_status status = xnn_initialize(nullptr);
    return status;
}

// The stored float of a one-value constant input, or none.
std::optional<float> storedNumber(const onnx::Graph& g, const std::string& name)
{
    auto it = g.initializers.find(name);
    if (it == g.initializers.end() || it->second.dataType != 1 || it->second.floats.size() != 1)
        return std::nullopt;
    return it->second.floats[0];
}

// Which node makes each value and which read it, by index; a graph output is also read by the index
// one past the last node.
struct Uses {
    std::map<std::string, size_t> producer;
    std::map<std::string, std::vector<size_t>> users;

    Uses(const std::vector<onnx::Node>& nodes, const std::vector<std::string>& outputs)
    {
        for (size_t i = 0; i < nodes.size(); ++i) {
            for (const std::string& o : nodes[i].outputs)
                producer[o] = i;
            for (const std::string& in : nodes[i].inputs)
                users[in].push_back(i);
        }
        for (const std::string& o : outputs)
            users[o].push_back(nodes.size());
    }
};

// A pass rewriting the node list: who makes and reads each value, and which nodes it has taken out.
struct Rewrite {
    std::vector<onnx::Node>& nodes;
    Uses uses;
    std::vector<bool> gone;

    Rewrite(std::vector<onnx::Node>& list, const std::vector<std::string>& outputs)
        : nodes(list)
        , uses(list, outputs)
        , gone(list.size(), false)
    {
    }
    // The node left reading `value`, when it is the only one reading it.
    onnx::Node* onlyUser(const std::string& value)
    {
        const auto& u = uses.users[value];
        return u.size() == 1 && u[0] < nodes.size() && !gone[u[0]] ? &nodes[u[0]] : nullptr;
    }
    // The node left making `value`, when it is an `op`.
    onnx::Node* made(const std::string& value, const char* op)
    {
        auto it = uses.producer.find(value);
        return it != uses.producer.end() && !gone[it->second] && nodes[it->second].op == op ? &nodes[it->second]
                                                                                            : nullptr;
    }
    size_t index(const onnx::Node* n) const { return size_t(n - nodes.data()); }
    std::vector<onnx::Node> kept()
    {
        std::vector<onnx::Node> out;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (!gone[i])
                out.push_back(std::move(nodes[i]));
        return out;
    }
};

// The graph's nodes with the converter's spelled-out patterns folded into the nodes XNNPACK runs in
// one pass: a convolution's bias added after it, and hard-swish written as x/6 * (relu(x+3) - relu(x+3-6)).
std::vector<onnx::Node> simplified(const onnx::Graph& g, const std::vector<std::string>& outputs)
{
    std::vector<onnx::Node> nodes = g.nodes;
    Rewrite r(nodes, outputs);
    auto& producer = r.uses.producer;
    auto& users = r.uses.users;
    auto& gone = r.gone;
    auto onlyUser = [&r](const std::string& value) { return r.onlyUser(value); };
    auto made = [&r](const std::string& value, const char* op) { return r.made(value, op); };
    auto index = [&r](const onnx::Node* n) { return r.index(n); };
    auto near = [](std::optional<float> v, double want, double by) { return v && std::abs(*v - want) <= by; };

    for (onnx::Node& conv : nodes) {
        if (conv.op != "Conv" || conv.inputs.size() != 2 || conv.outputs.size() != 1 || gone[index(&conv)])
            continue;
        const auto w = g.initializers.find(conv.inputs[1]);
        onnx::Node* add = onlyUser(conv.outputs[0]);
        if (w == g.initializers.end() || w->second.dims.empty() || !add || add->op != "Add" ||
            add->inputs.size() != 2)
            continue;
        const std::string& other = add->inputs[0] == conv.outputs[0] ? add->inputs[1] : add->inputs[0];
        const auto b = g.initializers.find(other);
        if (b == g.initializers.end() || b->second.dataType != 1 ||
            int64_t(b->second.floats.size()) != w->second.dims[0] || b->second.dims.empty() ||
            b->second.dims.size() > 4 || (b->second.dims.size() == 4 && b->second.dims[1] != w->second.dims[0]) ||
            (b->second.dims.size() < 4 && b->second.dims[0] != w->second.dims[0]))
            continue;
        conv.inputs.push_back(other);
        conv.outputs[0] = add->outputs[0];
        producer[conv.outputs[0]] = index(&conv);
        gone[index(add)] = true;
    }

    for (onnx::Node& sixth : nodes) {
        if (sixth.op != "Mul" || sixth.inputs.size() != 2 || gone[index(&sixth)])
            continue;
        const bool first = near(storedNumber(g, sixth.inputs[0]), 1.0 / 6, 1e-3);
        if (!first && !near(storedNumber(g, sixth.inputs[1]), 1.0 / 6, 1e-3))
            continue;
        const float stored = *storedNumber(g, sixth.inputs[first ? 0 : 1]);
        const std::string x = sixth.inputs[first ? 1 : 0];
        onnx::Node* out = onlyUser(sixth.outputs[0]);
        if (!out || out->op != "Mul" || out->inputs.size() != 2)
            continue;
        const std::string& d = out->inputs[0] == sixth.outputs[0] ? out->inputs[1] : out->inputs[0];
        onnx::Node* diff = made(d, "Sub");
        if (!diff || diff->inputs.size() != 2 || onlyUser(d) != out)
            continue;
        onnx::Node* r1 = made(diff->inputs[0], "Relu");
        onnx::Node* r2 = made(diff->inputs[1], "Relu");
        if (!r1 || !r2 || onlyUser(r1->outputs[0]) != diff || onlyUser(r2->outputs[0]) != diff)
            continue;
        onnx::Node* plus3 = made(r1->inputs[0], "Add");
        onnx::Node* minus6 = made(r2->inputs[0], "Sub");
        if (!plus3 || !minus6 || onlyUser(minus6->outputs[0]) != r2 || minus6->inputs.size() != 2 ||
            minus6->inputs[0] != plus3->outputs[0] || !near(storedNumber(g, minus6->inputs[1]), 6, 1e-6) ||
            users[plus3->outputs[0]].size() != 2 || plus3->inputs.size() != 2)
            continue;
        const int xAt = plus3->inputs[0] == x ? 0 : plus3->inputs[1] == x ? 1 : -1;
        if (xAt < 0 || !near(storedNumber(g, plus3->inputs[size_t(1 - xAt)]), 3, 1e-6))
            continue;
        for (onnx::Node* n : {&sixth, diff, r1, r2, plus3, minus6})
            gone[index(n)] = true;
        out->op = "HardSwish";
        out->inputs = {x};
        // The converter's sixth is rounded (to half precision): the difference is kept.
        onnx::Attribute scale;
        scale.name = "scale";
        scale.f = stored * 6;
        out->attributes = {scale};
    }

    return r.kept();
}

// Whether every entry of v is k.
bool all(const std::vector<int64_t>& v, int64_t k)
{
    return std::all_of(v.begin(), v.end(), [k](int64_t e) { return e == k; });
}

// The 4-D float filter of convolution node n (input 1), its bias (input 2, when there is one) stored
// as floats with one per `dims[biasDim]` of the filter; none otherwise.
const std::vector<int64_t>* storedFilter(const onnx::Graph& g, const onnx::Node& n, size_t biasDim)
{
    if (n.inputs.size() < 2 || n.inputs.size() > 3 || n.outputs.size() != 1)
        return nullptr;
    const auto w = g.initializers.find(n.inputs[1]);
    if (w == g.initializers.end() || w->second.dataType != 1 || w->second.dims.size() != 4)
        return nullptr;
    const auto& dims = w->second.dims;
    if (n.inputs.size() == 3 && !n.inputs[2].empty()) {
        const auto b = g.initializers.find(n.inputs[2]);
        if (b == g.initializers.end() || b->second.dataType != 1 || int64_t(b->second.floats.size()) != dims[biasDim])
            return nullptr;
    }
    return &dims;
}

// Whether a ConvTranspose's windows tile its output without overlapping (stride = kernel, no
// padding, one group), with its filter (and bias) stored: each input pixel then makes a block of
// kernel-size output pixels by a 1x1 convolution alone.
bool tilingDeconv(const onnx::Graph& g, const onnx::Node& n)
{
    if (n.op != "ConvTranspose" || n.attribute("output_shape") || n.intAttr("group", 1) != 1)
        return false;
    if (const onnx::Attribute* autoPad = n.attribute("auto_pad"); autoPad && autoPad->s != "NOTSET")
        return false;
    const std::vector<int64_t>* filter = storedFilter(g, n, 1);
    if (!filter)
        return false;
    const auto& dims = *filter;
    return n.intsAttr("strides") == std::vector<int64_t>{dims[2], dims[3]} && all(n.intsAttr("dilations"), 1) &&
           all(n.intsAttr("pads"), 0) && all(n.intsAttr("output_padding"), 0);
}

// The op our own kernels run a convolution node as: "PointwiseConv" (1x1), "DepthwiseConv" (one
// filter per channel), "PatchConv" (any other) or "TilingDeconv" (see `tilingDeconv`); empty when it
// stays with XNNPACK.
std::string ownKind(const onnx::Graph& g, const onnx::Node& conv)
{
    if (tilingDeconv(g, conv))
        return "TilingDeconv";
    const std::vector<int64_t>* filter = conv.op == "Conv" ? storedFilter(g, conv, 0) : nullptr;
    if (!filter)
        return {};
    const auto& dims = *filter;
    const auto strides = conv.intsAttr("strides");
    if (!all(conv.intsAttr("dilations"), 1) || (strides.size() == 2 && strides[0] != strides[1]))
        return {};
    const int64_t group = conv.intAttr("group", 1);
    if (group == 1 && dims[2] == 1 && dims[3] == 1 && all(strides, 1) && all(conv.intsAttr("pads"), 0))
        return "PointwiseConv";
    if (group == 1)
        return "PatchConv";
    if (group == dims[0] && dims[1] == 1)
        return "DepthwiseConv";
    return {};
}

// The attributes that carry an own convolution's activation.
bool activationPart(const std::string& name)
{
    return name == "activation" || name == "lo" || name == "hi" || name == "scale" || name == "slopes";
}

bool ownConv(const std::string& op)
{
    return op == "PointwiseConv" || op == "DepthwiseConv" || op == "PatchConv" || op == "SeparableConv" ||
           op == "TilingDeconv" || op == "GatedAdd" || op == "AddedMean" || op == "HalvingMaxPool";
}

// Convolutions our own kernels run become nodes of their kind (see `ownKind`), with the residual added
// after them and their activation taken in: inputs x, filter, bias (or empty), residual (or empty;
// added after the activation for "DepthwiseConv", before it for the others); "activation" "clamp" (floats "lo",
// "hi"), "hardswish" ("scale" as the HardSwish node has it) or "prelu" (floats "slopes"). The convolution's own
// attributes stay.
std::vector<onnx::Node> withOwnConvs(const onnx::Graph& g, std::vector<onnx::Node> nodes,
                                     const std::vector<std::string>& outputs)
{
    Rewrite r(nodes, outputs);
    const auto& producer = r.uses.producer;
    auto& users = r.uses.users;
    auto& gone = r.gone;
    auto onlyUser = [&r](const std::string& value) { return r.onlyUser(value); };
    // `next`, an Add, joined into `conv` as its residual. The residual must be made before the
    // convolution, whose place the joined node takes.
    auto takeResidual = [&](onnx::Node& conv, onnx::Node* next) {
        if (!next || next->op != "Add" || next->inputs.size() != 2)
            return false;
        const std::string& other = next->inputs[0] == conv.outputs[0] ? next->inputs[1] : next->inputs[0];
        const auto made = producer.find(other);
        if (other == conv.outputs[0] || made == producer.end() || made->second >= r.index(&conv))
            return false;
        conv.inputs[3] = other;
        conv.outputs[0] = next->outputs[0];
        gone[r.index(next)] = true;
        return true;
    };
    auto attribute = [](const char* name, float f, const std::string& s = {}) {
        onnx::Attribute a;
        a.name = name;
        a.f = f;
        a.s = s;
        return a;
    };
    for (onnx::Node& conv : nodes) {
        if (const std::string kind = ownKind(g, conv); !kind.empty())
            conv.op = kind;
        if (!ownConv(conv.op))
            continue;
        conv.inputs.resize(4);
        if (conv.op == "TilingDeconv")
            continue;  // nothing taken in
        onnx::Node* next = onlyUser(conv.outputs[0]);
        if (conv.op != "DepthwiseConv" && takeResidual(conv, next))
            next = onlyUser(conv.outputs[0]);
        if (!next)
            continue;
        std::optional<float> lo, hi;
        if (next->op == "Relu") {
            lo = 0.0f, hi = INFINITY;
        } else if (next->op == "Clip" && next->attributes.empty()) {
            lo = next->inputs.size() > 1 && !next->inputs[1].empty() ? storedNumber(g, next->inputs[1]) : -INFINITY;
            hi = next->inputs.size() > 2 && !next->inputs[2].empty() ? storedNumber(g, next->inputs[2]) : INFINITY;
        } else if (next->op == "PRelu" && next->inputs.size() == 2 && next->inputs[0] == conv.outputs[0]) {
            // One slope, or one per output channel.
            const auto slope = g.initializers.find(next->inputs[1]);
            const int64_t channels = g.initializers.at(conv.inputs[1]).dims[0];
            const auto perChannel = [channels](const std::vector<int64_t>& d) {
                return d == std::vector<int64_t>{channels, 1, 1} || d == std::vector<int64_t>{1, channels, 1, 1};
            };
            if (slope != g.initializers.end() && slope->second.dataType == 1 &&
                (slope->second.floats.size() == 1 || perChannel(slope->second.dims))) {
                onnx::Attribute slopes = attribute("slopes", 0);
                slopes.floats = slope->second.floats;
                conv.attributes.push_back(attribute("activation", 0, "prelu"));
                conv.attributes.push_back(std::move(slopes));
            }
        } else if (next->op == "HardSwish") {
            const onnx::Attribute* scale = next->attribute("scale");
            conv.attributes.push_back(attribute("activation", 0, "hardswish"));
            conv.attributes.push_back(attribute("scale", scale ? scale->f : 1.0f));
        }
        if (lo && hi) {
            conv.attributes.push_back(attribute("activation", 0, "clamp"));
            conv.attributes.push_back(attribute("lo", *lo));
            conv.attributes.push_back(attribute("hi", *hi));
        }
        if (conv.attribute("activation")) {
            conv.outputs[0] = next->outputs[0];
            gone[size_t(next - nodes.data())] = true;
            next = onlyUser(conv.outputs[0]);
        }
        // A depthwise convolution's residual comes after its activation (the decoder's
        // relu(x) + relu(depthwise(relu(x)))).
        if (conv.op == "DepthwiseConv")
            takeResidual(conv, next);
    }
    // A depthwise convolution read only by a 1x1 one: one "SeparableConv" node in the 1x1's place,
    // inputs x, depthwise filter and bias, residual, 1x1 filter and bias; the depthwise convolution's
    // attributes, its activation's prefixed "depthwise_", and the 1x1's activation.
    for (size_t i = 0; i < nodes.size(); ++i) {
        onnx::Node& d = nodes[i];
        if (gone[i] || d.op != "DepthwiseConv" || !d.inputs[3].empty())
            continue;
        const auto& u = users[d.outputs[0]];
        std::vector<size_t> live;
        for (size_t k : u)
            if (k >= nodes.size() || !gone[k])
                live.push_back(k);
        if (live.size() != 1 || live[0] >= nodes.size())
            continue;
        onnx::Node& p = nodes[live[0]];
        if (p.op != "PointwiseConv" || p.inputs[0] != d.outputs[0] || p.inputs[3] == d.outputs[0])
            continue;
        onnx::Node joined = d;
        joined.op = "SeparableConv";
        joined.inputs = {d.inputs[0], d.inputs[1], d.inputs[2], p.inputs[3], p.inputs[1], p.inputs[2]};
        joined.outputs = p.outputs;
        for (onnx::Attribute& a : joined.attributes)
            if (activationPart(a.name))
                a.name = "depthwise_" + a.name;
        for (const onnx::Attribute& a : p.attributes)
            if (activationPart(a.name))
                joined.attributes.push_back(a);
        p = std::move(joined);
        gone[i] = true;
    }
    return r.kept();
}

// The ends of the squeeze-and-excitation blocks, each a pass over the picture or two in XNNPACK, as
// single steps on our own kernels (Kernels.h): Add(Mul(a, Sigmoid(gate)), b) becomes "GatedAdd" with
// inputs a, gate, b, and GlobalAveragePool(Add(a, b)) "AddedMean" with inputs a, b. Their shapes are
// checked when they are translated; where they don't fit, XNNPACK runs the nodes after all.
std::vector<onnx::Node> withOwnJoins(const onnx::Graph& g, std::vector<onnx::Node> nodes,
                                     const std::vector<std::string>& outputs)
{
    Rewrite r(nodes, outputs);
    auto& gone = r.gone;
    auto computed = [&](const std::vector<std::string>& names) {
        return std::all_of(names.begin(), names.end(),
                           [&](const std::string& v) { return !v.empty() && !g.initializers.count(v); });
    };
    for (size_t i = 0; i < nodes.size(); ++i) {
        onnx::Node& n = nodes[i];
        if (gone[i] || n.outputs.size() != 1)
            continue;
        if (n.op == "Add" && n.inputs.size() == 2) {
            for (size_t k = 0; k < 2; ++k) {
                onnx::Node* mul = r.made(n.inputs[k], "Mul");
                if (!mul || mul->inputs.size() != 2 || r.onlyUser(mul->outputs[0]) != &n)
                    continue;
                onnx::Node* sigmoid = nullptr;
                size_t at = 0;
                for (size_t j = 0; j < 2; ++j)
                    if (onnx::Node* s = r.made(mul->inputs[j], "Sigmoid");
                        s && s->inputs.size() == 1 && r.onlyUser(s->outputs[0]) == mul)
                        sigmoid = s, at = j;
                const std::vector<std::string> in = {mul->inputs[1 - at], sigmoid ? sigmoid->inputs[0] : "",
                                                     n.inputs[1 - k]};
                if (!sigmoid || !computed(in))
                    continue;
                n.op = "GatedAdd";
                n.inputs = in;
                gone[r.index(mul)] = gone[r.index(sigmoid)] = true;
                break;
            }
        } else if (n.op == "GlobalAveragePool" && n.inputs.size() == 1) {
            onnx::Node* add = r.made(n.inputs[0], "Add");
            if (add && add->inputs.size() == 2 && r.onlyUser(add->outputs[0]) == &n && computed(add->inputs)) {
                n.op = "AddedMean";
                n.inputs = add->inputs;
                gone[r.index(add)] = true;
            }
        }
    }
    return r.kept();
}

// A 2x2 max pool of stride 2 (the residual of a block that halves the picture) becomes
// "HalvingMaxPool", a step a row at a time like the convolutions around it, so that a band's rows
// are left out of it too; the zero channels a Concat with ConstantOfShape puts after (or before) it
// are taken in as the integer attributes "before" and "after".
std::vector<onnx::Node> withOwnPools(const onnx::Graph& g, std::vector<onnx::Node> nodes,
                                     const std::vector<std::string>& outputs)
{
    Rewrite r(nodes, outputs);
    for (onnx::Node& n : nodes) {
        if (r.gone[r.index(&n)] || n.op != "MaxPool" || n.inputs.size() != 1 || n.outputs.size() != 1 ||
            n.intsAttr("kernel_shape") != std::vector<int64_t>{2, 2} ||
            intsOr(n, "strides", {1, 1}) != std::vector<int64_t>{2, 2} || !all(intsOr(n, "pads", {0, 0, 0, 0}), 0) ||
            n.intAttr("ceil_mode", 0) || !n.intsAttr("dilations").empty())
            continue;
        if (const onnx::Attribute* autoPad = n.attribute("auto_pad"); autoPad && autoPad->s != "NOTSET")
            continue;
        n.op = "HalvingMaxPool";
        n.attributes.clear();
        onnx::Attribute before, after;
        before.name = "before";
        after.name = "after";
        onnx::Node* join = r.onlyUser(n.outputs[0]);
        if (join && join->op == "Concat" && join->inputs.size() == 2 && join->outputs.size() == 1 &&
            (join->intAttr("axis", 0) == 1 || join->intAttr("axis", 0) == -3) &&
            std::find(outputs.begin(), outputs.end(), n.outputs[0]) == outputs.end()) {
            const size_t at = join->inputs[0] == n.outputs[0] ? 0 : 1;
            const onnx::Node* zeros = r.made(join->inputs[1 - at], "ConstantOfShape");
            const auto shape = zeros && !zeros->attribute("value") && zeros->inputs.size() == 1
                                   ? g.initializers.find(zeros->inputs[0])
                                   : g.initializers.end();
            if (shape != g.initializers.end() && shape->second.dataType == 7 && shape->second.ints.size() == 4 &&
                shape->second.ints[1] > 0) {
                (at == 0 ? after : before).i = shape->second.ints[1];
                n.outputs[0] = join->outputs[0];
                r.gone[r.index(join)] = true;
            }
        }
        n.attributes = {before, after};
    }
    return r.kept();
}

}  // namespace

struct XnnGraph::Impl {
    // A stretch of the graph XNNPACK runs in one go; the values it takes from or gives to the other
    // steps are external, bound to `Impl::buffers`.
    struct Segment {
        xnn_subgraph_t subgraph = nullptr;
        xnn_runtime_t runtime = nullptr;
        int operations = 0;
        std::vector<uint32_t> bound;  // buffers it reads or writes, by external id
    };
    // A layer on our own kernels.
    struct Own {
        // Makes the first `rows` rows of y (all of them for a step that is not `rowWise`).
        std::function<void(const float* x, const float* residual, float* y, size_t rows)> run;
        uint32_t x, residual, y;  // buffers; `residual` XNN_INVALID_VALUE_ID when none
        // Output row oy reads `window` input rows from oy·stride - padTop on (a tiling
        // deconvolution's, row oy / kh alone) and residual row oy; false when each reads the whole input.
        bool rowWise = false, deconv = false;
        size_t rows = 0, stride = 1, padTop = 0, kh = 1, window = 1;
        std::vector<uint32_t> alsoReads;  // buffers read besides x and the residual (a gate)
    };
    // A value's rows as the run on a band's colour alone made them (see `learnBand`), each run of
    // equal rows kept once.
    struct Band {
        std::vector<float> rows;
        std::vector<size_t> at;  // per row of the value, where it starts in `rows`; empty when not kept
        size_t width = 0;        // floats a row
    };
    struct Step {
        int segment = -1;  // else `own`
        int own = -1;
    };
    // A value passed between steps (or in or out of the graph); external id = its index.
    struct Buffer {
        std::string name;
        std::vector<size_t> dims;  // as stored; empty when nothing makes it
        int first = 0, last = 0;   // steps that make it and last read it
        bool kept = false;         // the input, one-number inputs and outputs: never shared
        float* data = nullptr;
    };

    std::vector<Segment> segments;
    std::vector<Own> own;
    std::vector<Step> steps;
    std::vector<Buffer> buffers;
    std::vector<std::vector<float>> memory;   // behind the buffers; those not alive at once share
    std::vector<std::vector<float>> weights;  // referenced by the runtimes
    // Filters and biases the runtime's operators copy into their own layout when it is made, freed then.
    std::vector<std::vector<float>> packed;
    std::vector<cv::Mat> storedOut;           // channels-last buffers of channels-first outputs
    std::vector<std::vector<cv::Mat>> parts;  // per output: the channels-last parts it is joined from
    std::vector<Band> bands;                  // per buffer, once a band is learnt
    // Per buffer during a run: the first row from which it equals its band (unknown: not looked at yet).
    std::vector<size_t> sameFrom;
    static constexpr size_t unknown = SIZE_MAX;
    // Per buffer during a run: the rows below this one have not been written yet. A step leaves its
    // band rows unwritten; they are copied in only as far as a later step reads them (a window's
    // reach below the rows it makes; all of them for XNNPACK and the outputs), since the memory of
    // a value is shared with others and would have to be written again on every run anyway.
    std::vector<size_t> writtenTo;

    bool learning = false;  // a band's run: keeping what it makes

    // Keeps buffer b's rows as its band's, read while it holds its value.
    void keep(uint32_t b)
    {
        if (b == XNN_INVALID_VALUE_ID)
            return;
        bands.resize(buffers.size());
        const Buffer& buffer = buffers[b];
        Band& band = bands[b];
        if (!band.at.empty() || buffer.dims.size() != 4 || buffer.dims[0] != 1)
            return;
        band.width = buffer.dims[2] * buffer.dims[3];
        for (size_t y = 0; y < buffer.dims[1]; ++y) {
            const float* row = buffer.data + y * band.width;
            if (y == 0 || !std::equal(row, row + band.width, band.rows.end() - ptrdiff_t(band.width)))
                band.rows.insert(band.rows.end(), row, row + band.width);
            band.at.push_back(band.rows.size() - band.width);
        }
    }

    // Buffer b's rows below `upTo` as they are: the band's copied in where they were left out.
    void written(uint32_t b, size_t upTo)
    {
        if (b == XNN_INVALID_VALUE_ID || writtenTo[b] >= upTo || bands[b].at.empty())
            return;
        const Band& band = bands[b];
        upTo = std::min(upTo, band.at.size());
        for (size_t y = writtenTo[b]; y < upTo; ++y)
            std::copy_n(band.rows.data() + band.at[y], band.width, buffers[b].data + y * band.width);
        writtenTo[b] = std::max(writtenTo[b], upTo);
    }

    // Where buffer b's rows start to equal its band's, looked for upwards from what is known.
    size_t bandFrom(uint32_t b)
    {
        const Band& band = bands[b];
        size_t& from = sameFrom[b];
        if (from == unknown)
            from = band.at.size();
        const float* data = buffers[b].data;
        while (from > 0 && std::memcmp(data + (from - 1) * band.width, band.rows.data() + band.at[from - 1],
                                       band.width * sizeof(float)) == 0)
            --from;
        return from;
    }

    ~Impl()
    {
        for (Segment& s : segments) {
            if (s.runtime)
                xnn_delete_runtime(s.runtime);
            if (s.subgraph)
                xnn_delete_subgraph(s.subgraph);
        }
    }
};

namespace {

class Translator {
public:
    Translator(const onnx::Graph& g, XnnGraph::Impl& impl, const std::vector<onnx::Node>& nodes,
               const std::string& input, const std::vector<std::string>& numbers,
               const std::vector<std::string>& outputs)
        : g_(g)
        , impl_(impl)
    {
        for (const std::string& name : outputs)
            outputIds_.insert(name);
        // XNNPACK here has no concatenation: a Concat that only feeds an output (maybe through
        // Identity nodes) gives out its parts, and they are joined by hand after the run.
        std::map<std::string, const onnx::Node*> producer;
        for (const onnx::Node& n : g.nodes)
            for (const std::string& o : n.outputs)
                producer[o] = &n;
        for (const std::string& name : outputs) {
            auto it = producer.find(name);
            while (it != producer.end() && it->second->op == "Identity" && !it->second->inputs.empty())
                it = producer.find(it->second->inputs[0]);
            if (it == producer.end() || it->second->op != "Concat" || it->second->outputs.empty())
                continue;
            bool fromZeros = false;
            for (const std::string& part : it->second->inputs) {
                auto p = producer.find(part);
                fromZeros |= p != producer.end() && p->second->op == "ConstantOfShape";
            }
            if (fromZeros)
                continue;
            joins_[it->second->outputs[0]] = it->second->inputs;
            for (const std::string& part : it->second->inputs)
                outputIds_.insert(part);
        }
        buffer(input, true);
        for (const std::string& name : numbers)
            buffer(name, true);
        for (const std::string& name : outputIds_)
            buffer(name, true);
        for (const std::string& name : crossing(nodes))
            buffer(name, false);
        begin();
    }

    // The parts an output is joined from; empty when XNNPACK makes it.
    std::vector<std::string> partsOf(const std::string& output) const
    {
        auto it = joinedOutputs_.find(output);
        return it == joinedOutputs_.end() ? std::vector<std::string>{} : it->second;
    }
    uint32_t externalId(const std::string& name) const { return bufferIds_.at(name); }

    void check(xnn_status s, const onnx::Node& n)
    {
        if (s != xnn_status_success)
            throw Refused{"XNNPACK refused the " + n.op + " node " + n.name + " (status " + std::to_string(int(s)) +
                          ")"};
    }

    // A value made before, as this step's subgraph can read it.
    Val in(const onnx::Node& n, size_t i)
    {
        Val v = made(n, i);
        if (v.zeros || v.joined || v.segment == segment_)
            return v;
        // Made by another step: an external input here.
        auto b = bufferIds_.find(v.root);
        if (b == bufferIds_.end())
            throw Refused{"the " + n.op + " node " + n.name + " reads " + n.inputs[i] + " from another step"};
        impl_.buffers[b->second].last = step();
        auto imported = imported_.find(v.root);
        if (imported == imported_.end()) {
            const auto dims = stored(v);
            uint32_t id = XNN_INVALID_VALUE_ID;
            check(xnn_define_tensor_value(sub_, xnn_datatype_fp32, dims.size(), dims.data(), nullptr, b->second,
                                          XNN_VALUE_FLAG_EXTERNAL_INPUT, &id),
                  n);
            impl_.segments.back().bound.push_back(b->second);
            imported = imported_.emplace(v.root, id).first;
        }
        v.id = imported->second;
        v.segment = segment_;
        return v;
    }

    const onnx::Tensor& constant(const onnx::Node& n, size_t i, int type)
    {
        auto it = i < n.inputs.size() ? g_.initializers.find(n.inputs[i]) : g_.initializers.end();
        if (it == g_.initializers.end() || it->second.dataType != type)
            throw Refused{"the " + n.op + " node " + n.name +
                          " takes a computed value where a stored one is expected"};
        return it->second;
    }

    // A new tensor in the subgraph; those other steps read, and the requested outputs, become external.
    Val& define(const std::string& name, std::vector<int64_t> shape, bool chw, const onnx::Node& n)
    {
        for (int64_t d : shape)
            if (d <= 0)
                throw Refused{"the " + n.op + " node " + n.name + " makes an empty or unsized tensor"};
        Val v;
        v.shape = std::move(shape);
        v.chw = chw;
        v.segment = segment_;
        v.root = name;
        const auto dims = stored(v);
        auto out = bufferIds_.find(name);
        const uint32_t external = out == bufferIds_.end() ? XNN_INVALID_VALUE_ID : out->second;
        check(xnn_define_tensor_value(sub_, xnn_datatype_fp32, dims.size(), dims.data(), nullptr, external,
                                      external == XNN_INVALID_VALUE_ID ? 0 : XNN_VALUE_FLAG_EXTERNAL_OUTPUT, &v.id),
              n);
        if (external != XNN_INVALID_VALUE_ID) {
            record(external, dims);
            impl_.segments.back().bound.push_back(external);
        }
        ++impl_.segments.back().operations;
        return vals_[name] = v;
    }

    // A stored tensor; `packed` when only a node that copies it on making the runtime reads it.
    uint32_t weights(std::vector<float> data, std::vector<size_t> dims, const onnx::Node& n, bool packed = false)
    {
        auto& store = packed ? impl_.packed : impl_.weights;
        store.push_back(std::move(data));
        uint32_t id = XNN_INVALID_VALUE_ID;
        check(xnn_define_tensor_value(sub_, xnn_datatype_fp32, dims.size(), dims.data(), store.back().data(),
                                      XNN_INVALID_VALUE_ID, 0, &id),
              n);
        return id;
    }

    void input(const onnx::ValueInfo& vi, bool channelsLast)
    {
        if (vi.dims.size() != 4 || vi.dims[0] != 1 || count(vi.dims) <= 0)
            throw Refused{"its input " + vi.name + " is not one picture of a fixed size"};
        Val v;
        v.shape = vi.dims;
        v.chw = !channelsLast;
        v.root = vi.name;
        record(bufferIds_.at(vi.name), stored(v));
        vals_[vi.name] = v;
    }

    void node(const onnx::Node& n)
    {
        if (n.outputs.empty())
            throw Refused{"the " + n.op + " node " + n.name + " has no output"};
        if (ownConv(n.op))
            own(n);
        else if (n.op == "Conv")
            conv(n);
        else if (n.op == "Relu")
            clamp(n, 0.0f, INFINITY);
        else if (n.op == "Clip")
            clip(n);
        else if (n.op == "Add" || n.op == "Sub" || n.op == "Mul")
            binary(n);
        else if (n.op == "HardSwish")
            hardSwish(n);
        else if (n.op == "Sigmoid")
            unary(n, xnn_define_sigmoid);
        else if (n.op == "GlobalAveragePool")
            globalAveragePool(n);
        else if (n.op == "Resize")
            resize(n);
        else if (n.op == "ConvTranspose")
            deconv(n);
        else if (n.op == "MaxPool")
            maxPool(n);
        else if (n.op == "ConstantOfShape")
            zeros(n);
        else if (n.op == "Concat")
            concat(n);
        else if (n.op == "Transpose")
            transpose(n);
        else if (n.op == "Reshape")
            reshape(n);
        else if (n.op == "Identity")
            identity(n);
        else if (n.op == "PRelu")
            prelu(n);
        else if (n.op == "Pad")
            pad(n);
        else
            throw Refused{"its operator " + n.op + " (node " + n.name + ") has no XNNPACK translation here"};
    }

    void finish()
    {
        for (const std::string& name : outputIds_)
            if (!defined_.count(name))
                throw Refused{"its output " + name + " is not made by a node XNNPACK runs"};
    }

    const Val& val(const std::string& name) const { return vals_.at(name); }

    // A one-number input beside the picture.
    void scalarInput(const onnx::ValueInfo& vi)
    {
        Val v;
        v.shape = vi.dims.empty() ? std::vector<int64_t>{1} : vi.dims;
        v.root = vi.name;
        record(bufferIds_.at(vi.name), stored(v));
        vals_[vi.name] = v;
    }

private:
    int step() const { return int(impl_.steps.size()) - 1; }

    // The next stretch of nodes for XNNPACK.
    void begin()
    {
        XnnGraph::Impl::Segment s;
        if (xnn_create_subgraph(uint32_t(impl_.buffers.size()), 0, &s.subgraph) != xnn_status_success)
            throw Refused{"XNNPACK could not make a subgraph"};
        impl_.segments.push_back(s);
        impl_.steps.push_back({int(impl_.segments.size()) - 1, -1});
        sub_ = s.subgraph;
        segment_ = int(impl_.segments.size()) - 1;
        imported_.clear();
    }

    void buffer(const std::string& name, bool kept)
    {
        if (name.empty() || bufferIds_.count(name))
            return;
        bufferIds_[name] = uint32_t(impl_.buffers.size());
        XnnGraph::Impl::Buffer b;
        b.name = name;
        b.kept = kept;
        impl_.buffers.push_back(b);
    }

    void record(uint32_t buffer, const std::vector<size_t>& dims)
    {
        auto& b = impl_.buffers[buffer];
        b.dims = dims;
        b.first = b.last = std::max(step(), 0);
        defined_.insert(b.name);
    }

    // The values one step makes and another reads: every one our own kernels read or make, and those
    // read in another stretch of XNNPACK nodes than the one making them. No-op turns pass the data on.
    std::set<std::string> crossing(const std::vector<onnx::Node>& nodes) const
    {
        std::map<std::string, std::string> root;
        std::map<std::string, int> madeIn;
        std::set<std::string> out;
        int segment = 0;
        auto rootOf = [&](const std::string& s) {
            auto it = root.find(s);
            return it == root.end() ? s : it->second;
        };
        for (const onnx::Node& n : nodes) {
            const bool own = ownConv(n.op);
            for (const std::string& name : n.inputs) {
                if (name.empty() || g_.initializers.count(name))
                    continue;
                const std::string r = rootOf(name);
                auto m = madeIn.find(r);
                if (own || m == madeIn.end() || m->second != segment)
                    out.insert(r);
            }
            for (const std::string& o : n.outputs) {
                if (!own && !n.inputs.empty() &&
                    (n.op == "Transpose" || (n.op == "Identity" && !outputIds_.count(o))))
                    root[o] = rootOf(n.inputs[0]);
                else
                    madeIn[o] = own ? -1 : segment;
            }
            if (own) {
                for (const std::string& o : n.outputs)
                    out.insert(o);
                ++segment;
            }
        }
        return out;
    }

    // A value made before, wherever it lives.
    const Val& made(const onnx::Node& n, size_t i) const
    {
        if (i >= n.inputs.size())
            throw Refused{"the " + n.op + " node " + n.name + " lacks an input"};
        auto it = vals_.find(n.inputs[i]);
        if (it == vals_.end())
            throw Refused{"the " + n.op + " node " + n.name + " reads " + n.inputs[i] +
                          ", which is no picture tensor made before it"};
        return it->second;
    }

    // A convolution's shape: filter, stride, dilation, padding (top, left, bottom, right) and output.
    struct ConvForm {
        int64_t O = 0, gi = 0, kh = 0, kw = 0, group = 1;
        std::vector<int64_t> strides, dil, pads;
        int64_t oh = 0, ow = 0;
    };

    ConvForm form(const onnx::Node& n, const Val& x, const onnx::Tensor& w)
    {
        if (!x.chw || x.zeros || x.joined || x.shape.size() != 4 || w.dims.size() != 4)
            throw Refused{"the Conv node " + n.name + " is not a 2-D convolution of a picture"};
        ConvForm f;
        f.group = n.intAttr("group", 1);
        f.O = w.dims[0], f.gi = w.dims[1], f.kh = w.dims[2], f.kw = w.dims[3];
        const int64_t C = x.shape[1];
        f.strides = intsOr(n, "strides", {1, 1}), f.dil = intsOr(n, "dilations", {1, 1});
        f.pads = intsOr(n, "pads", {0, 0, 0, 0});
        auto& strides = f.strides;
        auto& dil = f.dil;
        auto& pads = f.pads;
        if (f.group <= 0 || C != f.gi * f.group || f.O % f.group || strides.size() != 2 || dil.size() != 2 ||
            pads.size() != 4)
            throw Refused{"the Conv node " + n.name + " has a form XNNPACK is not given here"};
        // TensorFlow's "same" padding: the output is the input over the stride, the odd pixel after
        // (SAME_UPPER) or before (SAME_LOWER).
        if (const onnx::Attribute* autoPad = n.attribute("auto_pad"); autoPad && autoPad->s != "NOTSET") {
            const bool upper = autoPad->s == "SAME_UPPER";
            if (!upper && autoPad->s != "SAME_LOWER" && autoPad->s != "VALID")
                throw Refused{"the Conv node " + n.name + " pads in an unknown way"};
            pads = {0, 0, 0, 0};
            if (autoPad->s != "VALID") {
                const int64_t k[2] = {f.kh, f.kw};
                for (int a = 0; a < 2; ++a) {
                    const int64_t size = x.shape[size_t(2 + a)];
                    const int64_t total = std::max<int64_t>(0, ((size + strides[size_t(a)] - 1) / strides[size_t(a)] -
                                                                1) * strides[size_t(a)] +
                                                                   (k[a] - 1) * dil[size_t(a)] + 1 - size);
                    pads[size_t(a)] = upper ? total / 2 : total - total / 2;
                    pads[size_t(a + 2)] = total - pads[size_t(a)];
                }
            }
        }
        const int64_t H = x.shape[2], W = x.shape[3];
        f.oh = (H + pads[0] + pads[2] - dil[0] * (f.kh - 1) - 1) / strides[0] + 1;
        f.ow = (W + pads[1] + pads[3] - dil[1] * (f.kw - 1) - 1) / strides[1] + 1;
        if (f.oh <= 0 || f.ow <= 0)
            throw Refused{"the Conv node " + n.name + " makes an empty picture"};
        return f;
    }

    // The activation our own kernels take in, from the attributes with `prefix`, for `channels` channels.
    static Activation activationOf(const onnx::Node& n, const std::string& prefix, int64_t channels)
    {
        Activation act;
        const onnx::Attribute* a = n.attribute(prefix + "activation");
        if (a && a->s == "prelu") {
            act.kind = Activation::Kind::PRelu;
            act.slopes = n.attribute(prefix + "slopes")->floats;
            if (act.slopes.size() == 1)
                act.slopes.assign(size_t(channels), act.slopes[0]);
            act.slopes.resize((size_t(channels) + 7) / 8 * 8, 0.0f);
            return act;
        }
        if (a && a->s == "clamp") {
            act.kind = Activation::Kind::Clamp;
            act.lo = n.attribute(prefix + "lo")->f;
            act.hi = n.attribute(prefix + "hi")->f;
        } else if (a && a->s == "hardswish") {
            act.kind = Activation::Kind::HardSwish;
            act.scale = n.attribute(prefix + "scale")->f / 6.0f;
        }
        return act;
    }

    // A convolution on our own kernels, between two stretches of XNNPACK nodes.
    void own(const onnx::Node& n)
    {
        if (n.op == "TilingDeconv") {
            tilingDeconv(n);
            return;
        }
        if (n.op == "GatedAdd" || n.op == "AddedMean") {
            join(n);
            return;
        }
        if (n.op == "HalvingMaxPool") {
            halvingMaxPool(n);
            return;
        }
        const Val x = made(n, 0);
        const onnx::Tensor& w = constant(n, 1, 1);
        const ConvForm f = form(n, x, w);
        std::vector<int64_t> shape = {1, f.O, f.oh, f.ow};
        std::vector<float> bias;
        if (!n.inputs[2].empty())
            bias = constant(n, 2, 1).floats;
        const Activation act = activationOf(n, "", n.op == "SeparableConv" ? constant(n, 4, 1).dims.at(0) : f.O);
        ConvGeometry at;
        at.inH = size_t(x.shape[2]), at.inW = size_t(x.shape[3]), at.outH = size_t(f.oh), at.outW = size_t(f.ow);
        at.kh = size_t(f.kh), at.kw = size_t(f.kw), at.stride = size_t(f.strides[0]);
        at.padTop = size_t(f.pads[0]), at.padLeft = size_t(f.pads[1]);
        XnnGraph::Impl::Own op{{}, bufferIds_.at(x.root), XNN_INVALID_VALUE_ID, 0};
        if (n.op == "PointwiseConv") {
            auto k = std::make_shared<Pointwise>(size_t(f.gi), size_t(f.O), w.floats.data(), bias);
            k->activation = act;
            const size_t width = at.outW;
            op.run = [k, width](const float* in, const float* r, float* out, size_t rows) {
                k->run(in, r, out, rows * width);
            };
        } else if (n.op == "SeparableConv") {
            const onnx::Tensor& pw = constant(n, 4, 1);
            if (pw.dims.size() != 4 || pw.dims[1] != f.O || pw.dims[2] != 1 || pw.dims[3] != 1)
                throw Refused{"the Conv node after " + n.name + " does not take its channels"};
            std::vector<float> pwBias;
            if (!n.inputs[5].empty())
                pwBias = constant(n, 5, 1).floats;
            Depthwise dw(at, size_t(f.O), w.floats.data(), bias);
            dw.activation = activationOf(n, "depthwise_", f.O);
            Pointwise pointwise(size_t(f.O), size_t(pw.dims[0]), pw.floats.data(), pwBias);
            pointwise.activation = act;
            shape[1] = pw.dims[0];
            auto k = std::make_shared<Separable>(std::move(dw), std::move(pointwise));
            op.run = [k](const float* in, const float* r, float* out, size_t rows) { k->run(in, r, out, rows); };
        } else if (n.op == "DepthwiseConv") {
            auto k = std::make_shared<Depthwise>(at, size_t(f.O), w.floats.data(), bias);
            k->activation = act;
            op.run = [k](const float* in, const float* r, float* out, size_t rows) { k->run(in, r, out, rows); };
        } else {
            auto k = std::make_shared<PatchConv>(at, size_t(f.gi), size_t(f.O), w.floats.data(), bias);
            k->product.activation = act;
            op.run = [k](const float* in, const float* r, float* out, size_t rows) { k->run(in, r, out, rows); };
        }
        op.rowWise = true;
        op.rows = at.outH, op.stride = at.stride, op.padTop = at.padTop, op.window = at.kh;
        if (!n.inputs[3].empty()) {
            const Val r = made(n, 3);
            if (!r.chw || r.zeros || r.joined || r.shape != shape)
                throw Refused{"the Add node after " + n.name + " adds a value of another shape"};
            op.residual = bufferIds_.at(r.root);
        }
        ownStep(std::move(op), shape, n.outputs[0]);
    }

    // The step `op` runs, making `output` of `shape` (channels-first in the file); XNNPACK's next
    // stretch starts after it.
    void ownStep(XnnGraph::Impl::Own op, const std::vector<int64_t>& shape, const std::string& output)
    {
        impl_.steps.push_back({-1, int(impl_.own.size())});
        for (uint32_t b : {op.x, op.residual})
            if (b != XNN_INVALID_VALUE_ID)
                impl_.buffers[b].last = step();
        Val y;
        y.shape = shape;
        y.chw = true;
        y.root = output;
        op.y = bufferIds_.at(y.root);
        record(op.y, stored(y));
        vals_[y.root] = y;
        impl_.own.push_back(std::move(op));
        begin();
    }

    // A "GatedAdd" or "AddedMean" (see `withOwnJoins`): on our own kernels where its values are
    // pictures of one shape (and the gate one value per channel), else as the XNNPACK nodes it joins.
    void join(const onnx::Node& n)
    {
        const bool gated = n.op == "GatedAdd";
        const Val a = made(n, 0), b = made(n, gated ? 2 : 1);
        const auto usable = [](const Val& v) { return v.chw && !v.zeros && !v.joined && v.shape.size() == 4; };
        bool fits = usable(a) && usable(b) && a.shape == b.shape;
        const Val gate = gated ? made(n, 1) : Val{};
        if (gated && fits)
            fits = usable(gate) && gate.shape == std::vector<int64_t>{1, a.shape[1], 1, 1};
        if (!fits) {
            // The nodes as they were, inside the stretch XNNPACK is on.
            const std::string& out = n.outputs[0];
            const auto node = [&](const char* op, std::vector<std::string> in, std::string made) {
                onnx::Node m;
                m.op = op;
                m.name = n.name;
                m.inputs = std::move(in);
                m.outputs = {std::move(made)};
                return m;
            };
            if (gated) {
                const onnx::Node sigmoid = node("Sigmoid", {n.inputs[1]}, out + "#gate");
                const onnx::Node mul = node("Mul", {n.inputs[0], out + "#gate"}, out + "#product");
                unary(sigmoid, xnn_define_sigmoid);
                binary(mul);
                binary(node("Add", {out + "#product", n.inputs[2]}, out));
            } else {
                binary(node("Add", {n.inputs[0], n.inputs[1]}, out + "#sum"));
                globalAveragePool(node("GlobalAveragePool", {out + "#sum"}, out));
            }
            return;
        }
        const size_t pixels = size_t(a.shape[2] * a.shape[3]), channels = size_t(a.shape[1]);
        XnnGraph::Impl::Own op{{}, bufferIds_.at(a.root), bufferIds_.at(b.root), 0};
        if (gated) {
            // The gate is read where the step runs: the buffers have their memory only once all are known.
            const uint32_t id = bufferIds_.at(gate.root);
            auto& g = impl_.buffers[id];
            g.last = std::max(g.last, step() + 1);
            const std::vector<XnnGraph::Impl::Buffer>* buffers = &impl_.buffers;
            op.run = [buffers, id, pixels, channels](const float* x, const float* r, float* y, size_t) {
                gatedAdd(x, (*buffers)[id].data, r, y, pixels, channels);
            };
            op.alsoReads = {id};
            ownStep(std::move(op), a.shape, n.outputs[0]);
        } else {
            op.run = [pixels, channels](const float* x, const float* r, float* y, size_t) {
                addedMean(x, r, y, pixels, channels);
            };
            ownStep(std::move(op), {1, a.shape[1], 1, 1}, n.outputs[0]);
        }
    }

    // See `withOwnPools`: each output pixel the largest of its 2x2 window, channel by channel, with
    // zero channels before and after.
    void halvingMaxPool(const onnx::Node& n)
    {
        const Val x = made(n, 0);
        if (!x.chw || x.zeros || x.joined || x.shape.size() != 4 || x.shape[2] < 2 || x.shape[3] < 2)
            throw Refused{"the MaxPool node " + n.name + " does not pool a picture"};
        const size_t C = size_t(x.shape[1]), W = size_t(x.shape[3]);
        const size_t before = size_t(n.intAttr("before", 0)), after = size_t(n.intAttr("after", 0));
        const size_t oh = size_t(x.shape[2]) / 2, ow = W / 2, out = before + C + after;
        XnnGraph::Impl::Own op{{}, bufferIds_.at(x.root), XNN_INVALID_VALUE_ID, 0};
        op.run = [C, W, before, after](const float* in, const float*, float* y, size_t rows) {
            facetta::halvingMaxPool(in, W, C, before, after, y, rows);
        };
        op.rowWise = true;
        op.rows = oh, op.stride = 2, op.window = 2;
        ownStep(std::move(op), {1, int64_t(out), int64_t(oh), int64_t(ow)}, n.outputs[0]);
    }

    // A ConvTranspose whose windows tile its output (see `tilingDeconv` above).
    void tilingDeconv(const onnx::Node& n)
    {
        const Val x = made(n, 0);
        const onnx::Tensor& w = constant(n, 1, 1);
        if (!x.chw || x.zeros || x.joined || x.shape.size() != 4 || x.shape[1] != w.dims[0])
            throw Refused{"the ConvTranspose node " + n.name + " is not a 2-D deconvolution of a picture"};
        const size_t O = size_t(w.dims[1]), kh = size_t(w.dims[2]), kw = size_t(w.dims[3]);
        const size_t H = size_t(x.shape[2]), W = size_t(x.shape[3]);
        auto k = std::make_shared<TilingDeconv>(H, W, size_t(w.dims[0]), O, kh, kw, w.floats.data(),
                                                n.inputs[2].empty() ? std::vector<float>()
                                                                    : constant(n, 2, 1).floats);
        XnnGraph::Impl::Own op{{}, bufferIds_.at(x.root), XNN_INVALID_VALUE_ID, 0};
        op.run = [k, kh](const float* in, const float*, float* out, size_t rows) {
            k->run(in, out, (rows + kh - 1) / kh);
        };
        op.rowWise = op.deconv = true;
        op.rows = H * kh, op.kh = kh;
        ownStep(std::move(op), {1, int64_t(O), int64_t(H * kh), int64_t(W * kw)}, n.outputs[0]);
    }

    void conv(const onnx::Node& n)
    {
        const Val x = in(n, 0);
        const onnx::Tensor& w = constant(n, 1, 1);
        const ConvForm f = form(n, x, w);
        const int64_t O = f.O, gi = f.gi, kh = f.kh, kw = f.kw, group = f.group;
        const auto &strides = f.strides, &dil = f.dil, &pads = f.pads;
        std::vector<float> filter(size_t(O * kh * kw * gi));
        for (int64_t o = 0; o < O; ++o)
            for (int64_t i = 0; i < gi; ++i)
                for (int64_t y = 0; y < kh; ++y)
                    for (int64_t xx = 0; xx < kw; ++xx)
                        filter[size_t(((o * kh + y) * kw + xx) * gi + i)] =
                            w.floats[size_t(((o * gi + i) * kh + y) * kw + xx)];
        const uint32_t fid = weights(std::move(filter), {size_t(O), size_t(kh), size_t(kw), size_t(gi)}, n, true);
        uint32_t bid = XNN_INVALID_VALUE_ID;
        if (n.inputs.size() > 2 && !n.inputs[2].empty()) {
            const onnx::Tensor& b = constant(n, 2, 1);
            if (int64_t(b.floats.size()) != O)
                throw Refused{"the Conv node " + n.name + " has a bias of the wrong length"};
            bid = weights(b.floats, {size_t(O)}, n, true);
        }
        const Val& y = define(n.outputs[0], {1, O, f.oh, f.ow}, true, n);
        check(xnn_define_convolution_2d(sub_, uint32_t(pads[0]), uint32_t(pads[3]), uint32_t(pads[2]),
                                        uint32_t(pads[1]), uint32_t(kh), uint32_t(kw), uint32_t(strides[0]),
                                        uint32_t(strides[1]), uint32_t(dil[0]), uint32_t(dil[1]), uint32_t(group),
                                        size_t(gi), size_t(O / group), -INFINITY, INFINITY, x.id, fid, bid, y.id, 0),
              n);
    }

    void clamp(const onnx::Node& n, float lo, float hi)
    {
        const Val x = in(n, 0);
        const Val& y = define(n.outputs[0], x.shape, x.chw, n);
        check(xnn_define_clamp(sub_, lo, hi, x.id, y.id, 0), n);
    }

    void clip(const onnx::Node& n)
    {
        float lo = -INFINITY, hi = INFINITY;
        if (n.inputs.size() > 1 && !n.inputs[1].empty())
            lo = constant(n, 1, 1).floats.at(0);
        if (n.inputs.size() > 2 && !n.inputs[2].empty())
            hi = constant(n, 2, 1).floats.at(0);
        clamp(n, lo, hi);
    }

    // An operand of an element-wise node: a tensor made before it, or a stored constant laid out as
    // the other operand is (channels-last when it is a channels-first picture).
    Val operand(const onnx::Node& n, size_t i, const Val* other)
    {
        if (i < n.inputs.size() && vals_.count(n.inputs[i]))
            return in(n, i);
        const onnx::Tensor& c = constant(n, i, 1);
        Val v;
        v.shape = c.dims;
        if (!other || !other->chw || c.dims.size() > 4) {
            std::vector<size_t> dims(c.dims.begin(), c.dims.end());
            if (dims.empty())
                dims = {1};
            v.id = weights(c.floats, dims, n);
            return v;
        }
        while (v.shape.size() < 4)
            v.shape.insert(v.shape.begin(), 1);
        v.chw = true;
        const int64_t C = v.shape[1], H = v.shape[2], W = v.shape[3];
        std::vector<float> data(c.floats.size());
        for (int64_t b = 0; b < v.shape[0]; ++b)
            for (int64_t ch = 0; ch < C; ++ch)
                for (int64_t p = 0; p < H * W; ++p)
                    data[size_t((b * H * W + p) * C + ch)] = c.floats[size_t((b * C + ch) * H * W + p)];
        v.id = weights(std::move(data), stored(v), n);
        return v;
    }

    // Add, Sub and Mul, with the broadcasting of numbers and per-channel values.
    void binary(const onnx::Node& n)
    {
        const bool firstMade = !n.inputs.empty() && vals_.count(n.inputs[0]);
        Val a, b;
        if (firstMade) {
            a = in(n, 0);
            b = operand(n, 1, &a);
        } else {
            b = in(n, 1);
            a = operand(n, 0, &b);
        }
        if (a.zeros || b.zeros || a.joined || b.joined)
            throw Refused{"the " + n.op + " node " + n.name + " reads a value kept outside XNNPACK"};
        if (a.chw != b.chw && count(a.chw ? b.shape : a.shape) != 1)
            throw Refused{"the " + n.op + " node " + n.name + " mixes picture layouts"};
        // Numpy's broadcasting of the shapes as the file sees them.
        std::vector<int64_t> sa = a.shape, sb = b.shape;
        const size_t rank = std::max(sa.size(), sb.size());
        sa.insert(sa.begin(), rank - sa.size(), 1);
        sb.insert(sb.begin(), rank - sb.size(), 1);
        std::vector<int64_t> shape(rank);
        for (size_t k = 0; k < rank; ++k) {
            if (sa[k] != sb[k] && sa[k] != 1 && sb[k] != 1)
                throw Refused{"the " + n.op + " node " + n.name + " joins shapes that do not broadcast"};
            shape[k] = std::max(sa[k], sb[k]);
        }
        const Val& y = define(n.outputs[0], shape, a.chw || b.chw, n);
        xnn_status s = xnn_status_success;
        if (n.op == "Add")
            s = xnn_define_add2(sub_, -INFINITY, INFINITY, a.id, b.id, y.id, 0);
        else if (n.op == "Sub")
            s = xnn_define_subtract(sub_, -INFINITY, INFINITY, a.id, b.id, y.id, 0);
        else
            s = xnn_define_multiply2(sub_, -INFINITY, INFINITY, a.id, b.id, y.id, 0);
        check(s, n);
    }

    void unary(const onnx::Node& n, xnn_status (*op)(xnn_subgraph_t, uint32_t, uint32_t, uint32_t))
    {
        const Val x = in(n, 0);
        if (x.zeros || x.joined)
            throw Refused{"the " + n.op + " node " + n.name + " reads a value kept outside XNNPACK"};
        const Val& y = define(n.outputs[0], x.shape, x.chw, n);
        check(op(sub_, x.id, y.id, 0), n);
    }

    void hardSwish(const onnx::Node& n)
    {
        const onnx::Attribute* scale = n.attribute("scale");
        if (!scale || scale->f == 1.0f) {
            unary(n, xnn_define_hardswish);
            return;
        }
        const Val x = in(n, 0);
        Val h = x;
        const auto dims = stored(x);
        h.id = XNN_INVALID_VALUE_ID;
        check(xnn_define_tensor_value(sub_, xnn_datatype_fp32, dims.size(), dims.data(), nullptr,
                                      XNN_INVALID_VALUE_ID, 0, &h.id),
              n);
        check(xnn_define_hardswish(sub_, x.id, h.id, 0), n);
        const uint32_t k = weights({scale->f}, {1}, n);
        const Val& y = define(n.outputs[0], x.shape, x.chw, n);
        check(xnn_define_multiply2(sub_, -INFINITY, INFINITY, h.id, k, y.id, 0), n);
    }

    void globalAveragePool(const onnx::Node& n)
    {
        const Val x = in(n, 0);
        if (!x.chw)
            throw Refused{"the GlobalAveragePool node " + n.name + " does not read a picture"};
        const Val& y = define(n.outputs[0], {x.shape[0], x.shape[1], 1, 1}, true, n);
        check(xnn_define_global_average_pooling_2d(sub_, -INFINITY, INFINITY, x.id, y.id, 0), n);
    }

    // Bilinear scaling by stored factors.
    void resize(const onnx::Node& n)
    {
        const Val x = in(n, 0);
        const onnx::Attribute* mode = n.attribute("mode");
        const onnx::Attribute* coords = n.attribute("coordinate_transformation_mode");
        const std::string how = coords ? coords->s : "half_pixel";
        uint32_t flags = 0;
        if (how == "asymmetric")
            flags = XNN_FLAG_TENSORFLOW_LEGACY_MODE;
        else if (how == "align_corners")
            flags = XNN_FLAG_ALIGN_CORNERS;
        else if (how != "half_pixel")
            throw Refused{"the Resize node " + n.name + " places its samples in a way not translated here"};
        if (!x.chw || !mode || mode->s != "linear" || n.inputs.size() != 3)
            throw Refused{"the Resize node " + n.name + " is not a bilinear scaling by stored factors"};
        const onnx::Tensor& scales = constant(n, 2, 1);
        if (scales.floats.size() != 4 || scales.floats[0] != 1 || scales.floats[1] != 1)
            throw Refused{"the Resize node " + n.name + " scales more than the picture's sides"};
        const auto oh = int64_t(std::floor(double(x.shape[2]) * scales.floats[2]));
        const auto ow = int64_t(std::floor(double(x.shape[3]) * scales.floats[3]));
        const Val& y = define(n.outputs[0], {x.shape[0], x.shape[1], oh, ow}, true, n);
        check(xnn_define_static_resize_bilinear_2d(sub_, size_t(oh), size_t(ow), x.id, y.id, flags), n);
    }

    void deconv(const onnx::Node& n)
    {
        const Val x = in(n, 0);
        const onnx::Tensor& w = constant(n, 1, 1);
        const int64_t group = n.intAttr("group", 1);
        const auto strides = intsOr(n, "strides", {1, 1}), dil = intsOr(n, "dilations", {1, 1}),
                   pads = intsOr(n, "pads", {0, 0, 0, 0}), extra = intsOr(n, "output_padding", {0, 0});
        const onnx::Attribute* autoPad = n.attribute("auto_pad");
        if (!x.chw || w.dims.size() != 4 || group <= 0 || x.shape[1] != w.dims[0] || w.dims[0] % group ||
            strides.size() != 2 || dil.size() != 2 || pads.size() != 4 || extra.size() != 2 ||
            (autoPad && autoPad->s != "NOTSET") || n.attribute("output_shape"))
            throw Refused{"the ConvTranspose node " + n.name + " has a form not translated here"};
        const int64_t gi = w.dims[0] / group, go = w.dims[1], kh = w.dims[2], kw = w.dims[3];
        if (x.shape[2] == 1 && x.shape[3] == 1 && group == 1 && dil == std::vector<int64_t>{1, 1} &&
            std::all_of(pads.begin(), pads.end(), [](int64_t p) { return p == 0; }) &&
            extra == std::vector<int64_t>{0, 0}) {
            spreadPixel(n, x, w);
            return;
        }
        std::vector<float> filter(w.floats.size());
        for (int64_t g = 0; g < group; ++g)
            for (int64_t i = 0; i < gi; ++i)
                for (int64_t o = 0; o < go; ++o)
                    for (int64_t y = 0; y < kh; ++y)
                        for (int64_t xx = 0; xx < kw; ++xx)
                            filter[size_t((((g * go + o) * kh + y) * kw + xx) * gi + i)] =
                                w.floats[size_t((((g * gi + i) * go + o) * kh + y) * kw + xx)];
        const uint32_t fid = weights(std::move(filter), {size_t(group * go), size_t(kh), size_t(kw), size_t(gi)}, n,
                                     true);
        uint32_t bid = XNN_INVALID_VALUE_ID;
        if (n.inputs.size() > 2 && !n.inputs[2].empty()) {
            const onnx::Tensor& b = constant(n, 2, 1);
            if (int64_t(b.floats.size()) != group * go)
                throw Refused{"the ConvTranspose node " + n.name + " has a bias of the wrong length"};
            bid = weights(b.floats, {b.floats.size()}, n, true);
        }
        const int64_t oh = (x.shape[2] - 1) * strides[0] + dil[0] * (kh - 1) + 1 - pads[0] - pads[2] + extra[0];
        const int64_t ow = (x.shape[3] - 1) * strides[1] + dil[1] * (kw - 1) + 1 - pads[1] - pads[3] + extra[1];
        const Val& y = define(n.outputs[0], {1, group * go, oh, ow}, true, n);
        check(xnn_define_deconvolution_2d(sub_, uint32_t(pads[0]), uint32_t(pads[3]), uint32_t(pads[2]),
                                          uint32_t(pads[1]), uint32_t(extra[0]), uint32_t(extra[1]), uint32_t(kh),
                                          uint32_t(kw), uint32_t(strides[0]), uint32_t(strides[1]), uint32_t(dil[0]),
                                          uint32_t(dil[1]), uint32_t(group), size_t(gi), size_t(go), -INFINITY,
                                          INFINITY, x.id, fid, bid, y.id, 0),
              n);
    }

    void maxPool(const onnx::Node& n)
    {
        const Val x = in(n, 0);
        const auto k = n.intsAttr("kernel_shape"), strides = intsOr(n, "strides", {1, 1}),
                   pads = intsOr(n, "pads", {0, 0, 0, 0});
        const onnx::Attribute* autoPad = n.attribute("auto_pad");
        if (!x.chw || (autoPad && autoPad->s != "NOTSET") || k.size() != 2 || strides.size() != 2 ||
            pads.size() != 4 || n.intAttr("ceil_mode", 0) || !n.intsAttr("dilations").empty())
            throw Refused{"the MaxPool node " + n.name + " has a form not translated here"};
        const int64_t oh = (x.shape[2] + pads[0] + pads[2] - k[0]) / strides[0] + 1;
        const int64_t ow = (x.shape[3] + pads[1] + pads[3] - k[1]) / strides[1] + 1;
        const Val& y = define(n.outputs[0], {1, x.shape[1], oh, ow}, true, n);
        check(xnn_define_max_pooling_2d(sub_, uint32_t(pads[0]), uint32_t(pads[3]), uint32_t(pads[2]),
                                        uint32_t(pads[1]), uint32_t(k[0]), uint32_t(k[1]), uint32_t(strides[0]),
                                        uint32_t(strides[1]), 1, 1, -INFINITY, INFINITY, x.id, y.id, 0),
              n);
    }

    void zeros(const onnx::Node& n)
    {
        const onnx::Tensor& shape = constant(n, 0, 7);
        if (n.attribute("value") || shape.ints.size() != 4)
            throw Refused{"the ConstantOfShape node " + n.name + " is not a block of zeros"};
        Val v;
        v.shape = shape.ints;
        v.chw = true;
        v.zeros = true;
        vals_[n.outputs[0]] = v;
    }

    // Channels joined with a block of zeros: a padding of the channels.
    void concat(const onnx::Node& n)
    {
        const int64_t axis = n.intAttr("axis", 0);
        if (auto join = joins_.find(n.outputs[0]); join != joins_.end() && (axis == 1 || axis == -3)) {
            Val v;
            v.chw = v.joined = true;
            for (size_t i = 0; i < n.inputs.size(); ++i) {
                const Val& part = in(n, i);
                if (!part.chw || part.joined || (i && (part.shape[2] != v.shape[2] || part.shape[3] != v.shape[3])))
                    throw Refused{"the Concat node " + n.name + " joins tensors of different sizes"};
                if (i == 0)
                    v.shape = part.shape;
                else
                    v.shape[1] += part.shape[1];
            }
            vals_[n.outputs[0]] = v;
            joinedOutputs_[n.outputs[0]] = join->second;
            defined_.insert(n.outputs[0]);
            return;
        }
        if (axis != 1 && axis != -3)
            throw Refused{"the Concat node " + n.name + " joins along another axis than the channels"};
        if (n.inputs.size() != 2 || !(in(n, 0).zeros || in(n, 1).zeros)) {
            joinChannels(n);
            return;
        }
        const Val a = in(n, 0), b = in(n, 1);
        if (a.zeros == b.zeros || !a.chw || !b.chw)
            throw Refused{"the Concat node " + n.name + " joins more than a picture and zeros"};
        const Val& x = a.zeros ? b : a;
        const Val& z = a.zeros ? a : b;
        if (z.shape[0] != x.shape[0] || z.shape[2] != x.shape[2] || z.shape[3] != x.shape[3])
            throw Refused{"the Concat node " + n.name + " joins tensors of different sizes"};
        const Val& y = define(n.outputs[0], {1, x.shape[1] + z.shape[1], x.shape[2], x.shape[3]}, true, n);
        size_t pre[4] = {0, 0, 0, 0}, post[4] = {0, 0, 0, 0};
        (a.zeros ? pre : post)[3] = size_t(z.shape[1]);
        check(xnn_define_static_constant_pad(sub_, pre, post, 0.0f, x.id, y.id, 0), n);
    }

    // A transposed convolution of one pixel is a fully connected layer giving every pixel of the
    // kernel; its filter is laid out to give them channels-last.
    void spreadPixel(const onnx::Node& n, const Val& x, const onnx::Tensor& w)
    {
        const int64_t gi = w.dims[0], go = w.dims[1], kh = w.dims[2], kw = w.dims[3], O = go * kh * kw;
        std::vector<float> filter(w.floats.size());
        for (int64_t i = 0; i < gi; ++i)
            for (int64_t o = 0; o < go; ++o)
                for (int64_t p = 0; p < kh * kw; ++p)
                    filter[size_t((p * go + o) * gi + i)] = w.floats[size_t((i * go + o) * kh * kw + p)];
        const uint32_t fid = weights(std::move(filter), {size_t(O), size_t(gi)}, n, true);
        uint32_t bid = XNN_INVALID_VALUE_ID;
        if (n.inputs.size() > 2 && !n.inputs[2].empty()) {
            const onnx::Tensor& b = constant(n, 2, 1);
            if (int64_t(b.floats.size()) != go)
                throw Refused{"the ConvTranspose node " + n.name + " has a bias of the wrong length"};
            std::vector<float> bias(static_cast<size_t>(O));
            for (int64_t p = 0; p < O; ++p)
                bias[size_t(p)] = b.floats[size_t(p % go)];
            bid = weights(std::move(bias), {size_t(O)}, n, true);
        }
        const size_t flat[4] = {1, 1, 1, size_t(O)};
        uint32_t spread = XNN_INVALID_VALUE_ID;
        check(xnn_define_tensor_value(sub_, xnn_datatype_fp32, 4, flat, nullptr, XNN_INVALID_VALUE_ID, 0, &spread),
              n);
        check(xnn_define_fully_connected(sub_, -INFINITY, INFINITY, x.id, fid, bid, spread, 0), n);
        const Val& y = define(n.outputs[0], {1, go, kh, kw}, true, n);
        const auto dims = stored(y);
        check(xnn_define_static_reshape(sub_, dims.size(), dims.data(), spread, y.id, 0), n);
    }

    // Channels joined inside the graph, which this XNNPACK can't do in one node: each part padded
    // with zeros to the whole width, in its place, and the padded parts added.
    void joinChannels(const onnx::Node& n)
    {
        std::vector<Val> parts;
        int64_t channels = 0;
        for (size_t i = 0; i < n.inputs.size(); ++i) {
            Val p = in(n, i);
            if (p.zeros || p.joined || p.shape.size() != 4)
                throw Refused{"the Concat node " + n.name + " joins values kept outside XNNPACK"};
            if (!p.chw && p.shape[2] == 1 && p.shape[3] == 1) {
                // One pixel: channels-first and channels-last hold the same values in the same order.
                Val v = p;
                v.chw = true;
                const auto dims = stored(v);
                v.id = XNN_INVALID_VALUE_ID;
                check(xnn_define_tensor_value(sub_, xnn_datatype_fp32, dims.size(), dims.data(), nullptr,
                                              XNN_INVALID_VALUE_ID, 0, &v.id),
                      n);
                check(xnn_define_static_reshape(sub_, dims.size(), dims.data(), p.id, v.id, 0), n);
                p = v;
            }
            if (!p.chw || (!parts.empty() && (p.shape[2] != parts[0].shape[2] || p.shape[3] != parts[0].shape[3])))
                throw Refused{"the Concat node " + n.name + " joins tensors of different sizes"};
            channels += p.shape[1];
            parts.push_back(p);
        }
        const std::vector<int64_t> shape = {1, channels, parts[0].shape[2], parts[0].shape[3]};
        if (parts.size() == 1) {
            const Val& y = define(n.outputs[0], shape, true, n);
            const auto dims = stored(y);
            check(xnn_define_static_reshape(sub_, dims.size(), dims.data(), parts[0].id, y.id, 0), n);
            return;
        }
        Val whole;
        whole.shape = shape;
        whole.chw = true;
        const auto dims = stored(whole);
        int64_t before = 0;
        uint32_t sum = XNN_INVALID_VALUE_ID;
        for (size_t i = 0; i < parts.size(); ++i) {
            uint32_t padded = XNN_INVALID_VALUE_ID;
            check(xnn_define_tensor_value(sub_, xnn_datatype_fp32, dims.size(), dims.data(), nullptr,
                                          XNN_INVALID_VALUE_ID, 0, &padded),
                  n);
            const size_t pre[4] = {0, 0, 0, size_t(before)};
            const size_t post[4] = {0, 0, 0, size_t(channels - before - parts[i].shape[1])};
            check(xnn_define_static_constant_pad(sub_, pre, post, 0.0f, parts[i].id, padded, 0), n);
            before += parts[i].shape[1];
            if (i == 0) {
                sum = padded;
                continue;
            }
            uint32_t next = XNN_INVALID_VALUE_ID;
            if (i + 1 == parts.size()) {
                next = define(n.outputs[0], shape, true, n).id;
            } else {
                check(xnn_define_tensor_value(sub_, xnn_datatype_fp32, dims.size(), dims.data(), nullptr,
                                              XNN_INVALID_VALUE_ID, 0, &next),
                      n);
            }
            check(xnn_define_add2(sub_, -INFINITY, INFINITY, sum, padded, next, 0), n);
            sum = next;
        }
    }

    // A name for the same values; a copy where the name is an output.
    void identity(const onnx::Node& n)
    {
        const Val x = in(n, 0);
        if (x.joined) {
            vals_[n.outputs[0]] = x;
            joinedOutputs_[n.outputs[0]] = joinedOutputs_[n.inputs[0]];
            defined_.insert(n.outputs[0]);
            return;
        }
        if (!outputIds_.count(n.outputs[0]) && !x.zeros) {
            vals_[n.outputs[0]] = x;
            return;
        }
        if (x.zeros)
            throw Refused{"the Identity node " + n.name + " gives out a block of zeros"};
        const Val& y = define(n.outputs[0], x.shape, x.chw, n);
        const auto dims = stored(y);
        check(xnn_define_static_reshape(sub_, dims.size(), dims.data(), x.id, y.id, 0), n);
    }

    void prelu(const onnx::Node& n)
    {
        const Val x = in(n, 0);
        const onnx::Tensor& slope = constant(n, 1, 1);
        if (!x.chw || int64_t(slope.floats.size()) != x.shape[1])
            throw Refused{"the PRelu node " + n.name + " has a slope other than one per channel"};
        const uint32_t sid = weights(slope.floats, {slope.floats.size()}, n);
        const Val& y = define(n.outputs[0], x.shape, true, n);
        check(xnn_define_prelu(sub_, x.id, sid, y.id, 0), n);
    }

    void pad(const onnx::Node& n)
    {
        const Val x = in(n, 0);
        const onnx::Attribute* mode = n.attribute("mode");
        const onnx::Tensor& p = constant(n, 1, 7);
        float value = 0;
        if (n.inputs.size() > 2 && !n.inputs[2].empty())
            value = constant(n, 2, 1).floats.at(0);
        if (!x.chw || (mode && mode->s != "constant") || p.ints.size() != 8 ||
            std::any_of(p.ints.begin(), p.ints.end(), [](int64_t v) { return v < 0; }))
            throw Refused{"the Pad node " + n.name + " is not a constant padding of a picture"};
        const auto& q = p.ints;
        const size_t pre[4] = {size_t(q[0]), size_t(q[2]), size_t(q[3]), size_t(q[1])};
        const size_t post[4] = {size_t(q[4]), size_t(q[6]), size_t(q[7]), size_t(q[5])};
        const Val& y = define(n.outputs[0],
                              {x.shape[0] + q[0] + q[4], x.shape[1] + q[1] + q[5], x.shape[2] + q[2] + q[6],
                               x.shape[3] + q[3] + q[7]},
                              true, n);
        check(xnn_define_static_constant_pad(sub_, pre, post, value, x.id, y.id, 0), n);
    }

    // Only the layout turns at the edges, which the channels-last storage makes free.
    void transpose(const onnx::Node& n)
    {
        Val x = in(n, 0);
        const auto perm = n.intsAttr("perm");
        const auto& s = x.shape;
        if (s.size() == 4 && !x.zeros && !outputIds_.count(n.outputs[0])) {
            if (!x.chw && perm == std::vector<int64_t>{0, 3, 1, 2}) {
                x.shape = {s[0], s[3], s[1], s[2]};
                x.chw = true;
                vals_[n.outputs[0]] = x;
                return;
            }
            if (x.chw && perm == std::vector<int64_t>{0, 2, 3, 1}) {
                x.shape = {s[0], s[2], s[3], s[1]};
                x.chw = false;
                vals_[n.outputs[0]] = x;
                return;
            }
        }
        throw Refused{"the Transpose node " + n.name + " moves data, which is not translated here"};
    }

    void reshape(const onnx::Node& n)
    {
        const Val x = in(n, 0);
        const onnx::Tensor& target = constant(n, 1, 7);
        if (x.chw || x.zeros || target.ints.empty() || target.ints.size() > XNN_MAX_TENSOR_DIMS)
            throw Refused{"the Reshape node " + n.name + " reshapes a channels-first tensor"};
        std::vector<int64_t> shape = target.ints;
        int64_t known = 1, open = -1;
        for (size_t i = 0; i < shape.size(); ++i) {
            if (shape[i] == 0 && i < x.shape.size())
                shape[i] = x.shape[i];
            if (shape[i] == -1 && open < 0)
                open = int64_t(i);
            else if (shape[i] > 0)
                known *= shape[i];
            else
                throw Refused{"the Reshape node " + n.name + " has an impossible shape"};
        }
        if (open >= 0 && known > 0)
            shape[size_t(open)] = count(x.shape) / known;
        if (count(shape) != count(x.shape))
            throw Refused{"the Reshape node " + n.name + " changes the number of values"};
        const Val& y = define(n.outputs[0], shape, false, n);
        const auto dims = stored(y);
        check(xnn_define_static_reshape(sub_, dims.size(), dims.data(), x.id, y.id, 0), n);
    }

    const onnx::Graph& g_;
    XnnGraph::Impl& impl_;
    xnn_subgraph_t sub_ = nullptr;  // the stretch being defined
    int segment_ = 0;
    std::map<std::string, uint32_t> imported_;  // roots read from other steps -> their value here
    std::set<std::string> outputIds_;           // the requested outputs and the parts joined into them
    std::map<std::string, uint32_t> bufferIds_;
    std::map<std::string, std::vector<std::string>> joins_;          // Concat output -> its parts
    std::map<std::string, std::vector<std::string>> joinedOutputs_;  // made values -> the parts they join
    std::set<std::string> defined_;
    std::map<std::string, Val> vals_;
};

}  // namespace

XnnGraph::~XnnGraph() = default;

bool XnnGraph::hasScalar(const std::string& name) const
{
    return std::any_of(scalars_.begin(), scalars_.end(), [&](const auto& s) { return s.first == name; });
}

void XnnGraph::setScalar(const std::string& name, float value)
{
    for (auto& s : scalars_)
        if (s.first == name)
            s.second.at<float>(0) = value;
}

std::unique_ptr<XnnGraph> XnnGraph::build(const onnx::Graph& graph, const std::string& input, bool channelsLast,
                                          const std::vector<std::string>& outputs, std::string* error)
{
    auto fail = [&](const std::string& why) -> std::unique_ptr<XnnGraph> {
        if (error)
            *error = why;
        return nullptr;
    };
    if (initialised() != xnn_status_success)
        return fail("XNNPACK could not be initialised on this processor");
    if (outputs.empty())
        return fail("no outputs are asked of it");
    const onnx::ValueInfo* in = nullptr;
    for (const auto& vi : graph.inputs)
        if (input.empty() ? !in : vi.name == input)
            in = &vi;
    if (!in)
        return fail("it has no input named " + input);
    std::vector<const onnx::ValueInfo*> numbers;  // the one-number inputs beside the picture
    std::vector<std::string> numberNames;
    for (const auto& vi : graph.inputs)
        if (&vi != in) {
            if (count(vi.dims) != 1)
                return fail("its input " + vi.name + " is neither the picture nor one number");
            numbers.push_back(&vi);
            numberNames.push_back(vi.name);
        }

    std::unique_ptr<XnnGraph> g(new XnnGraph);
    g->impl_ = std::make_unique<Impl>();
    Impl& impl = *g->impl_;
    const std::vector<onnx::Node> nodes = withOwnPools(
        graph, withOwnJoins(graph, withOwnConvs(graph, simplified(graph, outputs), outputs), outputs), outputs);
    std::optional<Translator> t;
    try {
        t.emplace(graph, impl, nodes, in->name, numberNames, outputs);
        t->input(*in, channelsLast);
        for (const onnx::ValueInfo* vi : numbers)
            t->scalarInput(*vi);
        for (const onnx::Node& n : nodes)
            t->node(n);
        t->finish();
    } catch (const Refused& r) {
        return fail(r.why);
    }

    // Memory for the values passed between steps: one that is no longer read takes the next.
    std::vector<size_t> order;
    for (size_t b = 0; b < impl.buffers.size(); ++b)
        if (!impl.buffers[b].dims.empty())
            order.push_back(b);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return impl.buffers[a].first < impl.buffers[b].first; });
    std::vector<size_t> free, busy;  // indices into impl.memory; `busy` paired with the buffer using it
    std::vector<int> busyUntil;
    for (size_t b : order) {
        Impl::Buffer& buf = impl.buffers[b];
        // Room past the end for XNNPACK's reads and before the start to begin on a cache line.
        size_t need = XNN_EXTRA_BYTES / sizeof(float) + 16;
        need += std::accumulate(buf.dims.begin(), buf.dims.end(), size_t(1), std::multiplies<size_t>());
        for (size_t i = 0; i < busy.size();)
            if (busyUntil[i] < buf.first) {
                free.push_back(busy[i]);
                busy.erase(busy.begin() + ptrdiff_t(i));
                busyUntil.erase(busyUntil.begin() + ptrdiff_t(i));
            } else {
                ++i;
            }
        size_t pick = impl.memory.size();
        if (!buf.kept)
            for (size_t m : free)
                if (impl.memory[m].size() >= need &&
                    (pick == impl.memory.size() || impl.memory[m].size() < impl.memory[pick].size()))
                    pick = m;
        if (pick == impl.memory.size())
            impl.memory.emplace_back(need, 0.0f);
        else
            free.erase(std::find(free.begin(), free.end(), pick));
        if (!buf.kept) {
            busy.push_back(pick);
            busyUntil.push_back(buf.last);
        }
        buf.data = impl.memory[pick].data();
        buf.data += (64 - reinterpret_cast<uintptr_t>(buf.data) % 64) % 64 / sizeof(float);
    }

    // No thread pool: the calling thread runs the network. This XNNPACK's pool workers spin while they
    // wait for each other; on a loaded machine a run on four of them took seconds instead of
    // milliseconds (backends_bench --load), and the application's jobs run on one thread each anyway.
    for (Impl::Segment& s : impl.segments) {
        if (!s.operations)
            continue;
        if (xnn_create_runtime_v2(s.subgraph, nullptr, 0, &s.runtime) != xnn_status_success)
            return fail("XNNPACK could not make a runtime of it");
        std::vector<xnn_external_value> externals;
        for (uint32_t b : s.bound)
            externals.push_back({b, impl.buffers[b].data});
        if (xnn_setup_runtime(s.runtime, externals.size(), externals.data()) != xnn_status_success)
            return fail("XNNPACK could not set its runtime up");
    }
    impl.packed = {};

    auto view = [&](const std::string& name) {
        const Impl::Buffer& b = impl.buffers[t->externalId(name)];
        return cv::Mat(int(b.dims.size()), std::vector<int>(b.dims.begin(), b.dims.end()).data(), CV_32F, b.data);
    };
    g->input_ = view(in->name);
    for (const onnx::ValueInfo* vi : numbers) {
        g->scalars_.emplace_back(vi->name, view(vi->name));
        g->scalars_.back().second.setTo(0);
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        const Val& v = t->val(outputs[i]);
        std::vector<int> shape(v.shape.begin(), v.shape.end());
        impl.parts.emplace_back();
        if (v.joined) {
            g->outputs_.emplace_back(int(shape.size()), shape.data(), CV_32F);
            impl.storedOut.emplace_back();
            for (const std::string& name : t->partsOf(outputs[i]))
                impl.parts.back().push_back(view(name));
            continue;
        }
        if (v.chw) {
            g->outputs_.emplace_back(int(shape.size()), shape.data(), CV_32F);
            impl.storedOut.push_back(view(outputs[i]));
        } else {
            const Impl::Buffer& b = impl.buffers[t->externalId(outputs[i])];
            g->outputs_.emplace_back(int(shape.size()), shape.data(), CV_32F, b.data);
            impl.storedOut.emplace_back();
        }
    }
    return g;
}

bool XnnGraph::learnBand(std::string* error)
{
    Impl& m = *impl_;
    m.bands.clear();
    m.learning = true;
    const bool ran = run(error);
    m.learning = false;
    if (!ran)
        m.bands.clear();
    return ran;
}

bool XnnGraph::run(std::string* error)
{
    Impl& m = *impl_;
    const bool banded = !m.bands.empty() && !m.learning;
    if (banded) {
        m.sameFrom.assign(m.buffers.size(), Impl::unknown);
        m.writtenTo.assign(m.buffers.size(), SIZE_MAX);
    }
    const auto kept = [&m](uint32_t b) { return b == XNN_INVALID_VALUE_ID || !m.bands[b].at.empty(); };
    const auto whole = [&m, banded](uint32_t b) {
        if (banded)
            m.written(b, SIZE_MAX);
    };
    for (const Impl::Step& s : impl_->steps) {
        if (s.own >= 0) {
            const Impl::Own& o = impl_->own[size_t(s.own)];
            const auto& b = impl_->buffers;
            const float* r = o.residual == XNN_INVALID_VALUE_ID ? nullptr : b[o.residual].data;
            if (!banded || !o.rowWise || !kept(o.x) || !kept(o.residual) || !kept(o.y) ||
                m.bands[o.y].at.size() != o.rows) {
                for (uint32_t v : {o.x, o.residual})
                    whole(v);
                for (uint32_t v : o.alsoReads)
                    whole(v);
                o.run(b[o.x].data, r, b[o.y].data, o.rows);
                if (m.learning && o.rowWise)
                    for (uint32_t v : {o.x, o.residual, o.y})
                        m.keep(v);
                continue;
            }
            // The output rows that read only rows equal to the band's are the band's: left out here.
            const size_t x = m.bandFrom(o.x);
            size_t from = x == 0 ? 0 : o.deconv ? x * o.kh : (x + o.padTop + o.stride - 1) / o.stride;
            if (r)
                from = std::max(from, m.bandFrom(o.residual));
            from = std::min(from, o.rows);
            if (from > 0) {
                // The rows the made ones read, band rows below them included.
                const size_t last = from - 1, reach = last * o.stride + o.window;
                m.written(o.x, o.deconv ? last / o.kh + 1 : reach - std::min(o.padTop, reach));
                m.written(o.residual, from);
            }
            o.run(b[o.x].data, r, b[o.y].data, from);
            m.sameFrom[o.y] = from;
            m.writtenTo[o.y] = from;
        } else if (xnn_runtime_t r = impl_->segments[size_t(s.segment)].runtime) {
            if (banded)
                for (uint32_t v : impl_->segments[size_t(s.segment)].bound)
                    whole(v);
            if (xnn_invoke_runtime(r) != xnn_status_success) {
                if (error)
                    *error = "XNNPACK failed to run the network";
                return false;
            }
        }
    }
    // What is read after the run whole.
    if (banded)
        for (uint32_t b = 0; b < m.buffers.size(); ++b)
            if (m.buffers[b].kept)
                whole(b);
    // Channels-first outputs are turned back by hand; XNNPACK here has no transpose.
    for (size_t i = 0; i < outputs_.size(); ++i) {
        // Joined outputs: each part's channels in turn, channels-first.
        float* joined = outputs_[i].ptr<float>();
        for (const cv::Mat& part : impl_->parts[i]) {
            const int H = part.size[1], W = part.size[2], C = part.size[3];
            const float* src = part.ptr<float>();
            for (int p = 0; p < H * W; ++p)
                for (int c = 0; c < C; ++c)
                    joined[size_t(c) * H * W + p] = src[size_t(p) * C + c];
            joined += size_t(C) * H * W;
        }
        const cv::Mat& s = impl_->storedOut[i];
        if (s.empty())
            continue;
        const int H = s.size[1], W = s.size[2], C = s.size[3];
        const float* src = s.ptr<float>();
        float* dst = outputs_[i].ptr<float>();
        for (int p = 0; p < H * W; ++p)
            for (int c = 0; c < C; ++c)
                dst[size_t(c) * H * W + p] = src[size_t(p) * C + c];
    }
    return true;
}

}  // namespace facetta
