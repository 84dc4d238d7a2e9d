"""orva: read and write QuickTime movies through the orva_quicktime.so plug-in, with numpy.

    import orva
    with orva.Movie("in.mov") as movie:
        print(movie.info)                      # duration, size, frame rate and count, codecs
        for time, picture in movie:            # picture: height x width x 3 uint8, RGB
            ...
        sound = movie.read_sound()             # samples x channels int16, 44.1 kHz
    pictures = (picture for time, picture in orva.Movie("in.mov"))
    orva.write("out.mov", pictures, fps=25, frame_count=50)

The plug-in is the one $ORVA_PLUGIN names, else the one installed with this package, else the
one of an installation under /usr/local or /usr. A missing file raises FileNotFoundError, a
folder IsADirectoryError; a result code other than ORVA_OK raises OrvaError, whose .name and
.code are the code's and whose .reason says why, where that can be told.
"""
from __future__ import annotations

import ctypes
import itertools
import os
import warnings
from ctypes import byref, c_double, c_int32, c_int64, c_void_p
from dataclasses import dataclass
from typing import Callable, Iterable, Iterator, Optional, Tuple

import numpy

from ._interface import (END_OF_STREAM, NO_STREAM, NOT_HANDLED, OK, RESULT_NAMES, STREAM_AUDIO, AudioFormat,
                         AudioSource, DecoderSession, EncodeFormat, EncoderSession, FrameSource, OrvaError, Progress,
                         StreamInfo, VideoFormat, check, plugin, plugin_path, text, utf16)
from ._codec_names import codec_name
from ._movie_file import Unreadable, explain_open_failure, read_facts
from ._version import __version__

__all__ = ["Movie", "MovieInfo", "OrvaError", "PicturePassedOver", "SizeRounded", "write", "plugin_path", "type_names", "__version__"]

Picture = numpy.ndarray  # height x width x 3, uint8, red, green, blue
Sound = numpy.ndarray    # samples x channels, int16


@dataclass(frozen=True)
class MovieInfo:
    """What a movie holds: the decoder's duration, picture size and sound channels, and what the
    file states of its first video and sound tracks (codec, picture count and rate)."""
    duration: float            # seconds
    width: int
    height: int
    has_video: bool
    has_sound: bool
    channels: int              # of the sound as delivered (44.1 kHz, 16-bit); 0 without sound
    frame_count: int           # pictures of the first video track
    frame_rate: float          # its pictures per second on average; 0.0 without video
    video_codec: str           # four-character code, such as "avc1"; "" without video
    sound_codec: str           # four-character code, such as "mp4a"; "" without sound

    @property
    def video_codec_name(self) -> str:
        return codec_name(self.video_codec, sound=False) if self.video_codec else ""

    @property
    def sound_codec_name(self) -> str:
        return codec_name(self.sound_codec, sound=True) if self.sound_codec else ""


class SizeRounded(UserWarning):
    """write() rounded the picture size up to the even size the encoder takes."""


class PicturePassedOver(UserWarning):
    """frames() passed over a step that answered neither a picture nor the end (a plug-in of
    another version may answer so for a picture it could not decode) and went on."""


def type_names() -> Tuple[str, str]:
    """The names of the plug-in's decoder and encoder types."""
    p = plugin()
    return text(p.decoder.GetName(p.decoder_pointer)), text(p.encoder.GetName(p.encoder_pointer))


def _check_openable(path: str) -> None:
    """Raises the error of the operating system for a path that is no file to read."""
    if not os.path.exists(path):
        raise FileNotFoundError(2, "No such file or directory", path)
    if os.path.isdir(path):
        raise IsADirectoryError(21, "Is a directory", path)
    if not os.access(path, os.R_OK):
        raise PermissionError(13, "Permission denied", path)


