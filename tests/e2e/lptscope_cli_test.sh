#!/usr/bin/env bash
# lptscope from the shell: report, CSV, SVG, standard input and exit statuses.
# Usage: bash lptscope_cli_test.sh <path-to-lptservo> <path-to-lptscope>
set -u
scope=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

printf '0 1\n1500000 0\n20000000 1\n21000000 0\n40000000 1\n42000000 0\n' >"$dir/rec.log"

out=$("$scope" "$dir/rec.log") || fail "report exit $?"
grep -q '^  frames           3$' <<<"$out" || fail "report: $out"
grep -q '3 groups' <<<"$out" || fail "report widths: $out"

out=$("$scope" - <"$dir/rec.log") || fail "stdin exit $?"
grep -q '^standard input$' <<<"$out" || fail "stdin report: $out"

csv=$("$scope" --csv "$dir/rec.log") || fail "csv exit $?"
[ "$csv" = "frame,start_ns,high_us,period_us
1,0,1500.000,20000.000
2,20000000,1000.000,20000.000
3,40000000,2000.000," ] || fail "csv: $csv"

"$scope" --svg "$dir/rec.log" "$dir/plot.svg" || fail "svg exit $?"
tail -n 1 "$dir/plot.svg" | grep -q '^</svg>$' || fail "svg not complete"

printf '0 1\n12x 1\n' >"$dir/bad.log"
err=$("$scope" "$dir/bad.log" 2>&1 >/dev/null); status=$?
[ $status -eq 1 ] || fail "malformed log exit $status"
[ "$err" = "lptscope: $dir/bad.log:2: expected \"<ns> <byte>\", got \"12x 1\"" ] || fail "message: $err"

"$scope" "$dir/none.log" 2>/dev/null; [ $? -eq 1 ] || fail "missing file exit"
"$scope" --bogus 2>/dev/null; [ $? -eq 2 ] || fail "unknown option exit"
"$scope" 2>/dev/null; [ $? -eq 2 ] || fail "no argument exit"
"$scope" --help | grep -q '^Usage: lptscope' || fail "help"
"$scope" --version | grep -q '^lptscope [0-9]' || fail "version"
echo "lptscope CLI: ok"
