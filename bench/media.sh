#!/usr/bin/env bash
# Playing real releases: the cloud-play page in the real browser engine
# (bench/media_play_tool.cpp) and the site's CPU per playback plan, under Xvfb.
# The same content (320x240 moving test pattern with a tone, 30 s, a keyframe
# every 2 s) in four forms, on a loopback http server with Range:
#   direct  H.264 + AAC in MP4            (the anchor: the browser plays it itself)
#   remux   H.264 + AAC in MPEG-TS        -> HLS, copied
#   audio   H.264 + AC-3 in MKV           -> HLS, sound to Opus
#   video   HEVC + AAC in MKV             -> HLS, picture to H.264
# Lines:
#   play_first_frame_{remux,audio_transcode,video_transcode}: from the request
#     of the cloud-play page for the link (what "播 放" does) to the first
#     decoded picture, in a view set up as the box sets up its own (no engine
#     flags), median of RUNS (5) runs; anchor: direct. Each run's requests and
#     video events are printed on stderr.
#   seek_to_playing_{remux,video_transcode}: a seek to 10/50/90 % until
#     currentTime has moved on past the target, median; anchor: direct.
#   transcode_cpu_per_media_second_{remux,audio,video}: the site's CPU time
#     (user + system) for the whole HLS output of a 1280x720 24 fps 30 s clip
#     (test pattern with moving grain), per second of media; anchor: 1 CPU-s
#     per media-s (a whole core).
#   video_encoder_speed: media seconds made per wall second by the video
#     transcode of that clip; anchor: real time (1.0).
#   av_drift_after_seeks: a 60 s clip (H.264 with a keyframe every 5 s +
#     AC-3 in MKV) with a white flash and a 1 kHz beep at the start of every
#     second; five seeks (segments asked out of order, each restarting the
#     site's work there), and in each produced segment the largest offset
#     between a flash and its beep; the largest of the five. Anchor: 40 ms
#     (lip sync people notice); the source's own offset is printed on stderr.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${LZ_BUILD_DIR:-$ROOT/build}"
RUNS="${RUNS:-5}"
source "$ROOT/bench/lib.sh"
under_xvfb "$0" "$@"
export QTWEBENGINE_DISABLE_SANDBOX=1
for t in site/lanzhoubox-site bench/media_play_tool bench/av_drift_tool; do
  [ -x "$BUILD/$t" ] || nice cmake --build "$BUILD" -j2 --target "$(basename "$t")" >&2
done

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The clips.
make_clips() {
  local size=$1 dur=$2 dir=$3 grain=$4
  mkdir -p "$dir"
  local in=(-nostdin -hide_banner -loglevel error -y -threads 2
    -f lavfi -i "testsrc2=size=$size:rate=24:duration=$dur,noise=alls=$grain:allf=t"
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$dur" -g 48 -pix_fmt yuv420p)
  ffmpeg "${in[@]}" -c:v libx264 -preset veryfast -c:a aac -movflags +faststart "$dir/direct.mp4"
  ffmpeg "${in[@]}" -c:v libx264 -preset veryfast -c:a aac "$dir/remux.ts"
  ffmpeg "${in[@]}" -c:v libx264 -preset veryfast -c:a ac3 "$dir/audio.mkv"
  ffmpeg "${in[@]}" -c:v libx265 -preset ultrafast -x265-params log-level=error -c:a aac "$dir/video.mkv"
}
make_clips 320x240 30 "$work/small" 0
# Moving grain, so that the encoder works about as hard as on a film.
make_clips 1280x720 30 "$work/hd" 12

# A loopback file server with Range.
files_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
serve_with_range "$work/serve.py"
python3 "$work/serve.py" "$work" "$files_port" &
pids+=($!)

site_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$BUILD/site/lanzhoubox-site" --port "$site_port" --cache "$work/cache" --local-only 2>/dev/null &
site_pid=$!
pids+=($site_pid)
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$site_port/bb1.html" && break; sleep 0.1; done

# The page: first picture and seeks.
out="$("$BUILD/bench/media_play_tool" "$site_port" "http://127.0.0.1:$files_port/small" "$RUNS" \
  direct=direct.mp4 remux=remux.ts audio=audio.mkv video=video.mkv)"
