#!/usr/bin/env bash
# Torrent reader figures, each beside the same work done by transmission-show
# in the same run:
#  - time to read a torrent of 20,000 files and produce the playlist texts;
#  - peak memory (max RSS) on hostile files: 50 MB of junk, and a file just
#    under the reader's size limit packed with file entries.
# Prints lines "name: value unit (anchor: value unit, ratio R)".
set -euo pipefail
cd "$(dirname "$0")/.."
build="${LZ_BUILD_DIR:-build}"
runs="${LZ_BENCH_RUNS:-20}"

command -v transmission-show >/dev/null || { echo "torrent.sh: transmission-show missing (scripts/setup)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "torrent.sh: /usr/bin/time missing (scripts/setup)" >&2; exit 1; }
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target lztorrent_show >/dev/null
show="$build/bench/lztorrent_show"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Wall time of `runs` runs of a command, in ms per run.
per_run_ms() {
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null 2>&1 || true; done
  end=$(date +%s%N)
  awk -v ns=$((end - start)) -v n="$runs" 'BEGIN { printf "%.2f", ns / n / 1e6 }'
}
max_rss_mb() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }'
}
line() {  # name value unit anchor
  awk -v n="$1" -v v="$2" -v u="$3" -v a="$4" 'BEGIN { printf "%s: %s %s (anchor: %s %s, ratio %.2f)\n", n, v, u, a, u, (a > 0 ? v / a : 0) }'
}

"$show" --make 20000 "$tmp/20000.torrent"
"$show" "$tmp/20000.torrent" >/dev/null || { echo "torrent.sh: generated torrent not readable" >&2; exit 1; }
# Warm the page cache and the dynamic loader for both, then interleave.
per_run_ms "$show" "$tmp/20000.torrent" >/dev/null
per_run_ms transmission-show "$tmp/20000.torrent" >/dev/null
ours=0 theirs=0
for round in 1 2 3; do
  o=$(per_run_ms "$show" "$tmp/20000.torrent")
  t=$(per_run_ms transmission-show "$tmp/20000.torrent")
  ours=$(awk -v a="$ours" -v b="$o" 'BEGIN { print a + b }')
  theirs=$(awk -v a="$theirs" -v b="$t" 'BEGIN { print a + b }')
done
line torrent_playlist_20000_files "$(awk -v s="$ours" 'BEGIN { printf "%.2f", s / 3 }')" ms \
  "$(awk -v s="$theirs" 'BEGIN { printf "%.2f", s / 3 }')"

# 50 MB: a torrent header followed by junk.
{ printf 'd4:infod5:filesl'; head -c $((50 * 1024 * 1024)) /dev/urandom; } >"$tmp/hostile50.torrent"
line torrent_reader_peak_rss_hostile_50mb "$(max_rss_mb "$show" "$tmp/hostile50.torrent")" MB \
  "$(max_rss_mb transmission-show "$tmp/hostile50.torrent")"

# Just under 16 MB of well-formed one-byte file entries.
awk 'BEGIN {
  printf "d4:infod5:filesl"
  for (i = 0; i < 520000; i++) { n = "f" i; printf "d6:lengthi1e4:pathl%d:%see", length(n), n }
  printf "e4:name1:x12:piece lengthi16384e6:pieces20:aaaaaaaaaaaaaaaaaaaaee"
}' >"$tmp/entries.torrent"
line torrent_reader_peak_rss_hostile_entries_$(($(stat -c %s "$tmp/entries.torrent") / 1024 / 1024))mb \
  "$(max_rss_mb "$show" "$tmp/entries.torrent")" MB "$(max_rss_mb transmission-show "$tmp/entries.torrent")"
