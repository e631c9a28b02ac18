#!/usr/bin/env bash
# A whole session at 80x43 on the recording port: the lever keys, a
# calibration that trims the minimum 200 passes below the centre and the
# maximum 200 above it, the lever to the right after it, Esc. Every screen is
# compared whole; then the recording, decoded by lptscope and cut by the
# times the keys were sent, must show only bytes 0 and 1, the line left low,
# and the pulse widths in the order of the keys and in the proportion of
# their delay passes. When the program had its CPU, also the proportion to
# the 18 ms gap, the time of a pass against the measured N and a frame
# period of about 20 ms; on an oversubscribed machine the scheduler's
# slices make those meaningless, and the script says it left them out.
# Usage: bash session_test.sh <path-to-lptservo> <path-to-lptscope>
. "$(dirname "$0")/lib.sh"
e2eInit session "$@"

HOLD_S=0.5  # each position is held for about 25 frames

# Widths may differ from their passes by 15 % and 30 us' worth when the
# program has its CPU: this is a shared machine, not a benchmark.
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

# The positions the lever is held in: the width limit, the time (bash
# EPOCHREALTIME) from which it holds plus a settling margin, and the time up
# to which it holds (when the next key is sent). The recording is cut by
# these times, so a position is judged on its own frames, however the
# machine disturbs single ones.
heldLimit=() heldFrom=() heldUntil=()
heldFromNow() { heldLimit+=("$1"); heldFrom+=("$(awk -v t="$EPOCHREALTIME" -v m="$2" 'BEGIN { printf "%.6f", t + m }')"); }
press() { heldUntil+=("$EPOCHREALTIME"); sendKeys "$@"; }
SETTLE_S=0.15       # after the screen shows a key's effect
TRIM_SETTLE_S=0.3   # after trim keys, which show nothing: three frames to read them

# CPU time of the program (utime + stime in clock ticks).
programTicks() { awk '{ print $14 + $15 }' "/proc/$PROGRAM_PID/stat"; }

waitScreen "main screen, lever in the middle" "$(mainScreen middle)"
mainSeen=$EPOCHREALTIME
PROGRAM_PID=$(pgrep -P "$(paneFlag pane_pid)" -x lptservo) || fail "no lptservo process under the pane's shell"
ticksFrom=$(programTicks)
heldFromNow "$CENTER" $SETTLE_S
sleep $HOLD_S
press v
waitScreen "lever to the left after v" "$(mainScreen left)"
heldFromNow $((CENTER - DEFLECTION)) $SETTLE_S
sleep $HOLD_S
press h
waitScreen "lever to the right after h" "$(mainScreen right)"
heldFromNow $((CENTER + DEFLECTION)) $SETTLE_S
sleep $HOLD_S
press m
waitScreen "lever in the middle after m" "$(mainScreen middle)"
heldFromNow "$CENTER" $SETTLE_S
sleep $HOLD_S

# Step 1 (minimum): step size 100, two steps down. Step 2 (centre): as it
# is. Step 3 (maximum): step size 100, two steps up. Each step starts at
# the centre.
sendKeys k
waitScreen "calibration, step 1" "$(calibrationScreen 'steg 1')"
sleep 0.3
press 3 - -
heldFromNow $((CENTER - 200)) $TRIM_SETTLE_S
sleep $HOLD_S
press Space
waitScreen "calibration, step 2" "$(calibrationScreen 'steg 1' 'steg 2')"
heldFromNow "$CENTER" $SETTLE_S
sleep 0.3
sendKeys Space
waitScreen "calibration, step 3" "$(calibrationScreen 'steg 1' 'steg 2' 'steg 3')"
sleep 0.3
press 3 + +
heldFromNow $((CENTER + 200)) $TRIM_SETTLE_S
sleep $HOLD_S
press Space
waitScreen "calibration result" "$(calibrationScreen 'steg 1' 'steg 2' 'steg 3' \
  "Center= $CENTER" 'Utslag= 200' '' 'Tryck space')"
sendKeys Space
waitScreen "main screen after the calibration" "$(mainScreen middle)"
heldFromNow "$CENTER" $SETTLE_S
sleep $HOLD_S
press h
waitScreen "lever to the right after the calibration" "$(mainScreen right)"
heldFromNow $((CENTER + 200)) $SETTLE_S
sleep $HOLD_S
ticksUntil=$(programTicks)
untilSeen=$EPOCHREALTIME
press Escape
waitStatus 0
expectRestored
note "screens: ok"

# ---- the recording ----------------------------------------------------------
log=$E2E_TMP/rec.log
expectOnlyLowAndHigh "$log"
decodeFrames "$log"
note "$(wc -l <"$FRAMES") frames recorded"

# The share of a CPU the program had while it pulsed (see hadCpu).
cpuShare=$(awk -v a="$ticksFrom" -v b="$ticksUntil" -v t0="$mainSeen" -v t1="$untilSeen" -v hz="$(getconf CLK_TCK)" \
  'BEGIN { printf "%.2f", (b - a) / hz / (t1 - t0) }')

# The recording's clock (CLOCK_MONOTONIC ns) against the script's: the first
# write, of 0, comes as the main screen is drawn.
firstNs=$(awk 'NR == 1 { print $1; exit }' "$log")
gapPasses=$(passes $((N * 18)))

