#!/usr/bin/env bash
# The self-test as CI runs it: the pass line and status 0; a PNG snapshot of the window; the refusals without a
# test password and with a snapshot path that cannot be written.
source "$(dirname "$0")/lib/bundle_run.bash"

prepare_bundle "$1"
pass_line="PASS: Linux WebKit — login gate, incorrect-password rejection, local hashed account login, CEO role, offline assets, native modal focus, department/task creation, filters, Light mode, cancellation, focus return and logout."

export ZEL_TEST_PASSWORD="parola-autotest-1"
run_program 40 --self-test
[ "$STATUS" = 0 ] || fail "the self-test ended with status $STATUS"
[ "$(own_lines "$WORK/out")" = "$pass_line" ] || fail "the pass line differs"

export ZEL_CAPTURE_PATH="$WORK/capture.png" ZEL_CAPTURE_VIEW="org-dark"
run_program 40 --self-test
[ "$STATUS" = 0 ] || fail "the self-test with a snapshot ended with status $STATUS"
[ "$(own_lines "$WORK/out")" = "$pass_line"$'\n'"Native interface snapshot saved." ] || fail "the snapshot run's lines differ"
# A real PNG of the window: the signature, then a header whose width and height are the window's.
[ "$(od -An -tx1 -N8 "$ZEL_CAPTURE_PATH" | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "the snapshot is not a PNG"
width=$((16#$(od -An -tx1 -j16 -N4 "$ZEL_CAPTURE_PATH" | tr -d ' \n')))
height=$((16#$(od -An -tx1 -j20 -N4 "$ZEL_CAPTURE_PATH" | tr -d ' \n')))
[ "$width" -ge 680 ] && [ "$height" -ge 500 ] || fail "the snapshot is ${width}x${height}"
[ "$(stat -c %s "$ZEL_CAPTURE_PATH")" -gt 20000 ] || fail "the snapshot is nearly empty"

export ZEL_CAPTURE_PATH="$WORK/no-such-folder/capture.png"
run_program 40 --self-test
[ "$STATUS" = 1 ] || fail "an unwritable snapshot ended with status $STATUS"
grep -qx "FAIL: cannot save native snapshot" "$WORK/err" || fail "no snapshot failure line"
own_lines "$WORK/out" | grep -q "PASS" && fail "the result was printed although the snapshot failed"

unset ZEL_TEST_PASSWORD ZEL_CAPTURE_PATH ZEL_CAPTURE_VIEW
run_program 40 --self-test
[ "$STATUS" = 1 ] || fail "without a password the self-test ended with status $STATUS"
# The refusal's own line shows it came at the finished load: had the run waited for its deadline, the deadline's
# line would have ended it first. (Not timed: a start on a busy machine takes longer than the refusal itself.)
grep -qx "FAIL: native auth test password not provided" "$WORK/err" || fail "no password failure line"

echo "self-test: pass line, snapshot ${width}x${height}, refusals"
