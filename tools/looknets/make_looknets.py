#!/usr/bin/python3
"""Writes the project's own look networks "glam.onnx" and "old.onnx" with their descriptions.

These are stand-ins, not trained networks: a few convolutions with fixed weights. The crop they get is
the upright 256x256 face square of the look renderer (eye line level, outer eye corners 2.7 eye spans
apart across the square, face centre in the middle), so constant maps drawn from the canonical face
put each effect in its place. Any network with the same contract replaces them:

  input  "image"      1x3x256x256, RGB 0..1
  input  "masculine"  1 float, 1 or 0 (glam only)
  output "out"        1x3x256x256, RGB 0..1

Only operators OpenCV 4.6 imports are used (Conv, ConvTranspose, GlobalAveragePool, Concat, Reshape,
Add, Relu). Beside each network the script writes a reference: a test picture (raw 8-bit RGB rows) and
the output numpy computes for it ("NAME.ref.rgb", "NAME.ref.out" float32 CHW; "NAME.ref.masc" for the
masculine output), so a test can check what OpenCV runs.

usage: make_looknets.py FACE_GEOMETRY_JSON OUT_FOLDER
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

S = 256
MAKER = "tools/looknets/make_looknets.py"

# Mesh indices (canonical face-mesh layout).
UPPER_LID = ([133, 173, 157, 158, 159, 160, 161, 246, 33], [362, 398, 384, 385, 386, 387, 388, 466, 263])
LOWER_LID = ([33, 7, 163, 144, 145, 153, 154, 155, 133], [263, 249, 390, 373, 374, 380, 381, 382, 362])
UNDER_LID = ([121, 120, 119, 118, 117, 111], [350, 349, 348, 347, 346, 340])
OUTER_LIP = [61, 185, 40, 39, 37, 0, 267, 269, 270, 409, 291, 375, 321, 405, 314, 17, 84, 181, 91, 146]
INNER_LIP = [78, 191, 80, 81, 82, 13, 312, 311, 310, 415, 308, 324, 318, 402, 317, 14, 87, 178, 88, 95]
JAW = [[397, 365, 379, 378, 400, 377, 152], [152, 148, 176, 149, 150, 136, 172]]
CHEEK = [50, 280]
FACE_OVAL = [10, 338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288, 397, 365, 379, 378, 400, 377, 152,
             148, 176, 149, 150, 136, 172, 58, 132, 93, 234, 127, 162, 21, 54, 103, 67, 109]


def crop_points(vertices):
    """The canonical points in crop pixels (x right, y down), framed as the look renderer frames a face."""
    p = np.asarray(vertices, dtype=np.float64).reshape(-1, 3)[:, :2]
    a, b = p[33], p[263]
    e = np.linalg.norm(b - a)
    roll = np.arctan2(b[1] - a[1], b[0] - a[0])
    c = (a + b) / 2 + 0.35 * e * np.array([np.sin(roll), -np.cos(roll)])
    cs, sn = np.cos(-roll), np.sin(-roll)
    q = (p - c) @ np.array([[cs, sn], [-sn, cs]]) * (S / (2.7 * e)) + S / 2
    return np.stack([q[:, 0], S - q[:, 1]], axis=1)


GRID_Y, GRID_X = np.mgrid[0:S, 0:S].astype(np.float64) + 0.5


def blob(centre, sx, sy=None):
    sy = sx if sy is None else sy
    return np.exp(-(((GRID_X - centre[0]) / sx) ** 2 + ((GRID_Y - centre[1]) / sy) ** 2) / 2)


def inside(poly):
    """Even-odd fill of a closed polygon."""
    x, y = GRID_X, GRID_Y
    res = np.zeros((S, S), dtype=bool)
    n = len(poly)
    for i in range(n):
        (x0, y0), (x1, y1) = poly[i], poly[(i + 1) % n]
        if y0 == y1:
            continue
        cross = ((y0 > y) != (y1 > y)) & (x < x0 + (y - y0) * (x1 - x0) / (y1 - y0))
        res ^= cross
    return res.astype(np.float64)


def line_mask(points, width):
    """1 within width/2 of the open polyline, soft at its edge."""
    d = np.full((S, S), 1e9)
    for (x0, y0), (x1, y1) in zip(points[:-1], points[1:]):
        vx, vy = x1 - x0, y1 - y0
        t = np.clip(((GRID_X - x0) * vx + (GRID_Y - y0) * vy) / max(vx * vx + vy * vy, 1e-9), 0, 1)
        d = np.minimum(d, np.hypot(GRID_X - x0 - t * vx, GRID_Y - y0 - t * vy))
    return np.clip(width / 2 + 0.5 - d, 0, 1)


def blur(m, sigma):
    r = int(3 * sigma + 1)
    k = np.exp(-(np.arange(-r, r + 1) ** 2) / (2 * sigma * sigma))
    k /= k.sum()
    pad = np.pad(m, r, mode="constant")
    h = sum(k[i] * pad[:, i:i + S] for i in range(2 * r + 1))[r:r + S]
    return sum(k[i] * np.pad(h, ((r, r), (0, 0)))[i:i + S] for i in range(2 * r + 1))


def gauss_kernel(size, sigma):
    r = size // 2
    g = np.exp(-(np.arange(-r, r + 1) ** 2) / (2 * sigma * sigma))
    g = np.outer(g, g)
    return g / g.sum()


def colour_map(mask, rgb):
    return np.stack([mask * c for c in rgb]).astype(np.float32)


# ---------------------------------------------------------------------------------------------- effects

def glam_maps(q):
    """The feminine change and the masculine switch's change, each 3x256x256 to add."""
    lips = blur(inside([q[i] for i in OUTER_LIP]) * (1 - inside([q[i] for i in INNER_LIP])), 1.2)
    lash = sum(blur(line_mask([q[i] for i in lid], 2.6), 0.9) for lid in UPPER_LID)
    lash += sum(blur(line_mask([q[i] for i in lid[:4]], 1.2), 0.8) for lid in LOWER_LID) * 0.35
    cheeks = sum(blob(q[i] + np.array([0, 4]), 15, 12) for i in CHEEK)
    fem = colour_map(lips, (0.11, -0.075, -0.03)) + colour_map(lash, (-0.2, -0.2, -0.19)) + \
        colour_map(cheeks, (0.07, -0.02, -0.01))
    oval = inside([q[i] for i in FACE_OVAL])
    jaw = sum(blur(line_mask([q[i] for i in line], 16), 5) for line in JAW) * blur(oval, 3)
    masc = -fem + colour_map(np.clip(jaw, 0, 1), (-0.075, -0.07, -0.06))
    return fem, masc


