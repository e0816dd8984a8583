"""The Pillow plugin: Image.open and Image.save of KT9 files, checked against
kt9conv's PNG of the same file and against kt9.load."""

import io
from pathlib import Path

import numpy as np
import pytest
from PIL import Image, UnidentifiedImageError

import kt9
import kt9.pillow
from conftest import SAMPLE_FILES, SAMPLES, kt9conv, random_picture, shown_png


def kt9conv_bytes(image, folder, *options):
    """The file kt9conv save --picture writes from a PNG of the image, which
    Pillow writes."""
    png, out = Path(folder) / "picture.png", Path(folder) / "kt9conv.kt9"
    image.save(png)
    result = kt9conv("save", out, "--picture", png, *options)
    assert result.returncode == 0, result.stderr.decode()
    return out.read_bytes()


def shown_colours(path, folder):
    """The colours kt9conv shows a file's pixels in, by way of its PNG."""
    indices, palette = shown_png(path, folder)
    return palette[indices]


@pytest.mark.parametrize("path", SAMPLE_FILES, ids=lambda p: p.name)
def test_open_gives_the_pixels_and_colours_kt9conv_shows(path, tmp_path):
    picture = kt9.load(path)
    with Image.open(path) as image:
        assert image.format == "KT9" and image.size == (picture.width, picture.height)
        pixels = np.asarray(image)
        colours = np.asarray(image.convert("RGB"))
        mode = image.mode
        assert image.info["tags"] == picture.tags
    np.testing.assert_array_equal(pixels, picture.pixels)
    no_palette = len(picture.palette) == 0
    assert mode == ("L" if no_palette and picture.bits == 8 else "P")
    # kt9conv shows an index beyond the file's palette as index 0; Pillow as black.
    held = len(picture.palette) if not no_palette else 1 << picture.bits
    beyond = picture.pixels >= held
    expected = shown_colours(path, tmp_path)
    expected[beyond] = 0
    np.testing.assert_array_equal(colours, expected)


@pytest.mark.parametrize("bits", range(1, 8))
def test_without_a_palette_below_8_bits_the_standard_palette_of_the_depth(bits, rng, tmp_path):
    pixels, _ = random_picture(rng, 6, 32, bits, palette=False)
    path = tmp_path / "standard.kt9"
    kt9.save(path, pixels, None, bits=bits)
    with Image.open(path) as image:
        assert image.mode == "P"
        np.testing.assert_array_equal(np.asarray(image), pixels)
        np.testing.assert_array_equal(np.asarray(image.convert("RGB")), shown_colours(path, tmp_path))


@pytest.mark.parametrize("path", SAMPLE_FILES, ids=lambda p: p.name)
def test_open_then_save_gives_the_same_picture(path, tmp_path):
    copy = tmp_path / "copy.kt9"
    with Image.open(path) as image:
        image.save(copy)
    original, saved = kt9.load(path), kt9.load(copy)
    np.testing.assert_array_equal(saved.pixels, original.pixels)
    assert saved.tags == original.tags
    with Image.open(path) as image, Image.open(copy) as again:
        assert again.mode == image.mode
        np.testing.assert_array_equal(np.asarray(again.convert("RGB")), np.asarray(image.convert("RGB")))


def test_save_writes_a_p_image_with_the_palette_it_uses(rng, tmp_path):
    pixels = rng.integers(0, 6, (10, 24), dtype=np.uint8)
    colours = rng.integers(0, 256, (256, 3), dtype=np.uint8)
    image = Image.fromarray(pixels, "P")
    image.putpalette(colours.tobytes())
    path = tmp_path / "p.kt9"
    image.save(path, tags={"AUTH": b"pillow"})
    picture = kt9.load(path)
    assert picture.bits == 3  # indices 0 to 5
    np.testing.assert_array_equal(picture.pixels, pixels)
    np.testing.assert_array_equal(picture.palette[:6], colours[:6])
    assert picture.tags == {"AUTH": b"pillow"}


