#!/usr/bin/env python3
"""kt9.load from Python beside the host API's own kt9::load, in one run.

Both load the same 320 x 200, 8-bit file (a synthetic picture of gradients and
noise, saved by kt9.save) and are timed alike: the median over rounds of the
mean time of one load. The C++ side is kt9_load_bench, built with the Python
module.

    PYTHONPATH=build/default/python python3 bench/python_bench.py build/default/python/kt9_load_bench
"""

import argparse
import os
import statistics
import subprocess
import tempfile
import time

import numpy as np

import kt9

WIDTH, HEIGHT = 320, 200


def make_picture():
    """Smooth areas with a little noise, as a scanned or drawn picture has."""
    rng = np.random.default_rng(9)
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    pixels = ((x // 4 + y // 8) % 256).astype(np.uint8)
    noisy = rng.random((HEIGHT, WIDTH)) < 0.1
    pixels[noisy] = rng.integers(0, 256, int(noisy.sum()), dtype=np.uint8)
    palette = rng.integers(0, 256, (256, 3), dtype=np.uint8)
    return pixels, palette


def time_python(path, loads, rounds):
    means = []
    for _ in range(rounds):
        start = time.perf_counter_ns()
        for _ in range(loads):
            kt9.load(path)
        means.append((time.perf_counter_ns() - start) / loads)
    return statistics.median(means)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("load_bench", help="the kt9_load_bench program")
    parser.add_argument("--loads", type=int, default=2000, help="loads in a round")
    parser.add_argument("--rounds", type=int, default=9, help="rounds of which the median is taken")
    parser.add_argument("--turns", type=int, default=5, help="times each is timed, in turn; the median is kept")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "picture.kt9")
        kt9.save(path, *make_picture(), bits=8)
        # In turn, so that both see the machine in the same state.
        native, python = [], []
        for _ in range(args.turns):
            run = [args.load_bench, path, str(args.loads), str(args.rounds)]
            native.append(float(subprocess.run(run, check=True, capture_output=True, text=True).stdout))
            python.append(time_python(path, args.loads, args.rounds))
        size = os.path.getsize(path)

    cpp, py = statistics.median(native), statistics.median(python)
    print(f"file: {WIDTH} x {HEIGHT} at 8 bits, {size} bytes")
    print(f"kt9::load (C++)    {cpp / 1000:8.1f} us")
    print(f"kt9.load (Python)  {py / 1000:8.1f} us")
    print(f"ratio              {py / cpp:8.2f}")


if __name__ == "__main__":
    main()
