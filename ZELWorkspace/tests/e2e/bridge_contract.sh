#!/usr/bin/env bash
# The real bundle with a test page: the bridge exists before the page's scripts, the injected profiles hold
# exactly what the file holds, every register call before sign-in reaches its registered handler and settles
# with its gate answer, and a "workspace" call in local mode is never answered.
source "$(dirname "$0")/lib/bundle_run.bash"

prepare_bundle "$1"
install_page "$(dirname "$0")/pages/bridge_contract.html"
# A stored "__proto__" key must reach the page as an own key of the injected profiles.
printf '{"__proto__":{"name":"Proto","polluted":true},"ceo":{"name":"Temrin"}}' >"$(data_folder)/profiles.json"
start_program --dev-reload

if ! wait_for_line "$WORK/err" "ZEL JavaScript: E2E " 60; then
  echo "the test page reported nothing"; show_output; exit 1
fi
if ! grep -q "ZEL JavaScript: E2E PASS bridge contract, stored profiles as stored" "$WORK/err"; then
  echo "the test page reported a failure"; show_output; exit 1
fi
grep "ZEL JavaScript: E2E PASS" "$WORK/err"
