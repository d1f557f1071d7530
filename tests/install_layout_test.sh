#!/usr/bin/env bash
# A packager's layout: `cmake --install` of this build into a scratch prefix gives both programs in
# bin/ and the ONNX Runtime they need beside them, and the installed agent server runs from there.
# Usage: install_layout_test.sh <build folder>
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install layout: $*" >&2; exit 1; }
for program in vistrel-desktop vistrel-mcp; do
  [[ -f $prefix/bin/$program && -x $prefix/bin/$program ]] || fail "bin/$program missing"
done
[[ -f $prefix/lib/vistrel/libonnxruntime.so.1 ]] || fail "lib/vistrel/libonnxruntime.so.1 missing"
# Found through the programs' own run path, not the build tree's. Each output is read whole before it
# is matched: `grep -q` or `head` leaving a pipe early kills the writer with SIGPIPE, which pipefail
# turns into a failure whenever the machine is slow enough for the reader to finish first.
for program in vistrel-desktop vistrel-mcp; do
  libraries="$(ldd "$prefix/bin/$program")"
  [[ $libraries == *"libonnxruntime.so.1 => $prefix/bin/../lib/vistrel/"* ]] \
    || fail "$program does not load the installed ONNX Runtime"
done
hello='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"install-test","version":"1"}}}'
answer="$(HOME="$prefix" "$prefix/bin/vistrel-mcp" <<<"$hello")"
answer="${answer%%$'\n'*}"
[[ $answer == *'"serverInfo"'* ]] || fail "the installed vistrel-mcp did not answer: $answer"
