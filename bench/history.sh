#!/usr/bin/env bash
# Watch history with 100,000 records, beside the sqlite3 shell on the same file:
#   history_window_open_fill: constructing HistoryWindow (open the file, fill
#     the list) and showing it, median of 5; anchor: sqlite3 reading all rows
#     of the same file (whole process, output to /dev/null), median of 5.
#   history_append: one Append (committed, synced), median of 101; anchor:
#     the same INSERT done straight with the SQLite library on a copy of the
#     file, same journal and sync settings, median of 101.
# Targets: open and fill under 1000 ms, append median under 5 ms.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${LZ_BUILD_DIR:-$ROOT/build}"
BIN="$BUILD/bench/history_bench"
RECORDS="${LZ_HISTORY_BENCH_RECORDS:-100000}"

if [ ! -x "$BIN" ]; then
  nice cmake --build "$BUILD" -j2 --target history_bench >&2
fi
command -v sqlite3 >/dev/null || { echo "history.sh: sqlite3 not installed" >&2; exit 1; }

TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
FILE="$TMP/bflb.vdb"

# Create the file (no benchmark runs), then keep a copy for the anchors.
LZ_HISTORY_BENCH_FILE="$FILE" LZ_HISTORY_BENCH_RECORDS="$RECORDS" "$BIN" --benchmark_filter='^$' >/dev/null 2>&1
cp "$FILE" "$TMP/anchor.vdb"
cp "$FILE" "$TMP/insert-anchor.vdb"

median() { sort -g | awk '{a[NR]=$1} END {if (NR == 0) print "nan"; else print a[int((NR + 1) / 2)]}'; }

CSV="$(LZ_HISTORY_BENCH_FILE="$FILE" LZ_HISTORY_BENCH_ANCHOR_FILE="$TMP/insert-anchor.vdb" "$BIN" --benchmark_format=csv 2>/dev/null)"
ours_fill="$(printf '%s\n' "$CSV" | awk -F, '/^"?BM_HistoryWindowOpenFill.*_median/ {print $3}')"
ours_append="$(printf '%s\n' "$CSV" | awk -F, '/^"?BM_HistoryAppend.*_median/ {print $3}')"

rows="$(sqlite3 "$TMP/anchor.vdb" 'SELECT count(*) FROM history')"
read_ms="$(for _ in 1 2 3 4 5; do
  s=$(date +%s%N)
  sqlite3 "$TMP/anchor.vdb" 'SELECT "您已观看过的电影", "网站" FROM history ORDER BY rowid' >/dev/null
  e=$(date +%s%N)
  echo $(((e - s) / 1000))
done | median | awk '{printf "%.1f", $1 / 1000}')"
insert_ms="$(printf '%s\n' "$CSV" | awk -F, '/^"?BM_SqliteInsertAnchor.*_median/ {print $3}')"

fmt() { awk -v v="$1" -v d="$2" 'BEGIN { printf "%.*f", d, v }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }
echo "# history: $rows records; anchors: sqlite3 $(sqlite3 --version | cut -d' ' -f1)" >&2
echo "history_window_open_fill: $(fmt "$ours_fill" 1) ms (anchor: $read_ms ms, ratio $(ratio "$ours_fill" "$read_ms"))"
echo "history_append_median: $(fmt "$ours_append" 2) ms (anchor: $(fmt "$insert_ms" 2) ms, ratio $(ratio "$ours_append" "$insert_ms"))"
