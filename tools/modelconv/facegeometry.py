#!/usr/bin/python3
"""Extract the face-mesh geometry tables from the MediaPipe face-mesh web package.

Reads the package's packed assets (the canonical face model of the geometry pipeline metadata:
468 vertices with their texture coordinates, the triangle list and the Procrustes landmark basis)
and the face-oval edge list of its script, and writes them as one JSON file:

  {"vertices": [x, y, z, ...] (468 x 3, model units, y up),
   "uv": [u, v, ...] (468 x 2, v downwards as in the model),
   "triangles": [i, j, k, ...],
   "procrustes": [[index, weight], ...],
   "faceOval": [36 indices, the closed outline in order]}

Usage: facegeometry.py PACKAGE_DIR OUT.json
"""

import json
import os
import re
import struct
import sys

METADATA = "geometry_pipeline_metadata_landmarks.binarypb"


class ExtractError(Exception):
    pass


def packed_file(package_dir, wanted):
    """Bytes of one file inside the package's packed-assets blob."""
    loader = open(os.path.join(package_dir, "face_mesh_solution_packed_assets_loader.js")).read()
    for m in re.finditer(r'"filename":\s*"([^"]+)",\s*"start":\s*(\d+),\s*"end":\s*(\d+)', loader):
        if m.group(1).endswith("/" + wanted):
            start, end = int(m.group(2)), int(m.group(3))
            with open(os.path.join(package_dir, "face_mesh_solution_packed_assets.data"), "rb") as f:
                f.seek(start)
                data = f.read(end - start)
            if len(data) != end - start:
                raise ExtractError(f"{wanted}: packed assets are truncated")
            return data
    raise ExtractError(f"{wanted} is not among the packed assets")


# Minimal protocol-buffer wire reader: yields (field number, wire type, value).
def varint(buf, pos):
    result = shift = 0
    while True:
        if pos >= len(buf):
            raise ExtractError("truncated varint")
        b = buf[pos]
        pos += 1
        result |= (b & 0x7F) << shift
        if not b & 0x80:
            return result, pos
        shift += 7


def fields(buf):
    pos = 0
    while pos < len(buf):
        key, pos = varint(buf, pos)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, pos = varint(buf, pos)
        elif wire == 1:
            value = buf[pos:pos + 8]
            pos += 8
        elif wire == 2:
            n, pos = varint(buf, pos)
            value = buf[pos:pos + n]
            pos += n
        elif wire == 5:
            value = buf[pos:pos + 4]
            pos += 4
        else:
            raise ExtractError(f"unsupported wire type {wire}")
        yield number, wire, value


def packed_floats(wire, value):
    if wire == 2:
        return list(struct.unpack(f"<{len(value) // 4}f", value))
    return [struct.unpack("<f", value)[0]]


def packed_varints(wire, value):
    if wire == 0:
        return [value]
    out, pos = [], 0
    while pos < len(value):
        v, pos = varint(value, pos)
        out.append(v)
    return out


def parse_metadata(data):
    """GeometryPipelineMetadata: canonical_mesh = 1 (Mesh3d), procrustes_landmark_basis = 2."""
    vertex_buffer, index_buffer, procrustes = [], [], []
    vertex_type = 0
    for number, wire, value in fields(data):
        if number == 1 and wire == 2:
            for n2, w2, v2 in fields(value):
                if n2 == 1:
                    vertex_type = v2
                elif n2 == 3:
                    vertex_buffer += packed_floats(w2, v2)
                elif n2 == 4:
                    index_buffer += packed_varints(w2, v2)
        elif number == 2 and wire == 2:
            lid, weight = 0, 0.0
            for n2, w2, v2 in fields(value):
                if n2 == 1:
                    lid = v2
                elif n2 == 2:
                    weight = struct.unpack("<f", v2)[0]
            procrustes.append([lid, weight])
    if vertex_type != 0:
        raise ExtractError(f"unexpected vertex type {vertex_type}")
    if len(vertex_buffer) != 468 * 5:
        raise ExtractError(f"canonical mesh has {len(vertex_buffer)} vertex values, expected 468 x 5")
    if not index_buffer or len(index_buffer) % 3:
        raise ExtractError("canonical mesh has no triangle list")
    vertices, uv = [], []
    for i in range(468):
        x, y, z, u, v = vertex_buffer[5 * i:5 * i + 5]
        vertices += [x, y, z]
        uv += [u, v]
    return vertices, uv, index_buffer, procrustes


def face_oval(package_dir):
    """The FACEMESH_FACE_OVAL edge list of the package's script, as an ordered closed outline."""
    script = open(os.path.join(package_dir, "face_mesh.js")).read()
    m = re.search(r'"FACEMESH_FACE_OVAL",\s*([A-Za-z_$][\w$]*)\)', script)
    if not m:
        raise ExtractError("face_mesh.js exports no FACEMESH_FACE_OVAL")
    d = re.search(re.escape(m.group(1)) + r"=(\[\[[\d,\[\]\s]*\]\])", script)
    if not d:
        raise ExtractError("face oval edge list not found")
    edges = json.loads(re.sub(r"\s", "", d.group(1)))
    outline = [edges[0][0]]
    for a, b in edges:
        if a != outline[-1]:
            raise ExtractError("face oval edges are not a chain")
        outline.append(b)
    if outline[-1] != outline[0]:
        raise ExtractError("face oval is not closed")
    return outline[:-1]


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    package_dir, out = argv
    try:
        vertices, uv, triangles, procrustes = parse_metadata(packed_file(package_dir, METADATA))
        result = {"vertices": [round(v, 6) for v in vertices], "uv": [round(v, 6) for v in uv],
                  "triangles": triangles, "procrustes": procrustes, "faceOval": face_oval(package_dir)}
    except (ExtractError, OSError, ValueError) as e:
        print(f"facegeometry: {e}", file=sys.stderr)
        return 1
    tmp = out + ".tmp"
    with open(tmp, "w") as f:
        json.dump(result, f, separators=(",", ":"))
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
