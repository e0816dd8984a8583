"""The package travels: its functions pickle by name and a Picture by its
fields, so that another process (a cluster's worker) can call them and send
the pictures back whole."""

import concurrent.futures
import multiprocessing
import pickle

import numpy as np
import pytest

import kt9
from conftest import SAMPLE_FILES, SAMPLES, kt9conv

FUNCTIONS = [name for name in kt9.__all__ if callable(getattr(kt9, name)) and not isinstance(getattr(kt9, name), type)]
try:
    import cloudpickle  # what Dask sends functions with
except ImportError:
    cloudpickle = None
NO_CLOUDPICKLE = pytest.mark.skipif(cloudpickle is None, reason="cloudpickle (python3-cloudpickle) is not installed")
# The samples load takes whole (blocks.kt9 passes the pixel limit on purpose).
LOADED = [path for path in SAMPLE_FILES if path.name != "blocks.kt9"]
PICKLERS = [pytest.param(pickle, id="pickle"), pytest.param(cloudpickle, id="cloudpickle", marks=NO_CLOUDPICKLE)]


def assert_same_picture(got, expected):
    for field in ("width", "height", "bits", "planar", "palette_kind", "text", "tags", "physical_size"):
        assert getattr(got, field) == getattr(expected, field), field
    for field in ("pixels", "cells", "palette"):
        if getattr(expected, field) is None:
            assert getattr(got, field) is None, field
        else:
            assert getattr(got, field).dtype == np.uint8
            np.testing.assert_array_equal(getattr(got, field), getattr(expected, field), err_msg=field)


@pytest.mark.parametrize("pickler", PICKLERS)
@pytest.mark.parametrize("name", FUNCTIONS)
def test_functions_pickle_by_name(pickler, name):
    function = getattr(kt9, name)
    assert pickler.loads(pickler.dumps(function)) is function
    assert function.__module__ == "kt9" and function.__qualname__ == name


@pytest.mark.parametrize("pickler", PICKLERS)
@pytest.mark.parametrize("path,text", [(path, False) for path in LOADED] + [(SAMPLES / "text.kt9", True)],
                         ids=[path.name for path in LOADED] + ["as-text"])
def test_a_picture_pickles_whole(path, text, pickler):
    picture = kt9.load(path, text=text)
    for protocol in (2, pickle.HIGHEST_PROTOCOL):
        assert_same_picture(pickler.loads(pickler.dumps(picture, protocol)), picture)


def test_a_tagged_picture_pickles_with_its_tags():
    picture = kt9.load(kt9.encode(np.eye(8, dtype=np.uint8), tags={"AUTH": b"me", "NOTE": b"\x00"}))
    back = pickle.loads(pickle.dumps(picture))
    assert back.tags == {"AUTH": b"me", "NOTE": b"\x00"}
    assert repr(back) == repr(picture)


def test_a_damaged_state_is_refused():
    picture = kt9.load(LOADED[0])
    state = picture.__getstate__()
    with pytest.raises(ValueError, match="11 fields"):
        type(picture).__new__(type(picture)).__setstate__(state[:-1])


def test_an_error_pickles_with_its_code():
    with pytest.raises(kt9.Error) as raised:
        kt9.load(b"not a kt9 file")
    back = pickle.loads(pickle.dumps(raised.value))
    assert type(back) is kt9.Error
    assert (back.code, back.message, str(back)) == (raised.value.code, raised.value.message, str(raised.value))


def test_functions_called_in_another_process(tmp_path):
    """Sent to a fresh interpreter (spawn), the pickled functions run there
    and their results come back: a KT9 file as kt9conv writes it, a Picture."""
    png = tmp_path / "in.png"
    from PIL import Image

    Image.fromarray((np.add.outer(np.arange(30), np.arange(40)) * 3 % 256).astype(np.uint8)).save(png)
    result = kt9conv("save", tmp_path / "out.kt9", "--picture", png, "--colours", "16")
    assert result.returncode == 0, result.stderr.decode()
    expected = (tmp_path / "out.kt9").read_bytes()
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
        assert pool.submit(kt9.convert, png.read_bytes(), colours=16).result() == expected
        assert_same_picture(pool.submit(kt9.load, expected).result(), kt9.load(expected))
        with pytest.raises(kt9.Error, match="not a KT9 file"):
            pool.submit(kt9.load, b"not a kt9 file").result()
