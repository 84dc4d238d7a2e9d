"""orva: read and write QuickTime movies through the orva_quicktime.so plug-in, with numpy.

    import orva
    with orva.Movie("in.mov") as movie:
        print(movie.info)
        for time, picture in movie.frames():   # picture: height x width x 3 uint8, RGB
            ...
        for time, samples in movie.sound():    # samples: count x channels int16, 44.1 kHz
            ...
    orva.write("out.mov", pictures, sound, video_quality=0.5, audio_quality=0.8, fps=25)

The plug-in is the one $ORVA_PLUGIN names, else the one installed with this package. A result
code other than ORVA_OK raises OrvaError, whose .name and .code are the code's.
"""
import ctypes
import itertools
from collections import namedtuple
from ctypes import byref, c_double, c_int32, c_int64, c_void_p

import numpy

from ._interface import (END_OF_STREAM, NO_STREAM, STREAM_AUDIO, AudioFormat, AudioSource, DecoderSession,
                         EncodeFormat, EncoderSession, FrameSource, OrvaError, Progress, StreamInfo, VideoFormat,
                         check, plugin, plugin_path, text, utf16)

__all__ = ["Movie", "MovieInfo", "OrvaError", "write", "plugin_path", "type_names"]

MovieInfo = namedtuple("MovieInfo", "duration width height has_sound channels")
MovieInfo.__doc__ = "What the decoder reports of a movie: seconds, picture size, sound and its channels."


def type_names():
    """The names of the plug-in's decoder and encoder types."""
    p = plugin()
    return text(p.decoder.GetName(p.decoder_pointer)), text(p.encoder.GetName(p.encoder_pointer))


class Movie:
    """A movie open for reading, from start seconds on. Close it (or use it in a with block)."""

    def __init__(self, path, start=0.0):
        self._session = None
        self._plugin = plugin()
        self._plugin.start()
        try:
            session = c_void_p()
            check("Open", self._plugin.decoder.Open(self._plugin.decoder_pointer, byref(session), utf16(path), 1,
                                                    float(start)))
        except BaseException:
            self._plugin.stop()
            raise
        self._session = session
        self._slots = ctypes.cast(session, ctypes.POINTER(DecoderSession)).contents
        stream, video, sound = StreamInfo(), VideoFormat(), AudioFormat()
        check("GetStreamInfo", self._slots.GetStreamInfo(session, byref(stream)))
        check("GetVideoFormat", self._slots.GetVideoFormat(session, byref(video)))
        check("GetAudioDataFormat", self._slots.GetAudioDataFormat(session, byref(sound)))
        has_sound = bool(stream.streams & STREAM_AUDIO)
        self.info = MovieInfo(stream.duration, video.width, video.height, has_sound,
                              sound.channels if has_sound else 0)

    def frames(self):
        """Yields (time, picture) for every picture from the current position on; each picture is
        a height x width x 3 uint8 array of red, green, blue of its own."""
        pixels, stride = c_void_p(), c_int32()
        height, width = self.info.height, self.info.width
        while True:
            code = self._slots.NextVideoFrame(self._live())
            if code == END_OF_STREAM:
                return
            check("NextVideoFrame", code)
            time = self._slots.GetVideoTime(self._session)
            check("GetVideoFrame", self._slots.GetVideoFrame(self._session, byref(pixels), byref(stride)))
            rows = numpy.ctypeslib.as_array(ctypes.cast(pixels, ctypes.POINTER(ctypes.c_uint8)),
                                            shape=(height, stride.value))
            yield time, rows[:, :width * 3].reshape(height, width, 3).copy()

    def sound(self):
        """Yields (time, samples) for every chunk of sound from the current position on; samples is
        a count x channels int16 array of 44.1 kHz sound. Nothing for a movie without sound."""
        data, size, sound = c_void_p(), c_int32(), AudioFormat()
        while True:
            code = self._slots.ReadAudio(self._live())
            if code in (END_OF_STREAM, NO_STREAM):
                return
            check("ReadAudio", code)
            time = self._slots.GetAudioTime(self._session)
            check("GetAudioData", self._slots.GetAudioData(self._session, byref(data), byref(size)))
            check("GetAudioDataFormat", self._slots.GetAudioDataFormat(self._session, byref(sound)))
            samples = numpy.frombuffer(ctypes.string_at(data, size.value), dtype="<i2")
            yield time, samples.reshape(-1, sound.channels).astype(numpy.int16)

    def seek(self, seconds):
        """Moves pictures and sound to the time in seconds."""
        check("Seek", self._slots.Seek(self._live(), float(seconds)))

    def close(self):
        if self._session is not None:
            self._slots.Destroy(self._session)
            self._session = None
            self._plugin.stop()

    def _live(self):
        if self._session is None:
            raise ValueError("the movie is closed")
        return self._session

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        self.close()


