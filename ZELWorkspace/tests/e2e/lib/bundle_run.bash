# Shared steps of the end-to-end tests: a copy of the built bundle in a fresh folder with a fresh home,
# started under a virtual display and its own session bus.

set -euo pipefail

WITH_DISPLAY="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../support" && pwd)/with-display"

# Copies the bundle into a new work folder; sets WORK, APP and a fresh HOME / XDG folders.
prepare_bundle() {
  local bundle="$1"
  WORK=$(mktemp -d /tmp/zel-e2e.XXXXXX)
  cp -r "$bundle" "$WORK/"
  APP="$WORK/$(basename "$bundle")"
  export HOME="$WORK/home"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_RUNTIME_DIR="$WORK/run"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  # No accessibility bus: its daemon would write to the program's standard output.
  export GTK_A11Y=none NO_AT_BRIDGE=1
  chmod 700 "$XDG_RUNTIME_DIR"
  trap 'stop_program; remove_work' EXIT
}

# The web processes may still be writing their caches for a moment after the program ends.
remove_work() {
  for _ in 1 2 3 4 5; do
    rm -rf "$WORK" 2>/dev/null && return 0
    sleep 0.5
  done
  return 0
}

# Puts a test page where the development reload looks for it: native/index.html beside the bundle.
install_page() {
  mkdir -p "$WORK/native"
  cp "$1" "$WORK/native/index.html"
}

# The program itself (of the bundle $APP, or of the bundle given), with its own standard output and error in
# $ZEL_TEST_OUT and $ZEL_TEST_ERR; the bus and the display server write theirs to $WORK/environment, so their
# lines never mix into the program's.
program_command() {
  printf '%s\n' sh -c 'exec "$0" "$@" >"$ZEL_TEST_OUT" 2>"$ZEL_TEST_ERR"' "${1:-$APP}/Contents/MacOS/DozorurevavZEL"
}

# Starts the program in the background. It gets a session bus of its own unless the test started one to share
# (start_shared_bus).
start_program() {
  local bus=(dbus-run-session --)
  [ -n "${SHARED_BUS_PID:-}" ] && bus=()
  local program
  mapfile -t program < <(program_command)
  ZEL_TEST_OUT="$WORK/out" ZEL_TEST_ERR="$WORK/err" \
    setsid "${bus[@]}" "$WITH_DISPLAY" "${program[@]}" "$@" >>"$WORK/environment" 2>&1 &
  PROGRAM_PID=$!
}

# Starts one of several copies of the program that run at once, each from a bundle of its own and each with a
# session bus and a display of its own (as on two desktop sessions): the bundle, a name, then the arguments.
# Its output goes to $WORK/<name>.out and $WORK/<name>.err. All copies are ended with the test.
COPY_PIDS=()
start_copy() {
  local bundle="$1" name="$2"
  shift 2
  local program
  mapfile -t program < <(program_command "$bundle")
  ZEL_TEST_OUT="$WORK/$name.out" ZEL_TEST_ERR="$WORK/$name.err" \
    setsid dbus-run-session -- "$WITH_DISPLAY" "${program[@]}" "$@" >>"$WORK/environment" 2>&1 &
  COPY_PIDS+=("$!")
}

# A session bus for several starts of the program, ended with the test.
start_shared_bus() {
  eval "$(dbus-launch --sh-syntax)"
  SHARED_BUS_PID=$DBUS_SESSION_BUS_PID
  trap 'stop_program; kill "$SHARED_BUS_PID" 2>/dev/null; remove_work' EXIT
}

stop_program() {
  if [ -n "${PROGRAM_PID:-}" ]; then
    kill -- -"$PROGRAM_PID" 2>/dev/null || true
    wait "$PROGRAM_PID" 2>/dev/null || true
    PROGRAM_PID=
  fi
  local pid
  for pid in "${COPY_PIDS[@]}"; do
    kill -- -"$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  COPY_PIDS=()
}

# Waits until a line matching the pattern appears in a file, or the program ends, or the time runs out.
wait_for_line() {
  local file="$1" pattern="$2" seconds="$3"
  local deadline=$((SECONDS + seconds))
  while [ $SECONDS -lt $deadline ]; do
    if grep -q -- "$pattern" "$file" 2>/dev/null; then return 0; fi
    if ! kill -0 "$PROGRAM_PID" 2>/dev/null; then grep -q -- "$pattern" "$file" 2>/dev/null; return; fi
    sleep 0.2
  done
  return 1
}

show_output() {
  echo "--- standard output"; cat "$WORK/out" 2>/dev/null || true
  echo "--- standard error"; cat "$WORK/err" 2>/dev/null || true
  echo "--- bus and display"; tail -n 20 "$WORK/environment" 2>/dev/null || true
}

# The data folder of the fresh home, as the program finds it.
data_folder() {
  local folder="$XDG_DATA_HOME/ZEL Workspace"
  mkdir -p "$folder"
  chmod 700 "$folder"
  printf '%s' "$folder"
}

# Prints a JSON record with "salt", "passwordHash" and "iterations" for a password (PBKDF2-HMAC-SHA256,
# 100,000 rounds), made with standard tools only.
password_fields() {
  local password="$1" salt_file hex salt key
  salt_file=$(mktemp)
  openssl rand 24 >"$salt_file"
  hex=$(od -An -tx1 "$salt_file" | tr -d ' \n')
  salt=$(openssl base64 -A <"$salt_file")
  rm -f "$salt_file"
  key=$(openssl kdf -binary -keylen 32 -kdfopt digest:SHA256 -kdfopt "pass:$password" -kdfopt "hexsalt:$hex" \
        -kdfopt iter:100000 PBKDF2 | openssl base64 -A)
  printf '"salt":"%s","passwordHash":"%s","iterations":100000' "$salt" "$key"
}

# Writes the administrator file credentials.json (the account "ceo"): user name, display name, role, password.
provision_credentials() {
  local folder
  folder=$(data_folder)
  printf '{"username":"%s","displayName":"%s","role":"%s",%s}' "$1" "$2" "$3" "$(password_fields "$4")" \
    >"$folder/credentials.json"
  chmod 600 "$folder/credentials.json"
}

# Runs the program to its end (at most `seconds`), leaving its output in $WORK/out and $WORK/err and its exit
# status in STATUS.
run_program() {
  local seconds="$1"; shift
  set +e
  local program
  mapfile -t program < <(program_command)
  ZEL_TEST_OUT="$WORK/out" ZEL_TEST_ERR="$WORK/err" \
    timeout "$seconds" dbus-run-session -- "$WITH_DISPLAY" "${program[@]}" "$@" >>"$WORK/environment" 2>&1
  STATUS=$?
  set -e
}

# Fails the test with a message and the program's output.
fail() {
  echo "FAILED: $1"
  show_output
  exit 1
}

# The program's own lines on a stream, without the display server's and the bus's chatter.
own_lines() {
  grep -v -E '^(dbus-daemon|SpiRegistry|_XSERVER|The XKEYBOARD|Errors from xkbcomp|> |Xlib|\(WebKitWebProcess)' "$1" || true
}
