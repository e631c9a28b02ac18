# Helpers shared by the fault tests (tests/e2e/fault_*_test.sh) and the soak
# (tests/soak/soak.sh): a private tmux server, one temp dir, runs of the real
# binary in their own tmux sessions, waits that poll against a deadline, and
# the checks every way out must pass (signal low, terminal given back).
#
# Source it, then call `fl_init <lptservo> <lptscope>`. Every helper starts
# with fl_; everything a run leaves (pid, status, stty before/after, stderr,
# the recording) lives in "$FL_TMP/<name>/".
#
# A run is started by fl_start NAME with these variables read at the call:
#   FL_PORT      LPTSERVO_PORT (default virtual:<run dir>/rec.log)
#   FL_STDIN     file for standard input (default: the pane's terminal)
#   FL_STDOUT    file for standard output (default: the terminal)
#   FL_STDERR    file for standard error (default: <run dir>/err; "tty": the pane)
#   FL_READER    1: standard output is a pipe into `cat > out` whose pid is in reader.pid
#   FL_NOHUP     1: the shell around the program ignores SIGHUP
#   FL_PREFIX    words put before the program (e.g. "unshare -m ..."), unquoted
# The pane runs a non-interactive bash (no job control), so nothing but the
# program itself touches the terminal's modes: what stty shows afterwards is
# what the program left.

set -u
export LANG=C.UTF-8
unset LC_ALL LC_CTYPE TMUX

FL_SCREEN_ROWS=43
FL_SCREEN_COLUMNS=80

# FL_ON_FAIL, when set, is run before a failing test exits (to keep what
# the failure needs for a rerun).
fl_fail() {
  echo "FAIL: $*" >&2
  [ -n "${FL_ON_FAIL:-}" ] && eval "$FL_ON_FAIL"
  [ -n "${FL_SOCKET:-}" ] && fl_show_panes >&2
  exit 1
}

# Every run's pane as it is now, blank lines left out, to see why.
fl_show_panes() {
  local s
  for s in $(fl_tmux list-sessions -F '#{session_name}' 2>/dev/null); do
    [ "$s" = base ] && continue
    echo "--- $s (alternate_on=$(fl_flag "$s" '#{alternate_on}') cursor_flag=$(fl_flag "$s" '#{cursor_flag}')):"
    fl_screen "$s" | grep -v '^ *$' | sed 's/^/| /'
  done
}

fl_note() { echo "  $*" >&2; }

fl_init() {
  [ $# -ge 2 ] || fl_fail "usage: $0 <lptservo> <lptscope>"
  FL_PROG=$(realpath "$1") || fl_fail "no program at $1"
  FL_SCOPE=$(realpath "$2") || fl_fail "no lptscope at $2"
  [ -x "$FL_PROG" ] || fl_fail "$FL_PROG is not executable"
  command -v tmux >/dev/null || fl_fail "tmux is not installed"
  FL_TMP=$(mktemp -d "${TMPDIR:-/tmp}/lptservo-fault.XXXXXX") || fl_fail "mktemp"
  FL_SOCKET=lptservo-fault-$$
  FL_STARTED_AT=$SECONDS
  trap fl_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  # A base session keeps the server up; the global options apply to every
  # session made afterwards: no status line (all 43 rows are the pane's),
  # and a pane stays readable after its program has ended.
  fl_tmux new-session -d -s base -x "$FL_SCREEN_COLUMNS" -y "$FL_SCREEN_ROWS" "sleep 100000" \; \
    set -g status off \; set -g remain-on-exit on \; set -g history-limit 0 ||
    fl_fail "cannot start tmux"
  FL_SOCKET_PATH=$(fl_tmux display-message -p '#{socket_path}')
}

fl_tmux() { tmux -L "$FL_SOCKET" -f /dev/null "$@"; }

# True when PID is not a live process of ours (gone, or a zombie).
fl_gone() {
  local state
  state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null)
  [ -z "$state" ] || [ "$state" = Z ] || [ "$state" = X ]
}

