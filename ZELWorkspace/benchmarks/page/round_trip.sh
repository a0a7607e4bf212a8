#!/usr/bin/env bash
# The page-level benchmark: the built bundle under a virtual display with a generated purchase-sheets store,
# a page that signs in and times zelPurchaseSheets.call('load') and a save ('syncMembers') against its own
# JSON.parse of the same reply text. Prints the figures and their ratios for each store size.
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

printf '%-12s %8s %10s %10s %10s %10s %10s\n' "store" "sheets" "parse ms" "load ms" "save ms" "load/parse" "save/parse"
for size in "${sizes[@]}"; do
  bytes=$("$build/ZELWorkspace/zel_write_store" "$(data_folder)/purchase-sheets.json" "$size")
  : >"$WORK/err"
  start_program --dev-reload
  wait_for_line "$WORK/err" "ZEL JavaScript: BENCH " 300 || fail "the benchmark page reported nothing"
  line=$(grep -m1 "ZEL JavaScript: BENCH " "$WORK/err")
  stop_program
  case "$line" in *"BENCH FAIL"*) fail "$line" ;; esac
  figures=${line#*BENCH }
  field() { printf '%s' "$figures" | sed -E "s/.*\"$1\":([0-9.]+).*/\1/"; }
  awk -v b="$bytes" -v n="$(field sheets)" -v p="$(field parseMs)" -v l="$(field loadMs)" -v s="$(field saveMs)" \
    'BEGIN { printf "%-12s %8d %10.0f %10.0f %10.0f %10.2f %10.2f\n", sprintf("%.1f MB", b / 1e6), n, p, l, s, l / p, s / p }'
done
