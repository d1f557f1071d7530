#!/usr/bin/env bash
# Runs desktop_test.py on a private X server and session bus (no service auto-start).
# Usage: run_desktop_test.sh <vistrel-desktop> [unittest arguments]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# Telemetry of the program under test talks to a closed loopback port, never to the network.
export VELMORA_API_BASE=http://127.0.0.1:9
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1
# -noreset: without it the server resets whenever its last client leaves (a test's program killed, an
# xdotool query ending), and a program connecting during the reset fails with "cannot open display".
exec xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" \
  dbus-run-session --config-file="$here/session.conf" -- /usr/bin/python3 "$here/desktop_test.py" "$@"
