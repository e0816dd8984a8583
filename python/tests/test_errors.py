"""Every way a call fails: the library's errors as kt9.Error with its code, the
file system's as the matching OSError, bad arguments as TypeError or ValueError."""

import errno
import os

import numpy as np
import pytest

import kt9
from conftest import SAMPLES

PICTURE = SAMPLES / "picture.kt9"
# The library's codes, as its error table has them.
NOT_KT9_FILE = 256
FILE_ENDS_EARLY = 257
LINE_TOO_LONG = 258
LINE_LENGTH_NOT_WRITABLE = 260
NO_LINES_NOT_WRITABLE = 261
PICTURE_TOO_LARGE = 269
UNSUPPORTED_DEPTH = 270
PIXELS_NOT_PICTURE = 271
TAG_AREA_TOO_LONG = 272
REPEATED_TAG_NAME = 273
BAD_TAG_NAME = 274
TAG_NOT_FOUND = 275

# Offsets in the fixed header.
PIXEL_BITS_AT = 6
LINE_PIXELS_AT = 7
FILE_LINES_AT = 9


def header_changed(**fields):
    """picture.kt9 with some of its header fields set."""
    data = bytearray(PICTURE.read_bytes())
    if "pixel_bits" in fields:
        data[PIXEL_BITS_AT] = fields["pixel_bits"]
    if "line_pixels" in fields:
        data[LINE_PIXELS_AT : LINE_PIXELS_AT + 2] = fields["line_pixels"].to_bytes(2, "little")
    if "file_lines" in fields:
        data[FILE_LINES_AT : FILE_LINES_AT + 2] = fields["file_lines"].to_bytes(2, "little")
    return bytes(data)


BAD_FILES = [
    ("empty", b"", {}, NOT_KT9_FILE),
    ("not-kt9", b"GIF89a, not a KT9 file at all", {}, NOT_KT9_FILE),
    ("short-header", PICTURE.read_bytes()[:5], {}, NOT_KT9_FILE),
    ("ends-early", PICTURE.read_bytes()[:-40], {}, FILE_ENDS_EARLY),
    ("line-too-long", header_changed(pixel_bits=8, line_pixels=2000), {}, LINE_TOO_LONG),
    ("9-bit-pixels", header_changed(pixel_bits=9), {}, UNSUPPORTED_DEPTH),
    ("0-bit-pixels", header_changed(pixel_bits=0), {}, UNSUPPORTED_DEPTH),
    ("too-many-cells", header_changed(line_pixels=65535, file_lines=65535), {"text": True}, PICTURE_TOO_LARGE),
]


@pytest.mark.parametrize("data,options,code", [case[1:] for case in BAD_FILES], ids=[case[0] for case in BAD_FILES])
def test_bad_files_raise_the_library_error(data, options, code, tmp_path):
    path = tmp_path / "bad.kt9"
    path.write_bytes(data)
    for source, filename in ((path, str(path)), (data, None)):
        with pytest.raises(kt9.Error) as raised:
            kt9.load(source, **options)
        error = raised.value
        assert isinstance(error, OSError)
        assert (error.code, error.filename) == (code, filename)
        assert error.message and str(error) == (f"{path}: {error.message}" if filename else error.message)
    assert path.read_bytes() == data


def test_info_reads_a_header_whose_bitmap_ends_early():
    data = PICTURE.read_bytes()[:-40]
    assert kt9.info(data).width == kt9.info(PICTURE).width
    with pytest.raises(kt9.Error) as raised:
        kt9.info(b"KT9")
    assert raised.value.code == NOT_KT9_FILE


# A path, the OSError subclass and errno the file system gives for it.
def missing_file(tmp_path):
    return tmp_path / "missing.kt9"


def in_missing_folder(tmp_path):
    return tmp_path / "nowhere" / "x.kt9"


def under_a_file(tmp_path):
    (tmp_path / "file").write_bytes(b"")
    return tmp_path / "file" / "x.kt9"


def a_folder(tmp_path):
    return tmp_path


# The library opens a file to read itself and reports what the system said:
# the OSError of the errno, with the file's name, not a kt9.Error.
SYSTEM_ERRORS_ON_LOAD = [
    (missing_file, FileNotFoundError, errno.ENOENT),
    (in_missing_folder, FileNotFoundError, errno.ENOENT),
    (under_a_file, NotADirectoryError, errno.ENOTDIR),
    (a_folder, IsADirectoryError, errno.EISDIR),
]


