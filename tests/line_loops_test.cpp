// The loops that move a whole line at a time (pixels to stored bytes and
// back, packed and planar; a changed line's mask and bytes) against the
// layout written out bit by bit, over random lines of every width from 1 to
// 70 pixels or bytes and every depth.
#include <gtest/gtest.h>

#include <cstdint>
#include <kt9/codec/codec_state.hpp>
#include <kt9/codec/packets.hpp>
#include <kt9/codec/stream.hpp>
#include <kt9/imagefile/line_coding.hpp>
#include <kt9/picture/pixels.hpp>
#include <memory>
#include <random>
#include <vector>

namespace kt9 {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr unsigned MaxWidth = 70;
constexpr unsigned Rounds = 6;  // random lines of each width and depth

// Bit n of a line, counted from bit 7 of byte 0 on.
unsigned lineBit(const Bytes& line, std::size_t n) {
    return (line[n / 8] >> (7 - n % 8)) & 1u;
}

void setLineBit(Bytes& line, std::size_t n, unsigned bit) {
    if (bit != 0) line[n / 8] = static_cast<std::uint8_t>(line[n / 8] | (0x80u >> (n % 8)));
}

Bytes randomBytes(std::mt19937& random, std::size_t n, unsigned values = 256) {
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random() % values);
    return bytes;
}

// Packed: pixel x takes bits x * bits to x * bits + bits - 1 of the line,
// its highest bit first.
Bytes expectedPacked(const Bytes& pixels, unsigned bits) {
    Bytes line((pixels.size() * bits + 7) / 8, 0);
    for (std::size_t x = 0; x < pixels.size(); ++x) {
        for (unsigned i = 0; i < bits; ++i)
            setLineBit(line, x * bits + i, (pixels[x] >> (bits - 1 - i)) & 1u);
    }
    return line;
}

Bytes expectedUnpacked(const Bytes& line, unsigned bits, std::size_t width) {
    Bytes pixels(width, 0);
    for (std::size_t x = 0; x < width; ++x) {
        unsigned value = 0;
        for (unsigned i = 0; i < bits; ++i) value = (value << 1) | lineBit(line, x * bits + i);
        pixels[x] = static_cast<std::uint8_t>(value);
    }
    return pixels;
}

TEST(LineLoops, PackedLinesAreLaidOutBitByBit) {
    std::mt19937 random(3401);
    for (unsigned bits = 1; bits <= 8; ++bits) {
        for (unsigned width = 1; width <= MaxWidth; ++width) {
            for (unsigned round = 0; round < Rounds; ++round) {
                const Bytes pixels = randomBytes(random, width, 1u << bits);
                const std::size_t lineBytes = (width * bits + 7) / 8;
                Bytes line(lineBytes, 0xA5);  // every bit to be written, the spare ones 0
                detail::packLine(pixels, bits, line);
                ASSERT_EQ(line, expectedPacked(pixels, bits)) << bits << " bits, " << width;

                const Bytes stored = randomBytes(random, lineBytes);  // spare bits set too
                Bytes unpacked(width, 0xEE);
                detail::unpackLine(stored, bits, unpacked);
                ASSERT_EQ(unpacked, expectedUnpacked(stored, bits, width))
                    << bits << " bits, " << width;
            }
        }
    }
}

TEST(LineLoops, PlaneLinesAreLaidOutBitByBit) {
    std::mt19937 random(3402);
    for (unsigned planes = 1; planes <= 8; ++planes) {
        for (unsigned width = 1; width <= MaxWidth; ++width) {
            for (unsigned plane = 0; plane < planes; ++plane) {
                const Bytes pixels = randomBytes(random, width, 1u << planes);
                const std::size_t lineBytes = (width + 7) / 8;
                // Pixel x's bit of the plane in bit 7 - x mod 8 of byte x / 8.
                Bytes expected(lineBytes, 0);
                for (std::size_t x = 0; x < width; ++x)
                    setLineBit(expected, x, (pixels[x] >> plane) & 1u);
                Bytes line(lineBytes, 0x5A);
                detail::takePlaneLine(pixels, plane, line);
                ASSERT_EQ(line, expected) << planes << " planes, plane " << plane << ", " << width;

                // Added to pixels holding the other planes' bits, it sets only its own.
                const Bytes stored = randomBytes(random, lineBytes);
                Bytes others = randomBytes(random, width, 1u << planes);
                for (auto& p : others) p = static_cast<std::uint8_t>(p & ~(1u << plane));
                Bytes added = others;
                for (std::size_t x = 0; x < width; ++x)
                    added[x] = static_cast<std::uint8_t>(others[x] | (lineBit(stored, x) << plane));
                detail::addPlaneLine(stored, plane, others);
                ASSERT_EQ(others, added) << planes << " planes, plane " << plane << ", " << width;
            }
        }
    }
}

// ---- changed lines: the mask (bit 7 of mask byte 0 for line byte 0) and
// the changed bytes in order, as the coding defines them.

