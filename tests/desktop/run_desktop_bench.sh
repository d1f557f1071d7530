#!/usr/bin/env bash
# Desktop benchmark on a private X server and session bus. Usage: run_desktop_bench.sh <vistrel-desktop> [--short]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# Telemetry of the program under test talks to a closed loopback port, never to the network.
export VELMORA_API_BASE=http://127.0.0.1:9
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
exec xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" \
  dbus-run-session --config-file="$here/session.conf" -- /usr/bin/python3 "$here/desktop_bench.py" "$@"
