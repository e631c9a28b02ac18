#!/usr/bin/env bash
# Start-up in an 80x43 terminal and the way back: the measurement line with a
# positive number, the pause, the main screen, Esc ending with status 0, and
# the terminal left exactly as it was (modes, normal screen, cursor).
# Usage: bash startup_test.sh <path-to-lptservo> <path-to-lptscope>
. "$(dirname "$0")/lib.sh"
e2eInit startup "$@"

startShell 80 43
runInShell '$P'

waitFor "the alternate screen" flagIs alternate_on 1
waitStartupLine
lineSeen=$EPOCHREALTIME
flagIs cursor_flag 0 || fail "the cursor should be hidden while the program runs"
screen | tail -n +2 | grep -q . && fail "start-up screen: only row 1 expected to hold text"
note "start-up line: $(row 1)"

waitScreen "main screen, lever in the middle" "$(mainScreen middle)"
pauseS=$(awk -v a="$lineSeen" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
awk -v p="$pauseS" 'BEGIN { exit !(p >= 2) }' ||
  fail "the pause after the start-up line should last about 3 s, the main screen came after ${pauseS}s"
flagIs cursor_flag 0 || fail "the cursor should stay hidden on the main screen"

sendKeys Escape
waitStatus 0
expectRestored
echo "startup: ok (N = $LOOPS_PER_MS, pause seen ${pauseS}s)"