def old_maps(q):
    shade = np.zeros((S, S))
    for lower, under in zip(LOWER_LID, UNDER_LID):
        poly = [q[i] for i in lower[::-1]] + [q[i] for i in under]
        shade += blur(inside(poly), 3.5)
    creases = np.zeros((S, S))
    lights = np.zeros((S, S))

    def crease(points, depth=1.0, width=1.6):
        nonlocal creases, lights
        pts = np.asarray(points, dtype=np.float64)
        creases += depth * blur(line_mask(pts, width), 0.7)
        lights += depth * blur(line_mask(pts + np.array([0, -1.6]), width), 1.0)

    # Forehead: three shallow arcs between the brows and the hairline.
    top, brow = q[10], (q[105] + q[334]) / 2
    for f in (0.3, 0.5, 0.7):
        y = brow[1] + (top[1] - brow[1]) * f
        half = 30 - 6 * f
        xs = np.linspace(-half, half, 9)
        crease([(brow[0] + x, y + 0.012 * x * x - 1.5) for x in xs], 1.0 - 0.2 * f)
    # Eye corners: three short lines fanning out from each outer corner.
    for corner, side in ((q[33], -1), (q[263], 1)):
        for ang in (-0.45, 0.0, 0.45):
            d = np.array([side * np.cos(ang), np.sin(ang)])
            start = corner + d * 5
            crease([start, start + d * 11], 0.8, 1.0)
    # Mouth folds from the nose wings past the mouth corners, and short lines below the corners.
    for wing, corner, side in ((q[129], q[61], -1), (q[358], q[291], 1)):
        a = wing + np.array([side * 3, 0])
        b = corner + np.array([side * 7, 2])
        mid = (a + b) / 2 + np.array([side * 4, 0])
        crease([a, mid, b], 1.1, 1.5)
        crease([corner + np.array([side * 2, 4]), corner + np.array([side * 5, 14])], 0.7, 1.2)
    oval = blur(inside([q[i] for i in FACE_OVAL]), 4)
    change = colour_map(shade, (-0.085, -0.1, -0.06)) + colour_map(creases, (-0.27, -0.28, -0.26)) + \
        colour_map(lights, (0.07, 0.07, 0.065)) + colour_map(oval, (0.0, -0.005, -0.035))
    return change


