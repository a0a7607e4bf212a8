#!/usr/bin/env bash
# The native benchmarks, side by side: each pair's repetitions interleaved at random in one run, medians of
# seven, once with every processor this shell may use and once on one processor (taskset), where the program's
# reader and writer, and Boost.JSON given the same parts, work in one piece.
#
#   ZELWorkspace/benchmarks/native.sh [build folder] [processor for the one-processor run]
set -euo pipefail
build="${1:-build}"
program="$build/ZELWorkspace/zel_benchmarks"
one="${2:-$(taskset -cp $$ | sed -E 's/.*: *([0-9]+).*/\1/')}"

run() {
  "$@" "$program" --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_color=false 2>/dev/null |
    awk '$1 ~ /_median$/ && $3 == "ms" { name = $1; sub(/\/.*/, "", name); median[name] = $2 }
         END {
           n = split("ReadExact ReadBoost WriteExact WriteBoost RoadLoad BareLoad RoadSave BareSave " \
                     "RoadSaveSmall BareSaveSmall", order, " ")
           printf "  %-30s %10s %10s %7s\n", "", "program", "reference", "ratio"
           for (i = 1; i < n; i += 2) {
             a = order[i]; b = order[i + 1]
             if (a in median && b in median)
               printf "  %-30s %7.1f ms %7.1f ms %7.2f\n", a " / " b, median[a], median[b], median[a] / median[b]
           }
         }'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors may be used"
echo "every processor:"
run
echo "one processor ($one):"
run taskset -c "$one"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
