#!/usr/bin/env bash
# Terminating signals from another process: SIGTERM, SIGHUP, SIGINT and
# SIGQUIT, sent at random moments: in the start-up (delay measurement and
# pause), on the main screen, and in calibration with a pulse trimmed long
# (grown to some 45 ms high in a frame of 65 ms), so that many of them land
# inside a pulse. Every run must end with exit status 128 + N, the
# recording's last byte 0 (or no record at all in the start-up), and the
# terminal as it was found: same stty -g in the pane's shell, cursor shown,
# primary screen back.
# Usage: bash fault_signals_test.sh <path-to-lptservo> <path-to-lptscope>
source "$(dirname "$0")/fault_lib.sh"
fl_init "$@"

signals=(TERM HUP INT QUIT)
declare -A number=([TERM]=15 [HUP]=1 [INT]=2 [QUIT]=3)

# The high time (us) of every complete frame but the last, and of the last.
widths() { "$FL_SCOPE" --csv "$1" | awk -F, 'NR > 1 { print $3 }'; }

# Is the last frame's high time shorter than the one before: the signal cut
# that pulse? (While the point grows each pulse is about 2 % longer than the
# one before; a delay loop stretched by the scheduler only gets longer.)
cut_short() {
  widths "$1" | tail -n 2 | awk 'NR == 1 { prev = $1 } NR == 2 { exit !($1 < 0.95 * prev) }'
}

# A long pulse is on: the latest complete frame is high 2.5 times as long as
# it is low (the point is 44 or more steps up).
long_pulse() {
  "$FL_SCOPE" --csv "$1" 2>/dev/null |
    awk -F, 'NR > 1 && $4 != "" { h = $3; p = $4 } END { exit !(p > 0 && h >= 2.5 * (p - h)) }'
}

alternate() { [ "$(fl_flag "$1" '#{alternate_on}')" = 1 ]; }

# Runs side by side in three rounds; each run is a kind and a signal:
#   startup      during the delay measurement or the pause after it (the
#                screen taken over, no frame out yet)
#   main         on the main screen, lever to the right
#   calibration  step 1 of calibration, step size 100, fifty times +: the
#                point (and the pulse) grows to the centre plus 5000 passes
rounds=("startup main" "calibration calibration" "calibration")
cuts=0
long_runs=0
for round in "${rounds[@]}"; do
  names=()
  declare -A kind=() signal=()
  for k in $round; do
    for sig in "${signals[@]}"; do
      name=$sig-$k-${#names[@]}-$RANDOM
      names+=("$name")
      kind[$name]=$k
      signal[$name]=$sig
      fl_start "$name"
    done
  done
  for name in "${names[@]}"; do
    if [ "${kind[$name]}" = startup ]; then
      fl_wait "$name: the screen taken over" 20 alternate "$name"
    else
      fl_wait_main "$name"
    fi
  done
  for name in "${names[@]}"; do
    case ${kind[$name]} in
      main) fl_keys "$name" h ;;
      calibration)
        fl_keys "$name" k 3
        fl_text "$name" "$(printf '+%.0s' {1..50})"
        ;;
    esac
  done
  for name in "${names[@]}"; do
    rec=$(fl_dir "$name")/rec.log
    case ${kind[$name]} in
      main) fl_wait_records "$rec" $(($(fl_records "$rec") + 20)) ;;
      calibration)
        fl_wait_screen "$name" "steg 1"
        fl_wait "$name: a long pulse" 30 long_pulse "$rec"
        ;;
    esac
  done
  # Each signal at its own random moment.
  for name in "${names[@]}"; do
    if [ "${kind[$name]}" = startup ]; then fl_random_sleep 400; else fl_random_sleep 150; fi
    kill -s "${signal[$name]}" "$(fl_pid "$name")"
  done
  for name in "${names[@]}"; do
    sig=${signal[$name]}
    want=$((128 + ${number[$sig]}))
    got=$(fl_status "$name")
    [ "$got" = "$want" ] || fl_fail "$name: SIG$sig gave exit status $got, expected $want ($(cat "$(fl_dir "$name")/err"))"
    rec=$(fl_dir "$name")/rec.log
    if [ "${kind[$name]}" = startup ]; then
      fl_check_ends_low "$rec" "$name (SIG$sig)" empty-ok
    else
      fl_check_ends_low "$rec" "$name (SIG$sig)"
    fi
    fl_check_restored "$name" "$name (SIG$sig)"
    if [ "${kind[$name]}" = calibration ]; then
      long_runs=$((long_runs + 1))
      if cut_short "$rec"; then cuts=$((cuts + 1)); fi
    fi
  done
  unset kind signal
done

# A signal lands inside the long pulse (and is seen to cut it) about 65 % of
# the time; that none of twelve runs did would mean the pulses were not long
# or the signal did not end them.
[ $cuts -gt 0 ] || fl_fail "none of $long_runs signals in calibration landed inside a pulse"
echo "fault signals: ok ($cuts of $long_runs signals in calibration cut a pulse short; $((SECONDS - FL_STARTED_AT)) s)"