# ---------------------------------------------------------------------------------------------- weights

def glam_conv():
    """Smoothing (two thirds of a small blur) and a slight lift of the light."""
    k = 0.34 * np.eye(1, 81, 40).reshape(9, 9) + 0.66 * gauss_kernel(9, 2.0)
    w = np.zeros((3, 1, 9, 9), np.float32)
    for c in range(3):
        w[c, 0] = k * 1.06
    return w, np.full(3, 0.025, np.float32), 1


def old_conv():
    """Greyer (a third towards the luminance), yellower, and a rougher texture (detail raised)."""
    size = 5
    detail = np.eye(1, size * size, size * size // 2).reshape(size, size) * 1.6 - 0.6 * gauss_kernel(size, 1.2)
    grey = np.array([0.3, 0.59, 0.11])
    mix = 0.55 * np.eye(3) + 0.45 * np.tile(grey, (3, 1))
    mix = np.diag([1.01, 0.99, 0.93]) @ mix
    w = np.zeros((3, 3, size, size), np.float32)
    for o in range(3):
        for i in range(3):
            w[o, i] = mix[o, i] * detail
    return w, np.array([0.0, -0.005, 0.0], np.float32), 1


# ---------------------------------------------------------------------------------------------- graph

def build(name, conv, maps_const, masc_map):
    w, b, _ = conv
    groups = 3 if w.shape[1] == 1 else 1
    pad = w.shape[2] // 2
    inits = [numpy_helper.from_array(w, "conv_w"), numpy_helper.from_array(b, "conv_b"),
             numpy_helper.from_array(np.zeros((1, 3, 1, 1), np.float32), "zero_w"),
             numpy_helper.from_array(np.ones(1, np.float32), "one_b"),
             numpy_helper.from_array(np.full(1, -1.0, np.float32), "minus_one")]
    nodes = [
        helper.make_node("Conv", ["image", "conv_w", "conv_b"], ["filtered"], group=groups,
                         kernel_shape=[w.shape[2], w.shape[3]], pads=[pad] * 4),
        # A constant 1 made from the picture, so the effect maps are one transposed convolution away.
        helper.make_node("Conv", ["image", "zero_w", "one_b"], ["ones"], kernel_shape=[1, 1]),
        helper.make_node("GlobalAveragePool", ["ones"], ["one"]),
    ]
    inputs = [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, S, S])]
    if masc_map is not None:
        inputs.append(helper.make_tensor_value_info("masculine", TensorProto.FLOAT, [1]))
        inits.append(numpy_helper.from_array(np.array([1, 1, 1, 1], np.int64), "shape4"))
        nodes += [helper.make_node("Reshape", ["masculine", "shape4"], ["masc4"]),
                  helper.make_node("Concat", ["one", "masc4"], ["switches"], axis=1)]
        maps = np.stack([maps_const, masc_map]).astype(np.float32)
        source = "switches"
    else:
        maps = maps_const[None].astype(np.float32)
        source = "one"
    inits.append(numpy_helper.from_array(maps, "maps_w"))
    nodes += [
        helper.make_node("ConvTranspose", [source, "maps_w"], ["maps"], kernel_shape=[S, S]),
        helper.make_node("Add", ["filtered", "maps"], ["raw"]),
        # Clamp to 0..1 as relu(x) - relu(x - 1): OpenCV 4.6 takes no Clip with constant bounds.
        helper.make_node("Relu", ["raw"], ["pos"]),
        helper.make_node("Add", ["raw", "minus_one"], ["over_in"]),
        helper.make_node("Relu", ["over_in"], ["over"]),
        helper.make_node("Sub", ["pos", "over"], ["out"]),
    ]
    graph = helper.make_graph(nodes, name, inputs,
                              [helper.make_tensor_value_info("out", TensorProto.FLOAT, [1, 3, S, S])], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)], producer_name=MAKER)
    model.ir_version = 7
    model = onnx.shape_inference.infer_shapes(model)
    onnx.checker.check_model(model)
    return model