# Is PID still our program? Guards every kill against a reused pid.
fl_is_program() {
  [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$FL_PROG" ]
}

fl_cleanup() {
  local f pid
  for f in "$FL_TMP"/*/pid "$FL_TMP"/*/reader.pid; do
    [ -f "$f" ] || continue
    pid=$(cat "$f" 2>/dev/null)
    [ -n "$pid" ] || continue
    if [ "${f##*/}" = pid ]; then
      fl_is_program "$pid" && kill -KILL "$pid" 2>/dev/null
    elif ! fl_gone "$pid"; then
      kill -KILL "$pid" 2>/dev/null
    fi
  done
  fl_tmux kill-server 2>/dev/null
  # tmux leaves its socket file behind.
  [ -n "${FL_SOCKET_PATH:-}" ] && rm -f "$FL_SOCKET_PATH"
  if [ "${FL_KEEP:-0}" = 1 ]; then
    echo "kept $FL_TMP" >&2
  else
    rm -rf "$FL_TMP"
  fi
}

# fl_wait DESCRIPTION SECONDS COMMAND...: polls COMMAND every 0.1 s until it
# succeeds; fails the test with DESCRIPTION when the deadline passes.
fl_wait() {
  local what=$1 limit=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || fl_fail "timed out after ${limit}s waiting for $what"
    sleep 0.1
  done
}

fl_dir() { echo "$FL_TMP/$1"; }

# fl_command_for NAME: sets FL_COMMAND (the run's program line, with its
# redirections) and FL_STATUS_WORD ($? or the pipeline's first status).
fl_command_for() {
  local name=$1 dir="$FL_TMP/$1"
  mkdir -p "$dir"
  local port=${FL_PORT:-virtual:$dir/rec.log}
  local redirect="" output="" q
  if [ -n "${FL_STDIN:-}" ]; then printf -v q '%q' "$FL_STDIN"; redirect+=" <$q"; fi
  if [ "${FL_STDERR:-}" != tty ]; then
    printf -v q '%q' "${FL_STDERR:-$dir/err}"
    redirect+=" 2>$q"
  fi
  FL_STATUS_WORD='$?'
  if [ "${FL_READER:-0}" = 1 ]; then
    output=" | sh -c 'echo \$\$ >reader.pid; exec cat >out'"
    FL_STATUS_WORD='${PIPESTATUS[0]}'
  elif [ -n "${FL_STDOUT:-}" ]; then
    printf -v q '%q' "$FL_STDOUT"
    redirect+=" >$q"
  fi
  printf -v FL_COMMAND '%s bash -c '\''echo $$ >pid; exec "$@"'\'' lptservo-run env LANG=C.UTF-8 LPTSERVO_PORT=%q %q%s%s' \
    "${FL_PREFIX:-}" "$port" "$FL_PROG" "$redirect" "$output"
}

fl_start() {
  local name=$1 dir="$FL_TMP/$1"
  fl_command_for "$name"
  {
    echo '#!/bin/bash'
    [ "${FL_NOHUP:-0}" = 1 ] && echo "trap '' HUP"
    printf 'cd %q || exit 99\n' "$dir"
    echo 'stty -g >stty.before 2>/dev/null'
    echo "$FL_COMMAND"
    echo "echo $FL_STATUS_WORD >status.part && mv status.part status"
    echo 'stty -g >stty.after 2>/dev/null; stty -a >stty.after.all 2>/dev/null'
    # The shell stays, so that the pane's cursor and screen can be read as
    # the program left them (tmux hides the cursor of a dead pane).
    echo 'exec sleep 100000'
  } >"$dir/run.sh"
  fl_tmux new-session -d -s "$name" -x "$FL_SCREEN_COLUMNS" -y "$FL_SCREEN_ROWS" \
    "bash $(printf %q "$dir/run.sh")" || fl_fail "$name: cannot start a tmux session"
}

# fl_start_shell NAME: the same run, typed into an interactive bash (job
# control on, as in a terminal window) instead of a script. The status is
# not written: the shell may be gone at the end.
fl_start_shell() {
  local name=$1 dir="$FL_TMP/$1"
  fl_command_for "$name"
  fl_tmux new-session -d -s "$name" -x "$FL_SCREEN_COLUMNS" -y "$FL_SCREEN_ROWS" \
    "env PS1='$ ' bash --norc --noprofile -i" || fl_fail "$name: cannot start a tmux session"
  fl_wait "$name: the shell's prompt" 10 fl_screen_has "$name" '$'
  fl_text "$name" "cd $(printf %q "$dir") && stty -g >stty.before && $FL_COMMAND"
  fl_keys "$name" Enter
}

# The pid of the run's program, once it has started.
fl_pid() {
  local f="$FL_TMP/$1/pid"
  fl_wait "$1 to start" 20 test -s "$f"
  cat "$f"
}

fl_screen() { fl_tmux capture-pane -p -t "$1"; }
fl_flag() { fl_tmux display-message -p -t "$1" "$2"; }
fl_keys() { local n=$1; shift; fl_tmux send-keys -t "$n" "$@"; }
fl_text() { fl_tmux send-keys -t "$1" -l "$2"; }
fl_tty() { fl_flag "$1" '#{pane_tty}'; }

fl_screen_has() { fl_screen "$1" | grep -qF -- "$2"; }
fl_wait_screen() { fl_wait "$1 to show '$2'" "${3:-20}" fl_screen_has "$1" "$2"; }

# The main screen: its title on row 1, the key lines and the lever's base.
fl_is_main_screen() {
  local s
  s=$(fl_screen "$1")
  [ "$(sed -n 1p <<<"$s")" = Servostyrning ] &&
    grep -qxF 'H: spak åt höger' <<<"$s" &&
    grep -qF -- '`-----------´' <<<"$s"
}
fl_wait_main() { fl_wait "$1 to show the main screen" "${2:-30}" fl_is_main_screen "$1"; }

fl_has_status() { [ -s "$FL_TMP/$1/status" ]; }
fl_status() {
  fl_wait "$1 to end (exit status)" "${2:-15}" fl_has_status "$1"
  cat "$FL_TMP/$1/status"
}

fl_records() { local n; n=$(wc -l <"$1" 2>/dev/null) || n=0; echo "$n"; }
fl_size() { stat -c %s "$1" 2>/dev/null || echo 0; }
fl_grows() { [ "$(fl_records "$2")" -gt "$1" ]; }
# fl_wait_records FILE COUNT: the recording holds more than COUNT lines.
fl_wait_records() { fl_wait "more than $2 records in $1" "${3:-20}" fl_grows "$2" "$1"; }

# The recording ends with the signal low: a last line "<ns> 0". An empty
# recording passes only with "empty-ok" (a run that ended before its first frame).
fl_check_ends_low() {
  local file=$1 what=$2 last
  if [ ! -s "$file" ]; then
    [ "${3:-}" = empty-ok ] && return 0
    fl_fail "$what: the recording $file is empty"
  fi
  last=$(tail -n 1 "$file")
  [[ "$last" =~ ^[0-9]+\ 0$ ]] || fl_fail "$what: the recording ends with '$last', not with the signal low"
}

# fl_has_mode MODE FILE: stty -a output in FILE shows MODE (or -MODE) as a word.
fl_has_mode() { grep -qE -- "(^|[ ;])$1([ ;]|\$)" "$2"; }

# The terminal as the program found it: modes (stty -g in the pane's shell
# before and after), cursor shown, primary screen.
fl_check_restored() {
  local name=$1 what=${2:-$1} dir="$FL_TMP/$1"
  fl_wait "$what: stty after the run" 10 test -s "$dir/stty.after"
  [ -s "$dir/stty.before" ] || fl_fail "$what: no stty before the run"
  cmp -s "$dir/stty.before" "$dir/stty.after" ||
    fl_fail "$what: terminal modes not restored: before $(cat "$dir/stty.before"), after $(cat "$dir/stty.after")"
  fl_has_mode icanon "$dir/stty.after.all" && fl_has_mode echo "$dir/stty.after.all" ||
    fl_fail "$what: line editing or echo not back: $(tr '\n' ' ' <"$dir/stty.after.all")"
  [ "$(fl_flag "$name" '#{alternate_on}')" = 0 ] || fl_fail "$what: still on the alternate screen"
  [ "$(fl_flag "$name" '#{cursor_flag}')" = 1 ] || fl_fail "$what: cursor left hidden"
}

# The terminal of a running program is raw: no line editing, no echo.
fl_is_raw() {
  local modes
  modes=$(stty -F "$1" -a 2>/dev/null) || return 1
  fl_has_mode -icanon <(echo "$modes") && fl_has_mode -echo <(echo "$modes")
}

# A random pause of 0 to $1 milliseconds.
fl_random_sleep() {
  local ms=$((RANDOM % ($1 + 1)))
  sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
}
