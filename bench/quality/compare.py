#!/usr/bin/env python3
"""compare.py RECORDED REFERENCE STAMP FPS

SSIM and PSNR of a screen recording against the frames that were on the screen.

RECORDED is resampled to FPS (each output frame is what a player shows at that instant).
REFERENCE is a lossless clip of the whole screen, frame for frame what the content player
showed. STAMP says which reference frame each recorded frame shows: "none" (the reference
has one frame: a still screen) or "X,Y,W,H,BITS" (a strip at X,Y of BITS blocks of WxH,
white for a one bit, least significant first, painted into the content's own frames).

Prints one line: "ssim PSNR_DB frames DISTINCT UNREADABLE", where frames is the number of
recorded frames compared, distinct the number of different reference frames among them
(how smooth the recording is), and unreadable the frames whose stamp pointed outside the
reference (compared with the nearest frame instead).
"""
import re
import subprocess
import sys
import threading


def probe_size(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height,nb_read_frames", "-count_frames", "-of", "csv=p=0", path],
                         check=True, capture_output=True, text=True).stdout.strip().split("\n")[0]
    w, h, n = out.split(",")[:3]
    return int(w), int(h), int(n)


def read_stamps(recorded, fps, stamp):
    x, y, w, h, bits = stamp
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-i", recorded, "-an", "-vf",
           f"fps={fps},crop={w * bits}:{h}:{x}:{y},scale={bits}:1:flags=area,format=gray",
           "-f", "rawvideo", "-"]
    data = subprocess.run(cmd, check=True, capture_output=True).stdout
    stamps = []
    for i in range(0, len(data) - bits + 1, bits):
        value = 0
        for b in range(bits):
            if data[i + b] >= 128:
                value |= 1 << b
        stamps.append(value)
    return stamps


def count_frames(recorded, fps):
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-i", recorded, "-an", "-vf", f"fps={fps},scale=2:2",
           "-f", "rawvideo", "-pix_fmt", "gray", "-"]
    return len(subprocess.run(cmd, check=True, capture_output=True).stdout) // 4


def main():
    recorded, reference, stamp_arg, fps = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    width, height, ref_frames = probe_size(reference)
    frame_bytes = width * height * 3
    if stamp_arg == "none":
        indices = [0] * count_frames(recorded, fps)
    else:
        stamp = tuple(int(v) for v in stamp_arg.split(","))
        indices = read_stamps(recorded, fps, stamp)
    unreadable = 0
    clamped = []
    for i in indices:
        if i >= ref_frames:
            unreadable += 1
            i = clamped[-1] if clamped else ref_frames - 1
        clamped.append(i)

    cmd = ["ffmpeg", "-nostdin", "-v", "info", "-i", recorded,
           "-f", "rawvideo", "-pix_fmt", "gbrp", "-s", f"{width}x{height}", "-r", str(fps), "-i", "pipe:0",
           "-lavfi", f"[0:v]fps={fps},scale=in_color_matrix=auto:in_range=auto,format=gbrp,setpts=N/({fps}*TB),split[a1][a2];"
                     f"[1:v]setpts=N/({fps}*TB),split[b1][b2];[a1][b1]ssim;[a2][b2]psnr",
           "-f", "null", "-"]
    measure = subprocess.Popen(cmd, stdin=subprocess.PIPE, stderr=subprocess.PIPE)
    source = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-i", reference, "-f", "rawvideo",
                               "-pix_fmt", "gbrp", "-"], stdout=subprocess.PIPE)

    def feed():
        at = -1
        frame = b""
        try:
            # Stamps go forward in time; a frame that reads as earlier than the last one (a
            # damaged stamp) is taken again from a fresh decode.
            src = source
            for want in clamped:
                if want < at:
                    src.kill()
                    src = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-i", reference, "-f",
                                            "rawvideo", "-pix_fmt", "gbrp", "-"], stdout=subprocess.PIPE)
                    at = -1
                while at < want:
                    frame = src.stdout.read(frame_bytes)
                    at += 1
                measure.stdin.write(frame)
            src.kill()
        except BrokenPipeError:
            pass
        finally:
            try:
                measure.stdin.close()
            except BrokenPipeError:
                pass

    writer = threading.Thread(target=feed)
    writer.start()
    err = measure.stderr.read().decode(errors="replace")
    writer.join()
    measure.wait()
    ssim = re.findall(r"SSIM .*All:([0-9.]+)", err)
    psnr = re.findall(r"PSNR .*average:([0-9.a-z]+)", err)
    if not ssim or not psnr:
        sys.stderr.write(err[-2000:])
        sys.exit(1)
    print(f"{ssim[-1]} {psnr[-1]} {len(clamped)} {len(set(clamped))} {unreadable}")


if __name__ == "__main__":
    main()
