"""What a movie file states about its tracks, read by a bounded atom reader of its own: the codec,
sample count and rate of the first video and sound tracks, and why a file is not a movie, in the
words of the orva tool. Every size is checked against its parent before anything is read."""
from __future__ import annotations

import os
import struct
import zlib
from dataclasses import dataclass, field
from typing import BinaryIO, Dict, Iterator, List, Optional, Tuple

# The movie header is read whole; a larger one is refused rather than read.
_LARGEST_HEADER = 64 << 20
_LARGEST_ATOMS = 100000

class Unreadable(Exception):
    """The file holds no movie that can be read; the message says why."""


@dataclass
class Track:
    kind: str                 # "video", "sound" or the handler's own code
    track_id: int
    codec: str = ""           # four-character code of the first sample description
    samples: int = 0
    time_scale: int = 0
    sample_units: int = 0     # the samples' summed durations, in time_scale units


@dataclass
class MovieFacts:
    tracks: List[Track] = field(default_factory=list)

    def first(self, kind: str) -> Optional[Track]:
        return next((track for track in self.tracks if track.kind == kind), None)


def _atoms(data: bytes, start: int, end: int, base: int = 0) -> Iterator[Tuple[str, int, int]]:
    """(type, payload start, payload end) of each atom in data[start:end]; an atom that runs past
    its parent raises Unreadable with its offset (base + its place in data)."""
    offset, count = start, 0
    while offset + 8 <= end:
        count += 1
        if count > _LARGEST_ATOMS:
            raise Unreadable(f"movie header damaged at offset {base + offset}")
        size, kind = struct.unpack_from(">I4s", data, offset)
        header = 8
        if size == 1:
            if offset + 16 > end:
                raise Unreadable(f"movie header damaged at offset {base + offset}")
            size = struct.unpack_from(">Q", data, offset + 8)[0]
            header = 16
        elif size == 0:
            size = end - offset
        name = kind.decode("latin-1")
        if size < header or size > end - offset:
            raise Unreadable(f"movie header damaged at offset {base + offset} (the '{name}' atom)")
        yield name, offset + header, offset + size
        offset += size


def _child(data: bytes, start: int, end: int, kind: str) -> Optional[Tuple[int, int]]:
    for name, payload, payload_end in _atoms(data, start, end):
        if name == kind:
            return payload, payload_end
    return None


def _path(data: bytes, start: int, end: int, *kinds: str) -> Optional[Tuple[int, int]]:
    place: Optional[Tuple[int, int]] = (start, end)
    for kind in kinds:
        if place is None:
            return None
        place = _child(data, place[0], place[1], kind)
    return place


def _u32(data: bytes, at: int, end: int) -> int:
    if at + 4 > end:
        raise Unreadable("movie header damaged")
    return struct.unpack_from(">I", data, at)[0]


def _track(data: bytes, start: int, end: int) -> Track:
    tkhd = _child(data, start, end, "tkhd")
    track_id = 0
    if tkhd is not None:
        version = data[tkhd[0]] if tkhd[0] < tkhd[1] else 0
        track_id = _u32(data, tkhd[0] + (20 if version == 1 else 12), tkhd[1])
    track = Track(kind="", track_id=track_id)
    mdia = _child(data, start, end, "mdia")
    if mdia is None:
        return track
    hdlr = _child(data, mdia[0], mdia[1], "hdlr")
    if hdlr is not None and hdlr[0] + 12 <= hdlr[1]:
        handler = data[hdlr[0] + 8:hdlr[0] + 12].decode("latin-1")
        track.kind = {"vide": "video", "soun": "sound"}.get(handler, handler)
    mdhd = _child(data, mdia[0], mdia[1], "mdhd")
    if mdhd is not None and mdhd[0] < mdhd[1]:
        track.time_scale = _u32(data, mdhd[0] + (20 if data[mdhd[0]] == 1 else 12), mdhd[1])
    stbl = _path(data, mdia[0], mdia[1], "minf", "stbl")
    if stbl is None:
        return track
    stsd = _child(data, stbl[0], stbl[1], "stsd")
    if stsd is not None and _u32(data, stsd[0] + 4, stsd[1]) > 0 and stsd[0] + 16 <= stsd[1]:
        track.codec = data[stsd[0] + 12:stsd[0] + 16].decode("latin-1")
    stts = _child(data, stbl[0], stbl[1], "stts")
    if stts is not None:
        entries = _u32(data, stts[0] + 4, stts[1])
        if stts[0] + 8 + 8 * entries > stts[1]:
            raise Unreadable("the sample tables are damaged")
        for index in range(entries):
            count, duration = struct.unpack_from(">II", data, stts[0] + 8 + 8 * index)
            track.samples += count
            track.sample_units += count * duration
    return track


