#!/usr/bin/env bash
# Soak: lptservo in a real terminal (tmux, 80x43) for a long run, a key every
# 100 ms, its memory sampled as it goes, its pulses checked against the keys
# afterwards.
#
#   tests/soak/soak.sh [SECONDS [LPTSERVO [LPTSCOPE]]]
#   tests/soak/soak.sh --analyse DIR [LPTSCOPE]   (kept logs, checked again)
#
# SECONDS defaults to 600; the binaries default to build/lptservo and
# build/lptscope of this checkout (or $LPTSERVO and $LPTSCOPE). ctest runs a
# short form (tests/e2e/fault_soak_short_test.sh); the full ten minutes are
# run by hand. Exit status 0 when every check passes; the figures go to
# standard output either way.
#
# Keys. One every 100 ms, at random; after a lever key the next two leave
# the width alone (so that each press is followed by some 15 frames of its
# own). Every key the program knows is sent: v m h (lever), k (calibration),
# 1 2 3 + - (step size and trim; no-ops on the main screen), space (redraw,
# and accepting a calibration step); and many it does not: capitals (V M H K
# among them), the other digits, punctuation, F1-F12 and shifted F-keys,
# arrows and the editing keys (also with Ctrl, Shift, Alt), Alt with a
# letter, Ctrl with a letter (Ctrl-C, Ctrl-Z, Ctrl-S and Ctrl-Q included),
# Enter, Tab, Backspace, and UTF-8 letters. Esc is sent once, at the end.
#
# Calibration. A calibration started by k is kept well formed: the soak
# sends each of its three steps as a short, valid sequence (step size, a few
# + or -, space), with keys that calibration ignores mixed in between, and
# ends it with the space the result screen waits for. Step 1 goes 100-150
# passes below the centre, step 2 moves the centre by at most 5, step 3 goes
# 100-150 above (each also steps 100 up and back, so all three step sizes
# are used), so the deflection stays at least 95 passes, about as wide as
# the default one or wider, and the lever's three widths stay well apart.
# The soak does not predict widths in microseconds (the delay loop's speed
# is the program's own measurement); it checks the ordering, per
# calibration epoch (the stretch between two calibrations):
#   - each v, m or h pressed outside calibration owns the frames from the
#     third after it to the last one ended when the next key that can change
#     the width was sent (15 at most), and is judged by the second half of
#     them against the epoch's medians for left, centre and right, allowing
#     for what a busy machine does to busy-wait pulses (they only ever get
#     longer; see "pulses against keys" below): never shorter than its
#     position, longer in no more than one press or 1 % of them. Frames
#     outside their group are counted and reported, not failed;
#   - in each epoch the medians (of positions with three presses or more)
#     are ordered left < centre < right.
# Which frames follow which key comes from the recording itself: before each
# key the soak notes the recording's size, and the records before that point
# are the frames that had ended when the key was sent.
#
# Memory. VmRSS from /proc/PID/status every 5 s; the soak fails if it grows
# by more than 1 MiB after the warm-up (the first minute, or the first
# quarter of a shorter run). Reported: first, last, max, and the growth.
#
# End. After the last key (and the end of any calibration) an Esc: exit
# status 0, the recording ends with the signal low, the terminal given back.
set -u
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$repo/tests/e2e/fault_lib.sh"

KeyIntervalUs=100000
RssEveryKeys=50
RssGrowthLimitKb=1024

# ---- pulses against keys -------------------------------------------------
# A busy machine disturbs the pulses in two ways: it preempts the program (a
# pulse made longer by whatever time was taken), and it slows the delay loop
# down for a second or two at a time (every pulse longer by the same
# factor). It never makes them shorter, and it may hand a key over late. So
# a press is judged by the shortest pulse in the second half of its frames,
# set against the epoch's medians per position (nearest on a log scale):
# nearer to a position below its own is a fault; its own is right; nearer
# to one above, it is looked at again divided by how much slower the presses
# around it ran (within LocalMs, each against its own position's median),
# and if it is still above, it is counted as stretched: allowed for one
# press, or up to StretchedPercentMax of them. (So a fault that leaves the
# lever higher than asked in a few presses in a hundred would pass; one in
# more, or any that leaves it lower, would not.)
StretchedPercentMax=1
LocalMs=1500

