# Shared helpers of the end-to-end tests, sourced by each tests/e2e/*_test.sh.
#
# Every script gets its own tmux server (socket lptservo-<pid>-<name>, no
# configuration file) and its own temporary folder, both removed on exit, so
# that scripts can run side by side. lptservo runs from an interactive bash in
# a pane of a chosen size; keys go in with send-keys, screens come back with
# capture-pane, and every wait is a poll with a deadline that fails with what
# was expected and what was seen.
#
# Inside the pane's shell:
#   $P, $S   lptservo and lptscope
#   $D       the script's temporary folder (LPTSERVO_PORT=virtual:$D/rec.log)
#   pre      records `stty -g` in $D/stty.before and prints "before run N"
#   post     records `stty -g` in $D/stty.after, then the status of the
#            command before it in $D/status (written last, by rename)
# so a run is typed as:  pre; $P; post
#
# Usage:  . "$(dirname "$0")/lib.sh"; e2eInit NAME "$@"
# With E2E_KEEP=DIR in the environment a failing script copies its files
# (recordings, outputs) to DIR.

set -u

E2E_DEADLINE_S=20     # longest wait for anything
E2E_POLL_S=0.05
PROMPT='e2e$ '

fail() {
  echo "FAIL [$E2E_NAME]: $*" >&2
  if [ -n "${E2E_SOCK:-}" ] && tm has-session 2>/dev/null; then
    echo "--- pane (alternate_on=$(paneFlag alternate_on) cursor_flag=$(paneFlag cursor_flag)" \
         "command=$(paneFlag pane_current_command)):" >&2
    screen | sed 's/^/| /' >&2
  fi
  # E2E_KEEP=DIR keeps the run's files (recordings, outputs) for a look.
  if [ -n "${E2E_KEEP:-}" ] && [ -n "${E2E_TMP:-}" ]; then
    mkdir -p "$E2E_KEEP" && cp -r "$E2E_TMP" "$E2E_KEEP/$E2E_NAME.$$" &&
      echo "--- files kept in $E2E_KEEP/$E2E_NAME.$$" >&2
  fi
  exit 1
}

note() { echo "[$E2E_NAME] $*"; }

