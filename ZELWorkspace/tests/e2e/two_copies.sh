#!/usr/bin/env bash
# Two copies of the program on one data folder, as a user signed in on two desktop sessions runs them: each
# from a bundle of its own, with a session bus and a display of its own. Both send 30 purchase-sheet saves at
# once, create accounts and save the manual at the same moments; every change answered ok must be in the
# files. The settings file both share cannot be read: the preferences and the updater's state are not written
# over it.
source "$(dirname "$0")/lib/bundle_run.bash"

prepare_bundle "$1"
page="$(dirname "$0")/pages/two_copies.html"
for copy in a b; do
  mkdir -p "$WORK/$copy/native"
  cp -r "$APP" "$WORK/$copy/"
  # An updater that checks at once, against an address where nothing answers: its state changes at start.
  printf '{"updates":{"enabled":true,"manifestURL":"https://127.0.0.1:9/manifest.json"}}' \
    >"$WORK/$copy/$(basename "$APP")/Contents/Resources/deployment.json"
done
sed -e 's/@COPY@/a/' -e 's/@OWNER@/ursem/' "$page" >"$WORK/a/native/index.html"
sed -e 's/@COPY@/b/' -e 's/@OWNER@/wilena/' "$page" >"$WORK/b/native/index.html"

# The administrator, the two checklist owners, and a manual whose members may be given accounts.
provision_credentials "director" "Temrin" "CEO" "parola-admin-1"
DATA=$(data_folder)
printf '[{"id":"ursem","username":"ursem","displayName":"Ursem","role":"Angajat",%s},' \
  "$(password_fields parola-proprietar-1)" >"$DATA/accounts.json"
printf '{"id":"wilena","username":"wilena","displayName":"Wilena","role":"Angajat",%s}]' \
  "$(password_fields parola-proprietar-1)" >>"$DATA/accounts.json"
members=$(for copy in a b; do for i in $(seq 1 12); do printf '{"id":"membru-%s-%d","dept":"operations"},' "$copy" "$i"; done; done)
printf '{"departments":{},"employees":{},"partners":[],"documents":[],"requests":[],"procedures":[],"reports":[],'\
'"roleSections":{},"checklists":{},"members":[%s]}' "${members%,}" >"$DATA/manual.json"
chmod 600 "$DATA/accounts.json" "$DATA/manual.json"

SETTINGS="$XDG_CONFIG_HOME/ro.zel.workspace/defaults.json"
mkdir -p "$(dirname "$SETTINGS")"
damaged='{"workspaceAppearance":{"theme":"dark"},"zel.updates.v1.https://example.test/manifest.json'
printf '%s' "$damaged" >"$SETTINGS"

start_copy "$WORK/a/$(basename "$APP")" a --dev-reload
start_copy "$WORK/b/$(basename "$APP")" b --dev-reload

show_copies() {
  for copy in a b; do
    echo "--- copy $copy, standard error"; cat "$WORK/$copy.err" 2>/dev/null || true
  done
  echo "--- bus and display"; tail -n 20 "$WORK/environment" 2>/dev/null || true
}
fail() { echo "FAILED: $1"; show_copies; exit 1; }

# Waits until both copies have written a line matching the pattern (or one of them failed).
wait_for_both() {
  local pattern="$1" deadline=$((SECONDS + $2))
  while [ $SECONDS -lt $deadline ]; do
    grep -q "ZEL JavaScript: E2E FAIL" "$WORK/a.err" "$WORK/b.err" 2>/dev/null && return 1
    if grep -q -- "$pattern" "$WORK/a.err" 2>/dev/null && grep -q -- "$pattern" "$WORK/b.err" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Starts a phase in both copies at the same moment (they poll the finance register for it).
go() {
  printf '{"go":"%s"}' "$1" >"$DATA/.go.json"
  mv "$DATA/.go.json" "$DATA/finance.json"
}

wait_for_both "E2E READY sheets" 90 || fail "the copies did not come up"
go sheets
wait_for_both "E2E READY accounts" 60 || fail "the purchase sheets were not all answered"
go accounts
wait_for_both "E2E READY manual" 60 || fail "the accounts were not all answered"
go manual
wait_for_both "E2E DONE" 60 || fail "the manual saves were not all answered"

# Every change a copy was told was saved is in the file, in what file shows it.
check() {
  local kind="$1" file="$2" pattern="$3" expected="$4"
  local saved=0 refused=0 line name
  for copy in a b; do
    line=$(grep -m1 "ZEL JavaScript: E2E SAVED $kind " "$WORK/$copy.err")
    line=${line#*E2E SAVED $kind }
    refused=$((refused + ${line%% *}))
    for name in ${line#* }; do
      # shellcheck disable=SC2059
      grep -qF "$(printf "$pattern" "$name")" "$file" || fail "$kind: $name was answered ok but is not in $(basename "$file")"
      saved=$((saved + 1))
    done
  done
  echo "$kind: $saved of $expected answered ok, all $saved in $(basename "$file"); $refused refused"
  [ "$saved" -eq "$expected" ] || fail "$kind: only $saved of $expected were answered ok"
}
check sheets "$DATA/purchase-sheets.json" '"supplier":"Furnizor %s"' 60
check accounts "$DATA/accounts.json" '"id":"%s"' 24
check checklists "$DATA/manual.json" '"%s":{' 60
# The owners' accounts and the other copy's work are still there too.
grep -q '"id":"ursem"' "$DATA/accounts.json" && grep -q '"id":"wilena"' "$DATA/accounts.json" ||
  fail "an account stored before the run was lost"

[ "$(cat "$SETTINGS")" = "$damaged" ] || fail "the settings file was written over: $(cat "$SETTINGS")"
for copy in a b; do
  grep -qF "$SETTINGS" "$WORK/$copy.err" || fail "copy $copy did not name the settings file it could not read"
done
echo "the settings file that cannot be read is kept as it was, and named on standard error"