# analyse_pulses DIR: reads DIR/keys.log and DIR/rec.log, writes its tables
# in DIR and sets presses, short_presses, stretched_presses, frames_checked,
# frames_outside, bad_order, epochs_checked.
analyse_pulses() {
  local d=$1
  "$FL_SCOPE" --csv "$d/rec.log" >"$d/frames.csv" || fl_fail "lptscope cannot read the recording"
  # For each key: the frames that had ended when it was sent (falling edges
  # in the records before its noted size; lptscope numbers frames the same
  # way).
  awk 'NR == FNR { if ($1 !~ /^#/) { n++; size[n] = $3; line[n] = $0 }; next }
       { while (k < n && size[k + 1] <= offset) { k++; print falls, line[k] }
         offset += length($0) + 1
         if ($2 == 0 && high) falls++
         high = ($2 != 0) }
       END { while (k < n) { k++; print falls, line[k] } }' "$d/keys.log" "$d/rec.log" >"$d/keys.frames"

  # The frames of each lever press: "epoch position frame high_us press
  # judged ms". A press's window starts 3 frames after it (the key is read
  # at the start of a pass, one or two frames on) and ends with the last
  # frame that had ended when the next key that can change the width was
  # sent, 15 frames on at most; the second half of it is judged.
  awk 'NR == FNR { if (FNR > 1) { split($0, c, ","); high[c[1]] = c[3]; last = c[1] }; next }
       { i = FNR; f[i] = $1; ms[i] = $3; role[i] = $6; epoch[i] = $7; m = i }
       END {
         for (i = 1; i <= m; i++) {
           if (role[i] != "L" && role[i] != "C" && role[i] != "R") continue
           start = f[i] + 3; stop = f[i] + 15
           for (j = i + 1; j <= m; j++)
             if (role[j] == "L" || role[j] == "C" || role[j] == "R" || role[j] == "K") {
               if (f[j] < stop) stop = f[j]
               break }
           if (stop > last) stop = last
           if (stop < start) continue
           judged = start + int((stop - start + 1) / 2)
           for (fr = start; fr <= stop; fr++)
             if (high[fr] != "") print epoch[i], role[i], fr, high[fr], i, (fr >= judged), ms[i]
         } }' "$d/frames.csv" "$d/keys.frames" >"$d/checked"

  # Each press by its shortest judged pulse: "epoch position min_us frames press ms".
  awk '$6 == 1 { k = $5; if (!(k in lo) || $4 < lo[k]) lo[k] = $4; n[k]++; e[k] = $1; p[k] = $2; t[k] = $7 }
       END { for (k in lo) print e[k], p[k], lo[k], n[k], k, t[k] }' "$d/checked" |
    sort -k5,5n >"$d/presses"

  # The median of those per epoch and position: "epoch position median presses".
  sort -k1,1n -k2,2 -k3,3g "$d/presses" |
    awk '{ key = $1 " " $2; v[key, ++n[key]] = $3 }
         END { for (key in n) { c = n[key]
                 med = (c % 2) ? v[key, (c + 1) / 2] : (v[key, c / 2] + v[key, c / 2 + 1]) / 2
                 print key, med, c } }' | sort -k1,1n -k2,2 >"$d/medians"

  # Each press (and, for the report, each frame) to the nearest median of
  # its epoch on a log scale. A press nearest to a position below its own is
  # short (a fault); above, stretched. In each epoch the medians of
  # positions with three presses or more are ordered L < C < R.
  read -r presses short_presses stretched_presses frames_checked frames_outside bad_order epochs_checked < <(
    awk -v local_ms=$LocalMs '
         function rank(q) { return index("LCR", q) }
         # Nearest of the references ref[q] (those with has[q]) on a log scale.
         function nearest(w,   p, q, dist, best, bestd) {
           best = ""
           for (p = 1; p <= 3; p++) {
             q = substr("LCR", p, 1)
             if (!has[q]) continue
             dist = log((w > 0.001 ? w : 0.001) / ref[q]); if (dist < 0) dist = -dist
             if (best == "" || dist < bestd) { best = q; bestd = dist } }
           return best }
         function epoch_refs(e,   p, q) {
           for (p = 1; p <= 3; p++) { q = substr("LCR", p, 1); has[q] = ((e, q) in med); ref[q] = med[e, q] } }
         function median(list, n,   i, j, x) {
           for (i = 2; i <= n; i++) { x = list[i]; for (j = i - 1; j >= 1 && list[j] > x; j--) list[j + 1] = list[j]; list[j + 1] = x }
           return (n % 2) ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2 }
         # How much slower than its epoch the machine ran around press i:
         # the median, over the other presses of its epoch within local_ms,
         # of each one over the epoch median of its position (1 if fewer than
         # two such presses).
         function local_factor(i,   j, n, list) {
           n = 0; split("", list)
           for (j = 1; j <= np; j++)
             if (j != i && pe[j] == pe[i] && pt[j] - pt[i] <= local_ms && pt[i] - pt[j] <= local_ms)
               list[++n] = pv[j] / med[pe[j], pp[j]]
           return n >= 2 ? median(list, n) : 1 }
         function ordered(e, a, b) {
           return !((e, a) in med) || !((e, b) in med) || cnt[e, a] < 3 || cnt[e, b] < 3 ||
                  med[e, a] < med[e, b] }
         FILENAME == ARGV[1] { med[$1, $2] = $3; cnt[$1, $2] = $4; ep[$1] = 1; next }
         FILENAME == ARGV[2] { np++; pe[np] = $1; pp[np] = $2; pv[np] = $3; pt[np] = $6; pl[np] = $0; next }
         FNR == 1 {
           for (i = 1; i <= np; i++) {
             presses++; epoch_refs(pe[i])
             # As recorded: shorter is a fault, its own position is right.
             q = nearest(pv[i])
             if (rank(q) < rank(pp[i])) { short++; print "short", pl[i] > "/dev/stderr"; continue }
             if (q == pp[i]) continue
             # Longer: right once the slowdown around it is taken out?
             q = nearest(pv[i] / local_factor(i))
             if (q != pp[i]) { stretched++; print "stretched", pl[i] > "/dev/stderr" } } }
         { frames++; epoch_refs($1); if (nearest($4) != $2) outside++ }
         END {
           for (e in ep) {
             epochs++
             if (!ordered(e, "L", "C")) disorder++
             if (!ordered(e, "C", "R")) disorder++
             if (!ordered(e, "L", "R")) disorder++ }
           print presses + 0, short + 0, stretched + 0, frames + 0, outside + 0, disorder + 0, epochs + 0 }' \
      "$d/medians" "$d/presses" "$d/checked" 2>"$d/misjudged")
}

report_pulses() {
  local d=$1
  echo "  lever presses judged: $presses; shorter than their position: $short_presses;" \
    "stretched beyond it by the machine: $stretched_presses"
  echo "  frames in the presses' windows: $frames_checked, outside their group" \
    "(stretched, or before a late key): $frames_outside"
  echo "  calibration epochs: $epochs_checked, with the widths out of order: $bad_order"
  # The first and the last epoch's widths.
  awk '{ e[NR] = $1; l[NR] = $0 } END { for (i = 1; i <= NR; i++) if (e[i] == e[1] || e[i] == e[NR]) {
         split(l[i], f, " "); printf "  epoch %d %s: median %.1f us over %d presses\n", f[1], f[2], f[3], f[4] } }' \
    "$d/medians"
  if [ -s "$d/misjudged" ]; then
    echo "  presses off their position (epoch position min_us frames press ms):"
    sed 's/^/    /' "$d/misjudged" | head -n 20
  fi
}