def _add_fragment(data: bytes, start: int, end: int, tracks: Dict[int, Track], defaults: Dict[int, int]) -> None:
    """Adds the samples of one movie fragment (moof) to its tracks."""
    for name, payload, payload_end in _atoms(data, start, end):
        if name != "traf":
            continue
        tfhd = _child(data, payload, payload_end, "tfhd")
        if tfhd is None:
            continue
        flags = _u32(data, tfhd[0], tfhd[1]) & 0xFFFFFF
        track = tracks.get(_u32(data, tfhd[0] + 4, tfhd[1]))
        if track is None:
            continue
        at = tfhd[0] + 8 + (8 if flags & 0x1 else 0) + (4 if flags & 0x2 else 0)
        fragment_duration = _u32(data, at, tfhd[1]) if flags & 0x8 else defaults.get(track.track_id, 0)
        for kind, run, run_end in _atoms(data, payload, payload_end):
            if kind != "trun":
                continue
            run_flags = _u32(data, run, run_end) & 0xFFFFFF
            count = _u32(data, run + 4, run_end)
            track.samples += count
            if run_flags & 0x100:  # each sample states its duration
                entry = 4 * bin(run_flags & 0xF00).count("1")
                first = run + 8 + (4 if run_flags & 0x1 else 0) + (4 if run_flags & 0x4 else 0)
                if first + entry * count > run_end:
                    raise Unreadable("the sample tables are damaged")
                for index in range(count):
                    track.sample_units += _u32(data, first + entry * index, run_end)
            else:
                track.sample_units += count * fragment_duration


def read_facts(path: str) -> MovieFacts:
    """The tracks of the movie at path; Unreadable says why there is none."""
    with open(path, "rb") as file:
        size = os.fstat(file.fileno()).st_size
        if size == 0:
            raise Unreadable("not a movie: the file is empty")
        moov, fragments = _top_level(file, size)
        facts = MovieFacts()
        by_id: Dict[int, Track] = {}
        for name, payload, payload_end in _atoms(moov, 0, len(moov)):
            if name == "trak":
                track = _track(moov, payload, payload_end)
                facts.tracks.append(track)
                by_id[track.track_id] = track
        defaults: Dict[int, int] = {}
        mvex = _child(moov, 0, len(moov), "mvex")
        if mvex is not None:
            for name, payload, payload_end in _atoms(moov, mvex[0], mvex[1]):
                if name == "trex":
                    defaults[_u32(moov, payload + 4, payload_end)] = _u32(moov, payload + 12, payload_end)
        for offset, length in fragments:
            file.seek(offset)
            fragment = file.read(length)
            _add_fragment(fragment, 0, len(fragment), by_id, defaults)
        return facts


def _top_level(file: BinaryIO, size: int) -> Tuple[bytes, List[Tuple[int, int]]]:
    """The movie atom's payload (inflated when compressed) and the places of the fragments."""
    offset, any_atom, moov = 0, False, None
    fragments: List[Tuple[int, int]] = []
    for _ in range(_LARGEST_ATOMS):
        if offset + 8 > size:
            break
        file.seek(offset)
        head = file.read(16)
        atom_size, kind = struct.unpack_from(">I4s", head, 0)
        header = 8
        if atom_size == 1 and len(head) == 16:
            atom_size, header = struct.unpack_from(">Q", head, 8)[0], 16
        elif atom_size == 0:
            atom_size = size - offset
        if atom_size < header or not all(32 <= c < 127 for c in kind):
            break
        if kind == b"moov":
            if atom_size > size - offset:
                raise Unreadable(f"the file is cut short: the movie atom at offset {offset} needs {atom_size} bytes, "
                                 f"{size - offset} are there")
            if atom_size > _LARGEST_HEADER:
                raise Unreadable("the movie header is too large to read")
            moov = file.read(atom_size - header) if header == 16 else head[8:] + file.read(atom_size - 16)
            moov = _inflated(moov[:atom_size - header], offset + header)
        elif kind == b"moof" and atom_size <= min(size - offset, _LARGEST_HEADER):
            fragments.append((offset + header, atom_size - header))
        if atom_size > size - offset:
            break
        any_atom = True
        offset += atom_size
    if moov is None:
        raise Unreadable("not a movie: no movie atom" if any_atom
                         else "not a movie: no movie atom (the file does not begin with an atom)")
    return moov, fragments


def _inflated(moov: bytes, base: int) -> bytes:
    """A compressed movie header (cmov: dcom 'zlib', cmvd) inflated, else the payload itself."""
    cmov = _child(moov, 0, len(moov), "cmov")
    if cmov is None:
        return moov
    cmvd = _child(moov, cmov[0], cmov[1], "cmvd")
    dcom = _child(moov, cmov[0], cmov[1], "dcom")
    if cmvd is None or dcom is None or moov[dcom[0]:dcom[0] + 4] != b"zlib":
        raise Unreadable(f"compressed movie header damaged at offset {base + cmov[0] - 8}")
    try:
        inflater = zlib.decompressobj()
        inflated = inflater.decompress(moov[cmvd[0] + 4:cmvd[1]], _LARGEST_HEADER)
    except zlib.error:
        raise Unreadable(f"compressed movie header damaged at offset {base + cmov[0] - 8}") from None
    if inflater.unconsumed_tail:
        raise Unreadable("the movie header is too large to read")
    inner = _child(inflated, 0, len(inflated), "moov")
    if inner is None:
        raise Unreadable(f"compressed movie header damaged at offset {base + cmov[0] - 8}")
    return inflated[inner[0]:inner[1]]


def explain_open_failure(path: str, name_refused: bool) -> str:
    """Why the decoder did not open path, in the tool's words."""
    if name_refused:
        return "only .mov and .qt names are taken"
    try:
        facts = read_facts(path)
    except Unreadable as reason:
        return str(reason)
    except PermissionError:
        return "permission denied"
    except OSError:
        return "the file cannot be read"
    if facts.first("video") is None and facts.first("sound") is None:
        return "the movie has no video or sound track"
    return "the decoder could not set the movie up"
