#!/usr/bin/python3
"""Leaves the program able to do its job on a machine without a model host: the demo pack and the demo video.

The demo pack is the project's own synthetic models (tests/fixtures/generate_models.py): a detector
that finds pure-coloured blobs (red "person", blue "car", green "dog", ...) under the standard
detector's file name, and the embedder of Sort mode. It is installed only when the models folder has
no standard detector, so a real pack is never replaced. The demo video (tests/fixtures/generate_media.py)
goes into the data folder once.

Usage: demo_assets.py <models folder> <data folder> <ffmpeg>
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "fixtures"))

DETECTOR = "detector_coco_s.onnx"
EMBEDDER = "dinov2_small.onnx"
DEMO_VIDEO = "demo-street.mp4"


def install_demo_pack(models):
    if os.path.exists(os.path.join(models, DETECTOR)):
        return False
    import generate_models as gm  # needs python3-onnx, so only when the pack is written
    os.makedirs(models, mode=0o700, exist_ok=True)
    gm.save(gm.blob_detector(gm.COCO_QUERIES, gm.COCO_CLASSES), os.path.join(models, DETECTOR))
    if not os.path.exists(os.path.join(models, EMBEDDER)):
        gm.save(gm.embedder(), os.path.join(models, EMBEDDER))
    return True


def write_demo_video(data, ffmpeg):
    path = os.path.join(data, DEMO_VIDEO)
    if os.path.exists(path):
        return path, False
    import generate_media
    os.makedirs(data, mode=0o700, exist_ok=True)
    generate_media.write_demo_street(ffmpeg, path)
    return path, True


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: demo_assets.py <models folder> <data folder> <ffmpeg>")
    models, data, ffmpeg = sys.argv[1:]
    if install_demo_pack(models):
        print(f"run: no standard detector in {models}: installed the demo pack "
              "(synthetic models that find coloured blocks; see README, First run)", file=sys.stderr)
    video, made = write_demo_video(data, ffmpeg)
    if made:
        print(f"run: demo video for a first source: {video}", file=sys.stderr)


if __name__ == "__main__":
    main()
