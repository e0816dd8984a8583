#!/usr/bin/env python3
"""Small pictures on a Dask cluster of worker processes beside kt9conv's own
batch, interleaved round by round in one run:

    kt9conv save -r --picture DIR --out-dir OUT -j WORKERS
    the recipe of docs/dask.md (client.map of convert_keys over tasks of
        16 pictures, each fetching, converting and storing its pictures)
    the same in 4 tasks a worker, and in one task a picture

on PICTURES (2000) small pictures it makes (320x200 PNGs of many colours and
of 16, 64x64 RGBA icons, 200x150 JPEGs), on a LocalCluster of WORKERS (4)
processes of one thread each on 127.0.0.1, started and warmed (each worker
has imported kt9 and loaded the import module) before the rounds. ROUNDS (5)
rounds; medians. Every output is checked to be kt9conv's bytes. The work
folder is TMPDIR's (KEEP=1 keeps it); both sides flush each file before its
rename.

Usage: PYTHONPATH=build/default/python python3 bench/dask_bench.py
"""

import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import types

import numpy as np
from PIL import Image

ROOT = pathlib.Path(__file__).resolve().parent.parent
KT9CONV = os.environ.get("KT9CONV", str(ROOT / "build/default/tools/kt9conv/kt9conv"))
PICTURES = int(os.environ.get("PICTURES", "2000"))
WORKERS = int(os.environ.get("WORKERS", "4"))
ROUNDS = int(os.environ.get("ROUNDS", "5"))


def recipe():
    """docs/dask.md's dask_folder.py as a module: the functions timed are the page's."""
    text = (ROOT / "docs/dask.md").read_text()
    (block,) = re.findall(r"^```python dask_folder\.py\n(.*?)^```$", text, re.S | re.M)
    module = types.ModuleType("dask_folder")
    exec(compile(block, "dask_folder.py", "exec"), module.__dict__)
    return module


def make_pictures(folder):
    rng = np.random.default_rng(2000)
    y, x = np.mgrid[0:200, 0:320]
    ramp = np.stack([x * 255 // 320, y * 255 // 200, (x + y) * 127 // 520], axis=-1)
    for n in range(PICTURES):
        kind, shifted = n % 4, np.roll(ramp, n, axis=1)
        if kind == 0:
            pixels = (shifted + rng.integers(0, 32, shifted.shape)).clip(0, 255).astype(np.uint8)
            Image.fromarray(pixels).save(folder / f"p{n:04d}.png")
        elif kind == 1:
            Image.fromarray(shifted.astype(np.uint8)).quantize(16).convert("RGB").save(folder / f"p{n:04d}.png")
        elif kind == 2:
            icon = np.concatenate([shifted[:64, :64], rng.integers(0, 256, (64, 64, 1))], axis=-1)
            Image.fromarray(icon.astype(np.uint8)).save(folder / f"p{n:04d}.png")
        else:
            Image.fromarray(shifted[:150, :200].astype(np.uint8)).save(folder / f"p{n:04d}.jpg", quality=85)


def outputs(folder):
    return {path.name: path.read_bytes() for path in folder.iterdir()}


def main():
    from dask.distributed import Client, LocalCluster

    os.environ.setdefault("OMP_NUM_THREADS", "1")  # as kt9conv's batch reduces each picture on one thread
    dask_folder = recipe()
    work = pathlib.Path(tempfile.mkdtemp(prefix="kt9-dask-"))
    try:
        source = work / "in"
        source.mkdir()
        make_pictures(source)
        names = sorted(path.name for path in source.iterdir())
        reference = work / "reference"
        subprocess.run([KT9CONV, "save", "-r", "--picture", source, "--out-dir", reference], check=True,
                       capture_output=True)
        expected = outputs(reference)

        write_whole = dask_folder.write_whole

        def fetch(name):
            return (source / name).read_bytes()

        def store_in(target):
            def store(name, data):
                write_whole(target / (pathlib.Path(name).stem + ".kt9"), data)
            return store

        with LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None) as cluster, Client(cluster) as client:
            def in_tasks(size):
                def run(target):
                    client.gather(client.map(dask_folder.convert_keys, dask_folder.in_chunks(names, size),
                                             fetch=fetch, store=store_in(target), pure=False))
                return run

            def batch(target):
                subprocess.run([KT9CONV, "save", "-r", "--picture", source, "--out-dir", target, "-j",
                                str(WORKERS)], check=True, capture_output=True)

            per_task = dask_folder.PICTURES_PER_TASK
            four_a_worker = -(-PICTURES // (4 * WORKERS))
            routes = [(f"`kt9conv save -r --picture DIR --out-dir OUT -j {WORKERS}`", batch),
                      (f"Dask, the recipe: `client.map` of tasks of {per_task} pictures", in_tasks(per_task)),
                      (f"Dask, 4 tasks a worker ({four_a_worker} pictures each)", in_tasks(four_a_worker)),
                      ("Dask, one task a picture", in_tasks(1))]
            # Warm: every worker has imported kt9 and loaded the import module.
            (work / "warm").mkdir()
            in_tasks(per_task)(work / "warm")
            times = {name: [] for name, _ in routes}
            for round in range(ROUNDS):
                for name, run in routes:
                    target = work / f"out-{round}-{len(times[name])}-{routes.index((name, run))}"
                    target.mkdir()
                    start = time.perf_counter()
                    run(target)
                    times[name].append(time.perf_counter() - start)
                    if outputs(target) != expected:
                        sys.exit(f"{name}: the outputs are not kt9conv's bytes")
                    shutil.rmtree(target)
        load = os.getloadavg()
        print(f"{PICTURES} pictures, {WORKERS} worker processes of one thread, {ROUNDS} rounds, medians;"
              f" load average {load[0]:.1f} at the end on {os.cpu_count()} cores; outputs identical")
        print()
        print(f"| {PICTURES} small pictures to KT9 | median | against kt9conv |")
        print("|---|---|---|")
        peer = statistics.median(times[routes[0][0]])
        for name, _ in routes:
            median = statistics.median(times[name])
            print(f"| {name} | {median:.3f} s | {median / peer:.2f}x |")
    finally:
        if os.environ.get("KEEP"):
            print(f"work: {work}", file=sys.stderr)
        else:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()
