#!/usr/bin/env bash
# Standard output that stops taking what the program writes, with the
# keyboard on the terminal:
#   pipe   a pipe whose reader has exited: the next key that draws gets
#          EPIPE (SIGPIPE is ignored)
#   full   /dev/full from the start: the first text gets ENOSPC
#   disk   a file on a tiny tmpfs that fills up while the program runs
#          (only where a private mount namespace can be made; skipped if not)
# Each must end cleanly: one message on stderr naming standard output and
# the reason, exit status 1, the signal low (recording ends in 0), the
# terminal's modes back; never a hang.
# Usage: bash fault_stdout_test.sh <path-to-lptservo> <path-to-lptscope>
source "$(dirname "$0")/fault_lib.sh"
fl_init "$@"

# The stream form of the main screen has arrived: the lever's base line.
has_lever() { grep -qF -- '`-----------' "$1" 2>/dev/null; }

expect_output_failure() {
  local name=$1 reason=$2 dir
  dir=$(fl_dir "$name")
  local status
  status=$(fl_status "$name" 20)
  [ "$status" = 1 ] || fl_fail "$name: exit status $status, expected 1 ($(cat "$dir/err"))"
  [ "$(cat "$dir/err")" = "lptservo: standard output: $reason" ] ||
    fl_fail "$name: stderr is '$(cat "$dir/err")', expected 'lptservo: standard output: $reason'"
  fl_check_restored "$name"
}

# --- pipe: the reader goes away while the servo runs --------------------
FL_READER=1 fl_start pipe
dir=$(fl_dir pipe)
fl_wait "pipe: the main screen in the pipe" 30 has_lever "$dir/out"
fl_wait_records "$dir/rec.log" 20
reader=$(cat "$dir/reader.pid")
kill "$reader"
fl_wait "pipe: the reader to exit" 10 fl_gone "$reader"
fl_gone "$(fl_pid pipe)" && fl_fail "pipe: the program ended before writing to the closed pipe"
fl_keys pipe v
expect_output_failure pipe "Broken pipe"
fl_check_ends_low "$dir/rec.log" pipe
[ "$(fl_records "$dir/rec.log")" -gt 20 ] || fl_fail "pipe: no pulses before the failure"

# --- full: /dev/full from the first text on --------------------------------
FL_STDOUT=/dev/full fl_start full
expect_output_failure full "No space left on device"
fl_check_ends_low "$(fl_dir full)/rec.log" full empty-ok

# --- disk: a tmpfs of two pages; the screen's file fills the second ---------
dir=$(fl_dir disk)
mkdir -p "$dir/mnt"
if unshare -m --propagation private true 2>/dev/null &&
  unshare -m --propagation private mount -t tmpfs -o size=8k tmpfs "$dir/mnt" 2>/dev/null; then
  # The mount lives in the program's own namespace; from here its files
  # are reached through /proc/<pid>/root.
  FL_PREFIX="unshare -m --propagation private sh -c 'mount -t tmpfs -o size=8k tmpfs mnt && exec \"\$@\" >mnt/screen' mount-then" \
    fl_start disk
  pid=$(fl_pid disk)
  inside=/proc/$pid/root$dir/mnt
  fl_wait_records "$dir/rec.log" 20 30
  fl_wait "disk: the main screen in the file" 10 has_lever "$inside/screen"
  # The rest of the tmpfs taken: the screen's file may still grow inside its
  # first page, then a write finds no space.
  dd if=/dev/zero of="$inside/fill" bs=1024 count=64 2>/dev/null
  [ "$(stat -f -c %a "$inside")" = 0 ] || fl_fail "disk: the tmpfs is not full"
  # A space redraws the main screen: a few hundred bytes each.
  for _ in $(seq 60); do
    fl_has_status disk && break
    fl_keys disk Space
    sleep 0.1
  done
  expect_output_failure disk "No space left on device"
  fl_check_ends_low "$dir/rec.log" disk
else
  echo "  disk: skipped (no private mount namespace with a tmpfs here)" >&2
fi
echo "fault stdout: ok ($((SECONDS - FL_STARTED_AT)) s)"
