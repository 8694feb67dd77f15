#!/usr/bin/env bash
# The text cores against the command-line tools a user would reach for:
#  - RegexHelper with the video-list row pattern over a 5 MB GBK list page of
#    20,000 rows, against pcre2grep -c counting the same rows;
#  - Utf8ToGbk over 50 MB of mixed text, against iconv -f UTF-8 -t CP936.
# Whole processes are timed (CPU time), run exactly as the box runs them; each
# figure is the median of several runs (the two regex runs taken in turn).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh"
build="${LZ_BUILD_DIR:-$here/../build}"
tmp="${LZ_BENCH_TMP:-$(mktemp -d)}"
tool="$build/bench/text_tool"
rows_tool="$build/bench/list_rows_tool"
runs="${LZ_BENCH_RUNS:-7}"

page="$tmp/list.html"
"$tool" gen-list 20000 "$page"
pattern=$'<td height="30" width="30" align="center">(.*?)</td>\r\n<td width="" align="left"><a href="frank.php(.*?)" title="(.*?)">(.*?)</a></td>\r\n<td width="80" align="center"><a href="frank.php(.*?)" '
ours=$("$rows_tool" "$page")
theirs=$(pcre2grep -c -M -i "$pattern" "$page")
if [ "$ours" != 20000 ] || [ "$theirs" != 20000 ]; then
  echo "text_cores: row counts differ: RegexHelper $ours, pcre2grep $theirs" >&2
  exit 1
fi
theirs_rows() { pcre2grep -c -M -i "$pattern" "$page"; }
ours_rows() { "$rows_tool" "$page"; }
read -r t_theirs t_ours < <(median_ms_alternating "$runs" theirs_rows ours_rows)
report "regex_list_rows_5mb" "$t_ours" "$t_theirs" ms

mixed="$tmp/mixed.txt"
"$tool" gen-mixed 50 "$mixed"
"$tool" utf8-to-gbk "$mixed" "$tmp/ours.gbk"
iconv -f UTF-8 -t CP936 "$mixed" >"$tmp/theirs.gbk"
if ! cmp -s "$tmp/ours.gbk" "$tmp/theirs.gbk"; then
  echo "text_cores: Utf8ToGbk and iconv outputs differ" >&2
  exit 1
fi
rm -f "$tmp/ours.gbk" "$tmp/theirs.gbk"
t_theirs=$(median_ms "$runs" iconv -f UTF-8 -t CP936 -o /dev/null "$mixed")
t_ours=$(median_ms "$runs" "$tool" utf8-to-gbk "$mixed" /dev/null)
report "utf8_to_gbk_50mb" "$t_ours" "$t_theirs" ms
