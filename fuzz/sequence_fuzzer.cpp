// Two or three files through the host API one after the other, with no reset
// of ours in between: loading from bytes, from a file, reading the header,
// showing on an emulated display, saving what was loaded. Each call's result
// must be the one a fresh run of that call alone gives, so nothing one call
// leaves behind (module records, the platform's buffers, the target area)
// reaches the next.
//
// Input: the files, each after a byte choosing the call (and the display
// mode for showing) and a little-endian length of 2 bytes.
#include <algorithm>
#include <kt9/display.hpp>
#include <kt9/kt9.hpp>
#include <kt9/showsave/module_state.hpp>
#include <vector>

#include "fuzz/harness.hpp"

namespace {

constexpr std::size_t MaxFiles = 3;
// Work per input: pictures and displayed images of at most 1 Ki pixels
// (readInfo tells before a call does work). What is carried from call to call
// does not grow with the picture: lines of 1,024 bytes still fit, and all
// depths and block lists.
constexpr std::size_t MaxPixels = 0x400;

[[noreturn]] void finding(const char* what) {
    kt9::fuzz::finding("sequence", what);
}

enum class Operation : std::uint8_t { LoadBytes, LoadFile, ReadInfo, Show, SaveLoaded };
constexpr std::uint8_t OperationCount = 5;

// Everything a call gives, flattened so that two runs compare as bytes.
struct Outcome {
    int Error = 0;
    std::vector<std::uint8_t> Bytes;
    bool operator==(const Outcome&) const = default;
};

KT9_FUZZ_HARNESS void add(std::vector<std::uint8_t>& out, unsigned value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

KT9_FUZZ_HARNESS void addPicture(std::vector<std::uint8_t>& out, const kt9::Picture& picture) {
    add(out, picture.Width);
    add(out, picture.Height);
    add(out, picture.Bits);
    out.insert(out.end(), picture.Pixels.begin(), picture.Pixels.end());
    for (const kt9::Rgb& rgb : picture.Palette) out.insert(out.end(), {rgb.R, rgb.G, rgb.B});
    for (const kt9::Tag& tag : picture.Tags) {
        out.insert(out.end(), tag.Name.begin(), tag.Name.end());
        out.insert(out.end(), tag.Data.begin(), tag.Data.end());
    }
    for (const kt9::Cell& cell : picture.Cells)
        out.insert(out.end(), {cell.Character, cell.Attribute});
}

class Call {
  public:
    Call(std::uint8_t choice, std::span<const std::uint8_t> bytes) : choice(choice), bytes(bytes) {}

    // display: all zero, as a new one is (clearing costs less than making one).
    Outcome run(kt9::fuzz::MemoryFile& file, kt9::EmulatedDisplay& display) const {
        Outcome outcome;
        kt9::Picture picture;
        kt9::LoadOptions options;
        options.MaxPixels = MaxPixels;
        std::error_code error;
        switch (static_cast<Operation>(choice % OperationCount)) {
            case Operation::LoadBytes:
                error = kt9::load(bytes, picture, options);
                break;
            case Operation::LoadFile:
                file.write(bytes.data(), bytes.size());
                error = kt9::load(file.path(), picture, options);
                break;
            case Operation::ReadInfo: {
                kt9::HeaderInfo info;
                error = kt9::readInfo(bytes, info);
                add(outcome.Bytes, info.HeadSize);
                add(outcome.Bytes, info.Width);
                add(outcome.Bytes, info.FileLines);
                add(outcome.Bytes, info.BitmapBlocks);
                picture.Tags = info.Tags;
                picture.Palette = info.Palette;
                break;
            }
            case Operation::Show: {
                kt9::HeaderInfo info;
                if (kt9::readInfo(bytes, info) ||
                    std::size_t{info.Width} * info.FileLines > MaxPixels)
                    break;
                file.write(bytes.data(), bytes.size());
                kt9::DisplayOptions shown;
                // 0: the mode chosen for the header; 1 to 16: modes 0 to 15.
                if (const unsigned pick = choice / OperationCount % 17; pick > 0)
                    shown.Mode = pick - 1;
                kt9::DisplayLayout layout;
                error = kt9::show(file.path(), display, shown, layout, picture);
                for (std::size_t p = 0; p < kt9::DisplayPlaneCount; ++p)
                    std::fill(display.plane(p).begin(), display.plane(p).end(), std::uint8_t{0});
                add(outcome.Bytes, layout.Mode);
                add(outcome.Bytes, layout.Stride);
                break;
            }
            case Operation::SaveLoaded: {
                if (kt9::load(bytes, picture, options)) break;
                std::vector<std::uint8_t> saved;
                error = kt9::save(picture, saved);
                outcome.Bytes = saved;
                break;
            }
        }
        outcome.Error = error.value();
        addPicture(outcome.Bytes, picture);
        return outcome;
    }

  private:
    std::uint8_t choice;
    std::span<const std::uint8_t> bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kt9::fuzz::MemoryFile file;
    static kt9::EmulatedDisplay display;
    std::vector<Call> calls;
    for (std::size_t at = 0; at + 3 <= size && calls.size() < MaxFiles;) {
        const std::size_t length =
            std::min<std::size_t>(kt9::fuzz::le16(data + at + 1), size - at - 3);
        const std::span<const std::uint8_t> bytes(data + at + 3, length);
        if (!kt9::fuzz::blockStreamWithinLimit(bytes)) return 0;
        calls.emplace_back(data[at], bytes);
        at += 3 + length;
    }
    std::vector<Outcome> inTurn;
    inTurn.reserve(calls.size());
    for (const Call& call : calls) inTurn.push_back(call.run(file, display));
    // Each again on its own, after the module's reset, in the other order.
    for (std::size_t i = calls.size(); i-- > 0;) {
        kt9::resetModuleState(mod);
        if (!(calls[i].run(file, display) == inTurn[i]))
            finding("a call gives another result after the calls before it");
    }
    return 0;
}
