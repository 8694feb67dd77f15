#!/usr/bin/env bash
# The torrent reader against transmission-show, in the same run:
#  - reading a torrent of 20,000 files and producing the magnet link and the
#    playlist texts (GBK), against transmission-show printing that torrent;
#    whole processes, median CPU time (user + system) of several runs;
#  - peak memory (max RSS) on hostile files: 50 MB of junk behind a torrent
#    header, and a file just under the reader's size limit packed with
#    well-formed file entries.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh"
build="${LZ_BUILD_DIR:-$here/../build}"
runs="${LZ_BENCH_RUNS:-11}"
if [ -n "${LZ_BENCH_TMP:-}" ]; then
  tmp="$LZ_BENCH_TMP/torrent"
  mkdir -p "$tmp"
else
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
fi

command -v transmission-show >/dev/null || { echo "torrent.sh: transmission-show missing (scripts/setup)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "torrent.sh: /usr/bin/time missing (scripts/setup)" >&2; exit 1; }
[ -x "$build/bench/lztorrent_show" ] || cmake --build "$build" --target lztorrent_show >/dev/null
show="$build/bench/lztorrent_show"

max_rss_mb() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }'
}

"$show" --make 20000 "$tmp/20000.torrent"
lines=$("$show" "$tmp/20000.torrent" | wc -l)
if [ "$lines" != 20001 ]; then
  echo "torrent.sh: expected a magnet link and 20,000 playlist texts, got $lines lines" >&2
  exit 1
fi
transmission-show "$tmp/20000.torrent" >/dev/null
report torrent_playlist_20000_files "$(median_ms "$runs" "$show" "$tmp/20000.torrent")" \
  "$(median_ms "$runs" transmission-show "$tmp/20000.torrent")" ms

# 50 MB: a torrent header followed by junk.
{ printf 'd4:infod5:filesl'; head -c $((50 * 1024 * 1024)) /dev/urandom; } >"$tmp/hostile50.torrent"
report torrent_reader_peak_rss_hostile_50mb "$(max_rss_mb "$show" "$tmp/hostile50.torrent")" \
  "$(max_rss_mb transmission-show "$tmp/hostile50.torrent")" MB

# Just under the size limit: 520,000 well-formed one-byte file entries.
awk 'BEGIN {
  printf "d4:infod5:filesl"
  for (i = 0; i < 520000; i++) { n = "f" i; printf "d6:lengthi1e4:pathl%d:%see", length(n), n }
  printf "e4:name1:x12:piece lengthi16384e6:pieces20:aaaaaaaaaaaaaaaaaaaaee"
}' >"$tmp/entries.torrent"
report "torrent_reader_peak_rss_hostile_entries_$(($(stat -c %s "$tmp/entries.torrent") / 1024 / 1024))mb" \
  "$(max_rss_mb "$show" "$tmp/entries.torrent")" "$(max_rss_mb transmission-show "$tmp/entries.torrent")" MB