@pytest.mark.parametrize("make_path,kind,number", SYSTEM_ERRORS_ON_LOAD, ids=["missing-file", "missing-folder", "under-a-file", "a-folder"])
@pytest.mark.parametrize("call", [kt9.load, kt9.info, lambda path: kt9.tag(path, "AUTH")], ids=["load", "info", "tag"])
def test_a_file_that_cannot_be_opened(call, make_path, kind, number, tmp_path):
    path = make_path(tmp_path)
    with pytest.raises(kind) as raised:
        call(path)
    error = raised.value
    assert type(error) is kind and not isinstance(error, kt9.Error)
    assert (error.errno, error.filename) == (number, str(path))
    assert error.strerror == os.strerror(number)


SYSTEM_ERRORS_ON_SAVE = [
    (in_missing_folder, FileNotFoundError, errno.ENOENT),
    (under_a_file, NotADirectoryError, errno.ENOTDIR),
    (a_folder, IsADirectoryError, errno.EISDIR),
]


@pytest.mark.parametrize("make_path,kind,number", SYSTEM_ERRORS_ON_SAVE, ids=["missing-folder", "under-a-file", "a-folder"])
def test_a_save_the_file_system_refuses_raises_its_oserror(make_path, kind, number, tmp_path):
    path = make_path(tmp_path)
    with pytest.raises(kind) as raised:
        kt9.save(path, np.zeros((2, 8), np.uint8), None)
    assert not isinstance(raised.value, kt9.Error)
    assert (raised.value.errno, raised.value.filename) == (number, str(path))


def test_a_read_only_target_is_refused_and_kept(tmp_path):
    path = tmp_path / "read-only.kt9"
    kt9.save(path, np.ones((2, 8), np.uint8), None)
    before = path.read_bytes()
    path.chmod(0o444)
    with pytest.raises(PermissionError) as raised:
        kt9.save(path, np.zeros((2, 8), np.uint8), None)
    assert (raised.value.errno, raised.value.filename) == (errno.EACCES, str(path))
    assert path.read_bytes() == before


@pytest.mark.skipif(os.geteuid() == 0, reason="root may read any file")
def test_a_file_without_permission_is_a_permission_error(tmp_path):
    path = tmp_path / "locked.kt9"
    path.write_bytes(PICTURE.read_bytes())
    path.chmod(0)
    with pytest.raises(PermissionError) as raised:
        kt9.load(path)
    assert (raised.value.errno, raised.value.filename) == (errno.EACCES, str(path))


def test_missing_and_badly_named_tags():
    with pytest.raises(kt9.Error) as raised:
        kt9.tag(PICTURE, "NONE")
    assert (raised.value.code, raised.value.filename) == (TAG_NOT_FOUND, str(PICTURE))
    with pytest.raises(kt9.Error) as raised:
        kt9.tag(PICTURE, "AUT")
    assert raised.value.code == BAD_TAG_NAME
    with pytest.raises(kt9.Error) as raised:
        kt9.tag(SAMPLES / "CMakeLists.txt", "AUTH")
    assert raised.value.code == NOT_KT9_FILE


SAVE_REFUSALS = [
    ("index-beyond-depth", dict(pixels=np.full((2, 8), 2, np.uint8), bits=1), PIXELS_NOT_PICTURE),
    ("no-lines", dict(pixels=np.zeros((0, 8), np.uint8)), NO_LINES_NOT_WRITABLE),
    ("line-of-0-bytes", dict(pixels=np.zeros((2, 0), np.uint8)), LINE_LENGTH_NOT_WRITABLE),
    ("line-over-1024-bytes", dict(pixels=np.zeros((2, 1025), np.uint8), bits=8), LINE_LENGTH_NOT_WRITABLE),
    ("tag-name-of-3", dict(tags={"AUT": b"x"}), BAD_TAG_NAME),
    ("tag-name-of-5", dict(tags={b"AUTHS": b"x"}), BAD_TAG_NAME),
    ("repeated-tag", dict(tags={"AUTH": b"x", b"AUTH": b"y"}), REPEATED_TAG_NAME),
    ("tags-over-2048-bytes", dict(tags={"AUTH": bytes(1500), "NOTE": bytes(600)}), TAG_AREA_TOO_LONG),
]


@pytest.mark.parametrize("arguments,code", [case[1:] for case in SAVE_REFUSALS], ids=[case[0] for case in SAVE_REFUSALS])
def test_pictures_the_library_refuses(arguments, code, tmp_path):
    arguments = {"pixels": np.zeros((2, 8), np.uint8), "palette": None, **arguments}
    with pytest.raises(kt9.Error) as raised:
        kt9.encode(**arguments)
    assert raised.value.code == code and raised.value.filename is None
    path = tmp_path / "refused.kt9"
    with pytest.raises(kt9.Error) as raised:
        kt9.save(path, **arguments)
    assert (raised.value.code, raised.value.filename) == (code, str(path))
    assert not path.exists()