def test_save_writes_an_l_image_at_8_bits_without_a_palette(rng, tmp_path):
    pixels = rng.integers(0, 40, (10, 24), dtype=np.uint8)
    path = tmp_path / "l.kt9"
    Image.fromarray(pixels, "L").save(path)
    picture = kt9.load(path)
    assert (picture.bits, len(picture.palette)) == (8, 0)
    np.testing.assert_array_equal(picture.pixels, pixels)
    with Image.open(path) as image:
        assert image.mode == "L"
        np.testing.assert_array_equal(np.asarray(image), pixels)


def test_save_writes_a_1_image_in_black_and_white(rng, tmp_path):
    pixels = rng.integers(0, 2, (10, 24), dtype=np.uint8)
    path = tmp_path / "1.kt9"
    Image.fromarray(pixels * 255, "L").convert("1", dither=Image.Dither.NONE).save(path)
    picture = kt9.load(path)
    assert picture.bits == 1
    np.testing.assert_array_equal(picture.pixels, pixels)
    np.testing.assert_array_equal(picture.palette, [[0, 0, 0], [255, 255, 255]])


def test_an_rgb_image_of_few_colours_keeps_them(rng, tmp_path):
    colours = rng.integers(0, 256, (12, 3), dtype=np.uint8)
    rgb = colours[rng.integers(0, 12, (16, 40))]
    path = tmp_path / "rgb.kt9"
    Image.fromarray(rgb, "RGB").save(path)
    picture = kt9.load(path)
    np.testing.assert_array_equal(picture.palette[picture.pixels], rgb)


def test_an_rgb_image_of_many_colours_is_reduced_as_kt9conv_reduces_it(tmp_path):
    y, x = np.mgrid[0:60, 0:80]
    rgb = np.stack([x * 3, y * 4, (x + y) * 2], axis=-1).astype(np.uint8)
    image = Image.fromarray(rgb, "RGB")
    dithered, plain = tmp_path / "dithered.kt9", tmp_path / "plain.kt9"
    image.save(dithered)
    image.save(plain, dither=False)
    assert dithered.read_bytes() == kt9conv_bytes(image, tmp_path)
    assert plain.read_bytes() == kt9conv_bytes(image, tmp_path, "--dither", "none")
    assert kt9.load(dithered).bits == 8
    assert not np.array_equal(kt9.load(dithered).pixels, kt9.load(plain).pixels)


# Transparent, half and opaque columns of one colour over a background:
# each laid on it as out = colour * a + background * (1 - a), a = alpha / 255.
INK = (10, 200, 30)
ALPHAS = [0, 64, 128, 200, 255]
BACKGROUNDS = [(None, (255, 255, 255)), ("black", (0, 0, 0)), ((0, 0, 255), (0, 0, 255)), ("#102030", (16, 32, 48))]


def laid_on(colour, alpha, background):
    return [round(c * alpha / 255 + b * (1 - alpha / 255)) for c, b in zip(colour, background)]


@pytest.mark.parametrize("background,expected_background", BACKGROUNDS, ids=lambda b: str(b))
@pytest.mark.parametrize("mode", ["RGBA", "LA"])
def test_transparency_is_laid_on_the_background(mode, background, expected_background, tmp_path):
    ink = INK if mode == "RGBA" else (INK[1],) * 3
    rgba = np.zeros((3, len(ALPHAS), 4), np.uint8)
    rgba[..., :3] = ink
    rgba[..., 3] = ALPHAS
    image = Image.fromarray(rgba, "RGBA").convert(mode)
    path = tmp_path / "transparent.kt9"
    image.save(path, **({} if background is None else {"background": background}))
    picture = kt9.load(path)
    got = picture.palette[picture.pixels].astype(int)
    for column, alpha in enumerate(ALPHAS):
        expected = laid_on(ink, alpha, expected_background)
        assert np.abs(got[:, column] - expected).max() <= 1, (alpha, got[0, column], expected)


