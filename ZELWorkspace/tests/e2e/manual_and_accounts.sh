#!/usr/bin/env bash
# The real bundle with a test page: an administrator signs in from "credentials.json", founds the manual and
# creates an account; the new account signs in, saves the manual within its rights and is refused beyond them.
source "$(dirname "$0")/lib/bundle_run.bash"

prepare_bundle "$1"
install_page "$(dirname "$0")/pages/manual_and_accounts.html"

# The administrator's record, with a PBKDF2-HMAC-SHA-256 key made by the standard tools.
provision_credentials "temrin" "Temrin" "CEO" "parola-admin-1"
DATA=$(data_folder)

start_program --dev-reload

if ! wait_for_line "$WORK/err" "ZEL JavaScript: E2E " 60; then
  echo "the test page reported nothing"; show_output; exit 1
fi
if ! grep -q "ZEL JavaScript: E2E PASS" "$WORK/err"; then
  echo "the test page reported a failure"; show_output; exit 1
fi

# What the page cannot see: the files as written.
fail() { echo "$1"; show_output; exit 1; }
[ "$(stat -c %a "$DATA/accounts.json")" = 600 ] || fail "accounts.json is not mode 0600"
[ "$(stat -c %a "$DATA/manual.json")" = 600 ] || fail "manual.json is not mode 0600"
grep -q '"username":"ursem.b"' "$DATA/accounts.json" || fail "the user name was not stored cleaned"
grep -q '"iterations":250000' "$DATA/accounts.json" || fail "the new key was not made with 250000 rounds"
for kept in '"commission":5' '"raport wilena"' '"raport ursem"' '"Operațiuni"' '"name":"Partener"'; do
  grep -q "$kept" "$DATA/manual.json" || fail "manual.json lacks $kept"
done
grep "ZEL JavaScript: E2E PASS" "$WORK/err"
