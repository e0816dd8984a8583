"""Threads: four converting at once, a thread pool giving what one thread
gives, and the GIL released while a call works."""

import io
import os
import subprocess
import sys
import textwrap
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from PIL import Image

import kt9
import kt9.pillow
from conftest import random_picture

THREADS = 4
ROUNDS = 40


def test_four_threads_convert_at_once(rng, tmp_path):
    pictures = [random_picture(rng, 50, 64, bits) for bits in (1, 4, 7, 8)]
    sources = []
    for i, (pixels, palette) in enumerate(pictures):
        path = tmp_path / f"source{i}.kt9"
        kt9.save(path, pixels, palette, tags={"THRD": bytes([i])})
        sources.append(path)
    start = threading.Barrier(THREADS)
    failures = []

    def convert(i):
        pixels, palette = pictures[i]
        target = tmp_path / f"target{i}.kt9"
        try:
            start.wait()
            for round in range(ROUNDS):
                picture = kt9.load(sources[i] if round % 2 == 0 else target)
                kt9.save(target, picture.pixels, picture.palette, bits=picture.bits, planar=round % 3 == 0, tags=picture.tags)
                again = kt9.load(kt9.encode(picture.pixels, picture.palette, bits=picture.bits))
                assert np.array_equal(picture.pixels, pixels) and np.array_equal(again.pixels, pixels)
                assert np.array_equal(picture.palette, palette) and picture.tags == {"THRD": bytes([i])}
        except BaseException as error:  # reported by the main thread
            failures.append((i, error))

    threads = [threading.Thread(target=convert, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


POOL_WORKERS = 8
POOL_PICTURES = 48


def every_call(folder, pixels, palette, bits, planar, i):
    """What each kt9 function gives for one picture, as bytes to compare."""
    tags = {"NOTE": f"picture {i}".encode()}
    path = folder / f"{i}.kt9"
    kt9.save(path, pixels, palette, bits=bits, planar=planar, tags=tags)
    data = kt9.encode(pixels, palette, bits=bits, planar=planar, tags=tags)
    loaded, from_bytes, from_file = kt9.load(path), kt9.load(data), kt9.load(io.BytesIO(data))
    info = kt9.info(path)
    with Image.open(path) as image:
        shown = image.convert("RGB").tobytes()
        image.save(folder / f"{i}.png")
    with Image.open(folder / f"{i}.png") as png:
        png.save(folder / f"{i}-again.kt9")
    return {
        "file": path.read_bytes(),
        "encoded": data,
        "pixels": [picture.pixels.tobytes() for picture in (loaded, from_bytes, from_file)],
        "colours": kt9.display_colours(loaded).tobytes(),
        "header": (info.width, info.height, info.pixel_bits, info.planar, info.tags),
        "tag": kt9.tag(path, "NOTE"),
        "shown": shown,
        "again": kt9.load(folder / f"{i}-again.kt9").pixels.tobytes(),
        # Its colours converted: reduced to 16 or fewer, every other one resampled too.
        "converted": kt9.encode(np.frombuffer(shown, np.uint8).reshape(pixels.shape + (3,)), colours=1 << min(bits, 4), fit=(24, 16) if i % 2 else True),
    }


def test_a_thread_pool_gives_what_one_thread_gives(rng, tmp_path):
    cases = []
    for i in range(POOL_PICTURES):
        bits = 1 + i % 8
        planar = i % 3 == 0 and bits <= 4
        pixels, palette = random_picture(rng, 20 + i, 32 + 8 * (i % 5), bits, palette=i % 4 != 0)
        cases.append((pixels, palette, bits, planar, i))
    (tmp_path / "one").mkdir()
    (tmp_path / "pool").mkdir()
    alone = [every_call(tmp_path / "one", *case) for case in cases]
    with ThreadPoolExecutor(max_workers=POOL_WORKERS) as pool:
        pooled = list(pool.map(lambda case: every_call(tmp_path / "pool", *case), cases))
    assert pooled == alone
    for (pixels, *_), result in zip(cases, pooled):
        assert result["pixels"] == [pixels.tobytes()] * 3


# A load from a FIFO waits in the call until a writer opens it, and a save to
# one until a reader does. The other end is the main thread: it only runs if
# the call let go of the GIL. Run in a child so that a call that holds it
# shows as a timeout here, not as a hung test run. Whatever the main thread
# asks of the library comes first: the waiting call holds the library's lock.
FIFO_SCRIPT = textwrap.dedent(
    """
    import sys, threading
    import numpy as np
    import kt9

    fifo, call = sys.argv[1:]
    pixels = np.arange(64, dtype=np.uint8).reshape(4, 16)
    data = kt9.encode(pixels, None)
    results = {}
    if call == "load":
        waiting = threading.Thread(target=lambda: results.update(got=kt9.load(fifo).pixels.tobytes()))
        expected = pixels.tobytes()
    else:
        waiting = threading.Thread(target=lambda: kt9.save(fifo, pixels, None))
        expected = data
    waiting.start()
    if call == "load":
        with open(fifo, "wb") as writer:
            writer.write(data)
    else:
        with open(fifo, "rb") as reader:
            results["got"] = reader.read()
    waiting.join()
    assert results["got"] == expected, "the other end got something else"
    print("released")
    """
)


@pytest.mark.parametrize("call", ["load", "save"])
def test_calls_release_the_gil_while_they_wait(call, tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    result = subprocess.run([sys.executable, "-c", FIFO_SCRIPT, str(fifo), call], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "released"
    assert fifo.is_fifo()
