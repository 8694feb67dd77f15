#!/usr/bin/env bash
# Start-up and idle cost of the box beside a bare QWebEngineView program
# (bench/bare_webview_bench.cpp) showing the same first page, under Xvfb,
# against a loopback page server:
#   startup_to_window_shown: wall time from process start until its window
#     is mapped (polled with xdotool every 10 ms), median of 5 runs each,
#     alternating; target ratio <= 1.2.
#   idle_cpu_60s: CPU time (user + system) of the whole process tree (the
#     program and its QtWebEngine helpers) over 60 s after a 10 s settle,
#     with the clipboard monitor on and a text owned by another program on
#     the clipboard; target: at most 1% of one core (600 ms) above the bare
#     program.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
source "$ROOT/bench/lib.sh"
under_xvfb "$0" "$@"
BUILD="${LZ_BUILD_DIR:-$ROOT/build}"
RUNS="${LZ_STARTUP_RUNS:-5}"
IDLE_SECONDS="${LZ_IDLE_SECONDS:-60}"
for t in lanzhoubox bench/bare_webview_bench; do
  [ -x "$BUILD/$t" ] || nice cmake --build "$BUILD" -j2 --target "$(basename "$t")" >&2
done

TMP="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$TMP"
}
trap cleanup EXIT

# The first page both programs show: the box's own site when it is built,
# else a static page served by python3.
port=$((20000 + RANDOM % 20000))
if [ -x "$BUILD/site/lanzhoubox-site" ]; then
  "$BUILD/site/lanzhoubox-site" --port "$port" >/dev/null 2>&1 &
else
  mkdir -p "$TMP/site"
  cat >"$TMP/site/index.html" <<'HTML'
<!doctype html><html><head><meta charset="utf-8"><title>澜舟影视盒</title></head>
<body><h1>澜舟影视盒</h1><p>电视直播 · 彩虹模式 · 凤凰视频</p></body></html>
HTML
  (cd "$TMP/site" && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
fi
pids+=($!)
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done

export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}"
for n in SITEHOST CLOUDPLAYHOST CLOUDDISKHOST PORTALHOST RAINBOWHOST RANDOMPAGEHOST TVGUIDEHOST SAMPLELINKHOST \
  SHAREDISKHOST UPDATENOTESHOST; do
  export "LANZHOUBOX_$n=http://127.0.0.1:$port"
done
export HOME="$TMP/home" XDG_CONFIG_HOME="$TMP/home/.config" XDG_DATA_HOME="$TMP/home/.local/share"
mkdir -p "$HOME"
cp "$BUILD/lanzhoubox" "$TMP/lanzhoubox"

# The program runs from its own folder (its history file goes there).
BOX=("$TMP/lanzhoubox")
BARE=("$BUILD/bench/bare_webview_bench")
BOX_TITLE='澜舟影视盒-v4.2增强版'
BARE_TITLE='bare-webview'

# Starts the command and waits until a visible window titled $1 exists;
# sets $started (its pid) and $shown (ms from start to window shown). A
# start whose process ends before its window shows is tried again (three
# times at most), so one crash on a loaded machine cannot hang the bench.
launch() {
  local title=$1
  shift
  local t0 t1 try
  for try in 1 2 3; do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 &
    started=$!
    until xdotool search --onlyvisible --name "^${title}\$" >/dev/null 2>&1; do
      kill -0 "$started" 2>/dev/null || break
      sleep 0.01
    done
    if kill -0 "$started" 2>/dev/null; then
      t1=$(date +%s%N)
      shown=$(((t1 - t0) / 1000000))
      return 0
    fi
    wait "$started" 2>/dev/null || true
    echo "startup: $title ended before its window showed (try $try)" >&2
  done
  exit 1
}

stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

box_times=()
bare_times=()
for ((i = 0; i < RUNS; i++)); do
  launch "$BARE_TITLE" "${BARE[@]}"; bare_times+=("$shown"); stop "$started"
  launch "$BOX_TITLE" "${BOX[@]}"; box_times+=("$shown"); stop "$started"
done
echo "# startup: each run in ms, box ${box_times[*]}; bare ${bare_times[*]}"
box_ms=$(printf '%s\n' "${box_times[@]}" | median)
bare_ms=$(printf '%s\n' "${bare_times[@]}" | median)
awk -v v="$box_ms" -v a="$bare_ms" 'BEGIN {printf "startup_to_window_shown: %s ms (anchor: bare QWebEngineView %s ms, ratio %.2f; target <= 1.2)\n", v, a, v / a}'

# Clock ticks of user + system time of a process and all its descendants.
tree_ticks() {
  local all=("$1") i=0 p total=0
  while [ $i -lt ${#all[@]} ]; do
    for p in $(cat "/proc/${all[$i]}/task/"*/children 2>/dev/null); do all+=("$p"); done
    i=$((i + 1))
  done
  for p in "${all[@]}"; do
    [ -r "/proc/$p/stat" ] || continue
    total=$((total + $(awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$p/stat")))
  done
  echo $total
}

# Another program owns a text on the clipboard, as on a desktop in use.
printf 'some copied words' | xclip -selection clipboard -quiet >/dev/null 2>&1 &
pids+=($!)

# Sets $idle: ms of CPU over IDLE_SECONDS, after a 10 s settle.
measure_idle() {
  launch "$@"
  local pid=$started a b hz
  hz=$(getconf CLK_TCK)
  sleep 10
  a=$(tree_ticks "$pid")
  sleep "$IDLE_SECONDS"
  b=$(tree_ticks "$pid")
  stop "$pid"
  idle=$(((b - a) * 1000 / hz))
}
measure_idle "$BOX_TITLE" "${BOX[@]}"; box_idle=$idle
measure_idle "$BARE_TITLE" "${BARE[@]}"; bare_idle=$idle
awk -v v="$box_idle" -v a="$bare_idle" -v s="$IDLE_SECONDS" 'BEGIN {printf "idle_cpu_%ss: %s ms CPU (anchor: bare QWebEngineView %s ms, difference %.2f%% of one core; target <= 1%%)\n", s, v, a, (v - a) / (s * 10)}'
