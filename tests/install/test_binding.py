"""The Python binding against the C interface on the same movies (tests/install/dump_movie.c),
against the orva tool's view of them, and what it writes read back by ffprobe and by the binding
itself. Run three ways: installed by `cmake --install` with ORVA_TEST_PREFIX (the plug-in found
from the package), and with ORVA_PLUGIN naming the plug-in for the package of the source tree and
for the one pip installed into a fresh virtual environment."""
import json
import os
import subprocess
import sys
import warnings

import numpy
import pytest

PREFIX = os.environ.get("ORVA_TEST_PREFIX")
if PREFIX:
    sys.path.insert(0, os.path.join(PREFIX, "lib", "python3", "dist-packages"))
    os.environ.pop("ORVA_PLUGIN", None)  # the installed plug-in, found from the installed package
    PLUGIN = os.path.join(PREFIX, os.environ["ORVA_TEST_PLUGINDIR"], "orva_quicktime.so")
else:
    PLUGIN = os.environ["ORVA_PLUGIN"]
import orva  # noqa: E402

FIXTURES = os.environ["ORVA_FIXTURE_DIR"]
SCRATCH = os.environ["ORVA_TEST_SCRATCH"]
TOOL = os.environ["ORVA_TEST_TOOL"]
SOURCE = os.environ["ORVA_SOURCE_DIR"]


@pytest.fixture
def scratch(request):
    path = os.path.join(SCRATCH, request.node.name.replace("/", "_"))
    subprocess.run(["rm", "-rf", path], check=True)
    os.makedirs(path)
    return path


