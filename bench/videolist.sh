#!/usr/bin/env bash
# Video list fill of a 20,000-row list page from the local site (fetch,
# match, 20,000 combo items), median of five, against its 1 s budget.
#   bench/videolist.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-${LZ_BUILD_DIR:-build}}"
site="$build/site/lanzhoubox-site"
bench="$build/bench/videolist_bench"
for f in "$site" "$bench"; do
  [ -x "$f" ] || { echo "videolist: $f not built" >&2; exit 1; }
done
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$site" --port "$port" 2>/dev/null &
site_pid=$!
trap 'kill "$site_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
[ -n "${DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen
url="http://127.0.0.1:$port/frank.php?rand_url&rows=20000"
LZ_BENCH_LIST_URL="$url" "$bench" --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
d = json.load(sys.stdin)
b = [b for b in d["benchmarks"] if b.get("aggregate_name") == "median"][0]
ms = b["real_time"]
print("# videolist: anchor is the 1 s budget of a 20,000-row fill", file=sys.stderr)
print(f"video_list_fill_20000_rows: {ms:.1f} ms (anchor: 1000 ms, ratio {ms/1000:.2f})")'
