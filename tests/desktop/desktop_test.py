#!/usr/bin/python3
"""The real desktop program under Xvfb, driven through WebKitWebDriver and from the outside.

Run inside `xvfb-run -a dbus-run-session --config-file=session.conf`: see run_desktop_test.sh.
Every test gets a fresh HOME and XDG_RUNTIME_DIR, so instances and files never collide.
Usage: desktop_test.py <vistrel-desktop> [unittest arguments, e.g. Bridge]
"""
import csv
import io
import json
import os
import re
import shutil
import signal
import sqlite3
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.remote.file_detector import UselessFileDetector
from selenium.webdriver.support.ui import Select, WebDriverWait

BINARY = ""
FIXTURES = os.environ.get("VISTREL_FIXTURES", "")

WAIT_READY = """return !!window.__VISTREL_BRIDGE__ && document.readyState === 'complete';"""


def fresh_home():
    home = tempfile.mkdtemp(prefix="vistrel-desktop-")
    runtime = os.path.join(home, "run")
    os.mkdir(runtime, 0o700)
    os.environ["HOME"] = home
    os.environ["XDG_RUNTIME_DIR"] = runtime
    # Nothing a previous test class set up reaches the next program.
    for var in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "VISTREL_TEST_DIALOG_ANSWERS", "VISTREL_TEST_DIALOG_LOG",
                "VISTREL_MODEL_BASE"):
        os.environ.pop(var, None)
    return home


def data_dir(home):
    return os.path.join(home, ".local/share/com.velmora.vistrel")


def window_ids(name="^Velmora Vistrel$"):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], capture_output=True, text=True)
    return [w for w in out.stdout.split() if w]


def the_window():
    """The one visible program window, or None. Read once: a second search may already see another
    state (a window of the test before still going, or one not yet mapped)."""
    ids = window_ids()
    return ids[0] if len(ids) == 1 else None


