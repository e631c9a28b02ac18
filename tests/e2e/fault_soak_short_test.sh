#!/usr/bin/env bash
# The soak (tests/soak/soak.sh) in its short form for ctest: 40 s of a key
# every 100 ms in tmux, memory sampled, widths checked against the keys.
# The full ten minutes are run by hand: tests/soak/soak.sh 600.
# Usage: bash fault_soak_short_test.sh <path-to-lptservo> <path-to-lptscope>
exec bash "$(dirname "$0")/../soak/soak.sh" 40 "$@"
