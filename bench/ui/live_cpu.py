#!/usr/bin/python3
"""What watching live sources costs the page: the real program under Xvfb, driven through WebDriver.

For each program given (alternating, so machine load hits them alike), with the fixture models and
file sources of 960x540 analysed 10 times a second (about 10 previews a second each):
  - the web page process's CPU (share of one core) with 1 and with 3 sources on the Monitor view,
  - the longest main-thread delay with 3 sources (a 10 ms timer's worst lateness: the longest task),
  - the page process's CPU with 3 sources while the window is closed to the tray.
The program's own process (which answers the frame requests) is shown beside it.

Run: tests/desktop/run_desktop_test.sh's environment, e.g.
  VISTREL_FIXTURES=build/release/fixtures xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session \
    --config-file=tests/desktop/session.conf -- /usr/bin/python3 bench/ui/live_cpu.py \
    [--rounds N] [--seconds S] <vistrel-desktop> [<other vistrel-desktop> ...]
"""
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "desktop"))
import desktop_test as harness  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def web_process(program):
    """The page's WebKitWebProcess: a descendant of the program (inside its sandbox)."""
    def find():
        table = subprocess.run(["ps", "-eo", "pid=,ppid=,comm="], capture_output=True, text=True).stdout.split("\n")
        rows = [line.split(None, 2) for line in table if line.strip()]
        family = {program}
        for _ in range(6):
            family |= {int(pid) for pid, ppid, _ in rows if int(ppid) in family}
        for pid, _, comm in rows:
            if int(pid) in family and comm.startswith("WebKitWebProces"):
                return int(pid)
        return None
    return harness.wait_for(find, timeout=20)


def share_of_core(pids, seconds):
    before = [cpu_seconds(p) for p in pids]
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    return [round((cpu_seconds(p) - b) / elapsed * 100, 1) for p, b in zip(pids, before)]


class Session:
    def __init__(self, binary, video):
        self.home = harness.fresh_home()
        config = harness.config_dir(self.home)
        os.makedirs(config, mode=0o700)
        with open(os.path.join(config, "onboarded"), "w") as f:
            f.write("1")
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump({"background": True, "checkUpdates": False, "analytics": False}, f)
        os.environ["VISTREL_MODELS_DIR"] = harness.FIXTURES
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.watcher = harness.MockWatcher()
        self.service = harness.start_driver()
        caps = {"browserName": "vistrel-desktop", "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}
        self.driver = webdriver.Remote(command_executor=self.service[1], desired_capabilities=caps)
        self.driver.set_script_timeout(60)
        WebDriverWait(self.driver, 30).until(lambda d: d.execute_script(harness.WAIT_READY))
        self.program = harness.program_pid(self.service[0])
        self.web = web_process(self.program)
        self.video = video
        self.sources = []

    def invoke(self, command, args):
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__VISTREL_BRIDGE__.invoke(arguments[0], arguments[1]).then(done, (e) => done({error: String(e)}));",
            command, args)

    def run_sources(self, count):
        while len(self.sources) < count:
            n = len(self.sources) + 1
            source = self.invoke("add_source", {"name": f"Cam {n}", "kind": {"type": "file", "path": self.video, "realtime": True},
                                                "config": {"processor": "cpu", "fps": 10}})
            self.sources.append(source)
            self.invoke("start_source", {"id": source})
        self.driver.refresh()
        WebDriverWait(self.driver, 30).until(lambda d: d.execute_script(harness.WAIT_READY))
        # Every card shows its live picture.
        live = "return document.querySelectorAll('.card.live').length === arguments[0] &&" \
               " [...document.querySelectorAll('.card.live .stage')].every((s) => /[0-9.]+\\/s · /.test(s.textContent));"
        if not harness.wait_for(lambda: self.driver.execute_script(live, count), timeout=60):
            raise RuntimeError("the sources never ran: " + self.driver.execute_script("return document.body.innerText;"))
        time.sleep(3)

    def longest_delay_ms(self, seconds):
        return self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const end = performance.now() + arguments[0] * 1000;
            let worst = 0, late = 0, expected = performance.now() + 10;
            const tick = () => {
              const now = performance.now();
              worst = Math.max(worst, now - expected);
              if (now - expected > 17) late++;
              if (now >= end) return done({worst_ms: Math.round(worst), late_over_one_frame: late});
              expected = now + 10;
              setTimeout(tick, 10);
            };
            setTimeout(tick, 10);
        """, seconds)

    def close_to_tray(self):
        window = harness.window_ids()[0]
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False)
        subprocess.run(["xdotool", "key", "alt+F4"], check=True)
        harness.wait_for(lambda: len(harness.window_ids()) == 0, timeout=10)
        time.sleep(2)

    def close(self):
        harness.end_driver(self.driver, self.service)
        self.watcher.stop()
        self.wm.terminate()
        self.wm.wait()
        try:
            os.kill(self.program, 9)
        except ProcessLookupError:
            pass
        harness.wait_for(lambda: len(harness.window_ids()) == 0, timeout=10)
        shutil.rmtree(self.home, ignore_errors=True)


def long_video(folder):
    """Ten minutes of a red box sliding over a dark 960x540 picture, 10 frames a second."""
    path = os.path.join(folder, "long red box.mkv")
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                    "color=c=0x101010:s=960x540:r=10:d=600", "-f", "lavfi", "-i", "color=c=red:s=192x108:r=10:d=600",
                    "-filter_complex", "[0][1]overlay=x='mod(t*120,768)':y=216", "-c:v", "mpeg4", "-q:v", "4", path],
                   check=True)
    return path


def measure(binary, video, seconds):
    session = Session(binary, video)
    try:
        pids = [session.web, session.program]
        out = {}
        session.run_sources(1)
        out["1 source: page / program % of a core"] = share_of_core(pids, seconds)
        session.run_sources(3)
        out["3 sources: page / program % of a core"] = share_of_core(pids, seconds)
        out["3 sources: longest main-thread delay"] = session.longest_delay_ms(seconds)
        session.close_to_tray()
        out["3 sources, window in the tray: page / program % of a core"] = share_of_core(pids, seconds)
        return out
    finally:
        session.close()


def main():
    args = sys.argv[1:]
    rounds, seconds = 1, 20
    while args and args[0].startswith("--"):
        flag, value = args[0], args[1]
        args = args[2:]
        if flag == "--rounds":
            rounds = int(value)
        elif flag == "--seconds":
            seconds = int(value)
    binaries = [os.path.abspath(b) for b in args]
    harness.FIXTURES = os.environ.get("VISTREL_FIXTURES", "")
    video_home = harness.fresh_home()
    video = long_video(video_home)
    try:
        for r in range(rounds):
            for binary in binaries:
                result = measure(binary, video, seconds)
                print(json.dumps({"round": r + 1, "binary": binary, **result}), flush=True)
    finally:
        shutil.rmtree(video_home, ignore_errors=True)


if __name__ == "__main__":
    main()