class _Feed:
    """The encoder's three callbacks over Python iterables. An exception inside one ends the run
    (it never crosses into the plug-in) and is raised again once Run returns."""

    def __init__(self, pictures, sound, width, height, duration, progress):
        self.pictures, self.sound, self.progress = pictures, sound, progress
        self.width, self.height, self.duration = width, height, duration
        self.pending = b""
        self.failure = None
        self.frames_given = 0
        self.callbacks = (FrameSource(self.frame), AudioSource(self.audio), Progress(self.report))

    def frame(self, user, session, frame, stride):
        try:
            picture = next(self.pictures, None)
            if picture is None:
                return 1
            picture = numpy.asarray(picture, dtype=numpy.uint8)
            if picture.shape[2:] != (3,) or picture.ndim != 3:
                raise ValueError(f"a picture is height x width x 3, not {picture.shape}")
            rows = numpy.ctypeslib.as_array(ctypes.cast(frame, ctypes.POINTER(ctypes.c_uint8)),
                                            shape=(self.height, stride))
            h, w = min(self.height, picture.shape[0]), min(self.width, picture.shape[1])
            if (h, w) != (self.height, self.width):
                rows[:] = 0
            rows[:h, :w * 3] = picture[:h, :w].reshape(h, w * 3)
            self.frames_given += 1
            return 0
        except BaseException as failure:
            self.failure = failure
            return 1

    def audio(self, user, session, buffer, capacity, written):
        try:
            while len(self.pending) < capacity:
                chunk = next(self.sound, None)
                if chunk is None:
                    break
                self.pending += numpy.ascontiguousarray(chunk, dtype="<i2").tobytes()
            count = min(capacity, len(self.pending))
            ctypes.memmove(buffer, self.pending, count)
            self.pending = self.pending[count:]
            written[0] = count
            return 0
        except BaseException as failure:
            self.failure = failure
            written[0] = 0
            return 1

    def report(self, user, session):
        try:
            if self.progress is None:
                return 1
            share, size = c_double(), c_int64()
            check("GetProgress", EncoderSession.from_address(session).GetProgress(session, byref(share),
                                                                                  self.duration))
            check("EstimateRunningSize", EncoderSession.from_address(session).EstimateRunningSize(
                session, byref(size), self.duration, 0))
            return 0 if self.progress(share.value, size.value) is False else 1
        except BaseException as failure:
            self.failure = failure
            return 0


def write(path, frames, sound=None, video_quality=0.5, audio_quality=0.8, fps=25.0, sample_rate=44100,
          duration=None, progress=None):
    """Writes a movie: frames, an iterable of height x width x 3 uint8 pictures (RGB), all of the
    size of the first (None or empty: no video track); sound, an iterable of count x channels int16
    arrays at sample_rate (None or empty: no sound track). progress(share, expected_bytes) is called
    after every frame and block of sound, with the share done of a movie of duration seconds
    (else len(frames) / fps, or for sound alone its sample count over sample_rate, when they have
    a length; else 1 second); returning False cancels (OrvaError ORVA_ERR_CANCELLED). Audio qualities
    up to 0.3 write QDesign Music 2, above IMA 4:1. Returns the number of frames written."""
    pictures = iter(frames if frames is not None else ())
    first_picture = next(pictures, None)
    chunks = iter(sound if sound is not None else ())
    first_chunk = next(chunks, None)
    if first_picture is None and first_chunk is None:
        raise ValueError("nothing to write: no frames and no sound")
    format = EncodeFormat()
    format.pixelFormat = 1
    format.videoQuality, format.audioQuality = float(video_quality), float(audio_quality)
    width = height = 0
    if first_picture is not None:
        first_picture = numpy.asarray(first_picture, dtype=numpy.uint8)
        height, width = first_picture.shape[:2]
        format.videoEnabled = 1
        format.video = VideoFormat(width, height, float(fps), 1.0)
        pictures = itertools.chain([first_picture], pictures)
    if first_chunk is not None:
        first_chunk = numpy.asarray(first_chunk, dtype=numpy.int16)
        format.audioEnabled = 1
        format.audio = AudioFormat(int(sample_rate), first_chunk.shape[1] if first_chunk.ndim == 2 else 1, 16)
        chunks = itertools.chain([first_chunk], chunks)

    p = plugin()
    p.start()
    try:
        check("AdjustVideoFormat", p.encoder.AdjustVideoFormat(p.encoder_pointer, byref(format.video)))
        check("AdjustAudioFormat", p.encoder.AdjustAudioFormat(p.encoder_pointer, byref(format.audio)))
        session = c_void_p()
        check("Create", p.encoder.Create(p.encoder_pointer, byref(session), utf16(path), byref(format)))
        slots = ctypes.cast(session, ctypes.POINTER(EncoderSession)).contents
        try:
            feed = _Feed(pictures, chunks, format.video.width, format.video.height,
                         duration if duration is not None else 1.0, progress)
            if duration is None and format.videoEnabled and hasattr(frames, "__len__"):
                feed.duration = len(frames) / float(fps)
            elif duration is None and not format.videoEnabled and hasattr(sound, "__len__"):
                feed.duration = sum(len(chunk) for chunk in sound) / float(sample_rate)
            frame_source, audio_source, report = feed.callbacks
            check("SetFrameSource", slots.SetFrameSource(session, frame_source, None))
            check("SetAudioSource", slots.SetAudioSource(session, audio_source, None))
            check("SetProgressCallback", slots.SetProgressCallback(session, report, None))
            code = slots.Run(session)
        finally:
            slots.Destroy(session)
        if feed.failure is not None:
            raise feed.failure
        check("Run", code)
        return feed.frames_given
    finally:
        p.stop()
