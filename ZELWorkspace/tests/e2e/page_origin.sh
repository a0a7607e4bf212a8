#!/usr/bin/env bash
# The page at its own origin: its relative style, image and script load from its folder, a script from elsewhere
# is refused by the origin's policy, nothing outside the folder is served, and an error thrown by its script
# reaches the diagnostics line with its message.
source "$(dirname "$0")/lib/bundle_run.bash"

prepare_bundle "$1"
mkdir -p "$WORK/native"
cp -r "$(dirname "$0")/pages/page_origin/." "$WORK/native/"
start_program --dev-reload

wait_for_line "$WORK/err" "ZEL JavaScript: E2E " 60 || fail "the test page reported nothing"
grep -q "ZEL JavaScript: E2E PASS page origin" "$WORK/err" || fail "the test page reported a failure"
wait_for_line "$WORK/err" "^ZEL JavaScript: Error: E2E eroare din fișierul paginii$" 10 ||
  fail "the script error did not reach the diagnostics line with its message"
grep -q "Script error" "$WORK/err" && fail "an error lost its message"
grep "ZEL JavaScript: " "$WORK/err"