@pytest.mark.parametrize("background", ["white", "black"])
def test_transparency_is_laid_as_kt9conv_lays_it(background, tmp_path):
    rgba = np.zeros((8, 16, 4), np.uint8)
    rgba[:4, :, :3], rgba[4:, :, :3] = INK, (250, 20, 120)
    rgba[..., 3] = np.linspace(0, 255, 16).astype(np.uint8)
    png = tmp_path / "transparent.png"
    Image.fromarray(rgba, "RGBA").save(png)
    converted = tmp_path / "kt9conv.kt9"
    result = kt9conv("save", converted, "--picture", png, "--no-fit", "--background", background)
    assert result.returncode == 0, result.stderr.decode()
    with Image.open(png) as image:
        image.save(tmp_path / "pillow.kt9", background=background)
    ours, theirs = kt9.load(tmp_path / "pillow.kt9"), kt9.load(converted)
    assert (theirs.width, theirs.height) == (16, 8)
    got = kt9.display_colours(ours)[ours.pixels].astype(int)
    expected = kt9.display_colours(theirs)[theirs.pixels].astype(int)
    assert np.abs(got - expected).max() <= 1


def test_a_transparent_palette_entry_shows_the_background(tmp_path):
    # As a GIF holds it: index 1 transparent, whatever colour it names.
    pixels = np.array([[0, 1, 2, 1]] * 2, np.uint8)
    image = Image.fromarray(pixels, "P")
    image.putpalette([200, 0, 0, 0, 0, 0, 0, 0, 200])
    image.info["transparency"] = 1
    path = tmp_path / "gif-like.kt9"
    image.save(path)
    picture = kt9.load(path)
    assert picture.palette[picture.pixels].tolist() == [[[200, 0, 0], [255] * 3, [0, 0, 200], [255] * 3]] * 2


# A display mode's depth, as its table has it, and a depth asked for.
DEPTH_CASES = [({"mode": 5}, 1), ({"mode": 4}, 2), ({"mode": 9}, 2), ({"mode": 13}, 4), ({"mode": 15}, 8), ({"bits": 3}, 3)]


def gradient(height=40, width=64):
    y, x = np.mgrid[0:height, 0:width]
    return np.stack([x * 4, y * 6, (x + y) * 2], axis=-1).astype(np.uint8)


@pytest.mark.parametrize("options,bits", DEPTH_CASES, ids=[str(case[0]) for case in DEPTH_CASES])
def test_a_depth_asked_for_reduces_to_the_colours_it_holds(options, bits, tmp_path):
    image = Image.fromarray(gradient(), "RGB")
    path = tmp_path / "reduced.kt9"
    image.save(path, **options)
    picture = kt9.load(path)
    assert picture.bits == bits and len(picture.palette) <= 1 << bits
    if "mode" in options:
        assert kt9.mode_bits(options["mode"]) == bits
        assert path.read_bytes() == kt9conv_bytes(image, tmp_path, "--mode", options["mode"])
    else:  # a depth kt9conv does not store: the colours of --colours 2**bits
        theirs = kt9.load(kt9conv_bytes(image, tmp_path, "--colours", 1 << bits))
        np.testing.assert_array_equal(picture.palette[picture.pixels], theirs.palette[theirs.pixels])


@pytest.mark.parametrize("mode", ["P", "L"])
def test_indices_beyond_the_depth_asked_for_are_reduced(mode, rng, tmp_path):
    pixels = rng.integers(0, 256, (12, 32), dtype=np.uint8)
    image = Image.fromarray(pixels, mode)
    if mode == "P":
        image.putpalette(rng.integers(0, 256, 768, dtype=np.uint8).tobytes())
    path = tmp_path / "beyond.kt9"
    image.save(path, mode=13)
    picture = kt9.load(path)
    assert picture.bits == 4 and len(np.unique(picture.pixels)) <= 16
    assert path.read_bytes() == kt9conv_bytes(image, tmp_path, "--mode", 13)


