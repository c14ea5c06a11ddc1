#!/usr/bin/env bash
# The look networks "glam.onnx" and "old.onnx": the project's own fixed-weight stand-ins, drawn from
# the canonical face (made by the models step) by tools/looknets, with their descriptions and a numpy
# reference the tests compare OpenCV's run against. Skipped when newer than the script and the face.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
models=$root/resources/models
maker=$root/tools/looknets/make_looknets.py
geometry=$models/face_geometry.json
[ -s "$geometry" ] || { echo "looknets: $geometry is missing (made by the models step)" >&2; exit 1; }
up_to_date=1
for f in glam.onnx glam.json glam.ref.rgb glam.ref.out glam.ref.masc old.onnx old.json old.ref.rgb old.ref.out; do
  { [ -s "$models/$f" ] && [ "$models/$f" -nt "$maker" ] && [ "$models/$f" -nt "$geometry" ]; } || up_to_date=0
done
[ $up_to_date = 1 ] && exit 0
echo "setup: making the look networks"
/usr/bin/python3 "$maker" "$geometry" "$models"
