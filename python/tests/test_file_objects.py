"""kt9.load and kt9.info on file objects, read no further than the picture
goes; kt9.save to them; display_colours, mode_bits and __version__ against
what the real tools say."""

import io
import os
import threading

import numpy as np
import pytest

import kt9
from conftest import SAMPLE_FILES, SAMPLES, kt9conv, random_picture, shown_png

FILE_ENDS_EARLY = 257
NOT_KT9_FILE = 256
# What a file object is first asked for; beyond it, the reads double.
FIRST_READ = 64 * 1024


class Counted(io.RawIOBase):
    """A file of data followed by an endless tail of one byte, read at most
    piece bytes a call (as a pipe gives them), counting what was read."""

    def __init__(self, data, tail=b"\0", piece=None):
        self.data, self.tail, self.piece, self.given = data, tail, piece, 0

    def readable(self):
        return True

    def readinto(self, buffer):
        count = len(buffer) if self.piece is None else min(len(buffer), self.piece)
        head = self.data[self.given : self.given + count]
        chunk = head + self.tail * (count - len(head))
        buffer[: len(chunk)] = chunk
        self.given += len(chunk)
        return len(chunk)


def assert_same_picture(picture, expected):
    assert (picture.width, picture.height, picture.bits, picture.planar) == (expected.width, expected.height, expected.bits, expected.planar)
    np.testing.assert_array_equal(picture.pixels, expected.pixels)
    np.testing.assert_array_equal(picture.palette, expected.palette)
    assert picture.tags == expected.tags


@pytest.mark.parametrize("path", SAMPLE_FILES, ids=lambda p: p.name)
def test_open_files_and_bytesio_load_as_paths_do(path):
    expected = kt9.load(path)
    with open(path, "rb") as file:
        assert_same_picture(kt9.load(file), expected)
    with open(path, "rb", buffering=0) as file:
        assert kt9.info(file).tags == expected.tags
    assert_same_picture(kt9.load(io.BytesIO(path.read_bytes())), expected)


def test_a_file_object_is_read_from_where_it_stands(tmp_path):
    data = (SAMPLES / "picture.kt9").read_bytes()
    stream = io.BytesIO(b"leading bytes" + data)
    stream.seek(len(b"leading bytes"))
    assert_same_picture(kt9.load(stream), kt9.load(data))


@pytest.mark.parametrize("piece", [1, 7, 128], ids=lambda n: f"{n}-byte-reads")
def test_short_reads_give_the_whole_picture(piece, rng):
    pixels, palette = random_picture(rng, 30, 50, 8)
    data = kt9.encode(pixels, palette, tags={"NOTE": b"short reads"})
    picture = kt9.load(Counted(data, piece=piece))
    np.testing.assert_array_equal(picture.pixels, pixels)
    assert kt9.info(Counted(data, piece=piece)).tags == {"NOTE": b"short reads"}


