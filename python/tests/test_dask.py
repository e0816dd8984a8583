"""The package on a Dask cluster of worker processes on the loopback: the
recipe of docs/dask.md as written, and the package's functions as tasks,
every output the bytes the real kt9conv writes of the same pictures."""

import io
import os
import re
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

import kt9
from conftest import SAMPLES, kt9conv

distributed = pytest.importorskip("distributed", reason="python3-distributed is not installed (scripts/deps.sh)")

RECIPE = SAMPLES.parent / "docs" / "dask.md"
COLOURS = "16"  # what the recipe asks for


def smooth(rng, height, width, samples):
    y, x = np.mgrid[0:height, 0:width]
    ramp = np.stack([x * 255 // width, y * 255 // height, (x + y) * 127 // (width + height)] * 2, axis=-1)
    return (ramp[..., :samples] + rng.integers(0, 24, (height, width, samples))).clip(0, 255).astype(np.uint8)


def make_pictures(folder, rng):
    """Small pictures of each kind: PNG of few and of many colours, RGBA, JPEG."""
    folder.mkdir()
    few = np.array([[0, 0, 0], [255, 0, 0], [0, 0, 255]], np.uint8)[np.add.outer(np.arange(40), np.arange(60)) // 7 % 3]
    for n in range(5):
        Image.fromarray(np.roll(few, n, axis=1)).save(folder / f"few{n}.png")
        Image.fromarray(smooth(rng, 40, 60, 3)).save(folder / f"many{n}.png")
        Image.fromarray(smooth(rng, 40, 60, 4)).save(folder / f"alpha{n}.png")
        Image.fromarray(smooth(rng, 48, 64, 3)).save(folder / f"photo{n}.jpg", quality=85)
    return sorted(folder.iterdir())


def kt9conv_out_dir(folder, out, *flags):
    """The KT9 files kt9conv writes of a folder's pictures: name to bytes."""
    result = kt9conv("save", "-r", "--picture", folder, "--out-dir", out, *flags)
    assert result.returncode == 0, result.stderr.decode()
    return {path.name: path.read_bytes() for path in out.iterdir()}


@pytest.fixture(scope="module")
def pictures(tmp_path_factory):
    folder = tmp_path_factory.mktemp("dask")
    paths = make_pictures(folder / "pictures", np.random.default_rng(34))
    return folder, paths, kt9conv_out_dir(folder / "pictures", folder / "kt9conv", "--colours", COLOURS)


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, processes=True, host="127.0.0.1", dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            yield client


def recipe_script():
    """The page's dask_folder.py, as a user would paste it."""
    blocks = re.findall(r"^```python dask_folder\.py\n(.*?)^```$", RECIPE.read_text(), re.S | re.M)
    assert len(blocks) == 1, "docs/dask.md has one dask_folder.py block"
    return blocks[0]


def test_the_recipe_converts_a_folder_as_kt9conv_does(pictures, tmp_path):
    folder, paths, expected = pictures
    script = tmp_path / "dask_folder.py"
    script.write_text(recipe_script())
    result = subprocess.run([sys.executable, script, folder / "pictures", tmp_path / "kt9"],
                            capture_output=True, timeout=240, cwd=tmp_path)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stdout.decode() == f"{len(paths)} pictures converted\n"
    assert {path.name: path.read_bytes() for path in (tmp_path / "kt9").iterdir()} == expected


def test_convert_as_tasks_gives_kt9conv_bytes(pictures, client):
    _, paths, expected = pictures
    futures = client.map(kt9.convert, [path.read_bytes() for path in paths], colours=int(COLOURS))
    assert dict(zip([path.stem + ".kt9" for path in paths], client.gather(futures))) == expected


def test_pictures_and_pngs_come_back_from_workers(pictures, client, tmp_path):
    folder, _, expected = pictures
    names = sorted(expected)
    files = [expected[name] for name in names]
    for name, picture in zip(names, client.gather(client.map(kt9.load, files))):
        local = kt9.load(expected[name])
        assert (picture.width, picture.height, picture.bits, picture.tags) == (local.width, local.height, local.bits, local.tags)
        np.testing.assert_array_equal(picture.pixels, local.pixels)
        np.testing.assert_array_equal(picture.palette, local.palette)
    shown = kt9conv("show", "-r", folder / "kt9conv", "--png", "--out-dir", tmp_path / "png")
    assert shown.returncode == 0, shown.stderr.decode()
    pngs = client.gather(client.map(kt9.to_png, files))
    assert pngs == [(tmp_path / "png" / (name[: -len(".kt9")] + ".png")).read_bytes() for name in names]


def test_a_refusal_comes_back_with_its_reason(client):
    with pytest.raises(ValueError, match="not a picture of a format kt9conv takes"):
        client.submit(kt9.convert, b"plain text, no picture").result()
    with pytest.raises(kt9.Error, match="not a KT9 file"):
        client.submit(kt9.load, b"plain text, no picture").result()
