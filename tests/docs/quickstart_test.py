#!/usr/bin/env python3
"""Runs the README's quick starts as a user would paste them.

The build tree is installed into a temporary prefix, whose programs, Python
package, pkg-config file and registered viewer module are put where a shell
finds them. Each subsection of the README's "Quick start" section then runs
in a folder of its own holding a copy of the samples, its fenced blocks in
order as one bash script: ```sh blocks as they stand, ```python blocks through
python3, and a block whose info string names a file after its language
(```cpp load.cpp) written to that file. Other blocks are only shown.

Usage: quickstart_test.py BUILD SOURCE
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

SECTION = "## Quick start"
SECTION_TIMEOUT_SECONDS = 300
END_MARK = "KT9_QUICK_START_END"


def fail(message):
    print(message)
    sys.exit(1)


def read_subsections(readme):
    """The quick start's subsections: (title, [(info words, text), ...])."""
    lines = readme.read_text().splitlines()
    if SECTION not in lines:
        fail(f"the README has no '{SECTION}' section")
    subsections = []
    fence = None
    for line in lines[lines.index(SECTION) + 1 :]:
        if fence is None and line.startswith("## "):
            break
        if fence is None and line.startswith("### "):
            subsections.append((line[4:], []))
        elif fence is None and line.startswith("```"):
            fence = (line[3:].split(), [])
        elif fence is not None and line.startswith("```"):
            if subsections:
                subsections[-1][1].append((fence[0], "\n".join(fence[1])))
            fence = None
        elif fence is not None:
            fence[1].append(line)
    if fence is not None:
        fail("a block of the quick start is not closed")
    return subsections


def script_of(blocks):
    """The bash script of a subsection's blocks, or None when none runs."""
    parts = []
    runs = False
    for words, text in blocks:
        language = words[0] if words else ""
        if END_MARK in text:
            fail(f"a block holds {END_MARK}")
        if len(words) == 2:
            parts.append(f"cat > {words[1]} <<'{END_MARK}'\n{text}\n{END_MARK}")
        elif language == "sh":
            parts.append(text)
            runs = True
        elif language == "python":
            parts.append(f"python3 - <<'{END_MARK}'\n{text}\n{END_MARK}")
            runs = True
    return "\n".join(parts) if runs else None


def find_one(prefix, pattern):
    found = sorted(prefix.glob(pattern))
    if len(found) != 1:
        fail(f"{len(found)} matches of {pattern} under the installed prefix")
    return found[0]


def magick_coders():
    """MagickCore's own coders folder, as ImageMagick names it."""
    listed = subprocess.run(["identify", "-list", "configure"], check=True, stdout=subprocess.PIPE,
                            text=True).stdout
    for line in listed.splitlines():
        if line.startswith("CODER_PATH"):
            return line.split(None, 1)[1]
    fail("identify -list configure names no CODER_PATH")


def install(build, work):
    """Installs the build into work/prefix; the environment that finds it."""
    prefix = work / "prefix"
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)
    # python3 is the interpreter running this test, which holds the packages
    # the module needs, as on a system whose python3 is that one.
    shims = work / "bin"
    shims.mkdir()
    (shims / "python3").symlink_to(sys.executable)
    environment = dict(os.environ)
    environment.update(
        PATH=f"{prefix / 'bin'}:{shims}:{environment.get('PATH', '/usr/bin:/bin')}",
        PYTHONPATH=str(find_one(prefix, "lib*/**/kt9/__init__.py").parent.parent),
        PKG_CONFIG_PATH=str(find_one(prefix, "lib*/**/pkgconfig/kt9.pc").parent),
        CMAKE_PREFIX_PATH=str(prefix),
        # The viewer module registered as a desktop's would be, in a cache of
        # the test's own: gdk-pixbuf picks a file's module by its MIME type.
        GDK_PIXBUF_MODULE_FILE=str(work / "loaders.cache"),
        XDG_DATA_HOME=str(prefix / "share"),
        XDG_DATA_DIRS=f"{prefix / 'share'}:/usr/share",
        XDG_CACHE_HOME=str(work / "cache"),
        # The installed ImageMagick coder before MagickCore's own, and its
        # magic entry, as registered for that prefix.
        MAGICK_CODER_MODULE_PATH=f"{find_one(prefix, 'lib*/**/coders/kt9.la').parent}:{magick_coders()}",
        MAGICK_CONFIGURE_PATH=str(find_one(prefix, "share/ImageMagick-*/magic.xml").parent),
    )
    subprocess.run(["kt9-register-desktop"], env=environment, check=True, stdout=subprocess.DEVNULL)
    return environment


def main():
    build, source = (pathlib.Path(argument).resolve() for argument in sys.argv[1:3])
    subsections = read_subsections(source / "README.md")
    if not subsections:
        fail(f"the '{SECTION}' section has no subsections")
    with tempfile.TemporaryDirectory() as temporary:
        work = pathlib.Path(temporary)
        environment = install(build, work)
        for number, (title, blocks) in enumerate(subsections):
            script = script_of(blocks)
            if script is None:
                fail(f"the quick start '{title}' has no block to run")
            folder = work / f"quick-start-{number}"
            (folder / "samples").mkdir(parents=True)
            for sample in (source / "samples").glob("*.kt9"):
                shutil.copy(sample, folder / "samples")
            run = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=folder, env=environment,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 timeout=SECTION_TIMEOUT_SECONDS)
            if run.returncode != 0:
                fail(f"the quick start '{title}' failed (exit status {run.returncode}):\n"
                     f"--- script\n{script}\n--- output\n{run.stdout}")
            print(f"quick start '{title}': ran")


if __name__ == "__main__":
    main()
