"""cmake --install puts the package in the interpreter's site folder under the prefix:
under the default prefix, one on the interpreter's own path."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import SAMPLES, kt9conv

CHECK = """
import sys
import kt9, kt9.pillow
from PIL import Image
site = sys.argv[1]
assert kt9.__file__.startswith(site) and kt9._kt9.__file__.startswith(site), kt9._kt9.__file__
with Image.open(sys.argv[2]) as image:
    image.load()
print(image.size, kt9.load(sys.argv[2]).bits)
# convert through the installed import modules, never the build tree's.
with open(sys.argv[3], "rb") as picture, open(sys.argv[4], "rb") as expected:
    assert kt9.convert(picture.read(), colours=8) == expected.read()
"""


CMAKE = os.environ["CMAKE_COMMAND"]


def run(*command, environment=None):
    result = subprocess.run([str(part) for part in command], capture_output=True, text=True, env=environment)
    assert result.returncode == 0, result.stdout + result.stderr


def check_installed(site, tmp_path):
    """The package in the site folder imports and loads from there."""
    assert sorted(p.name.split(".")[0] for p in (site / "kt9").iterdir()) == ["__init__", "_kt9", "pillow"]
    environment = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    environment["PYTHONPATH"] = str(site)
    picture, expected = tmp_path / "picture.png", tmp_path / "kt9conv.kt9"
    shown = kt9conv("show", SAMPLES / "picture.kt9", "--png", picture)
    assert shown.returncode == 0, shown.stderr.decode()
    saved = kt9conv("save", expected, "--picture", picture, "--colours", "8")
    assert saved.returncode == 0, saved.stderr.decode()
    result = subprocess.run([sys.executable, "-c", CHECK, str(site), str(SAMPLES / "picture.kt9"), str(picture), str(expected)],
                            capture_output=True, text=True, env=environment, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "(96, 64) 4"


def site_under(prefix):
    return prefix / os.environ["KT9_PYTHON_INSTALL_DIR"]


def test_the_installed_package_imports_and_loads(tmp_path):
    prefix = tmp_path / "prefix"
    run(CMAKE, "--install", os.environ["KT9_BUILD_DIR"], "--prefix", prefix)
    check_installed(site_under(prefix), tmp_path)


def test_on_shared_libraries_the_installed_package_finds_them(tmp_path):
    build, prefix = tmp_path / "build", tmp_path / "prefix"
    run(CMAKE, "-S", os.environ["KT9_SOURCE_DIR"], "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_SHARED_LIBS=ON",
        f"-DCMAKE_CXX_COMPILER={os.environ['CXX']}", "-DKT9_BUILD_TESTS=OFF", "-DKT9_BUILD_BENCH=OFF")
    run(CMAKE, "--build", build, "--parallel", "4")
    run(CMAKE, "--install", build, "--prefix", prefix)
    check_installed(site_under(prefix), tmp_path)


def test_the_default_prefix_is_where_the_interpreter_looks(tmp_path):
    # Staged with DESTDIR: the install's own paths, none of them written.
    prefix = Path(os.environ["KT9_INSTALL_PREFIX"])
    if prefix != Path("/usr/local"):
        pytest.skip(f"the build is configured for {prefix}, not the default prefix")
    root = tmp_path / "root"
    run(CMAKE, "--install", os.environ["KT9_BUILD_DIR"], environment={**os.environ, "DESTDIR": str(root)})
    environment = {key: value for key, value in os.environ.items() if not key.startswith("PYTHON")}
    result = subprocess.run([sys.executable, "-c", "import sys; print('\\n'.join(sys.path))"],
                            capture_output=True, text=True, env=environment, check=True)
    site = site_under(prefix)
    assert str(site) in result.stdout.split("\n"), f"{site} is not on {sys.executable}'s path: {result.stdout}"
    check_installed(root / site.relative_to("/"), tmp_path)
