"""cmake --install puts the package in the interpreter's site folder under the prefix."""

import os
import subprocess
import sys

from conftest import SAMPLES

CHECK = """
import sys
import kt9, kt9.pillow
from PIL import Image
prefix = sys.argv[1]
assert kt9.__file__.startswith(prefix) and kt9._kt9.__file__.startswith(prefix), kt9._kt9.__file__
with Image.open(sys.argv[2]) as image:
    image.load()
print(image.size, kt9.load(sys.argv[2]).bits)
"""


CMAKE = os.environ["CMAKE_COMMAND"]


def run(*command):
    result = subprocess.run([str(part) for part in command], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


def check_installed(prefix, tmp_path):
    site = prefix / os.environ["KT9_PYTHON_INSTALL_DIR"]
    assert sorted(p.name.split(".")[0] for p in (site / "kt9").iterdir()) == ["__init__", "_kt9", "pillow"]
    environment = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    environment["PYTHONPATH"] = str(site)
    result = subprocess.run([sys.executable, "-c", CHECK, str(prefix), str(SAMPLES / "picture.kt9")],
                            capture_output=True, text=True, env=environment, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "(96, 64) 4"


def test_the_installed_package_imports_and_loads(tmp_path):
    prefix = tmp_path / "prefix"
    run(CMAKE, "--install", os.environ["KT9_BUILD_DIR"], "--prefix", prefix)
    check_installed(prefix, tmp_path)


def test_on_shared_libraries_the_installed_package_finds_them(tmp_path):
    build, prefix = tmp_path / "build", tmp_path / "prefix"
    run(CMAKE, "-S", os.environ["KT9_SOURCE_DIR"], "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_SHARED_LIBS=ON",
        f"-DCMAKE_CXX_COMPILER={os.environ['CXX']}", "-DKT9_BUILD_TESTS=OFF", "-DKT9_BUILD_BENCH=OFF")
    run(CMAKE, "--build", build, "--parallel", "4")
    run(CMAKE, "--install", build, "--prefix", prefix)
    check_installed(prefix, tmp_path)
