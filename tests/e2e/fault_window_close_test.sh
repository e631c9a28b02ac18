#!/usr/bin/env bash
# The terminal window closed under the running program (tmux kill-window):
# the program must be gone within a few seconds with the recording ending in
# 0, never left running on a dead terminal. Three ways the window's shell
# can be:
#   shell   an interactive bash with the program as its foreground job
#           (SIGHUP reaches the program through the shell)
#   script  a non-interactive script (the script dies of SIGHUP, the kernel
#           then hangs up the program's process group)
#   nohup   a script that ignores SIGHUP, so no SIGHUP reaches the program:
#           it must notice the hung-up terminal itself and end with 129
#           (128 + SIGHUP), which the surviving script records
# Usage: bash fault_window_close_test.sh <path-to-lptservo> <path-to-lptscope>
source "$(dirname "$0")/fault_lib.sh"
fl_init "$@"

fl_start_shell shell
fl_start script
FL_NOHUP=1 fl_start nohup

runs=(shell script nohup)
declare -A pid
for name in "${runs[@]}"; do
  fl_wait_main "$name"
  pid[$name]=$(fl_pid "$name")
  fl_keys "$name" v
done
for name in "${runs[@]}"; do
  rec=$(fl_dir "$name")/rec.log
  fl_wait_records "$rec" $(($(fl_records "$rec") + 10))
done

for name in "${runs[@]}"; do
  fl_random_sleep 50
  fl_tmux kill-window -t "$name:0" || fl_fail "$name: cannot close the window"
done
for name in "${runs[@]}"; do
  fl_wait "$name: the program (pid ${pid[$name]}) to end after its window closed" 10 \
    fl_gone "${pid[$name]}"
  fl_check_ends_low "$(fl_dir "$name")/rec.log" "$name"
done

fl_wait "nohup: the exit status" 10 test -s "$(fl_dir nohup)/status"
status=$(cat "$(fl_dir nohup)/status")
[ "$status" = 129 ] || fl_fail "nohup: exit status $status after the terminal hung up, expected 129"
grep -q '^lptservo: standard input: the terminal hung up$' "$(fl_dir nohup)/err" ||
  fl_fail "nohup: no report of the hang-up on stderr: $(cat "$(fl_dir nohup)/err")"
echo "fault window close: ok ($((SECONDS - FL_STARTED_AT)) s)"