class Movie:
    """A movie open for reading, from start seconds on; iterating it yields (time, picture).
    Close it, or use it in a with block."""

    def __init__(self, path: "str | os.PathLike[str]", start: float = 0.0) -> None:
        self._session: Optional[c_void_p] = None
        self.path = os.fspath(path)
        #: Steps frames() passed over so far (each with a PicturePassedOver warning).
        self.passed_over = 0
        self._plugin = plugin()
        self._plugin.start()
        try:
            session = c_void_p()
            code = self._plugin.decoder.Open(self._plugin.decoder_pointer, byref(session), utf16(self.path), 1,
                                             float(start))
            if code != 0:
                _check_openable(self.path)
                raise OrvaError("Open", code, explain_open_failure(self.path, code == NOT_HANDLED))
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
        try:
            facts = read_facts(self.path)
        except (Unreadable, OSError):
            facts = None
        first_video = facts.first("video") if facts else None
        first_sound = facts.first("sound") if facts else None
        frame_count = first_video.samples if first_video else 0
        frame_rate = 0.0
        if first_video and first_video.sample_units > 0:
            frame_rate = first_video.samples * first_video.time_scale / first_video.sample_units
        self.info = MovieInfo(
            duration=stream.duration, width=video.width, height=video.height,
            has_video=first_video is not None and video.width > 0 and video.height > 0, has_sound=has_sound,
            channels=sound.channels if has_sound else 0, frame_count=frame_count, frame_rate=frame_rate,
            video_codec=first_video.codec if first_video else "",
            sound_codec=first_sound.codec if first_sound and has_sound else "")

    @property
    def frame_count(self) -> int:
        """The pictures the first video track states (also len(movie))."""
        return self.info.frame_count

    @property
    def frame_rate(self) -> float:
        """The first video track's pictures per second, on average."""
        return self.info.frame_rate

    @property
    def has_video(self) -> bool:
        return self.info.has_video

    @property
    def has_sound(self) -> bool:
        return self.info.has_sound

    def __len__(self) -> int:
        return self.info.frame_count

    def __iter__(self) -> Iterator[Tuple[float, Picture]]:
        return self.frames()

    def frames(self) -> Iterator[Tuple[float, Picture]]:
        """Yields (time, picture) for every picture from the current position on; each picture is
        a height x width x 3 uint8 array of red, green, blue of its own."""
        pixels, stride = c_void_p(), c_int32()
        height, width = self.info.height, self.info.width
        failures_in_a_row = 0
        while True:
            code = self._slots.NextVideoFrame(self._live())
            if code == END_OF_STREAM:
                return
            time = self._slots.GetVideoTime(self._session)
            if code != OK:
                # The step has moved on past a picture that was not delivered; only a long run of
                # such answers ends the pictures, since then nothing moves on.
                self.passed_over += 1
                failures_in_a_row += 1
                warnings.warn(f"the picture at {time:.3f} s was passed over: {RESULT_NAMES.get(code, code)} ({code})",
                              PicturePassedOver, stacklevel=2)
                if failures_in_a_row >= 100:
                    return
                continue
            failures_in_a_row = 0
            check("GetVideoFrame", self._slots.GetVideoFrame(self._session, byref(pixels), byref(stride)))
            rows = numpy.ctypeslib.as_array(ctypes.cast(pixels, ctypes.POINTER(ctypes.c_uint8)),
                                            shape=(height, stride.value))
            yield time, rows[:, :width * 3].reshape(height, width, 3).copy()

    def sound(self) -> Iterator[Tuple[float, Sound]]:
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

    def read_sound(self) -> Sound:
        """The sound from the current position to the end as one samples x channels int16 array
        at 44.1 kHz (0 x channels for a movie without sound)."""
        chunks = [samples for _, samples in self.sound()]
        if not chunks:
            return numpy.zeros((0, self.info.channels), numpy.int16)
        return numpy.concatenate(chunks)

    def seek(self, seconds: float) -> None:
        """Moves pictures and sound to seconds: the next picture is the first that begins there
        or later."""
        check("Seek", self._slots.Seek(self._live(), float(seconds)))

    def close(self) -> None:
        if self._session is not None:
            self._slots.Destroy(self._session)
            self._session = None
            self._plugin.stop()

    def _live(self) -> c_void_p:
        if self._session is None:
            raise ValueError("the movie is closed")
        return self._session

    def __enter__(self) -> "Movie":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()


