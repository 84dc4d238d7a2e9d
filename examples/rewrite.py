#!/usr/bin/env python3
"""Reads a movie through the Python binding and writes it again (MPEG-4 video, IMA 4:1 sound).

    python3 examples/rewrite.py IN.mov OUT.mov
"""
import sys

import orva

source, target = sys.argv[1], sys.argv[2]
with orva.Movie(source) as movie:
    print(source, movie.info)
    pictures = [picture for _, picture in movie.frames()]
    sound = [samples for _, samples in movie.sound()]
fps = len(pictures) / movie.info.duration if pictures else 25.0


def progress(share, expected_bytes):
    print(f"\r{share:4.0%} of about {expected_bytes} bytes", end="", flush=True)


frames = orva.write(target, pictures, sound, video_quality=0.5, audio_quality=0.8, fps=fps, progress=progress)
print(f"\n{target}: {frames} frames at {fps:g} frames/s")
