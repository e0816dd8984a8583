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
depth's standard one) and 1 images as they are, where the depth holds their
indices and none of the conversion's own options below is given. Every
other image (RGB, RGBA, LA, a transparent palette entry,
indices beyond the depth, any other mode) is made into a picture by
kt9.from_rgb as kt9conv save --picture makes one from the same pixels, byte
for byte: transparency laid on ``background=`` (white by default; a colour
as Pillow names them, or an (r, g, b) tuple), the mode and depth chosen from
its colours and size unless ``mode=`` (a display mode, 4 to 15) is given,
resampled to the largest size of its shape the mode holds (``fit=False``: its
own size only; ``fit=(width, height)``: within that box; ``aspect="display"``),
its colours kept where they fit, else reduced by libimagequant to at most
``colours=`` (``speed=``, ``dither=``, ``standard_palette=``), kt9conv's
options of the same names. ``bits=`` reduces to 2**bits colours and stores
that depth; ``planar=True`` stores the planes one after another.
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
DEFAULT_SPEED = 4  # kt9.from_rgb's, kt9conv's
# Options of the conversion alone: any of them makes every image converted.
CONVERSION_OPTIONS = ("colours", "fit", "aspect", "dither", "speed", "standard_palette")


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


def _background(background):
    """A colour as Pillow names them, or an (r, g, b) tuple, as (r, g, b)."""
    colour = ImageColor.getrgb(background) if isinstance(background, str) else tuple(background)
    return colour[:3]


def _as_they_are(image, count):
    """The pixels of a 1, L or P image without transparency whose indices
    are below count, and the colours they index; None for every other image."""
    if image.mode not in ("1", "L", "P") or "transparency" in image.info:
        return None
    pixels = np.asarray(image).astype(np.uint8)
    if pixels.size != 0 and int(pixels.max()) >= count:
        return None
    if image.mode == "1":
        return pixels, BLACK_WHITE
    if image.mode == "L":
        return pixels, GREY_RAMP
    return pixels, np.asarray(image.getpalette("RGB"), np.uint8).reshape(-1, 3)


def _samples(image):
    """The image's samples as kt9.from_rgb takes them: grey (height, width),
    grey and alpha, RGB or RGBA (height, width, samples)."""
    if image.mode == "L" and "transparency" not in image.info:
        return np.asarray(image)
    if image.mode in ("LA", "La"):
        return np.asarray(image.convert("LA"))
    transparent = image.mode in ALPHA_MODES or "transparency" in image.info
    return np.asarray(image.convert("RGBA" if transparent else "RGB"))


def _used(colours, pixels):
    """The colours up to the largest index used (missing ones black)."""
    used = int(pixels.max()) + 1 if pixels.size else 1
    palette = np.zeros((used, 3), np.uint8)
    palette[: min(used, len(colours))] = colours[:used]
    return palette


def _save(image, fp, filename):
    options = image.encoderinfo
    mode, bits = options.get("mode"), options.get("bits")
    planar = options.get("planar", False)
    tags = options.get("tags", image.info.get("tags"))
    colours = options.get("colours")
    depth = bits if mode is None else kt9.mode_bits(mode)
    converted = any(name in options for name in CONVERSION_OPTIONS)
    indexed = None if converted else _as_they_are(image, 1 << (depth or MAX_BITS))
    if indexed is not None:
        pixels, entries = indexed
        if image.mode == "L" and (bits, mode) == (None, None):
            palette = None  # at 8 bits the grey ramp is the standard palette
            bits = MAX_BITS
        else:
            palette = _used(entries, pixels)
        fp.write(kt9.encode(pixels, palette, planar=planar, tags=tags, bits=bits, mode=mode))
        return
    if bits is not None:
        colours = min(colours or 1 << bits, 1 << bits)
    picture = kt9.from_rgb(
        _samples(image),
        colours=colours,
        mode=mode,
        planar=planar,
        fit=options.get("fit", True),
        aspect=options.get("aspect", "square"),
        background=_background(options.get("background", BACKGROUND)),
        dither=options.get("dither", True),
        speed=options.get("speed", DEFAULT_SPEED),
        standard_palette=options.get("standard_palette", False),
    )
    bits = bits or picture.bits
    palette = picture.palette[: 1 << bits]  # as loaded, padded to the depth kt9conv chose
    fp.write(kt9.encode(picture.pixels, palette, bits=bits, mode=mode, planar=picture.planar, tags=tags))


Image.register_open(FORMAT, Kt9ImageFile, _accept)
Image.register_decoder(FORMAT, Kt9Decoder)
Image.register_save(FORMAT, _save)
Image.register_extension(FORMAT, ".kt9")
Image.register_mime(FORMAT, MIME_TYPE)
