#!/usr/bin/python3
"""Leaves the program able to do its job on a machine without a model host: the demo pack and the demo video.

The demo pack is the project's own synthetic models (tests/fixtures/generate_models.py): a detector
that finds pure-coloured blobs (red "person", blue "car", green "dog", ...) under the standard
detector's file name, and the embedder of Sort mode. It is installed only when the models folder has
no standard detector, so a real pack is never replaced. The demo video (tests/fixtures/generate_media.py)
goes into the data folder once: an hour of the 24-second scene, one encoded cycle repeated without
encoding again, so a first session never sees it end. A shorter one an older version wrote is replaced.
Folders it creates get exactly 0700, like the program's own.

Usage: demo_assets.py <models folder> <data folder> <ffmpeg>
"""

import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "fixtures"))

DETECTOR = "detector_coco_s.onnx"
EMBEDDER = "dinov2_small.onnx"
DEMO_VIDEO = "demo-street.mp4"
DEMO_SECONDS = 60 * 60


def make_private_dirs(path):
    """Creates `path` and every missing folder above it with exactly 0700 (whatever the umask);
    folders that are there already are left as they are."""
    missing = []
    current = os.path.abspath(path)
    while not os.path.isdir(current):
        missing.append(current)
        current = os.path.dirname(current)
    for folder in reversed(missing):
        try:
            os.mkdir(folder, 0o700)
        except FileExistsError:
            if not os.path.isdir(folder):
                raise
            continue
        os.chmod(folder, 0o700)


def video_seconds(ffmpeg, path):
    """The length ffmpeg reads from the file's header, or 0 when it reads none."""
    probe = subprocess.run([ffmpeg, "-hide_banner", "-nostdin", "-i", path], capture_output=True, text=True)
    found = re.search(r"Duration: (\d+):(\d\d):(\d\d(?:\.\d+)?)", probe.stderr)
    if not found:
        return 0.0
    hours, minutes, seconds = found.groups()
    return int(hours) * 3600 + int(minutes) * 60 + float(seconds)


def install_demo_pack(models):
    if os.path.exists(os.path.join(models, DETECTOR)):
        return False
    import generate_models as gm  # needs python3-onnx, so only when the pack is written
    make_private_dirs(models)
    gm.save(gm.blob_detector(gm.COCO_QUERIES, gm.COCO_CLASSES), os.path.join(models, DETECTOR))
    if not os.path.exists(os.path.join(models, EMBEDDER)):
        gm.save(gm.embedder(), os.path.join(models, EMBEDDER))
    return True


def write_demo_video(data, ffmpeg):
    path = os.path.join(data, DEMO_VIDEO)
    if os.path.exists(path) and video_seconds(ffmpeg, path) >= DEMO_SECONDS - 1:
        return path, False
    import generate_media
    make_private_dirs(data)
    cycles = -(-DEMO_SECONDS // generate_media.DEMO_CYCLE_SECONDS)
    generate_media.write_demo_street(ffmpeg, path, cycles=cycles)
    return path, True


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: demo_assets.py <models folder> <data folder> <ffmpeg>")
    models, data, ffmpeg = sys.argv[1:]
    # The data folder first: the models folder usually lies inside it and must not create it with
    # the umask's bits.
    make_private_dirs(data)
    if install_demo_pack(models):
        print(f"run: no standard detector in {models}: installed the demo pack "
              "(synthetic models that find coloured blocks; see README, First run)", file=sys.stderr)
    video, made = write_demo_video(data, ffmpeg)
    if made:
        print(f"run: demo video for a first source: {video}", file=sys.stderr)


if __name__ == "__main__":
    main()
