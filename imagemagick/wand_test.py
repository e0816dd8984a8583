#!/usr/bin/env python3
"""The coder through Python's Wand, a binding on MagickCore like any other.

What Wand reads is held to kt9conv's PNG of the same file, read by Pillow;
what it writes is shown again by kt9conv and its tags listed by it.

Usage: wand_test.py KT9CONV SAMPLES_DIR (with MAGICK_CODER_MODULE_PATH and
MAGICK_CONFIGURE_PATH naming the build tree's coder)
"""

import io
import pathlib
import subprocess
import sys
import tempfile

from PIL import Image as PillowImage
from wand.exceptions import CorruptImageError
from wand.image import Image


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def kt9conv_png(kt9conv, path, folder):
    png = folder / "expected.png"
    subprocess.run([kt9conv, "show", str(path), "--png", str(png)], check=True)
    with PillowImage.open(png) as image:
        return image.size, image.convert("RGB").tobytes()


def main():
    kt9conv, samples = sys.argv[1], pathlib.Path(sys.argv[2])
    with tempfile.TemporaryDirectory() as temporary:
        folder = pathlib.Path(temporary)
        sample = samples / "picture.kt9"
        with Image(filename=str(sample)) as image:
            if image.format != "KT9":
                fail(f"Wand read {sample} as {image.format}")
            got = (image.size, image.export_pixels(channel_map="RGB", storage="char"))
        size, rgb = kt9conv_png(kt9conv, sample, folder)
        if got != (size, list(rgb)):
            fail(f"Wand's pixels of {sample} differ from kt9conv's PNG")

        # An RGB picture of three colours, saved through Wand with a tag.
        picture = PillowImage.new("RGB", (12, 5), (250, 0, 0))
        picture.paste((0, 0, 250), (0, 0, 4, 5))
        picture.paste((9, 9, 9), (8, 0, 12, 5))
        png = io.BytesIO()
        picture.save(png, "PNG")
        with Image(blob=png.getvalue()) as image:
            image.format = "kt9"
            image.metadata["kt9:tag:AUTH"] = "wand"
            written = folder / "written.kt9"
            written.write_bytes(image.make_blob())
        size, rgb = kt9conv_png(kt9conv, written, folder)
        if (size, rgb) != (picture.size, picture.tobytes()):
            fail("the file Wand wrote shows other pixels in kt9conv")
        tag = subprocess.run([kt9conv, "tag", str(written), "AUTH"], check=True,
                             stdout=subprocess.PIPE).stdout
        if tag != b"wand":
            fail(f"the file Wand wrote has AUTH {tag!r}")

        cut = sample.read_bytes()[:100]
        try:
            with Image(blob=cut, format="kt9"):
                fail("Wand read a file cut short")
        except CorruptImageError as error:
            if "file ends early" not in str(error):
                fail(f"Wand's error for a file cut short: {error}")
    print("Wand reads and writes KT9")


if __name__ == "__main__":
    main()