val() { awk -v n="$1" -v k="$2" '$1 == n { for (i = 2; i < NF; i += 2) if ($i == k) print $(i + 1) }' <<<"$out"; }
report play_first_frame_remux "$(val remux first_ms)" "$(val direct first_ms)" ms
report play_first_frame_audio_transcode "$(val audio first_ms)" "$(val direct first_ms)" ms
report play_first_frame_video_transcode "$(val video first_ms)" "$(val direct first_ms)" ms
report seek_to_playing_remux "$(val remux seek_ms)" "$(val direct seek_ms)" ms
report seek_to_playing_video_transcode "$(val video seek_ms)" "$(val direct seek_ms)" ms

# CPU per media second: the whole HLS output of the 720p clip, fetched in
# order, the CPU time of the site and its media workers (lanzhoubox-media,
# its children: the live ones' own, the reaped ones' through the site's
# cutime/cstime) read from /proc before and after.
tick=$(getconf CLK_TCK)
site_cpu() {
  local total
  total=$(awk '{print $14 + $15 + $16 + $17}' "/proc/$site_pid/stat")
  for child in $(cat "/proc/$site_pid/task/"*/children 2>/dev/null); do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$child/stat" 2>/dev/null || echo 0)))
  done
  awk -v c="$total" -v t="$tick" 'BEGIN {printf "%.3f\n", c / t}'
}
sleep 25  # the page's pipelines have stopped
for plan in remux audio video; do
  file=$([ "$plan" = remux ] && echo remux.ts || echo "$plan.mkv")
  address="http://127.0.0.1:$files_port/hd/$file"
  probe=$(curl -sf "http://127.0.0.1:$site_port/play/probe?u=$(python3 -c 'import sys,urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$address")")
  hls=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["hls"])' "$probe")
  duration=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["duration"])' "$probe")
  base="http://127.0.0.1:$site_port${hls%index.m3u8}"
  before=$(site_cpu)
  start=$(date +%s.%N)
  playlist=$(curl -sf "${base}index.m3u8")
  curl -sf -o /dev/null "${base}init.mp4"
  for seg in $(grep '\.m4s$' <<<"$playlist"); do curl -sf -o /dev/null "$base$seg"; done
  end=$(date +%s.%N)
  after=$(site_cpu)
  cpu=$(awk -v a="$after" -v b="$before" -v d="$duration" 'BEGIN {printf "%.3f", (a - b) / d}')
  report "transcode_cpu_per_media_second_$plan" "$cpu" 1 CPU-s/media-s
  if [ "$plan" = video ]; then
    speed=$(awk -v s="$start" -v e="$end" -v d="$duration" 'BEGIN {printf "%.2f", d / (e - s)}')
    report video_encoder_speed "$speed" 1 x-realtime
  fi
done

# Picture/sound offset after seeks.
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "color=c=black:s=320x240:r=24:d=60,drawbox=c=white:t=fill:enable='lt(mod(t\,1)\,0.08)'" \
  -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=60,volume=enable='gte(mod(t\,1)\,0.1)':volume=0" \
  -pix_fmt yuv420p -c:v libx264 -preset veryfast -g 120 -keyint_min 120 -sc_threshold 0 -c:a ac3 "$work/sync.mkv"
"$BUILD/bench/av_drift_tool" "$work/sync.mkv" | sed 's/^/source: /' >&2
address="http://127.0.0.1:$files_port/sync.mkv"
probe=$(curl -sf "http://127.0.0.1:$site_port/play/probe?u=$(python3 -c 'import sys,urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$address")")
hls=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["hls"])' "$probe")
base="http://127.0.0.1:$site_port${hls%index.m3u8}"
count=$(curl -sf "${base}index.m3u8" | grep -c '\.m4s$')
curl -sf -o "$work/init.mp4" "${base}init.mp4"
worst=0
for n in $((count * 5 / 6)) $((count / 6)) $((count * 4 / 6)) $((count * 2 / 6)) $((count - 1)); do
  curl -sf -o "$work/seg.m4s" "${base}$n.m4s"
  cat "$work/init.mp4" "$work/seg.m4s" >"$work/seek$n.mp4"
  line=$("$BUILD/bench/av_drift_tool" "$work/seek$n.mp4")
  echo "segment $n: $line" >&2
  worst=$(awk -v w="$worst" -v l="$line" 'BEGIN {split(l, a, " "); v = a[6] + 0; print (v > w ? v : w)}')
done
report av_drift_after_seeks "$worst" 40 ms
