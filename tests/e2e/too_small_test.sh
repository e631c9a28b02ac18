#!/usr/bin/env bash
# A terminal of 80x24 cannot show the 43-row screen: the failure report is
# written at the shell's cursor on the normal screen (the terminal is never
# taken over), the program waits for a key, then ends with status 255 and
# the terminal's modes as they were; the key does not reach the shell.
# Usage: bash too_small_test.sh <path-to-lptservo> <path-to-lptscope>
. "$(dirname "$0")/lib.sh"
e2eInit too_small "$@"

startShell 80 24
runInShell '$P'

# The lines from "before run 1" on, as the report leaves them.
reportShown() {
  [ "$(screen | sed -n '/^before run 1$/,$p' | sed -n 1,5p)" = "before run 1

Illegal function call in module LPTSERVO at address 0A10:0034

Hit any key to return to system" ]
}
waitFor "the report below 'before run 1'" reportShown
flagIs alternate_on 0 || fail "the report should be on the normal screen, not the alternate one"
flagIs cursor_flag 1 || fail "the cursor should stay visible: the terminal is not taken over"
expectRunning "it waits for a key after the report"
flagIs pane_current_command lptservo ||
  fail "lptservo should be the pane's foreground program, got $(paneFlag pane_current_command)"

sendKeys x
waitStatus 255
waitFor "the shell's prompt after the run" promptShown
[ "$(lastLine)" = "${PROMPT% }" ] ||
  fail "the key that ended the wait reached the shell: prompt line '$(lastLine)'"
screen | grep -qx 'before run 1' || fail "the shell's screen lost its content"
echo "too_small: ok"
