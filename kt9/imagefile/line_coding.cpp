#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <kt9/codec/packets.hpp>
#include <kt9/imagefile/format_facts.hpp>
#include <kt9/imagefile/line_coding.hpp>
#include <kt9/platform/byte_compare.hpp>

namespace kt9 {
namespace {

static_assert(std::endian::native == std::endian::little, "the mask is counted a word at a time");

constexpr std::size_t MaskGroup = 8;  // line bytes one mask byte stands for
constexpr std::uint8_t WholeGroup = 0xFF;
constexpr std::size_t Vector = bytes::VectorBytes;

// The mask bits that stand for line bytes, in the last mask byte of a line of length bytes.
std::uint8_t lastGroupBits(std::size_t length) {
    const std::size_t partial = length % MaskGroup;
    return partial == 0 ? WholeGroup
                        : static_cast<std::uint8_t>(WholeGroup << (MaskGroup - partial));
}

// Set bits of a word, without the processor's own count (not in the baseline instruction set).
unsigned countBits(std::uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555ULL;
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<unsigned>((x * 0x0101010101010101ULL) >> 56);
}

// The mask bits that stand for the first length bytes of a line.
std::size_t countChanges(std::span<const std::uint8_t> mask, std::size_t length) {
    const std::size_t last = mask.size() - 1;
    std::size_t count = 0;
    std::size_t k = 0;
    for (; k + sizeof(std::uint64_t) <= last; k += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, mask.data() + k, sizeof word);
        count += countBits(word);
    }
    for (; k < last; ++k) count += countBits(mask[k]);
    return count + countBits(mask[last] & lastGroupBits(length));
}

// For each mask byte: in byte b of the word, how many bits are set for the
// group's line bytes before line byte b.
constexpr std::array<std::uint64_t, 256> SetBefore = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned bits = 0; bits != table.size(); ++bits) {
        unsigned count = 0;
        for (unsigned b = 0; b < MaskGroup; ++b) {
            table[bits] |= std::uint64_t{count} << (MaskGroup * b);
            count += (bits >> (MaskGroup - 1 - b)) & 1U;
        }
    }
    return table;
}();

// The bits set in a mask byte, from its entry of SetBefore.
std::size_t bitsSet(std::uint8_t bits, std::uint64_t before) {
    return ((before >> (MaskGroup * (MaskGroup - 1))) & 0xFF) + (bits & 1U);
}

// Puts changed[0], changed[1], ... at the bytes of line whose mask bits are set.
void spreadChanges(std::span<std::uint8_t> line, std::span<const std::uint8_t> mask,
                   const std::uint8_t* changed) {
    const std::size_t whole = line.size() / MaskGroup;
    for (std::size_t k = 0; k < whole; ++k) {
        const std::uint8_t bits = mask[k];
        std::uint8_t* const at = line.data() + k * MaskGroup;
        if (bits == 0) continue;
        if (bits == WholeGroup) {
            std::memcpy(at, changed, MaskGroup);
            changed += MaskGroup;
            continue;
        }
        // Each set bit's byte found from the bits set before it, so the
        // stores need not wait for one another.
        const std::uint64_t before = SetBefore[bits];
        for (unsigned rest = bits; rest != 0; rest &= rest - 1) {
            const unsigned b = MaskGroup - 1 - static_cast<unsigned>(std::countr_zero(rest));
            at[b] = changed[(before >> (MaskGroup * b)) & 0xFF];
        }
        changed += bitsSet(bits, before);
    }
    const std::uint8_t bits =
        mask.empty() || whole == mask.size() ? 0 : mask[whole] & lastGroupBits(line.size());
    for (std::size_t i = whole * MaskGroup; i < line.size(); ++i) {
        if ((bits & maskBit(static_cast<std::uint16_t>(i))) != 0) line[i] = *changed++;
    }
}

// Mask bytes with bit 7 for line byte 0, from comparison bits with bit 0 for byte 0.
constexpr std::array<std::uint8_t, 256> ReversedBits = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned v = 0; v != table.size(); ++v) {
        unsigned r = 0;
        for (unsigned b = 0; b < MaskGroup; ++b) r |= ((v >> b) & 1U) << (MaskGroup - 1 - b);
        table[v] = static_cast<std::uint8_t>(r);
    }
    return table;
}();

