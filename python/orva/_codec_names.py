"""Readable names of sample-entry codes, as the orva tool gives them: libavcodec's long name of the
codec that libavformat's movie mapping gives the code. A code neither library knows, or a machine
without them, shows the code itself."""
from __future__ import annotations

import ctypes
import ctypes.util
from functools import lru_cache
from typing import Optional, Tuple


class _CodecDescriptor(ctypes.Structure):
    # The leading fields of libavcodec's AVCodecDescriptor.
    _fields_ = [("id", ctypes.c_int), ("type", ctypes.c_int), ("name", ctypes.c_char_p),
                ("long_name", ctypes.c_char_p)]


def _library(name: str, major: int) -> Optional[ctypes.CDLL]:
    for candidate in (ctypes.util.find_library(name), f"lib{name}.so.{major}"):
        if candidate:
            try:
                return ctypes.CDLL(candidate)
            except OSError:
                pass
    return None


@lru_cache(maxsize=1)
def _libraries() -> Optional[Tuple[ctypes.CDLL, ctypes.CDLL]]:
    codec, container = _library("avcodec", 59), _library("avformat", 59)
    if codec is None or container is None:
        return None
    for table in (container.avformat_get_mov_video_tags, container.avformat_get_mov_audio_tags):
        table.restype = ctypes.c_void_p
    container.av_codec_get_id.restype = ctypes.c_int
    container.av_codec_get_id.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_uint]
    codec.avcodec_descriptor_get.restype = ctypes.POINTER(_CodecDescriptor)
    codec.avcodec_descriptor_get.argtypes = [ctypes.c_int]
    return codec, container


@lru_cache(maxsize=None)
def codec_name(code: str, sound: bool) -> str:
    """The name of a video (sound False) or sound sample-entry code."""
    libraries = _libraries()
    raw = code.encode("latin-1", "replace")
    if libraries is None or len(raw) != 4:
        return code
    codec, container = libraries
    table = (container.avformat_get_mov_audio_tags if sound else container.avformat_get_mov_video_tags)()
    tables = (ctypes.c_void_p * 2)(table, None)
    identifier = container.av_codec_get_id(tables, int.from_bytes(raw, "little"))
    descriptor = codec.avcodec_descriptor_get(identifier) if identifier else None
    if not descriptor or not descriptor.contents.long_name:
        return code
    return descriptor.contents.long_name.decode("utf-8", "replace")
