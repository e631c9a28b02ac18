#!/usr/bin/env bash
# Keys typed during the start-up, before the main screen: the terminal is
# already raw, so they wait in its input and the control loop's first pass
# takes the first of them. "v" typed during the measurement, and "h" during
# the pause, give the main screen with that lever, and the very first frame
# on the port already has its width.
# Usage: bash typeahead_test.sh <path-to-lptservo> <path-to-lptscope>
. "$(dirname "$0")/lib.sh"
e2eInit typeahead "$@"

# firstFrameIs PASSES WHAT: the recording's first frame is nearer PASSES
# passes than the middle position's. The question is only whether the first
# pass took the key, so its width is read in passes against the low time
# after it, the next frame's gap of 18 N + 1 passes (the machine's speed may
# have moved since the measurement).
firstFrameIs() {
  expectOnlyLowAndHigh "$E2E_TMP/rec.log"
  decodeFrames "$E2E_TMP/rec.log"
  local first middle gap
  first=$(head -n 1 "$FRAMES")
  middle=$(passes "$(awk -v n="$LOOPS_PER_MS" 'BEGIN { print int(n * 1.5) }')")
  gap=$(passes $((LOOPS_PER_MS * 18)))
  awk -F, -v p="$1" -v m="$middle" -v g="$gap" '
    function dist(x, y) { return x > y ? x - y : y - x }
    { if ($4 == "" || $4 <= $3) exit 1; w = $3 * g / ($4 - $3); exit !(dist(w, p) < dist(w, m)) }' \
    <<<"$first" ||
    fail "the first frame should be $2 ($1 passes, not the middle's $middle, against a gap of" \
         "$gap passes); frame,start_ns,high_us,period_us: $first"
}

startShell 80 43

# "v" as soon as the screen is taken over: the measurement is running.
runInShell '$P'
waitFor "the alternate screen" flagIs alternate_on 1
sendKeys v
if [ -z "$(row 1)" ]; then phase="the measurement"; else phase="the pause"; fi
waitStartupLine
waitScreen "main screen with the lever to the left" "$(mainScreen left)"
sendKeys Escape
waitStatus 0
expectRestored
center=$(awk -v n="$LOOPS_PER_MS" 'BEGIN { print int(n * 1.5) }')
deflection=$(awk -v n="$LOOPS_PER_MS" 'BEGIN { print int(n / 2) }')
firstFrameIs "$(passes $((center - deflection)))" "the left position"
note "v typed during $phase: ok"

# "h" once the start-up line is shown: the pause is running.
runInShell '$P'
waitStartupLine
sendKeys h
[ "$(row 1 | sed -n 1p)" != Servostyrning ] || note "(the pause had ended before h was typed)"
waitScreen "main screen with the lever to the right" "$(mainScreen right)"
sendKeys Escape
waitStatus 0
expectRestored
center=$(awk -v n="$LOOPS_PER_MS" 'BEGIN { print int(n * 1.5) }')
deflection=$(awk -v n="$LOOPS_PER_MS" 'BEGIN { print int(n / 2) }')
firstFrameIs "$(passes $((center + deflection)))" "the right position"
note "h typed during the pause: ok"

echo "typeahead: ok"
