#!/usr/bin/env bash
# A whole session at 80x43 on the recording port: the lever keys, a
# calibration that trims the minimum 200 passes below the centre and the
# maximum 200 above it, the lever to the right after it, Esc. Every screen is
# compared whole; then the recording, decoded by lptscope, must show the
# pulse widths in the order of the keys, in the proportion of their delay
# passes, frames of about 20 ms with an 18 ms gap, only bytes 0 and 1, and
# the line left low.
# Usage: bash session_test.sh <path-to-lptservo> <path-to-lptscope>
. "$(dirname "$0")/lib.sh"
e2eInit session "$@"

HOLD_S=0.5  # each position is held for about 25 frames

# Widths may differ from their passes by 15 % and 30 us' worth: this is a
# shared machine, not a benchmark.
WIDTH_TOLERANCE=0.15
WIDTH_SLACK_US=30

CALIBRATION_LINES=(
  'Kalibrering'
  ''
  '1: min'
  '2: center'
  '3: max'
  ''
  '+/- öka minska'
  '1, 2, 3 :  1, 10 resp. 100 steg'
  'SPC klar'
)
calibrationScreen() { screenOf "${CALIBRATION_LINES[@]}" "$@"; }

startShell 80 43
runInShell '$P'
waitFor "the alternate screen" flagIs alternate_on 1
waitStartupLine
N=$LOOPS_PER_MS
CENTER=$(awk -v n="$N" 'BEGIN { print int(n * 1.5) }')
DEFLECTION=$(awk -v n="$N" 'BEGIN { print int(n / 2) }')
note "N = $N passes per ms: centre $CENTER, deflection $DEFLECTION"

waitScreen "main screen, lever in the middle" "$(mainScreen middle)"
sleep $HOLD_S
sendKeys v
waitScreen "lever to the left after v" "$(mainScreen left)"
sleep $HOLD_S
sendKeys h
waitScreen "lever to the right after h" "$(mainScreen right)"
sleep $HOLD_S
sendKeys m
waitScreen "lever in the middle after m" "$(mainScreen middle)"
sleep $HOLD_S

# Step 1 (minimum): step size 100, two steps down. Step 2 (centre): as it
# is. Step 3 (maximum): step size 100, two steps up.
sendKeys k
waitScreen "calibration, step 1" "$(calibrationScreen 'steg 1')"
sleep 0.3
sendKeys 3 - -
sleep $HOLD_S
sendKeys Space
waitScreen "calibration, step 2" "$(calibrationScreen 'steg 1' 'steg 2')"
sleep 0.3
sendKeys Space
waitScreen "calibration, step 3" "$(calibrationScreen 'steg 1' 'steg 2' 'steg 3')"
sendKeys 3 + +
sleep $HOLD_S
sendKeys Space
waitScreen "calibration result" "$(calibrationScreen 'steg 1' 'steg 2' 'steg 3' \
  "Center= $CENTER" 'Utslag= 200' '' 'Tryck space')"
sendKeys Space
waitScreen "main screen after the calibration" "$(mainScreen middle)"
sleep $HOLD_S
sendKeys h
waitScreen "lever to the right after the calibration" "$(mainScreen right)"
sleep $HOLD_S
sendKeys Escape
waitStatus 0
expectRestored
note "screens: ok"

# ---- the recording ----------------------------------------------------------
log=$E2E_TMP/rec.log
expectOnlyLowAndHigh "$log"
decodeFrames "$log"
note "$(wc -l <"$FRAMES") frames recorded"

# The width limits in the order of the keys: middle, v, h, m (with step 1's
# start), step 1 after "3 - -", step 2 and step 3's start, step 3 after
# "3 + +", the main screen after the calibration (centre unchanged), h with
# the calibrated deflection of 200 passes. A single frame between two trim
# keys is a passing value and not a position.
limits=(
  "$CENTER"
  $((CENTER - DEFLECTION))
  $((CENTER + DEFLECTION))
  "$CENTER"
  $((CENTER - 200))
  "$CENTER"
  $((CENTER + 200))
  "$CENTER"
  $((CENTER + 200))
)
expected=()
for l in "${limits[@]}"; do expected+=("$(passes "$l")"); done

