#!/usr/bin/python3
"""Convert a TF.js graph model (model.json + weight shards) into an ONNX model that OpenCV's DNN
module (4.6) can run.

Only Debian's python3-onnx and numpy are needed. The graph is rewritten from TensorFlow's NHWC to
ONNX's NCHW: the network input becomes 1x3xHxW (batch fixed at 1), every 4-D activation is kept in
NCHW, and 4-D outputs stay NCHW (a 1xHxWxC output becomes 1xCxHxW). Things OpenCV 4.6 cannot take
are expressed with what it can: ReLU6 as relu(x) - relu(x - 6), SAME padding as SAME_UPPER, and a
transpose back to NHWC before each Reshape so that flattening keeps TensorFlow's element order.

Usage:
  tfjs2onnx.py MODEL.json OUT.onnx [--input NAME] [--output TF_NAME=ONNX_NAME ...]

--output picks (and renames) the graph's outputs; the graph is cut there, so post-processing that
follows (e.g. a detector's own top-k decoding) is left out. Without it the signature's outputs are
used.
"""

import argparse
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 11


class ConversionError(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# Reading the TF.js model


def read_weights(model_dir, manifest):
    """Decode all weight shards into float32 / int32 numpy arrays, by tensor name."""
    out = {}
    for group in manifest:
        blob = b"".join(open(os.path.join(model_dir, p), "rb").read() for p in group["paths"])
        offset = 0
        for w in group["weights"]:
            shape = [int(s) for s in w["shape"]]
            count = int(np.prod(shape)) if shape else 1
            quant = w.get("quantization")
            dtype = w["dtype"]
            if quant:
                qd = quant["dtype"]
                if qd == "float16":
                    raw = np.frombuffer(blob, dtype="<f2", count=count, offset=offset)
                    values = raw.astype(np.float32)
                    offset += 2 * count
                elif qd in ("uint8", "uint16"):
                    npd = "<u1" if qd == "uint8" else "<u2"
                    raw = np.frombuffer(blob, dtype=npd, count=count, offset=offset)
                    values = raw.astype(np.float32) * np.float32(quant["scale"]) + np.float32(quant["min"])
                    offset += raw.itemsize * count
                else:
                    raise ConversionError(f"unsupported quantization {qd} of {w['name']}")
                if dtype == "int32":
                    values = np.round(values).astype(np.int32)
            elif dtype == "float32":
                values = np.frombuffer(blob, dtype="<f4", count=count, offset=offset).copy()
                offset += 4 * count
            elif dtype == "int32":
                values = np.frombuffer(blob, dtype="<i4", count=count, offset=offset).copy()
                offset += 4 * count
            elif dtype == "bool":
                values = np.frombuffer(blob, dtype="<u1", count=count, offset=offset).astype(bool)
                offset += count
            else:
                raise ConversionError(f"unsupported weight type {dtype} of {w['name']}")
            out[w["name"]] = values.reshape(shape)
        if offset != len(blob):
            raise ConversionError(f"weight shards hold {len(blob)} bytes, manifest describes {offset}")
    return out


def attr_ints(node, key, default=None):
    a = node.get("attr", {}).get(key)
    if a is None:
        return default
    return [int(i) for i in a.get("list", {}).get("i", [])]


def attr_str(node, key, default=None):
    import base64

    a = node.get("attr", {}).get(key)
    if a is None or "s" not in a:
        return default
    return base64.b64decode(a["s"]).decode()


def attr_strs(node, key):
    import base64

    a = node.get("attr", {}).get(key)
    if a is None:
        return []
    return [base64.b64decode(s).decode() for s in a.get("list", {}).get("s", [])]


def attr_bool(node, key, default=False):
    a = node.get("attr", {}).get(key)
    if a is None:
        return default
    return bool(a.get("b", default))


def attr_int(node, key, default=0):
    a = node.get("attr", {}).get(key)
    if a is None:
        return default
    return int(a.get("i", default))


def tensor_name(ref):
    """'node:1' -> ('node', 1); '^ctrl' inputs are dropped by callers."""
    if ":" in ref:
        name, idx = ref.rsplit(":", 1)
        if idx.isdigit():
            return name, int(idx)
    return ref, 0


# ---------------------------------------------------------------------------------------------
# Conversion


class Value:
    """A converted tensor: a constant (numpy, TF layout) or an ONNX value with its TF shape."""

    def __init__(self, name=None, shape=None, const=None):
        self.name = name  # ONNX name (None for constants not yet emitted)
        self.shape = shape  # TF (NHWC) shape as a list, batch 1
        self.const = const

    @property
    def rank(self):
        return len(self.shape)

    @property
    def nchw(self):
        return self.const is None and self.rank == 4


def same_pad_out(size, k, s, d=1):
    return -(-size // s)


def valid_pad_out(size, k, s, d=1):
    eff = (k - 1) * d + 1
    return (size - eff) // s + 1


class Converter:
    def __init__(self, model, weights):
        topo = model["modelTopology"]
        self.nodes = {n["name"]: n for n in topo["node"]}
        self.weights = weights
        self.values = {}
        self.onnx_nodes = []
        self.initializers = []
        self.counter = 0

    # -- helpers
    def fresh(self, base):
        self.counter += 1
        return f"{base}__{self.counter}"

    def const_input(self, array, base, dtype=None):
        name = self.fresh(base)
        arr = np.asarray(array)
        if dtype is not None:
            arr = arr.astype(dtype)
        elif arr.dtype == np.float64:
            arr = arr.astype(np.float32)
        self.initializers.append(numpy_helper.from_array(arr, name))
        return name

    def add(self, op, inputs, base, **attrs):
        out = self.fresh(base)
        self.onnx_nodes.append(helper.make_node(op, inputs, [out], name=out, **attrs))
        return out

    def value(self, ref):
        name, idx = tensor_name(ref)
        key = f"{name}:{idx}"
        if key in self.values:
            return self.values[key]
        node = self.nodes.get(name)
        if node is None:
            raise ConversionError(f"unknown tensor {ref}")
        self.convert(node)
        if key not in self.values:
            raise ConversionError(f"{node['op']} {name} gives no output {idx}")
        return self.values[key]

    def emitted(self, v, base):
        """ONNX name of a value; constants are emitted in the activation layout they meet."""
        if v.const is None:
            return v.name
        return self.const_input(v.const, base)

    def broadcast_const(self, c, rank, base):
        """A TF constant that meets a 4-D NCHW activation in an element-wise op."""
        c = np.asarray(c, dtype=np.float32)
        if rank == 4:
            if c.size == 1:
                c = c.reshape([])
            elif c.ndim == 4:
                c = c.transpose(0, 3, 1, 2)
            elif c.ndim <= 3:
                # broadcasting over the trailing (channel) axis only
                if c.ndim >= 2 and any(s != 1 for s in c.shape[:-1]):
                    raise ConversionError(f"cannot broadcast constant of shape {c.shape}")
                c = c.reshape(-1, 1, 1)
        return self.const_input(c, base)

    def fold(self, node, fn):
        """Evaluate a node whose inputs are all constants."""
        args = [self.value(i).const for i in node.get("input", []) if not i.startswith("^")]
        res = fn(*args)
        self.values[f"{node['name']}:0"] = Value(const=np.asarray(res), shape=list(np.shape(res)))

    # -- main dispatch
    def convert(self, node):
        op = node["op"]
        name = node["name"]
        inputs = [i for i in node.get("input", []) if not i.startswith("^")]
        handler = getattr(self, "op_" + op, None)
        if handler is None:
            raise ConversionError(f"unsupported operation {op} ({name})")
        handler(node, inputs)

    def set(self, node, onnx_name, shape, idx=0):
        self.values[f"{node['name']}:{idx}"] = Value(name=onnx_name, shape=list(shape))

    # -- sources
    def op_Const(self, node, inputs):
        name = node["name"]
        if name not in self.weights:
            raise ConversionError(f"constant {name} has no weights")
        w = self.weights[name]
        self.values[f"{name}:0"] = Value(const=w, shape=list(w.shape))

    def op_Placeholder(self, node, inputs):
        raise ConversionError(f"input {node['name']} was not declared")

    def op_Identity(self, node, inputs):
        self.values[f"{node['name']}:0"] = self.value(inputs[0])

    # -- convolutions
    def conv_common(self, node, x, w, depthwise, base):
        if attr_str(node, "data_format", "NHWC") != "NHWC":
            raise ConversionError(f"{node['name']}: only NHWC convolutions are supported")
        strides = attr_ints(node, "strides", [1, 1, 1, 1])[1:3]
        dil = attr_ints(node, "dilations", [1, 1, 1, 1])[1:3]
        padding = attr_str(node, "padding", "VALID")
        kh, kw = w.shape[0], w.shape[1]
        cin = x.shape[3]
        if depthwise:
            mult = w.shape[3]
            kernel = w.transpose(2, 3, 0, 1).reshape(cin * mult, 1, kh, kw)
            group = cin
            cout = cin * mult
        else:
            kernel = w.transpose(3, 2, 0, 1)
            group = 1
            cout = w.shape[3]
        attrs = dict(kernel_shape=[kh, kw], strides=strides, dilations=dil, group=group)
        h, wd = x.shape[1], x.shape[2]
        if padding == "SAME":
            attrs["auto_pad"] = "SAME_UPPER"
            oh, ow = same_pad_out(h, kh, strides[0]), same_pad_out(wd, kw, strides[1])
        elif padding == "VALID":
            attrs["pads"] = [0, 0, 0, 0]
            oh, ow = valid_pad_out(h, kh, strides[0], dil[0]), valid_pad_out(wd, kw, strides[1], dil[1])
        elif padding == "EXPLICIT":
            p = attr_ints(node, "explicit_paddings")
            attrs["pads"] = [p[2], p[4], p[3], p[5]]
            oh = valid_pad_out(h + p[2] + p[3], kh, strides[0], dil[0])
            ow = valid_pad_out(wd + p[4] + p[5], kw, strides[1], dil[1])
        else:
            raise ConversionError(f"{node['name']}: padding {padding}")
        return kernel.astype(np.float32), attrs, [1, oh, ow, cout]

    def fused_tail(self, node, out, shape, extra, base):
        """Apply a fused op list after the convolution (the bias is folded into the conv)."""
        ops = attr_strs(node, "fused_ops")
        if ops and ops[0] in ("BiasAdd", "FusedBatchNorm"):
            ops = ops[1:]
        for op in ops:
            if op == "Relu":
                out = self.add("Relu", [out], base)
            elif op == "Relu6":
                out = self.relu6(out, base)
            elif op == "Prelu":
                alpha = self.value(extra[0]).const
                out = self.add("PRelu", [out, self.const_input(np.asarray(alpha, np.float32).reshape(-1, 1, 1), base + "_alpha")], base)
            elif op == "Elu":
                out = self.add("Elu", [out], base)
            elif op == "Sigmoid":
                out = self.add("Sigmoid", [out], base)
            else:
                raise ConversionError(f"{node['name']}: fused op {op}")
        return out

    def conv_node(self, node, inputs, depthwise):
        x = self.value(inputs[0])
        w = self.value(inputs[1]).const
        if w is None:
            raise ConversionError(f"{node['name']}: weights are not constant")
        base = node["name"]
        kernel, attrs, shape = self.conv_common(node, x, w, depthwise, base)
        conv_inputs = [x.name, self.const_input(kernel, base + "_w")]
        ops = attr_strs(node, "fused_ops")
        extra = inputs[2:]
        if ops and ops[0] == "BiasAdd":
            bias = self.value(extra[0]).const
            conv_inputs.append(self.const_input(np.asarray(bias, np.float32).reshape(-1), base + "_b"))
            extra = extra[1:]
        elif ops and ops[0] == "FusedBatchNorm":
            raise ConversionError(f"{base}: unfolded batch norm")
        out = self.add("Conv", conv_inputs, base, **attrs)
        out = self.fused_tail(node, out, shape, extra, base)
        self.set(node, out, shape)

    def op_Conv2D(self, node, inputs):
        self.conv_node(node, inputs, False)

    op__FusedConv2D = op_Conv2D

    def op_DepthwiseConv2dNative(self, node, inputs):
        self.conv_node(node, inputs, True)

    op_FusedDepthwiseConv2dNative = op_DepthwiseConv2dNative

    def op_Conv2DBackpropInput(self, node, inputs):
        sizes = self.value(inputs[0]).const
        w = self.value(inputs[1]).const  # H W out in
        x = self.value(inputs[2])
        base = node["name"]
        strides = attr_ints(node, "strides", [1, 1, 1, 1])[1:3]
        padding = attr_str(node, "padding", "VALID")
        kh, kw = w.shape[0], w.shape[1]
        out_h, out_w, cout = int(sizes[1]), int(sizes[2]), w.shape[2]
        h, wd = x.shape[1], x.shape[2]
        full_h = strides[0] * (h - 1) + kh
        full_w = strides[1] * (wd - 1) + kw
        th, tw = full_h - out_h, full_w - out_w
        if padding == "VALID" and (th or tw) and (th < 0 or tw < 0):
            raise ConversionError(f"{base}: output size does not fit")
        pads = [th // 2, tw // 2, th - th // 2, tw - tw // 2]
        if min(pads) < 0:
            raise ConversionError(f"{base}: output larger than the full transposed convolution")
        kernel = w.transpose(3, 2, 0, 1).astype(np.float32)  # in, out, kh, kw
        out = self.add("ConvTranspose", [x.name, self.const_input(kernel, base + "_w")], base,
                       kernel_shape=[kh, kw], strides=strides, pads=pads)
        self.set(node, out, [1, out_h, out_w, cout])

    # -- pooling
    def pool(self, node, inputs, op):
        x = self.value(inputs[0])
        k = attr_ints(node, "ksize")[1:3]
        s = attr_ints(node, "strides")[1:3]
        padding = attr_str(node, "padding", "VALID")
        attrs = dict(kernel_shape=k, strides=s)
        h, w = x.shape[1], x.shape[2]
        if padding == "SAME":
            attrs["auto_pad"] = "SAME_UPPER"
            oh, ow = same_pad_out(h, k[0], s[0]), same_pad_out(w, k[1], s[1])
        else:
            attrs["pads"] = [0, 0, 0, 0]
            oh, ow = valid_pad_out(h, k[0], s[0]), valid_pad_out(w, k[1], s[1])
        if op == "AveragePool" and [oh, ow] == [1, 1] and k == [h, w]:
            out = self.add("GlobalAveragePool", [x.name], node["name"])
        else:
            out = self.add(op, [x.name], node["name"], **attrs)
        self.set(node, out, [1, oh, ow, x.shape[3]])

    def op_MaxPool(self, node, inputs):
        self.pool(node, inputs, "MaxPool")

    def op_AvgPool(self, node, inputs):
        self.pool(node, inputs, "AveragePool")

    def op_Mean(self, node, inputs):
        x = self.value(inputs[0])
        axes = sorted(int(a) % x.rank for a in np.asarray(self.value(inputs[1]).const).reshape(-1))
        keep = attr_bool(node, "keep_dims")
        if x.nchw and axes == [1, 2]:
            out = self.add("GlobalAveragePool", [x.name], node["name"])
            if keep:
                self.set(node, out, [1, 1, 1, x.shape[3]])
            else:
                out = self.add("Reshape", [out, self.const_input(np.array([1, x.shape[3]], np.int64), "shape")], node["name"])
                self.set(node, out, [1, x.shape[3]])
            return
        raise ConversionError(f"{node['name']}: Mean over axes {axes}")

    # -- element-wise
    def relu6(self, x, base):
        a = self.add("Relu", [x], base)
        shifted = self.add("Sub", [x, self.const_input(np.array(6, np.float32), "six")], base)
        b = self.add("Relu", [shifted], base)
        return self.add("Sub", [a, b], base)

    def binary(self, node, inputs, op, fn):
        a, b = self.value(inputs[0]), self.value(inputs[1])
        if a.const is not None and b.const is not None:
            return self.fold(node, fn)
        base = node["name"]
        act = a if a.const is None else b
        rank = max(a.rank, b.rank)
        shape = list(np.broadcast_shapes(tuple(a.shape), tuple(b.shape)))
        if a.const is None and b.const is None:
            if a.rank != b.rank:
                raise ConversionError(f"{base}: mixed ranks {a.shape} {b.shape}")
            names = [a.name, b.name]
        else:
            names = [a.name if a.const is None else self.broadcast_const(a.const, act.rank, base),
                     b.name if b.const is None else self.broadcast_const(b.const, act.rank, base)]
        out = self.add(op, names, base)
        self.set(node, out, shape if rank == act.rank else act.shape)

    def op_Add(self, node, inputs):
        self.binary(node, inputs, "Add", np.add)

    op_AddV2 = op_Add
    op_BiasAdd = op_Add

    def op_Sub(self, node, inputs):
        self.binary(node, inputs, "Sub", np.subtract)

    def op_Mul(self, node, inputs):
        self.binary(node, inputs, "Mul", np.multiply)

    def op_RealDiv(self, node, inputs):
        self.binary(node, inputs, "Div", np.divide)

    def op_AddN(self, node, inputs):
        vals = [self.value(i) for i in inputs]
        base = node["name"]
        acc = self.emitted(vals[0], base)
        for v in vals[1:]:
            acc = self.add("Add", [acc, v.name if v.const is None else self.broadcast_const(v.const, vals[0].rank, base)], base)
        self.set(node, acc, vals[0].shape)

    def unary(self, node, inputs, op):
        x = self.value(inputs[0])
        out = self.add(op, [x.name], node["name"])
        self.set(node, out, x.shape)

    def op_Relu(self, node, inputs):
        self.unary(node, inputs, "Relu")

    def op_Sigmoid(self, node, inputs):
        self.unary(node, inputs, "Sigmoid")

    def op_Tanh(self, node, inputs):
        self.unary(node, inputs, "Tanh")

    def op_Elu(self, node, inputs):
        self.unary(node, inputs, "Elu")

    def op_Relu6(self, node, inputs):
        x = self.value(inputs[0])
        self.set(node, self.relu6(x.name, node["name"]), x.shape)

    def op_Prelu(self, node, inputs):
        x = self.value(inputs[0])
        alpha = self.value(inputs[1]).const
        if x.rank == 4:
            slope = np.asarray(alpha, np.float32).reshape(-1, 1, 1)
        else:
            slope = np.asarray(alpha, np.float32)
        out = self.add("PRelu", [x.name, self.const_input(slope, node["name"] + "_alpha")], node["name"])
        self.set(node, out, x.shape)

    # -- shapes
    def op_Pad(self, node, inputs):
        x = self.value(inputs[0])
        p = np.asarray(self.value(inputs[1]).const).reshape(-1, 2)
        if x.rank == 4:
            order = [0, 3, 1, 2]
            p_nchw = p[order]
        else:
            p_nchw = p
        pads = np.concatenate([p_nchw[:, 0], p_nchw[:, 1]]).astype(np.int64)
        out = self.add("Pad", [x.name, self.const_input(pads, "pads")], node["name"], mode="constant")
        shape = [int(s + a + b) for s, (a, b) in zip(x.shape, p)]
        self.set(node, out, shape)

    def op_Reshape(self, node, inputs):
        x = self.value(inputs[0])
        target = [int(t) for t in np.asarray(self.value(inputs[1]).const).reshape(-1)]
        if x.const is not None:
            return self.fold(node, lambda a, s: np.reshape(a, s))
        src = x.name
        if x.nchw:
            src = self.add("Transpose", [src], node["name"] + "_nhwc", perm=[0, 2, 3, 1])
        total = int(np.prod(x.shape))
        if -1 in target:
            known = int(np.prod([t for t in target if t != -1]))
            target = [total // known if t == -1 else t for t in target]
        target[0] = 1 if target[0] in (-1, 0) else target[0]
        out = self.add("Reshape", [src, self.const_input(np.array(target, np.int64), "shape")], node["name"])
        if len(target) == 4:
            out = self.add("Transpose", [out], node["name"] + "_nchw", perm=[0, 3, 1, 2])
        self.set(node, out, target)

    def op_ConcatV2(self, node, inputs):
        vals = [self.value(i) for i in inputs[:-1]]
        axis = int(np.asarray(self.value(inputs[-1]).const))
        if all(v.const is not None for v in vals):
            return self.fold(node, lambda *a: np.concatenate(a[:-1], axis=int(a[-1])))
        rank = vals[0].rank
        axis %= rank
        onnx_axis = [0, 2, 3, 1][axis] if rank == 4 else axis
        names = [v.name if v.const is None else self.const_input(
            np.asarray(v.const, np.float32).transpose(0, 3, 1, 2) if rank == 4 else v.const, "cat") for v in vals]
        out = self.add("Concat", names, node["name"], axis=onnx_axis)
        shape = list(vals[0].shape)
        shape[axis] = sum(v.shape[axis] for v in vals)
        self.set(node, out, shape)

    def op_ResizeBilinear(self, node, inputs):
        x = self.value(inputs[0])
        size = [int(s) for s in np.asarray(self.value(inputs[1]).const).reshape(-1)]
        if attr_bool(node, "align_corners"):
            mode = "align_corners"
        elif attr_bool(node, "half_pixel_centers"):
            mode = "half_pixel"
        else:
            mode = "asymmetric"
        scales = np.array([1, 1, size[0] / x.shape[1], size[1] / x.shape[2]], np.float32)
        roi = self.const_input(np.array([], np.float32), "roi")
        out = self.add("Resize", [x.name, roi, self.const_input(scales, "scales")], node["name"],
                       mode="linear", coordinate_transformation_mode=mode)
        self.set(node, out, [1, size[0], size[1], x.shape[3]])

    op_ResizeNearestNeighbor = None  # not needed by our models


def convert(model_path, out_path, input_name="input", outputs=None):
    model_dir = os.path.dirname(os.path.abspath(model_path))
    model = json.load(open(model_path))
    if model.get("format") not in (None, "graph-model"):
        raise ConversionError(f"{model_path}: not a graph model ({model.get('format')})")
    weights = read_weights(model_dir, model["weightsManifest"])
    conv = Converter(model, weights)

    placeholders = [n for n in model["modelTopology"]["node"] if n["op"] == "Placeholder"]
    if len(placeholders) != 1:
        raise ConversionError(f"{model_path}: expected one input, found {len(placeholders)}")
    ph = placeholders[0]
    dims = [int(d.get("size", -1)) for d in ph.get("attr", {}).get("shape", {}).get("shape", {}).get("dim", [])]
    if len(dims) != 4:
        sig = model.get("signature", {}).get("inputs", {})
        for s in sig.values():
            dims = [int(d["size"]) for d in s["tensorShape"]["dim"]]
    if len(dims) != 4 or min(dims[1:]) <= 0:
        raise ConversionError(f"{model_path}: input shape {dims} is not NHWC with a known size")
    n, h, w, c = 1, dims[1], dims[2], dims[3]
    conv.values[f"{ph['name']}:0"] = Value(name=input_name, shape=[n, h, w, c])

    if not outputs:
        sig = model.get("signature", {}).get("outputs", {})
        outputs = [(s["name"], key.split(":")[0].replace("/", "_")) for key, s in sig.items()]
        if not outputs:
            ends = [n["name"] for n in model["modelTopology"]["node"] if n["op"] == "Identity"]
            outputs = [(e, e.replace("/", "_")) for e in ends]

    graph_outputs = []
    for tf_name, onnx_name in outputs:
        v = conv.value(tf_name)
        if v.const is not None:
            raise ConversionError(f"output {tf_name} is constant")
        shape = [v.shape[0], v.shape[3], v.shape[1], v.shape[2]] if v.rank == 4 else v.shape
        conv.onnx_nodes.append(helper.make_node("Identity", [v.name], [onnx_name], name=onnx_name))
        graph_outputs.append(helper.make_tensor_value_info(onnx_name, TensorProto.FLOAT, shape))

    graph = helper.make_graph(
        conv.onnx_nodes,
        os.path.splitext(os.path.basename(out_path))[0],
        [helper.make_tensor_value_info(input_name, TensorProto.FLOAT, [n, c, h, w])],
        graph_outputs,
        initializer=conv.initializers,
    )
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                          producer_name="quillora-modelconv")
    m.ir_version = 7
    m = onnx.shape_inference.infer_shapes(m)
    onnx.checker.check_model(m)
    tmp = out_path + ".tmp"
    onnx.save(m, tmp)
    os.replace(tmp, out_path)
    return m


def main(argv):
    ap = argparse.ArgumentParser(description="TF.js graph model to ONNX for OpenCV DNN")
    ap.add_argument("model")
    ap.add_argument("out")
    ap.add_argument("--input", default="input", help="name of the ONNX input (NCHW)")
    ap.add_argument("--output", action="append", default=[],
                    help="TF_TENSOR=ONNX_NAME; cuts the graph there (repeatable)")
    args = ap.parse_args(argv)
    outputs = []
    for o in args.output:
        if "=" not in o:
            ap.error(f"--output needs TF_TENSOR=ONNX_NAME, got {o!r}")
        tf_name, onnx_name = o.rsplit("=", 1)
        outputs.append((tf_name, onnx_name))
    try:
        convert(args.model, args.out, args.input, outputs)
    except (ConversionError, OSError, ValueError, KeyError) as e:
        print(f"tfjs2onnx: {args.model}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
