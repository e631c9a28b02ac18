#!/usr/bin/env bash
# The pulse benchmark: lptservo against the best software pulse this machine
# can make, in one command.
#
#   bench/run_pulse_bench.sh [BUILD_DIR] [RUNS] [OUT_DIR]
#
# BUILD_DIR is a build of this repository (default: build), RUNS how many
# times the whole benchmark is repeated (default 3), OUT_DIR where the runs
# are kept (default: a new folder under /tmp). Each run:
#   1. lptservo in an 80 x 43 pseudo-terminal on LPTSERVO_PORT=virtual:FILE,
#      the lever held at v, m and h for 10.5 s each, 60 presses of v and h in
#      turn, then Esc (lptservo_pty_drive);
#   2. the reference: the same nominal frames timed by CLOCK_MONOTONIC and
#      recorded by the same recording port (lptservo_pulse_reference);
#   3. Google Benchmark on a pty: pollKey, lever redraw, main-screen redraw;
#   4. lptscope's SVG plot of each pulse train: lptservo's, the reference's,
#      and the one a counted loop would have made in the reference's place
#      (its clock-read count per pulse), i.e. the machine's own wander.
# Then one table of the medians over the runs (lptservo_pulse_report).
# Nothing here opens a real port.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
out=${3:-$(mktemp -d /tmp/lptservo-pulse-bench.XXXXXX)}
bench="$build/bench"
for tool in "$build/lptservo" "$build/lptscope" "$bench/lptservo_pty_drive" \
            "$bench/lptservo_pulse_reference" "$bench/lptservo_pulse_report" "$bench/lptservo_bench" \
            "$bench/lptservo_bench_tests"; do
  if [ ! -x "$tool" ]; then
    echo "lptservo: bench: $tool is missing; build first (cmake --build $build)" >&2
    exit 1
  fi
done
mkdir -p "$out"
# The benchmark's own arithmetic first: a table from wrong sums is worse than none.
"$bench/lptservo_bench_tests" --gtest_brief=1 >"$out/bench-tests.txt" 2>&1 || {
  cat "$out/bench-tests.txt" >&2
  echo "lptservo: bench: the benchmark's own tests failed" >&2
  exit 1
}

echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "runs kept in $out"
dirs=()
for ((i = 1; i <= runs; i++)); do
  dir="$out/run$i"
  mkdir -p "$dir"
  dirs+=("$dir")
  echo "run $i of $runs: lptservo in a pty (about 45 s)" >&2
  before=$(cut -d' ' -f1-3 /proc/loadavg)
  "$bench/lptservo_pty_drive" --pulses "$dir/lptservo.log" --keys "$dir/keys.log" \
    --profile "$dir/profile.txt" --screen "$dir/screen.out" -- "$build/lptservo"
  echo "run $i of $runs: reference (about 32 s)" >&2
  "$bench/lptservo_pulse_reference" "$dir/reference.log" "$dir/reference-phases.log"
  echo "run $i of $runs: Google Benchmark" >&2
  "$bench/lptservo_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$dir/bench.csv" --benchmark_out_format=csv >"$dir/bench.txt" 2>&1
  echo "$before -> $(cut -d' ' -f1-3 /proc/loadavg)" >"$dir/load.txt"
  "$bench/lptservo_pulse_report" --counted-log "$dir" "$dir/reference-counted.log"
  for log in lptservo reference reference-counted; do
    (cd "$dir" && "$build/lptscope" --svg "$log.log" "timing-$log.svg")
  done
done
echo
"$bench/lptservo_pulse_report" "${dirs[@]}"