def start_driver():
    """WebKitWebDriver on a free loopback port: (process, address)."""
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    proc = subprocess.Popen(["/usr/bin/WebKitWebDriver", f"--port={port}"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    address = f"http://127.0.0.1:{port}"

    def listening():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            return False
    wait_for(listening, timeout=10)
    return proc, address


def program_pid(driver_process):
    """The program the driver started: the driver's own child, never another test's instance."""
    out = subprocess.run(["pgrep", "-P", str(driver_process.pid), "-x", "vistrel-desktop"], capture_output=True,
                         text=True).stdout.split()
    return int(out[0])


def end_driver(driver, service):
    """Ends the WebDriver session (the program may already be gone) and its WebKitWebDriver."""
    try:
        driver.quit()
    except Exception:
        pass
    service[0].terminate()
    service[0].wait()


def time_scale():
    """How much longer than on an idle machine a wait may take here: 4 / cores (at least 1) times the
    one-minute load per core (at least 1), at most 10; read at every wait, so a wait started under load
    gets the time the load asks for."""
    cores = os.cpu_count() or 1
    load = os.getloadavg()[0]
    return min(10.0, max(1.0, 4 / cores) * max(1.0, load / cores))


def scaled(seconds):
    return seconds * time_scale()


def wait_for(predicate, timeout=15.0, step=0.05):
    """Polls until the predicate holds or the time-out (scaled with the machine) passes."""
    deadline = time.monotonic() + scaled(timeout)
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


class DriverTest(unittest.TestCase):
    """One program under WebDriver per test class."""

    @classmethod
    def setUpClass(cls):
        cls.home = fresh_home()
        cls.prepare(cls.home)
        cls.service = start_driver()
        # Plain W3C capabilities: Selenium's WebKitGTK defaults add "platform": "ANY", which the
        # driver cannot match. browserName is compared with the application info the program reports.
        caps = {"browserName": "vistrel-desktop", "webkitgtk:browserOptions": {"binary": BINARY, "args": ["--automation"]}}
        cls.driver = webdriver.Remote(command_executor=cls.service[1], desired_capabilities=caps)
        cls.driver.set_script_timeout(scaled(30))
        WebDriverWait(cls.driver, scaled(20)).until(lambda d: d.execute_script(WAIT_READY))

    @classmethod
    def prepare(cls, home):
        pass

    @classmethod
    def tearDownClass(cls):
        try:
            end_driver(cls.driver, cls.service)
        finally:
            shutil.rmtree(cls.home, ignore_errors=True)

    def run_async(self, body):
        """Runs `body` (which calls done(result)) in the page and answers its result."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];\n"
            "const bridge = window.__VISTREL_BRIDGE__;\n"
            "const outcome = (p) => p.then((value) => done({ok: true, value}),"
            " (error) => done({ok: false, error, type: typeof error}));\n" + body)


class Bridge(DriverTest):
    def test_shape_and_frozen(self):
        shape = self.driver.execute_script(
            "const b = window.__VISTREL_BRIDGE__;"
            "window.__VISTREL_BRIDGE__ = {}; b.invoke = null;"
            "return {keys: Object.keys(b).sort(), frozen: Object.isFrozen(b), same: window.__VISTREL_BRIDGE__ === b,"
            " invoke: typeof b.invoke, origin: b.vistrelOrigin, platform: b.platform};")
        self.assertEqual(shape["keys"], sorted(["protocol", "platform", "vistrelOrigin", "invoke",
                                                "transformCallback", "unregisterCallback"]))
        self.assertTrue(shape["frozen"])
        self.assertTrue(shape["same"])
        self.assertEqual(shape["invoke"], "function")
        self.assertEqual(shape["origin"], "vistrel://localhost")
        self.assertEqual(shape["platform"], "linux")

    def test_answers_and_plain_text_rejections(self):
        cases = [
            ("echo", {"b": [1, "x"], "a": None}, {"ok": True, "value": {"a": None, "b": [1, "x"]}}),
            ("fail", {"message": "it broke"}, {"ok": False, "error": "it broke", "type": "string"}),
            ("nope", {}, {"ok": False, "error": "Command nope not found", "type": "string"}),
            ("App_info", {}, {"ok": False, "error": "Command App_info not found", "type": "string"}),
            ("get_settings", {}, {"ok": True, "value": {k: None for k in (
                "analytics", "checkUpdates", "storageDir", "retentionDays", "background", "quiet",
                "autostartSources", "theme")}}),
            ("set_onboarded", {}, {"ok": False, "type": "string", "error":
                "invalid args `on` for command `set_onboarded`: command set_onboarded missing required key on"}),
            ("plugin:window|set_title", {"title": "x"},
             {"ok": False, "error": "Command plugin:window|set_title not allowed by ACL", "type": "string"}),
            ("plugin:opener|open_path", {}, {"ok": False, "type": "string",
                                             "error": "Command plugin:opener|open_path not allowed by ACL"}),
            ("plugin:window|show", {}, {"ok": False, "error": "Command show not found", "type": "string"}),
            ("window|show", {}, {"ok": False, "error": "Command window|show not found", "type": "string"}),
        ]
        for cmd, args, expected in cases:
            with self.subTest(cmd=cmd):
                got = self.run_async(f"outcome(bridge.invoke({json.dumps(cmd)}, {json.dumps(args)}));")
                self.assertEqual(got, expected)

    def test_wrong_key_is_dropped(self):
        got = self.run_async("""
            let seen = 0;
            const handler = bridge.transformCallback(() => { seen += 1; });
            bridge.invoke('plugin:event|listen', {event: 'forged', target: {kind: 'Any'}, handler}).then(() => {
              const forged = window.webkit.messageHandlers.vistrel.postMessage(JSON.stringify(
                  {key: 'not-the-key', cmd: 'emit', args: {event: 'forged', count: 3}}));
              Promise.resolve(forged).catch(() => {});
              return bridge.invoke('emit', {event: 'forged', count: 1});
            }).then(() => setTimeout(() => done(seen), 500));
        """)
        self.assertEqual(got, 1)

    def test_thousand_thread_events_in_order(self):
        got = self.run_async("""
            const seen = [];
            const handler = bridge.transformCallback((message) => {
              seen.push(message.payload.n);
              if (seen.length === 1000) done({event: message.event, ordered: seen.every((n, i) => n === i)});
            });
            bridge.invoke('plugin:event|listen', {event: 'test:seq', target: {kind: 'Any'}, handler})
              .then(() => bridge.invoke('emit', {event: 'test:seq', count: 1000}));
        """)
        self.assertEqual(got, {"event": "test:seq", "ordered": True})

    def test_sources_lose_no_phase_or_event(self):
        # Four sources at 30 previews a second through the real sink and event queue, the page
        # fetching each preview's frame as the live view does.
        got = self.run_async("""
            const counts = {preview: 0, phase: 0, event: 0, frames: 0, frameErrors: 0};
            const on = (event, fn) => bridge.invoke('plugin:event|listen',
                {event, target: {kind: 'Any'}, handler: bridge.transformCallback(fn)});
            Promise.all([
              on('preview', (m) => {
                counts.preview++;
                fetch(bridge.vistrelOrigin + '/frame/' + m.payload.sourceId + '?s=' + m.payload.seq)
                  .then((r) => r.ok ? counts.frames++ : counts.frameErrors++, () => counts.frameErrors++);
              }),
              on('source:phase', () => counts.phase++),
              on('event:new', () => counts.event++),
            ]).then(() => bridge.invoke('simulate_sources', {sources: 4, fps: 30, seconds: 2}))
              .then(() => setTimeout(() => done(counts), 3500));
        """)
        self.assertEqual(got["phase"], 8)
        self.assertEqual(got["event"], 4)
        self.assertEqual(got["frameErrors"], 0)
        self.assertGreater(got["preview"], 0)
        self.assertEqual(got["frames"], got["preview"])

    def test_calls_answered_after_a_long_wait_leave_the_program_running(self):
        """Calls that wait behind a long command are answered well after WebKit has let go of the
        script context their messages came in (ten idle seconds): every answer arrives and the
        program goes on answering."""
        self.driver.execute_script("window.__slept = false;"
                                   "window.__VISTREL_BRIDGE__.invoke('sleep', {ms: 15000}).then(() => { window.__slept = true; });")
        self.driver.set_script_timeout(scaled(90))
        try:
            for i in range(5):
                self.assertEqual(self.run_async("outcome(bridge.invoke('app_info').then((info) => typeof info));"),
                                 {"ok": True, "value": "object"})
        finally:
            self.driver.set_script_timeout(scaled(30))
        self.assertTrue(self.driver.execute_script("return window.__slept;"))

    def test_many_large_answers_arrive_intact(self):
        """Answers cross to the page while WebKit's script engine collects garbage between them:
        every one of many large answers arrives whole and the program goes on answering."""
        self.driver.set_script_timeout(scaled(120))
        try:
            got = self.run_async("""
                const big = 'v'.repeat(1 << 20);
                const rounds = [];
                let chain = Promise.resolve();
                for (let round = 0; round < 24; round++) {
                  chain = chain.then(() => Promise.all(Array.from({length: 16}, (_, i) =>
                      bridge.invoke('echo', {round, i, big}).then((v) => v.round === round && v.i === i && v.big === big))))
                    .then((oks) => { rounds.push(oks.every(Boolean)); });
                }
                chain.then(() => bridge.invoke('app_info')).then((info) => done({rounds, info: typeof info}),
                                                                 (error) => done({error: String(error)}));
            """)
        finally:
            self.driver.set_script_timeout(scaled(30))
        self.assertEqual(got, {"rounds": [True] * 24, "info": "object"})

    def test_unlisten_stops_delivery(self):
        got = self.run_async("""
            let seen = 0;
            const handler = bridge.transformCallback(() => { seen += 1; });
            bridge.invoke('plugin:event|listen', {event: 'test:off', target: {kind: 'Any'}, handler})
              .then((eventId) => bridge.invoke('plugin:event|unlisten', {event: 'test:off', eventId}))
              .then(() => bridge.invoke('emit', {event: 'test:off', count: 5}))
              .then(() => setTimeout(() => done(seen), 400));
        """)
        self.assertEqual(got, 0)


VENDOR_SITE = "https://velmora.invalid"


def install_recording_browser(home):
    """Makes a script the desktop's handler of web, mail and phone addresses; answers the file it
    appends each address it is asked to open to."""
    opened = os.path.join(home, "opened.txt")
    script = os.path.join(home, "browser.sh")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> {opened}\n')
    os.chmod(script, 0o755)
    apps = os.path.join(home, ".local/share/applications")
    os.makedirs(apps, exist_ok=True)
    schemes = ("http", "https", "mailto", "tel")
    with open(os.path.join(apps, "recording-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recording browser\n"
                f"Exec={script} %u\nMimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
    os.makedirs(os.path.join(home, ".config"), exist_ok=True)
    with open(os.path.join(home, ".config/mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(f"x-scheme-handler/{s}=recording-browser.desktop\n"
                                                       for s in schemes))
    return opened


class PageSecurity(DriverTest):
    @classmethod
    def prepare(cls, home):
        data = data_dir(home)
        os.makedirs(os.path.join(data, "captures"), mode=0o700)
        cls.clip = os.path.join(data, "captures", "clip.mp4")
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                        "testsrc=duration=2:size=160x120:rate=10", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                        "-movflags", "+faststart", cls.clip], check=True)
        cls.snap = os.path.join(data, "captures", "snap.png")
        subprocess.run(["convert", "-size", "8x8", "xc:red", cls.snap], check=True)
        cls.notes = os.path.join(data, "notes.txt")
        with open(cls.notes, "w") as f:
            f.write("not media")
        cls.outside = os.path.join(home, "outside.png")
        shutil.copy(cls.snap, cls.outside)
        cls.opened = install_recording_browser(home)

    def opened_urls(self):
        try:
            with open(self.opened) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def test_open_url_opens_only_the_vendor_site(self):
        host = VENDOR_SITE[len("https://"):]
        admitted = [VENDOR_SITE, VENDOR_SITE + "/", VENDOR_SITE + "/download/linux?from=app#notes"]
        refused = [("http://" + host + "/download", None), ("https://example.invalid/", None),
                   (VENDOR_SITE + "?q=1", None), (VENDOR_SITE + "#top", None), (VENDOR_SITE + ".evil.invalid/", None),
                   ("mailto:support@" + host, None), ("tel:+15550100", None), (VENDOR_SITE + "/x", "firefox")]
        for url, program in refused:
            with self.subTest(url=url, program=program):
                args = {"url": url} if program is None else {"url": url, "with": program}
                got = self.run_async(f"outcome(bridge.invoke('plugin:opener|open_url', {json.dumps(args)}));")
                suffix = "" if program is None else " with " + program
                self.assertEqual(got, {"ok": False, "type": "string", "error": f"Not allowed to open url {url}{suffix}"})
        for url in admitted:
            with self.subTest(url=url):
                got = self.run_async(f"outcome(bridge.invoke('plugin:opener|open_url', {{url: {json.dumps(url)}}}));")
                self.assertEqual(got, {"ok": True, "value": None})
        self.assertTrue(wait_for(lambda: len(self.opened_urls()) >= len(admitted), timeout=20), self.opened_urls())
        time.sleep(0.5)  # a refused address that slipped through would have arrived by now
        self.assertEqual(sorted(self.opened_urls()), sorted(admitted))

    def test_script_dialogs_are_left_to_webdriver(self):
        """Under automation the page's alert, confirm and prompt are WebDriver's to see and answer: no
        window of the program's own appears, and accept, dismiss and the prompt's text reach the page."""
        from selenium.webdriver.support import expected_conditions

        def ask(script, answer):
            self.driver.execute_script("window.__answer = undefined;"
                                       f"setTimeout(() => {{ window.__answer = {{v: {script}}}; }}, 0);")
            alert = WebDriverWait(self.driver, scaled(10)).until(expected_conditions.alert_is_present())
            text = alert.text
            answer(alert)
            return text, wait_for(lambda: self.driver.execute_script("return window.__answer;"), timeout=10)

        cases = [
            ("window.confirm('Remove the label \\\"W\\\"?')", lambda a: a.dismiss(), 'Remove the label "W"?', {"v": False}),
            ("window.confirm('Clear all events?')", lambda a: a.accept(), "Clear all events?", {"v": True}),
            ("window.alert('Saved.')", lambda a: a.accept(), "Saved.", {"v": None}),
            ("window.prompt('Name', 'x')", lambda a: (a.send_keys("front door"), a.accept()), "Name",
             {"v": "front door"}),
            ("window.prompt('Name', 'x')", lambda a: a.dismiss(), "Name", {"v": None}),
        ]
        for script, answer, text, expected in cases:
            with self.subTest(script=script):
                self.assertEqual(ask(script, answer), (text, expected))
                self.assertEqual(len(window_ids()), 1)
                self.assertEqual(window_ids("^JavaScript"), [])

    def status_of(self, url):
        return self.run_async(f"""
            fetch({json.dumps(url)}).then(async (r) => done({{status: r.status, type: r.headers.get('content-type'),
                cache: r.headers.get('cache-control'), body: r.status === 200 ? '' : await r.text()}}),
                (e) => done({{error: String(e)}}));
        """)

    def test_media_routes(self):
        def file_url(path):
            return "vistrel://localhost/file?p=" + __import__("urllib.parse").parse.quote(path, safe="")
        cases = [
            (file_url(self.snap), 200, "image/png", ""),
            (file_url(self.clip), 200, "video/mp4", ""),
            (file_url(self.outside), 403, "text/plain", "outside the storage folder"),
            (file_url(self.notes), 404, "text/plain", "not found"),
            (file_url(self.snap + ".missing"), 404, "text/plain", "not found"),
            ("vistrel://localhost/frame/1?s=3", 404, "text/plain", "no frame"),
            ("vistrel://localhost/other", 404, "text/plain", "not found"),
        ]
        for url, status, content_type, body in cases:
            with self.subTest(url=url):
                got = self.status_of(url)
                self.assertEqual(got, {"status": status, "type": content_type, "cache": "no-store", "body": body})

    def test_file_ranges(self):
        url = "vistrel://localhost/file?p=" + __import__("urllib.parse").parse.quote(self.clip, safe="")
        size = os.path.getsize(self.clip)
        with open(self.clip, "rb") as f:
            content = f.read()
        cases = [("bytes=0-9", 206, f"bytes 0-9/{size}", content[0:10]),
                 ("bytes=-16", 206, f"bytes {size - 16}-{size - 1}/{size}", content[-16:]),
                 (None, 200, None, content)]
        for header, status, content_range, body in cases:
            with self.subTest(range=header):
                got = self.run_async(f"""
                    const headers = {json.dumps({"Range": header} if header else {})};
                    fetch({json.dumps(url)}, {{headers}}).then(async (r) => done({{status: r.status,
                        range: r.headers.get('content-range'), accept: r.headers.get('accept-ranges'),
                        bytes: Array.from(new Uint8Array(await r.arrayBuffer()))}}), (e) => done({{error: String(e)}}));
                """)
                self.assertEqual(got, {"status": status, "range": content_range, "accept": "bytes",
                                       "bytes": list(body)})

    def test_csp_blocks_inline_scripts_and_foreign_images(self):
        got = self.run_async(f"""
            const violations = [];
            document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
            const inline = document.createElement('script');
            inline.textContent = 'window.__inline_ran = true;';
            document.head.appendChild(inline);
            const load = (src) => new Promise((resolve) => {{
              const img = new Image();
              img.onload = () => resolve('loaded');
              img.onerror = () => resolve('blocked');
              img.src = src;
            }});
            Promise.all([
              load('vistrel://localhost/file?p=' + encodeURIComponent({json.dumps(self.snap)})),
              load('data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7'),
              load('http://127.0.0.1:9/x.png'),
            ]).then((images) => setTimeout(() => done({{inline: window.__inline_ran === true, images,
                                                          violations: violations.sort()}}), 200));
        """)
        self.assertEqual(got["inline"], False)
        self.assertEqual(got["images"], ["loaded", "loaded", "blocked"])
        self.assertIn("img-src", got["violations"])
        self.assertTrue(any(v.startswith("script-src") or v.startswith("default-src") for v in got["violations"]))

    def test_blob_video_plays(self):
        got = self.run_async(f"""
            fetch('vistrel://localhost/file?p=' + encodeURIComponent({json.dumps(self.clip)}))
              .then((r) => r.blob())
              .then((blob) => {{
                const video = document.createElement('video');
                video.muted = true;
                video.addEventListener('timeupdate', () => {{ if (video.currentTime > 0.2) done('playing'); }});
                video.addEventListener('error', () => done('error ' + (video.error && video.error.code)));
                video.src = URL.createObjectURL(blob);
                document.body.appendChild(video);
                video.play().catch((e) => done('play failed: ' + e));
              }});
        """)
        self.assertEqual(got, "playing")

    def test_other_page_answers_carry_the_policy_and_get_no_bridge(self):
        headers = self.run_async("""
            Promise.all(['/index.html', '/no-such-page', '/index.html?x=1#y'].map((p) => fetch(p).then((r) =>
                ({status: r.status, csp: r.headers.get('content-security-policy')}))))
              .then(done, (e) => done(String(e)));
        """)
        self.assertEqual([h["status"] for h in headers], [200, 404, 200])
        self.assertTrue(headers[0]["csp"])
        self.assertEqual([h["csp"] for h in headers], [headers[0]["csp"]] * 3)
        # A frame showing a missing file is a document of the page's origin: the policy holds in it
        # (no eval, no inline script) and it has no bridge. Navigating to it is refused, leaving an
        # empty frame, which holds the page's policy as well.
        got = self.run_async("""
            const frame = document.createElement('iframe');
            let probed = false;
            const probe = () => {
              if (probed) return;
              probed = true;
              const win = frame.contentWindow;
              let evaluated;
              try { evaluated = win.eval('1 + 1'); } catch (e) { evaluated = e.name; }
              const inline = frame.contentDocument.createElement('script');
              inline.textContent = 'window.__inline_ran = true;';
              (frame.contentDocument.body || frame.contentDocument.documentElement).appendChild(inline);
              done({evaluated, inline: win.__inline_ran === true, bridge: typeof win.__VISTREL_BRIDGE__});
            };
            frame.onload = probe;
            frame.src = '/no-such-page';
            document.body.appendChild(frame);
            // A refused navigation fires no load: the empty frame is probed instead.
            setTimeout(probe, 1000);
        """)
        self.assertEqual(got, {"evaluated": "EvalError", "inline": False, "bridge": "undefined"})

    def test_bridge_only_in_the_top_frame(self):
        got = self.run_async("""
            const frame = document.createElement('iframe');
            frame.onload = () => done({inner: typeof frame.contentWindow.__VISTREL_BRIDGE__,
                                       outer: typeof window.__VISTREL_BRIDGE__});
            frame.src = '/index.html';
            document.body.appendChild(frame);
        """)
        self.assertEqual(got, {"inner": "undefined", "outer": "object"})

    def test_dialogs_answer_the_chosen_path_or_null(self):
        target = os.path.join(self.home, "export.csv")

        def answer(cmd, options, keys):
            self.driver.execute_script(
                "window.__dialog = undefined;"
                f"window.__VISTREL_BRIDGE__.invoke({json.dumps(cmd)}, {{options: {json.dumps(options)}}})"
                ".then((v) => { window.__dialog = {v}; }, (e) => { window.__dialog = {e}; });")
            dialogs = wait_for(lambda: window_ids("^(Open|Save|Export).*"), timeout=10)
            self.assertTrue(dialogs, "no dialog window appeared")
            time.sleep(0.3)
            # No window manager here: focus the dialog directly, then type through XTEST.
            subprocess.run(["xdotool", "windowfocus", "--sync", dialogs[0]], check=True)
            for key in keys:
                subprocess.run(["xdotool", "key"] + key, check=True)
                time.sleep(0.2)
            return wait_for(lambda: self.driver.execute_script("return window.__dialog;"), timeout=10)

        self.assertEqual(answer("plugin:dialog|open", {"title": "Open a video"}, [["Escape"]]), {"v": None})
        self.assertEqual(answer("plugin:dialog|save", {"title": "Export events", "defaultPath": target}, [["Return"]]),
                         {"v": target})

    def test_navigation_is_locked(self):
        start = self.driver.execute_script("return location.href;")
        self.assertEqual(start, "vistrel-ui://app/index.html")
        opened = self.driver.execute_script("return window.open('vistrel-ui://app/index.html') === null;")
        self.assertTrue(opened)
        # Only the page document itself: a missing file of the page scheme, a query or one of the
        # page's own files would be a document without the page but with its origin.
        for target in ("https://example.invalid/", "vistrel://localhost/file?p=" + self.snap, "file:///etc/hostname",
                       "/no-such-page", "vistrel-ui://app/no-such-page", "vistrel-ui://app/index.html?x=1",
                       "vistrel-ui://app/"):
            with self.subTest(target=target):
                self.driver.execute_script(f"location.href = {json.dumps(target)};")
                time.sleep(0.5)
                self.assertEqual(self.driver.execute_script("return location.href;"), start)
                self.assertTrue(self.driver.execute_script(WAIT_READY))


class AgentSetup(DriverTest):
    """The AI agent section of a plain build: the agent server found beside the program, and a
    registration with the AI client written into the client's own configuration."""

    @classmethod
    def prepare(cls, home):
        # The client counts as installed when its configuration folder exists.
        os.makedirs(os.path.join(home, ".config", "Claude"))

    def test_info_names_the_server_and_registration_writes_the_client_config(self):
        server = os.path.join(os.path.dirname(os.path.realpath(BINARY)), "vistrel-mcp")
        config = os.path.join(self.home, ".config", "Claude", "claude_desktop_config.json")
        info = self.run_async("outcome(bridge.invoke('mcp_info', {}));")
        self.assertTrue(info["ok"], info)
        self.assertEqual(info["value"]["exe"], server)
        self.assertTrue(info["value"]["claudeInstalled"])
        self.assertFalse(info["value"]["claudeConfigured"])
        self.assertIn(json.dumps(server), info["value"]["snippet"])

        # The named program is the agent server itself: it answers an MCP client's first request.
        hello = {"jsonrpc": "2.0", "id": 1, "method": "initialize",
                 "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                            "clientInfo": {"name": "desktop-test", "version": "1"}}}
        answer = subprocess.run([server], input=json.dumps(hello) + "\n", capture_output=True, text=True,
                                timeout=scaled(20), env={**os.environ, "HOME": self.home})
        reply = json.loads(answer.stdout.splitlines()[0])
        self.assertEqual(reply["id"], 1)
        self.assertIn("serverInfo", reply["result"])

        added = self.run_async("outcome(bridge.invoke('mcp_add_claude', {}));")
        self.assertEqual(added, {"ok": True, "value": None})
        with open(config) as f:
            self.assertEqual(json.load(f), {"mcpServers": {"velmora-vistrel": {"command": server}}})
        info = self.run_async("outcome(bridge.invoke('mcp_info', {}));")
        self.assertTrue(info["value"]["claudeConfigured"], info)
        self.assertEqual((info["value"]["claudeCommand"], info["value"]["claudeCurrent"]), (server, True))

        # The entry of an earlier build (a copy of the server elsewhere) is registered, but not this one.
        old_build = os.path.join(self.home, "old-build", "vistrel-mcp")
        os.makedirs(os.path.dirname(old_build))
        shutil.copy(server, old_build)
        with open(config, "w") as f:
            json.dump({"mcpServers": {"velmora-vistrel": {"command": old_build}}}, f)
        info = self.run_async("outcome(bridge.invoke('mcp_info', {}));")
        self.assertEqual((info["value"]["claudeConfigured"], info["value"]["claudeCommand"], info["value"]["claudeCurrent"]),
                         (True, old_build, False))


class Launches(unittest.TestCase):
    """The program started as a user starts it, no WebDriver."""

    def setUp(self):
        self.home = fresh_home()
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        # Window counts are per display: the next test starts with none left.
        self.assertTrue(wait_for(lambda: len(window_ids()) == 0, timeout=10), "a window outlived its test")
        shutil.rmtree(self.home, ignore_errors=True)

    def launch(self):
        # Each launch's standard error is kept, to say why one ended as it did.
        with open(os.path.join(self.home, f"launch-{len(self.procs)}.log"), "w") as log:
            p = subprocess.Popen([BINARY], stdout=subprocess.DEVNULL, stderr=log)
        self.procs.append(p)
        return p

    def launch_logs(self):
        logs = {}
        for n in range(len(self.procs)):
            with open(os.path.join(self.home, f"launch-{n}.log")) as f:
                logs[n] = f.read()[-2000:]
        return logs

    def state(self):
        """What a failed wait reports: each launch's exit code (None while running), the windows, the logs."""
        return [p.poll() for p in self.procs], window_ids(), self.launch_logs()

    def window_count_becomes(self, n):
        # A cold start of the window and its web process takes seconds on a loaded machine; the wait
        # ends as soon as the count is reached.
        self.assertTrue(wait_for(lambda: len(window_ids()) == n, timeout=60), self.state())

    def test_second_launch_exits_zero_and_shows_the_window(self):
        first = self.launch()
        window = wait_for(the_window, timeout=60)
        self.assertTrue(window, ("the window never mapped", self.state()))
        geometry = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        self.assertIn("Width: 1240", geometry)
        self.assertIn("Height: 800", geometry)
        hints = subprocess.run(["xprop", "-id", window, "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
        self.assertIn("minimum size: 900 by 600", hints)
        # Hidden (as a background close leaves it), then brought back by the second launch.
        subprocess.run(["xdotool", "windowunmap", window], check=True)
        self.window_count_becomes(0)
        second = self.launch()
        self.assertEqual(second.wait(timeout=scaled(10)), 0, self.state())
        self.window_count_becomes(1)
        self.assertIsNone(first.poll(), self.state())

    def test_parallel_launches_leave_one_primary(self):
        launches = [self.launch() for _ in range(5)]
        self.assertTrue(wait_for(lambda: sum(p.poll() is None for p in launches) == 1 and len(window_ids()) == 1,
                                 timeout=60), self.state())
        time.sleep(1.0)
        self.assertEqual([p.returncode for p in launches if p.poll() is not None], [0, 0, 0, 0], self.state())
        self.assertEqual(len(window_ids()), 1, self.state())

    def test_kill_nine_then_next_takes_over(self):
        first = self.launch()
        self.window_count_becomes(1)
        first.send_signal(signal.SIGKILL)
        first.wait()
        self.window_count_becomes(0)
        nxt = self.launch()
        self.window_count_becomes(1)
        self.assertIsNone(nxt.poll(), self.state())

    def test_stored_dark_theme_shows_from_the_first_paint(self):
        config = os.path.join(self.home, ".config/com.velmora.vistrel")
        os.makedirs(config, mode=0o700)
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump({"theme": "dark"}, f)
        self.launch()
        window = wait_for(the_window, timeout=60, step=0.01)
        self.assertTrue(window, ("the window never mapped", self.state()))
        place = dict(line.split("=", 1) for line in subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True, check=True).stdout.split())
        w, h = int(place["WIDTH"]) // 2 * 2, int(place["HEIGHT"]) // 2 * 2
        frames = 45
        raw = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", "15",
                              "-video_size", f"{w}x{h}", "-i", f"{os.environ['DISPLAY']}+{place['X']},{place['Y']}",
                              "-frames:v", str(frames), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             capture_output=True, check=True).stdout
        size = w * h * 3
        samples = [(r * w + c) * 3 for r in range(0, h, 16) for c in range(0, w, 16)]

        def share(shot, test):
            return sum(1 for o in samples if test(shot[o:o + 3])) / len(samples)
        light = [i for i in range(frames) if share(raw[i * size:(i + 1) * size], lambda p: min(p) > 200) > 0.5]
        self.assertEqual(light, [], f"{len(light)} of {frames} captures of the launch are light")
        last = raw[(frames - 1) * size:]
        self.assertGreater(share(last, lambda p: max(p) < 60), 0.5, "the page is not dark at the end")

    def test_empty_home_gets_a_private_database(self):
        self.launch()
        db = os.path.join(data_dir(self.home), "vistrel.db")
        self.assertTrue(wait_for(lambda: os.path.exists(db), timeout=60), self.state())
        self.assertEqual(stat.S_IMODE(os.stat(db).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(data_dir(self.home)).st_mode), 0o700)


WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>
"""


class MockWatcher:
    """A StatusNotifierWatcher (the tray host's registry) on the test's session bus."""

    def __init__(self):
        import threading
        from gi.repository import Gio, GLib
        self.Gio, self.GLib = Gio, GLib
        self.items = []
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        ready = threading.Event()

        def run():
            self.context.push_thread_default()
            self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
            info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
            self.registration = self.bus.register_object("/StatusNotifierWatcher", info, self.call,
                                                         self.get_property, None)
            self.owner = Gio.bus_own_name_on_connection(self.bus, "org.kde.StatusNotifierWatcher",
                                                        Gio.BusNameOwnerFlags.NONE, lambda *a: ready.set(), None)
            self.loop.run()

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()
        ready.wait(10)

    def call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # Ayatana registers its object path; the bus name is the caller.
            self.items.append((sender, service if service.startswith("/") else "/StatusNotifierItem"))
        invocation.return_value(None)

    def get_property(self, connection, sender, path, interface, name):
        GLib = self.GLib
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", [f"{s}{p}" for s, p in self.items]),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[name]

    def call_item(self, bus_name, path, interface, method, args, reply_type):
        Gio = self.Gio
        conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        return conn.call_sync(bus_name, path, interface, method, args, reply_type, Gio.DBusCallFlags.NONE, 5000,
                              None).unpack()

    def stop(self):
        # The bus connection outlives this object: give the name back so no tray host remains.
        def release():
            self.Gio.bus_unown_name(self.owner)
            self.bus.unregister_object(self.registration)
            self.loop.quit()
            return False
        self.context.invoke_full(self.GLib.PRIORITY_DEFAULT, release)
        self.thread.join(5)


class Tray(unittest.TestCase):
    def setUp(self):
        self.home = fresh_home()
        self.watcher = MockWatcher()

    def tearDown(self):
        self.watcher.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    def test_menu_opens_the_window_and_quits(self):
        from gi.repository import GLib
        proc = subprocess.Popen([BINARY], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(wait_for(lambda: self.watcher.items), "the tray icon never registered")
            bus_name, path = self.watcher.items[0]
            props = self.watcher.call_item(bus_name, path, "org.freedesktop.DBus.Properties", "GetAll",
                                           GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)),
                                           GLib.VariantType("(a{sv})"))[0]
            self.assertEqual(props["Id"], "com.velmora.vistrel")
            self.assertEqual(props["Title"], "Velmora Vistrel")
            layout = self.watcher.call_item(bus_name, props["Menu"], "com.canonical.dbusmenu", "GetLayout",
                                            GLib.Variant("(iias)", (0, -1, [])), GLib.VariantType("(u(ia{sv}av))"))
            items = {child[1].get("label"): child[0] for child in layout[1][2]}
            self.assertEqual(list(items), ["Open Velmora Vistrel", "Quit"])

            self.assertTrue(wait_for(lambda: len(window_ids()) == 1))
            subprocess.run(["xdotool", "search", "--name", "^Velmora Vistrel$", "windowunmap"], check=True)
            self.assertTrue(wait_for(lambda: len(window_ids()) == 0))
            event = GLib.Variant("(isvu)", (items["Open Velmora Vistrel"], "clicked", GLib.Variant("i", 0), 0))
            self.watcher.call_item(bus_name, props["Menu"], "com.canonical.dbusmenu", "Event", event, None)
            self.assertTrue(wait_for(lambda: len(window_ids()) == 1), "Open did not bring the window back")

            event = GLib.Variant("(isvu)", (items["Quit"], "clicked", GLib.Variant("i", 0), 0))
            self.watcher.call_item(bus_name, props["Menu"], "com.canonical.dbusmenu", "Event", event, None)
            self.assertEqual(proc.wait(timeout=scaled(15)), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


class BackgroundClose(unittest.TestCase):
    """Closing the window through the window manager (openbox, Alt+F4) with background on."""

    def start(self, background, with_tray_host, register_source):
        self.home = fresh_home()
        config = os.path.join(self.home, ".config/com.velmora.vistrel")
        os.makedirs(config, mode=0o700)
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump({"background": background}, f)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.watcher = MockWatcher() if with_tray_host else None
        self.service = start_driver()
        caps = {"browserName": "vistrel-desktop",
                "webkitgtk:browserOptions": {"binary": BINARY, "args": ["--automation"]}}
        self.driver = webdriver.Remote(command_executor=self.service[1], desired_capabilities=caps)
        self.driver.set_script_timeout(scaled(30))
        WebDriverWait(self.driver, scaled(20)).until(lambda d: d.execute_script(WAIT_READY))
        if register_source:
            done = self.driver.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "window.__VISTREL_BRIDGE__.invoke('idle_source', {sourceId: 1}).then(() => done(true), done);")
            self.assertTrue(done)
        self.window = wait_for(the_window)
        self.assertTrue(self.window)
        self.pid = program_pid(self.service[0])

    def close_window(self):
        subprocess.run(["xdotool", "windowactivate", "--sync", self.window], check=False)
        # Through XTEST, so the window manager's own key binding sees it.
        subprocess.run(["xdotool", "key", "alt+F4"], check=True)

    def wm_state(self):
        return subprocess.run(["xprop", "-id", self.window, "WM_STATE"], capture_output=True, text=True).stdout

    def alive(self):
        try:
            with open(f"/proc/{self.pid}/status") as f:
                return "zombie" not in f.read()
        except FileNotFoundError:
            return False

    def tearDown(self):
        end_driver(self.driver, self.service)
        if self.watcher:
            self.watcher.stop()
        self.wm.terminate()
        self.wm.wait()
        if self.alive():
            os.kill(self.pid, signal.SIGKILL)
        wait_for(lambda: len(window_ids()) == 0, timeout=10)
        shutil.rmtree(self.home, ignore_errors=True)

    def test_hides_with_a_tray_host(self):
        self.start(background=True, with_tray_host=True, register_source=True)
        self.close_window()
        # Hidden: withdrawn, so the window manager drops WM_STATE; not merely iconified.
        self.assertTrue(wait_for(lambda: len(window_ids()) == 0), self.wm_state())
        self.assertNotIn("Iconic", self.wm_state())
        self.assertTrue(self.alive())

    def test_hidden_window_gets_no_previews(self):
        self.start(background=True, with_tray_host=True, register_source=True)
        self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1]; const bridge = window.__VISTREL_BRIDGE__;"
            "window.__previews = 0;"
            "bridge.invoke('plugin:event|listen', {event: 'preview', target: {kind: 'Any'},"
            " handler: bridge.transformCallback(() => window.__previews++)})"
            ".then(() => bridge.invoke('simulate_sources', {sources: 1, fps: 20, seconds: 60})).then(() => done(true));")
        count = lambda: self.driver.execute_script("return window.__previews;")  # noqa: E731
        self.assertTrue(wait_for(lambda: count() > 5), "no preview reached the shown page")
        self.close_window()
        self.assertTrue(wait_for(lambda: len(window_ids()) == 0), self.wm_state())
        # One preview may already be on its way when the window goes.
        hidden = count() + 1
        # Absence cannot be waited for: the same span in which the shown page got more than five.
        time.sleep(2)
        self.assertLessEqual(count(), hidden)
        # A second launch brings the window back, as the tray's "Open" does.
        self.assertEqual(subprocess.run([BINARY], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30).returncode, 0)
        self.assertTrue(wait_for(lambda: count() > hidden + 5), "previews did not come back with the window")

    def test_iconifies_without_a_tray_host(self):
        self.start(background=True, with_tray_host=False, register_source=True)
        self.close_window()
        self.assertTrue(wait_for(lambda: "Iconic" in self.wm_state()), self.wm_state())
        self.assertTrue(self.alive())

    def test_quit_command_stops_sources_and_exits(self):
        self.start(background=True, with_tray_host=True, register_source=True)
        self.driver.execute_script("window.__VISTREL_BRIDGE__.invoke('quit_app', {});")
        self.assertTrue(wait_for(lambda: not self.alive()), "quit_app did not end the program")

    def test_sigterm_quits_through_the_exit_steps(self):
        # Logout and shutdown send SIGTERM: the program must quit as the Quit item does (sources
        # stopped, clips finished), not vanish; its last telemetry step, run only on a quit, shows it.
        self.start(background=True, with_tray_host=True, register_source=True)
        os.kill(self.pid, signal.SIGTERM)
        self.assertTrue(wait_for(lambda: not self.alive()), "SIGTERM did not end the program")
        queue = os.path.join(self.home, ".config/com.velmora.vistrel/telemetry-queue.jsonl")
        self.assertTrue(os.path.exists(queue), "the exit steps did not run")
        with open(queue) as f:
            self.assertIn("app_close", f.read())

    def test_ends_without_a_running_source(self):
        self.start(background=True, with_tray_host=True, register_source=False)
        self.close_window()
        self.assertTrue(wait_for(lambda: not self.alive()), "the program kept running")



def instance_lock_holders(home):
    """The pids that hold a flock on the instance lock file, from /proc/locks."""
    st = os.stat(os.path.join(home, "run", "com.velmora.vistrel", "instance.lock"))
    inode = f"{os.major(st.st_dev):02x}:{os.minor(st.st_dev):02x}:{st.st_ino}"
    holders = []
    with open("/proc/locks") as f:
        for line in f:
            fields = line.split()
            # "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" after the number.
            if "->" in fields or len(fields) < 6 or fields[1] != "FLOCK":
                continue
            if fields[5] == inode:
                holders.append(int(fields[4]))
    return holders


class Restart(unittest.TestCase):
    """restart_app under WebDriver: the program runs anew and the new start is the one instance.

    The shell restarts in place (the same process runs the program's file again once the exit handling
    has released the instance), so the pid stays while everything else is new."""

    def setUp(self):
        self.home = fresh_home()
        self.service = start_driver()
        caps = {"browserName": "vistrel-desktop",
                "webkitgtk:browserOptions": {"binary": BINARY, "args": ["--automation"]}}
        self.driver = webdriver.Remote(command_executor=self.service[1], desired_capabilities=caps)
        WebDriverWait(self.driver, scaled(20)).until(lambda d: d.execute_script(WAIT_READY))
        self.assertTrue(wait_for(lambda: len(window_ids()) == 1))
        self.pid = program_pid(self.service[0])
        self.others = []

    def tearDown(self):
        end_driver(self.driver, self.service)
        for p in self.others:
            if p.poll() is None:
                p.kill()
                p.wait()
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        wait_for(lambda: len(window_ids()) == 0, timeout=10)
        shutil.rmtree(self.home, ignore_errors=True)

    def test_the_restarted_program_holds_the_instance(self):
        old_window = wait_for(the_window)
        self.assertTrue(old_window)
        self.assertEqual(instance_lock_holders(self.home), [self.pid])
        fds_before = len(os.listdir(f"/proc/{self.pid}/fd"))
        # A running source is stopped on the way.
        self.assertTrue(self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__VISTREL_BRIDGE__.invoke('idle_source', {sourceId: 1}).then(() => done(true), done);"))

        self.driver.execute_script("window.__VISTREL_BRIDGE__.invoke('restart_app', {});")
        self.assertTrue(wait_for(lambda: old_window not in window_ids(), timeout=20), "the old window stayed")
        self.assertTrue(wait_for(lambda: len(window_ids()) == 1, timeout=20), "no window after the restart")

        # Still known by its name (ps, pgrep, the system monitor), and holding the instance lock.
        with open(f"/proc/{self.pid}/comm") as f:
            self.assertEqual(f.read().strip(), "vistrel-desktop")
        self.assertEqual(instance_lock_holders(self.home), [self.pid])
        # The old start's descriptors closed with it (kept ones would about double the count).
        self.assertLess(len(os.listdir(f"/proc/{self.pid}/fd")), fds_before * 3 // 2)

        # A launch now hands over to the new start (which listens again) and exits 0.
        window = wait_for(the_window)
        self.assertTrue(window)
        subprocess.run(["xdotool", "windowunmap", window], check=True)
        self.assertTrue(wait_for(lambda: len(window_ids()) == 0))
        second = subprocess.Popen([BINARY], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.others.append(second)
        self.assertEqual(second.wait(timeout=scaled(10)), 0)
        self.assertTrue(wait_for(lambda: len(window_ids()) == 1), "the restarted program did not show its window")
        self.assertEqual(instance_lock_holders(self.home), [self.pid])


def config_dir(home):
    return os.path.join(home, ".config/com.velmora.vistrel")


def mark_onboarded(home):
    """The setup was done on an earlier start: the page opens on its views."""
    os.makedirs(config_dir(home), mode=0o700)
    with open(os.path.join(config_dir(home), "onboarded"), "w") as f:
        f.write("1")


def moving_red_box_video(folder):
    """60 s of a red 192x108 box sliding over a dark 960x540 picture, 10 frames a second: long enough
    that a loaded machine still sees it cross the middle after a scenario's set-up."""
    path = os.path.join(folder, "moving red box.mkv")
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                    "color=c=0x101010:s=960x540:r=10:d=60", "-f", "lavfi", "-i", "color=c=red:s=192x108:r=10:d=60",
                    "-filter_complex", "[0][1]overlay=x='mod(t*120,768)':y=216", "-c:v", "ffv1", path], check=True)
    return path


class PageTest(DriverTest):
    """The real page with the real commands; the fixture models detect the red box as a person."""

    @classmethod
    def prepare(cls, home):
        os.environ["VISTREL_MODELS_DIR"] = FIXTURES

    def text(self):
        return self.driver.find_element(By.TAG_NAME, "body").text

    def click(self, xpath):
        WebDriverWait(self.driver, scaled(15)).until(lambda d: d.find_element(By.XPATH, xpath).is_enabled())
        self.driver.find_element(By.XPATH, xpath).click()

    def wait_text(self, part, timeout=20):
        found = wait_for(lambda: part in self.text(), timeout=timeout)
        self.assertTrue(found, f"{part!r} never appeared in:\n{self.text()}")

    def invoke(self, command, args):
        answer = self.run_async(f"outcome(bridge.invoke({json.dumps(command)}, {json.dumps(args)}));")
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    def nav(self, view):
        self.click(f"//button[contains(@class,'nav') and normalize-space()='{view}']")

    def reload_page(self):
        self.driver.refresh()
        WebDriverWait(self.driver, scaled(20)).until(lambda d: d.execute_script(WAIT_READY))

    def accept_confirms(self):
        """Every OK/Cancel box is answered OK from now on; confirm_texts() tells what they asked."""
        self.driver.execute_script("window.__confirms = []; window.confirm = (q) => { window.__confirms.push(q); return true; };")

    def confirm_texts(self):
        return self.driver.execute_script("return window.__confirms;")


class FirstRun(PageTest):
    def test_wizard_opens_and_finishing_saves_the_marker_and_both_choices(self):
        self.wait_text("Skip setup")
        self.assertFalse(os.path.exists(os.path.join(config_dir(self.home), "onboarded")))
        for box in self.driver.find_elements(By.CSS_SELECTOR, ".wizard input[type=checkbox]"):
            if box.is_selected():
                box.click()
        # Welcome, downloads (every pack is present: nothing to download), ready.
        for _ in range(3):
            self.click("//button[contains(@class,'wizard__main')]")
        self.assertTrue(wait_for(lambda: "Skip setup" not in self.text()), self.text())
        marker = os.path.join(config_dir(self.home), "onboarded")
        self.assertTrue(wait_for(lambda: os.path.exists(marker)))
        with open(marker) as f:
            self.assertEqual(f.read(), "1")
        settings = os.path.join(config_dir(self.home), "settings.json")
        self.assertTrue(wait_for(lambda: os.path.exists(settings)))
        with open(settings) as f:
            saved = json.load(f)
        self.assertIs(saved.get("checkUpdates"), False, saved)
        self.assertIs(saved.get("analytics"), False, saved)


    def test_wizard_replayed_keeps_the_keyboard_and_escape_skips(self):
        if "Skip setup" not in self.text():
            self.nav("Settings")
            self.click("//button[normalize-space()='Replay']")
        self.wait_text("Skip setup")
        inside = "return !!document.activeElement && !!document.activeElement.closest('.wizard__panel');"
        for back in [False] * 8 + [True] * 8:
            chain = ActionChains(self.driver)
            if back:
                chain.key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT)
            else:
                chain.send_keys(Keys.TAB)
            chain.perform()
            self.assertTrue(self.driver.execute_script(inside),
                            self.driver.execute_script("return document.activeElement.outerHTML.slice(0, 200);"))
        ActionChains(self.driver).send_keys(Keys.ESCAPE).perform()
        self.assertTrue(wait_for(lambda: "Skip setup" not in self.text()), self.text())


class OnboardedPage(PageTest):
    """Setup already done; a video with a moving red box in the home folder."""

    @classmethod
    def prepare(cls, home):
        super().prepare(home)
        mark_onboarded(home)
        cls.video = moving_red_box_video(home)


class LiveSource(OnboardedPage):

    def test_start_snapshot_stop(self):
        source = self.invoke("add_source", {"name": "Yard", "kind": {"type": "file", "path": self.video, "realtime": True},
                                            "config": {"processor": "cpu", "fps": 5}})
        # The page learns of sources it did not add when a view reloads them: the Sources view does.
        self.driver.refresh()
        WebDriverWait(self.driver, scaled(20)).until(lambda d: d.execute_script(WAIT_READY))
        self.wait_text("Not running")
        self.run_async("window.__previews = []; bridge.invoke('plugin:event|listen', {event: 'preview',"
                       " target: {kind: 'Any'}, handler: bridge.transformCallback((e) => window.__previews.push(e.payload))})"
                       ".then(() => done(true));")
        self.click("//button[normalize-space()='Start']")
        # The rates follow the first measured frames; under load that can be seconds after "Live".
        rates = r"Live 960x540· [0-9.]+/s · [0-9]+ ms · CPU"
        self.assertTrue(wait_for(lambda: re.search(rates, self.text()), timeout=30), self.text())
        boxes = wait_for(lambda: self.driver.execute_script(
            "return window.__previews.filter((p) => p.sourceId === arguments[0] && p.tracks.length > 0).length;", source))
        self.assertGreater(boxes, 0, "no preview with a tracked box")
        self.assertTrue(self.driver.find_element(By.CSS_SELECTOR, "canvas").is_displayed())

        self.click("//button[normalize-space()='Snapshot']")
        self.wait_text("Saved ")
        path = re.search(r"Saved (/\S+\.jpg)", self.text()).group(1)
        self.assertTrue(os.path.isfile(path), path)
        self.assertGreater(os.path.getsize(path), 0)

        self.click("//button[normalize-space()='Stop']")
        self.wait_text("Not running")
        self.assertTrue(wait_for(lambda: "Live 960x540" not in self.text()), self.text())


    def test_phases_survive_a_reload_and_a_missing_file_says_why(self):
        """A page loaded after a source's events still shows what they said: a running source its
        capture, a file source whose file is gone the cause, in its row and its dot's tooltip."""
        gone = os.path.join(self.home, "moved away.mkv")
        missing = self.invoke("add_source", {"name": "Moved", "kind": {"type": "file", "path": gone, "realtime": True},
                                             "config": {"processor": "cpu", "fps": 5}})
        running = self.invoke("add_source", {"name": "Porch", "kind": {"type": "file", "path": self.video, "realtime": True},
                                             "config": {"processor": "cpu", "fps": 5}})
        # The class's other scenarios start the first source listed.
        self.addCleanup(self.reload_page)
        for source in (missing, running):
            self.addCleanup(self.invoke, "remove_source", {"id": source})
        self.reload_page()
        cause = f"Could not open: no such file: {gone}"
        self.invoke("start_source", {"id": missing})
        self.wait_text(cause, timeout=30)
        self.invoke("start_source", {"id": running})
        self.wait_text("Live 960x540", timeout=30)
        self.reload_page()
        self.wait_text("Live 960x540", timeout=30)
        self.assertNotIn("Starting", self.text())
        self.wait_text(cause)
        dot = self.driver.find_element(
            By.XPATH, "//aside//div[contains(@class,'folder')][span[@class='folder__name' and text()='Moved']]/span[contains(@class,'dot')]")
        self.assertEqual(dot.get_attribute("title"), cause)
        self.assertIn("bad", dot.get_attribute("class"))
        self.assertIn("1 running ·", self.text())
        self.invoke("stop_source", {"id": running})
        self.wait_text("0 running ·")

    def test_live_picture_has_no_blank_frame(self):
        """Screen captures of the live canvas while a source runs: once the picture shows, no capture
        may show the card's background through the canvas (a frame drawn only in part)."""
        source = self.invoke("add_source", {"name": "Lawn", "kind": {"type": "file", "path": self.video, "realtime": True},
                                            "config": {"processor": "cpu", "fps": 10}})
        self.reload_page()
        self.invoke("start_source", {"id": source})
        self.wait_text("Live 960x540", timeout=30)
        canvas = self.driver.find_element(By.CSS_SELECTOR, ".card.live canvas")
        # The red box is drawn: the picture is on the canvas.
        red = "const c = arguments[0]; return c.width > 100 && !!c.getContext('2d');"
        self.assertTrue(wait_for(lambda: self.driver.execute_script(red, canvas), timeout=30))
        rect = self.driver.execute_script(
            "const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.width, r.height];", canvas)
        window = wait_for(the_window)
        self.assertTrue(window)
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                                  text=True, check=True).stdout
        place = dict(line.split("=", 1) for line in geometry.split())
        # A 4 px margin keeps the canvas's own anti-aliased border out of the captured area.
        x, y = int(place["X"]) + int(rect[0]) + 4, int(place["Y"]) + int(rect[1]) + 4
        w, h = (int(rect[2]) - 8) // 2 * 2, (int(rect[3]) - 8) // 2 * 2
        frames = 80
        raw = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", "12",
                              "-video_size", f"{w}x{h}", "-i", f"{os.environ['DISPLAY']}+{x},{y}", "-frames:v",
                              str(frames), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
        size = w * h * 3
        self.assertEqual(len(raw), frames * size)
        # Every 8th pixel of every 8th row: the card's background (#0b1420) never occurs in the video
        # or its overlay, whose background is a neutral dark grey.
        def near(pixel, colour):
            return all(abs(a - b) <= 4 for a, b in zip(pixel, colour))
        blank, with_picture = [], 0
        samples = [(r * w + c) * 3 for r in range(0, h, 8) for c in range(0, w, 8)]
        for i in range(frames):
            shot = raw[i * size:(i + 1) * size]
            pixels = [shot[o:o + 3] for o in samples]
            if sum(1 for p in pixels if near(p, (0x10, 0x10, 0x10))) > len(pixels) // 2:
                with_picture += 1
            share = sum(1 for p in pixels if near(p, (0x0b, 0x14, 0x20))) / len(pixels)
            if share > 0.01:
                blank.append((i, round(share, 3)))
        self.assertGreater(with_picture, frames // 2, "the captures never showed the picture")
        self.assertEqual(blank, [], f"{len(blank)} of {frames} captures show the canvas partly blank")
        # The other scenarios of this program see only their own sources.
        self.invoke("remove_source", {"id": source})
        self.reload_page()


def ring_rows(driver, element):
    """The screen pixels of the rows 3 px above and 3 px below `element`: where a 2 px focus ring drawn
    2 px outside its box shows, and nothing of the element itself. Raw RGB bytes, one string a row."""
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'});", element)
    x, y, w, h, ratio = driver.execute_script(
        "const r = arguments[0].getBoundingClientRect();"
        "return [r.left, r.top, r.width, r.height, window.devicePixelRatio];", element)
    # Read from the X window itself: WebDriver's screenshot waits for a repaint that a still page never makes.
    window = the_window()
    assert window is not None, "no single program window"
    png = subprocess.run(["import", "-window", window, "png:-"], capture_output=True, check=True).stdout
    rows = []
    for row in (y - 3, y + h + 2):
        crop = f"{int(w * ratio)}x1+{int(x * ratio)}+{int(row * ratio)}"
        rows.append(subprocess.run(["convert", "png:-", "-crop", crop, "-depth", "8", "rgb:-"], input=png,
                                   capture_output=True, check=True).stdout)
    return rows


def changed_share(before, after):
    """The share of pixels (RGB triples) that differ between two rows of the same size."""
    pixels = len(before) // 3
    differing = sum(1 for i in range(pixels) if before[3 * i:3 * i + 3] != after[3 * i:3 * i + 3])
    return differing / max(1, pixels)


class KeyboardFocusCase:
    """Mixed into a page test: reaching a control with the keyboard draws a ring around it that is seen
    above and below it, not clipped by its group nor switched off."""

    def assert_ring_when_tabbed_to(self, xpath):
        control = WebDriverWait(self.driver, scaled(15)).until(lambda d: d.find_element(By.XPATH, xpath))
        self.driver.execute_script("document.activeElement && document.activeElement.blur();")
        # The X window shows what WebKit last painted: the unfocused rows are read once two reads agree.
        reads = [ring_rows(self.driver, control)]
        self.assertTrue(wait_for(lambda: reads.append(ring_rows(self.driver, control)) or reads[-1] == reads[-2]),
                        f"the rows around {xpath} never settled")
        plain = reads[-1]
        # Focus arrives by the keyboard: back one control and forward again.
        self.driver.execute_script("arguments[0].focus();", control)
        ActionChains(self.driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).send_keys(Keys.TAB).perform()
        self.assertTrue(wait_for(lambda: self.driver.execute_script("return document.activeElement === arguments[0];", control)))
        # The ring shows once WebKit has painted the focus: waited for, never assumed.
        shares = {}

        def ring_shows():
            for side, before, after in zip(("above", "below"), plain, ring_rows(self.driver, control)):
                shares[side] = changed_share(before, after)
            return all(share > 0.5 for share in shares.values())

        self.assertTrue(wait_for(ring_shows, timeout=10), f"no focus ring around {xpath}: changed {shares}")


class SetupFocus(PageTest, KeyboardFocusCase):
    def test_tick_boxes_show_keyboard_focus(self):
        self.wait_text("Skip setup")
        for box in ("Automatically check for updates", "Send anonymous usage statistics"):
            with self.subTest(box=box):
                self.assert_ring_when_tabbed_to(f"//label[contains(@class,'wizard__box') and contains(., '{box}')]//input")


class ControlFocus(OnboardedPage, KeyboardFocusCase):
    def test_segmented_buttons_and_sliders_show_keyboard_focus(self):
        self.driver.set_window_size(1240, 800)
        self.nav("Sources")
        self.click("//button[normalize-space()='Add source']")
        controls = ["//div[@aria-label='Type']/button[normalize-space()='Webcam']",
                    "//div[@aria-label='Type']/button[normalize-space()='Screen or window']",
                    "//div[@aria-label='Processor']/button[normalize-space()='CPU']",
                    "//input[@id='src-fps']", "//input[@id='src-score']"]
        for xpath in controls:
            with self.subTest(control=xpath):
                self.assert_ring_when_tabbed_to(xpath)
        self.click("//button[normalize-space()='Cancel']")
        self.nav("Settings")
        with self.subTest(control="Theme"):
            self.assert_ring_when_tabbed_to("//div[@aria-label='Theme']/button[normalize-space()='Light']")


class SourceEditing(OnboardedPage):
    def sources(self):
        return self.invoke("app_info", {})["sources"]

    def test_add_edit_mask_restart_then_remove(self):
        self.nav("Sources")
        self.click("//main//button[normalize-space()='Add source'] | //button[contains(@class,'primary') and normalize-space()='Add source']")
        self.driver.find_element(By.ID, "src-name").send_keys("Garden")
        self.click("//button[normalize-space()='Video file']")
        # Typed as text: Selenium would otherwise upload a local path as a file.
        self.driver.file_detector = UselessFileDetector()
        self.driver.find_element(By.ID, "src-path").send_keys(self.video)
        self.click("//button[contains(@class,'primary') and normalize-space()='Save']")
        listed = wait_for(lambda: [s for s in self.sources() if s["name"] == "Garden"])
        self.assertTrue(listed, self.sources())
        self.assertEqual(listed[0]["kind"], {"type": "file", "path": self.video, "realtime": True})
        self.wait_text("Garden")

        # While it runs, the editor draws a mask over the live picture and saving restarts the source.
        self.click("//button[normalize-space()='Start']")
        self.wait_text("Live 960x540", timeout=30)
        self.nav("Sources")
        self.click("//button[normalize-space()='Edit']")
        self.click("//button[normalize-space()='Draw an area to ignore']")
        canvas = WebDriverWait(self.driver, scaled(15)).until(lambda d: d.find_element(By.CSS_SELECTOR, "canvas.editing"))
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'});", canvas)
        width, height = canvas.size["width"], canvas.size["height"]
        chain = ActionChains(self.driver)
        for fx, fy in ((0.1, 0.1), (0.4, 0.1), (0.4, 0.4)):
            chain.move_to_element_with_offset(canvas, int((fx - 0.5) * width), int((fy - 0.5) * height)).click()
        chain.perform()
        self.click("//button[normalize-space()='Finish area']")
        self.wait_text("area 1")
        self.click("//button[contains(@class,'primary') and normalize-space()='Save and restart']")
        masked = wait_for(lambda: [s for s in self.sources() if s["name"] == "Garden" and len(s["config"].get("masks") or []) == 1])
        self.assertTrue(masked, self.sources())
        for x, y in masked[0]["config"]["masks"][0]:
            self.assertTrue(0.05 <= x <= 0.45 and 0.05 <= y <= 0.45, masked[0]["config"]["masks"])
        self.nav("Monitor")
        self.wait_text("Live 960x540", timeout=30)

        # Removing a running source stops it first.
        self.nav("Sources")
        self.driver.execute_script("window.confirm = () => true;")
        self.click("//button[normalize-space()='Remove']")
        self.assertTrue(wait_for(lambda: not [s for s in self.sources() if s["name"] == "Garden"]), self.sources())
        self.nav("Monitor")
        self.assertTrue(wait_for(lambda: "Live 960x540" not in self.text()), self.text())


class RuleDrawing(OnboardedPage):
    def test_line_drawn_on_the_live_picture_records_crossings(self):
        source = self.invoke("add_source", {"name": "Gate", "kind": {"type": "file", "path": self.video, "realtime": True},
                                            "config": {"processor": "cpu", "fps": 5}})
        self.driver.refresh()
        WebDriverWait(self.driver, scaled(20)).until(lambda d: d.execute_script(WAIT_READY))
        self.wait_text("Not running")
        self.click("//button[normalize-space()='Start']")
        self.wait_text("Live 960x540", timeout=30)
        self.click("//button[normalize-space()='Add rule']")
        WebDriverWait(self.driver, scaled(15)).until(lambda d: d.find_element(By.ID, "rule-name")).send_keys("Gate crossing")
        self.click("//button[normalize-space()='Crossing a line']")
        if self.driver.find_elements(By.XPATH, "//button[normalize-space()='Redraw']"):
            self.click("//button[normalize-space()='Redraw']")
        canvas = WebDriverWait(self.driver, scaled(15)).until(lambda d: d.find_element(By.CSS_SELECTOR, "canvas.editing"))
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'});", canvas)
        width, height = canvas.size["width"], canvas.size["height"]
        chain = ActionChains(self.driver)
        for fx, fy in ((0.5, 0.1), (0.5, 0.9)):
            chain.move_to_element_with_offset(canvas, int((fx - 0.5) * width), int((fy - 0.5) * height)).click()
        chain.perform()
        self.click("//button[normalize-space()='Finish']")
        self.click("//button[contains(@class,'primary') and normalize-space()='Save']")
        rules = wait_for(lambda: [r for r in self.invoke("list_rules", {}) if r["name"] == "Gate crossing"])
        self.assertTrue(rules)
        zone = rules[0]["zone"]
        self.assertEqual((rules[0]["sourceId"], zone["type"]), (source, "line"), zone)
        for x, y in (zone["a"], zone["b"]):
            self.assertAlmostEqual(x, 0.5, delta=0.05, msg=zone)
        self.assertAlmostEqual(zone["a"][1], 0.1, delta=0.05, msg=zone)
        self.assertAlmostEqual(zone["b"][1], 0.9, delta=0.05, msg=zone)

        # The box sweeps across the middle every 6.4 s: the running source picks the new rule up.
        self.click("//button[contains(@class,'nav') and normalize-space()='Events']")
        self.assertTrue(wait_for(lambda: "crossed the line" in self.driver.execute_script(
            "return document.body.textContent;"), timeout=40), self.text())


def canvas_point(canvas, fx, fy):
    """The offset from the canvas's centre of the point at fractions (fx, fy) of its size."""
    return int((fx - 0.5) * canvas.size["width"]), int((fy - 0.5) * canvas.size["height"])


def editing_canvas(driver):
    canvas = WebDriverWait(driver, scaled(15)).until(lambda d: d.find_element(By.CSS_SELECTOR, "canvas.editing"))
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'});", canvas)
    return canvas


def file_source(name, video):
    return {"name": name, "kind": {"type": "file", "path": video, "realtime": True},
            "config": {"processor": "cpu", "fps": 5}}


def retype(field, keys):
    """Erases the field's text as a user would, with Backspace, then types `keys`."""
    field.send_keys(Keys.BACKSPACE * len(field.get_attribute("value") or "") + keys)

ALL_EVENTS = {"filter": {"sourceId": None, "day": None, "label": None, "limit": 300}}


class StoreTrouble(OnboardedPage):
    """Events the store refuses while a source runs: kept past the source's stop, their actions run at
    once, saved once the store works again although no source runs, and the notice says so."""

    def store(self, sql):
        import sqlite3
        with sqlite3.connect(os.path.join(data_dir(self.home), "vistrel.db"), timeout=10) as db:
            db.execute(sql)

    def test_refused_events_outlive_their_source_and_keep_their_actions(self):
        source = self.invoke("add_source", file_source("Gate", self.video))
        self.invoke("save_rule", {"rule": {
            "name": "Gate snap", "sourceId": source, "what": {"type": "labels", "labels": ["person"]},
            "zone": {"type": "line", "a": [0.5, 0.1], "b": [0.5, 0.9], "direction": "either"},
            "cooldownSeconds": 0, "actions": [{"type": "snapshot"}]}})
        self.reload_page()
        self.run_async("window.__news = []; bridge.invoke('plugin:event|listen', {event: 'event:new',"
                       " target: {kind: 'Any'}, handler: bridge.transformCallback((e) => window.__news.push(e.payload))})"
                       ".then(() => done(true));")
        self.store("CREATE TRIGGER refuse BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;")
        self.invoke("start_source", {"id": source})
        # The box crosses the line about 3 s in; the store refuses the row.
        self.wait_text("Events cannot be saved: database or disk is full. They are kept", timeout=60)
        snapshots = os.path.join(data_dir(self.home), "captures")
        # The event's snapshot is taken now, not when the store works again.
        self.assertTrue(wait_for(lambda: any(files for _, _, files in os.walk(snapshots)), timeout=30),
                        f"no snapshot under {snapshots}")
        self.invoke("stop_source", {"id": source})
        self.assertEqual(self.invoke("list_events", ALL_EVENTS), [])
        self.assertIn("They are kept", self.text())

        # The store works again: the kept rows are saved with no source running.
        self.store("DROP TRIGGER refuse")
        self.wait_text("Events are saved again.", timeout=30)
        events = self.invoke("list_events", ALL_EVENTS)
        self.assertTrue(events)
        for event in events:
            self.assertTrue(event["snapshot"] and os.path.isfile(event["snapshot"]), event)
            self.assertIn('"snapshot"', event["actions"] or "", event)
        news = self.driver.execute_script("return window.__news;")
        ids = [n["eventId"] for n in news]
        self.assertEqual(len(ids), len(set(ids)), news)
        self.assertTrue({e["id"] for e in events} <= set(ids), (events, news))


class DamagedStore(OnboardedPage):
    """A store file damaged in part: the page names the damage and the file is not written to."""

    @classmethod
    def prepare(cls, home):
        import sqlite3
        super().prepare(home)
        os.makedirs(data_dir(home), mode=0o700)
        cls.db = os.path.join(data_dir(home), "vistrel.db")
        with sqlite3.connect(cls.db) as db:
            db.execute("CREATE TABLE events (id INTEGER PRIMARY KEY AUTOINCREMENT, label TEXT)")
            db.executemany("INSERT INTO events (label) VALUES (?)", [("x" * 200,)] * 400)
            page_size = db.execute("PRAGMA page_size").fetchone()[0]
            leaf = db.execute("SELECT pageno FROM dbstat WHERE name = 'events' AND pagetype = 'leaf' "
                              "ORDER BY pageno LIMIT 1 OFFSET 1").fetchone()[0]
        db.close()
        with open(cls.db, "r+b") as f:
            f.seek((leaf - 1) * page_size)
            f.write(b"\xff" * 16)
        with open(cls.db, "rb") as f:
            cls.damaged = f.read()

    def test_the_page_names_the_damage_and_the_file_stays_as_it_was(self):
        self.wait_text("the event store is damaged and is not written to (move it aside to start a new one): Page ")
        with open(self.db, "rb") as f:
            self.assertEqual(f.read(), self.damaged)


class EventsFlow(OnboardedPage):
    """Events with clips from a running source, their detail, the CSV export and clearing them all."""

    @classmethod
    def prepare(cls, home):
        super().prepare(home)
        cls.export_path = os.path.join(home, "exports", "events.csv")
        os.makedirs(os.path.dirname(cls.export_path))
        cls.dialog_log = os.path.join(home, "dialogs.jsonl")
        os.environ["VISTREL_TEST_DIALOG_ANSWERS"] = json.dumps([cls.export_path])
        os.environ["VISTREL_TEST_DIALOG_LOG"] = cls.dialog_log

    def shown_clip(self):
        return self.driver.execute_script(
            "const v = document.querySelector('.events__detail video');"
            "return v ? {src: v.getAttribute('src'), ready: v.readyState} : null;")

    def clip_timing(self):
        return self.driver.execute_script(
            "const v = document.querySelector('.events__detail video');"
            "return v ? {duration: isFinite(v.duration) ? v.duration : String(v.duration),"
            " finite: isFinite(v.duration) && v.duration > 0, seekable: v.seekable.length,"
            " seeking: v.seeking, time: v.currentTime, ended: v.ended, ready: v.readyState,"
            " network: v.networkState, paused: v.paused, error: v.error && v.error.message} : null;")

    def test_clip_plays_then_export_then_clear_all(self):
        source = self.invoke("add_source", file_source("Gate", self.video))
        self.invoke("save_rule", {"rule": {
            "name": "Gate clip", "sourceId": source, "what": {"type": "labels", "labels": ["person"]},
            "zone": {"type": "line", "a": [0.5, 0.1], "b": [0.5, 0.9], "direction": "either"},
            "cooldownSeconds": 0, "actions": [{"type": "snapshot"}, {"type": "clip", "preSeconds": 1, "postSeconds": 1}]}})
        self.reload_page()
        self.nav("Events")
        self.wait_text("No events yet.")
        self.invoke("start_source", {"id": source})

        # The box crosses the line about 3 s in; the list follows "event:new" while the view is shown.
        row = "//div[contains(@class,'events__list')]/button[contains(@class,'event')]"
        WebDriverWait(self.driver, scaled(60)).until(lambda d: d.find_elements(By.XPATH, row))
        self.driver.find_element(By.XPATH, row).click()
        # The detail follows "event:updated" once the clip is finished: it plays from memory.
        WebDriverWait(self.driver, scaled(60)).until(
            lambda d: (self.shown_clip() or {}).get("src", "").startswith("blob:") and self.shown_clip()["ready"] >= 2,
            message=f"no playable clip: {self.shown_clip()}")
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, ".events__detail .name").text, "Person crossed the line")
        # The player knows the clip's length and can seek in it, in the middle and to the end. (Real-time
        # playback is WebKit's and its media framework's: on a loaded machine it can stall, so the end is
        # reached by seeking, which is where the player once lost the length.)
        WebDriverWait(self.driver, scaled(60)).until(
            lambda d: (self.clip_timing() or {}).get("finite") and self.clip_timing()["seekable"] > 0,
            message=f"the clip has no length: {self.clip_timing()}")
        self.assertGreater(self.clip_timing()["duration"], 1.0, self.clip_timing())
        self.driver.execute_script(
            "const v = document.querySelector('.events__detail video');"
            "v.muted = true; v.currentTime = v.duration / 2;")
        WebDriverWait(self.driver, scaled(60)).until(
            lambda d: not self.clip_timing()["seeking"] and self.clip_timing()["time"] > 0.5,
            message=f"the clip did not seek: {self.clip_timing()}")
        self.driver.execute_script(
            "const v = document.querySelector('.events__detail video'); v.currentTime = v.duration;")
        WebDriverWait(self.driver, scaled(60)).until(
            lambda d: not self.clip_timing()["seeking"] and self.clip_timing()["ended"],
            message=f"the clip did not reach its end: {self.clip_timing()}")
        after = self.clip_timing()
        self.assertTrue(after["finite"] and after["seekable"] > 0, after)
        lines = self.driver.execute_script(
            "return [...document.querySelectorAll('.events__detail .pad > div')].map((d) => d.textContent.trim());")
        self.assertRegex(lines[0], r"^Source Gate · Rule Gate clip · Label person· \d+% sure· thing #\d+$")
        self.assertEqual([line.split(":")[0] for line in lines[1:-1]], ["✓ snapshot", "✓ clip"], lines)
        # The clip is shown, so its line no longer says it is being recorded.
        self.assertEqual(lines[2], "✓ clip: saved", lines)
        for button in ("Open snapshot", "Show in folder", "Open clip"):
            self.assertTrue(self.driver.find_elements(By.XPATH, f"//button[normalize-space()='{button}']"), button)

        # A stopped source adds no event while the export counts them. A clip the stop cut short is
        # still being finished, so its event names it a little later.
        self.invoke("stop_source", {"id": source})

        def settled():
            found = self.invoke("list_events", ALL_EVENTS)
            outcomes = [[a for a in json.loads(e["actions"] or "[]") if a["action"] == "clip"] for e in found]
            return found if all(o and o[0].get("message") != "recording" for o in outcomes) else None

        events = wait_for(settled, timeout=60)
        self.assertTrue(events, self.invoke("list_events", ALL_EVENTS))
        clips = [e["clip"] for e in events if e["clip"]]
        self.assertTrue(clips and all(os.path.isfile(c) for c in clips), events)
        self.click("//button[normalize-space()='Refresh']")
        self.click("//button[normalize-space()='Export CSV']")
        self.wait_text(f"Exported {len(events)} event{'' if len(events) == 1 else 's'} to {self.export_path}")
        with open(self.dialog_log) as f:
            dialogs = [json.loads(line) for line in f]
        self.assertEqual(dialogs, [{"kind": "save", "options": {"title": "Export events",
                                                                 "defaultPath": "vistrel-events.csv"}}])
        with open(self.export_path, newline="") as f:
            text = f.read()
        self.assertEqual(text.splitlines()[0], "time,source,rule,kind,label,score,count,track_id,snapshot,clip")
        rows = list(csv.DictReader(io.StringIO(text)))
        self.assertEqual(len(rows), len(events), text)
        self.assertEqual({(r["source"], r["rule"], r["kind"], r["label"]) for r in rows},
                         {("Gate", "Gate clip", "crossed", "person")}, text)
        self.assertEqual(sorted(r["clip"] for r in rows if r["clip"]), sorted(clips), (text, events))

        self.accept_confirms()
        self.click("//button[normalize-space()='Clear all']")
        self.wait_text("No events yet.")
        self.assertEqual(self.confirm_texts(), ["Delete every event, snapshot and clip?"])
        self.assertEqual(self.invoke("list_events", ALL_EVENTS), [])
        self.assertTrue(wait_for(lambda: not any(os.path.exists(c) for c in clips)), clips)
        self.assertIn("Pick an event to see its snapshot, clip and what the actions did.", self.text())


