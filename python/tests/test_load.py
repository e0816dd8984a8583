"""kt9.load, kt9.info and kt9.tag against what the real tools say of the same files."""

import pathlib

import numpy as np
import pytest

import kt9
from conftest import SAMPLE_FILES, SAMPLES, dumped_header, kt9conv, random_picture, shown_png, shown_raw

TEXT_SAMPLE = SAMPLES / "text.kt9"
TEXT_MODE = 1  # 40 columns
TEXT_ROW_BYTES = 80
PART_BYTE_LINE_NOT_WRITABLE = 278  # the library's code


def assert_shown_like(picture, indices, png_palette):
    """kt9conv shows an index beyond the colours it has as index 0."""
    shown = np.where(picture.pixels < len(png_palette), picture.pixels, 0)
    np.testing.assert_array_equal(indices, shown)
    colours = picture.palette if len(picture.palette) else kt9.standard_palette(picture.bits)
    count = min(len(colours), len(png_palette))
    np.testing.assert_array_equal(png_palette[:count], colours[:count])


@pytest.mark.parametrize("path", SAMPLE_FILES, ids=lambda p: p.name)
def test_samples_load_as_kt9conv_shows_them(path, tmp_path):
    picture = kt9.load(path)
    indices, palette = shown_png(path, tmp_path)
    assert picture.pixels.dtype == np.uint8 and picture.pixels.shape == (picture.height, picture.width)
    assert picture.palette.dtype == np.uint8 and picture.palette.shape[1] == 3
    assert_shown_like(picture, indices, palette)


# Depth, planar, width: kt9conv shows packed 3 and 4 bits in mode 15 when the
# width is not a multiple of 8, planar pictures of up to 4 planes.
RANDOM_CASES = [(bits, False, width) for bits in range(1, 9) for width in (48, 37)] + [
    (planes, True, 48) for planes in range(1, 5)
]


@pytest.mark.parametrize("bits,planar,width", RANDOM_CASES)
@pytest.mark.parametrize("with_palette", [True, False], ids=["palette", "no-palette"])
def test_random_pictures_load_as_saved_and_as_kt9conv_shows_them(bits, planar, width, with_palette, rng, tmp_path):
    pixels, colours = random_picture(rng, 20, width, bits, with_palette)
    path = tmp_path / "random.kt9"
    if not with_palette and not planar and width * bits % 8:
        # Without a palette a line's length counts whole bytes: a picture that
        # would load back wider is refused, and nothing is written.
        with pytest.raises(kt9.Error) as raised:
            kt9.save(path, pixels, colours, bits=bits, planar=planar)
        assert raised.value.code == PART_BYTE_LINE_NOT_WRITABLE and not path.exists()
        return
    kt9.save(path, pixels, colours, bits=bits, planar=planar)

    picture = kt9.load(path)
    assert (picture.bits, picture.planar, picture.width, picture.height) == (bits, planar, width, 20)
    np.testing.assert_array_equal(picture.pixels, pixels)
    indices, png_palette = shown_png(path, tmp_path)
    np.testing.assert_array_equal(indices, pixels)
    expected = colours if with_palette else kt9.standard_palette(bits)[: 1 << bits]
    np.testing.assert_array_equal(png_palette[: len(expected)], expected)
    if with_palette:
        np.testing.assert_array_equal(picture.palette, colours)
    else:
        assert picture.palette.shape == (0, 3)


