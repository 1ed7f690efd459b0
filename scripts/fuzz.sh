#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one.
#   scripts/fuzz.sh                 a short bounded run of each (what the test command does)
#   scripts/fuzz.sh 3600            an hour each
#   FUZZ_RUNS=10000000 scripts/fuzz.sh   ten million executions each
#   scripts/fuzz.sh --build         the build alone (the test command makes it while its suites
#                                   run, and the runs after them)
# Seeds come from fuzz/corpus/<target>; what a run learns goes to a temporary corpus, so the
# repository stays as it is. A crash leaves its input in build-fuzz/artifacts and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=0
if [ "${1:-}" = "--build" ]; then
  build_only=1
  shift
fi
seconds=${1:-20}
jobs=$(nproc 2>/dev/null || echo 2)
# FOLVANE_WERROR from the environment (the test command sets it): a warning clang alone gives
# fails the run as the other builds' do.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DFOLVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFOLVANE_WERROR="${FOLVANE_WERROR:-OFF}" \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
targets=$(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')
# shellcheck disable=SC2086
cmake --build build-fuzz -j "$jobs" --target $targets
[ "$build_only" = 0 ] || exit 0

mkdir -p build-fuzz/artifacts
# One fuzzer per core at a time: each is a single process, so on two cores two run side by side
# for the same number of seconds each.
run_one() {
  local target=$1 name=${1#fuzz_} work status=0
  work=$(mktemp -d)
  local limit=(-max_total_time="$seconds")
  [ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")
  build-fuzz/bin/"$target" "${limit[@]}" -max_len=4096 -print_final_stats=1 \
      -artifact_prefix=build-fuzz/artifacts/"$name"- "$work" fuzz/corpus/"$name" \
      >build-fuzz/"$target".log 2>&1 || status=$?
  rm -rf "$work"
  return $status
}
status=0
pending=()
# Waits for the fuzzers started so far and reports each, in the order they were started.
collect() {
  local entry pid target
  for entry in "${pending[@]}"; do
    pid=${entry%%:*} target=${entry#*:}
    echo "== $target"
    if ! wait "$pid"; then
      echo "$target FAILED; see build-fuzz/$target.log"
      tail -20 build-fuzz/"$target".log
      status=1
    fi
    grep -E "^(Done|stat::number_of_executed_units)" build-fuzz/"$target".log || true
  done
  pending=()
}
for target in $targets; do
  run_one "$target" &
  pending+=("$!:$target")
  [ ${#pending[@]} -ge "$jobs" ] && collect
done
[ ${#pending[@]} -gt 0 ] && collect
exit $status