class SlowClipEncoder(OnboardedPage):
    """The video tool takes long over clips (a stand-in that waits before it runs ffmpeg): commands
    never wait for a clip's encoding, and quit gives every event its clip's outcome."""

    @classmethod
    def prepare(cls, home):
        super().prepare(home)
        cls.delay_file = os.path.join(home, "encode-delay")
        cls.encoders_file = os.path.join(home, "encoders")
        tool = os.path.join(home, "slow-ffmpeg")
        with open(tool, "w") as f:
            f.write("#!/bin/sh\n"
                    "case \" $* \" in *\" image2pipe \"*)\n"
                    f"  echo $$ >> '{cls.encoders_file}'\n"
                    "  trap 'kill $! 2>/dev/null; exit 143' TERM\n"
                    f"  sleep \"$(cat '{cls.delay_file}')\" & wait $!;;\n"
                    "esac\n"
                    f"exec '{shutil.which('ffmpeg')}' \"$@\"\n")
        os.chmod(tool, 0o755)
        os.environ["VISTREL_FFMPEG"] = tool

    @classmethod
    def tearDownClass(cls):
        os.environ.pop("VISTREL_FFMPEG", None)
        super().tearDownClass()

    def start_with_clip_rule(self, name, delay):
        with open(self.delay_file, "w") as f:
            f.write(str(delay))
        source = self.invoke("add_source", file_source(name, self.video))
        self.invoke("save_rule", {"rule": {
            "name": f"{name} clip", "sourceId": source, "what": {"type": "labels", "labels": ["person"]},
            "cooldownSeconds": 0, "actions": [{"type": "clip", "preSeconds": 1, "postSeconds": 1}]}})
        self.reload_page()
        self.invoke("start_source", {"id": source})
        events = wait_for(lambda: [e for e in self.invoke("list_events", ALL_EVENTS) if e["sourceId"] == source],
                          timeout=60)
        self.assertTrue(events, "no event")
        # The clip's encoder has started and waits.
        self.assertTrue(wait_for(lambda: os.path.exists(self.encoders_file), timeout=30), "no clip encoder started")
        return source, events[0]["id"]

    def test_edit_answers_at_once_and_the_old_runs_stop_leaves_the_new_run_alone(self):
        source, event = self.start_with_clip_rule("Yard", 20)
        begun = time.monotonic()
        self.invoke("update_source", {"id": source, **file_source("Yard 2", self.video)})
        self.invoke("app_info", {})
        took = time.monotonic() - begun
        self.assertLess(took, 10, "the edit waited for the old run's clip")
        self.wait_text("Live 960x540", timeout=30)
        # The old run stores its clip, then reports its final "stopped": the new run's card stays live.
        clip = wait_for(lambda: next(e["clip"] for e in self.invoke("list_events", ALL_EVENTS) if e["id"] == event),
                        timeout=90)
        self.assertTrue(clip and os.path.isfile(clip), clip)
        self.assertFalse(wait_for(lambda: "Live 960x540" not in self.text(), timeout=3), self.text())
        self.invoke("stop_source", {"id": source})

    def test_quit_gives_up_a_clip_that_outlasts_its_bound(self):
        source, event = self.start_with_clip_rule("Gate", 300)
        pid = program_pid(self.service[0])
        with open(self.encoders_file) as f:
            encoder = int(f.read().split()[-1])
        begun = time.monotonic()
        self.driver.execute_script("window.__VISTREL_BRIDGE__.invoke('quit_app', {});")

        def alive(p):
            try:
                with open(f"/proc/{p}/status") as f:
                    return "zombie" not in f.read()
            except FileNotFoundError:
                return False

        self.assertTrue(wait_for(lambda: not alive(pid), timeout=60), "quit did not end the program")
        # One 30 s bound for the whole exit, the clip given up within it; the rest is the window's teardown.
        took = time.monotonic() - begun
        print(f"quit took {took:.1f} s", file=sys.stderr)
        self.assertLess(took, 30 + scaled(10))
        self.assertTrue(wait_for(lambda: not alive(encoder), timeout=10), "the clip encoder outlived the program")
        conn = sqlite3.connect(os.path.join(data_dir(self.home), "vistrel.db"))
        try:
            clip, actions = conn.execute("SELECT clip, actions FROM events WHERE id = ?", (event,)).fetchone()
            named = {row[0] for row in conn.execute("SELECT clip FROM events WHERE clip IS NOT NULL")}
        finally:
            conn.close()
        self.assertIsNone(clip)
        outcome = next(a for a in json.loads(actions) if a["action"] == "clip")
        self.assertEqual(outcome, {"action": "clip", "ok": False, "path": None,
                                   "message": "the clip was given up: ffmpeg did not finish in time"}, actions)
        clips = {os.path.join(d, n) for d, _, names in os.walk(self.home) for n in names if n.endswith(".mp4")}
        self.assertEqual(clips - named, set(), "a clip no event names")


