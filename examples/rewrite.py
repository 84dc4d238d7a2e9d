#!/usr/bin/env python3
"""Reads a movie through the Python binding and writes it again (MPEG-4 video, IMA 4:1 sound).
Pictures and sound go from the reader to the writer one at a time (generators), so a long movie
needs no more memory than a short one.

    python3 examples/rewrite.py IN.mov OUT.mov
"""
import sys

import orva

source, target = sys.argv[1], sys.argv[2]
with orva.Movie(source) as movie:
    print(source, movie.info)
    # Pictures and sound have positions of their own in a movie: the writer takes every picture
    # first, then the sound from its start.
    pictures = (picture for _, picture in movie)
    sound = (samples for _, samples in movie.sound())
    fps = movie.frame_rate or 25.0

    def progress(share, expected_bytes):
        done = f"{share:4.0%}" if share is not None else "part"
        print(f"\r{done} of about {expected_bytes} bytes", end="", flush=True)

    frames = orva.write(target, pictures if movie.has_video else None, sound, video_quality=0.5, audio_quality=0.8,
                        fps=fps, frame_count=len(movie), progress=progress)
print(f"\n{target}: {frames} frames at {fps:g} frames/s")
