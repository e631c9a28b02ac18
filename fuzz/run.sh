#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each one
# for a bounded time, all three at once: first every file in
# fuzz/regressions/<target>/ (inputs that once failed), then fuzzing that
# starts from the seed corpus in fuzz/corpus/<target>/. New inputs found go
# to build-fuzz/corpus/<target>/, never into the committed seeds.
#
#   fuzz/run.sh [SECONDS]     (default 30 per target; FUZZ_BUILD_DIR: another build folder)
#
# A failing input is left in build-fuzz/artifacts/<target>/; once the fault
# is fixed, commit it in fuzz/regressions/<target>/ so that every run
# replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
targets=(key_decoder port_setting log_reader)
build=${FUZZ_BUILD_DIR:-build-fuzz}

compiler=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$compiler" ]; then
  echo "fuzz: no clang++ (scripts/install-deps.sh installs clang-14)" >&2
  exit 1
fi
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DLPTSERVO_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

# Every report stops the run; leaks count as failures too.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_target() {
  local t=$1 exe="$build/fuzz/${1}_fuzz" log="$build/fuzz-$1.log"
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  : >"$log"
  local regressions=(fuzz/regressions/"$t"/*)
  if [ -e "${regressions[0]}" ]; then
    "$exe" "${regressions[@]}" >>"$log" 2>&1 || return 1
  fi
  # -timeout: an input that takes over 10 s counts as a hang.
  "$exe" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
         -artifact_prefix="$build/artifacts/$t/" \
         "$build/corpus/$t" "fuzz/corpus/$t" >>"$log" 2>&1
}

declare -A pids
for t in "${targets[@]}"; do
  run_target "$t" &
  pids[$t]=$!
done
failed=0
for t in "${targets[@]}"; do
  log="$build/fuzz-$t.log"
  if wait "${pids[$t]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
    echo "fuzz: $t clean: $runs runs in ${seconds} s, ${cov:-cov: ?}"
  else
    failed=1
    echo "fuzz: $t FAILED (log $log):" >&2
    grep -E 'ERROR|SUMMARY|_fuzz: |Test unit written|runtime error' "$log" | head -20 >&2 || true
  fi
done
exit "$failed"
