#!/usr/bin/env bash
# Time from "播 放" to the first picture of the video on screen, in the box
# as users run it (its own program and site, the play-choice dialog clicked
# with xdotool, the screen watched; see bench/play_tool.cpp), under Xvfb:
#   play_first_frame_magnet: the site's demo video as a torrent seeded on
#     loopback, its magnet link copied; anchor: the same file from a direct
#     http link on a loopback server, in the same run, alternating. Median
#     of 7 runs each; target ratio <= 2.0.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${LZ_BUILD_DIR:-$ROOT/build}"
source "$ROOT/bench/lib.sh"
under_xvfb "$0" "$@"
for t in lanzhoubox site/lanzhoubox-site bench/play_tool; do
  [ -x "$BUILD/$t" ] || nice cmake --build "$BUILD" -j2 --target "$(basename "$t")" >&2
done

out="$("$BUILD/bench/play_tool" "$BUILD/lanzhoubox" "$BUILD/site/lanzhoubox-site" "$ROOT/site/media/demo.webm" 7)"
magnet=$(awk '$1 == "magnet_ms" {print $2}' <<<"$out")
http=$(awk '$1 == "http_ms" {print $2}' <<<"$out")
report play_first_frame_magnet "$magnet" "$http" ms
