#!/usr/bin/env bash
# Runs command_table_test.py on a private X server and session bus, as run_desktop_test.sh does.
# Usage: run_command_table.sh <vistrel-desktop> <cases.jsonl>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export VELMORA_API_BASE=http://127.0.0.1:9
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1
exec xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" \
  dbus-run-session --config-file="$here/session.conf" -- /usr/bin/python3 "$here/command_table_test.py" "$@"
