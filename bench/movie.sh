#!/bin/sh
# What a playing movie costs the engine, beside ffplay drawing the same file
# at the same size through SDL's software renderer, both in one X server:
# builds what it needs, then runs bench/movie_probe.py.
# Usage: bench/movie.sh [build-dir] [--before OLD-ZAVO] [other probe arguments]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
[ $# -gt 0 ] && shift
ninja -C "$build" zavo zavo-sysdat zavo-asm zavo-cgpack >/dev/null
exec python3 "$here/movie_probe.py" "$build" "$@"
