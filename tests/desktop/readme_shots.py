#!/usr/bin/python3
"""Takes the README's screenshots from the real program (setup, the demo video as a live source with a
line rule, events), as a new user following the README sees them.

Run on a private X server and session bus, like the tests:
  VELMORA_API_BASE=http://127.0.0.1:9 NO_AT_BRIDGE=1 GDK_BACKEND=x11 xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" \
    dbus-run-session --config-file=tests/desktop/session.conf -- /usr/bin/python3 tests/desktop/readme_shots.py \
    build/release/bin/vistrel-desktop build/release/fixtures docs
Needs a build with -DVISTREL_TEST_HOOKS=ON (WebDriver) and ImageMagick's `convert` to shrink the pictures.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import desktop_test as dt

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import demo_assets  # noqa: E402

OUT = ""


class ReadmeShots(dt.PageTest):
    def shot(self, name):
        time.sleep(0.6)  # let the last frame and layout settle
        # The X window itself, as a user sees it: WebDriver's screenshot waits for a repaint that a
        # still page (the setup) never makes.
        window = dt.wait_for(dt.the_window)
        self.assertTrue(window, "no single program window")
        with tempfile.NamedTemporaryFile(suffix=".png") as full:
            subprocess.run(["import", "-window", window, full.name], check=True)
            subprocess.run(["convert", full.name, "-resize", "900x", "-colors", "128", "-strip",
                            "PNG8:" + os.path.join(OUT, name + ".png")], check=True)

    def nav(self, view):
        self.click(f"//button[contains(@class,'nav') and normalize-space()='{view}']")

    def test_first_run(self):
        self.driver.set_window_size(1240, 800)
        self.wait_text("Skip setup")
        self.shot("first-run-wizard")
        for _ in range(3):
            self.click("//button[contains(@class,'wizard__main')]")
        video, _ = demo_assets.write_demo_video(self.home, shutil.which("ffmpeg"))
        source = self.invoke("add_source", {"name": "Street", "kind": {"type": "file", "path": video, "realtime": True},
                                            "config": {"processor": "cpu", "fps": 5}})
        self.invoke("save_rule", {"rule": {"name": "Person crosses the middle", "sourceId": source, "enabled": True,
                                           "zone": {"type": "line", "a": [0.5, 0.15], "b": [0.5, 0.95], "direction": "either"},
                                           "what": {"type": "labels", "labels": ["person"]}, "minScore": 0.3,
                                           "cooldownSeconds": 2,
                                           "actions": [{"type": "snapshot"}, {"type": "clip", "preSeconds": 2, "postSeconds": 5}]}})
        self.driver.refresh()
        self.wait_text("Not running")
        self.click("//button[normalize-space()='Start']")
        self.wait_text("Live 960x540", timeout=30)
        time.sleep(3)  # the first person nears the line
        self.shot("first-run-live")
        self.nav("Events")

        def listed():
            # The rows are buttons, whose text WebDriver's element text leaves out.
            return "Person crossed the line" in self.driver.execute_script("return document.body.textContent;")
        self.assertTrue(dt.wait_for(listed, timeout=20))
        # The newest event chosen: its snapshot and what its actions did.
        self.driver.execute_script("document.querySelector('button.event').click();")
        self.shot("first-run-events")


if __name__ == "__main__":
    dt.BINARY = os.path.abspath(sys.argv[1])
    dt.FIXTURES = os.path.abspath(sys.argv[2])
    OUT = os.path.abspath(sys.argv[3])
    unittest.main(argv=[sys.argv[0], "-v", "ReadmeShots"])