# The machine's speed may drift during the session (other work on a shared
# machine), so each frame's width is read in passes against its own gap: the
# low time after a pulse is the next frame's gap of 18 N + 1 passes (plus a
# key poll), run by the same loop a moment later. Each frame gets the
# nearest of the expected widths; frames in a row with the same one make a
# run; runs shorter than 5 frames are dropped (a trim key's passing value, a
# frame the machine disturbed, the frame around the wait for the last space)
# and neighbours with the same width joined. One line per position: expected
# passes, frames, median passes read, median high time in us.
gapPasses=$(passes $((N * 18)))
positions=$(awk -F, -v list="${expected[*]}" -v gap="$gapPasses" '
  BEGIN { levels = split(list, level, " ") }
  function nearest(w,   i, best, d, bestD) {
    for (i = 1; i <= levels; i++) {
      d = w - level[i]; if (d < 0) d = -d
      if (i == 1 || d < bestD) { best = level[i]; bestD = d }
    }
    return best
  }
  function closeRun(   j) {
    if (count >= 5) {
      if (!(k > 0 && pos[k] == cls)) { k++; pos[k] = cls; num[k] = 0 }
      for (j = 1; j <= count; j++) { num[k]++; read[k, num[k]] = runRead[j]; high[k, num[k]] = runHigh[j] }
    }
    count = 0
  }
  function median(v, i,   a, j, m, x) {
    for (j = 1; j <= num[i]; j++) {
      x = v[i, j]
      for (m = j - 1; m >= 1 && a[m] > x; m--) a[m + 1] = a[m]
      a[m + 1] = x
    }
    return a[int((num[i] + 1) / 2)]
  }
  $4 != "" {
    h = $3 + 0; low = $4 - $3
    w = low > 0 ? h * gap / low : 0
    c = nearest(w)
    if (count > 0 && c != cls) closeRun()
    cls = c; count++; runRead[count] = w; runHigh[count] = h
  }
  END {
    closeRun()
    for (i = 1; i <= k; i++) printf "%d %d %.1f %.1f\n", pos[i], num[i], median(read, i), median(high, i)
  }' "$FRAMES")

report() {
  echo "--- expected positions (passes, about us at N = $N):" >&2
  for p in "${expected[@]}"; do awk -v p="$p" -v n="$N" 'BEGIN { printf "  %d passes  %.1f us\n", p, p * 1000 / n }' >&2; done
  echo "--- seen positions (nearest passes, frames, median passes read, median high time in us):" >&2
  printf '%s\n' "$positions" | sed 's/^/  /' >&2
}
seen=$(awk '{ printf "%s%s", (NR > 1 ? " " : ""), $1 }' <<<"$positions")
if [ "$seen" != "${expected[*]}" ]; then
  report
  fail "recording: the positions in the order of the keys should be (${expected[*]}) passes, seen ($seen)"
fi

# Every position in the proportion of its passes to the gap's.
while read -r p frames got us; do
  if ! awk -v m="$got" -v p="$p" -v n="$N" -v t=$WIDTH_TOLERANCE -v s=$WIDTH_SLACK_US \
      'BEGIN { d = m - p; if (d < 0) d = -d; exit !(d <= t * p + s * n / 1000) }'; then
    report
    fail "recording: the position of $p passes reads as $got passes (against the gap's $gapPasses)"
  fi
done <<<"$positions"

# The time of a pass, fitted to all positions, near 1000/N us: the centre
# about 1.5 ms, the ends about 1.0 and 2.0 ms. Loosely (40 %): on a busy
# machine the speed at the measurement and in the session differ by 25 %.
usPerPass=$(awk '{ sp += $1 * $4 * $2; pp += $1 * $1 * $2 } END { printf "%.4f", sp / pp }' <<<"$positions")
awk -v u="$usPerPass" -v n="$N" 'BEGIN { e = 1000 / n; exit !(u >= 0.6 * e && u <= 1.4 * e) }' || {
  report
  fail "recording: a pass should last about 1000/N = $(awk -v n="$N" 'BEGIN { printf "%.3f", 1000 / n }') us, the widths give $usPerPass us"
}
note "widths: ok, $usPerPass us per pass (frames x passes read: $(awk '{ printf "%s%dx%s", (NR > 1 ? ", " : ""), $2, $3 }' <<<"$positions"))"

# The frames: a median period of about 20 ms (an 18 ms gap, the pulse, the
# key poll); loosely, for the same reason (16 ms has been seen under load).
period=$(awk -F, '$4 != "" { print $4 }' "$FRAMES" | sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }')
awk -v m="$period" 'BEGIN { exit !(m >= 12000 && m <= 30000) }' ||
  fail "recording: the median frame period should be about 20 ms (12-30), got $period us"
note "median period $period us"

echo "session: ok"
