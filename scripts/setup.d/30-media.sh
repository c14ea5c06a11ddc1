#!/usr/bin/env bash
# The bundled sample video: the test photo of a person moving gently over a soft room, 1280x720 at
# 30 fps with a quiet tone, so the app and the tools have a real face to work on without a camera.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
media=$root/resources/media/generated
photo=$media/astronaut.png
out=$media/sample.mp4
[ -s "$out" ] && [ "$out" -nt "$0" ] && [ "$out" -nt "$photo" ] && exit 0
[ -s "$photo" ] || { echo "media: $photo is missing (made by the models step)" >&2; exit 1; }
echo "setup: making the sample video"
tmp=$(mktemp "$media/.sample-XXXXXX.mp4")
soft=$(mktemp "$media/.soft-XXXXXX.png")
trap 'rm -f "$tmp" "$soft"' EXIT
# The photo with soft oval edges, so it sits in the room rather than on it.
convert "$photo" -resize 560x560 \( +clone -alpha off -fill black -colorize 100 -fill white \
  -draw "ellipse 280,300 250,290 0,360" -blur 0x40 \) -alpha off -compose CopyOpacity -composite "$soft"
ffmpeg -v error -y \
  -f lavfi -i "gradients=s=1280x720:r=30:c0=0x3a4a5c:c1=0x8c7a64:c2=0x5f7d6e:speed=0.004:d=12" \
  -loop 1 -framerate 30 -i "$soft" \
  -f lavfi -i "sine=frequency=220:sample_rate=48000:d=12" \
  -filter_complex "[0:v][1:v]overlay=x='360+120*sin(t*0.9)':y='90+30*sin(t*1.3)':shortest=1,format=yuv420p[v];[2:a]volume=0.05[a]" \
  -map "[v]" -map "[a]" -t 12 -c:v libx264 -preset veryfast -crf 23 -g 30 -c:a aac -b:a 96k \
  -movflags +faststart "$tmp"
mv "$tmp" "$out"
rm -f "$soft"
trap - EXIT
