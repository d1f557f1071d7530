#!/usr/bin/python3
"""scripts/demo_assets.py with real ffmpeg: the demo video is long enough for a first session, an older
short one is replaced, and the folders it creates are private whatever the umask.

Usage: demo_assets_test.py <ffmpeg>
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import demo_assets  # noqa: E402

FFMPEG = ""


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class DemoVideo(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="demo-assets-")
        self.old_umask = os.umask(0o022)

    def tearDown(self):
        os.umask(self.old_umask)
        shutil.rmtree(self.scratch, ignore_errors=True)

    def test_lasts_an_hour_in_a_private_folder(self):
        data = os.path.join(self.scratch, "share", "com.velmora.vistrel")
        path, made = demo_assets.write_demo_video(data, FFMPEG)
        self.assertTrue(made)
        self.assertGreaterEqual(demo_assets.video_seconds(FFMPEG, path), 60 * 60 - 1)
        self.assertEqual(mode_of(data), 0o700)
        self.assertEqual(mode_of(os.path.dirname(data)), 0o700)
        # One cycle encoded once and repeated: the hour stays small.
        self.assertLess(os.path.getsize(path), 20 * 1024 * 1024)
        # A second run keeps the file.
        self.assertEqual(demo_assets.write_demo_video(data, FFMPEG), (path, False))

    def test_replaces_a_short_video_of_an_older_version(self):
        data = os.path.join(self.scratch, "data")
        os.mkdir(data, 0o700)
        short = os.path.join(data, demo_assets.DEMO_VIDEO)
        subprocess.run([FFMPEG, "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                        "color=c=black:s=64x36:r=10:d=3", "-c:v", "libx264", "-f", "mp4", short], check=True)
        self.assertLess(demo_assets.video_seconds(FFMPEG, short), 10)
        _, made = demo_assets.write_demo_video(data, FFMPEG)
        self.assertTrue(made)
        self.assertGreaterEqual(demo_assets.video_seconds(FFMPEG, short), 60 * 60 - 1)


class PrivateFolders(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="demo-assets-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def test_every_missing_folder_gets_0700_and_existing_ones_stay(self):
        os.chmod(self.scratch, 0o755)
        deep = os.path.join(self.scratch, "a", "b", "models")
        for umask in (0o000, 0o022, 0o077):
            with self.subTest(umask=oct(umask)):
                old = os.umask(umask)
                try:
                    demo_assets.make_private_dirs(deep)
                finally:
                    os.umask(old)
                for folder in ("a", "a/b", "a/b/models"):
                    self.assertEqual(mode_of(os.path.join(self.scratch, folder)), 0o700, folder)
                self.assertEqual(mode_of(self.scratch), 0o755)
                shutil.rmtree(os.path.join(self.scratch, "a"))

    def test_a_first_run_leaves_the_data_and_models_folders_private(self):
        # As scripts/run calls it on an empty home: the models folder inside the data folder.
        data = os.path.join(self.scratch, "share", "com.velmora.vistrel")
        models = os.path.join(data, "models")
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "..", "..", "scripts", "demo_assets.py"), models, data,
                        FFMPEG], check=True, capture_output=True)
        for folder in (os.path.dirname(data), data, models):
            self.assertEqual(mode_of(folder), 0o700, folder)
        self.assertTrue(os.path.exists(os.path.join(models, demo_assets.DETECTOR)))
        self.assertTrue(os.path.exists(os.path.join(data, demo_assets.DEMO_VIDEO)))

if __name__ == "__main__":
    FFMPEG = sys.argv[1]
    unittest.main(argv=[sys.argv[0], "-v"])
