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


def test_the_installed_package_imports_and_loads(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run([os.environ["CMAKE_COMMAND"], "--install", os.environ["KT9_BUILD_DIR"], "--prefix", prefix],
                   check=True, capture_output=True)
    site = prefix / os.environ["KT9_PYTHON_INSTALL_DIR"]
    assert sorted(p.name.split(".")[0] for p in (site / "kt9").iterdir()) == ["__init__", "_kt9", "pillow"]
    environment = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    environment["PYTHONPATH"] = str(site)
    result = subprocess.run([sys.executable, "-c", CHECK, str(prefix), str(SAMPLES / "picture.kt9")],
                            capture_output=True, text=True, env=environment, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "(96, 64) 4"
