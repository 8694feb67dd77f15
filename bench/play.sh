#!/usr/bin/env bash
# Time from "播 放" to the first picture of the video on screen, in the box
# as users run it (its own program and site, the play-choice dialog clicked
# with xdotool, the screen watched; see bench/play_tool.cpp), under Xvfb:
#   play_first_frame_magnet: the site's demo video as a torrent seeded on
#     loopback, its magnet link copied; anchor: the same file from a direct
#     http link on a loopback server, in the same run, alternating. Median
#     of 7 runs each; target ratio <= 2.0.
set -euo pipefail

if [ -z "${DISPLAY:-}" ]; then
  # -noreset: otherwise the X server resets each time its last client leaves, and a
  # program that connects during the reset fails to start.
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$0" "$@"
fi

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${LZ_BUILD_DIR:-$ROOT/build}"
source "$ROOT/bench/lib.sh"
for t in lanzhoubox site/lanzhoubox-site bench/play_tool; do
  [ -x "$BUILD/$t" ] || nice cmake --build "$BUILD" -j2 --target "$(basename "$t")" >&2
done

out="$("$BUILD/bench/play_tool" "$BUILD/lanzhoubox" "$BUILD/site/lanzhoubox-site" "$ROOT/site/media/demo.webm" 7)"
magnet=$(awk '$1 == "magnet_ms" {print $2}' <<<"$out")
http=$(awk '$1 == "http_ms" {print $2}' <<<"$out")
report play_first_frame_magnet "$magnet" "$http" ms
