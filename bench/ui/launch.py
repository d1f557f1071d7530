#!/usr/bin/python3
"""Launch figures of the real program under Xvfb, read from the screen (no WebDriver):

  launch -> window mapped, launch -> first paint of the page (the window shows more than its plain
  background), launch -> usable (the Monitor view, side bar and "Add source" drawn: the picture no
  longer changes), for a fresh home with the setup done and a stored dark theme. Medians of N runs per
  program, programs alternating.

Run: xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" dbus-run-session --config-file=tests/desktop/session.conf -- \
       /usr/bin/python3 bench/ui/launch.py [--runs N] <vistrel-desktop> [<other vistrel-desktop> ...]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

W, H, RATE, SECONDS = 1240, 800, 20, 15
# Frames are scaled down by 4 as they are captured, so reading keeps up with the capture.
SW, SH = W // 4, H // 4


def fresh_home():
    home = tempfile.mkdtemp(prefix="vistrel-launch-")
    runtime = os.path.join(home, "run")
    os.mkdir(runtime, 0o700)
    config = os.path.join(home, ".config/com.velmora.vistrel")
    os.makedirs(config, mode=0o700)
    with open(os.path.join(config, "onboarded"), "w") as f:
        f.write("1")
    with open(os.path.join(config, "settings.json"), "w") as f:
        json.dump({"theme": "dark", "checkUpdates": False, "analytics": False}, f)
    return home, dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime)


SAMPLES = [(r * SW + c) * 3 for r in range(0, SH, 2) for c in range(0, SW, 2)]


def sample(frame):
    return [frame[o:o + 3] for o in SAMPLES]


def one_launch(binary):
    home, env = fresh_home()
    grab = subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", str(RATE),
                             "-video_size", f"{W}x{H}", "-i", f"{os.environ['DISPLAY']}+0,0", "-t", str(SECONDS),
                             "-vf", f"scale={SW}:{SH}:flags=neighbor", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], stdout=subprocess.PIPE)
    size = SW * SH * 3
    first = grab.stdout.read(size)
    start = time.monotonic()
    program = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    raw = [(0.0, first)]
    while True:
        frame = grab.stdout.read(size)
        if len(frame) < size:
            break
        raw.append((time.monotonic() - start, frame))
    frames = [(t, sample(f)) for t, f in raw]
    grab.wait()
    program.kill()
    program.wait()
    shutil.rmtree(home, ignore_errors=True)
    time.sleep(0.5)
    black = bytes(3)
    mapped = next((t for t, s in frames if s.count(black) < len(s) // 2), None)
    painted = next((t for t, s in frames if len(set(s)) > 4), None)
    final = frames[-1][1]
    usable = next((t for t, s in frames if s == final), None)
    return mapped, painted, usable


def main():
    args = sys.argv[1:]
    runs = 5
    if args[:1] == ["--runs"]:
        runs, args = int(args[1]), args[2:]
    results = {b: [] for b in args}
    for _ in range(runs):
        for binary in args:
            results[binary].append(one_launch(os.path.abspath(binary)))
    for binary, rows in results.items():
        def median(i):
            values = [r[i] for r in rows if r[i] is not None]
            return round(statistics.median(values), 2) if values else None
        print(json.dumps({"binary": binary, "runs": len(rows), "launch to mapped s": median(0),
                          "launch to first paint s": median(1), "launch to usable s": median(2),
                          "each (mapped, painted, usable)": [[None if v is None else round(v, 2) for v in r] for r in rows]}))


if __name__ == "__main__":
    main()
