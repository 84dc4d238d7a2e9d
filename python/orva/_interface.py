"""The records of include/orva.h as ctypes structures (64-bit targets), and loading the plug-in."""
from __future__ import annotations

import ctypes
import os
import sysconfig
from typing import List, Optional

from ctypes import CFUNCTYPE, POINTER, Structure, c_double, c_int32, c_int64, c_void_p

OK = 0
RESULT_NAMES = {
    0: "ORVA_OK",
    -1: "ORVA_ERR_NOT_HANDLED",
    -2: "ORVA_ERR_FAILED",
    -3: "ORVA_ERR_END_OF_STREAM",
    -4: "ORVA_ERR_NO_STREAM",
    -5: "ORVA_ERR_DECODE",
    -6: "ORVA_ERR_BAD_PARAMETER",
    -7: "ORVA_ERR_ENCODE",
    -8: "ORVA_ERR_CREATE_FILE",
    -10: "ORVA_ERR_CANCELLED",
}
NOT_HANDLED = -1
END_OF_STREAM = -3
NO_STREAM = -4
STREAM_AUDIO = 1


class OrvaError(Exception):
    """A slot of the plug-in answered a result code other than ORVA_OK: .call names the slot,
    .code and .name the code, .reason (or None) says why, where the binding can tell."""

    def __init__(self, call: str, code: int, reason: Optional[str] = None) -> None:
        self.call = call
        self.code = code
        self.name = RESULT_NAMES.get(code, "unknown result")
        self.reason = reason
        super().__init__(f"{call}: {reason + ': ' if reason else ''}{self.name} ({code})")


def check(call: str, code: int) -> None:
    if code != OK:
        raise OrvaError(call, code)


class VideoFormat(Structure):
    _fields_ = [("width", c_int32), ("height", c_int32), ("frameRate", c_double), ("pixelAspect", c_double)]


class AudioFormat(Structure):
    _fields_ = [("sampleRate", c_int32), ("channels", c_int32), ("bitsPerSample", c_int32)]


class EncodeFormat(Structure):
    _fields_ = [("audioEnabled", c_int32), ("videoEnabled", c_int32), ("video", VideoFormat),
                ("pixelFormat", c_int32), ("audio", AudioFormat),
                ("videoQuality", c_double), ("audioQuality", c_double)]


class StreamInfo(Structure):
    _fields_ = [("streams", c_int32), ("duration", c_double)]


# The layout checks of include/orva.h: a double at a multiple of 8, which the platform's own
# alignment of ctypes gives on 64-bit targets only.
for record, size in ((VideoFormat, 24), (AudioFormat, 12), (EncodeFormat, 64), (StreamInfo, 16)):
    if ctypes.sizeof(record) != size:
        raise ImportError(f"orva: {record.__name__} is not {size} bytes here; the binding needs a 64-bit Python")
if StreamInfo.duration.offset != 8:
    raise ImportError("orva: ORVA_StreamInfo.duration is not at 8 here; the binding needs a 64-bit Python")

# Every slot takes its record first; the records are passed as plain pointers here.
Self = c_void_p
Text = c_void_p  # const ORVA_Char16*
QueryValueB = CFUNCTYPE(c_int32, Self)


class DecoderType(Structure):
    _fields_ = [("version", c_int32),
                ("GetId", CFUNCTYPE(Text, Self)),
                ("GetName", CFUNCTYPE(Text, Self)),
                ("GetExtension", CFUNCTYPE(Text, Self)),
                ("QueryValueB", QueryValueB),
                ("Open", CFUNCTYPE(c_int32, Self, POINTER(c_void_p), Text, c_int32, c_double))]


