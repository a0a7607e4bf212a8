#!/usr/bin/env bash
# A second start of the program in the same desktop session while one runs presents the running window and
# ends; one with other flags is told that they were not applied. The test modes are not single-instance.
# (Copies on other sessions share the data folder through its lock: two_copies.sh.)
source "$(dirname "$0")/lib/bundle_run.bash"

prepare_bundle "$1"
install_page "$(dirname "$0")/pages/bridge_contract.html"
start_shared_bus
start_program --dev-reload
if ! wait_for_line "$WORK/err" "ZEL JavaScript: E2E PASS" 60; then
  echo "the first instance did not come up"; show_output; exit 1
fi

second_started=$SECONDS
if ! timeout 60 "$WITH_DISPLAY" "$APP/Contents/MacOS/DozorurevavZEL" --dev-reload \
     >"$WORK/second.out" 2>"$WORK/second.err"; then
  echo "the second start did not end by itself with status 0"; cat "$WORK/second.err"; exit 1
fi
if grep -q "ZEL JavaScript: E2E" "$WORK/second.err"; then
  echo "the second start opened a page of its own"; exit 1
fi
if ! kill -0 "$PROGRAM_PID" 2>/dev/null; then
  echo "the first instance ended"; show_output; exit 1
fi
if [ -s "$WORK/second.err" ] && grep -q "^ZEL: " "$WORK/second.err"; then
  echo "the second start with the same flags was told something"; cat "$WORK/second.err"; exit 1
fi

# Other flags cannot be honoured by the running copy: the start says so, and still ends with status 0.
if ! timeout 60 "$WITH_DISPLAY" "$APP/Contents/MacOS/DozorurevavZEL" --server-staging \
     >"$WORK/third.out" 2>"$WORK/third.err"; then
  echo "the start with other flags did not end by itself with status 0"; cat "$WORK/third.err"; exit 1
fi
expected="ZEL: the program is already running with --dev-reload; this start with --server-staging only brought its window to the front. Close that window to start the program with other flags."
if ! grep -qxF "$expected" "$WORK/third.err"; then
  echo "the start with other flags was not told so"; cat "$WORK/third.err"; exit 1
fi
if ! kill -0 "$PROGRAM_PID" 2>/dev/null; then
  echo "the first instance ended"; show_output; exit 1
fi
echo "second start handed over to the running instance in $((SECONDS - second_started)) s"
