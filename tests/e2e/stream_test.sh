#!/usr/bin/env bash
# Standard input and output redirected. With standard output a file the
# screens go out as their code page 850 bytes with CR LF line ends and no
# escape sequences; with standard input a pipe each byte is one key and the
# end of the input ends the program. Every combination of terminal and
# redirection ends normally and leaves the terminal's modes as found.
# Usage: bash stream_test.sh <path-to-lptservo> <path-to-lptscope>
. "$(dirname "$0")/lib.sh"
e2eInit stream "$@"

# The stream form's bytes (code page 850: a-ring 0x86, a-umlaut 0x84,
# o-umlaut 0x94, acute accent 0xEF).
startupBytes() { printf 'Ber\x84knad f\x94rdr\x94jning f\x94r 1ms = %s \r\n' "$1"; }
mainBytes() {
  printf 'Servostyrning\r\n\r\nK: kalibrera\r\nV: spak \x86t v\x84nster\r\n'
  printf 'M: spak i mitten\r\nH: spak \x86t h\x94ger\r\n\r\n\r\n'
}
baseBytes() { printf '|   -----   |\r\n`-----------\xef\r\n'; }
middleBytes() {
  printf '     .-.     \r\n     | |     \r\n     | |     \r\n     | |     \r\n.--- | | ---.\r\n'
  baseBytes
}
leftBytes() {
  printf '.-.          \r\n \\ \\         \r\n  \\ \\        \r\n   \\ \\       \r\n.---\\ \\  ---.\r\n'
  baseBytes
}
rightBytes() {
  printf '          .-.\r\n         / / \r\n        / /  \r\n       / /   \r\n.---  / /---.\r\n'
  baseBytes
}

# The number on the first line of a stream (the only part not known ahead).
streamNumber() { LC_ALL=C sed -n '1s/^.*1ms = \([0-9]*\) \r$/\1/p' "$1" | head -n 1; }

# expectBytes FILE EXPECTED-FILE WHAT
expectBytes() {
  cmp "$2" "$1" >/dev/null 2>&1 && return 0
  echo "--- expected ($3):" >&2
  od -c "$2" | head -n 40 >&2
  echo "--- seen in $1:" >&2
  od -c "$1" | head -n 40 >&2
  cmp "$2" "$1" >&2
  fail "stream output differs: $3"
}

startShell 80 43

# (a) keys from a pipe, screens to a file: exactly the start-up line, the
# main screen with the middle lever, then the left and the right lever.
runInShell "printf 'vh\\033' | \$P >\$D/keys.out"
waitStatus 0
flagIs alternate_on 0 || fail "stream run: the terminal must not be taken over"
n=$(streamNumber "$E2E_TMP/keys.out")
[ -n "$n" ] && [ "$n" -gt 0 ] || n=0
{ startupBytes "$n"; mainBytes; middleBytes; leftBytes; rightBytes; } >"$E2E_TMP/keys.expected"
expectBytes "$E2E_TMP/keys.out" "$E2E_TMP/keys.expected" "printf 'vh\\033' | lptservo >file"
[ "$n" -gt 0 ] || fail "stream: the start-up number should be positive"
note "keys from a pipe: ok (N = $n)"

# (b) the four combinations of standard input and output.

# Terminal in, terminal out.
runInShell '$P'
waitScreen "main screen" "$(mainScreen middle)"
sendKeys Escape
waitStatus 0
expectRestored
note "terminal in, terminal out: ok"

# Terminal in, file out: keys from the terminal, nothing shown on it.
runInShell '$P >$D/tty-in.out'
mainInFile() { grep -aq 'Servostyrning' "$E2E_TMP/tty-in.out"; }
waitFor "the main screen in the output file" mainInFile
flagIs alternate_on 0 || fail "standard output a file: the terminal must not be taken over"
sendKeys v Escape
waitStatus 0
n=$(streamNumber "$E2E_TMP/tty-in.out")
{ startupBytes "${n:-0}"; mainBytes; middleBytes; leftBytes; } >"$E2E_TMP/tty-in.expected"
expectBytes "$E2E_TMP/tty-in.out" "$E2E_TMP/tty-in.expected" "keys v, Esc from the terminal, output to a file"
waitFor "the shell's prompt after the run" promptShown
[ "$(lastLine)" = "${PROMPT% }" ] || fail "typed keys reached the shell: prompt line '$(lastLine)'"
note "terminal in, file out: ok"

# Pipe in, terminal out: the screen is taken over and given back; the end
# of the input ends the program normally.
runInShell "printf 'vh' | \$P"
waitStatus 0
expectRestored
note "pipe in, terminal out: ok"

# Nothing in, file out: the end of the input at the first key poll, after
# the main screen.
runInShell '$P </dev/null >$D/none.out'
waitStatus 0
n=$(streamNumber "$E2E_TMP/none.out")
{ startupBytes "${n:-0}"; mainBytes; middleBytes; } >"$E2E_TMP/none.expected"
expectBytes "$E2E_TMP/none.out" "$E2E_TMP/none.expected" "lptservo </dev/null >file"
note "file in, file out: ok"

echo "stream: ok"
