"""kt9.convert and kt9.to_png: a picture file's bytes to a KT9 file's, and a
KT9 file to a PNG's, byte for byte what the real kt9conv writes of the same
files with the same options."""

import io
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from PIL import Image

import kt9
from conftest import SAMPLE_FILES, kt9conv


def smooth(rng, height, width, samples):
    y, x = np.mgrid[0:height, 0:width]
    ramp = np.stack([x * 255 // width, y * 255 // height, (x + y) * 127 // (width + height)] * 2, axis=-1)
    return (ramp[..., :samples] + rng.integers(0, 24, (height, width, samples))).clip(0, 255).astype(np.uint8)


def encoded(image, format, **save):
    out = io.BytesIO()
    image.save(out, format, **save)
    return out.getvalue()


def few_colours(rng):
    indices = (np.add.outer(np.arange(48), np.arange(64)) // 8 % 5).astype(np.uint8)
    colours = np.array([[0, 0, 0], [255, 0, 0], [0, 200, 0], [20, 40, 250], [255, 255, 255]], np.uint8)
    return encoded(Image.fromarray(colours[indices]), "PNG")


def with_alpha(rng):
    pixels = smooth(rng, 40, 64, 4)
    pixels[..., 3] = rng.integers(0, 256, (40, 64))
    return encoded(Image.fromarray(pixels), "PNG")


def two_frames(rng):
    frames = [Image.fromarray(smooth(rng, 30, 40, 3)).quantize(16) for _ in range(2)]
    out = io.BytesIO()
    frames[0].save(out, "GIF", save_all=True, append_images=frames[1:])
    return out.getvalue()


# Pictures of the kinds people have: small ones the small import module
# takes, and larger ones, resampled, that go through libvips (with fewer
# options: each takes seconds).
PICTURES = [
    ("png-few-colours", few_colours),
    ("png-many-colours", lambda rng: encoded(Image.fromarray(smooth(rng, 40, 64, 3)), "PNG")),
    ("png-rgba", with_alpha),
    ("png-grey", lambda rng: encoded(Image.fromarray(smooth(rng, 40, 64, 1)[..., 0]), "PNG")),
    ("jpeg", lambda rng: encoded(Image.fromarray(smooth(rng, 120, 160, 3)), "JPEG", quality=85)),
    ("gif-two-frames", two_frames),
]
LARGE = [
    ("jpeg-large", lambda rng: encoded(Image.fromarray(smooth(rng, 768, 1024, 3)), "JPEG", quality=85)),
    ("png-large", lambda rng: encoded(Image.fromarray(smooth(rng, 600, 800, 3)), "PNG")),
]
# convert's keywords beside kt9conv's flags for the same choices.
OPTIONS = [
    ({}, []),
    ({"colours": 8, "dither": False}, ["--colours", "8", "--dither", "none"]),
    ({"mode": 13, "background": (0, 0, 255)}, ["--mode", "13", "--background", "#0000FF"]),
    ({"mode": 12, "planar": True, "speed": 1}, ["--mode", "12", "--planar", "--speed", "1"]),
    ({"fit": (50, 50), "standard_palette": True}, ["--fit", "50x50", "--palette", "standard"]),
    ({"fit": False, "aspect": "display"}, ["--no-fit", "--pixel-aspect", "display"]),
    ({"tags": {"AUTH": b"me", "NOTE": b"\x00\xff"}}, ["--tag", "AUTH=me", "--tag", "NOTE=@note"]),
]


def kt9conv_save(picture, folder, *flags):
    """The file kt9conv save --picture writes of the picture's file, or its error."""
    source, out = folder / "picture", folder / "kt9conv.kt9"
    source.write_bytes(picture)
    (folder / "note").write_bytes(b"\x00\xff")
    result = kt9conv("save", out, "--picture", source, *[flag.replace("@note", f"@{folder / 'note'}") for flag in flags])
    return (out.read_bytes() if result.returncode == 0 else None), result.stderr.decode()


CASES = [(make, options, flags) for _, make in PICTURES for options, flags in OPTIONS] + [
    (make, options, flags) for _, make in LARGE for options, flags in OPTIONS[:1]]
CASE_IDS = [f"{name}-{options}" for name, _ in PICTURES for options, _ in OPTIONS] + [
    f"{name}-{options}" for name, _ in LARGE for options, _ in OPTIONS[:1]]


@pytest.mark.parametrize("make,options,flags", CASES, ids=CASE_IDS)
def test_convert_gives_the_bytes_kt9conv_writes(make, options, flags, rng, tmp_path):
    picture = make(rng)
    expected, error = kt9conv_save(picture, tmp_path, *flags)
    if expected is None:
        # What kt9conv refuses (a picture too large for --no-fit), convert
        # refuses for its reason.
        with pytest.raises(ValueError) as refused:
            kt9.convert(picture, **options)
        assert str(refused.value) in error
        return
    assert kt9.convert(picture, **options) == expected
    if not options:
        # A bytearray or memoryview of the same bytes is the same picture,
        # whatever its layout (here every other byte of a buffer).
        assert kt9.convert(memoryview(bytearray(picture))) == expected
        interleaved = bytearray(2 * len(picture))
        interleaved[::2] = picture
        assert kt9.convert(memoryview(interleaved)[::2]) == expected


def test_convert_takes_the_frame_asked_for(rng, tmp_path):
    picture = two_frames(rng)
    expected, error = kt9conv_save(picture, tmp_path, "--frame", "2")
    assert expected is not None, error
    assert kt9.convert(picture, frame=2) == expected
    assert kt9.convert(picture, frame=2) != kt9.convert(picture)


@pytest.mark.parametrize("make", [case[1] for case in PICTURES], ids=[case[0] for case in PICTURES])
def test_to_png_gives_the_bytes_kt9conv_shows(make, rng, tmp_path):
    file = tmp_path / "picture.kt9"
    file.write_bytes(kt9.convert(make(rng), colours=16))
    png = tmp_path / "shown.png"
    result = kt9conv("show", file, "--png", png)
    assert result.returncode == 0, result.stderr.decode()
    expected = png.read_bytes()
    assert kt9.to_png(file.read_bytes()) == expected
    assert kt9.to_png(file) == expected
    with open(file, "rb") as opened:
        assert kt9.to_png(opened) == expected


@pytest.mark.parametrize("path", SAMPLE_FILES, ids=[path.name for path in SAMPLE_FILES])
def test_to_png_of_the_samples(path, tmp_path):
    png = tmp_path / "shown.png"
    result = kt9conv("show", path, "--png", png)
    assert result.returncode == 0, result.stderr.decode()
    assert kt9.to_png(path.read_bytes()) == png.read_bytes()


def test_convert_refuses_what_kt9conv_refuses(tmp_path):
    not_a_picture = b"plain text, no picture"
    _, error = kt9conv_save(not_a_picture, tmp_path)
    with pytest.raises(ValueError) as refused:
        kt9.convert(not_a_picture)
    assert str(refused.value) in error
    with pytest.raises(ValueError, match="2 to 256"):
        kt9.convert(not_a_picture, colours=1)
    with pytest.raises(TypeError, match="bytes of a picture file"):
        kt9.convert("picture.png")
    with pytest.raises(kt9.Error, match="not a KT9 file"):
        kt9.to_png(not_a_picture)


# A script that converts damaged JPEG XL on a thread (libjxl's trace lines of
# each failure are kept from standard error while it decodes) and meanwhile
# forks children that write a line to standard error a little later, when
# the filter they were forked in may be gone: each child's line comes
# through, and no trace does.
FORKED_WHILE_DECODING = textwrap.dedent("""
    import os, sys, threading, time
    import kt9
    damaged = [open(path, "rb").read() for path in sys.argv[1:]]
    done = time.monotonic() + 1.5
    def convert_all():
        while time.monotonic() < done:
            for picture in damaged:
                try:
                    kt9.convert(picture)
                except ValueError:
                    pass
    thread = threading.Thread(target=convert_all)
    thread.start()
    children = 0
    while time.monotonic() < done:
        pid = os.fork()
        if pid == 0:
            time.sleep(0.01)
            os.write(2, b"child %d\\n" % children)
            os._exit(0)
        assert os.waitpid(pid, 0)[1] == 0
        children += 1
    thread.join()
    print(children)
""")


def test_children_forked_while_a_jpeg_xl_decodes_keep_their_standard_error(tmp_path):
    noise = np.random.default_rng(5).integers(0, 256, (16, 24, 3), np.uint8)
    Image.fromarray(noise).save(tmp_path / "a.png")
    # libvips's own command, run without the sanitizer's runtime that a
    # sanitized build preloads into these tests (vips waits for ever under it).
    made = subprocess.run(["/usr/bin/env", "-u", "VIPSHOME", "-u", "LD_PRELOAD", "/usr/bin/vips",
                           "copy", tmp_path / "a.png", tmp_path / "a.jxl"],
                          capture_output=True, timeout=60)
    assert made.returncode == 0, made.stderr.decode()
    whole = (tmp_path / "a.jxl").read_bytes()
    damaged = []
    for at in range(2, 40, 3):
        path = tmp_path / f"{at}.jxl"
        path.write_bytes(whole[:at] + bytes([whole[at] ^ 0x80]) + whole[at + 1:])
        damaged.append(path)
    result = subprocess.run([sys.executable, "-c", FORKED_WHILE_DECODING, *damaged],
                            capture_output=True, timeout=60)
    assert result.returncode == 0, result.stderr.decode()
    children = int(result.stdout)
    assert children > 0
    assert sorted(result.stderr.decode().splitlines()) == sorted(f"child {i}" for i in range(children))
