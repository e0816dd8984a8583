"""KT9 for Pillow: ``import kt9.pillow`` registers the format, its ``.kt9``
extension, its signature and its MIME type, image/x-kt9.

Image.open gives a P image with the file's palette; a file without one gives
an L image at 8 bits (its standard grey ramp) and a P image with the standard
palette of its depth otherwise. The tags are in ``image.info["tags"]`` (a dict
of name to bytes) and are written back by save unless ``tags=`` is given.
A damaged KT9 header raises kt9.Error from Image.open, a bitmap that cannot
be loaded from image.load(). Only the header is read to open a file, and
only as far as the bitmap goes to load it: what follows is never read whole.

save writes P, L (at 8 bits without a palette, the grey ramp being that
depth's standard one) and 1 images as they are. Transparency (RGBA, LA, PA,
a transparent palette entry) is laid on ``background=`` (white by default; a
colour as Pillow names them, or an (r, g, b) tuple), as kt9conv does. What
then has more colours than the depth holds, or is in any other mode, is made
RGB and quantized by Pillow, dithered, to the depth's colours: 2**bits, that
of ``mode=`` (a display mode, 4 to 15), else 256. The palette written reaches
the largest index used, and the depth is the smallest that holds it unless
``bits=`` or ``mode=`` is given; ``planar=True`` stores the planes one after
another. These are kt9.encode's options.
"""

import numpy as np
from PIL import Image, ImageColor, ImageFile, ImagePalette

import kt9

FORMAT = "KT9"
SIGNATURE = b"KT9"
NOT_KT9_FILE = 256  # the library's code
MIME_TYPE = "image/x-kt9"  # as the desktop's MIME database has it
MAX_BITS = 8
BLACK_WHITE = np.array([[0, 0, 0], [255, 255, 255]], np.uint8)
GREY_RAMP = np.repeat(np.arange(256, dtype=np.uint8), 3).reshape(256, 3)
BACKGROUND = "white"  # as kt9conv's --background
ALPHA_MODES = {"RGBA", "RGBa", "LA", "La", "PA"}
OPAQUE = 255


def _accept(prefix):
    return prefix[: len(SIGNATURE)] == SIGNATURE


class Kt9ImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "KT9 image"

    def _open(self):
        try:
            header = kt9.info(self.fp)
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
            self.palette = ImagePalette.raw("RGB", kt9.display_colours(header).tobytes())
        self.tile = [(FORMAT, (0, 0) + self.size, 0, None)]


class Kt9Decoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer):
        picture = kt9.load(self.fd)
        self.set_as_raw(picture.pixels.tobytes())
        return -1, 0


def _flattened(image, background):
    """An image with transparency, laid on an opaque background, as RGB."""
    colour = ImageColor.getrgb(background) if isinstance(background, str) else tuple(background)
    ground = Image.new("RGBA", image.size, colour[:3] + (OPAQUE,))
    return Image.alpha_composite(ground, image.convert("RGBA")).convert("RGB")


def _quantized(rgb, count):
    """Pillow's quantization of an RGB image to at most count colours,
    dithered over its own adaptive palette. The palette is given exactly the
    colours found: the one quantize gives is padded to 256 entries, which the
    dithering would use."""
    palette = Image.new("P", (1, 1))
    palette.putpalette(rgb.quantize(count).palette.palette)
    return rgb.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG)


def _indexed(image, background, bits):
    """An image's pixels as indices below 2**bits (256 without bits), and the
    colours they index."""
    if image.mode in ALPHA_MODES or "transparency" in image.info:
        image = _flattened(image, background)
    count = 1 << (bits or MAX_BITS)
    if image.mode in ("1", "L", "P"):
        pixels = np.asarray(image).astype(np.uint8)
        if pixels.size == 0 or int(pixels.max()) < count:
            if image.mode == "1":
                return pixels, BLACK_WHITE
            if image.mode == "L":
                return pixels, GREY_RAMP
            return pixels, np.asarray(image.getpalette("RGB"), np.uint8).reshape(-1, 3)
    image = _quantized(image.convert("RGB"), count)
    return np.asarray(image), np.asarray(image.getpalette("RGB"), np.uint8).reshape(-1, 3)


def _used(colours, pixels):
    """The colours up to the largest index used (missing ones black)."""
    used = int(pixels.max()) + 1 if pixels.size else 1
    palette = np.zeros((used, 3), np.uint8)
    palette[: min(used, len(colours))] = colours[:used]
    return palette


def _save(image, fp, filename):
    options = image.encoderinfo
    depth = {"bits": options.get("bits"), "mode": options.get("mode")}
    bits = depth["bits"] if depth["mode"] is None else kt9.mode_bits(depth["mode"])
    pixels, colours = _indexed(image, options.get("background", BACKGROUND), bits)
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
