#!/usr/bin/env bash
# Keys typed during the start-up, before the main screen: the terminal is
# already raw, so they wait in its input and the control loop's first pass
# takes the first of them. "v" typed during the measurement, and "h" during
# the pause, give the main screen with that lever, and the very first frame
# on the port already has its width (as far as the machine lets a single
# frame be judged).
# Usage: bash typeahead_test.sh <path-to-lptservo> <path-to-lptscope>
. "$(dirname "$0")/lib.sh"
e2eInit typeahead "$@"

# firstFrameReads PASSES WHAT: the recording's first frame is nearer PASSES
# passes than the middle position's. Its width is read in passes against the
# low time after it, the next frame's gap of 18 N + 1 passes (the machine's
# speed may have moved since the measurement); that needs the CPU.
firstFrameReads() {
  local middle gap
  middle=$(passes "$(awk -v n="$LOOPS_PER_MS" 'BEGIN { print int(n * 1.5) }')")
  gap=$(passes $((LOOPS_PER_MS * 18)))
  awk -F, -v p="$1" -v m="$middle" -v g="$gap" '
    function dist(x, y) { return x > y ? x - y : y - x }
    { if ($4 == "" || $4 <= $3) exit 1; w = $3 * g / ($4 - $3); exit !(dist(w, p) < dist(w, m)) }' \
    <<<"$(head -n 1 "$FRAMES")" ||
    fail "the first frame should be $2 ($1 passes, not the middle's $middle, against a gap of" \
         "$gap passes); frame,start_ns,high_us,period_us: $(head -n 1 "$FRAMES")"
}

# run KEY PHASE: starts the program, types KEY during PHASE (measurement or
# pause), checks the main screen with that lever, ends with Esc and decodes
# the recording. Sets SHARE to the program's share of a CPU.
run() {
  local key=$1 phase=$2 picture
  [ "$key" = v ] && picture=left || picture=right
  runInShell '$P'
  if [ "$phase" = measurement ]; then
    waitFor "the alternate screen" flagIs alternate_on 1
    sendKeys "$key"
    [ -z "$(row 1)" ] || note "(the start-up line was out before $key was typed: typed during the pause)"
    waitStartupLine
  else
    waitStartupLine
    sendKeys "$key"
    [ "$(row 1)" != Servostyrning ] || note "(the pause had ended before $key was typed)"
  fi
  waitScreen "main screen with the lever to the $picture" "$(mainScreen $picture)"
  local pid
  pid=$(programPid) || fail "no lptservo process under the pane's shell"
  SHARE=$(cpuShareSinceStart "$pid")
  sleep 0.2  # a few frames more
  sendKeys Escape
  waitStatus 0
  expectRestored
  expectOnlyLowAndHigh "$E2E_TMP/rec.log"
  decodeFrames "$E2E_TMP/rec.log"
}

center() { awk -v n="$LOOPS_PER_MS" 'BEGIN { print int(n * 1.5) }'; }
deflection() { awk -v n="$LOOPS_PER_MS" 'BEGIN { print int(n / 2) }'; }

startShell 80 43

# "v" as soon as the screen is taken over: the measurement is running. A
# first frame in the middle would be longer than the left ones; so would one
# the scheduler stretched, so its width is judged only when the program had
# its CPU.
run v measurement
if hadCpu "$SHARE"; then
  firstFrameReads "$(passes $(($(center) - $(deflection))))" "the left position"
else
  note "the program had only $SHARE of a CPU: the first frame's width is not judged"
fi
note "v typed during the measurement: ok (the program had $SHARE of a CPU)"

# "h" once the start-up line is shown: the pause is running. A first frame
# in the middle would be shorter than the right ones (by a quarter), which
# the scheduler cannot cause.
run h pause
first=$(head -n 1 "$FRAMES" | cut -d, -f3)
shortest=$(tail -n +2 "$FRAMES" | cut -d, -f3 | sort -n | head -n 1)
[ -n "$shortest" ] || fail "only one frame recorded after h"
awk -v f="$first" -v s="$shortest" 'BEGIN { exit !(f >= 0.875 * s) }' ||
  fail "the first frame ($first us high) is shorter than the right position's ($shortest us): the first pass did not take h"
if hadCpu "$SHARE"; then
  firstFrameReads "$(passes $(($(center) + $(deflection))))" "the right position"
fi
note "h typed during the pause: ok (the program had $SHARE of a CPU)"

echo "typeahead: ok"
