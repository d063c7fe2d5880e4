#!/bin/sh
# Idle, start-up and memory figures of the demo game: in Direct3DMode 0 at a
# time wait and at the demo's first click wait (R), with sound output and
# without, while pages are typed and while the auto mode turns them, and in
# mode 1 at R and while a movie plays; last the peak RSS over all runs. Each
# run ends with the time the game takes to end: after SIGTERM, and in the
# last runs of mode 1 after Yes to the exit question. Then the memory runs:
# the effects scene and the movie with the exit question up at the end, in
# mode 0 at 1280x720 and in mode 1 full screen at 1920x1080. Builds the demo
# when needed, then runs bench/idle_probe.py on it.
# With "--before OLD-ZAVO --runs N" as extra arguments, each run is made N
# times with this build and N times with the older executable, in turns, and
# the medians of both are printed side by side.
# Usage: bench/idle.sh [build-dir] [extra probe arguments]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
[ $# -gt 0 ] && shift
ninja -C "$build" demo_game zavo-asm zavo-sysdat >/dev/null
asm=$(find "$build" -name zavo-asm -type f -perm -u+x | head -n 1)
sysdat=$(find "$build" -name zavo-sysdat -type f -perm -u+x | head -n 1)
out=$(mktemp)
run=$(mktemp)
trap 'rm -f "$out" "$run"' EXIT
probe() {
  python3 "$here/idle_probe.py" "$build/demo/game" --asm "$asm" --sysdat "$sysdat" --system "$here/../demo/system.txt" "$@" >"$run"
  cat "$run"
  cat "$run" >>"$out"
}
probe --mode 0 --scene plain "$@"
probe --mode 0 --scene click "$@"
probe --mode 0 --scene click --sound none "$@"
probe --mode 0 --scene typing "$@"
probe --mode 0 --scene auto "$@"
probe --mode 1 --scene click "$@"
probe --mode 1 --scene click --exit yes "$@"
probe --mode 1 --scene movie "$@"
probe --mode 1 --scene movie --exit yes "$@"
probe --mode 0 --size 1280x720 --scene show --exit yes --measure 3 "$@"
probe --mode 1 --size 1920x1080 --fullscreen --scene show --exit yes --measure 3 "$@"
sed -n 's/.*peak RSS of the whole run \([0-9]*\) kB.*/\1/p' "$out" |
  sort -n | tail -n 1 | sed 's/^/Peak RSS over all runs: /; s/$/ kB/'
