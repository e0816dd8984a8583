// The host API loading pictures from arbitrary bytes. A picture it gives must
// be whole (Width x Height pixels below 2^Bits, or cells), agree with what
// readInfo says of the same bytes, and, where save takes it, come back the
// same from its own bytes. Loaded row by row, a graphics picture must give
// the same error, or the same fields and pixels.
// Input: a flag byte (bit 0: ask for a text screen), then the file's bytes.
#include <algorithm>
#include <kt9/kt9.hpp>
#include <vector>

#include "fuzz/harness.hpp"

namespace {

// Work per input, as a host limits what it takes: 2 Ki pixels cover every
// depth, planar and block images, and two lines of 1,024 bytes; a header may
// claim far more, which is refused before any work. Each picture loaded is
// saved and loaded again, so the limit counts three times.
constexpr std::size_t MaxPixels = 0x800;

[[noreturn]] void finding(const char* what) {
    kt9::fuzz::finding("load", what);
}

KT9_FUZZ_HARNESS void checkWhole(const kt9::Picture& picture) {
    const std::size_t count = std::size_t{picture.Width} * picture.Height;
    if (count > MaxPixels) finding("a picture above the pixel limit was loaded");
    if (picture.Text) {
        if (picture.Cells.size() != count || !picture.Pixels.empty())
            finding("a text screen is not Width x Height cells");
        return;
    }
    if (picture.Pixels.size() != count || !picture.Cells.empty())
        finding("a picture is not Width x Height pixels");
    if (picture.Bits < 1 || picture.Bits > 8) finding("a picture's depth is not 1 to 8 bits");
    const unsigned top = (1u << picture.Bits) - 1;
    if (std::any_of(picture.Pixels.begin(), picture.Pixels.end(),
                    [&](std::uint8_t p) { return p > top; })) {
        finding("a pixel's index is beyond the depth");
    }
}

KT9_FUZZ_HARNESS void checkAgainstInfo(const kt9::Picture& picture, const kt9::HeaderInfo& info) {
    if (picture.Tags != info.Tags) finding("load and readInfo give other tags");
    if (picture.Palette != info.Palette) finding("load and readInfo give another palette");
    if (picture.Size != info.Size) finding("load and readInfo give another physical size");
    if (!picture.Text && (picture.Width != info.Width || picture.Height != info.FileLines))
        finding("load and readInfo give another size");
}

// The picture loadLines hands over, its rows joined into Pixels.
class Joined : public kt9::LineSink {
  public:
    void beginPicture(const kt9::Picture& given) override { picture = given; }
    void takeRow(std::span<const std::uint8_t> indices) override {
        if (indices.size() != picture.Width) finding("a row is not Width indices");
        picture.Pixels.insert(picture.Pixels.end(), indices.begin(), indices.end());
    }
    kt9::Picture picture;
};

KT9_FUZZ_HARNESS bool samePicture(const kt9::Picture& a, const kt9::Picture& b) {
    return a.Width == b.Width && a.Height == b.Height && a.Bits == b.Bits && a.Planar == b.Planar &&
           a.PaletteKind == b.PaletteKind && a.Pixels == b.Pixels && a.Palette == b.Palette &&
           a.Tags == b.Tags && a.Size == b.Size && a.Text == b.Text && a.Cells == b.Cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    kt9::LoadOptions options;
    options.Text = (data[0] & 1) != 0;
    options.MaxPixels = MaxPixels;
    const std::span<const std::uint8_t> file(data + 1, size - 1);
    if (!kt9::fuzz::blockStreamWithinLimit(file)) return 0;
    kt9::Picture picture;
    const std::error_code loaded = kt9::load(file, picture, options);
    if (!options.Text) {
        Joined rows;
        if (kt9::loadLines(file, rows, MaxPixels) != loaded)
            finding("load and loadLines fail otherwise");
        if (!loaded && !samePicture(rows.picture, picture))
            finding("loadLines gives another picture than load");
    }
    kt9::HeaderInfo info;
    const std::error_code described = kt9::readInfo(file, info);
    if (loaded) {
        if (!samePicture(picture, kt9::Picture{})) finding("a failed load left a picture behind");
        return 0;
    }
    if (described) finding("a file that loads has no header readInfo reads");
    checkWhole(picture);
    checkAgainstInfo(picture, info);

    std::vector<std::uint8_t> saved;
    if (picture.Text || kt9::save(picture, saved))
        return 0;  // what save refuses it says why; nothing to compare
    kt9::Picture again;
    if (kt9::load(saved, again, options))
        finding("the bytes save made of a loaded picture do not load");
    if (!samePicture(picture, again)) finding("a loaded picture saved and loaded again differs");
    return 0;
}
