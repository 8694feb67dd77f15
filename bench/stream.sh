#!/usr/bin/env bash
# Torrent streaming through the site's /stream routes against two anchors,
# peerflix and WebTorrent (its own HTTP server, which answers Range), side by
# side in one run, on the same torrent (a generated 200 MiB file in
# 256 KiB pieces) from the same loopback seeder, found through the same
# loopback tracker (the magnet link carries the tracker and no peer hints):
#  - stream_first_byte_magnet: from the request of the magnet link to the
#    first 64 KiB of the file;
#  - stream_seek_first_byte: 64 KiB at 70 % of the file, asked for while a
#    player reads from the start (the player's request is dropped first, as
#    a browser does on a seek);
#  - stream_throughput: the whole file in one request, once the torrent's
#    metadata is there;
#  - stream_engine_memory: peak resident memory (VmHWM from /proc, the
#    kernel's own high-water mark of the whole resident set) of the site or
#    of an anchor over a session that streams the whole file. The engine does
#    plain file reads and writes, not memory-mapped ones, so its torrent data
#    is page cache outside its resident set, as peerflix's is. The peak of
#    the anonymous part alone (RssAnon, sampled every 20 ms) of each goes to
#    standard error;
#  - stream_first_byte_dead_trackers: our first 64 KiB of a magnet link that
#    lists a TCP tracker that accepts and never answers and a UDP tracker
#    that never answers before the live one, against the same magnet link
#    with the live tracker alone, in the same run (target: ratio <= 1.5).
# Each figure of ours is printed against peerflix (NAME) and against
# WebTorrent (NAME_vs_webtorrent).
# Every session starts its side afresh with an empty cache folder and adds
# the torrent by its magnet link; rounds alternate which side goes first;
# figures are medians of the rounds. peerflix and WebTorrent are installed
# from npm (without their install scripts) into a cache folder of this
# script, never into the program or its setup; WebTorrent runs without uTP,
# whose native module those scripts would build.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${LZ_BUILD_DIR:-$here/../build}"
# Latency figures are a few milliseconds of work each and vary more on a
# shared machine than whole-file reads do.
latency_rounds=5
throughput_rounds=3
size_mib=200
piece_size=$((256 * 1024))
first_bytes=65536

pf_version=0.39.0
pf_home="${XDG_CACHE_HOME:-$HOME/.cache}/lanzhoubox-bench/peerflix-$pf_version"
pf_app="$pf_home/node_modules/peerflix/app.js"
wt_version=1.9.7
wt_home="${XDG_CACHE_HOME:-$HOME/.cache}/lanzhoubox-bench/webtorrent-$wt_version"
wt_module="$wt_home/node_modules/webtorrent"

die() { echo "stream.sh: $*" >&2; exit 1; }

for tool in curl node; do command -v "$tool" >/dev/null || die "$tool missing"; done
if [ ! -f "$pf_app" ]; then
  command -v npm >/dev/null || die "npm missing (the peerflix anchor comes from npm)"
  mkdir -p "$pf_home"
  [ -f "$pf_home/package.json" ] || echo '{"private": true}' >"$pf_home/package.json"
  (cd "$pf_home" && npm install --ignore-scripts --no-audit --no-fund --silent "peerflix@$pf_version") >&2 ||
    die "npm could not install peerflix@$pf_version"
fi
if [ ! -f "$wt_module/package.json" ]; then
  command -v npm >/dev/null || die "npm missing (the WebTorrent anchor comes from npm)"
  mkdir -p "$wt_home"
  [ -f "$wt_home/package.json" ] || echo '{"private": true}' >"$wt_home/package.json"
  (cd "$wt_home" && npm install --ignore-scripts --no-audit --no-fund --silent "webtorrent@$wt_version") >&2 ||
    die "npm could not install webtorrent@$wt_version"
fi

[ -x "$build/bench/stream_seeder" ] || cmake --build "$build" --target stream_seeder >/dev/null
# The latency figures' client: both requests of a first read, and the
# comparison, in one process (bench/tools/first_bytes.cpp).
latency_client="$build/bench/first_bytes"
[ -x "$latency_client" ] || cmake --build "$build" --target first_bytes >/dev/null
site="$build/site/lanzhoubox-site"
[ -x "$site" ] || cmake --build "$build" --target lanzhoubox-site >/dev/null