def test_save_options_reach_the_file(rng, tmp_path):
    pixels = rng.integers(0, 4, (4, 16), dtype=np.uint8)
    image = Image.fromarray(pixels, "P")
    image.putpalette(bytes(range(12)))
    path = tmp_path / "options.kt9"
    image.save(path, planar=True, mode=9, tags={"NOTE": b"planes"})
    info = kt9.info(path)
    assert (info.pixel_bits, info.planar, info.tags) == (2, True, {"NOTE": b"planes"})
    image.save(path, bits=8)
    assert kt9.info(path).pixel_bits == 8
    np.testing.assert_array_equal(kt9.load(path).pixels, pixels)


def test_an_l_image_at_another_depth_keeps_its_greys(tmp_path):
    pixels = np.arange(16, dtype=np.uint8).reshape(2, 8)
    path = tmp_path / "grey4.kt9"
    Image.fromarray(pixels, "L").save(path, bits=4)
    with Image.open(path) as image:
        np.testing.assert_array_equal(np.asarray(image.convert("L")), pixels)


def test_open_and_save_through_file_objects():
    buffer = io.BytesIO()
    with Image.open(SAMPLES / "picture.kt9") as image:
        image.save(buffer, format="KT9")
        expected = np.asarray(image)
    buffer.seek(0)
    with Image.open(buffer) as again:
        assert again.format == "KT9"
        np.testing.assert_array_equal(np.asarray(again), expected)


def test_the_format_is_registered():
    assert Image.registered_extensions()[".kt9"] == "KT9"
    assert "KT9" in Image.OPEN and "KT9" in Image.SAVE
    with Image.open(SAMPLES / "plain.kt9") as image:
        assert image.get_format_mimetype() == "image/x-kt9"


def with_header_byte(name, at, value, *more):
    data = bytearray((SAMPLES / name).read_bytes())
    data[at] = value
    for more_at, more_value in zip(more[::2], more[1::2]):
        data[more_at] = more_value
    return bytes(data)


PIXEL_BITS_AT = 6
PALETTE_TYPE_AT = 16  # planar.kt9 has no tags


# Not a KT9 file to the library, and one of no width (0-bit pixels), which
# Pillow takes for no image.
@pytest.mark.parametrize("data", [b"KT9", with_header_byte("text.kt9", PIXEL_BITS_AT, 0)], ids=["signature-only", "0-bit-pixels"])
def test_a_file_that_only_starts_like_kt9_is_not_identified(data):
    with pytest.raises(UnidentifiedImageError):
        Image.open(io.BytesIO(data))


# A KT9 header that is damaged: the library's error from Image.open.
DAMAGED = [
    ("cut-in-the-palette", (SAMPLES / "picture.kt9").read_bytes()[:30], 257),
    # With a palette of kind 2, 9 planes claim 512 entries, more than the file holds.
    ("9-planes-and-their-palette", with_header_byte("planar.kt9", PIXEL_BITS_AT, 9), 257),
]


@pytest.mark.parametrize("data,code", [case[1:] for case in DAMAGED], ids=[case[0] for case in DAMAGED])
def test_a_damaged_header_fails_on_open_with_the_library_error(data, code):
    with pytest.raises(kt9.Error) as raised:
        Image.open(io.BytesIO(data))
    assert raised.value.code == code


# What Image.open takes but the library cannot load, and the code load raises.
UNLOADABLE = [
    ("ends-early", (SAMPLES / "picture.kt9").read_bytes()[:-40], 257),
    ("9-bit-pixels", with_header_byte("text.kt9", PIXEL_BITS_AT, 9), 270),
    # Its palette of 16 entries (kind 1) stays 48 bytes long; with kind 2 it would claim 512 entries.
    ("9-planes", with_header_byte("planar.kt9", PIXEL_BITS_AT, 9, PALETTE_TYPE_AT, 0x81), 270),
]


@pytest.mark.parametrize("data,code", [case[1:] for case in UNLOADABLE], ids=[case[0] for case in UNLOADABLE])
def test_what_cannot_be_loaded_fails_on_load_with_the_library_error(data, code):
    with Image.open(io.BytesIO(data)) as image:
        assert image.format == "KT9"
        with pytest.raises(kt9.Error) as raised:
            image.load()
    assert raised.value.code == code


