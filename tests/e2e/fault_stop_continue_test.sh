#!/usr/bin/env bash
# SIGSTOP, then SIGCONT, from outside. While the program is stopped its
# terminal is disturbed as a shell would leave it (stty sane, the primary
# screen back and cleared); after SIGCONT the program must be back in raw
# mode, the main screen repainted from the model, the pulses going and the
# keys answered. Two ways:
#   script  kill -STOP, stty sane and a cleared primary screen from outside,
#           kill -CONT
#   shell   an interactive bash takes the terminal back when its job stops
#           (its own modes, its prompt); `fg` gives it back and continues it
# Usage: bash fault_stop_continue_test.sh <path-to-lptservo> <path-to-lptscope>
source "$(dirname "$0")/fault_lib.sh"
fl_init "$@"

state() { sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null; }
is_stopped() { [ "$(state "$1")" = T ]; }
is_running() { local s; s=$(state "$1"); [ "$s" = R ] || [ "$s" = S ]; }
lever_screen_is() { [ "$(fl_screen "$1")" = "$2" ]; }
# fl_wait on a screen that must come to equal a golden one.
wait_lever() {
  fl_wait "$1 to show $3" 10 lever_screen_is "$1" "$2"
}
pulses_go_on() {
  local rec=$1 n
  n=$(fl_records "$rec")
  fl_wait_records "$rec" $((n + 10)) 10
}

fl_start script
fl_start_shell shell
for name in script shell; do fl_wait_main "$name"; done

# The screens of the three lever positions, as references.
fl_keys script h
fl_wait "script: the lever to the right" 10 eval '! fl_screen_has script "| | ---."'
sleep 0.3
right=$(fl_screen script)
fl_keys script v
fl_wait "script: the lever to the left" 10 eval '[ "$(fl_screen script)" != "$right" ] && ! fl_screen_has script "| | ---."'
sleep 0.3
left=$(fl_screen script)
fl_keys script m
fl_wait "script: the lever in the middle" 10 fl_screen_has script "| | ---."
sleep 0.3
middle=$(fl_screen script)
[ "$left" != "$right" ] && [ "$left" != "$middle" ] || fl_fail "script: the lever screens do not differ"

# --- script: stopped, the terminal disturbed from outside, continued ---------
pid=$(fl_pid script)
tty=$(fl_tty script)
rec=$(fl_dir script)/rec.log
fl_is_raw "$tty" || fl_fail "script: the terminal is not raw while running"
kill -STOP "$pid"
fl_wait "script: the program to stop" 10 is_stopped "$pid"
stty -F "$tty" sane || fl_fail "script: stty sane on $tty"
printf '\033[?1049l\033[?25h\033[H\033[2Jshell was here\r\n' >"$tty"
fl_wait "script: the disturbance to show" 10 fl_screen_has script "shell was here"
! fl_is_raw "$tty" || fl_fail "script: stty sane did not take"
n=$(fl_records "$rec")
sleep 0.5
[ "$(fl_records "$rec")" -eq "$n" ] || fl_fail "script: pulses went on while stopped"
kill -CONT "$pid"
fl_wait "script: raw mode again after SIGCONT" 10 fl_is_raw "$tty"
wait_lever script "$middle" "the main screen repainted after SIGCONT"
[ "$(fl_flag script '#{alternate_on}')" = 1 ] || fl_fail "script: not on the alternate screen after SIGCONT"
[ "$(fl_flag script '#{cursor_flag}')" = 0 ] || fl_fail "script: cursor shown after SIGCONT"
pulses_go_on "$rec"
fl_keys script v
wait_lever script "$left" "the lever to the left after SIGCONT"
fl_keys script Escape
[ "$(fl_status script)" = 0 ] || fl_fail "script: exit status $(cat "$(fl_dir script)/status") after Esc"
fl_check_ends_low "$rec" script
fl_check_restored script

# --- shell: job control ----------------------------------------------------
pid=$(fl_pid shell)
tty=$(fl_tty shell)
rec=$(fl_dir shell)/rec.log
kill -STOP "$pid"
fl_wait "shell: the program to stop" 10 is_stopped "$pid"
fl_wait_screen shell Stopped
fl_keys shell fg Enter
fl_wait "shell: the program to run again" 10 is_running "$pid"
fl_wait "shell: raw mode again after fg" 10 fl_is_raw "$tty"
wait_lever shell "$middle" "the main screen repainted after fg"
pulses_go_on "$rec"
fl_keys shell h
wait_lever shell "$right" "the lever to the right after fg"
fl_keys shell Escape
fl_wait "shell: the program to end" 10 fl_gone "$pid"
fl_text shell 'echo $? >status; stty -g >stty.after; stty -a >stty.after.all'
fl_keys shell Enter
[ "$(fl_status shell)" = 0 ] || fl_fail "shell: exit status $(cat "$(fl_dir shell)/status") after Esc"
fl_check_ends_low "$rec" shell
fl_check_restored shell
echo "fault stop/continue: ok ($((SECONDS - FL_STARTED_AT)) s)"