check_pulses() {
  [ "$presses" -ge 10 ] || fl_fail "only $presses lever presses could be judged"
  [ "$bad_order" = 0 ] || fl_fail "widths out of order left < centre < right in $bad_order cases: $(tr '\n' ';' <"$1/medians")"
  [ "$short_presses" = 0 ] || fl_fail "$short_presses lever presses came out shorter than their position"
  [ "$stretched_presses" -le 1 ] || [ $((100 * stretched_presses)) -le $((StretchedPercentMax * presses)) ] ||
    fl_fail "$stretched_presses of $presses lever presses came out longer than their position (more than one and $StretchedPercentMax %)"
}

# Kept logs looked at again: soak.sh --analyse DIR [LPTSCOPE].
if [ "${1:-}" = --analyse ]; then
  FL_SCOPE=$(realpath "${3:-${LPTSCOPE:-$repo/build/lptscope}}")
  analyse_pulses "$2"
  report_pulses "$2"
  check_pulses "$2"
  echo "soak pulses: ok"
  exit 0
fi

Seconds=${1:-600}
prog=${2:-${LPTSERVO:-$repo/build/lptservo}}
scope=${3:-${LPTSCOPE:-$repo/build/lptscope}}
WarmupSeconds=$((Seconds / 4 < 60 ? Seconds / 4 : 60))
fl_init "$prog" "$scope"

