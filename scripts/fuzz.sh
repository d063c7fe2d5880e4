#!/bin/sh
# Builds the libFuzzer targets with clang and runs each one for a bounded time
# on its seeds: the files under fuzz/corpus/<name>, the inputs the corpus
# maker writes for it, and sources of the demo game where the reader takes
# text. Runs work on a scratch copy, so the seeds in the tree stay as they are.
set -e
BUILD=${FUZZ_BUILD:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-45}
JOBS=$(nproc)
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DZAVO_FUZZ=ON -DZAVO_BUILD_TESTS=OFF \
  -DZAVO_BUILD_BENCH=OFF >/dev/null
targets=$(for f in fuzz/*_fuzz.cpp; do basename "$f" .cpp; done)
# shellcheck disable=SC2086
ninja -C "$BUILD" -j "$JOBS" $targets scenario_fuzz_corpus
for target in $targets; do
  fuzzer="$BUILD/fuzz/$target"
  name=${target%_fuzz}
  work="$BUILD/fuzz/work-$name"
  crashes="$BUILD/fuzz/crashes-$name"
  rm -rf "$work" "$crashes"
  mkdir -p "$work" "$crashes"
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$work/"; fi
  "$BUILD/fuzz/scenario_fuzz_corpus" "$name" "$work"
  case "$name" in
    asm) cp demo/seen/*.zsc "$work/" ;;
    sysdesc) cp demo/system.txt "$work/" ;;
  esac
  echo "fuzzing $name for ${SECONDS_EACH}s"
  if ! "$fuzzer" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$crashes/" "$work" 2>"$BUILD/fuzz/$name.log"; then
    tail -60 "$BUILD/fuzz/$name.log"
    for f in "$crashes"/*; do
      [ -f "$f" ] || continue
      echo "reproducer $f:"
      od -A x -t x1z -v "$f" | head -40
    done
    exit 1
  fi
  grep -E 'stat::number_of_executed_units' "$BUILD/fuzz/$name.log" || true
done
