#!/usr/bin/env bash
# The terminal shrunk below 80x43 and grown back while the program runs
# (tmux resize-window, a second pane split off and closed again, a burst of
# random sizes), and grown larger than 80x43: no crash, keys still answered while too small, and once the window
# is 80x43 again the screen is exactly what the model holds (the screen that
# the same lever position showed before), the pulses going all along.
# Usage: bash fault_resize_test.sh <path-to-lptservo> <path-to-lptscope>
source "$(dirname "$0")/fault_lib.sh"
fl_init "$@"

name=resize
fl_start "$name"
fl_wait_main "$name"
pid=$(fl_pid "$name")
rec=$(fl_dir "$name")/rec.log

screen_is() { [ "$(fl_screen "$name")" = "$1" ]; }
screen_changes_from() { [ "$(fl_screen "$name")" != "$1" ]; }
size_is() { [ "$(fl_flag "$name" '#{window_width}x#{window_height}')" = "$1" ]; }
resize() {
  fl_tmux resize-window -t "$name" -x "$1" -y "$2" || fl_fail "cannot resize to $1x$2"
  fl_wait "the window to be $1x$2" 10 size_is "$1x$2"
}
alive() { fl_gone "$pid" && fl_fail "the program ended ($(cat "$(fl_dir "$name")/err"))"; return 0; }
pulses_go_on() {
  local n
  n=$(fl_records "$rec")
  fl_wait_records "$rec" $((n + 10)) 10
}

# References at 80x43: the lever left and right.
middle=$(fl_screen "$name")
fl_keys "$name" v
fl_wait "the lever to move left" 10 screen_changes_from "$middle"
sleep 0.3
left=$(fl_screen "$name")
fl_keys "$name" h
fl_wait "the lever to move right" 10 screen_changes_from "$left"
sleep 0.3
right=$(fl_screen "$name")

# Too small in both ways, then in each alone; a key while small moves the
# lever in the model, and the screen shows it once the window is back.
for size in "60 30" "80 42" "79 43" "20 5"; do
  resize $size
  fl_keys "$name" v
  sleep 0.3
  alive
  pulses_go_on
  resize 80 43
  fl_wait "the screen repainted (lever left) after $size" 10 screen_is "$left"
  fl_keys "$name" h
  fl_wait "the lever right after $size" 10 screen_is "$right"
done

# The pane shrunk inside its window (a second pane split off below, and
# then closed), with a key while it is small.
pane_rows_are() { [ "$(fl_flag "$name:0.0" '#{pane_height}')" = "$1" ]; }
fl_tmux split-window -d -v -t "$name:0.0" "sleep 100000" || fl_fail "cannot split the window"
fl_wait "the pane to shrink" 10 eval '! pane_rows_are 43'
fl_keys "$name:0.0" v
sleep 0.3
alive
fl_tmux kill-pane -t "$name:0.1" || fl_fail "cannot close the second pane"
fl_wait "the pane to grow back" 10 pane_rows_are 43
fl_wait "the screen repainted (lever left) after the split" 10 screen_is "$left"
fl_keys "$name" h
fl_wait "the lever right after the split" 10 screen_is "$right"

# Larger than 80x43: the 80x43 cells at the top left, blank beyond.
resize 100 50
fl_keys "$name" v
sleep 0.3
big=$(fl_screen "$name")
[ "$(head -n 43 <<<"$big" | cut -c1-80 | sed 's/ *$//')" = "$(sed 's/ *$//' <<<"$left")" ] ||
  fl_fail "at 100x50 the top left 80x43 is not the screen"
[ -z "$(tail -n +44 <<<"$big" | tr -d ' \n')" ] || fl_fail "at 100x50 there is garbage below row 43"
resize 80 43
fl_wait "the screen at 80x43 after 100x50" 10 screen_is "$left"

# A burst of resizes, too small and large, without waiting for each.
for _ in $(seq 30); do
  fl_tmux resize-window -t "$name" -x $((10 + RANDOM % 100)) -y $((3 + RANDOM % 50))
  fl_random_sleep 30
done
fl_keys "$name" h
resize 80 43
fl_wait "the screen repainted after a burst of resizes" 10 screen_is "$right"
alive
pulses_go_on

fl_keys "$name" Escape
status=$(fl_status "$name")
[ "$status" = 0 ] || fl_fail "exit status $status after Esc ($(cat "$(fl_dir "$name")/err"))"
fl_check_ends_low "$rec" "$name"
fl_check_restored "$name"
echo "fault resize: ok ($((SECONDS - FL_STARTED_AT)) s)"
