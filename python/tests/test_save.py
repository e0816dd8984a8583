"""kt9.save and kt9.encode: what is saved loads back, in every depth, packed and planar."""

import os
import stat
import subprocess
import types

import numpy as np
import pytest

import kt9
from conftest import SAMPLE_FILES, dumped_header, random_picture

DEPTHS = range(1, 9)


@pytest.mark.parametrize("planar", [False, True], ids=["packed", "planar"])
@pytest.mark.parametrize("bits", DEPTHS)
def test_save_then_load_gives_the_picture_back(bits, planar, rng, tmp_path):
    pixels, palette = random_picture(rng, 13, 40, bits)
    tags = {"AUTH": b"round trip", "DPTH": bytes([bits])}
    path = tmp_path / "picture.kt9"
    kt9.save(path, pixels, palette, bits=bits, planar=planar, tags=tags)

    picture = kt9.load(path)
    assert (picture.width, picture.height, picture.bits, picture.planar) == (40, 13, bits, planar)
    np.testing.assert_array_equal(picture.pixels, pixels)
    np.testing.assert_array_equal(picture.palette, palette)
    assert picture.tags == tags
    fields, _ = dumped_header(path)
    assert (int(fields["Pixel Bits"]), fields["Bitmap  Type"]) == (bits, "PLANAR" if planar else "NON-PLANAR")
    assert path.read_bytes() == kt9.encode(pixels, palette, bits=bits, planar=planar, tags=tags)


