"""Plays a movie in independent players (and decodes it with ffmpeg) and says what each made of it.

Usage: players.py MOVIE WORKDIR XINE_PLAY FLASH SECONDS [HEAD]

FLASH is the time in seconds of the movie's white flash, which a noise burst in its sound
accompanies; SECONDS the host's sound length. HEAD, when given, plays only the first HEAD seconds
in the players that play in real time (VLC, mpv, xine). For each player one line:

    player|result|sync_ms|sound_seconds|pictures|messages

result is "ok" or why the player did not play the movie; sync_ms how much later than the flash
the burst begins in what the player played ("-" when it did not say); sound_seconds the length
of the sound it played; pictures the pictures it decoded ("-" when it does not say); messages
what it said about the movie, its lines joined by " ; ". PyAV measures the flash in its own pictures; the
others play the pictures at their stored times, so the flash is where the movie puts it.
"""

import os
import subprocess
import sys

import numpy

REAL_TIME_LIMIT = 60  # seconds a real-time player may take beyond the movie's length


def burst_onset(mono, rate):
    """The time of the first millisecond whose mean level reaches half the burst's."""
    if len(mono) == 0:
        return None
    level = numpy.abs(mono.astype(numpy.float64))
    window = max(1, rate // 1000)
    count = len(level) // window
    if count == 0:
        return None
    means = level[: count * window].reshape(count, window).mean(axis=1)
    peak = means.max()  # the burst is the loudest the sound gets
    if peak <= 0:
        return None
    above = numpy.nonzero(means >= peak / 2)[0]
    return None if len(above) == 0 else float(above[0] * window) / rate


def pcm_of(path):
    """A sound file as mono 16-bit samples at its own rate, through ffmpeg (any WAV layout)."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=sample_rate", "-of", "csv=p=0", path], capture_output=True, text=True)
    rate = int(probe.stdout.strip() or 0)
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-ac", "1", "-f", "s16le", "-"],
                         capture_output=True).stdout
    return numpy.frombuffer(raw, dtype=numpy.int16), rate


def said(text, noise):
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    return " ; ".join(line for line in lines if not any(n in line for n in noise))


def line(player, result, sync, seconds, pictures, messages):
    sync_text = "-" if sync is None else "%.1f" % (sync * 1000)
    print("%s|%s|%s|%.4f|%s|%s" % (player, result, sync_text, seconds, pictures, messages.replace("|", "/")))


def from_sound_file(player, wav, flash, run, noise):
    if run.returncode < 0:
        line(player, "crashed (signal %d)" % -run.returncode, None, 0, "-", said(run.stderr + run.stdout, noise))
        return
    if not os.path.exists(wav):
        line(player, "no sound written (status %d)" % run.returncode, None, 0, "-", said(run.stderr, noise))
        return
    mono, rate = pcm_of(wav)
    onset = burst_onset(mono, rate) if rate else None
    seconds = len(mono) / rate if rate else 0
    line(player, "ok", None if onset is None else onset - flash, seconds, "-", said(run.stderr + run.stdout, noise))


def play_pyav(movie, flash):
    import av
    import av.logging

    with av.logging.Capture() as logs:
        container = av.open(movie)
        pictures = 0
        seen_flash = None
        chunks = []
        first_sound = None
        rate = 0
        for packet in container.demux():
            for frame in packet.decode():
                if isinstance(frame, av.VideoFrame):
                    pictures += 1
                    if seen_flash is None and frame.to_ndarray(format="gray").mean() > 128:
                        seen_flash = float(frame.time)
                elif isinstance(frame, av.AudioFrame):
                    samples = frame.to_ndarray()
                    mono = samples[0] if samples.ndim == 2 and frame.format.is_planar else samples.reshape(-1)[:: len(frame.layout.channels)]
                    if first_sound is None:
                        first_sound = float(frame.time)
                    rate = frame.sample_rate
                    chunks.append((numpy.asarray(mono, dtype=numpy.float64) * 32767).astype(numpy.int16)
                                  if mono.dtype.kind == "f" else mono.astype(numpy.int16))
        container.close()
    sound = numpy.concatenate(chunks) if chunks else numpy.zeros(0, numpy.int16)
    onset = burst_onset(sound, rate) if rate else None
    sync = None
    if onset is not None:
        sync = first_sound + onset - (seen_flash if seen_flash is not None else flash)
    # Warnings and worse: PyAV captures libav's informational lines too.
    messages = " ; ".join("%s: %s" % (name, text.strip()) for level, name, text in logs if level <= av.logging.WARNING)
    line("pyav", "ok", sync, len(sound) / rate if rate else 0, str(pictures), messages)


def main():
    movie, work, xine_play, flash, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5])
    head = float(sys.argv[6]) if len(sys.argv) > 6 else None
    os.makedirs(work, exist_ok=True)
    os.chmod(work, 0o777)
    limit = (head or seconds) + REAL_TIME_LIMIT
    # ffmpeg's decode, the yardstick the others are held to.
    wav = os.path.join(work, "ffmpeg.wav")
    run = subprocess.run(["ffmpeg", "-nostdin", "-v", "warning", "-y", "-i", movie, "-vn", wav],
                         capture_output=True, text=True, timeout=limit)
    from_sound_file("ffmpeg", wav, flash, run, ())
    try:
        play_pyav(movie, flash)
    except Exception as error:  # a player that fails is a finding, not a failure of this script
        line("pyav", "failed: %s" % error, None, 0, "-", "")

    # VLC refuses to run as root: it plays as nobody then.
    as_user = ["runuser", "-u", "nobody", "--"] if os.geteuid() == 0 else []
    wav = os.path.join(work, "vlc.wav")
    vlc = as_user + ["cvlc", "-I", "dummy", "--no-dbus", "--play-and-exit", "--no-video", "--aout", "afile",
                     "--audiofile-file", wav, movie]
    if head:
        vlc[-1:-1] = ["--stop-time", str(head)]
    try:
        run = subprocess.run(vlc, capture_output=True, text=True, timeout=limit)
        from_sound_file("vlc", wav, flash, run, ("interface", "dummy interface", "dbus", "globalhotkeys", "end of playlist"))
    except subprocess.TimeoutExpired:
        line("vlc", "did not finish", None, 0, "-", "")

    wav = os.path.join(work, "mpv.wav")
    mpv = ["mpv", "--no-config", "--msg-level=all=warn", "--vo=null", "--ao=pcm", "--ao-pcm-file=" + wav,
           "--ao-pcm-waveheader=yes", movie]
    if head:
        mpv.insert(1, "--end=%g" % head)
    try:
        run = subprocess.run(mpv, capture_output=True, text=True, timeout=limit)
        # mpv's own clock against a loaded machine's, not anything in the movie.
        from_sound_file("mpv", wav, flash, run, ("desynchronisation", "Possible reasons", "temporary CPU spikes", "position will not match"))
    except subprocess.TimeoutExpired:
        line("mpv", "did not finish", None, 0, "-", "")

    if os.path.exists(xine_play):
        wav = os.path.join(work, "xine.wav")
        command = [xine_play, movie, wav] + ([str(head)] if head else [])
        try:
            run = subprocess.run(command, capture_output=True, text=True, timeout=limit)
            from_sound_file("xine", wav, flash, run, ("demuxer ",))
        except subprocess.TimeoutExpired:
            line("xine", "did not finish", None, 0, "-", "")


if __name__ == "__main__":
    main()
