#!/usr/bin/env bash
# The recording port virtual:FILE where FILE does not take the records:
#   devfull  virtual:/dev/full, every write fails with ENOSPC
#   proc     virtual:/proc/version: root may open it but every write fails
#            (EIO); anyone else is refused at the start
#   missing  a path under a directory that does not exist: refused at start
#   tmpfs    a tmpfs of one page that fills up while the servo runs (only
#            where a private mount namespace can be made; skipped if not)
# A servo that runs must keep running and answering keys (never stall on the
# file), end with status 0 after Esc, and report the records it could not
# write on stderr once the terminal is given back (the note must be on the
# primary screen after the run). A refused start must come before the
# terminal is touched: one line naming the port and the reason, status 255.
# Usage: bash fault_port_file_test.sh <path-to-lptservo> <path-to-lptscope>
source "$(dirname "$0")/fault_lib.sh"
fl_init "$@"

lever_right() { ! fl_screen_has "$1" "| | ---."; }

# The servo runs on a port file that fails; $2 is the reason's text.
expect_counted() {
  local name=$1 reason=$2 dir status note
  dir=$(fl_dir "$name")
  fl_wait_main "$name"
  # Pulses for a few seconds, so that there are records to lose, while the
  # keys are still answered.
  sleep 2
  fl_keys "$name" h
  fl_wait "$name: the lever to the right (keys answered)" 10 lever_right "$name"
  sleep 1
  fl_keys "$name" Escape
  status=$(fl_status "$name")
  [ "$status" = 0 ] || fl_fail "$name: exit status $status after Esc"
  fl_check_restored "$name"
  # On the primary screen, after the restore: the count and the reason.
  note=$(fl_screen "$name" | tr -d '\n' | grep -o "lptservo: virtual:[^:]*: [0-9]* records not written: $reason")
  [ -n "$note" ] || fl_fail "$name: no note of the lost records on the screen after the run: $(fl_screen "$name")"
  local count=${note#*: *: }
  count=${count%% *}
  # At least two records a frame over some three seconds of pulses.
  [ "$count" -ge 100 ] || fl_fail "$name: only $count records counted as lost: $note"
  fl_note "$name: $note"
}

expect_refused() {
  local name=$1 port=$2 reason=$3 dir status
  dir=$(fl_dir "$name")
  status=$(fl_status "$name" 10)
  [ "$status" = 255 ] || fl_fail "$name: exit status $status for $port, expected 255"
  grep -qxF "lptservo: cannot open $port for recording: $reason (LPTSERVO_PORT: a ppdev device such as /dev/parport0, a hexadecimal I/O address such as 0x378, virtual, or virtual:FILE)" "$dir/err" ||
    fl_fail "$name: message '$(cat "$dir/err")'"
  [ "$(wc -l <"$dir/err")" = 1 ] || fl_fail "$name: more than one line on stderr"
  fl_check_restored "$name"
  fl_screen_has "$name" Servostyrning && fl_fail "$name: the screen was drawn before the refusal"
  return 0
}

FL_PORT=virtual:/dev/full FL_STDERR=tty fl_start devfull
FL_PORT=virtual:/proc/version FL_STDERR=tty fl_start proc
missing=$FL_TMP/no-such-dir/rec.log
FL_PORT=virtual:$missing fl_start missing
dir=$(fl_dir tmpfs)
mkdir -p "$dir/mnt"
tmpfs=0
if unshare -m --propagation private mount -t tmpfs -o size=4k tmpfs "$dir/mnt" 2>/dev/null; then
  tmpfs=1
  # The mount lives in the program's own namespace; from here its files are
  # reached through /proc/<pid>/root.
  FL_PREFIX="unshare -m --propagation private sh -c 'mount -t tmpfs -o size=4k tmpfs mnt && exec \"\$@\"' mount-then" \
    FL_PORT=virtual:mnt/rec.log FL_STDERR=tty fl_start tmpfs
fi

expect_refused missing "virtual:$missing" "No such file or directory"
expect_counted devfull "No space left on device"
if [ "$(id -u)" = 0 ]; then
  expect_counted proc "Input/output error"
else
  FL_PORT=virtual:/proc/version fl_start proc-refused
  expect_refused proc-refused virtual:/proc/version "Permission denied"
fi
if [ $tmpfs = 1 ]; then
  pid=$(fl_pid tmpfs)
  inside=/proc/$pid/root$dir/mnt
  full() { [ "$(stat -c %s "$inside/rec.log" 2>/dev/null || echo 0)" -ge 4000 ]; }
  fl_wait "tmpfs: the recording to fill its tmpfs" 30 full
  expect_counted tmpfs "No space left on device"
else
  echo "  tmpfs: skipped (no private mount namespace with a tmpfs here)" >&2
fi
echo "fault port file: ok ($((SECONDS - FL_STARTED_AT)) s)"
