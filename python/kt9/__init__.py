"""KT9 image files for Python.

    import kt9
    picture = kt9.load("in.kt9")             # or kt9.load(data) for bytes
    picture.pixels                           # (height, width) uint8 indices
    picture.palette                          # (n, 3) uint8, empty when none
    kt9.save("out.kt9", picture.pixels, picture.palette, tags={"AUTH": b"me"})

Failures the library reports raise kt9.Error (an OSError) with its code and
message; a file it cannot open to read raises one that is also a
FileNotFoundError or PermissionError (kt9.FileNotFound, kt9.PathNotFound,
kt9.AccessDenied). What the file system reports on writing raises the
matching OSError (FileNotFoundError, IsADirectoryError, ...). Bad arguments
raise TypeError or ValueError. The calls release the GIL while they work, so threads may load
and save at once. ``import kt9.pillow`` adds the format to Pillow.
"""

from kt9._kt9 import (
    AccessDenied,
    Error,
    FileNotFound,
    Info,
    PathNotFound,
    Picture,
    encode,
    info,
    load,
    save,
    standard_palette,
    tag,
)

__all__ = [
    "AccessDenied",
    "Error",
    "FileNotFound",
    "Info",
    "PathNotFound",
    "Picture",
    "encode",
    "info",
    "load",
    "save",
    "standard_palette",
    "tag",
]
