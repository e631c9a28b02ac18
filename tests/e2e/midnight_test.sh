#!/usr/bin/env bash
# Start-up across midnight, the clock running (libfaketime's "@" start-at
# form, TZ=UTC in the pane): the time of day falls back to 0 during the
# three-second pause (start at 23:59:58) or, as the measurement takes about a
# second, mostly within it (start at 23:59:59); the elapsed time is carried
# over midnight, so the program reaches the main screen and shows a sane
# number of passes per millisecond. Without the carry the measurement gives
# a negative number and the pause never ends.
# Usage: bash midnight_test.sh <path-to-lptservo> <path-to-lptscope>
. "$(dirname "$0")/lib.sh"
e2eInit midnight "$@"

if ! command -v faketime >/dev/null; then
  echo "SKIP [midnight]: faketime is not installed (scripts/install-deps.sh installs it)"
  exit 0
fi

# A measuring run of 100,001 passes spans about a second: N near 100. The
# bounds only say "neither wrapped nor absurd" (10 ms to 10 s of measuring).
SANE_MIN=10
SANE_MAX=10000

startShell 80 43
for start in 23:59:58 23:59:59; do
  runInShell "faketime --exclude-monotonic -f '@2026-12-22 $start' \$P"
  waitFor "the alternate screen" flagIs alternate_on 1
  waitStartupLine
  if [ "$LOOPS_PER_MS" -lt $SANE_MIN ] || [ "$LOOPS_PER_MS" -gt $SANE_MAX ]; then
    fail "start at $start: passes per ms should be in $SANE_MIN..$SANE_MAX, got $LOOPS_PER_MS"
  fi
  E2E_DEADLINE_S=10 waitScreen "main screen after a start at $start" "$(mainScreen middle)"
  sendKeys Escape
  waitStatus 0
  expectRestored
  note "start at $start: main screen reached, N = $LOOPS_PER_MS"
done

echo "midnight: ok"