def c_interface(movie, directory, seek=None):
    """Pictures and sound chunks as the C interface delivers them."""
    subprocess.run([os.environ["ORVA_TEST_DUMP"], PLUGIN, movie, directory] + ([str(seek)] if seek else []),
                   check=True)
    pictures = numpy.fromfile(os.path.join(directory, "frames.rgb"), dtype=numpy.uint8)
    lines = [line.split() for line in open(os.path.join(directory, "frames.txt"))]
    frames = []
    for time, width, height in lines:
        size = int(width) * int(height) * 3
        frames.append((float(time), pictures[len(frames) * size:(len(frames) + 1) * size]
                       .reshape(int(height), int(width), 3)))
    pcm = numpy.fromfile(os.path.join(directory, "sound.pcm"), dtype="<i2")
    sound, offset = [], 0
    for time, channels, count in (line.split() for line in open(os.path.join(directory, "sound.txt"))):
        sound.append((float(time), pcm[offset:offset + int(count) // 2].reshape(-1, int(channels))))
        offset += int(count) // 2
    return frames, sound


def assert_same(binding, reference):
    assert len(binding) == len(reference)
    for (time, array), (reference_time, reference_array) in zip(binding, reference):
        assert time == reference_time
        assert array.dtype == reference_array.dtype and array.shape == reference_array.shape
        assert numpy.array_equal(array, reference_array)


# B-frames and AAC at 48 kHz; Animation and IMA 4:1; pictures only; sound only.
@pytest.mark.parametrize("name", ["av_h264_bframes_aac.mov", "av_qtrle_ima4.mov", "video_mpeg4.mov",
                                  "sound_only_s16le.mov"])
def test_pictures_and_sound_are_the_c_interfaces(name, scratch):
    movie_path = os.path.join(FIXTURES, name)
    frames, sound = c_interface(movie_path, scratch)
    with orva.Movie(movie_path) as movie:
        assert_same(list(movie), frames)
        assert_same(list(movie.sound()), sound)
        assert movie.has_sound == bool(sound) and movie.has_video == bool(frames)
        if frames:
            assert (movie.info.height, movie.info.width, 3) == frames[0][1].shape
        if sound:
            assert movie.info.channels == sound[0][1].shape[1]
        movie.seek(0)
        whole = movie.read_sound()
        assert whole.dtype == numpy.int16 and whole.shape == (sum(len(s) for _, s in sound), movie.info.channels)
        if sound:
            assert numpy.array_equal(whole, numpy.concatenate([samples for _, samples in sound]))
    assert orva.plugin_path() == os.path.normpath(PLUGIN)


# What the file states, as the tool reads it: B-frames, Animation, NTSC rate, a fragmented movie,
# a compressed-header-free sound-only movie, two sound tracks.
@pytest.mark.parametrize("name", ["av_h264_bframes_aac.mov", "av_qtrle_ima4.mov", "ntsc_30000_1001.mov",
                                  "fragmented_h264_aac.mov", "sound_only_s16le.mov", "two_sound_tracks.mov"])
def test_info_is_the_tools(name):
    movie_path = os.path.join(FIXTURES, name)
    (tool,) = json.loads(subprocess.run([TOOL, "--plugin", PLUGIN, "info", "--json", movie_path], check=True,
                                        capture_output=True, text=True).stdout)["movies"]
    first = {}
    for track in tool["tracks"]:
        first.setdefault(track["codec_type"], track)
    with orva.Movie(movie_path) as movie:
        info = movie.info
        video, sound = first.get("video"), first.get("audio")
        assert info.has_video == (video is not None) and info.has_sound == (sound is not None)
        assert len(movie) == movie.frame_count == (video["nb_frames"] if video else 0)
        assert movie.frame_rate == pytest.approx(video.get("frame_rate", 0.0) if video else 0.0, abs=1e-4)
        assert info.video_codec == (video["codec_tag_string"] if video else "")
        assert info.sound_codec == (sound["codec_tag_string"] if sound else "")
        assert info.video_codec_name == (video.get("codec_long_name", "") if video else "")
        assert info.sound_codec_name == (sound.get("codec_long_name", "") if sound else "")
        assert info.duration == pytest.approx(tool["decoder"]["duration"], abs=1e-6)
        assert len(movie) == sum(1 for _ in movie)  # every picture the file states is delivered


def test_frames_pass_over_a_step_that_answers_an_error():
    """A plug-in that answers ORVA_ERR_DECODE at its third and fifth steps (tests/tool/plugins): the
    binding warns with each one's time, counts them and delivers every other picture."""
    program = ("import warnings, orva\n"
               "with warnings.catch_warnings(record=True) as caught:\n"
               "    warnings.simplefilter('always')\n"
               "    with orva.Movie(%r) as movie:\n"
               "        times = [time for time, _ in movie.frames()]\n"
               "        print(len(times), movie.passed_over, movie.frame_count)\n"
               "for warning in caught: print(warning.category.__name__, warning.message)\n"
               % os.path.join(FIXTURES, "av_mpeg4_s16le.mov"))
    environment = dict(os.environ, ORVA_PLUGIN=os.environ["ORVA_TEST_FAILING_STEP_PLUGIN"],
                       ORVA_WRAPPED_PLUGIN=PLUGIN, ORVA_FAILING_STEPS="3,5")
    if PREFIX:
        environment["PYTHONPATH"] = os.path.join(PREFIX, "lib", "python3", "dist-packages")
    lines = subprocess.run([sys.executable, "-c", program], env=environment, check=True, capture_output=True,
                           text=True).stdout.splitlines()
    delivered, passed_over, stated = (int(word) for word in lines[0].split())
    assert (passed_over, delivered) == (2, stated - 2)
    assert lines[1:] == ["PicturePassedOver the picture at 0.080 s was passed over: ORVA_ERR_DECODE (-5)",
                         "PicturePassedOver the picture at 0.160 s was passed over: ORVA_ERR_DECODE (-5)"]


def test_seek_is_the_c_interfaces(scratch):
    movie_path = os.path.join(FIXTURES, "av_mpeg4_s16le.mov")
    frames, sound = c_interface(movie_path, scratch, seek=1.2)
    with orva.Movie(movie_path) as movie:
        movie.seek(1.2)
        assert_same(list(movie.frames()), frames)
        assert_same(list(movie.sound()), sound)
    assert 0 < len(frames) < 50 and frames[0][0] <= 1.2 and sound[0][0] <= 1.2


def moving_pictures(count, width, height):
    y, x = numpy.mgrid[0:height, 0:width]
    for index in range(count):
        picture = numpy.zeros((height, width, 3), numpy.uint8)
        picture[..., 0] = (x * 255 // width + index * 4) % 256
        picture[..., 1] = y * 255 // height
        picture[..., 2] = 128
        yield picture


def tone(seconds, channels, rate=44100):
    t = numpy.arange(int(seconds * rate)) / rate
    wave = (8000 * numpy.sin(2 * numpy.pi * 440 * t)).astype(numpy.int16)
    samples = numpy.repeat(wave[:, None], channels, axis=1)
    return [samples[i:i + 4096] for i in range(0, len(samples), 4096)]  # chunks of any size


def ffprobe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-show_entries",
                          "stream=codec_name,width,height,sample_rate,channels,nb_read_packets:format=duration",
                          "-of", "json", path], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def test_written_movie_is_read_by_ffprobe_and_the_binding(scratch):
    target = os.path.join(scratch, "written.mov")
    reports = []
    written = orva.write(target, list(moving_pictures(30, 96, 64)), tone(1.0, 2), video_quality=0.6,
                         audio_quality=0.8, fps=30, progress=lambda share, size: reports.append((share, size)))
    assert written == 30
    probe = ffprobe(target)
    video, audio = probe["streams"]
    assert (video["codec_name"], video["width"], video["height"], video["nb_read_packets"]) == ("mpeg4", 96, 64, "30")
    assert (audio["codec_name"], audio["sample_rate"], audio["channels"]) == ("adpcm_ima_qt", "44100", 2)
    assert abs(float(probe["format"]["duration"]) - 1.0) < 0.05
    shares = [share for share, _ in reports]
    assert shares == sorted(shares) and shares[-1] == pytest.approx(1.0) and 0 < shares[0] < 0.1
    assert all(size > 0 for _, size in reports)
    with orva.Movie(target) as movie:
        pictures = [picture for _, picture in movie.frames()]
        samples = numpy.concatenate([chunk for _, chunk in movie.sound()])
    assert len(pictures) == 30
    original = list(moving_pictures(30, 96, 64))[15].astype(float)
    mse = numpy.mean((pictures[15].astype(float) - original) ** 2)
    assert 10 * numpy.log10(255 ** 2 / mse) > 28  # dB
    assert samples.shape[1] == 2 and abs(len(samples) - 44100) < 1024
    assert 5000 < numpy.abs(samples[1000:40000]).max() < 9000  # the tone's amplitude, 8000


def test_qdesign_sound_and_a_movie_without_pictures(scratch):
    target = os.path.join(scratch, "qdm2.mov")
    shares = []
    assert orva.write(target, None, tone(2.0, 1, rate=22050), audio_quality=0.2, sample_rate=22050,
                      progress=lambda share, size: shares.append(share)) == 0
    assert shares[-1] == pytest.approx(1.0, abs=0.005)  # over the sound's own duration, not 1 second
    (audio,) = ffprobe(target)["streams"]
    assert audio["codec_name"] == "qdm2"


def test_write_refuses_other_types_and_says_when_it_rounds(scratch):
    target = os.path.join(scratch, "refused.mov")
    refused = [([numpy.zeros((8, 8, 3))], None, "uint8"),                             # float pictures
               ([numpy.zeros((8, 8, 3), numpy.int16)], None, "uint8"),                # int16 pictures
               ([[[[0, 0, 0]] * 8] * 8], None, "uint8"),                              # nested lists
               (None, [numpy.zeros((4410, 2), numpy.float32)], "int16"),              # float sound
               (None, [numpy.zeros((4410, 2), numpy.int32)], "int16"),                # int32 sound
               ([numpy.zeros((8, 8, 3), numpy.uint8)], [numpy.zeros(441)], "int16")]  # float sound after pictures
    for frames, sound, wanted in refused:
        with pytest.raises(TypeError, match=wanted):
            orva.write(target, frames, sound)
        assert not os.path.exists(target)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert orva.write(target, moving_pictures(5, 321, 241), fps=25) == 5
    assert [str(w.message) for w in caught if issubclass(w.category, orva.SizeRounded)] == [
        "orva.write: 321 x 241 pictures are written as 322 x 242 (the encoder takes even sizes; the added row or "
        "column is black)"]
    (video,) = ffprobe(target)["streams"]
    assert (video["width"], video["height"]) == (322, 242)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # an even size says nothing
        orva.write(target, moving_pictures(2, 320, 240))


def test_progress_of_generators(scratch):
    target = os.path.join(scratch, "progress.mov")
    shares = []
    orva.write(target, moving_pictures(30, 64, 48), tone(1.0, 2), fps=30, frame_count=30,
               progress=lambda share, size: shares.append(share))
    assert shares == sorted(shares) and shares[-1] == pytest.approx(1.0, abs=0.005) and 0 < shares[0] < 0.05
    unknown = []
    orva.write(target, moving_pictures(3, 64, 48), progress=lambda share, size: unknown.append((share, size)))
    assert unknown and all(share is None and size > 0 for share, size in unknown)


def test_rewrite_example(scratch):
    target = os.path.join(scratch, "rewritten.mov")
    example = os.path.join(os.environ["ORVA_SOURCE_DIR"], "examples", "rewrite.py")
    environment = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(orva.__file__)))
    subprocess.run([sys.executable, example, os.path.join(FIXTURES, "av_mjpeg_u8.mov"), target], check=True,
                   env=environment, capture_output=True)
    video, audio = ffprobe(target)["streams"]
    assert (video["codec_name"], video["width"], video["height"], video["nb_read_packets"]) == ("mpeg4", 320, 240, "50")
    assert (audio["codec_name"], audio["channels"]) == ("adpcm_ima_qt", 2)


def tool_reason(path):
    """Why the orva tool says a movie does not open: "orva info: cannot open PATH: REASON: CODE"."""
    failed = subprocess.run([TOOL, "--plugin", PLUGIN, "info", path], capture_output=True, text=True)
    assert failed.returncode == 1
    line = failed.stderr.splitlines()[0]
    return line[len(f"orva info: cannot open {path}: "):line.rindex(": ORVA_ERR_")]


def test_a_movie_that_does_not_open(scratch):
    with pytest.raises(FileNotFoundError):
        orva.Movie(os.path.join(scratch, "missing.mov"))
    os.mkdir(os.path.join(scratch, "folder.mov"))
    with pytest.raises(IsADirectoryError):
        orva.Movie(os.path.join(scratch, "folder.mov"))
    whole = open(os.path.join(FIXTURES, "av_mpeg4_s16le.mov"), "rb").read()
    moov = whole.index(b"moov") - 4
    files = {"text.mov": b"a text file, not a movie\n", "empty.mov": b"", "header_cut.mov": whole[:moov + 1000],
             "movie.avi": whole, "no_movie_atom.mov": whole[:moov]}
    for name, data in files.items():
        path = os.path.join(scratch, name)
        with open(path, "wb") as file:
            file.write(data)
        with pytest.raises(orva.OrvaError) as failed:
            orva.Movie(path)
        assert failed.value.reason == tool_reason(path), name
        assert failed.value.name == ("ORVA_ERR_NOT_HANDLED" if name.endswith(".avi") else "ORVA_ERR_FAILED")
        assert str(failed.value) == f"Open: {failed.value.reason}: {failed.value.name} ({failed.value.code})"


def test_result_codes_become_exceptions(scratch):
    with pytest.raises(orva.OrvaError) as bad:
        orva.write(os.path.join(scratch, "bad.mov"), moving_pictures(3, 32, 32), fps=0)
    assert bad.value.name == "ORVA_ERR_BAD_PARAMETER" and not os.path.exists(os.path.join(scratch, "bad.mov"))
    with pytest.raises(orva.OrvaError) as cancelled:
        orva.write(os.path.join(scratch, "cancelled.mov"), moving_pictures(20, 32, 32), frame_count=20,
                   progress=lambda share, size: share < 0.2)
    assert cancelled.value.name == "ORVA_ERR_CANCELLED"


def test_an_exception_in_the_host_iterable_ends_the_run_and_is_raised(scratch):
    def failing():
        yield from moving_pictures(3, 32, 32)
        raise RuntimeError("the host's own failure")
    with pytest.raises(RuntimeError, match="the host's own failure"):
        orva.write(os.path.join(scratch, "failing.mov"), failing())
    with pytest.raises(ValueError, match="height x width x 3"):
        orva.write(os.path.join(scratch, "wrong.mov"), [numpy.zeros((8, 8, 3), numpy.uint8),
                                                        numpy.zeros((8, 8), numpy.uint8)])


def test_plugin_named_by_the_environment(monkeypatch):
    monkeypatch.setenv("ORVA_PLUGIN", os.path.join(SCRATCH, "nowhere", "orva_quicktime.so"))
    with pytest.raises(FileNotFoundError, match="ORVA_PLUGIN"):
        orva.Movie(os.path.join(FIXTURES, "video_mpeg4.mov"))
    monkeypatch.setenv("ORVA_PLUGIN", PLUGIN)
    assert orva.type_names() == ("QuickTime Decoder", "QuickTime MPEG-4 Encoder")
