#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail

packages=(g++ cmake make libgtest-dev libbenchmark-dev libtiff-dev libpng-dev libcli11-dev clang libclang-rt-14-dev pkgconf
  clang-format)
# The gdk-pixbuf loader module and the real programs its tests run: the
# thumbnailer, a GTK viewer under Xvfb with a screenshot, file, xdg-mime.
packages+=(libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin xvfb xauth gpicview x11-utils imagemagick
  shared-mime-info xdg-utils libfile-mimeinfo-perl file)
# The picture import of kt9conv (libvips with its HEIF plug-in, libimagequant,
# libjxl; gdk-pixbuf above for BMP, ICO and PNM; netpbm's programs rescale a
# test's PAM pictures), and strace, by which a test
# sees its saves flushed to disk. Its tests make pictures with libvips's and
# libheif's commands and colour-managed references with Ghostscript's ICC profiles
# and lcms's own jpgicc; the quality benchmark runs pngquant beside it. lcms
# tells which rendering intents a picture's profile holds.
packages+=(libvips-dev libvips-tools libimagequant-dev libjxl-dev netpbm libgs-common libheif-examples strace pngquant)
packages+=(liblcms2-dev liblcms2-utils)
# Its small module for small PNGs and JPEGs: libpng (above) and libjpeg-turbo,
# the decoders libvips itself uses, without libvips's hundred libraries.
packages+=(libjpeg62-turbo-dev)
# PNG writing's compression; hyperfine for the whole-run benchmarks.
packages+=(libdeflate-dev hyperfine)
# A FAT file system through FUSE, made and mounted by a test: writes where
# the file system keeps no modes.
packages+=(fusefat dosfstools)
# The Python package: pybind11 and NumPy to build it, Pillow and pytest for
# the plugin and the tests.
packages+=(pybind11-dev python3-dev python3-numpy python3-pil python3-pytest)
# Dask's scheduler and workers, for the test of the package on a cluster.
packages+=(python3-distributed)
# bench/tail_memory.sh, bench/thumbnail_memory.sh and the thumbnailer's test on
# hostile files: peak memory by /usr/bin/time; gdk_pixbuf_new_from_file
# through GObject introspection.
packages+=(time bc python3-gi gir1.2-gdkpixbuf-2.0)
# The GIMP plug-in, and GIMP to test it in batch mode and its dialog typed
# into under Xvfb.
packages+=(libgimp2.0-dev gimp xdotool)
# The ImageMagick coder: MagickCore's development files, and ImageMagick's
# programs and Python's Wand to test it in.
packages+=(libmagickcore-6.q16-dev imagemagick python3-wand)
# The Qt image-format plug-in, built for Qt 5 and Qt 6; Gwenview, which its
# test runs under Xvfb, and KIO's headers for the test of KDE's thumbnailer.
packages+=(qtbase5-dev qt6-base-dev gwenview libkf5kio-dev)
# The viewer page: emscripten builds it, Chromium runs its test, driven from
# node by puppeteer-core from npm (npm comes with some builds of nodejs).
packages+=(emscripten chromium nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
