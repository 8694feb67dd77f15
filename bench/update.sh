#!/usr/bin/env bash
# The update download of a 1 GiB file from a loopback server against
# `curl -s -o` of the same address, in the same run (rounds alternate), and
# the resident memory the downloading process gains meanwhile.
#   bench/update.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-${LZ_BUILD_DIR:-build}}"
tool="$build/bench/update_tool"
[ -x "$tool" ] || { echo "update: $tool not built" >&2; exit 1; }

work=$(mktemp -d "${LZ_BENCH_TMP:-${TMPDIR:-/tmp}}/update.XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/file"
"$tool" serve "$work/file" "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")/file"

ours_all=(); anchor_all=(); rss_all=()
for _ in 1 2 3; do
  read -r ms bytes rss < <("$tool" download "$url" "$work/ours")
  [ "$bytes" -eq $((1024 * 1024 * 1024)) ] || { echo "update: short download" >&2; exit 1; }
  ours_all+=("$ms"); rss_all+=("$rss")
  rm -f "$work/ours"
  anchor_all+=("$(curl -s -o "$work/curl" -w '%{time_total}' "$url" | awk '{printf "%.1f", $1 * 1000}')")
  rm -f "$work/curl"
done
python3 - "${ours_all[*]}" "${anchor_all[*]}" "${rss_all[*]}" <<'PY'
import statistics, sys
ours = statistics.median(float(x) for x in sys.argv[1].split())
anchor = statistics.median(float(x) for x in sys.argv[2].split())
rss = max(int(x) for x in sys.argv[3].split())
mib = 1024.0
print("# update: anchor is curl -s -o of the same 1 GiB file (time_total), medians of 3; "
      "throughput ratio target >= 0.9; memory anchor is the 16 MB limit", file=sys.stderr)
ours_rate, anchor_rate = mib / (ours / 1000), mib / (anchor / 1000)
print(f"update_download_1gib: {ours_rate:.0f} MiB/s (anchor: {anchor_rate:.0f} MiB/s, ratio {ours_rate / anchor_rate:.2f})")
print(f"update_download_rss_growth: {rss / 1024:.1f} MB (anchor: 16.0 MB, ratio {rss / 1024 / 16:.2f})")
PY
