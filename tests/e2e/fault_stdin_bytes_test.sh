#!/usr/bin/env bash
# Random bytes on redirected standard input: a thousand from /dev/urandom,
# then every byte value once. Each byte is one key for one pass, so the
# random ones also reach calibration (k), trim it with + and - in all three
# step sizes and accept its steps with spaces. Esc (27) ends the program, so
# it is left out of the random part; two runs side by side:
#   file      standard output a file; every value but 27, then the end of
#             input: exit status 0 there
#   terminal  standard output the terminal; the same, then 27 as the last
#             byte: exit status 0 at that Esc, the terminal given back
# Both: no crash, the recording ends with the signal low and holds nothing
# but 0 and 1, and the bytes really drove passes (frames for at least a
# quarter of them).
# Usage: bash fault_stdin_bytes_test.sh <path-to-lptservo> <path-to-lptscope>
source "$(dirname "$0")/fault_lib.sh"
fl_init "$@"

RandomBytes=1000

every_value_but_esc() {
  local i
  for i in $(seq 0 255); do
    [ $i -eq 27 ] || printf "\\$(printf %03o $i)"
  done
}

for name in file terminal; do
  dir=$(fl_dir $name)
  mkdir -p "$dir"
  head -c $((RandomBytes * 3)) /dev/urandom | tr -d '\033' | head -c $RandomBytes >"$dir/in.bin"
  every_value_but_esc >>"$dir/in.bin"
done
printf '\033' >>"$(fl_dir terminal)/in.bin"
[ "$(od -An -v -tu1 "$(fl_dir file)/in.bin" | tr -s ' ' '\n' | grep -c '^[0-9]' )" -eq $((RandomBytes + 255)) ] ||
  fl_fail "the input is not $((RandomBytes + 255)) bytes"
[ "$(od -An -v -tu1 "$(fl_dir terminal)/in.bin" | tr -s ' ' '\n' | grep '^[0-9]' | sort -un | wc -l)" -eq 256 ] ||
  fl_fail "the terminal run's input does not hold every byte value"
# A failing run's input is kept for a rerun.
FL_ON_FAIL='for n in file terminal; do cp "$(fl_dir $n)/in.bin" "${TMPDIR:-/tmp}/lptservo-stdin-$n-$$.bin"; done;
  echo "inputs kept in ${TMPDIR:-/tmp}/lptservo-stdin-{file,terminal}-$$.bin" >&2'

FL_STDIN=$(fl_dir file)/in.bin FL_STDOUT=$(fl_dir file)/out fl_start file
FL_STDIN=$(fl_dir terminal)/in.bin fl_start terminal

for name in file terminal; do
  dir=$(fl_dir $name)
  # About 20 ms a byte: some 30 s; the deadline allows a loaded machine.
  status=$(fl_status $name 150)
  [ "$status" = 0 ] || fl_fail "$name: exit status $status ($(cat "$dir/err"))"
  [ ! -s "$dir/err" ] || fl_fail "$name: stderr: $(cat "$dir/err")"
  fl_check_ends_low "$dir/rec.log" "$name"
  report=$("$FL_SCOPE" "$dir/rec.log") || fl_fail "$name: lptscope cannot read the recording"
  grep -qE '^  other bytes +none$' <<<"$report" || fl_fail "$name: bytes other than 0 and 1: $report"
  frames=$(sed -n 's/^  frames *\([0-9]*\)$/\1/p' <<<"$report")
  bytes=$(stat -c %s "$dir/in.bin")
  [ "${frames:-0}" -ge $((bytes / 4)) ] || fl_fail "$name: only ${frames:-0} frames for $bytes bytes"
  fl_note "$name: $bytes bytes, $frames frames"
done
grep -q Servostyrning "$(fl_dir file)/out" || fl_fail "file: no main screen in the output"
fl_check_restored terminal
echo "fault stdin bytes: ok ($((SECONDS - FL_STARTED_AT)) s)"
