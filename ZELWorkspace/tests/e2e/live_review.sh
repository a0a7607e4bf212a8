#!/usr/bin/env bash
# The live review in the review build (the same bundle with the review identifier): a valid login file passes
# through the page's own review routine; any other login file is refused before the page is asked.
source "$(dirname "$0")/lib/bundle_run.bash"

prepare_bundle "$1"
sed -i 's|<string>ro.zel.workspace</string>|<string>ro.zel.workspace.live-review</string>|' "$APP/Contents/Info.plist"
grep -q "ro.zel.workspace.live-review" "$APP/Contents/Info.plist" || fail "the review identifier was not set"
provision_credentials "live-verification" "Verificare" "CEO" "parola-review-1"

printf '{"username":"live-verification","password":"parola-review-1"}' >"$WORK/login.json"
export ZEL_REVIEW_LOGIN_FILE="$WORK/login.json"
run_program 40 --live-review-check
[ "$STATUS" = 0 ] || fail "the live review ended with status $STATUS"
own_lines "$WORK/out" | grep -q '^PASS live application UI bridge: {.*"account":"ceo".*}$' || fail "no pass line"

printf '{"username":"live-verification","password":"not-it"}' >"$WORK/login.json"
run_program 40 --live-review-check
[ "$STATUS" = 1 ] || fail "a wrong password ended with status $STATUS"
own_lines "$WORK/out" | grep -q '^Live UI failure: ' || fail "no failure line for a wrong password"

for login in '{"username":"someone-else","password":"x"}' '{"username":"live-verification","password":7}' '[]'; do
  printf '%s' "$login" >"$WORK/login.json"
  run_program 40 --live-review-check
  [ "$STATUS" = 1 ] || fail "login $login ended with status $STATUS"
  [ "$(own_lines "$WORK/out")" = "Live review login missing" ] || fail "login $login: wrong line"
done

# The same flag in an ordinary build starts no review: the program keeps running with its window. The login
# file is one the review refuses at start-up, before the page is asked, so a review started here would have
# ended the run with its line long before the time is up.
sed -i 's|<string>ro.zel.workspace.live-review</string>|<string>ro.zel.workspace</string>|' "$APP/Contents/Info.plist"
printf '[]' >"$WORK/login.json"
run_program 10 --live-review-check
[ "$STATUS" = 124 ] || fail "an ordinary build ended with status $STATUS"
if own_lines "$WORK/out" | grep -q 'Live review login missing'; then fail "an ordinary build started the review"; fi
echo "live review: pass, failure and refused logins"