def test_text_screen_loads_as_cells_when_asked(tmp_path):
    picture = kt9.load(TEXT_SAMPLE, text=True)
    assert picture.text and picture.pixels is None
    assert picture.cells.dtype == np.uint8 and picture.cells.shape == (picture.height, picture.width, 2)
    # Characters as kt9conv writes the screen, cells as display memory holds them.
    shown = kt9conv("show", TEXT_SAMPLE, "--mode", TEXT_MODE, "--text")
    assert shown.returncode == 0, shown.stderr
    rows = shown.stdout.decode("utf-8").splitlines()
    assert [bytes(row).decode("cp437") for row in picture.cells[..., 0]] == rows[: picture.height]
    memory = shown_raw(TEXT_SAMPLE, tmp_path, "--mode", TEXT_MODE)[0]
    screen = memory[: picture.height * TEXT_ROW_BYTES].reshape(picture.height, TEXT_ROW_BYTES // 2, 2)
    np.testing.assert_array_equal(picture.cells, screen[:, : picture.width])


def test_text_screen_without_text_is_a_picture():
    picture = kt9.load(TEXT_SAMPLE)
    assert not picture.text and picture.cells is None
    assert picture.pixels.shape == (picture.height, picture.width)


@pytest.mark.parametrize("path", SAMPLE_FILES, ids=lambda p: p.name)
def test_info_and_load_give_the_header_kt9dump_reports(path):
    fields, tags = dumped_header(path)
    info = kt9.info(path)
    assert info.version == int(fields["Version"])
    assert info.head_size == int(fields["Head Size"])
    assert info.pixel_bits == int(fields["Pixel Bits"])
    assert info.line_pixels == int(fields["Line Pixels"])
    assert info.file_lines == int(fields["File Lines"])
    size = (int(fields["Hor Size"]), int(fields["Ver Size"]), int(fields["Size Units"]))
    assert info.physical_size == size
    assert info.palette_kind == int(fields["Palette Type"])
    assert info.planar == (fields["Bitmap  Type"] == "PLANAR")
    assert info.palette_type == info.palette_kind | (0x80 if info.planar else 0)
    assert info.bitmap_blocks == int(fields["Bitmap  Blks"])
    assert list(info.tags.items()) == [(name, data) for name, data in tags]

    picture = kt9.load(path)
    assert picture.physical_size == size
    assert list(picture.tags.items()) == list(info.tags.items())
    assert (picture.width, picture.height) == (info.width, info.height)
    np.testing.assert_array_equal(picture.palette, info.palette)


def test_tags_in_file_order_and_one_at_a_time():
    path = SAMPLES / "tags.kt9"
    picture = kt9.load(path)
    _, dumped = dumped_header(path)
    assert list(picture.tags) == [name for name, _ in dumped]
    for name, data in dumped:
        shown = kt9conv("tag", path, name)
        assert shown.returncode == 0
        assert kt9.tag(path, name) == data == shown.stdout
        assert kt9.tag(path, name.encode("latin-1")) == data


def test_saved_tags_come_back_in_order(tmp_path):
    tags = {"ZZZZ": b"last name first", "AUTH": b"me", "\xe9t\xe9s": bytes(range(256)), "NONE": b""}
    path = tmp_path / "tags.kt9"
    kt9.save(path, np.zeros((2, 8), np.uint8), None, tags=tags)
    assert list(kt9.load(path).tags.items()) == list(tags.items())
    assert kt9.tag(path, "\xe9t\xe9s") == bytes(range(256))
    _, dumped = dumped_header(path)
    assert [name for name, _ in dumped] == ["ZZZZ", "AUTH", "\xe9t\xe9s", "NONE"]


@pytest.mark.parametrize(
    "wrap", [str, pathlib.Path, lambda p: p.read_bytes(), lambda p: bytearray(p.read_bytes()), lambda p: memoryview(p.read_bytes())],
    ids=["str", "Path", "bytes", "bytearray", "memoryview"],
)
def test_load_and_info_take_paths_and_bytes(wrap):
    path = SAMPLES / "picture.kt9"
    expected = kt9.load(str(path))
    picture = kt9.load(wrap(path))
    np.testing.assert_array_equal(picture.pixels, expected.pixels)
    np.testing.assert_array_equal(picture.palette, expected.palette)
    assert kt9.info(wrap(path)).width == expected.width


def test_loaded_arrays_are_independent():
    first, second = kt9.load(SAMPLES / "plain.kt9"), kt9.load(SAMPLES / "plain.kt9")
    first.pixels[:] = 0
    first.palette[:] = 0
    assert second.pixels.any() and second.palette.any()


def test_of_a_repeated_tag_name_the_first_is_found(tmp_path):
    data = bytearray((SAMPLES / "tags.kt9").read_bytes())
    at = data.index(b"VERS")
    data[at : at + 4] = b"AUTH"
    path = tmp_path / "repeated.kt9"
    path.write_bytes(data)
    _, dumped = dumped_header(path)
    assert [name for name, _ in dumped] == ["AUTH", "AUTH", "NOTE"]
    assert kt9.load(path).tags == kt9.info(path).tags == {"AUTH": dumped[0][1], "NOTE": b""}
    assert kt9.tag(path, "AUTH") == dumped[0][1]
