#!/bin/sh
# Builds the libFuzzer targets with clang and runs each one for a bounded time
# on its seed corpus (a scratch copy, so the seeds in the tree stay as they are).
set -e
BUILD=${FUZZ_BUILD:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-60}
JOBS=$(nproc)
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DZAVO_FUZZ=ON -DZAVO_BUILD_TESTS=OFF \
  -DZAVO_BUILD_BENCH=OFF >/dev/null
targets=$(for f in fuzz/*_fuzz.cpp; do basename "$f" .cpp; done)
# shellcheck disable=SC2086
ninja -C "$BUILD" -j "$JOBS" $targets
for target in $targets; do
  fuzzer="$BUILD/fuzz/$target"
  name=${target%_fuzz}
  work="$BUILD/fuzz/work-$name"
  rm -rf "$work"
  mkdir -p "$work"
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$work/"; fi
  echo "fuzzing $name for ${SECONDS_EACH}s"
  "$fuzzer" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 "$work" \
    2>"$BUILD/fuzz/$name.log" || { tail -60 "$BUILD/fuzz/$name.log"; exit 1; }
  grep -E 'stat::number_of_executed_units' "$BUILD/fuzz/$name.log" || true
done