// The change mask of next against line, 16 bytes at a time.
void buildMask(std::span<const std::uint8_t> line, std::span<const std::uint8_t> next,
               std::span<std::uint8_t> mask) {
    const std::size_t length = line.size();
    std::size_t i = 0;
    for (; i + Vector <= length; i += Vector) {
        const unsigned differ = ~bytes::equalMask(line.data() + i, next.data() + i);
        mask[i / MaskGroup] = ReversedBits[differ & 0xFF];
        mask[i / MaskGroup + 1] = ReversedBits[(differ >> MaskGroup) & 0xFF];
    }
    for (; i < length; i += MaskGroup) {
        std::uint8_t bits = 0;
        for (std::size_t j = i; j < std::min(i + MaskGroup, length); ++j) {
            if (line[j] != next[j])
                bits = static_cast<std::uint8_t>(bits | maskBit(static_cast<std::uint16_t>(j)));
        }
        mask[i / MaskGroup] = bits;
    }
}

// Gathers the bytes of line whose mask bits are set into out, in order; gives how many.
std::size_t gatherChanges(std::span<const std::uint8_t> line, std::span<const std::uint8_t> mask,
                          std::uint8_t* out) {
    const std::size_t whole = line.size() / MaskGroup;
    std::size_t count = 0;
    for (std::size_t k = 0; k < whole; ++k) {
        const std::uint8_t bits = mask[k];
        const std::uint8_t* const at = line.data() + k * MaskGroup;
        if (bits == 0) continue;
        if (bits == WholeGroup) {
            std::memcpy(out + count, at, MaskGroup);
            count += MaskGroup;
            continue;
        }
        const std::uint64_t before = SetBefore[bits];
        for (unsigned rest = bits; rest != 0; rest &= rest - 1) {
            const unsigned b = MaskGroup - 1 - static_cast<unsigned>(std::countr_zero(rest));
            out[count + ((before >> (MaskGroup * b)) & 0xFF)] = at[b];
        }
        count += bitsSet(bits, before);
    }
    for (std::size_t i = whole * MaskGroup; i < line.size(); ++i) {
        if ((mask[i / MaskGroup] & maskBit(static_cast<std::uint16_t>(i))) != 0)
            out[count++] = line[i];
    }
    return count;
}

}  // namespace

std::uint16_t computeLineBytes(HeaderRecord& headerRecord) {
    const std::uint16_t bytes = countLineBytes(headerRecord);
    headerRecord.LineBytes.set(bytes);
    return bytes;
}

void decodeChangedLine(CodecRecords& codec, std::span<std::uint8_t> line,
                       std::span<std::uint8_t> mask) {
    const auto lineBytes = static_cast<std::uint16_t>(line.size());
    decodeBytes(codec, mask.data(), maskBytes(lineBytes));
    // The changed bytes of a piece of line, decoded before they are spread, and
    // room for reading one group past them: only the decoded ones are read.
    std::array<std::uint8_t, LineBufferSize + MaskGroup> changes;
    // The changed bytes in one call for each piece of up to 1024 line bytes,
    // then spread to where their mask bits stand.
    for (std::size_t first = 0; first < lineBytes; first += LineBufferSize) {
        const std::size_t length = std::min<std::size_t>(LineBufferSize, lineBytes - first);
        const std::span<const std::uint8_t> pieceMask = std::span<const std::uint8_t>(mask).subspan(
            first / MaskGroup, maskBytes(static_cast<std::uint16_t>(length)));
        const auto count = static_cast<std::uint16_t>(countChanges(pieceMask, length));
        decodeBytes(codec, changes.data(), count);
        spreadChanges(line.subspan(first, length), pieceMask, changes.data());
    }
}

void encodeChangedLine(CodecRecords& codec, std::span<std::uint8_t> line,
                       std::span<std::uint8_t> next, std::span<std::uint8_t> mask) {
    const auto lineBytes = static_cast<std::uint16_t>(line.size());
    buildMask(line, next, mask);
    std::memcpy(line.data(), next.data(), lineBytes);
    const std::size_t count = gatherChanges(line, mask, next.data());
    encodeBytes(codec, mask.data(), maskBytes(lineBytes));
    encodeBytes(codec, next.data(), static_cast<std::uint16_t>(count));
}

}  // namespace kt9
