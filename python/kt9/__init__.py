"""KT9 image files for Python.

    import kt9
    picture = kt9.load("in.kt9")             # or bytes, or an open file
    picture.pixels                           # (height, width) uint8 indices
    picture.palette                          # (n, 3) uint8, empty when none
    kt9.display_colours(picture)             # (2**bits, 3): the colours shown
    kt9.save("out.kt9", picture.pixels, picture.palette, tags={"AUTH": b"me"})

Failures the library reports raise kt9.Error (an OSError) with its code and
message. What the file system reports, on reading or writing, raises the
matching OSError (FileNotFoundError, IsADirectoryError, PermissionError, ...). Bad arguments
raise TypeError or ValueError. The calls release the GIL while they work, so
threads (a concurrent.futures.ThreadPoolExecutor) may load and save at once.
``import kt9.pillow`` adds the format to Pillow.
"""

from kt9._kt9 import (
    Error,
    Info,
    Picture,
    __version__,
    display_colours,
    encode,
    info,
    load,
    mode_bits,
    save,
    standard_palette,
    tag,
)

__all__ = [
    "Error",
    "Info",
    "Picture",
    "display_colours",
    "encode",
    "info",
    "load",
    "mode_bits",
    "save",
    "standard_palette",
    "tag",
]