# e2eInit NAME PROG SCOPE: the names, the temporary folder and the clean-up.
e2eInit() {
  E2E_NAME=$1
  [ $# -ge 3 ] || { echo "usage: bash ${E2E_NAME}_test.sh <lptservo> <lptscope>" >&2; exit 2; }
  PROG=$(realpath "$2")
  SCOPE=$(realpath "$3")
  [ -x "$PROG" ] || { echo "FAIL [$E2E_NAME]: no program at $2" >&2; exit 1; }
  [ -x "$SCOPE" ] || { echo "FAIL [$E2E_NAME]: no lptscope at $3" >&2; exit 1; }
  command -v tmux >/dev/null || { echo "FAIL [$E2E_NAME]: tmux is not installed" >&2; exit 1; }
  E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/lptservo-e2e-$E2E_NAME.XXXXXX")
  E2E_SOCK=lptservo-$$-$E2E_NAME
  E2E_RUNS=0
  trap e2eCleanUp EXIT
  trap 'exit 130' INT TERM HUP
  # tmux and everything it starts see one plain UTF-8 locale.
  unset LC_ALL LC_CTYPE TMUX
  export LANG=C.UTF-8
}

e2eCleanUp() {
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  # tmux leaves its socket file behind.
  [ -n "${E2E_SOCK_PATH:-}" ] && rm -f "$E2E_SOCK_PATH"
  rm -rf "$E2E_TMP"
}

tm() { tmux -L "$E2E_SOCK" -f /dev/null "$@"; }

# waitFor DESCRIPTION COMMAND...: polls COMMAND until it succeeds; fails after
# the deadline with DESCRIPTION.
waitFor() {
  local what=$1
  shift
  local end=$((SECONDS + E2E_DEADLINE_S))
  until "$@"; do
    [ $SECONDS -lt $end ] || fail "timed out after ${E2E_DEADLINE_S}s waiting for $what"
    sleep $E2E_POLL_S
  done
}

# ---- the pane ---------------------------------------------------------------

# startShell WIDTH HEIGHT: a new session of that size running an interactive
# bash with a clean environment; returns when its prompt is shown.
startShell() {
  local width=$1 height=$2
  cat >"$E2E_TMP/shellrc" <<EOF
PS1='$PROMPT'
HISTFILE=
P='$PROG'
S='$SCOPE'
D='$E2E_TMP'
RUN=0
pre() { stty -g >"\$D/stty.before"; RUN=\$((RUN + 1)); echo "before run \$RUN"; }
post() {
  local s=\$?
  stty -g >"\$D/stty.after"
  echo "\$s" >"\$D/status.new"
  mv "\$D/status.new" "\$D/status"
}
EOF
  # TERM stays what tmux gives the pane; the rest of the environment is fixed.
  tm new-session -d -x "$width" -y "$height" -s e2e \
    "exec env -i TERM=\"\$TERM\" PATH='$PATH' HOME='$E2E_TMP' LANG=C.UTF-8 TZ=UTC \
LPTSERVO_PORT='virtual:$E2E_TMP/rec.log' bash --rcfile '$E2E_TMP/shellrc' --noprofile -i" ||
    fail "tmux could not start a session"
  E2E_SOCK_PATH=$(tm display -p '#{socket_path}')
  tm set-option -g status off >/dev/null
  tm set-option -g remain-on-exit on >/dev/null
  local size
  size=$(tm display -p '#{pane_width}x#{pane_height}')
  [ "$size" = "${width}x${height}" ] || fail "pane size: expected ${width}x${height}, got $size"
  waitFor "the shell's prompt" promptShown
}

promptShown() { [ "$(lastLine)" = "${PROMPT% }" ] || [ "$(lastLine)" = "$PROMPT" ]; }

# The pane's visible rows (trailing blanks trimmed by tmux).
screen() { tm capture-pane -p; }
row() { screen | sed -n "${1}p"; }
lastLine() { screen | sed '/^$/d' | tail -n 1; }
paneFlag() { tm display -p "#{$1}"; }
flagIs() { [ "$(paneFlag "$1")" = "$2" ]; }

typeLine() { tm send-keys -l -- "$1" && tm send-keys Enter; }
sendKeys() { tm send-keys -- "$@"; }

# ---- runs -------------------------------------------------------------------

# runInShell LINE: types "pre; LINE; post" at the prompt. The status and stty
# records of the previous run are removed first.
runInShell() {
  waitFor "the shell's prompt before a run" promptShown
  rm -f "$E2E_TMP/status" "$E2E_TMP/stty.before" "$E2E_TMP/stty.after"
  E2E_RUNS=$((E2E_RUNS + 1))
  typeLine "pre; $1; post"
  waitFor "run $E2E_RUNS to begin" test -s "$E2E_TMP/stty.before"
}

runFinished() { [ -f "$E2E_TMP/status" ]; }

# waitStatus EXPECTED: the run ends with that exit status and leaves the
# terminal's modes as it found them.
waitStatus() {
  waitFor "the program to end (status $1 expected)" runFinished
  local status
  status=$(cat "$E2E_TMP/status")
  [ "$status" = "$1" ] || fail "exit status: expected $1, got $status"
  local before after
  before=$(cat "$E2E_TMP/stty.before")
  after=$(cat "$E2E_TMP/stty.after")
  [ "$before" = "$after" ] || fail "stty -g changed by the run: before $before, after $after"
}

# expectRunning WHY: the run has not ended (checked once, after a short while).
expectRunning() {
  sleep 0.5
  runFinished && fail "the program ended (status $(cat "$E2E_TMP/status")) but should still run: $1"
  return 0
}

# expectRestored: after a run that took the terminal over, the normal screen
# is back with its content ("before run N" on it, nothing of the program's
# screens), the cursor is visible and the alternate screen is left.
expectRestored() {
  local alt cursor
  alt=$(paneFlag alternate_on)
  cursor=$(paneFlag cursor_flag)
  [ "$alt" = 0 ] || fail "alternate screen still on after the run"
  [ "$cursor" = 1 ] || fail "cursor still hidden after the run"
  screen | grep -qx "before run $E2E_RUNS" ||
    fail "the normal screen lost its content: line 'before run $E2E_RUNS' not found"
  if screen | grep -q 'Servostyrning\|Beräknad\|Kalibrering'; then
    fail "the program's screen was left on the normal screen"
  fi
  return 0
}

# ---- screens ----------------------------------------------------------------

# The program's texts as the terminal shows them (UTF-8).
STARTUP_PREFIX='Beräknad fördröjning för 1ms ='
MAIN_LINES=(
  'Servostyrning'
  ''
  'K: kalibrera'
  'V: spak åt vänster'
  'M: spak i mitten'
  'H: spak åt höger'
  ''
  ''
)
LEVER_LEFT=(
  '.-.'
  ' \ \'
  '  \ \'
  '   \ \'
  '.---\ \  ---.'
  '|   -----   |'
  '`-----------´'
)
LEVER_MIDDLE=(
  '     .-.'
  '     | |'
  '     | |'
  '     | |'
  '.--- | | ---.'
  '|   -----   |'
  '`-----------´'
)
LEVER_RIGHT=(
  '          .-.'
  '         / /'
  '        / /'
  '       / /'
  '.---  / /---.'
  '|   -----   |'
  '`-----------´'
)

# screenOf LINE...: the whole 43-row screen with those lines at the top,
# as capture-pane shows it.
screenOf() {
  local i
  for ((i = 1; i <= 43; i++)); do
    if [ $i -le $# ]; then printf '%s\n' "${!i}"; else printf '\n'; fi
  done
}

mainScreen() {  # mainScreen left|middle|right
  local -n picture="LEVER_${1^^}"
  screenOf "${MAIN_LINES[@]}" "${picture[@]}"
}

screenIs() { [ "$(screen)" = "$1" ]; }

# waitScreen DESCRIPTION EXPECTED: the pane shows exactly EXPECTED.
waitScreen() {
  local what=$1 expected=$2
  local end=$((SECONDS + E2E_DEADLINE_S))
  until screenIs "$expected"; do
    if [ $SECONDS -ge $end ]; then
      echo "--- expected ($what):" >&2
      printf '%s\n' "$expected" | sed 's/^/| /' >&2
      echo "--- difference (- expected, + seen):" >&2
      diff <(printf '%s\n' "$expected") <(screen) >&2
      fail "timed out after ${E2E_DEADLINE_S}s waiting for the screen: $what"
    fi
    sleep $E2E_POLL_S
  done
}

# waitRow N ERE: row N matches the extended regular expression.
rowMatches() { row "$1" | grep -Eq -- "$2"; }
waitRow() { waitFor "row $1 to match /$2/" rowMatches "$1" "$2"; }

# startupNumber: N from the start-up line on row 1 ("... 1ms = N ").
startupNumber() { row 1 | sed -En "s/^$STARTUP_PREFIX ([0-9]+) *\$/\\1/p"; }

# waitStartupLine: waits for the start-up line, sets LOOPS_PER_MS to its N
# and checks it is positive.
waitStartupLine() {
  waitRow 1 "^$STARTUP_PREFIX -?[0-9.E+-]+ *\$"
  LOOPS_PER_MS=$(startupNumber)
  if [ -z "$LOOPS_PER_MS" ] || [ "$LOOPS_PER_MS" -le 0 ]; then
    fail "start-up line: expected a positive whole number, got '$(row 1)'"
  fi
}

# ---- the program's process -------------------------------------------------

# programPid: the lptservo running under the pane's shell.
programPid() { pgrep -P "$(paneFlag pane_pid)" -x lptservo; }

# cpuShareSinceStart PID: the share of a CPU the process has had since it
# started (it busy-waits throughout, so below 1 the machine took the rest).
cpuShareSinceStart() {
  awk -v hz="$(getconf CLK_TCK)" -v up="$(cut -d' ' -f1 /proc/uptime)" \
    '{ printf "%.2f", ($14 + $15) / hz / (up - $22 / hz) }' "/proc/$1/stat"
}

# hadCpu SHARE: 0.9 of a CPU or more; below, the scheduler's slices (some
# ms) cut into pulses and gaps, and their lengths say little.
hadCpu() { awk -v c="$1" 'BEGIN { exit !(c >= 0.9) }'; }

# ---- recordings -------------------------------------------------------------

# expectOnlyLowAndHigh LOG: every write is 0 or 1 and the last one is 0.
expectOnlyLowAndHigh() {
  local log=$1
  [ -s "$log" ] || fail "recording $log is empty"
  local bad
  bad=$(awk 'NF != 2 || ($2 != "0" && $2 != "1") { print NR ": " $0; exit }' "$log")
  [ -z "$bad" ] || fail "recording: only bytes 0 and 1 expected, line $bad"
  local last
  last=$(tail -n 1 "$log" | awk '{ print $2 }')
  [ "$last" = 0 ] || fail "recording: the last byte written should be 0, got $last"
}

# decodeFrames LOG: lptscope's frames of LOG in $FRAMES, one line each:
# frame,start_ns,high_us,period_us (the header checked and dropped).
decodeFrames() {
  FRAMES=$E2E_TMP/frames.csv
  "$SCOPE" --csv "$1" >"$FRAMES.all" || fail "lptscope --csv $1 failed"
  head -n 1 "$FRAMES.all" | grep -qx 'frame,start_ns,high_us,period_us' ||
    fail "lptscope --csv header: $(head -n 1 "$FRAMES.all")"
  tail -n +2 "$FRAMES.all" >"$FRAMES"
  [ -s "$FRAMES" ] || fail "no frames in the recording $1"
}

# passes LIMIT: the delay loop's passes for a limit (floor + 1, none below 0).
passes() { awk -v l="$1" 'BEGIN { p = int(l); if (p > l) p--; p++; if (p < 0) p = 0; print p }'; }
