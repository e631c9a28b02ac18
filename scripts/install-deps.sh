#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need,
# asking apt only for the ones that are missing.
set -euo pipefail

packages=(cmake g++ make pkg-config libncurses-dev libgtest-dev libgmock-dev
          libbenchmark-dev tmux locales faketime
          # the fuzzers (libFuzzer and the sanitizer runtimes come with clang)
          clang-14 libclang-rt-14-dev
          # the package check: dpkg-shlibdeps for Depends, man and groff for the pages
          dpkg-dev man-db groff-base)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