def reference(x, conv, maps_const, masc_map, masc):
    """What the graph computes, in numpy: x is 3x256x256 RGB 0..1."""
    w, b, _ = conv
    size = w.shape[2]
    pad = size // 2
    xp = np.pad(x.astype(np.float64), ((0, 0), (pad, pad), (pad, pad)))
    out = np.zeros((3, S, S))
    for o in range(3):
        acc = np.full((S, S), float(b[o]))
        ins = [o] if w.shape[1] == 1 else range(3)
        for j, i in enumerate(ins):
            kern = w[o, 0 if w.shape[1] == 1 else i]
            for dy in range(size):
                for dx in range(size):
                    acc += kern[dy, dx] * xp[i, dy:dy + S, dx:dx + S]
        out[o] = acc
    out += maps_const
    if masc_map is not None:
        out += masc * masc_map
    return np.clip(out, 0, 1).astype(np.float32)


def test_picture():
    """A face-sized test pattern: smooth skin-like ramps with fine noise (fixed seed)."""
    rng = np.random.default_rng(27)
    base = np.stack([0.75 - 0.3 * GRID_Y / S, 0.55 + 0.2 * GRID_X / S, 0.45 + 0.1 * np.sin(GRID_X / 20)])
    pic = np.clip(base + rng.normal(0, 0.05, base.shape), 0, 1)
    return np.round(pic * 255).astype(np.uint8)


def write(folder, name, model, meta, conv, maps_const, masc_map):
    onnx.save(model, os.path.join(folder, name + ".onnx"))
    with open(os.path.join(folder, name + ".json"), "w") as f:
        json.dump(meta, f, indent=2, sort_keys=True)
        f.write("\n")
    pic = test_picture()
    pic.transpose(1, 2, 0).tofile(os.path.join(folder, name + ".ref.rgb"))
    x = pic.astype(np.float64) / 255
    reference(x, conv, maps_const, masc_map, 0.0).tofile(os.path.join(folder, name + ".ref.out"))
    if masc_map is not None:
        reference(x, conv, maps_const, masc_map, 1.0).tofile(os.path.join(folder, name + ".ref.masc"))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        q = crop_points(json.load(f)["vertices"])
    folder = sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    note = "The project's own stand-in: fixed weights drawn from the canonical face, not a trained network."

    fem, masc = glam_maps(q)
    conv = glam_conv()
    write(folder, "glam", build("glam", conv, fem, masc),
          {"name": "Glam", "inputs": ["image", "masculine"], "outputs": ["out"], "size": S, "maker": MAKER,
           "note": note}, conv, fem, masc)

    change = old_maps(q)
    conv = old_conv()
    write(folder, "old", build("old", conv, change, None),
          {"name": "Old", "inputs": ["image"], "outputs": ["out"], "size": S, "maker": MAKER, "note": note},
          conv, change, None)


if __name__ == "__main__":
    main()
