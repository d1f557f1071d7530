#!/usr/bin/env bash
# Scenario: vistrel-clip-script records three events' clips with the real ffmpeg into a real store.
# Usage: clip_script_test.sh PATH-TO-vistrel-clip-script
set -euo pipefail
driver="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/vistrel-clip-script.XXXXXX")"
trap 'rm -rf "$work"' EXIT

ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=1 -frames:v 1 -q:v 5 "$work/a.jpg"
ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=1 -frames:v 1 -q:v 5 "$work/b.jpg"

{
  for ms in $(seq 0 100 900); do echo "frame $ms $work/a.jpg"; done
  # One second before the event and half a second after it: frames 0 .. 1500.
  echo "request 1000 1 0.5 $work/clips/one.mp4"
  for ms in $(seq 1000 100 1700); do echo "frame $ms $work/b.jpg"; done
  # A fresh clip without lead-in, ended by the finish with its last frame repeated.
  echo "request 1800 0 10 $work/clips/two.mp4"
  echo "frame 1800 $work/a.jpg"
  echo "frame 1900 $work/b.jpg"
  echo "finish"
} | "$driver" --db "$work/vistrel.db" --limit 20 > "$work/out.txt"

expect() {
  if ! grep -qxF "$1" "$work/out.txt"; then
    echo "missing line: $1" >&2
    cat "$work/out.txt" >&2
    exit 1
  fi
}
expect '{"request":1}'
expect '{"request":2}'
expect "{\"event\":1,\"clip\":\"$work/clips/one.mp4\"}"
expect "{\"event\":2,\"clip\":\"$work/clips/two.mp4\"}"
[[ $(wc -l < "$work/out.txt") -eq 4 ]] || { cat "$work/out.txt" >&2; exit 1; }

[[ $(sqlite3 "$work/vistrel.db" "SELECT clip FROM events WHERE id = 1") == "$work/clips/one.mp4" ]]
[[ $(sqlite3 "$work/vistrel.db" "SELECT clip FROM events WHERE id = 2") == "$work/clips/two.mp4" ]]

probe() { ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=codec_name,nb_read_frames \
  -of csv=p=0 "$1"; }
[[ $(probe "$work/clips/one.mp4") == "h264,16" ]] || { probe "$work/clips/one.mp4" >&2; exit 1; }
[[ $(probe "$work/clips/two.mp4") == "h264,3" ]] || { probe "$work/clips/two.mp4" >&2; exit 1; }

# A clip of a single frame fails, and its event is reported without one.
printf 'frame 0 %s\nrequest 100 0 0 %s\nframe 100 %s\nfinish\n' "$work/a.jpg" "$work/clips/three.mp4" "$work/a.jpg" |
  "$driver" --db "$work/vistrel.db" --limit 5 > "$work/out.txt" 2> "$work/err.txt"
expect '{"request":3}'
expect '{"event":3,"clip":null}'
grep -qF "clip failed: not enough frames for a clip" "$work/err.txt"
[[ $(sqlite3 "$work/vistrel.db" "SELECT clip IS NULL FROM events WHERE id = 3") == 1 ]]
echo "clip script scenario passed"
