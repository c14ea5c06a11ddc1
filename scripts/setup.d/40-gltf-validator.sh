#!/usr/bin/env bash
# The Khronos glTF validator (npm "gltf-validator", pinned), which the head-model tests run with node on
# every GLB the project writes. Fetched with npm pack (cached outside the work tree) and unpacked into
# resources/validator/ (git-ignored).
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cache=${QUILLORA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillora}
pkg=gltf-validator@2.0.0-dev.3.10
dest=$root/resources/validator
[ -f "$dest/gltf-validator/package.json" ] && grep -q '"version": "2.0.0-dev.3.10"' "$dest/gltf-validator/package.json" && exit 0
command -v npm >/dev/null || { echo "gltf-validator: npm is needed (Debian package npm)" >&2; exit 1; }
mkdir -p "$cache/npm" "$dest"
tarball=$cache/npm/gltf-validator-2.0.0-dev.3.10.tgz
if [ ! -s "$tarball" ]; then
  (cd "$cache/npm" && npm pack --silent "$pkg" >/dev/null)
fi
rm -rf "$dest/gltf-validator"
mkdir -p "$dest/gltf-validator"
tar -xzf "$tarball" -C "$dest/gltf-validator" --strip-components=1
