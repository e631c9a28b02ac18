#!/usr/bin/env bash
# Installs what is missing, builds, and starts lptservo. Without a parallel
# port (no /dev/parport0) and with LPTSERVO_PORT unset, it runs on the
# virtual port.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh
if [ -z "${LPTSERVO_PORT+set}" ] && [ ! -e /dev/parport0 ]; then
  export LPTSERVO_PORT=virtual
  echo "No /dev/parport0 here: running on the virtual port." >&2
fi
exec build/lptservo "$@"