struct Change {
    Bytes Mask;
    Bytes Changed;
};

Change expectedChange(const Bytes& line, const Bytes& next) {
    Change change{Bytes((line.size() + 7) / 8, 0), {}};
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == next[i]) continue;
        setLineBit(change.Mask, i, 1);
        change.Changed.push_back(next[i]);
    }
    return change;
}

// A change of line: each run of 64 bytes unchanged, wholly changed, or
// changed here and there, sparsely or densely.
Bytes changeOf(std::mt19937& random, const Bytes& line) {
    Bytes next = line;
    for (std::size_t start = 0; start < next.size(); start += 64) {
        const unsigned style = random() % 5;
        for (std::size_t i = start; i < std::min(start + 64, next.size()); ++i) {
            const bool change = style == 1                 ? true
                                : style == 2               ? random() % 2 == 0
                                : style == 3               ? random() % 9 == 0
                                : style == 4 && i % 8 == 7 ? random() % 2 == 0
                                                           : false;
            if (change) next[i] = static_cast<std::uint8_t>(next[i] + 1 + random() % 255);
        }
    }
    return next;
}

std::vector<std::size_t> changeLengths() {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= MaxWidth; ++n) lengths.push_back(n);
    for (std::size_t n : {127, 128, 129, 320, 513, 1000, 1023, 1024}) lengths.push_back(n);
    return lengths;
}

TEST(LineLoops, ChangedLinesCodeTheirMaskAndBytes) {
    std::mt19937 random(3403);
    const auto codec = std::make_unique<CodecRecords>();
    for (const std::size_t length : changeLengths()) {
        for (unsigned round = 0; round < 4 * Rounds; ++round) {
            const Bytes line = randomBytes(random, length, 4);
            const Bytes next = changeOf(random, line);
            const Change change = expectedChange(line, next);

            Bytes area(2 * length + 64);
            useMemoryStream(*codec, area);
            Bytes previous = line;
            Bytes coded = next;
            Bytes mask(change.Mask.size());
            encodeChangedLine(*codec, previous, coded, mask);
            flushEncoder(*codec);
            ASSERT_EQ(previous, next) << length;
            ASSERT_EQ(mask, change.Mask) << length;
            Bytes front(coded.begin(), coded.begin() + change.Changed.size());
            ASSERT_EQ(front, change.Changed) << length;
            for (std::size_t i = change.Changed.size(); i < length; ++i)
                ASSERT_EQ(coded[i], next[i]) << "past the changes as it was, " << length;

            // The stream read back plainly: the mask, then the changed bytes.
            const std::size_t written = codec->codecState.MemWindow + codec->codecState.MemOffset;
            useMemoryStream(*codec, std::span(area).first(written));
            Bytes readMask(change.Mask.size());
            Bytes readChanged(change.Changed.size());
            decodeBytes(*codec, readMask.data(), static_cast<std::uint16_t>(readMask.size()));
            decodeBytes(*codec, readChanged.data(), static_cast<std::uint16_t>(readChanged.size()));
            ASSERT_EQ(readMask, change.Mask) << length;
            ASSERT_EQ(readChanged, change.Changed) << length;
        }
    }
}

TEST(LineLoops, ChangedLinesDecodeFromTheirMaskAndBytes) {
    std::mt19937 random(3404);
    const auto codec = std::make_unique<CodecRecords>();
    constexpr std::uint8_t After = 0x99;
    for (const std::size_t length : changeLengths()) {
        for (unsigned round = 0; round < 4 * Rounds; ++round) {
            const Bytes line = randomBytes(random, length, 4);
            const Bytes next = changeOf(random, line);
            Change change = expectedChange(line, next);
            // Mask bits past the line's end stand for no byte.
            if (length % 8 != 0)
                change.Mask.back() = static_cast<std::uint8_t>(change.Mask.back() |
                                                               ((random() & 0xFF) >> (length % 8)));

            Bytes area(4 * length + 64);
            useMemoryStream(*codec, area);
            encodeBytes(*codec, change.Mask.data(), static_cast<std::uint16_t>(change.Mask.size()));
            encodeBytes(*codec, change.Changed.data(),
                        static_cast<std::uint16_t>(change.Changed.size()));
            encodeBytes(*codec, &After, 1);
            flushEncoder(*codec);
            const std::size_t written = codec->codecState.MemWindow + codec->codecState.MemOffset;

            useMemoryStream(*codec, std::span(area).first(written));
            Bytes decoded = line;
            Bytes mask(change.Mask.size());
            decodeChangedLine(*codec, decoded, mask);
            ASSERT_EQ(decoded, next) << length;
            std::uint8_t after = 0;
            decodeBytes(*codec, &after, 1);
            ASSERT_EQ(after, After) << "no byte taken past the changes, " << length;
        }
    }
}

}  // namespace
}  // namespace kt9
