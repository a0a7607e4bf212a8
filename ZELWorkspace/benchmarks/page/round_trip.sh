#!/usr/bin/env bash
# The page-level benchmark: the built bundle under a virtual display with a generated purchase-sheets store,
# a page that signs in and times zelPurchaseSheets.call('load') and a save ('syncMembers') against its own
# JSON.parse of the same reply text, while a 2 ms timer on the program's main loop (loop_probe.cpp) notes
# every gap. Prints the figures, their ratios, and the largest main-loop gap during a load and during a save
# (medians of five calls each) for each store size.
#
#   ZELWorkspace/benchmarks/page/round_trip.sh [build folder] [store bytes...]
#   (defaults: build, 21700000 and 200000)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build}"
build="$(cd "$build" && pwd)"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(21700000 200000)

source "$here/../../tests/e2e/lib/bundle_run.bash"
prepare_bundle "$build/Dozorurevav ZEL.app"
install_page "$here/round_trip.html"
provision_credentials "director" "Temrin" "CEO" "parola-bench-1"
# Inherited by every process of the run; it acts only in the program.
export LD_PRELOAD="$build/ZELWorkspace/libzel_loop_probe.so${LD_PRELOAD:+:$LD_PRELOAD}"

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %7s %9s %8s %8s %10s %10s %9s %9s\n' "store" "sheets" "parse ms" "load ms" "save ms" \
  "load/parse" "save/parse" "load gap" "save gap"
for size in "${sizes[@]}"; do
  bytes=$("$build/ZELWorkspace/zel_write_store" "$(data_folder)/purchase-sheets.json" "$size")
  : >"$WORK/err"
  start_program --dev-reload
  wait_for_line "$WORK/err" "ZEL JavaScript: BENCH [{F]" 300 || fail "the benchmark page reported nothing"
  line=$(grep -m1 "ZEL JavaScript: BENCH [{F]" "$WORK/err")
  stop_program
  case "$line" in *"BENCH FAIL"*) fail "$line" ;; esac
  figures=${line#*BENCH }
  field() { printf '%s' "$figures" | sed -E "s/.*\"$1\":([0-9.]+).*/\1/"; }
  # The largest gap that overlaps each call's span, and the median of those over the calls of each kind.
  gaps=$(awk '
    /^ZEL LOOP GAP / { n++; gapEnd[n] = $5; gap[n] = $4 }
    /BENCH RUN / { for (i = 1; i <= NF; i++) if ($i == "RUN") { kind = $(i + 1); from = $(i + 2); to = $(i + 3) }
                   runs[kind]++; worst = 0
                   for (g = 1; g <= n; g++) if (gapEnd[g] > from && gapEnd[g] - gap[g] < to && gap[g] > worst) worst = gap[g]
                   largest[kind, runs[kind]] = worst }
    function median(kind,   i, j, t, count, v) {
      count = runs[kind]; for (i = 1; i <= count; i++) v[i] = largest[kind, i]
      for (i = 1; i <= count; i++) for (j = i + 1; j <= count; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      return count ? v[int((count + 1) / 2)] : -1
    }
    END { printf "%.0f %.0f", median("load"), median("save") }' "$WORK/err")
  awk -v b="$bytes" -v n="$(field sheets)" -v p="$(field parseMs)" -v l="$(field loadMs)" -v s="$(field saveMs)" \
    -v g="$gaps" 'BEGIN { split(g, gap, " ");
      printf "%-10s %7d %9.0f %8.0f %8.0f %10.2f %10.2f %9s %9s\n", sprintf("%.1f MB", b / 1e6), n, p, l, s, l / p, s / p,
             (gap[1] < 5 ? "<5" : gap[1]) " ms", (gap[2] < 5 ? "<5" : gap[2]) " ms" }'
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
