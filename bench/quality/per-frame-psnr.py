#!/usr/bin/env python3
"""per-frame-psnr.py RECORDED REFERENCE

Luma PSNR of every recorded frame (at its own time, no resampling) against the reference
frame whose number its stamp carries (the strip bench/quality/capture paints at the top
left of a full-screen class: 10 blocks of 32x16, least significant first). Prints one
number per frame, in order: where a recording's quality dips (after a key frame, a level
change) and how long it takes to recover, which a mean over the whole recording hides.

Keep the recordings with `bench/quality/capture --keep DIR`; make the reference as that
script does. Needs ffmpeg and python3-numpy. 1920x1080 only.
"""
import math
import subprocess
import sys

import numpy as np

W, H = 1920, 1080


def frames(path):
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-an", "-vsync", "passthrough", "-f", "rawvideo",
           "-pix_fmt", "gray", "-"]
    process = subprocess.Popen(cmd, stdout=subprocess.PIPE)
    size = W * H
    while True:
        data = process.stdout.read(size)
        if len(data) < size:
            break
        yield np.frombuffer(data, np.uint8).reshape(H, W)


def stamp(frame):
    value = 0
    for bit in range(10):
        if frame[4:12, 32 * bit + 8:32 * bit + 24].mean() >= 128:
            value |= 1 << bit
    return value


def main():
    recorded = [(stamp(f), f.copy()) for f in frames(sys.argv[1])]
    wanted = {s for s, _ in recorded}
    reference = {}
    for i, f in enumerate(frames(sys.argv[2])):
        if i in wanted:
            reference[i] = f.copy()
        if i > max(wanted):
            break
    out = []
    for s, f in recorded:
        if s not in reference:
            out.append("?")
            continue
        mse = ((f.astype(np.float32) - reference[s].astype(np.float32)) ** 2).mean()
        out.append("%.1f" % (10 * math.log10(255 * 255 / max(mse, 1e-6))))
    print(" ".join(out))


if __name__ == "__main__":
    main()
