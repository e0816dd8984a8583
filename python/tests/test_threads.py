"""Threads: four converting at once, and the GIL released while a call works."""

import os
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import kt9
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