def test_tags_just_within_the_area_are_written():
    tags = {"AUTH": bytes(1500), "NOTE": bytes(2048 - 1500 - 2 * 6)}
    assert kt9.load(kt9.encode(np.zeros((2, 8), np.uint8), None, tags=tags)).tags == tags


BAD_ARGUMENTS = [
    ("pixels-1d", dict(pixels=np.zeros(8, np.uint8)), ValueError, "2 dimensions"),
    # Three dimensions are pixels of colour: 1 to 4 samples a pixel.
    ("pixels-3d-of-5-samples", dict(pixels=np.zeros((2, 8, 5), np.uint8)), ValueError, "2 dimensions"),
    ("pixels-4d", dict(pixels=np.zeros((2, 8, 3, 1), np.uint8)), ValueError, "2 dimensions"),
    ("pixels-of-colour-and-a-palette", dict(pixels=np.zeros((2, 8, 3), np.uint8), palette=np.zeros((2, 3), np.uint8)), ValueError, "no palette"),
    ("pixels-of-colour-and-bits", dict(pixels=np.zeros((2, 8, 3), np.uint8), bits=4), ValueError, "no palette or bits"),
    ("colour-options-for-indices", dict(colours=16), TypeError, "only for pixels of colour"),
    ("pixels-float", dict(pixels=np.zeros((2, 8))), TypeError, "integers"),
    ("pixels-str", dict(pixels="pixels"), TypeError, "integers"),
    ("pixels-ragged", dict(pixels=[[0, 1], [2]]), ValueError, ""),
    ("pixel-256", dict(pixels=np.full((2, 8), 256)), ValueError, "found 256"),
    ("pixel-negative", dict(pixels=np.full((2, 8), -1)), ValueError, "found -1"),
    ("palette-of-4-channels", dict(palette=np.zeros((4, 4), np.uint8)), ValueError, "(n, 3)"),
    ("palette-flat", dict(palette=np.zeros(12, np.uint8)), ValueError, "(n, 3)"),
    ("palette-of-257", dict(palette=np.zeros((257, 3), np.uint8)), ValueError, "257 entries"),
    ("palette-value-300", dict(palette=[[300, 0, 0]]), ValueError, "found 300"),
    ("palette-float", dict(palette=np.zeros((2, 3))), TypeError, "integers"),
    ("bits-0", dict(bits=0), ValueError, "1 to 8"),
    ("bits-9", dict(bits=9), ValueError, "1 to 8"),
    ("bits-str", dict(bits="8"), TypeError, ""),
    ("text-mode", dict(mode=3), ValueError, "4 to 15"),
    ("mode-16", dict(mode=16), ValueError, "4 to 15"),
    ("mode-and-other-bits", dict(mode=13, bits=2), ValueError, "mode 13 has 4"),
    ("planar-in-a-packed-mode", dict(mode=15, planar=True), ValueError, "no planes"),
    ("tags-a-list", dict(tags=[("AUTH", b"x")]), TypeError, "mapping"),
    ("tag-data-str", dict(tags={"AUTH": "me"}), TypeError, "bytes-like"),
    ("tag-name-int", dict(tags={1234: b"x"}), TypeError, "str or bytes"),
    ("tag-name-not-latin-1", dict(tags={"AU\u20acH": b"x"}), ValueError, "Latin-1"),
]


@pytest.mark.parametrize("arguments,kind,text", [case[1:] for case in BAD_ARGUMENTS], ids=[case[0] for case in BAD_ARGUMENTS])
def test_bad_arguments_say_what_is_wrong(arguments, kind, text, tmp_path):
    arguments = {"pixels": np.zeros((2, 8), np.uint8), "palette": None, **arguments}
    with pytest.raises(kind, match=None) as raised:
        kt9.encode(**arguments)
    assert text in str(raised.value)
    path = tmp_path / "never.kt9"
    with pytest.raises(kind):
        kt9.save(path, **arguments)
    assert not path.exists()


@pytest.mark.parametrize(
    "call",
    [
        lambda: kt9.load(42),
        lambda: kt9.load(None),
        lambda: kt9.info(["x.kt9"]),
        lambda: kt9.tag(PICTURE.read_bytes(), "AUTH"),
        lambda: kt9.tag(PICTURE, 1234),
        lambda: kt9.save(b"bytes are not a path", np.zeros((2, 8), np.uint8), None),
        lambda: kt9.save(42, np.zeros((2, 8), np.uint8), None),
        lambda: kt9.load(PICTURE, True),
    ],
    ids=["load-int", "load-none", "info-list", "tag-of-bytes", "tag-name-int", "save-to-bytes", "save-to-int", "text-positional"],
)
def test_what_is_not_a_file_is_a_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_standard_palette_depths():
    with pytest.raises(ValueError):
        kt9.standard_palette(0)
    with pytest.raises(ValueError):
        kt9.standard_palette(9)
