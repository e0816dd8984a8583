"""Shared helpers: the real kt9conv, the bundled samples, pictures to save."""

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

KT9CONV = os.environ["KT9CONV"]
KT9DUMP = os.environ["KT9DUMP"]
SAMPLES = Path(os.environ["KT9_SAMPLES"])
SAMPLE_FILES = sorted(SAMPLES.glob("*.kt9"))
# Planes of a raw display dump, 64 KiB each.
PLANE_BYTES = 65536


def kt9conv(*args):
    """Runs kt9conv; its exit status and standard error are checked by the caller."""
    return subprocess.run([KT9CONV, *map(str, args)], capture_output=True)


def shown_png(path, folder, *options):
    """What `kt9conv show --png` writes for a file: its indices and palette."""
    png = Path(folder) / (Path(path).name + ".png")
    result = kt9conv("show", path, "--png", png, *options)
    assert result.returncode == 0, result.stderr.decode()
    with Image.open(png) as image:
        assert image.mode == "P"
        return np.asarray(image), np.asarray(image.getpalette(), np.uint8).reshape(-1, 3)


def shown_raw(path, folder, *options):
    """The display memory `kt9conv show --raw` writes: planes 0 to 3."""
    raw = Path(folder) / (Path(path).name + ".bin")
    result = kt9conv("show", path, "--raw", raw, *options)
    assert result.returncode == 0, result.stderr.decode()
    return np.frombuffer(raw.read_bytes(), np.uint8).reshape(4, PLANE_BYTES)


def random_picture(rng, height, width, bits, palette=True):
    """Random indices of a depth, and a random palette of 2**bits entries (or none)."""
    pixels = rng.integers(0, 1 << bits, (height, width), dtype=np.uint8)
    colours = rng.integers(0, 256, (1 << bits, 3), dtype=np.uint8) if palette else None
    return pixels, colours


@pytest.fixture
def rng():
    return np.random.default_rng(2024)


def dumped_header(path):
    """The fields kt9dump reports for a file: label to text, and the tags."""
    result = subprocess.run([KT9DUMP, str(path)], capture_output=True, check=True)
    fields, tags = {}, []
    for line in result.stdout.decode("latin-1").split("\r\n"):
        label, colon, value = line.partition(":")
        if not colon:
            continue
        label, value = label.strip(), value.strip()
        if label == "Tag Name":
            tags.append([value, b""])
        elif label == "Tag Data":
            tags[-1][1] = bytes(int(number) for number in value.split(","))
        else:
            fields.setdefault(label, value)  # a block's sub-header repeats the size labels
    return fields, tags