work=$(mktemp -d "${LZ_BENCH_TMP:-${TMPDIR:-/tmp}}/stream.XXXXXX")
started=()
cleanup() {
  local p
  for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${started[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# --- content and seeder -------------------------------------------------------
mkdir -p "$work/content"
content="$work/content/stream-bench.mp4"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$content"
size=$(stat -c %s "$content")
seek_at=$((size * 7 / 10))
head -c "$first_bytes" "$content" >"$work/expect-first"
dd if="$content" of="$work/expect-seek" bs="$first_bytes" skip="$seek_at" count=1 iflag=skip_bytes status=none

# The seeder stops on its own when this script goes away (its standard input ends).
"$build/bench/stream_seeder" "$content" "$piece_size" "$work/magnet" \
  < <(while kill -0 $$ 2>/dev/null; do sleep 1; done) 2>"$work/seeder.log" &
started+=($!)
for _ in $(seq 600); do [ -s "$work/magnet" ] && break; sleep 0.05; done
[ -s "$work/magnet" ] || die "the seeder did not start: $(cat "$work/seeder.log")"
magnet=$(<"$work/magnet")

# Dead trackers: a TCP one that accepts connections and never answers, a UDP
# one that never answers. Listed before the live one in a second magnet link.
python3 -u -c '
import socket
t = socket.socket(); t.bind(("127.0.0.1", 0)); t.listen(128)
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind(("127.0.0.1", 0))
print(t.getsockname()[1], u.getsockname()[1])
held = []
while True:
    held.append(t.accept()[0])
' >"$work/dead-ports" 2>/dev/null </dev/null &
started+=($!)
for _ in $(seq 200); do [ -s "$work/dead-ports" ] && break; sleep 0.05; done
read -r hang_port udp_port <"$work/dead-ports" || die "the dead trackers did not start"
info_hash=$(sed -n 's/.*xt=urn:btih:\([0-9a-fA-F]\{40\}\).*/\1/p' <<<"$magnet")
live_trackers=$(grep -o 'tr=[^&]*' <<<"$magnet" | paste -sd '&')
[ -n "$info_hash" ] && [ -n "$live_trackers" ] || die "unexpected magnet link: $magnet"
dead_magnet="magnet:?xt=urn:btih:$info_hash&tr=http%3A%2F%2F127.0.0.1%3A$hang_port%2Fannounce"
dead_magnet+="&tr=udp%3A%2F%2F127.0.0.1%3A$udp_port%2Fannounce&$live_trackers"

results="$work/results"
: >"$results"

# --- helpers -----------------------------------------------------------------
# Clock readings in microseconds, without starting a process: t0=${EPOCHREALTIME/./};
# elapsed=$(ms_since "$t0").
ms_since() {
  local us=$((${EPOCHREALTIME/./} - $1))
  printf '%d.%d' $((us / 1000)) $((us % 1000 / 100))
}

# Peak RssAnon (KiB) of a process, sampled every 20 ms into a file until it ends.
sample_rss() {
  local pid=$1 out=$2 max=0 key value _
  while [ -r "/proc/$pid/status" ]; do
    while read -r key value _; do
      [ "$key" = RssAnon: ] && [ "$value" -gt "$max" ] && max=$value
    done <"/proc/$pid/status" 2>/dev/null || true
    echo "$max" >"$out"
    sleep 0.02
  done
}
hwm_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }

stop() {
  kill "$1" 2>/dev/null || true
  for _ in $(seq 200); do kill -0 "$1" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# The first 64 KiB of a file from FROM, by the latency client; prints its milliseconds.
first_read() {  # url from expect
  "$latency_client" get "$1" "$2" "$first_bytes" "$3" || die "range $2 of $1 failed"
}

# The player: reads from the start at a video's pace until it is dropped.
player() { curl -s -m 120 -r 0- --limit-rate 4M -o /dev/null "$1" || true; }

# Each side has SIDE_launch DIR (starts its process with empty folders; sets
# pid) and SIDE_ready DIR [metadata] (opens the link and sets url to the
# file; with "metadata", returns only once the torrent's metadata is there).

# --- our side: the site as the box runs it -----------------------------------
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Starts the site on a free port and waits until it serves; sets base too.
ours_launch() {
  local port text=
  mkdir -p "$1/cache"
  : >"$1/site.log"
  port=$(free_port)
  "$site" --port "$port" --cache "$1/cache" >/dev/null 2>"$1/site.log" </dev/null &
  pid=$!
  started+=("$pid")
  for _ in $(seq 1000); do
    read -r -d '' text <"$1/site.log" || true
    [[ $text == *"serving http://127.0.0.1:$port"* ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  [[ $text == *serving* ]] || die "the site did not start: $text"
  base="http://127.0.0.1:$port"
  # The box starts its site long before the first link is played.
  sleep 0.5
}

# The link our side opens (the dead-tracker sessions change it).
link=$magnet
ours_ready() {
  local reply hash state=
  reply=$(curl -s -m 30 --get --data-urlencode "u=$link" "$base/stream/open")
  hash=$(sed -n 's/.*"infohash":"\([0-9a-f]\{40\}\)".*/\1/p' <<<"$reply")
  [ -n "$hash" ] || die "the site did not open the magnet link: $reply"
  url="$base/stream/$hash/-1"
  [ "${2:-}" = metadata ] || return 0
  for _ in $(seq 1500); do
    state=$(curl -s -m 5 "$base/stream/$hash/status" | sed -n 's/.*"state":"\([a-z]*\)".*/\1/p')
    [ "$state" = ready ] && return
    sleep 0.02
  done
  die "no metadata on our side"
}

# --- the anchor: peerflix on the same magnet link ----------------------------
pf_launch() {
  mkdir -p "$1/data" "$1/tmp"
  : >"$1/out"
  node "$pf_app" "$magnet" --quiet --hostname 127.0.0.1 --port 0 --path "$1/data" --tmp "$1/tmp" \
    >"$1/out" 2>&1 </dev/null &
  pid=$!
  started+=("$pid")
}

# peerflix listens once it has the metadata.
pf_ready() {
  local text=
  for _ in $(seq 6000); do
    read -r -d '' text <"$1/out" || true
    [[ $text =~ listening\ on\ http://127\.0\.0\.1:([0-9]+)/ ]] && { url="http://127.0.0.1:${BASH_REMATCH[1]}/"; return; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  die "peerflix did not start serving: $text"
}

# --- the second anchor: WebTorrent's own HTTP server -------------------------
cat >"$work/wt.js" <<'JS'
// Adds the magnet link and, once the torrent is ready, serves it over HTTP
// (file N at /N, Range answered) on a free loopback port.
const WebTorrent = require(process.argv[2])
const client = new WebTorrent({ utp: false, dht: false, lsd: false, natUpnp: false, natPmp: false })
client.on('error', (e) => { console.error(String(e)); process.exit(1) })
client.add(process.argv[3], { path: process.argv[4] }, (torrent) => {
  const server = torrent.createServer()
  server.listen(0, '127.0.0.1', () => console.log(`listening on http://127.0.0.1:${server.address().port}/0`))
})
JS

wt_launch() {
  mkdir -p "$1/data"
  : >"$1/out"
  node "$work/wt.js" "$wt_module" "$magnet" "$1/data" >"$1/out" 2>&1 </dev/null &
  pid=$!
  started+=("$pid")
}

wt_ready() {
  local text=
  for _ in $(seq 6000); do
    read -r -d '' text <"$1/out" || true
    [[ $text =~ listening\ on\ (http://127\.0\.0\.1:[0-9]+/0) ]] && { url=${BASH_REMATCH[1]}; return; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  die "WebTorrent did not start serving: $text"
}

# --- sessions --------------------------------------------------------------------
# latency SIDE DIR: appends "SIDE latency first-ms seek-ms" to the results.
# The anchors take a link only on their command line, so their request is
# their start; the box's site is running already when a link is played, and
# its time runs from the request that opens the link, as the player page
# sends it, to the last of the first 64 KiB.
latency() {
  local side=$1 dir=$2 t0 first seek ppid
  if [ "$side" = ours ]; then
    ours_launch "$dir"
    first=$("$latency_client" open "$base" "$link" "$first_bytes" "$work/expect-first") ||
      die "ours: the first 64 KiB of the magnet link failed"
    ours_ready "$dir"
  else
    t0=${EPOCHREALTIME/./}
    "${side}_launch" "$dir"
    "${side}_ready" "$dir"
    first_read "$url" 0 "$work/expect-first" >/dev/null
    first=$(ms_since "$t0")
  fi
  player "$url" & ppid=$!
  sleep 1
  kill "$ppid" 2>/dev/null; wait "$ppid" 2>/dev/null || true
  seek=$(first_read "$url" "$seek_at" "$work/expect-seek")
  stop "$pid"
  rm -rf "$dir"
  echo "$side latency $first $seek" >>"$results"
}

# throughput SIDE DIR: appends "SIDE throughput MiB/s peak-RssAnon-KiB VmHWM-KiB".
throughput() {
  local side=$1 dir=$2 t0 ms got spid hwm
  "${side}_launch" "$dir"
  sample_rss "$pid" "$dir/rss" & spid=$!
  "${side}_ready" "$dir" metadata
  t0=${EPOCHREALTIME/./}
  got=$(curl -s -m 300 -o /dev/null -w '%{size_download}' "$url") || true
  ms=$(ms_since "$t0")
  [ "$got" = "$size" ] || die "$side: the full read ended after $got of $size bytes"
  hwm=$(hwm_kib "$pid")
  stop "$pid"
  wait "$spid" 2>/dev/null || true
  echo "$side throughput $(awk -v s="$size" -v ms="$ms" 'BEGIN { printf "%.1f", s / 1048576 / (ms / 1000) }') $(cat "$dir/rss") $hwm" >>"$results"
  rm -rf "$dir"
}

# first_only LABEL LINK DIR: our first 64 KiB of LINK in a fresh session;
# appends "LABEL first first-ms".
first_only() {
  local first
  ours_launch "$3"
  first=$("$latency_client" open "$base" "$2" "$first_bytes" "$work/expect-first") ||
    die "$1: the first 64 KiB failed"
  stop "$pid"
  rm -rf "$3"
  echo "$1 first $first" >>"$results"
}

# --- rounds --------------------------------------------------------------------
sides=(ours pf wt)
for ((r = 1; r <= latency_rounds; r++)); do
  for ((i = 0; i < 3; i++)); do
    side=${sides[$(((i + r) % 3))]}
    latency "$side" "$work/$side-latency-$r"
  done
  if ((r % 2)); then order="live dead"; else order="dead live"; fi
  for which in $order; do
    if [ "$which" = dead ]; then first_only dead "$dead_magnet" "$work/dead-$r"; else first_only live "$magnet" "$work/live-$r"; fi
  done
done
for ((r = 1; r <= throughput_rounds; r++)); do
  for ((i = 0; i < 3; i++)); do
    side=${sides[$(((i + r) % 3))]}
    throughput "$side" "$work/$side-throughput-$r"
  done
done

# peerflix's figures include starting node and loading its modules; say how long that alone takes.
pf_start_ms=$( { TIMEFORMAT=%R; time node "$pf_app" --version >/dev/null 2>&1; } 2>&1)

awk -v pfstart="$pf_start_ms" '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  $2 == "latency" { first[$1] = first[$1] " " $3; seek[$1] = seek[$1] " " $4 }
  $2 == "first" { only[$1] = only[$1] " " $3 }
  $2 == "throughput" { rate[$1] = rate[$1] " " $3; anon[$1] = anon[$1] " " $4; hwm[$1] = hwm[$1] " " $5 }
  END {
    f = median(first["ours"]); fa = median(first["pf"])
    s = median(seek["ours"]); sa = median(seek["pf"])
    t = median(rate["ours"]); ta = median(rate["pf"])
    m = median(hwm["ours"]) / 1024; ma = median(hwm["pf"]) / 1024
    fw = median(first["wt"]); sw = median(seek["wt"]); tw = median(rate["wt"]); mw = median(hwm["wt"]) / 1024
    d = median(only["dead"]); l = median(only["live"])
    printf "# stream: medians; first bytes ours%s ms, peerflix%s ms (peerflix alone starts in %.0f ms)\n", first["ours"], first["pf"], pfstart * 1000 > "/dev/stderr"
    printf "# stream: seek ours%s ms, peerflix%s ms; throughput ours%s MiB/s, peerflix%s MiB/s\n", seek["ours"], seek["pf"], rate["ours"], rate["pf"] > "/dev/stderr"
    printf "# stream: webtorrent first bytes%s ms, seek%s ms, throughput%s MiB/s\n", first["wt"], seek["wt"], rate["wt"] > "/dev/stderr"
    printf "# stream: first bytes with dead trackers first%s ms, live tracker alone%s ms\n", only["dead"], only["live"] > "/dev/stderr"
    printf "# stream: peak RssAnon ours %.1f MB, peerflix %.1f MB, webtorrent %.1f MB (medians of the sessions)\n", median(anon["ours"]) / 1024, median(anon["pf"]) / 1024, median(anon["wt"]) / 1024 > "/dev/stderr"
    printf "stream_first_byte_magnet: %.0f ms (anchor: %.0f ms, ratio %.2f)\n", f, fa, f / fa
    printf "stream_seek_first_byte: %.0f ms (anchor: %.0f ms, ratio %.2f)\n", s, sa, s / sa
    printf "stream_throughput: %.1f MiB/s (anchor: %.1f MiB/s, ratio %.2f, higher is better)\n", t, ta, t / ta
    printf "stream_engine_memory: %.1f MB peak RSS, VmHWM (anchor: %.1f MB peak RSS, VmHWM, ratio %.2f)\n", m, ma, m / ma
    printf "stream_first_byte_magnet_vs_webtorrent: %.0f ms (anchor: %.0f ms, ratio %.2f)\n", f, fw, f / fw
    printf "stream_seek_first_byte_vs_webtorrent: %.0f ms (anchor: %.0f ms, ratio %.2f)\n", s, sw, s / sw
    printf "stream_throughput_vs_webtorrent: %.1f MiB/s (anchor: %.1f MiB/s, ratio %.2f, higher is better)\n", t, tw, t / tw
    printf "stream_engine_memory_vs_webtorrent: %.1f MB peak RSS, VmHWM (anchor: %.1f MB peak RSS, VmHWM, ratio %.2f)\n", m, mw, m / mw
    printf "stream_first_byte_dead_trackers: %.0f ms (anchor: %.0f ms, ratio %.2f, target <= 1.5)\n", d, l, d / l
  }' "$results"