class SortFlow(OnboardedPage):
    """Sort mode on a running source: a label, an example grabbed from the live picture, a drawn region."""

    def sort_settings(self, source):
        found = [s for s in self.invoke("app_info", {})["sources"] if s["id"] == source]
        return (found[0]["config"].get("sort") or {}) if found else {}

    def labels(self):
        return self.invoke("sort_labels", {})

    def test_label_example_region_then_remove(self):
        source = self.invoke("add_source", file_source("Belt", self.video))
        self.invoke("start_source", {"id": source})
        self.reload_page()
        self.nav("Sort")
        self.click("//label[contains(normalize-space(),'Sort mode on for Belt')]/input")
        # Commands run one at a time: once app_info shows the change, the restarted pipeline is starting.
        self.assertTrue(wait_for(lambda: self.sort_settings(source).get("enabled") is True), self.sort_settings(source))
        self.run_async("window.__previews = []; bridge.invoke('plugin:event|listen', {event: 'preview',"
                       " target: {kind: 'Any'}, handler: bridge.transformCallback((e) => window.__previews.push(e.payload))})"
                       ".then(() => done(true));")

        field = WebDriverWait(self.driver, scaled(15)).until(lambda d: d.find_element(By.CSS_SELECTOR, "input[aria-label='New label']"))
        field.send_keys("   " + Keys.ENTER)
        self.click("//button[normalize-space()='Add']")
        self.assertEqual(self.labels(), [])
        self.assertEqual(field.get_attribute("value"), "   ")
        retype(field, "Good")
        self.click("//button[normalize-space()='Add']")
        self.wait_text("Good 0 examples")
        self.assertEqual([label["name"] for label in self.labels()], ["Good"])

        # An example is cut from the largest confirmed track: grab once the restarted pipeline shows one,
        # as a user grabs when the box is on the picture.
        self.assertTrue(wait_for(lambda: self.driver.execute_script(
            "return window.__previews.some((p) => p.tracks.some((t) => t.state === 'confirmed'));"), timeout=30))
        self.click("//button[normalize-space()='This is Good']")
        self.assertTrue(wait_for(lambda: self.labels()[0]["examples"] == 1, timeout=30), self.labels())
        # The view reloads the count 900 ms after the grab; a slow pipeline may store it later, and
        # the next entry of the view shows it then.
        if not wait_for(lambda: "Good 1 example" in self.text(), timeout=5):
            self.nav("Monitor")
            self.nav("Sort")
        self.wait_text("Good 1 example")
        self.assertNotIn("Good 1 examples", self.text())
        # The example's thumbnail comes through the media route from the storage folder.
        self.click("//tr[.//b[normalize-space()='Good']]//button[normalize-space()='Examples']")
        self.wait_text("Examples of Good")
        self.assertTrue(wait_for(lambda: self.driver.execute_script(
            "const img = document.querySelector('.thumbs img'); return !!img && img.complete && img.naturalWidth > 0;")),
            "the example's thumbnail did not load")

        self.click("//button[normalize-space()='Fixed region (drag on the preview)']")
        canvas = editing_canvas(self.driver)
        ActionChains(self.driver).move_to_element_with_offset(canvas, *canvas_point(canvas, 0.2, 0.3)).click_and_hold() \
            .move_to_element_with_offset(canvas, *canvas_point(canvas, 0.4, 0.5)) \
            .move_to_element_with_offset(canvas, *canvas_point(canvas, 0.6, 0.8)).release().perform()
        self.click("//button[normalize-space()='Use this region']")
        saved = wait_for(lambda: self.sort_settings(source).get("region") is not None, timeout=20)
        self.assertTrue(saved, self.sort_settings(source))
        settings = self.sort_settings(source)
        self.assertIs(settings["enabled"], True)
        for got, want in zip(settings["region"], (0.2, 0.3, 0.6, 0.8)):
            self.assertAlmostEqual(got, want, delta=0.03, msg=settings)
        self.assertFalse(self.driver.find_elements(By.XPATH, "//button[normalize-space()='Use this region']"))

        self.accept_confirms()
        self.click("//tr[.//b[normalize-space()='Good']]//button[normalize-space()='Remove']")
        self.wait_text("No labels yet.")
        self.assertEqual(self.confirm_texts(), ['Remove the label "Good" and its 1 example?'])
        self.assertEqual(self.labels(), [])


    def test_strictness_arrow_steps_restart_the_source_once(self):
        source = self.invoke("add_source", file_source("Chute", self.video))
        self.addCleanup(self.invoke, "remove_source", {"id": source})
        self.invoke("start_source", {"id": source})
        self.reload_page()
        self.nav("Sort")
        Select(self.driver.find_element(By.CSS_SELECTOR, "select[aria-label=Source]")).select_by_visible_text("Chute")
        self.wait_text("Sort mode on for Chute")
        self.run_async("window.__phases = []; bridge.invoke('plugin:event|listen', {event: 'source:phase',"
                       " target: {kind: 'Any'}, handler: bridge.transformCallback((e) => window.__phases.push(e.payload))})"
                       ".then(() => done(true));")
        slider = self.driver.find_element(By.ID, "sort-strictness")
        for _ in range(3):
            slider.send_keys(Keys.ARROW_RIGHT)
        self.assertTrue(wait_for(lambda: self.sort_settings(source).get("strictness") == 0.65, timeout=20),
                        self.sort_settings(source))
        phases = "return window.__phases.filter((p) => p.sourceId === arguments[0]).map((p) => p.phase);"

        def live_again():
            seen = self.driver.execute_script(phases, source)
            loads = [i for i, p in enumerate(seen) if p["phase"] == "loadingModels"]
            return loads and any(p["phase"] == "source" and p["state"]["state"] == "running" for p in seen[loads[-1]:])
        self.assertTrue(wait_for(live_again, timeout=30), self.driver.execute_script(phases, source))
        loads = [p for p in self.driver.execute_script(phases, source) if p["phase"] == "loadingModels"]
        self.assertEqual(len(loads), 1, self.driver.execute_script(phases, source))