def _picture(picture: object, height: int, width: int) -> Picture:
    if not isinstance(picture, numpy.ndarray) or picture.dtype != numpy.uint8:
        kind = picture.dtype if isinstance(picture, numpy.ndarray) else type(picture).__name__
        raise TypeError(f"orva.write: a picture is a uint8 numpy array (height x width x 3, red, green, blue), "
                        f"not {kind}; for floats from 0 to 1: (picture * 255).round().astype(numpy.uint8)")
    if picture.ndim != 3 or picture.shape[2] != 3:
        raise ValueError(f"orva.write: a picture is height x width x 3, not {picture.shape}")
    if picture.shape[:2] != (height, width):
        raise ValueError(f"orva.write: every picture is {height} x {width} as the first, not "
                         f"{picture.shape[0]} x {picture.shape[1]}")
    return picture


def _sound(samples: object, channels: Optional[int]) -> Sound:
    if not isinstance(samples, numpy.ndarray) or samples.dtype != numpy.int16:
        kind = samples.dtype if isinstance(samples, numpy.ndarray) else type(samples).__name__
        raise TypeError(f"orva.write: sound is an int16 numpy array (samples x channels), not {kind}; "
                        f"for floats from -1 to 1: (sound * 32767).round().astype(numpy.int16)")
    if samples.ndim == 1:
        samples = samples[:, None]
    if samples.ndim != 2 or (channels is not None and samples.shape[1] != channels):
        raise ValueError(f"orva.write: sound is samples x {channels or 'channels'}, not {samples.shape}")
    return samples


class _Feed:
    """The encoder's three callbacks over Python iterables. An exception inside one ends the run
    (it never crosses into the plug-in) and is raised again once Run returns."""

    def __init__(self, pictures: Iterator[Picture], sound: Iterator[Sound], picture_size: Tuple[int, int],
                 frame_size: Tuple[int, int], channels: int, duration: Optional[float], fps: float,
                 progress: Optional[Callable[[Optional[float], int], object]]) -> None:
        self.pictures, self.sound, self.progress = pictures, sound, progress
        self.picture_size, self.frame_size, self.channels = picture_size, frame_size, channels
        self.duration, self.fps = duration, fps
        self.pending = b""
        self.failure: Optional[BaseException] = None
        self.frames_given = 0
        self.callbacks = (FrameSource(self.frame), AudioSource(self.audio), Progress(self.report))

    def frame(self, user: object, session: int, frame: int, stride: int) -> int:
        try:
            picture = next(self.pictures, None)
            if picture is None:
                return 1
            height, width = self.picture_size
            picture = _picture(picture, height, width)
            rows = numpy.ctypeslib.as_array(ctypes.cast(frame, ctypes.POINTER(ctypes.c_uint8)),
                                            shape=(self.frame_size[0], stride))
            if self.frame_size != self.picture_size:
                rows[:] = 0
            rows[:height, :width * 3] = picture.reshape(height, width * 3)
            self.frames_given += 1
            return 0
        except BaseException as failure:
            self.failure = failure
            return 1

    def audio(self, user: object, session: int, buffer: int, capacity: int, written: "ctypes._Pointer[c_int32]") -> int:
        try:
            while len(self.pending) < capacity:
                chunk = next(self.sound, None)
                if chunk is None:
                    break
                self.pending += numpy.ascontiguousarray(_sound(chunk, self.channels), dtype="<i2").tobytes()
            count = min(capacity, len(self.pending))
            ctypes.memmove(buffer, self.pending, count)
            self.pending = self.pending[count:]
            written[0] = count
            return 0
        except BaseException as failure:
            self.failure = failure
            written[0] = 0
            return 1

    def report(self, user: object, session: int) -> int:
        try:
            if self.progress is None:
                return 1
            slots = EncoderSession.from_address(session)
            # Without a known length the share is not known either; the size is then that of
            # what was written so far.
            duration = self.duration if self.duration else max(self.frames_given / self.fps, 1e-3)
            share, size = c_double(), c_int64()
            check("GetProgress", slots.GetProgress(session, byref(share), duration))
            check("EstimateRunningSize", slots.EstimateRunningSize(session, byref(size), duration, 0))
            return 0 if self.progress(share.value if self.duration else None, size.value) is False else 1
        except BaseException as failure:
            self.failure = failure
            return 0


