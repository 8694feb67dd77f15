#!/usr/bin/env bash
# FetchPageText of a 20 MB page from the local site against curl fetching
# the same address to /dev/null, in the same run. Both figures are transfer
# times (curl's time_total, FetchPageText's wall time in-process), medians.
#   bench/fetch.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-${LZ_BUILD_DIR:-build}}"
site="$build/site/lanzhoubox-site"
bench="$build/bench/fetch_bench"
for f in "$site" "$bench"; do
  [ -x "$f" ] || { echo "fetch: $f not built" >&2; exit 1; }
done
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$site" --port "$port" 2>/dev/null &
site_pid=$!
trap 'kill "$site_pid" 2>/dev/null || true' EXIT
url="http://127.0.0.1:$port/big?mb=20"
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
curl -s -o /dev/null "$url"  # the site builds the page once

[ -n "${DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen
# Rounds alternate between the two so that a busy machine weighs on both.
ours_all=(); anchor_all=()
# The report is read once the run has ended: a parser starting up beside
# the fetches would take a core from them or from the site.
for _ in 1 2 3 4 5; do
  report="$(LZ_BENCH_FETCH_URL="$url" "$bench" --benchmark_format=json 2>/dev/null)"
  ours_all+=("$(python3 -c 'import json,sys; d=json.load(sys.stdin); print([b["real_time"] for b in d["benchmarks"] if b.get("aggregate_name")=="median"][0])' <<<"$report")")
  anchor_all+=("$(for _ in 1 2 3 4 5 6 7; do curl -s -o /dev/null -w '%{time_total}\n' "$url"; done |
    sort -n | awk '{a[NR]=$1} END {printf "%.3f", a[4]*1000}')")
done
python3 - "${ours_all[*]}" "${anchor_all[*]}" <<'PY'
import statistics, sys
ours = statistics.median(float(x) for x in sys.argv[1].split())
anchor = statistics.median(float(x) for x in sys.argv[2].split())
print("# fetch: anchor is curl -s -o /dev/null of the same 20 MB page (time_total), medians", file=sys.stderr)
print(f"fetch_page_text_20mb: {ours:.1f} ms (anchor: {anchor:.1f} ms, ratio {ours/anchor:.2f})")
PY