class GatedPackHost:
    """Serves one pack file of zeros on 127.0.0.1: the first half at once, then a trickle until
    release(), so the page's progress can be seen before the rest arrives."""

    def __init__(self, path, size):
        import http.server
        import threading
        self.released = threading.Event()
        self.requests = []
        host = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                host.requests.append(self.path)
                if self.path != path:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(size))
                self.end_headers()
                chunk = bytes(1 << 20)
                sent = 0
                try:
                    while sent < size // 2:
                        n = min(len(chunk), size // 2 - sent)
                        self.wfile.write(chunk[:n])
                        sent += n
                    # Each small piece lets the program report progress; never reaches the end.
                    while not host.released.wait(0.1) and sent < size - (1 << 20):
                        self.wfile.write(chunk[:16384])
                        self.wfile.flush()
                        sent += 16384
                    while sent < size:
                        n = min(len(chunk), size - sent)
                        self.wfile.write(chunk[:n])
                        sent += n
                except (BrokenPipeError, ConnectionResetError):
                    pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def release(self):
        self.released.set()

    def stop(self):
        self.released.set()
        self.server.shutdown()
        self.server.server_close()


# The Sort pack's one file as the model manifest lists it: the download is refused at any other size.
SORT_PACK_FILE, SORT_PACK_SIZE = "/vistrel/dinov2_small.onnx", 88532934


class SettingsFlow(OnboardedPage):
    """Theme, storage folder, retention, a pack download from a loopback host, and the wizard again."""

    @classmethod
    def prepare(cls, home):
        super().prepare(home)
        # Every pack but Sort.
        models = os.path.join(home, "models")
        os.makedirs(models)
        for name in ("detector_coco_s.onnx", "detector_obj365_m.onnx", "detector_coco_l.onnx"):
            shutil.copy(os.path.join(FIXTURES, name), models)
        os.environ["VISTREL_MODELS_DIR"] = models
        cls.models = models
        cls.host = GatedPackHost(SORT_PACK_FILE, SORT_PACK_SIZE)
        os.environ["VISTREL_MODEL_BASE"] = cls.host.base
        cls.media = os.path.join(home, "media", "vistrel clips")
        cls.dialog_log = os.path.join(home, "dialogs.jsonl")
        os.environ["VISTREL_TEST_DIALOG_ANSWERS"] = json.dumps([cls.media])
        os.environ["VISTREL_TEST_DIALOG_LOG"] = cls.dialog_log

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.host.stop()

    def saved(self):
        try:
            with open(os.path.join(config_dir(self.home), "settings.json")) as f:
                return json.load(f)
        except (FileNotFoundError, json.JSONDecodeError):
            return {}

    def wait_saved(self, key, value):
        self.assertTrue(wait_for(lambda: self.saved().get(key) == value), self.saved())

    def row(self, title):
        return f"//*[contains(@class,'srow')][.//*[contains(@class,'stitle') and normalize-space()='{title}']]"

    def test_theme_folder_retention_download_and_replay(self):
        self.nav("Settings")
        self.wait_text("Model packs")

        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, ".seg button.on").text, "System")
        self.click("//div[contains(@class,'seg')]/button[normalize-space()='Dark']")
        self.wait_saved("theme", "dark")
        self.assertTrue(wait_for(lambda: self.driver.execute_script(
            "return document.documentElement.getAttribute('data-theme');") == "dark"))
        background = self.driver.execute_script("return getComputedStyle(document.body).backgroundColor;")
        red, green, blue = (int(v) for v in re.findall(r"\d+", background)[:3])
        self.assertLess(0.2126 * red + 0.7152 * green + 0.0722 * blue, 80, background)

        self.assertFalse(self.driver.find_elements(By.XPATH, "//button[normalize-space()='Default']"))
        self.click(self.row("Snapshots and clips folder") + "//button[normalize-space()='Change']")
        self.wait_saved("storageDir", self.media)
        self.assertTrue(os.path.isdir(self.media))
        self.wait_text(self.media)
        self.click("//button[normalize-space()='Default']")
        self.wait_saved("storageDir", None)
        self.assertTrue(wait_for(lambda: self.media not in self.text()), self.text())
        with open(self.dialog_log) as f:
            self.assertEqual([json.loads(line) for line in f], [{"kind": "open", "options": {
                "directory": True, "multiple": False, "title": "Folder for snapshots and clips"}}])

        retention = self.driver.find_element(By.ID, "retention")
        self.assertEqual(retention.get_attribute("value"), "30")
        retype(retention, "14" + Keys.TAB)
        self.wait_saved("retentionDays", 14)
        retype(retention, Keys.TAB)
        self.wait_text("Nothing was saved.")
        # A later save of another field still carries the last valid number.
        self.click(self.row("Quiet mode") + "//input")
        self.wait_saved("quiet", True)
        self.assertEqual(self.saved()["retentionDays"], 14)

        sort_row = self.row("Sort mode")
        self.click(sort_row + "//button[normalize-space()='Download']")
        bar = sort_row + "//*[@role='progressbar']"
        self.assertTrue(wait_for(lambda: int(self.driver.find_element(By.XPATH, bar).get_attribute("aria-valuenow")) > 0,
                                 timeout=30), self.text())
        self.assertTrue(self.driver.find_elements(By.XPATH, sort_row + "//button[normalize-space()='Cancel']"))
        self.host.release()
        WebDriverWait(self.driver, scaled(60)).until(
            lambda d: d.find_elements(By.XPATH, sort_row + "//*[contains(@class,'ok-chip') and normalize-space()='Installed']"))
        self.assertTrue(self.driver.find_elements(By.XPATH, sort_row + "//button[normalize-space()='Remove']"))
        self.assertEqual(os.path.getsize(os.path.join(self.models, "dinov2_small.onnx")), SORT_PACK_SIZE)
        self.assertEqual(self.host.requests, [SORT_PACK_FILE])

        # Removing a pack asks first.
        self.accept_confirms()
        self.click(sort_row + "//button[normalize-space()='Remove']")
        WebDriverWait(self.driver, 30).until(lambda d: d.find_elements(By.XPATH, sort_row + "//button[normalize-space()='Download']"))
        self.assertEqual(self.confirm_texts(), ["Remove Sort mode from this PC? It can be downloaded again later."])
        self.assertFalse(os.path.exists(os.path.join(self.models, "dinov2_small.onnx")))

        self.click(self.row("Setup wizard") + "//button[normalize-space()='Replay']")
        self.wait_text("Skip setup")
        with open(os.path.join(config_dir(self.home), "onboarded")) as f:
            self.assertEqual(f.read(), "1")

        # A download that fails during the setup is told inside it, in words for the program's user.
        self.host.stop()
        self.click("//button[contains(@class,'wizard__main')]")
        self.click("//button[contains(@class,'wizard__card')][.//*[contains(normalize-space(),'Sort mode')]]")
        alert = WebDriverWait(self.driver, scaled(30)).until(lambda d: d.find_element(By.CSS_SELECTOR, ".wizard [role=alert]"))
        self.assertIn("could not be reached. Check the network connection and try again.", alert.text)
        self.assertNotIn("scripts/", alert.text)
        self.assertTrue(alert.is_displayed())


