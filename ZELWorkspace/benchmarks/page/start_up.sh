#!/usr/bin/env bash
# The start-up benchmark: the time from starting the process to the first script of its page, for the bundle's
# program and for a minimal WebKitGTK 6 window on the same page file (minimal_window.cpp), taken in turn on one
# virtual display and one session bus, one warm-up run each and then medians of seven (or as many as asked).
#
#   ZELWorkspace/benchmarks/page/start_up.sh [build folder] [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

# One start: prints the milliseconds from just before the start to the page's first script.
measure() {
  local log pid t0 started=""
  log=$(mktemp)
  t0=$(date +%s%N)
  "$@" >/dev/null 2>"$log" &
  pid=$!
  for _ in $(seq 1 1500); do
    started=$(grep -m1 -o 'BENCH STARTED [0-9.]*' "$log" | awk '{ print $3 }' || true)
    [ -n "$started" ] && break
    sleep 0.02
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -f "$log"
  sleep 0.5  # the web engine's processes end with their program
  [ -n "$started" ] || { echo "no start reported by: $*" >&2; exit 1; }
  awk -v s="$started" -v t="$t0" 'BEGIN { printf "%.1f\n", s - t / 1e6 }'
}

if [ "${1:-}" = "--measure" ]; then
  runs="$2" program="$3" minimal="$4" page="$5"
  measure "$program" --dev-reload >/dev/null
  measure "$minimal" "$page" >/dev/null
  for _ in $(seq 1 "$runs"); do
    echo "$(measure "$program" --dev-reload) $(measure "$minimal" "$page")"
  done
  exit 0
fi

build="${1:-build}"
build="$(cd "$build" && pwd)"
runs="${2:-7}"
source "$here/../../tests/e2e/lib/bundle_run.bash"
prepare_bundle "$build/Dozorurevav ZEL.app"
install_page "$here/start_up.html"

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
dbus-run-session -- "$WITH_DISPLAY" bash "$here/start_up.sh" --measure "$runs" \
  "$APP/Contents/MacOS/DozorurevavZEL" "$build/ZELWorkspace/zel_minimal_window" "$WORK/native/index.html" \
  2>>"$WORK/environment" >"$WORK/times"
awk '
  NF == 2 && $2 > 0 { n++; program[n] = $1; minimal[n] = $2; ratio[n] = $1 / $2 }
  function median(v, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return v[int((n + 1) / 2)]
  }
  END {
    printf "start-up, process start to the page'"'"'s first script (medians of %d):\n", n
    printf "  program %.0f ms, minimal WebKitGTK window %.0f ms, ratio %.2f (median of the pairs'"'"' ratios)\n",
           median(program, n), median(minimal, n), median(ratio, n)
  }' "$WORK/times"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
