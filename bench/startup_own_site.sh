#!/usr/bin/env bash
# Start-up when the box has to start its own site (nothing answers on the
# site's loopback port) beside the same box with its site already running,
# under Xvfb:
#   startup_own_site_to_window_shown: wall time from process start until the
#     main window is mapped, median of 5 runs each, alternating; target ratio
#     <= 1.1 (the site starts while the window is being built).
#   startup_own_site_answering: wall time from process start until the site
#     it started answers, median of the same runs.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
source "$ROOT/bench/lib.sh"
under_xvfb "$0" "$@"
BUILD="${LZ_BUILD_DIR:-$ROOT/build}"
RUNS="${LZ_STARTUP_RUNS:-5}"
nice cmake --build "$BUILD" -j2 --target lanzhoubox lanzhoubox-site >&2

TMP="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$TMP"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Installed layout: the site beside the box.
cp "$BUILD/lanzhoubox" "$BUILD/site/lanzhoubox-site" "$TMP/"
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}"
export HOME="$TMP/home" XDG_CONFIG_HOME="$TMP/home/.config" XDG_DATA_HOME="$TMP/home/.local/share"
mkdir -p "$HOME"
TITLE='澜舟影视盒-v4.2增强版'

# Points every endpoint at the loopback port $1, laid out as the site is.
endpoints() {
  local base="http://127.0.0.1:$1" n
  for n in SITEHOST CLOUDPLAYHOST RAINBOWHOST RANDOMPAGEHOST TVGUIDEHOST SAMPLELINKHOST SHAREDISKHOST \
    UPDATENOTESHOST; do
    export "LANZHOUBOX_$n=$base"
  done
  export LANZHOUBOX_PORTALHOST="$base/portal" LANZHOUBOX_CLOUDDISKHOST="$base/pan"
}

# Starts the box with its site on port $1; sets $shown (ms to the window)
# and $answering (ms until the site answers).
launch() {
  local port=$1 t0 pid
  endpoints "$port"
  t0=$(now_ms)
  "$TMP/lanzhoubox" >/dev/null 2>&1 &
  pid=$!
  answering=""
  until xdotool search --onlyvisible --name "^${TITLE}\$" >/dev/null 2>&1; do
    if [ -z "$answering" ] && answers "$port"; then answering=$(($(now_ms) - t0)); fi
    give_up "$t0" "the window never showed"
    sleep 0.01
  done
  shown=$(($(now_ms) - t0))
  until [ -n "$answering" ]; do
    if answers "$port"; then answering=$(($(now_ms) - t0)); else sleep 0.005; fi
    give_up "$t0" "the site never answered"
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# A run that takes a minute has failed; the figures would mean nothing.
give_up() {
  if [ $(($(now_ms) - $1)) -gt 60000 ]; then
    echo "startup_own_site: $2" >&2
    exit 1
  fi
}

running_port=$(free_port)
"$TMP/lanzhoubox-site" --port "$running_port" >/dev/null 2>&1 &
pids+=($!)
until answers "$running_port"; do sleep 0.02; done

own=()
ready=()
with_site=()
for ((i = 0; i < RUNS; i++)); do
  launch "$running_port"
  with_site+=("$shown")
  port=$(free_port)
  launch "$port"
  own+=("$shown")
  ready+=("$answering")
  # The box ends the site it started.
  for _ in $(seq 100); do answers "$port" || break; sleep 0.05; done
done
own_ms=$(printf '%s\n' "${own[@]}" | median)
with_ms=$(printf '%s\n' "${with_site[@]}" | median)
ready_ms=$(printf '%s\n' "${ready[@]}" | median)
awk -v v="$own_ms" -v a="$with_ms" 'BEGIN {printf "startup_own_site_to_window_shown: %s ms (anchor: site already running %s ms, ratio %.2f; target <= 1.1)\n", v, a, v / a}'
echo "startup_own_site_answering: $ready_ms ms from process start (the window: $own_ms ms)"