# Pictures that end well inside the first read, one that needs more (random
# pixels hardly pack, so its file is about its pixels' size), and one that
# packs to little: what is read past a picture is at most as much again, or
# at most its pixels' bytes and their change masks (the size of its lines
# stored without runs).
@pytest.mark.parametrize("height,width,flat", [(8, 16, False), (400, 640, False), (1000, 1024, True)], ids=["small", "large", "flat"])
def test_an_endless_tail_is_not_read(height, width, flat, rng):
    pixels, palette = random_picture(rng, height, width, 8)
    if flat:
        pixels[:] = pixels[0, 0]
    data = kt9.encode(pixels, palette)
    source = Counted(data, tail=b"\x7f")  # a literal packet's count, were it read as one
    picture = kt9.load(source)
    np.testing.assert_array_equal(picture.pixels, pixels)
    unpacked = len(data) + height * (width + width // 8)
    assert source.given <= max(FIRST_READ, 2 * len(data), unpacked), (source.given, len(data))
    header = Counted(data)
    assert kt9.info(header).width == width and header.given <= FIRST_READ


def test_a_picture_from_a_fifo_with_an_endless_writer(rng, tmp_path):
    pixels, palette = random_picture(rng, 300, 320, 8)
    data = kt9.encode(pixels, palette)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    written = [0]

    def write_forever():
        # Writes the picture, then zeros until the reader closes its end.
        with open(fifo, "wb") as writer:
            try:
                writer.write(data)
                while True:
                    written[0] += writer.write(bytes(FIRST_READ))
            except BrokenPipeError:
                pass

    writer = threading.Thread(target=write_forever)
    writer.start()
    with open(fifo, "rb") as reader:
        picture = kt9.load(reader)
    writer.join(timeout=60)
    assert not writer.is_alive()
    np.testing.assert_array_equal(picture.pixels, pixels)


@pytest.mark.parametrize(
    "data,code",
    [(b"", NOT_KT9_FILE), (b"GIF89a" + bytes(100), NOT_KT9_FILE), ((SAMPLES / "picture.kt9").read_bytes()[:-40], FILE_ENDS_EARLY)],
    ids=["empty", "not-kt9", "ends-early"],
)
def test_bad_file_objects_raise_the_library_error(data, code):
    with pytest.raises(kt9.Error) as raised:
        kt9.load(io.BytesIO(data))
    assert raised.value.code == code


def test_an_endless_stream_that_is_not_kt9_stops_at_once():
    source = Counted(b"", tail=b"P")
    with pytest.raises(kt9.Error) as raised:
        kt9.load(source)
    assert raised.value.code == NOT_KT9_FILE and source.given <= FIRST_READ


def test_an_open_file_names_itself_in_errors(tmp_path):
    path = tmp_path / "cut.kt9"
    path.write_bytes((SAMPLES / "picture.kt9").read_bytes()[:-40])
    with open(path, "rb") as file, pytest.raises(kt9.Error) as raised:
        kt9.load(file)
    assert raised.value.filename == str(path) and str(path) in str(raised.value)


def test_a_file_opened_as_text_is_a_type_error():
    with open(SAMPLES / "picture.kt9", encoding="latin-1") as file, pytest.raises(TypeError, match="binary"):
        kt9.load(file)


def test_save_writes_to_file_objects_and_palette_defaults_to_none(rng, tmp_path):
    pixels, _ = random_picture(rng, 6, 16, 2, palette=False)
    buffer = io.BytesIO()
    kt9.save(buffer, pixels)
    assert buffer.getvalue() == kt9.encode(pixels) == kt9.encode(pixels, None)
    path = tmp_path / "default.kt9"
    kt9.save(path, pixels)
    picture = kt9.load(path)
    assert len(picture.palette) == 0
    np.testing.assert_array_equal(picture.pixels, pixels)
    with open(path, "wb") as file:
        kt9.save(file, pixels, None, bits=4)
    assert kt9.info(path).pixel_bits == 4


@pytest.mark.parametrize("path", SAMPLE_FILES, ids=lambda p: p.name)
def test_display_colours_are_the_colours_kt9conv_shows(path, tmp_path):
    picture = kt9.load(path)
    colours = kt9.display_colours(picture)
    assert colours.shape == (1 << picture.bits, 3) and colours.dtype == np.uint8
    np.testing.assert_array_equal(kt9.display_colours(kt9.info(path)), colours)
    _, png_palette = shown_png(path, tmp_path)
    count = min(len(png_palette), len(colours))
    held = len(picture.palette) or len(kt9.standard_palette(picture.bits))
    np.testing.assert_array_equal(colours[: min(count, held)], png_palette[: min(count, held)])
    np.testing.assert_array_equal(colours[held:], 0)  # missing ones black


@pytest.mark.parametrize("bits", range(1, 9))
def test_display_colours_without_a_palette_are_the_standard_ones(bits):
    picture = kt9.load(kt9.encode(np.zeros((1, 8), np.uint8), bits=bits))
    standard = kt9.standard_palette(bits)
    colours = kt9.display_colours(picture)
    assert len(colours) == 1 << bits
    np.testing.assert_array_equal(colours[: len(standard)], standard[: 1 << bits])


def test_display_colours_of_a_text_screen_are_256():
    assert kt9.display_colours(kt9.load(SAMPLES / "text.kt9", text=True)).shape == (256, 3)


# The depth of each graphics display mode, as the display table has it.
MODE_BITS = {4: 2, 5: 1, 6: 1, 7: 1, 8: 1, 9: 2, 10: 4, 11: 4, 12: 2, 13: 4, 14: 4, 15: 8}


def test_mode_bits_are_the_display_modes_depths():
    assert {mode: kt9.mode_bits(mode) for mode in MODE_BITS} == MODE_BITS
    for mode in (3, 16):
        with pytest.raises(ValueError, match="4 to 15"):
            kt9.mode_bits(mode)


def test_the_version_is_kt9convs():
    result = kt9conv("--version")
    assert result.returncode == 0
    assert result.stdout.decode().split() == ["kt9conv", kt9.__version__]


class CountedReads(io.RawIOBase):
    """A file of data and nothing after it, counting each read() asked of it."""

    def __init__(self, data):
        self.data, self.given, self.asked = data, 0, []

    def readable(self):
        return True

    def read(self, size=-1):
        self.asked.append(size)
        piece = self.data[self.given : self.given + size]
        self.given += len(piece)
        return piece


def test_a_file_object_is_read_once_in_pieces_that_grow(rng):
    # About 300 KiB of noise: read once, 4, 4, 8, 16 and 32 KiB, then 64 KiB
    # a read, to the end and no further (a last read may find the end).
    pixels, palette = random_picture(rng, 480, 640, 8)
    data = kt9.encode(pixels, palette)
    source = CountedReads(data)
    np.testing.assert_array_equal(kt9.load(source).pixels, pixels)
    expected = [4096, 4096, 8192, 16384, 32768]
    while sum(expected) < len(data):
        expected.append(65536)
    assert source.asked[: len(expected)] == expected
    assert source.asked[len(expected) :] in ([], [65536])
    assert source.given == len(data)


def test_a_pipe_is_decoded_as_it_arrives(rng):
    # The writer sends the first half, and the rest only once the reader has
    # asked for bytes beyond it: a reader that waited for the whole file first
    # would never get it.
    pixels, palette = random_picture(rng, 400, 640, 8)
    data = kt9.encode(pixels, palette)
    half = len(data) // 2
    read_fd, write_fd = os.pipe()
    asked_beyond = threading.Event()

    class Watched(io.RawIOBase):
        def __init__(self):
            self.file, self.given, self.reads = os.fdopen(read_fd, "rb", buffering=0), 0, 0

        def readable(self):
            return True

        def read(self, size=-1):
            self.reads += 1
            if self.given >= half:
                asked_beyond.set()
            piece = self.file.read(size)
            self.given += len(piece)
            return piece

    def write():
        with os.fdopen(write_fd, "wb") as writer:
            writer.write(data[:half])
            if asked_beyond.wait(timeout=30):
                writer.write(data[half:])

    writer = threading.Thread(target=write)
    writer.start()
    source = Watched()
    picture = kt9.load(source)
    writer.join(timeout=60)
    source.file.close()
    assert asked_beyond.is_set()
    np.testing.assert_array_equal(picture.pixels, pixels)