@pytest.mark.parametrize("bits", DEPTHS)
def test_a_short_palette_is_filled_with_black(bits, rng, tmp_path):
    pixels, _ = random_picture(rng, 4, 16, bits)
    palette = rng.integers(0, 256, (1 + (1 << bits) // 2, 3), dtype=np.uint8)
    pixels %= len(palette)
    picture = kt9.load(kt9.encode(pixels, palette, bits=bits))
    expected = np.zeros(((1 << bits), 3), np.uint8)
    expected[: len(palette)] = palette
    np.testing.assert_array_equal(picture.palette, expected)


# Largest index, palette entries: the depth chosen when bits is not given.
DEFAULT_BITS = [
    (0, 0, 1), (1, 0, 1), (2, 0, 2), (3, 0, 2), (4, 0, 3), (7, 0, 3), (8, 0, 4), (15, 0, 4),
    (16, 0, 5), (31, 0, 5), (32, 0, 6), (64, 0, 7), (127, 0, 7), (128, 0, 8), (255, 0, 8),
    (1, 3, 2), (0, 16, 4), (3, 17, 5), (200, 16, 8), (0, 256, 8),
]


@pytest.mark.parametrize("largest,entries,bits", DEFAULT_BITS)
def test_the_depth_by_default_holds_the_largest_index_and_the_palette(largest, entries, bits, rng):
    pixels = np.zeros((2, 8), np.uint8)
    pixels[1, 3] = largest
    palette = rng.integers(0, 256, (entries, 3), dtype=np.uint8) if entries else None
    picture = kt9.load(kt9.encode(pixels, palette))
    assert picture.bits == bits
    np.testing.assert_array_equal(picture.pixels, pixels)


# Largest index, palette entries, bits: an index past a palette shorter than
# 16 entries, or past one of more, is refused; 16 entries are a whole palette.
PAST_THE_PALETTE = [(15, 3, None), (2, 2, None), (1, 1, 1), (16, 15, 8), (17, 17, 8), (255, 200, None)]
WITHIN_THE_PALETTE = [(2, 3, None), (15, 16, 4), (200, 16, None), (255, 16, 8), (16, 17, 8)]


@pytest.mark.parametrize("largest,entries,bits", PAST_THE_PALETTE)
def test_an_index_past_the_palette_is_refused_by_name(largest, entries, bits, rng, tmp_path):
    pixels = np.zeros((2, 8), np.uint8)
    pixels[1, 5] = largest
    palette = rng.integers(0, 256, (entries, 3), dtype=np.uint8)
    path = tmp_path / "past.kt9"
    with pytest.raises(ValueError, match=f"index {largest}, past the palette's {entries} entr"):
        kt9.save(path, pixels, palette, bits=bits)
    with pytest.raises(ValueError, match=f"index {largest},"):
        kt9.encode(pixels, palette, bits=bits)
    assert not path.exists()


@pytest.mark.parametrize("largest,entries,bits", WITHIN_THE_PALETTE)
def test_an_index_within_the_palette_or_a_whole_one_of_16_is_saved(largest, entries, bits, rng):
    pixels = np.zeros((2, 8), np.uint8)
    pixels[1, 5] = largest
    palette = rng.integers(0, 256, (entries, 3), dtype=np.uint8)
    picture = kt9.load(kt9.encode(pixels, palette, bits=bits))
    np.testing.assert_array_equal(picture.pixels, pixels)
    np.testing.assert_array_equal(picture.palette[:entries], palette)


# Mode, planar asked for: the depth and the storing they give.
MODES = [(4, False, 2, False), (5, False, 1, False), (6, False, 1, False), (9, False, 2, False), (9, True, 2, True),
         (10, True, 4, True), (12, True, 2, True), (13, False, 4, False), (13, True, 4, True), (15, False, 8, False)]


@pytest.mark.parametrize("mode,planar,bits,stored_planar", MODES)
def test_a_display_mode_gives_the_depth(mode, planar, bits, stored_planar, tmp_path):
    pixels = np.arange(32, dtype=np.uint8).reshape(2, 16) % (1 << bits)
    path = tmp_path / "mode.kt9"
    kt9.save(path, pixels, None, mode=mode, planar=planar)
    info = kt9.info(path)
    assert (info.pixel_bits, info.planar) == (bits, stored_planar)
    assert kt9.save(path, pixels, None, mode=mode, bits=bits, planar=planar) is None
    np.testing.assert_array_equal(kt9.load(path).pixels, pixels)


@pytest.mark.parametrize(
    "pixels",
    [
        [[0, 1, 2], [3, 2, 1]],
        np.array([[0, 1, 2], [3, 2, 1]], np.int64),
        np.array([[0, 9, 1, 9, 2], [3, 9, 2, 9, 1]], np.uint16)[:, ::2],
        np.asfortranarray(np.array([[0, 1, 2], [3, 2, 1]], np.uint8)),
    ],
    ids=["lists", "int64", "strided", "fortran"],
)
def test_pixels_may_be_any_integer_array(pixels):
    picture = kt9.load(kt9.encode(pixels, None, bits=8))  # lines of whole bytes without a palette
    np.testing.assert_array_equal(picture.pixels, [[0, 1, 2], [3, 2, 1]])


def test_bool_pixels_are_0_and_1():
    picture = kt9.load(kt9.encode(np.array([[True, False] * 4]), None))
    assert picture.bits == 1
    np.testing.assert_array_equal(picture.pixels, [[1, 0] * 4])


@pytest.mark.parametrize("path", SAMPLE_FILES, ids=lambda p: p.name)
def test_a_loaded_sample_saves_to_the_same_picture(path, tmp_path):
    picture = kt9.load(path)
    copy = tmp_path / "copy.kt9"
    kt9.save(copy, picture.pixels, picture.palette, bits=picture.bits, planar=picture.planar, tags=picture.tags)
    again = kt9.load(copy)
    np.testing.assert_array_equal(again.pixels, picture.pixels)
    np.testing.assert_array_equal(again.palette[: len(picture.palette)], picture.palette)
    assert (again.bits, again.planar, again.tags) == (picture.bits, picture.planar, picture.tags)


def test_a_failed_save_leaves_the_file_as_it_was(tmp_path):
    path = tmp_path / "kept.kt9"
    kt9.save(path, np.ones((2, 8), np.uint8), None)
    before = path.read_bytes()
    with pytest.raises(kt9.Error):
        kt9.save(path, np.full((2, 8), 3, np.uint8), None, bits=1)
    assert path.read_bytes() == before
    assert os.listdir(tmp_path) == ["kept.kt9"]


def test_saving_over_a_file_keeps_its_permissions(tmp_path):
    path = tmp_path / "shared.kt9"
    kt9.save(path, np.ones((2, 8), np.uint8), None)
    path.chmod(0o640)
    kt9.save(path, np.zeros((2, 8), np.uint8), None)
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
    assert not kt9.load(path).pixels.any()


def test_tags_may_be_any_mapping():
    tags = {"ZZZZ": b"z", "AAAA": bytearray(b"a"), b"MMMM": memoryview(b"m")}
    picture = kt9.load(kt9.encode(np.zeros((2, 8), np.uint8), None, tags=types.MappingProxyType(tags)))
    assert list(picture.tags.items()) == [("ZZZZ", b"z"), ("AAAA", b"a"), ("MMMM", b"m")]


@pytest.fixture
def fat_folder(tmp_path):
    """A small FAT file system through FUSE, which keeps no permission bits, mounted for the test."""
    tools = ["/usr/bin/fusefat", "/usr/sbin/mkfs.fat", "/usr/bin/fusermount"]
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        pytest.skip("/dev/fuse is missing or closed to us")
    missing = [tool for tool in tools if not os.access(tool, os.X_OK)]
    if missing:
        pytest.skip(f"{missing[0]} is missing (scripts/deps.sh installs it)")
    image, point = tmp_path / "fat.img", tmp_path / "fat"
    point.mkdir()
    subprocess.run(["/usr/sbin/mkfs.fat", "-C", str(image), "4096"], check=True, capture_output=True)
    # The daemon it leaves keeps its standard streams: not pipes of ours.
    mounted = subprocess.run(["/usr/bin/fusefat", "-o", "rw+", str(image), str(point)],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if mounted.returncode != 0:
        pytest.skip("fusefat cannot mount here")
    yield point
    subprocess.run(["/usr/bin/fusermount", "-u", str(point)], check=True)


def test_a_save_where_the_file_system_keeps_no_modes_succeeds(fat_folder, rng, tmp_path):
    pixels, palette = random_picture(rng, 12, 30, 4)
    path = fat_folder / "picture.kt9"
    for _ in range(2):  # made, then replaced
        kt9.save(path, pixels, palette, bits=4)
        assert path.read_bytes() == kt9.encode(pixels, palette, bits=4)
    assert sorted(entry.name for entry in fat_folder.iterdir()) == ["picture.kt9"]
