#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and checks the package as a
# host meets it: examples/ builds against it with find_package(kt9 CONFIG) and
# with pkg-config, and runs; one library is installed and pkg-config names it
# alone; only the public headers are installed, each one compiles alone against
# the prefix and none speaks of the programs' options.
# Usage: install_test.sh BUILD SOURCE CXX VERSION
set -euo pipefail
build=$1
source=$2
compiler=$3
version=$4
. "$source/tests/package/example_check.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "$*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/kt9dump" || fail "kt9dump is not installed"

cmake -S "$source/examples" -B "$work/example" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/example" >/dev/null
check_example "$work/example/kt9_example" "with find_package"

# The package has no components: asking for one fails at find_package.
mkdir "$work/component"
cat > "$work/component/CMakeLists.txt" <<'HOST'
cmake_minimum_required(VERSION 3.25)
project(component_host LANGUAGES CXX)
find_package(kt9 CONFIG REQUIRED COMPONENTS nosuch)
HOST
if cmake -S "$work/component" -B "$work/component/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1; then
    fail "find_package(kt9 COMPONENTS nosuch) succeeds"
fi

pc=$(find "$prefix" -name kt9.pc)
[ -n "$pc" ] || fail "kt9.pc is not installed"
export PKG_CONFIG_PATH=$(dirname "$pc")
libs=$(pkg-config --libs-only-l kt9 | xargs)
[ "$libs" = "-lkt9" ] || fail "pkg-config links '$libs', not -lkt9 alone"
libdir=$(dirname "$pc")/..
archives=$(cd "$libdir" && find . -maxdepth 1 -name 'lib*.a' | sed 's|^\./||' | sort | xargs)
[ "$archives" = "libkt9.a libkt9_convert.a" ] || fail "the libraries installed are '$archives', not libkt9.a and libkt9_convert.a"
# shellcheck disable=SC2046
"$compiler" -std=c++20 -o "$work/pc_example" "$source/examples/host.cpp" $(pkg-config --cflags --libs kt9)
check_example "$work/pc_example" "with pkg-config"

# A host of the picture conversion, through kt9-convert.pc: four pixels of
# two colours make a 1-bit picture of those two colours.
cat > "$work/convert_host.cpp" <<'HOST'
#include <kt9/convert.hpp>

#include <array>
#include <cstdio>

int main() {
    const std::array<std::uint8_t, 12> samples{255, 0, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0};
    kt9::RgbImage image;
    image.Width = 2;
    image.Height = 2;
    image.Samples = samples;
    kt9::ConvertOptions options;
    options.Fit = false;
    kt9::Picture picture;
    if (std::error_code failed = kt9::convert(image, options, picture)) {
        std::fprintf(stderr, "%s\n", failed.message().c_str());
        return 1;
    }
    std::printf("%u %zu %d%d%d%d\n", picture.Bits, picture.Palette.size(), picture.Pixels[0],
                picture.Pixels[1], picture.Pixels[2], picture.Pixels[3]);
}
HOST
# shellcheck disable=SC2046
"$compiler" -std=c++20 -o "$work/convert_host" "$work/convert_host.cpp" $(pkg-config --cflags --libs kt9-convert) ||
    fail "a host of kt9-convert does not build"
[ "$("$work/convert_host")" = "1 2 0110" ] || fail "the installed conversion gives '$("$work/convert_host")'"

# A host of the public headers alone, the display path too, through pkg-config.
cat > "$work/display_host.cpp" <<'HOST'
#include <kt9/display.hpp>
#include <kt9/kt9.hpp>

#include <cstdio>
#include <string>

int main() {
    kt9::Picture picture;
    picture.Width = 16;
    picture.Height = 2;
    picture.Bits = 2;
    picture.Pixels.assign(32, 3);
    std::vector<std::uint8_t> bytes;
    kt9::EmulatedDisplay display;
    kt9::DisplayLayout layout;
    kt9::Picture shown;
    if (kt9::save(picture, bytes) || kt9::show(bytes, display, {}, layout, shown)) return 1;
    kt9::Picture loaded;
    const std::error_code missing = kt9::load("/nonexistent/kt9/file.kt9", loaded);
    if (shown.Pixels != picture.Pixels || !picture.hasPalette() ||
        missing != std::errc::no_such_file_or_directory)
        return 1;
    std::printf("%d.%d.%d %s\n", KT9_VERSION_MAJOR, KT9_VERSION_MINOR, KT9_VERSION_PATCH,
                std::string(kt9::version()).c_str());
    return 0;
}
HOST
# shellcheck disable=SC2046
"$compiler" -std=c++20 -Wall -Wextra -Wpedantic -Werror -o "$work/display_host" "$work/display_host.cpp" \
    $(pkg-config --cflags --libs kt9)
said=$("$work/display_host") || fail "a host of the public headers does not show a picture or tell a missing file"
# The headers' version and the library's are the project's.
[ "$said" = "$version $version" ] || fail "the host tells the versions '$said', not '$version $version'"

# What a host needs: the API and the emulated display, nothing of the module.
public=(kt9/kt9.hpp kt9/display.hpp kt9/limits.hpp kt9/version.hpp kt9/picture/display.hpp kt9/convert.hpp)
# The module's own workings and records, which no host reaches into.
internal=(kt9/codec/stream.hpp kt9/codec/packets.hpp kt9/codec/codec_state.hpp kt9/display/transfer.hpp
    kt9/display/geometry.hpp kt9/platform/dos.hpp kt9/platform/file_trace.hpp kt9/platform/errors.hpp
    kt9/platform/memory.hpp kt9/imagefile/records.hpp kt9/imagefile/header_reader.hpp kt9/imagefile/tags.hpp
    kt9/imagefile/line_coding.hpp kt9/showsave/loader.hpp kt9/showsave/saver.hpp kt9/showsave/module_state.hpp
    kt9/picture/session.hpp kt9/picture/file_io.hpp kt9/picture/pixels.hpp kt9/picture/header.hpp
    kt9/picture/save_parts.hpp kt9/picture/attachment.hpp)
for header in "${public[@]}"; do
    [ -f "$prefix/include/$header" ] || fail "$header is not installed"
done
for header in "${internal[@]}"; do
    [ ! -e "$prefix/include/$header" ] || fail "$header is installed"
done
installed=$(cd "$prefix/include" && find . -type f | sed 's|^\./||' | sort)
[ "$installed" = "$(printf '%s\n' "${public[@]}" | sort)" ] || fail "installed headers: $installed"
# No installed header names a module record or a reset call.
! grep -lE 'headerRecord|codecState|displaySettings|transferState|resetModuleState|HeaderRecord' \
    "$prefix/include/kt9/kt9.hpp" "$prefix/include/kt9/display.hpp" "$prefix/include/kt9/limits.hpp" ||
    fail "an installed header names the module's records"
# A host's header speaks of the library, not of a program's options.
! grep -nE -- '--[a-z]' "$prefix/include/kt9/kt9.hpp" "$prefix/include/kt9/display.hpp" \
    "$prefix/include/kt9/limits.hpp" || fail "an installed header speaks of a program's option"
for header in $installed; do
    case $header in kt9/*.hpp) ;; *) fail "$header is installed under include/ and is not a kt9 header" ;; esac
    printf '#include <%s>\n' "$header" |
        "$compiler" -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include" -x c++ - ||
        fail "$header does not compile alone against the installed headers"
done
echo "installed package builds and runs"
