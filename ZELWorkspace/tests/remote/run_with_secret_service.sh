#!/bin/sh
# Runs a test program against a real secret service: a private session bus with an unlocked keyring, in a
# fresh home folder that is removed afterwards. The program learns through ZEL_SECRET_SERVICE_REQUIRED that
# the service must answer: when it does not, its tests fail instead of skipping.
#
#   run_with_secret_service.sh <test program> [arguments...]
set -eu

if [ "$#" -lt 1 ]; then
    echo "usage: $0 <test program> [arguments...]" >&2
    exit 2
fi

home=$(mktemp -d "${TMPDIR:-/tmp}/zel-secret-service-XXXXXX")
trap 'rm -rf "$home"' EXIT INT TERM

export HOME="$home"
export XDG_DATA_HOME="$home/.local/share"
export XDG_CONFIG_HOME="$home/.config"
export XDG_CACHE_HOME="$home/.cache"
export XDG_RUNTIME_DIR="$home/runtime"
export ZEL_SECRET_SERVICE_REQUIRED=1
mkdir -p "$XDG_DATA_HOME/keyrings" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

status=0
dbus-run-session -- sh -c '
    eval "$(printf pw | gnome-keyring-daemon --unlock --daemonize --components=secrets)"
    "$@"
' zel-secret-service "$@" || status=$?
exit "$status"
