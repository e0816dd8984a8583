"""kt9.from_rgb, and kt9.save of pixels of colour: the picture kt9conv
save --picture makes from the same pixels, written by Pillow as a PNG."""

import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

import kt9
from conftest import kt9conv


def kt9conv_file(pixels, folder, *options):
    """The file kt9conv writes from a PNG of the pixels."""
    png, out = folder / "pixels.png", folder / "kt9conv.kt9"
    Image.fromarray(pixels).save(png)
    result = kt9conv("save", out, "--picture", png, *options)
    assert result.returncode == 0, result.stderr.decode()
    return out.read_bytes()


def smooth(rng, height, width, samples):
    y, x = np.mgrid[0:height, 0:width]
    ramp = np.stack([x * 255 // width, y * 255 // height, (x + y) * 127 // (width + height)] * 2, axis=-1)
    return (ramp[..., :samples] + rng.integers(0, 24, (height, width, samples))).clip(0, 255).astype(np.uint8)


def with_alpha(rng, height, width):
    pixels = smooth(rng, height, width, 4)
    pixels[..., 3] = rng.integers(0, 256, (height, width))
    return pixels


# Pixels of each kind from_rgb takes, and what the PNG of them is to kt9conv.
ARRAYS = [
    ("rgb", lambda rng: smooth(rng, 40, 64, 3)),
    ("rgb-photo-size", lambda rng: smooth(rng, 300, 400, 3)),
    ("rgba", lambda rng: with_alpha(rng, 40, 64)),
    ("grey", lambda rng: smooth(rng, 40, 64, 1)[..., 0]),
    ("grey-and-alpha", lambda rng: with_alpha(rng, 40, 64)[..., 2:]),
]
OPTIONS = [
    ({}, []),
    ({"colours": 8, "dither": False}, ["--colours", "8", "--dither", "none"]),
    ({"mode": 13, "background": (0, 0, 255)}, ["--mode", "13", "--background", "#0000FF"]),
    ({"fit": (50, 50), "standard_palette": True}, ["--fit", "50x50", "--palette", "standard"]),
]


@pytest.mark.parametrize("options,flags", OPTIONS, ids=[str(case[0]) for case in OPTIONS])
@pytest.mark.parametrize("make", [case[1] for case in ARRAYS], ids=[case[0] for case in ARRAYS])
def test_from_rgb_gives_the_picture_kt9conv_makes(make, options, flags, rng, tmp_path):
    pixels = make(rng)
    expected = kt9.load(kt9conv_file(pixels, tmp_path, *flags))
    picture = kt9.from_rgb(pixels, **options)
    assert (picture.width, picture.height, picture.bits, picture.planar) == (expected.width, expected.height, expected.bits, expected.planar)
    np.testing.assert_array_equal(picture.pixels, expected.pixels)
    np.testing.assert_array_equal(picture.palette, expected.palette)


@pytest.mark.parametrize("make", [case[1] for case in ARRAYS if case[0] != "grey"], ids=[case[0] for case in ARRAYS if case[0] != "grey"])
def test_save_of_pixels_of_colour_writes_kt9conv_s_bytes(make, rng, tmp_path):
    pixels = make(rng)
    if pixels.ndim == 2:
        pixels = pixels[..., None]
    path = tmp_path / "saved.kt9"
    kt9.save(path, pixels, colours=16, tags={"AUTH": b"me"})
    expected = kt9conv_file(pixels[..., 0] if pixels.shape[2] == 1 else pixels, tmp_path, "--colours", "16", "--tag", "AUTH=me")
    assert path.read_bytes() == expected
    assert kt9.encode(pixels, colours=16, tags={"AUTH": b"me"}) == expected


def test_rows_that_stand_apart_in_memory_give_the_picture_of_the_same_pixels(rng, tmp_path):
    wide = smooth(rng, 40, 128, 3)
    every_other = wide[:, ::2]  # a view whose rows and pixels stand apart
    assert not every_other.flags["C_CONTIGUOUS"]
    picture = kt9.from_rgb(every_other, colours=16)
    expected = kt9.load(kt9conv_file(np.ascontiguousarray(every_other), tmp_path, "--colours", "16"))
    np.testing.assert_array_equal(picture.pixels, expected.pixels)
    np.testing.assert_array_equal(picture.palette, expected.palette)


BAD = [
    ("float-samples", dict(pixels=np.zeros((4, 8, 3))), TypeError, "uint8"),
    ("one-dimension", dict(pixels=np.zeros(8, np.uint8)), ValueError, "2 dimensions"),
    ("five-samples", dict(pixels=np.zeros((4, 8, 5), np.uint8)), ValueError, "1 to 4"),
    ("no-pixels", dict(pixels=np.zeros((0, 8, 3), np.uint8)), ValueError, "has none"),
    ("one-colour", dict(colours=1), ValueError, "--colours takes 2 to 256"),
    ("257-colours", dict(colours=257), ValueError, "--colours takes 2 to 256"),
    ("text-mode", dict(mode=3), ValueError, "a picture needs a graphics mode"),
    ("planar-packed-mode", dict(mode=15, planar=True), ValueError, "--planar needs a plane mode"),
    ("speed-0", dict(speed=0), ValueError, "--speed takes 1"),
    ("speed-11", dict(speed=11), ValueError, "--speed takes 1"),
    ("empty-box", dict(fit=(0, 10)), ValueError, "(width, height)"),
    ("aspect-unknown", dict(aspect="tall"), ValueError, "square"),
    ("background-300", dict(background=(300, 0, 0)), ValueError, "0 to 255"),
    ("box-narrower-than-the-planes", dict(fit=(4, 100), planar=True), ValueError, "--fit 4x100"),
]


@pytest.mark.parametrize("arguments,kind,text", [case[1:] for case in BAD], ids=[case[0] for case in BAD])
def test_what_cannot_be_done_says_why(arguments, kind, text):
    arguments = {"pixels": np.zeros((4, 8, 3), np.uint8), **arguments}
    with pytest.raises(kind) as raised:
        kt9.from_rgb(**arguments)
    assert text in str(raised.value)


LOADED = """
import re, sys, numpy, kt9
def loaded():
    maps = open("/proc/self/maps").read()
    return [name for name in ("libvips", "libimagequant") if re.search(name + r"\\.so", maps)]
print(loaded())
kt9.from_rgb(numpy.zeros((4, 8, 3), numpy.uint8))  # one colour, kept as it is
print(loaded())
kt9.from_rgb(numpy.random.default_rng(1).integers(0, 256, (300, 400, 3), dtype=numpy.uint8))
print(loaded())
"""


def test_the_reduction_and_the_resample_are_loaded_only_when_a_picture_needs_them():
    result = subprocess.run([sys.executable, "-c", LOADED], capture_output=True, text=True, check=True)
    assert result.stdout.split("\n")[:3] == ["[]", "[]", "['libvips', 'libimagequant']"]