class EncoderType(Structure):
    _fields_ = [("version", c_int32),
                ("GetName", CFUNCTYPE(Text, Self)),
                ("GetExtension", CFUNCTYPE(Text, Self)),
                ("QueryValueA", CFUNCTYPE(c_int32, Self)),
                ("QueryValueB", QueryValueB),
                ("QueryValueC", CFUNCTYPE(c_int64, Self)),
                ("GetAudioPresetCount", CFUNCTYPE(c_int32, Self)),
                ("GetAudioPresetQuality", CFUNCTYPE(c_double, Self, c_int32)),
                ("GetVideoQualityCount", CFUNCTYPE(c_int32, Self)),
                ("GetVideoQuality", CFUNCTYPE(c_double, Self, c_int32)),
                ("AdjustAudioFormat", CFUNCTYPE(c_int32, Self, POINTER(AudioFormat))),
                ("AdjustVideoFormat", CFUNCTYPE(c_int32, Self, POINTER(VideoFormat))),
                ("EstimateSize", CFUNCTYPE(c_int32, Self, POINTER(c_int64), POINTER(EncodeFormat), c_double,
                                           c_int32, POINTER(c_int64))),
                ("Create", CFUNCTYPE(c_int32, Self, POINTER(c_void_p), Text, POINTER(EncodeFormat)))]


class DecoderSession(Structure):
    _fields_ = [("version", c_int32),
                ("Destroy", CFUNCTYPE(None, Self)),
                ("GetStreamInfo", CFUNCTYPE(c_int32, Self, POINTER(StreamInfo))),
                ("GetVideoFormat", CFUNCTYPE(c_int32, Self, POINTER(VideoFormat))),
                ("GetPixelFormat", CFUNCTYPE(c_int32, Self)),
                ("GetAudioFormat", CFUNCTYPE(c_int32, Self, POINTER(AudioFormat))),
                ("ReservedA", CFUNCTYPE(c_int32, Self)),
                ("ReservedB", CFUNCTYPE(c_int32, Self)),
                ("NextVideoFrame", CFUNCTYPE(c_int32, Self)),
                ("GetVideoTime", CFUNCTYPE(c_double, Self)),
                ("GetVideoFrame", CFUNCTYPE(c_int32, Self, POINTER(c_void_p), POINTER(c_int32))),
                ("ReservedC", CFUNCTYPE(c_int32, Self)),
                ("ReadAudio", CFUNCTYPE(c_int32, Self)),
                ("GetAudioTime", CFUNCTYPE(c_double, Self)),
                ("GetAudioData", CFUNCTYPE(c_int32, Self, POINTER(c_void_p), POINTER(c_int32))),
                ("ReservedD", CFUNCTYPE(c_int32, Self)),
                ("GetAudioDataFormat", CFUNCTYPE(c_int32, Self, POINTER(AudioFormat))),
                ("Seek", CFUNCTYPE(c_int32, Self, c_double))]


FrameSource = CFUNCTYPE(c_int32, c_void_p, Self, c_void_p, c_int32)
AudioSource = CFUNCTYPE(c_int32, c_void_p, Self, c_void_p, c_int32, POINTER(c_int32))
Progress = CFUNCTYPE(c_int32, c_void_p, Self)


class EncoderSession(Structure):
    _fields_ = [("version", c_int32),
                ("GetAudioFormat", CFUNCTYPE(c_int32, Self, POINTER(AudioFormat))),
                ("GetVideoFormat", CFUNCTYPE(c_int32, Self, POINTER(VideoFormat))),
                ("QueryValueB", QueryValueB),
                ("SetAudioSource", CFUNCTYPE(c_int32, Self, AudioSource, c_void_p)),
                ("SetFrameSource", CFUNCTYPE(c_int32, Self, FrameSource, c_void_p)),
                ("SetProgressCallback", CFUNCTYPE(c_int32, Self, Progress, c_void_p)),
                ("Run", CFUNCTYPE(c_int32, Self)),
                ("GetProgress", CFUNCTYPE(c_int32, Self, POINTER(c_double), c_double)),
                ("EstimateRunningSize", CFUNCTYPE(c_int32, Self, POINTER(c_int64), c_double, c_int32)),
                ("Destroy", CFUNCTYPE(None, Self))]