class SettingsThatDidNotSave(PageTest):
    """A retention the file holds but that does not read, and a storage folder the program refuses:
    neither may make later saves lose or fake anything."""

    @classmethod
    def prepare(cls, home):
        super().prepare(home)
        mark_onboarded(home)
        with open(os.path.join(config_dir(home), "settings.json"), "w") as f:
            f.write('{"retentionDays": "365", "checkUpdates": "no"}')
        os.environ["VISTREL_TEST_DIALOG_ANSWERS"] = json.dumps(["/proc/vistrel-refused/captures"])
        # The vendor service on loopback, to see whether the update check asks it anything.
        import http.server
        import threading
        cls.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                cls.requests.append(self.path)
                self.send_error(404)

            def do_POST(self):
                self.do_GET()

            def log_message(self, *args):
                pass

        cls.service_host = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        cls.service_host.daemon_threads = True
        threading.Thread(target=cls.service_host.serve_forever, daemon=True).start()
        cls.api_base = os.environ.get("VELMORA_API_BASE")
        os.environ["VELMORA_API_BASE"] = f"http://127.0.0.1:{cls.service_host.server_address[1]}"

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.service_host.shutdown()
            cls.service_host.server_close()
            if cls.api_base is None:
                os.environ.pop("VELMORA_API_BASE", None)
            else:
                os.environ["VELMORA_API_BASE"] = cls.api_base

    def saved_text(self):
        with open(os.path.join(config_dir(self.home), "settings.json")) as f:
            return f.read()

    def saved(self):
        # The keys that read; the unreadable ones are checked in the text.
        return json.loads(self.saved_text())

    def wait_saved(self, key, value):
        self.assertTrue(wait_for(lambda: self.saved().get(key) == value), self.saved_text())

    def row(self, title):
        return f"//*[contains(@class,'srow')][.//*[contains(@class,'stitle') and normalize-space()='{title}']]"

    def test_unread_values_are_named_and_kept_and_a_refused_folder_blocks_nothing(self):
        self.nav("Settings")
        self.wait_text("could not be read from settings.json")
        self.assertIn('Keep events for ("retentionDays") could not be read', self.text())
        self.assertIn('Automatically check for updates ("checkUpdates") could not be read', self.text())
        self.assertEqual(self.driver.find_element(By.ID, "retention").get_attribute("value"), "")
        self.assertFalse(self.driver.find_element(By.XPATH, self.row("Automatically check for updates") + "//input").is_selected())

        # The program refuses the folder: the page says which setting was not saved and shows the
        # folder in use, with no "Default" button.
        self.click(self.row("Snapshots and clips folder") + "//button[normalize-space()='Change']")
        self.wait_text("Snapshots and clips folder not saved: cannot use that folder")
        self.assertFalse(self.driver.find_elements(By.XPATH, "//button[normalize-space()='Default']"))

        # Every later change is saved, and the values that did not read stay in the file as they were.
        self.click("//div[contains(@class,'seg')]/button[normalize-space()='Dark']")
        self.wait_saved("theme", "dark")
        self.click(self.row("Quiet mode") + "//input")
        self.wait_saved("quiet", True)
        saved = self.saved()
        self.assertEqual((saved["retentionDays"], saved["checkUpdates"], saved["storageDir"]), ("365", "no", None))
        self.assertTrue(self.invoke("app_info", {})["quiet"])

        # What the page shows after a reload is what was saved.
        self.reload_page()
        self.assertTrue(wait_for(lambda: self.driver.execute_script(
            "return document.documentElement.getAttribute('data-theme');") == "dark"))
        self.nav("Settings")
        self.wait_text("Quiet mode")
        self.assertTrue(self.driver.find_element(By.XPATH, self.row("Quiet mode") + "//input").is_selected())
        self.assertFalse(self.driver.find_elements(By.XPATH, "//button[normalize-space()='Default']"))
        # An update check the user may have switched off is not made: two start-ups of the page asked nothing.
        self.assertEqual([r for r in self.requests if r.startswith("/api/updates")], [])


class ExportRefused(PageTest):
    """A CSV export to a place that cannot be written says which file it could not write."""

    @classmethod
    def prepare(cls, home):
        super().prepare(home)
        mark_onboarded(home)
        blocker = os.path.join(home, "not-a-folder")
        with open(blocker, "w") as f:
            f.write("x")
        cls.dest = os.path.join(blocker, "events.csv")
        os.environ["VISTREL_TEST_DIALOG_ANSWERS"] = json.dumps([cls.dest])

    def test_the_notice_names_the_file(self):
        import sqlite3
        store = os.path.join(data_dir(self.home), "vistrel.db")
        self.assertTrue(wait_for(lambda: os.path.exists(store)), store)
        with sqlite3.connect(store, timeout=30) as db:
            db.execute("INSERT INTO events (time, ts, source_id, source_name, rule_id, rule_name, kind, label, score)"
                       " VALUES ('2026-03-04T05:06:07', ?, 1, 'Gate', 1, 'Gate rule', 'appears', 'person', 0.9)",
                       (int(time.time()),))
        db.close()
        self.nav("Events")
        self.click("//button[normalize-space()='Export CSV']")
        self.wait_text(f"Could not write {self.dest}: Not a directory")


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:])
