// A host that loads, shows and saves its display entirely in memory, with its
// calls between two marks on standard error, so that a trace of its system
// calls shows what those calls do.
#include <unistd.h>

#include <kt9/display.hpp>
#include <kt9/kt9.hpp>

namespace {

constexpr char Begin[] = "calls begin\n";
constexpr char End[] = "calls end\n";

void mark(const char* text, std::size_t length) {
    if (::write(STDERR_FILENO, text, length) < 0) return;  // the trace still shows it
}

}  // namespace

int main() {
    kt9::Picture picture;
    picture.Width = 64;
    picture.Height = 8;
    picture.Bits = 4;
    picture.Pixels.assign(std::size_t{64} * 8, 3);
    std::vector<std::uint8_t> bytes;
    if (kt9::save(picture, bytes)) return 1;
    kt9::EmulatedDisplay display;
    kt9::Picture loaded;
    kt9::DisplayLayout layout;
    kt9::Picture shown;
    std::vector<std::uint8_t> saved;
    kt9::DisplayImage image;
    image.PixelBits = 4;
    image.LinePixels = 64;
    image.FileLines = 8;
    image.PaletteType = kt9::PaletteByDepth;
    mark(Begin, sizeof Begin - 1);
    bool failed =
        bool(kt9::load(bytes, loaded)) || bool(kt9::show(bytes, display, {}, layout, shown));
    image.Mode = layout.Mode;
    image.Stride = layout.Stride;
    failed =
        failed || bool(kt9::saveDisplay(display, image, saved)) || bool(kt9::save(loaded, bytes));
    mark(End, sizeof End - 1);
    return failed || loaded.Pixels != picture.Pixels || saved.empty() ? 1 : 0;
}
