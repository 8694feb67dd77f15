# Shared helpers for bench/*.sh (sourced; not run by bench/run, which only
# runs *.sh files).

# under_xvfb SCRIPT ARGS...: without a display, runs the script again under
# an Xvfb of its own. -noreset: otherwise the X server resets each time its
# last client leaves, and a program that connects during the reset fails to
# start.
under_xvfb() {
  if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$@"
  fi
}

# median_ms RUNS CMD...: runs the command RUNS times (output discarded) and
# prints the median CPU time (user + system) in milliseconds. CPU time, not
# wall time, because the machine is shared with builds and other runs.
median_ms() {
  local runs=$1
  shift
  local times=() i t TIMEFORMAT='%3U %3S'
  for ((i = 0; i < runs; i++)); do
    t=$({ time "$@" >/dev/null 2>&1; } 2>&1)
    times+=("$(awk '{printf "%.1f", ($1 + $2) * 1000}' <<<"$t")")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2; printf "%.1f\n", m}'
}

# median_ms_alternating RUNS A B: runs the commands A and B (each a function
# or program, without arguments; output discarded) in turn, RUNS times each,
# and prints the median CPU time of each in milliseconds: "A B". Taken in
# turn, a change in the load of the shared machine falls on both alike; all
# runs of one before all runs of the other would put it on one side of the
# ratio.
median_ms_alternating() {
  local runs=$1 a=$2 b=$3
  local ta=() tb=() i t TIMEFORMAT='%3U %3S'
  for ((i = 0; i < runs; i++)); do
    t=$({ time "$a" >/dev/null 2>&1; } 2>&1)
    ta+=("$(awk '{printf "%.1f", ($1 + $2) * 1000}' <<<"$t")")
    t=$({ time "$b" >/dev/null 2>&1; } 2>&1)
    tb+=("$(awk '{printf "%.1f", ($1 + $2) * 1000}' <<<"$t")")
  done
  echo "$(printf '%s\n' "${ta[@]}" | median) $(printf '%s\n' "${tb[@]}" | median)"
}

# median: the median of the numbers on standard input, one a line.
median() { sort -n | awk '{a[NR]=$1} END {m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2; print m}'; }

# report NAME VALUE ANCHOR UNIT: one result line with the ratio.
report() {
  awk -v n="$1" -v v="$2" -v a="$3" -v u="$4" 'BEGIN {printf "%s: %s %s (anchor: %s %s, ratio %.2f)\n", n, v, u, a, u, v / a}'
}