name=soak
dir=$(fl_dir $name)
fl_start $name
fl_wait_main $name
pid=$(fl_pid $name)
rec=$dir/rec.log
keys=$dir/keys.log
rss=$dir/rss.log
: >"$keys"
: >"$rss"

# ---- the keys ----------------------------------------------------------

# Keys the program ignores everywhere, as tmux key names ("L:" sends the
# rest literally).
ignored=()
for c in {A..Z}; do ignored+=("L:$c"); done
for c in 0 4 5 6 7 8 9; do ignored+=("L:$c"); done
for c in '!' '"' '#' '%' '&' '/' '(' ')' '=' '?' '*' ',' '.' ':' '_' '<' '>' '@' \
  '[' ']' '{' '}' '^' '~' "'" '|' '$' '\' '`'; do ignored+=("L:$c"); done
for n in {1..12}; do ignored+=("F$n"); done
for n in 1 5 9 12; do ignored+=("S-F$n"); done
for k in Up Down Left Right Home End PPage NPage IC DC BTab; do ignored+=("$k"); done
for k in C-Up C-Down C-Left C-Right S-Up S-Left M-Up M-Right C-Home C-End; do ignored+=("$k"); done
for c in {a..z}; do ignored+=("M-$c"); done
for c in {a..z}; do ignored+=("C-$c"); done
ignored+=(Enter Tab BSpace)
for c in å ä ö Å Ä Ö é ü ß ñ ø Ç; do ignored+=("L:$c"); done

# On the main screen these do nothing either (they act in calibration only).
main_noops=("L:1" "L:2" "L:3" "L:+" "L:-")
# In calibration the lever keys and k are ignored too.
calibration_ignored=("${ignored[@]}" "L:v" "L:m" "L:h" "L:k")

pick() { local -n list=$1; echo "${list[RANDOM % ${#list[@]}]}"; }

send() {
  local key=$1
  if [[ $key == L:* ]]; then
    fl_tmux send-keys -t $name -l -- "${key#L:}"
  else
    fl_tmux send-keys -t $name "$key"
  fi
}

# The calibration sequence as queued keys; sets queue.
queue=()
plan_calibration() {
  local n1=$((RANDOM % 6)) d=$((RANDOM % 11 - 5)) n3=$((RANDOM % 6)) i
  # Step 1 (min): 100 down, then 0-50 more in tens.
  queue=("L:3" "L:-" "L:+" "L:-" "L:2")
  for ((i = 0; i < n1; i++)); do queue+=("L:-"); done
  # Step 2 (centre): -5..+5 in ones.
  queue+=(Space "L:1")
  for ((i = 0; i < (d < 0 ? -d : d); i++)); do
    if [ $d -lt 0 ]; then queue+=("L:-"); else queue+=("L:+"); fi
  done
  # Step 3 (max): 100 up, then 0-50 more in tens; then the result screen.
  queue+=(Space "L:3" "L:+" "L:2")
  for ((i = 0; i < n3; i++)); do queue+=("L:+"); done
  queue+=("L:1" "L:+" "L:-" Space Space)
  local low=$((100 + 10 * n1 + d)) high=$((100 + 10 * n3 - d))
  calibration_plan="min -$((100 + 10 * n1)) centre $d max +$((100 + 10 * n3)) deflection $((low < high ? low : high))"
}

now_us() { local t=${EPOCHREALTIME/./}; echo $((10#$t)); }

sample_rss() {
  local line
  while read -r line; do
    if [[ $line == VmRSS:* ]]; then
      set -- $line
      echo "$((SECONDS - soak_start)) $2" >>"$rss"
      return
    fi
  done <"/proc/$pid/status"
}

# A failing soak keeps its logs for a look afterwards.
FL_ON_FAIL='kept=${TMPDIR:-/tmp}/lptservo-soak-$$; mkdir -p "$kept";
  cp "$dir"/*.log "$dir"/checked "$dir"/medians "$dir"/frames.csv "$dir"/err "$kept"/ 2>/dev/null;
  echo "logs kept in $kept" >&2'

soak_start=$SECONDS
start_us=$(now_us)
mode=main
quiet=0
epoch=0
count=0
calibrations=0
sample_rss
# One line per key: number, ms since start, recording size before it, mode,
# role (L C R lever; K calibration start; Q a calibration key; E the end of
# calibration; O no effect), epoch, key.
while :; do
  elapsed_us=$(($(now_us) - start_us))
  if [ $mode = main ] && [ $elapsed_us -ge $((Seconds * 1000000)) ]; then break; fi
  role=O
  if [ $mode = calibration ]; then
    if [ ${#queue[@]} -gt 0 ] && [ $((RANDOM % 3)) != 0 ]; then
      key=${queue[0]}
      queue=("${queue[@]:1}")
      role=Q
      if [ ${#queue[@]} -eq 0 ]; then role=E; fi
    else
      key=$(pick calibration_ignored)
    fi
  else
    r=$((RANDOM % 100))
    # After a lever key two keys that leave the width alone, so that every
    # press has some frames of its own to be judged by.
    if [ $quiet -gt 0 ]; then
      quiet=$((quiet - 1))
      r=$((30 + RANDOM % 70))
    fi
    if [ $r -lt 25 ]; then
      case $((RANDOM % 3)) in
        0) key=L:v role=L ;;
        1) key=L:m role=C ;;
        2) key=L:h role=R ;;
      esac
    elif [ $r -lt 26 ]; then
      key=L:k role=K
    elif [ $r -lt 30 ]; then
      key=Space
    elif [ $r -lt 40 ]; then
      key=$(pick main_noops)
    else
      key=$(pick ignored)
    fi
  fi
  size=$(fl_size "$rec")
  send "$key" || fl_fail "cannot send key $key"
  count=$((count + 1))
  echo "$count $((elapsed_us / 1000)) $size $mode $role $epoch $key" >>"$keys"
  case $role in L | C | R) quiet=2 ;; esac
  if [ $role = K ]; then
    mode=calibration
    calibrations=$((calibrations + 1))
    plan_calibration
    echo "# calibration $calibrations: $calibration_plan" >>"$keys"
  elif [ $role = E ]; then
    mode=main
    epoch=$((epoch + 1))
  fi
  if [ $((count % 10)) = 0 ] && fl_gone "$pid"; then
    fl_fail "the program ended during the soak after $count keys: $(cat "$dir/err")"
  fi
  [ $((count % RssEveryKeys)) = 0 ] && sample_rss
  # The next key on the 100 ms grid.
  wait_us=$((count * KeyIntervalUs - ($(now_us) - start_us)))
  if [ $wait_us -gt 0 ]; then sleep "$(printf '%d.%06d' $((wait_us / 1000000)) $((wait_us % 1000000)))"; fi
done
sample_rss
fl_keys $name Escape
status=$(fl_status $name 20)
[ "$status" = 0 ] || fl_fail "exit status $status after the final Esc ($(cat "$dir/err"))"
fl_check_ends_low "$rec" $name
fl_check_restored $name
[ ! -s "$dir/err" ] || fl_fail "stderr: $(cat "$dir/err")"

# ---- memory --------------------------------------------------------------
read -r rss_first rss_last rss_max rss_base rss_base_at rss_after_max < <(
  awk -v warm=$WarmupSeconds '
    NR == 1 { first = $2 }
    { last = $2; if ($2 > max) max = $2
      if ($1 >= warm && base == "") { base = $2; at = $1 }
      if (base != "" && $2 > after) after = $2 }
    END { if (base == "") { base = last; at = -1; after = last }
          print first, last, max, base, at, after }' "$rss")
rss_growth=$((rss_after_max - rss_base))

analyse_pulses "$dir"
frames_total=$(($(wc -l <"$dir/frames.csv") - 1))
echo "soak: $Seconds s, $count keys ($calibrations calibrations), $frames_total frames"
echo "  memory (VmRSS kB): first $rss_first, last $rss_last, max $rss_max;" \
  "after the ${WarmupSeconds} s warm-up: from $rss_base to at most $rss_after_max (+$rss_growth)"
report_pulses "$dir"
if [ -n "${SOAK_KEEP:-}" ]; then
  mkdir -p "$SOAK_KEEP" && cp "$dir"/*.log "$dir"/checked "$dir"/presses "$dir"/medians "$dir"/frames.csv "$SOAK_KEEP/"
  echo "  logs kept in $SOAK_KEEP"
fi

check_pulses "$dir"
[ "$rss_growth" -le $RssGrowthLimitKb ] || fl_fail "resident memory grew by $rss_growth kB after the warm-up"
echo "soak: ok"