# Pictures of the kinds people save, as Pillow holds them.
def few_colours(rng):
    colours = rng.integers(0, 256, (12, 3), dtype=np.uint8)
    return Image.fromarray(colours[rng.integers(0, 12, (30, 48))], "RGB")


def many_colours(rng):
    noise = rng.integers(0, 40, (60, 96, 3))
    return Image.fromarray((gradient(60, 96).astype(int) + noise).clip(0, 255).astype(np.uint8), "RGB")


def photo(rng):
    """Smooth colour of a photo's size, which the display holds only resampled."""
    small = rng.integers(0, 256, (15, 20, 3), dtype=np.uint8)
    return Image.fromarray(small, "RGB").resize((480, 360), Image.Resampling.BICUBIC)


def transparent(rng):
    rgba = np.zeros((40, 64, 4), np.uint8)
    rgba[..., :3] = gradient(40, 64)
    rgba[..., 3] = np.linspace(0, 255, 64).astype(np.uint8)
    rgba[10:20, 10:30, 3] = 0
    return Image.fromarray(rgba, "RGBA")


def grey(rng):
    y, x = np.mgrid[0:50, 0:72]
    return Image.fromarray(((x * 3 + y) % 256).astype(np.uint8), "L")


def grey_and_alpha(rng):
    la = np.stack([np.tile(np.arange(0, 256, 4, dtype=np.uint8), (20, 1)), np.full((20, 64), 128, np.uint8)], axis=-1)
    return Image.fromarray(la, "LA")


def palette_with_a_transparent_entry(rng):
    image = Image.fromarray(rng.integers(0, 20, (24, 40), dtype=np.uint8), "P")
    image.putpalette(rng.integers(0, 256, 60, dtype=np.uint8).tobytes())
    image.info["transparency"] = 3
    return image


KINDS = [few_colours, many_colours, photo, transparent, grey, grey_and_alpha, palette_with_a_transparent_entry]

# The plugin's options and kt9conv's of the same meaning.
OPTIONS = [
    ({}, []),
    ({"colours": 16}, ["--colours", "16"]),
    ({"mode": 13, "dither": False}, ["--mode", "13", "--dither", "none"]),
    ({"colours": 4, "background": "black"}, ["--colours", "4", "--background", "black"]),
    ({"standard_palette": True}, ["--palette", "standard"]),
    ({"mode": 9, "planar": True}, ["--mode", "9", "--planar"]),
    ({"fit": (100, 60), "speed": 10}, ["--fit", "100x60", "--speed", "10"]),
    ({"mode": 4, "aspect": "display"}, ["--mode", "4", "--pixel-aspect", "display"]),
]


@pytest.mark.parametrize("options,flags", OPTIONS, ids=[str(case[0]) for case in OPTIONS])
@pytest.mark.parametrize("kind", KINDS, ids=lambda kind: kind.__name__)
def test_save_writes_the_bytes_kt9conv_writes_from_the_same_pixels(kind, options, flags, rng, tmp_path):
    image = kind(rng)
    if image.mode == "L" and not options:
        options, flags = {"colours": 32}, ["--colours", "32"]  # else an L image is written as it is
    path = tmp_path / "pillow.kt9"
    image.save(path, **options)
    assert path.read_bytes() == kt9conv_bytes(image, tmp_path, *flags)


def test_a_picture_the_display_cannot_hold_as_asked_is_refused_as_kt9conv_refuses_it(rng, tmp_path):
    image = photo(rng)
    png = tmp_path / "photo.png"
    image.save(png)
    result = kt9conv("save", tmp_path / "never.kt9", "--picture", png, "--no-fit")
    assert result.returncode == 1
    reason = result.stderr.decode().strip().split(": ", 2)[2]
    with pytest.raises(ValueError) as raised:
        image.save(tmp_path / "refused.kt9", fit=False)
    assert str(raised.value) == reason
