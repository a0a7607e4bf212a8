#!/usr/bin/env bash
# The real bundle with a test page: an administrator signs in through the page and saves a purchase sheet,
# which lands in the register file.
source "$(dirname "$0")/lib/bundle_run.bash"

prepare_bundle "$1"
install_page "$(dirname "$0")/pages/sign_in_and_save_sheet.html"
provision_credentials "director" "Temrin" "CEO" "parola-de-test-1"
start_program --dev-reload

if ! wait_for_line "$WORK/err" "ZEL JavaScript: E2E " 60; then
  echo "the test page reported nothing"; show_output; exit 1
fi
if ! grep -q "ZEL JavaScript: E2E PASS" "$WORK/err"; then
  echo "the test page reported a failure"; show_output; exit 1
fi
sheets="$XDG_DATA_HOME/ZEL Workspace/purchase-sheets.json"
if ! grep -q '"supplier":"Furnizor E2E"' "$sheets"; then
  echo "the sheet is not in the register file"; cat "$sheets"; exit 1
fi
if [ "$(stat -c %a "$sheets")" != 600 ]; then
  echo "the register file is not private"; exit 1
fi
grep "ZEL JavaScript: E2E PASS" "$WORK/err"
