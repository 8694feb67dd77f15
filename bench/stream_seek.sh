#!/usr/bin/env bash
# Seeking in a torrent as users do it: the box's site and its cloud-play page
# in the real browser engine (bench/media_play_tool.cpp), under Xvfb.
#   seek_to_playing_torrent: a 60 s 640x360 H.264 + AAC MP4 (about 40 MB,
#     256 KiB pieces) seeded on loopback by transmission-cli and opened by
#     its magnet link (the seeder's address as a peer hint); once the video
#     has played 3 s, a seek to 70 % until currentTime has moved on 0.2 s
#     past the target while playing. Anchor: the same seek in the same file
#     from a direct http link on a loopback server (Range answered), in the
#     same run, alternating. Median of RUNS (5) runs each; every run plays
#     a torrent of its own (its own file name, so its own info hash), so
#     that no run finds pieces of an earlier one. Target: ratio <= 3.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${LZ_BUILD_DIR:-$ROOT/build}"
RUNS="${RUNS:-5}"
source "$ROOT/bench/lib.sh"
under_xvfb "$0" "$@"
export QTWEBENGINE_DISABLE_SANDBOX=1
for tool in transmission-cli transmission-create transmission-show ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "stream_seek.sh: $tool missing (scripts/setup installs it)" >&2; exit 1; }
done
for t in site/lanzhoubox-site bench/media_play_tool; do
  [ -x "$BUILD/$t" ] || nice cmake --build "$BUILD" -j2 --target "$(basename "$t")" >&2
done

work="$(mktemp -d "${LZ_BENCH_TMP:-${TMPDIR:-/tmp}}/stream_seek.XXXXXX")"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The clip: grain so that the encoder spends its bits (about 5 Mbit/s), a
# keyframe every 2 s.
mkdir -p "$work/files"
ffmpeg -nostdin -hide_banner -loglevel error -y -threads 2 \
  -f lavfi -i "testsrc2=size=640x360:rate=24:duration=60,noise=alls=24:allf=t" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" -g 48 -pix_fmt yuv420p \
  -c:v libx264 -preset ultrafast -b:v 5M -maxrate 5M -bufsize 10M -c:a aac -movflags +faststart "$work/files/clip.mp4"
echo "# stream_seek: clip of $(stat -c %s "$work/files/clip.mp4") bytes" >&2

serve_with_range "$work/serve.py"
files_port=$(free_port)
python3 "$work/serve.py" "$work/files" "$files_port" 2>/dev/null &
pids+=($!)

# One torrent and one transmission-cli per run.
magnets=()
for ((r = 0; r < RUNS; r++)); do
  d="$work/tr$r"
  mkdir -p "$d/seed" "$d/config"
  ln "$work/files/clip.mp4" "$d/seed/seek-$r.mp4"
  transmission-create -o "$d/seek.torrent" -s 256 "$d/seed/seek-$r.mp4" >/dev/null 2>&1
  hash=$(transmission-show "$d/seek.torrent" | sed -n 's/^ *Hash\( v1\)\?: *\([0-9a-f]\{40\}\)$/\2/p')
  [ -n "$hash" ] || { echo "stream_seek.sh: transmission-create made no torrent" >&2; exit 1; }
  # No RPC port (the instances would fight over one), no DHT/LPD/PEX.
  echo '{"rpc-enabled": false, "dht-enabled": false, "lpd-enabled": false, "pex-enabled": false,
         "port-forwarding-enabled": false, "utp-enabled": false}' >"$d/config/settings.json"
  port=$(free_port)
  transmission-cli -M -U -D -w "$d/seed" -g "$d/config" -p "$port" "$d/seek.torrent" >"$d/log" 2>&1 </dev/null &
  pids+=($!)
  magnets+=("magnet:?xt=urn:btih:$hash&dn=seek-$r.mp4&x.pe=127.0.0.1:$port")
done

site_port=$(free_port)
"$BUILD/site/lanzhoubox-site" --port "$site_port" --cache "$work/cache" 2>"$work/site.log" &
pids+=($!)
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$site_port/bb1.html" && break; sleep 0.1; done

out="$("$BUILD/bench/media_play_tool" --seeks 0.7 --play-before-seek 3 "$site_port" \
  "http://127.0.0.1:$files_port" "$RUNS" direct=clip.mp4 "torrent=${magnets[*]}" \
  2> >(grep --line-buffered -E '^[a-z]+ run [0-9]+:' | sed -u 's/^/# stream_seek: /' >&2))"
val() { awk -v n="$1" -v k="$2" '$1 == n { for (i = 2; i < NF; i += 2) if ($i == k) print $(i + 1) }' <<<"$out"; }
echo "# stream_seek: first picture torrent $(val torrent first_ms) ms, direct $(val direct first_ms) ms" >&2
report seek_to_playing_torrent "$(val torrent seek_ms)" "$(val direct seek_ms)" ms
