#!/usr/bin/python3
"""Desktop figures of the real program under Xvfb (release build with test hooks):

  launch to mapped window, launch to bridge ready (first answered command), echo round trip over
  500 calls (medians of 5 runs), and 4 sources × 30 previews/s for 60 s through the real sink and
  event queue (previews may be superseded, phases and events may not be lost).

Run: tests/desktop/run_desktop_bench.sh build/release/bin/vistrel-desktop [--short]
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_test as harness  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402


def launch_to_window(binary):
    home = harness.fresh_home()
    start = time.monotonic()
    proc = subprocess.Popen([binary], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        harness.wait_for(lambda: len(harness.window_ids()) == 1, timeout=20, step=0.01)
        return time.monotonic() - start
    finally:
        proc.kill()
        proc.wait()
        harness.wait_for(lambda: len(harness.window_ids()) == 0, timeout=5)
        shutil.rmtree(home, ignore_errors=True)


def process_start_epoch(pid):
    # Field 22 of /proc/<pid>/stat: start time in clock ticks after boot.
    with open(f"/proc/{pid}/stat") as f:
        ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    with open("/proc/stat") as f:
        boot = next(int(line.split()[1]) for line in f if line.startswith("btime"))
    return boot + ticks / os.sysconf("SC_CLK_TCK")


def driver_session(binary):
    home = harness.fresh_home()
    service = harness.start_driver()
    caps = {"browserName": "vistrel-desktop",
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}
    driver = webdriver.Remote(command_executor=service[1], desired_capabilities=caps)
    driver.set_script_timeout(120)
    WebDriverWait(driver, 20).until(lambda d: d.execute_script(
        "return !!window.__VISTREL_READY_AT__ && document.readyState === 'complete';"))

    def close():
        driver.quit()
        service[0].terminate()
        service[0].wait()
        shutil.rmtree(home, ignore_errors=True)
    return driver, close, harness.program_pid(service[0])


def bridge_ready_and_echo(binary):
    driver, close, pid = driver_session(binary)
    try:
        ready = driver.execute_script("return window.__VISTREL_READY_AT__;") / 1000.0 - process_start_epoch(pid)
        times = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const bridge = window.__VISTREL_BRIDGE__;
            (async () => {
              const out = [];
              for (let i = 0; i < 500; i++) {
                const t0 = performance.now();
                await bridge.invoke('echo', {i, text: 'round trip'});
                out.push(performance.now() - t0);
              }
              done(out);
            })();
        """)
        mean = sum(times) / len(times)
        times.sort()
        return ready, times[len(times) // 2], times[int(len(times) * 0.95)], mean
    finally:
        close()


def sources_run(binary, seconds):
    driver, close, _ = driver_session(binary)
    try:
        return driver.execute_async_script(f"""
            const done = arguments[arguments.length - 1];
            const bridge = window.__VISTREL_BRIDGE__;
            const seconds = {seconds}, sources = 4, fps = 30;
            const counts = {{preview: 0, phase: 0, event: 0, frames: 0, frameErrors: 0}};
            const lastSeq = new Map();
            let outOfOrder = 0;
            const on = (event, fn) => bridge.invoke('plugin:event|listen',
                {{event, target: {{kind: 'Any'}}, handler: bridge.transformCallback(fn)}});
            Promise.all([
              on('preview', (m) => {{
                counts.preview++;
                const s = m.payload.sourceId;
                if (lastSeq.has(s) && m.payload.seq <= lastSeq.get(s)) outOfOrder++;
                lastSeq.set(s, m.payload.seq);
                fetch(bridge.vistrelOrigin + '/frame/' + s + '?s=' + m.payload.seq)
                  .then((r) => r.ok ? counts.frames++ : counts.frameErrors++, () => counts.frameErrors++);
              }}),
              on('source:phase', () => counts.phase++),
              on('event:new', () => counts.event++),
            ]).then(() => bridge.invoke('simulate_sources', {{sources, fps, seconds}}))
              .then(() => setTimeout(() => done({{...counts, outOfOrder,
                  expected: {{preview: sources * fps * seconds, phase: sources * seconds,
                              event: sources * Math.ceil(seconds / 2)}}}}), seconds * 1000 + 3000));
        """)
    finally:
        close()


def main():
    binary = os.path.abspath(sys.argv[1])
    short = "--short" in sys.argv
    runs = 1 if short else 5
    windows = [launch_to_window(binary) for _ in range(runs)]
    readies, p50s, p95s, means = [], [], [], []
    for _ in range(runs):
        ready, p50, p95, mean = bridge_ready_and_echo(binary)
        means.append(mean)
        readies.append(ready)
        p50s.append(p50)
        p95s.append(p95)
    print(f"launch to mapped window: median {statistics.median(windows):.3f} s  ({', '.join(f'{w:.3f}' for w in windows)})")
    print(f"launch to bridge ready:  median {statistics.median(readies):.3f} s  ({', '.join(f'{r:.3f}' for r in readies)})")
    print(f"echo round trip (500 calls): p50 median {statistics.median(p50s):.2f} ms, p95 median {statistics.median(p95s):.2f} ms, mean {statistics.median(means):.3f} ms (page timers tick in whole ms)")
    seconds = 5 if short else 60
    result = sources_run(binary, seconds)
    print(f"4 sources x 30 previews/s for {seconds} s: {result}")
    lost = result["phase"] != result["expected"]["phase"] or result["event"] != result["expected"]["event"]
    return 1 if lost or result["outOfOrder"] else 0


if __name__ == "__main__":
    sys.exit(main())