# Per position: expected passes, frames, the width read in passes against
# the gap after it (median; the gap is 18 N + 1 passes run by the same loop
# a moment later, so a change of the machine's speed cancels), the shortest
# high time in us (what the scheduler did not stretch).
positions=$(
  for ((i = 0; i < ${#heldLimit[@]}; i++)); do
    echo "$(passes "${heldLimit[$i]}") ${heldFrom[$i]} ${heldUntil[$i]}"
  done | awk -v frames="$FRAMES" -v first="$firstNs" -v t0="$mainSeen" -v gap="$gapPasses" '
    function ns(t) { return first + (t - t0) * 1e9 }
    function median(a, n,   j, m, x, s) {
      for (j = 1; j <= n; j++) {
        x = a[j]
        for (m = j - 1; m >= 1 && s[m] > x; m--) s[m + 1] = s[m]
        s[m + 1] = x
      }
      return n ? s[int((n + 1) / 2)] : -1
    }
    BEGIN {
      FS = ","
      while ((getline line < frames) > 0) {
        split(line, f, ",")
        if (f[4] == "") continue
        count++; start[count] = f[2] + 0; high[count] = f[3] + 0; low[count] = f[4] - f[3]
      }
      FS = " "
    }
    {
      from = ns($2); until = ns($3); n = 0; least = -1
      for (i = 1; i <= count; i++) {
        if (start[i] < from || start[i] >= until) continue
        read[++n] = low[i] > 0 ? high[i] * gap / low[i] : 0
        if (least < 0 || high[i] < least) least = high[i]
      }
      printf "%d %d %.1f %.1f\n", $1, n, median(read, n), least
    }')

report() {
  echo "--- positions (N = $N, gap $gapPasses passes, program had $cpuShare of a CPU):" >&2
  echo "    passes expected, frames, passes read (median), shortest high time in us" >&2
  printf '%s\n' "$positions" | sed 's/^/    /' >&2
}

while read -r p frames got least; do
  [ "$frames" -ge 3 ] || { report; fail "recording: too few frames while the lever was held at $p passes"; }
done <<<"$positions"

# Every position in the proportion of its passes, judged on its shortest
# high time (the scheduler only ever stretches a pulse) against the time per
# pass the positions give (their median). Loosely: within 25 % below and 30 %
# above, while a wrong position would be a third or more off. A pulse longer
# than 2.5 ms may be cut by every slice of an oversubscribed machine, so it
# is bounded only from below here.
usPerPass=$(awk '$1 > 0 { print $4 / $1 }' <<<"$positions" | sort -g |
  awk '{ v[NR] = $1 } END { printf "%.4f", NR ? (v[int((NR + 1) / 2)] + v[int(NR / 2) + 1]) / 2 : 0 }')
note "program had $cpuShare of a CPU; $usPerPass us per pass; positions (passes: frames, read, shortest us):" \
  "$(awk '{ printf "%s%d: %d, %s, %s", (NR > 1 ? "; " : ""), $1, $2, $3, $4 }' <<<"$positions")"
while read -r p frames got least; do
  awk -v m="$least" -v p="$p" -v u="$usPerPass" -v s=$WIDTH_SLACK_US \
    'BEGIN { e = p * u; exit !(m >= 0.75 * e - s && (m <= 1.3 * e + s || e > 2500)) }' || {
    report
    fail "recording: the position of $p passes should be about $p x $usPerPass us, its shortest high time is $least us"
  }
done <<<"$positions"

if ! hadCpu "$cpuShare"; then
  note "the program had only $cpuShare of a CPU (machine oversubscribed): the exact proportions," \
       "the time of a pass and the frame period are not judged"
  echo "session: ok"
  exit 0
fi

# The program had its CPU. Every position in the proportion of its passes
# to the gap's, within the tolerance.
while read -r p frames got least; do
  awk -v m="$got" -v p="$p" -v n="$N" -v t=$WIDTH_TOLERANCE -v s=$WIDTH_SLACK_US \
    'BEGIN { d = m - p; if (d < 0) d = -d; exit !(d <= t * p + s * n / 1000) }' || {
    report
    fail "recording: the position of $p passes reads as $got passes against the gap's $gapPasses"
  }
done <<<"$positions"

# The time of a pass near 1000/N us: the centre about 1.5 ms, the ends about
# 1.0 and 2.0 ms. Loosely (40 %): the machine's speed at the measurement and
# in the session have been seen 15 % apart.
awk -v u="$usPerPass" -v n="$N" 'BEGIN { e = 1000 / n; exit !(u >= 0.6 * e && u <= 1.4 * e) }' || {
  report
  fail "recording: a pass should last about 1000/N = $(awk -v n="$N" 'BEGIN { printf "%.3f", 1000 / n }') us, the widths give $usPerPass us"
}

# A median frame period of about 20 ms: an 18 ms gap, the pulse, the key
# poll (loosely, for the same reason: 16.9 ms has been seen).
period=$(awk -F, '$4 != "" { print $4 }' "$FRAMES" | sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }')
awk -v m="$period" 'BEGIN { exit !(m >= 15000 && m <= 25000) }' ||
  fail "recording: the median frame period should be about 20 ms (15-25), got $period us"
note "median period $period us"

echo "session: ok"