def utf16(path: str) -> ctypes.Array[ctypes.c_char]:
    """A path as the null-terminated UTF-16 the interface takes (a buffer to keep while in use)."""
    data = os.fsdecode(path).encode("utf-16-le", "surrogatepass") + b"\0\0"
    return ctypes.create_string_buffer(data, len(data))


def text(address: int) -> str:
    """A constant UTF-16 text of the plug-in."""
    units = ctypes.cast(address, POINTER(ctypes.c_uint16))
    length = 0
    while units[length] != 0:
        length += 1
    return ctypes.string_at(address, 2 * length).decode("utf-16-le")


def _installed_places() -> List[str]:
    """Where installations put the plug-in: beside this package when installed with it, then the
    plug-in folders of /usr/local and /usr (multiarch first, as Debian's packages have it)."""
    places = []
    try:
        from ._installed import PLUGINDIR_FROM_PACKAGE
    except ImportError:  # installed by pip, or the source tree
        pass
    else:
        here = os.path.dirname(os.path.abspath(__file__))
        places.append(os.path.normpath(os.path.join(here, PLUGINDIR_FROM_PACKAGE, "orva_quicktime.so")))
    multiarch = sysconfig.get_config_var("MULTIARCH")
    for prefix in ("/usr/local", "/usr"):
        if multiarch:
            places.append(os.path.join(prefix, "lib", multiarch, "orva", "orva_quicktime.so"))
        places.append(os.path.join(prefix, "lib", "orva", "orva_quicktime.so"))
    return places


def plugin_path() -> str:
    """The plug-in to load: $ORVA_PLUGIN, else the first installed one (see _installed_places)."""
    named = os.environ.get("ORVA_PLUGIN")
    if named:
        return named
    places = _installed_places()
    for place in places:
        if os.path.exists(place):
            return place
    raise FileNotFoundError(f"no plug-in installed (looked in {', '.join(os.path.dirname(p) for p in places)}): "
                            "set ORVA_PLUGIN to its path")


class Plugin:
    """The loaded plug-in and its two type descriptors. Started (ORVA_Init) once per session and
    stopped with it: the plug-in counts the starts."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.module = ctypes.CDLL(path, mode=os.RTLD_NOW | os.RTLD_LOCAL)
        for name in ("ORVA_Init", "ORVA_Deinit", "ORVA_GetDecoderType", "ORVA_GetEncoderType"):
            getattr(self.module, name).restype = c_int32
        self.module.ORVA_GetDecoderType.argtypes = [POINTER(POINTER(DecoderType)), c_int32]
        self.module.ORVA_GetEncoderType.argtypes = [POINTER(POINTER(EncoderType)), c_int32]
        decoder, encoder = POINTER(DecoderType)(), POINTER(EncoderType)()
        check("ORVA_GetDecoderType", self.module.ORVA_GetDecoderType(ctypes.byref(decoder), 0))
        check("ORVA_GetEncoderType", self.module.ORVA_GetEncoderType(ctypes.byref(encoder), 0))
        self.decoder_pointer, self.encoder_pointer = decoder, encoder
        self.decoder, self.encoder = decoder.contents, encoder.contents

    def start(self) -> None:
        check("ORVA_Init", self.module.ORVA_Init())

    def stop(self) -> None:
        self.module.ORVA_Deinit()


_loaded: Optional[Plugin] = None


def plugin() -> Plugin:
    """The plug-in, loaded once per process."""
    global _loaded
    path = plugin_path()
    if _loaded is None or _loaded.path != path:
        if not os.path.exists(path):
            raise FileNotFoundError(f"no plug-in at {path} (set ORVA_PLUGIN to its path)")
        _loaded = Plugin(path)
    return _loaded
