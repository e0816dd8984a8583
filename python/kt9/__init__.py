"""KT9 image files for Python.

    import kt9
    picture = kt9.load("in.kt9")             # or bytes, or an open file
    picture.pixels                           # (height, width) uint8 indices
    picture.palette                          # (n, 3) uint8, empty when none
    kt9.display_colours(picture)             # (2**bits, 3): the colours shown
    kt9.save("out.kt9", picture.pixels, picture.palette, tags={"AUTH": b"me"})
    kt9.save("photo.kt9", rgb)               # (height, width, 3 or 4) uint8 colours
    kt9.from_rgb(rgb, colours=16)            # the Picture kt9conv would make of them
    kt9.convert(png_bytes, colours=16)       # a PNG, JPEG, ... file's bytes to KT9 bytes
    kt9.to_png(kt9_bytes)                    # and back to a PNG's, as kt9conv shows it

Failures the library reports raise kt9.Error (an OSError) with its code and
message. What the file system reports, on reading or writing, raises the
matching OSError (FileNotFoundError, IsADirectoryError, PermissionError, ...). Bad arguments
raise TypeError or ValueError. The calls release the GIL while they work, so
threads (a concurrent.futures.ThreadPoolExecutor) may load and save at once.
The functions and Picture pickle, so they travel to other processes (a
Dask cluster's workers). ``import kt9.pillow`` adds the format to Pillow.
"""

import functools

from kt9 import _kt9
from kt9._kt9 import Error, Info, Picture, __version__


def _named_here(function):
    """The extension's function as one of this package's, kt9.NAME.

    pickle and cloudpickle send a function as its module and name, for the
    other process to import; the extension's own functions cannot be sent so,
    these can (to the workers of a cluster, say).
    """

    @functools.wraps(function)
    def call(*args, **kwargs):
        return function(*args, **kwargs)

    call.__module__ = __name__
    call.__qualname__ = function.__name__  # the extension's says PyCapsule.NAME
    return call


convert = _named_here(_kt9.convert)
display_colours = _named_here(_kt9.display_colours)
from_rgb = _named_here(_kt9.from_rgb)
info = _named_here(_kt9.info)
load = _named_here(_kt9.load)
mode_bits = _named_here(_kt9.mode_bits)
standard_palette = _named_here(_kt9.standard_palette)
tag = _named_here(_kt9.tag)
to_png = _named_here(_kt9.to_png)

COLOUR_DIMENSIONS = 3  # (height, width, samples)


def _converted(pixels, palette, bits, mode, planar, options):
    """For pixels of colour, the picture from_rgb makes of them; None for indices."""
    import numpy  # at the first save, as the extension imports it; import kt9 stays quick

    if numpy.ndim(pixels) != COLOUR_DIMENSIONS:
        if options:
            raise TypeError(f"{', '.join(sorted(options))}: only for pixels of colour (height, width, samples)")
        return None
    if palette is not None or bits is not None:
        raise ValueError("pixels of colour take no palette or bits: they are made into their own (colours=, mode=)")
    return from_rgb(pixels, mode=mode, planar=planar, **options)


def encode(pixels, palette=None, *, bits=None, planar=False, tags=None, mode=None, **options):
    picture = _converted(pixels, palette, bits, mode, planar, options)
    if picture is None:
        return _kt9.encode(pixels, palette, bits=bits, planar=planar, tags=tags, mode=mode)
    return _kt9.encode(picture.pixels, picture.palette, bits=picture.bits, planar=picture.planar, tags=tags)


def save(file, pixels, palette=None, *, bits=None, planar=False, tags=None, mode=None, **options):
    picture = _converted(pixels, palette, bits, mode, planar, options)
    if picture is None:
        return _kt9.save(file, pixels, palette, bits=bits, planar=planar, tags=tags, mode=mode)
    return _kt9.save(file, picture.pixels, picture.palette, bits=picture.bits, planar=picture.planar, tags=tags)


encode.__doc__ = _kt9.encode.__doc__ + (
    "\n\nPixels of colour, (height, width, samples), are made into a picture by from_rgb,"
    "\nwhich takes the keywords after mode and planar (colours=, fit=, background=, ...).")
save.__doc__ = _kt9.save.__doc__ + (
    "\n\nPixels of colour, (height, width, samples), are made into a picture by from_rgb,"
    "\nwhich takes the keywords after mode and planar (colours=, fit=, background=, ...):"
    "\nthe file is the one kt9conv save --picture writes from the same pixels.")

__all__ = [
    "Error",
    "Info",
    "Picture",
    "convert",
    "display_colours",
    "encode",
    "from_rgb",
    "info",
    "load",
    "mode_bits",
    "save",
    "standard_palette",
    "tag",
    "to_png",
]
