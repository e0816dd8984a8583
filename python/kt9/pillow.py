"""KT9 for Pillow: ``import kt9.pillow`` registers the format, its ``.kt9``
extension, its signature and its MIME type, image/x-kt9.

Image.open gives a P image with the file's palette; a file without one gives
an L image at 8 bits (its standard grey ramp) and a P image with the standard
palette of its depth otherwise. The tags are in ``image.info["tags"]`` (a dict
of name to bytes) and are written back by save unless ``tags=`` is given.
A damaged KT9 header raises kt9.Error from Image.open, a bitmap that cannot
be loaded from image.load().

save writes P, L (at 8 bits without a palette, the grey ramp being that
depth's standard one) and 1 images; any other mode is made RGB and quantized
by Pillow to 256 colours, dithered (alpha is dropped). The palette written
reaches the largest index used, and the depth is the smallest that holds it
unless ``bits=`` or ``mode=`` (a display mode, 4 to 15) is given; ``planar=True``
stores the planes one after another. These are kt9.encode's options.
"""

import numpy as np
from PIL import Image, ImageFile, ImagePalette

import kt9

FORMAT = "KT9"
SIGNATURE = b"KT9"
NOT_KT9_FILE = 256  # the library's code
MIME_TYPE = "image/x-kt9"  # as the desktop's MIME database has it
MAX_BITS = 8
BLACK_WHITE = np.array([[0, 0, 0], [255, 255, 255]], np.uint8)
GREY_RAMP = np.repeat(np.arange(256, dtype=np.uint8), 3).reshape(256, 3)


def _accept(prefix):
    return prefix[: len(SIGNATURE)] == SIGNATURE


def _colours(palette, bits):
    """The colours the picture is shown in: its palette, else the standard one,
    always 2**bits of them (missing ones black). A depth the library cannot
    load fails when the image is loaded, with the library's error."""
    bits = min(max(bits, 1), MAX_BITS)
    colours = palette if len(palette) else kt9.standard_palette(bits)
    count = 1 << bits
    shown = np.zeros((count, 3), np.uint8)
    shown[: min(count, len(colours))] = colours[:count]
    return shown


class Kt9ImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "KT9 image"

    def _open(self):
        try:
            header = kt9.info(self.fp.read())
        except kt9.Error as error:
            # Pillow tells the formats apart by SyntaxError; a KT9 header
            # that is damaged is the library's error.
            if error.code == NOT_KT9_FILE:
                raise SyntaxError(str(error)) from error
            raise
        self._size = (header.width, header.height)
        self.info["tags"] = header.tags
        bits = header.pixel_bits
        if len(header.palette) == 0 and bits == MAX_BITS:
            self.mode = "L"
        else:
            self.mode = "P"
            self.palette = ImagePalette.raw("RGB", _colours(header.palette, bits).tobytes())
        self.tile = [(FORMAT, (0, 0) + self.size, 0, None)]


class Kt9Decoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer):
        picture = kt9.load(self.fd.read())
        self.set_as_raw(picture.pixels.tobytes())
        return -1, 0


def _indexed(image):
    """An image's pixels as indices, and the colours they index."""
    if image.mode == "1":
        return np.asarray(image).astype(np.uint8), BLACK_WHITE
    if image.mode == "L":
        return np.asarray(image), GREY_RAMP
    if image.mode != "P":
        rgb = image.convert("RGB")
        image = rgb.quantize(palette=rgb.quantize(256), dither=Image.Dither.FLOYDSTEINBERG)
    return np.asarray(image), np.asarray(image.getpalette("RGB"), np.uint8).reshape(-1, 3)


def _used(colours, pixels):
    """The colours up to the largest index used (missing ones black)."""
    used = int(pixels.max()) + 1 if pixels.size else 1
    palette = np.zeros((used, 3), np.uint8)
    palette[: min(used, len(colours))] = colours[:used]
    return palette


def _save(image, fp, filename):
    options = image.encoderinfo
    pixels, colours = _indexed(image)
    depth = {"bits": options.get("bits"), "mode": options.get("mode")}
    if image.mode == "L" and depth == {"bits": None, "mode": None}:
        palette = None  # at 8 bits the grey ramp is the standard palette
        depth["bits"] = MAX_BITS
    else:
        palette = _used(colours, pixels)
    tags = options.get("tags", image.info.get("tags"))
    fp.write(kt9.encode(pixels, palette, planar=options.get("planar", False), tags=tags, **depth))


Image.register_open(FORMAT, Kt9ImageFile, _accept)
Image.register_decoder(FORMAT, Kt9Decoder)
Image.register_save(FORMAT, _save)
Image.register_extension(FORMAT, ".kt9")
Image.register_mime(FORMAT, MIME_TYPE)