def write(path: "str | os.PathLike[str]", frames: Optional[Iterable[Picture]], sound: Optional[Iterable[Sound]] = None,
          video_quality: float = 0.5, audio_quality: float = 0.8, fps: float = 25.0, sample_rate: int = 44100,
          frame_count: Optional[int] = None, duration: Optional[float] = None,
          progress: Optional[Callable[[Optional[float], int], object]] = None) -> int:
    """Writes a movie. frames: an iterable (a generator keeps one picture in memory at a time) of
    height x width x 3 uint8 arrays of red, green, blue, all of the size of the first; None or
    empty: no video track. An odd width or height is rounded up to even, with a SizeRounded
    warning, and the added row or column is black. sound: an iterable of samples x channels int16
    arrays (or one such array) at sample_rate; None or empty: no sound track. Anything but uint8
    pictures and int16 sound raises TypeError.
    progress(share, expected_bytes) is called after every frame and block of sound; share is the
    part done of a movie of duration seconds, or of frame_count frames at fps (len(frames) where
    frames has a length; for sound alone its samples over sample_rate); None when neither is known.
    Returning False cancels (OrvaError ORVA_ERR_CANCELLED). Audio qualities up to 0.3 write
    QDesign Music 2, above IMA 4:1. Returns the number of frames written."""
    if isinstance(sound, numpy.ndarray):
        sound = [sound]
    if duration is None and frame_count is None and frames is not None and hasattr(frames, "__len__"):
        frame_count = len(frames)  # type: ignore[arg-type]
    pictures = iter(frames if frames is not None else ())
    first_picture = next(pictures, None)
    sound_length = None
    if first_picture is None and duration is None and sound is not None and hasattr(sound, "__len__"):
        sound_length = sum(len(chunk) for chunk in sound) / float(sample_rate)
    chunks = iter(sound if sound is not None else ())
    first_chunk = next(chunks, None)
    if first_picture is None and first_chunk is None:
        raise ValueError("orva.write: nothing to write: no frames and no sound")
    format = EncodeFormat()
    format.pixelFormat = 1
    format.videoQuality, format.audioQuality = float(video_quality), float(audio_quality)
    picture_size = (0, 0)
    channels = 0
    if first_picture is not None:
        if not isinstance(first_picture, numpy.ndarray) or first_picture.ndim != 3:
            first_picture = _picture(first_picture, 0, 0)
        picture_size = first_picture.shape[:2]
        first_picture = _picture(first_picture, *picture_size)
        format.videoEnabled = 1
        format.video = VideoFormat(picture_size[1], picture_size[0], float(fps), 1.0)
        pictures = itertools.chain([first_picture], pictures)
    if first_chunk is not None:
        first_chunk = _sound(first_chunk, None)
        channels = first_chunk.shape[1]
        format.audioEnabled = 1
        format.audio = AudioFormat(int(sample_rate), channels, 16)
        chunks = itertools.chain([first_chunk], chunks)
    if duration is None and format.videoEnabled and frame_count:
        duration = frame_count / float(fps)
    elif duration is None and not format.videoEnabled:
        duration = sound_length

    p = plugin()
    p.start()
    try:
        check("AdjustVideoFormat", p.encoder.AdjustVideoFormat(p.encoder_pointer, byref(format.video)))
        check("AdjustAudioFormat", p.encoder.AdjustAudioFormat(p.encoder_pointer, byref(format.audio)))
        frame_size = (format.video.height, format.video.width)
        if format.videoEnabled and frame_size != picture_size:
            warnings.warn(f"orva.write: {picture_size[1]} x {picture_size[0]} pictures are written as "
                          f"{frame_size[1]} x {frame_size[0]} (the encoder takes even sizes; the added row or "
                          f"column is black)", SizeRounded, stacklevel=2)
        session = c_void_p()
        check("Create", p.encoder.Create(p.encoder_pointer, byref(session), utf16(os.fspath(path)), byref(format)))
        slots = ctypes.cast(session, ctypes.POINTER(EncoderSession)).contents
        try:
            feed = _Feed(pictures, chunks, picture_size, frame_size, channels, duration, float(fps), progress)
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
