#!/bin/sh
# Builds the libFuzzer targets with clang and runs each one for a bounded time
# on its seeds: the files under fuzz/corpus/<name>, the inputs the corpus
# maker writes for it, and sources of the demo game where the reader takes
# text. Runs work on a scratch copy, so the seeds in the tree stay as they are.
# The fuzzers run side by side, one per core: each keeps its whole budget.
set -e
BUILD=${FUZZ_BUILD:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-45}
JOBS=${JOBS:-$(nproc)}
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DZAVO_FUZZ=ON -DZAVO_BUILD_TESTS=OFF \
  -DZAVO_BUILD_BENCH=OFF >/dev/null
targets=$(for f in fuzz/*_fuzz.cpp; do basename "$f" .cpp; done)
# shellcheck disable=SC2086
ninja -C "$BUILD" -j "$JOBS" $targets scenario_fuzz_corpus
for target in $targets; do
  name=${target%_fuzz}
  work="$BUILD/fuzz/work-$name"
  crashes="$BUILD/fuzz/crashes-$name"
  rm -rf "$work" "$crashes" "$BUILD/fuzz/$name.failed"
  mkdir -p "$work" "$crashes"
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$work/"; fi
  "$BUILD/fuzz/scenario_fuzz_corpus" "$name" "$work"
  case "$name" in
    asm) cp demo/seen/*.zsc "$work/" ;;
    sysdesc) cp demo/system.txt "$work/" ;;
  esac
done
echo "fuzzing $(echo $targets | wc -w) targets for ${SECONDS_EACH}s each, $JOBS at a time"
# shellcheck disable=SC2016
echo "$targets" | tr ' ' '\n' | xargs -P "$JOBS" -I {} sh -c '
  name=${1%_fuzz}
  if ! "$2/fuzz/$1" -max_total_time="$3" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$2/fuzz/crashes-$name/" "$2/fuzz/work-$name" 2>"$2/fuzz/$name.log"; then
    touch "$2/fuzz/$name.failed"
  fi' sh {} "$BUILD" "$SECONDS_EACH"
failed=0
for target in $targets; do
  name=${target%_fuzz}
  if [ -f "$BUILD/fuzz/$name.failed" ]; then
    failed=1
    echo "fuzzer $name failed:"
    tail -60 "$BUILD/fuzz/$name.log"
    for f in "$BUILD/fuzz/crashes-$name"/*; do
      [ -f "$f" ] || continue
      echo "reproducer $f:"
      od -A x -t x1z -v "$f" | head -40
    done
  else
    printf '%s: ' "$name"
    grep -E 'stat::number_of_executed_units' "$BUILD/fuzz/$name.log" || echo
  fi
done
exit $failed
