#!/bin/sh
# Frames shown, CPU and wake-ups of a scene that moves 8, 32 and 128 objects
# every frame at 30 frames a second, beside a reference engine measured in
# the same run. Builds the demo when needed, then runs bench/motion_probe.py.
# Usage: bench/motion.sh [build-dir] [reference-engine] [extra probe arguments]
#   reference-engine: another build's zavo (e.g. main's, built elsewhere)
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
[ $# -gt 0 ] && shift
ref=
if [ $# -gt 0 ] && [ -x "$1" ]; then
  ref=$1
  shift
fi
ninja -C "$build" zavo demo_game zavo-asm >/dev/null
asm=$(find "$build" -name zavo-asm -type f -perm -u+x | head -n 1)
set -- --exe "this=$build/zavo" ${ref:+--exe "reference=$ref"} "$@"
exec python3 "$here/motion_probe.py" "$build/demo/game" --asm "$asm" --system "$here/../demo/system.txt" "$@"
