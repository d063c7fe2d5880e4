#!/bin/sh
# Idle, start-up and memory figures of the demo game in both presentation
# modes: builds the demo when needed, then runs bench/idle_probe.py on it.
# Usage: bench/idle.sh [build-dir] [extra probe arguments]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
[ $# -gt 0 ] && shift
ninja -C "$build" demo_game >/dev/null
for mode in 0 1; do
  python3 "$here/idle_probe.py" "$build/demo/game" --mode "$mode" "$@"
done
