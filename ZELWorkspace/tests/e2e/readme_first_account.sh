#!/usr/bin/env bash
# The README's first-account recipe as it stands, given the password on its standard input: the file it writes
# is private, and signs in through the page as the account "ceo" with the user name the README gives, with
# nothing to report about the account files.
source "$(dirname "$0")/lib/bundle_run.bash"

prepare_bundle "$1"
recipe=$(awk '/^## The first account/ { section = 1 } section && /^```bash$/ { inside = 1; next }
              inside && /^```$/ { exit } inside' "$ZEL_SOURCE_DIR/README.md")
[ -n "$recipe" ] || fail "the README has no first-account recipe"
bash -c "$recipe" <<<"parola-de-test-1" >"$WORK/recipe.out" 2>&1 || { cat "$WORK/recipe.out"; fail "the recipe failed"; }
credentials="$XDG_DATA_HOME/ZEL Workspace/credentials.json"
[ "$(stat -c %a "$credentials")" = 600 ] || fail "credentials.json is not private"
grep -q '"username":"director"' "$credentials" || fail "the recipe's user name is not director"

install_page "$(dirname "$0")/pages/sign_in_and_save_sheet.html"
start_program --dev-reload
wait_for_line "$WORK/err" "ZEL JavaScript: E2E " 60 || fail "the test page reported nothing"
grep -q "ZEL JavaScript: E2E PASS" "$WORK/err" || fail "the test page reported a failure"
grep -q "^ZEL: " "$WORK/err" && fail "a problem was reported"
echo "the README's recipe signs in as director"
