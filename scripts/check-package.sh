#!/usr/bin/env bash
# Builds the Debian package with cpack and checks it: the control fields
# (Depends included), the files and their modes once unpacked into a scratch
# root, that nothing is setuid or setgid, that the manual pages render
# without warnings, and that the packaged binaries run. Also checks what
# cmake --install puts under a prefix.
#
#   scripts/check-package.sh [BUILD_DIR]    (default build-package)
#
# A BUILD_DIR that is not configured yet is configured and built first.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-package}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLPTSERVO_WERROR=ON \
        -DLPTSERVO_TESTS=OFF -DLPTSERVO_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "check-package: $*" >&2; failures=$((failures + 1)); }

# --- cmake --install ------------------------------------------------------
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for f in bin/lptservo bin/lptscope share/man/man1/lptservo.1.gz share/man/man1/lptscope.1.gz; do
  [ -f "$scratch/prefix/$f" ] || fail "cmake --install did not put $f under the prefix"
done

# --- the package ----------------------------------------------------------
(cd "$build" && cpack -G DEB -B "$scratch/cpack" >/dev/null)
debs=("$scratch"/cpack/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { fail "cpack made no single .deb"; exit 1; }
deb=${debs[0]}
echo "check-package: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
for name in Package Version Architecture Maintainer Section Description Depends; do
  [ -n "$(field "$name")" ] || fail "control field $name is missing"
done
[ "$(field Package)" = lptservo ] || fail "Package is '$(field Package)', not lptservo"
depends=$(field Depends)
depended=$(sed -e 's/([^)]*)//g' -e 's/[,|]/\n/g' <<<"$depends" | tr -d ' ')
for lib in libc6 libtinfo6 libstdc++6; do
  grep -Fqx "$lib" <<<"$depended" || fail "Depends lacks $lib: $depends"
done
echo "check-package: Depends: $depends"

root="$scratch/root"
dpkg -x "$deb" "$root"
mode_is() {  # path, octal mode
  [ -f "$root/$1" ] || { fail "$1 is not in the package"; return; }
  local mode
  mode=$(stat -c %a "$root/$1")
  [ "$mode" = "$2" ] || fail "$1 has mode $mode, not $2"
}
mode_is usr/bin/lptservo 755
mode_is usr/bin/lptscope 755
mode_is usr/share/man/man1/lptservo.1.gz 644
mode_is usr/share/man/man1/lptscope.1.gz 644

# Nothing setuid or setgid: in the unpacked tree and in the archive's list
# (which also shows modes that unpacking as a user would not keep).
setid=$(find "$root" -perm /6000 -print)
[ -z "$setid" ] || fail "setuid or setgid files: $setid"
if dpkg-deb -c "$deb" | awk '{print $1}' | grep -q '[sS]'; then
  fail "the archive lists a setuid or setgid file"
fi
if dpkg-deb -c "$deb" | awk '$2 != "root/root"' | grep -q .; then
  fail "the archive has files not owned by root"
fi

# --- the manual pages -----------------------------------------------------
check_page() {  # page, sections...
  local page=$1 text warnings
  shift
  local file="$root/usr/share/man/man1/$page.1.gz"
  [ -f "$file" ] || return
  warnings=$(zcat "$file" | groff -man -Tutf8 -ww -z 2>&1) || true
  [ -z "$warnings" ] || fail "$page.1: groff warns: $warnings"
  warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null) || true
  [ -z "$warnings" ] || fail "$page.1: man -l warns: $warnings"
  text=$(MANWIDTH=80 man -l "$file" 2>/dev/null)
  for section in "$@"; do
    grep -qx "$section" <<<"$text" || fail "$page.1 has no section $section"
  done
}
check_page lptservo NAME SYNOPSIS DESCRIPTION KEYS ENVIRONMENT WIRING PERMISSIONS \
  "EXIT STATUS" FILES "SEE ALSO"
check_page lptscope NAME SYNOPSIS DESCRIPTION OPTIONS OUTPUT "EXIT STATUS" "SEE ALSO"

# --- the packaged binaries run ---------------------------------------------
version=$(field Version)
[ "$("$root/usr/bin/lptservo" --version)" = "lptservo $version" ] ||
  fail "lptservo --version does not say $version"
[ "$("$root/usr/bin/lptscope" --version)" = "lptscope $version" ] ||
  fail "lptscope --version does not say $version"
status=0
"$root/usr/bin/lptservo" --no-such-option 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "lptservo with an unknown argument exits $status, not 2"
# A short run on the recording port (start-up, then Esc), decoded by lptscope.
status=0
printf 'vh\033' | LPTSERVO_PORT="virtual:$scratch/pulses.log" \
  "$root/usr/bin/lptservo" >/dev/null 2>"$scratch/stderr" || status=$?
[ "$status" -eq 0 ] || fail "the packaged lptservo exits $status: $(cat "$scratch/stderr")"
"$root/usr/bin/lptscope" "$scratch/pulses.log" >/dev/null ||
  fail "the packaged lptscope cannot read the packaged lptservo's recording"

if [ "$failures" -ne 0 ]; then
  echo "check-package: $failures check(s) failed" >&2
  exit 1
fi
echo "check-package: all checks passed"
