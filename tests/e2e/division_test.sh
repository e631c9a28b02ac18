#!/usr/bin/env bash
# A clock that stands still (libfaketime, absolute time): the two readings
# around the delay measurement are equal and the program stops with
# "Division by zero". On the terminal the report fills the taken-over screen
# and waits for a key; with standard output a file the report's bytes are the
# whole output and nothing waits. Both end with status 255 and the terminal
# as it was. The monotonic clock keeps running (--exclude-monotonic): the
# keyboard's Esc timeout and the recording port use it.
# Usage: bash division_test.sh <path-to-lptservo> <path-to-lptscope>
. "$(dirname "$0")/lib.sh"
e2eInit division "$@"

if ! command -v faketime >/dev/null; then
  echo "SKIP [division]: faketime is not installed (scripts/install-deps.sh installs it)"
  exit 0
fi
FROZEN="faketime --exclude-monotonic -f '2026-12-22 10:00:00'"

startShell 80 43

# On the terminal: row 1 blank, the report on row 2, the prompt on row 4.
runInShell "$FROZEN \$P"
waitFor "the alternate screen" flagIs alternate_on 1
waitScreen "the division report" "$(screenOf '' \
  'Division by zero in module LPTSERVO at address 0C20:0058' '' \
  'Hit any key to return to system')"
expectRunning "it waits for a key after the report"
sendKeys x
waitStatus 255
expectRestored
note "frozen clock on the terminal: ok"

# Standard output a file, standard input the terminal: no wait.
runInShell "$FROZEN \$P >\$D/division.out"
waitStatus 255
printf '\r\nDivision by zero in module LPTSERVO at address 0C20:0058\r\n' >"$E2E_TMP/division.expected"
if ! cmp -s "$E2E_TMP/division.expected" "$E2E_TMP/division.out"; then
  echo "--- expected:" >&2; od -c "$E2E_TMP/division.expected" >&2
  echo "--- seen:" >&2; od -c "$E2E_TMP/division.out" >&2
  fail "the report's bytes in the output file differ"
fi
flagIs alternate_on 0 || fail "standard output a file: the terminal must not be taken over"
note "frozen clock, output to a file: ok"

echo "division: ok"
