"""Threads: four converting at once, and the GIL released while a call works."""

import os
import subprocess
import sys
import textwrap
import threading

import numpy as np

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


# A load from a FIFO waits in the call until a writer opens it. The writer is
# the main thread: it only runs if the call let go of the GIL. Run in a child
# so that a call that holds it shows as a timeout here, not as a hung test run.
FIFO_SCRIPT = textwrap.dedent(
    """
    import sys, threading
    import numpy as np
    import kt9

    fifo = sys.argv[1]
    pixels = np.arange(64, dtype=np.uint8).reshape(4, 16)
    data = kt9.encode(pixels, None)  # before: the loader holds the library while it waits
    results = {}
    loader = threading.Thread(target=lambda: results.update(loaded=kt9.load(fifo).pixels))
    loader.start()
    with open(fifo, "wb") as writer:
        writer.write(data)
    loader.join()
    assert (results["loaded"] == pixels).all(), "the load gave other pixels"
    print("released")
    """
)


def test_calls_release_the_gil_while_they_wait(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    result = subprocess.run([sys.executable, "-c", FIFO_SCRIPT, str(fifo)], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "released"
