#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <kt9/picture/pixels.hpp>

namespace kt9::detail {
namespace {

static_assert(std::endian::native == std::endian::little,
              "pixel k of a group is byte k of the word that holds the group");

constexpr unsigned ByteBits = 8;
// Eight pixels of any depth fill whole bytes (as many as the depth), and are
// one word in the picture: the loops take a group at a time.
constexpr std::size_t GroupPixels = 8;
constexpr std::uint64_t EveryByte = 0x0101010101010101ULL;
// Bit 0 of byte k times this lands on bit 63 - k, and no two products share a
// bit: the top byte gathers the low bits of all 8 bytes, byte 0's highest.
constexpr std::uint64_t GatherLowBits = 0x8040201008040201ULL;

std::uint64_t loadGroup(const std::uint8_t* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

void storeGroup(std::uint8_t* at, std::uint64_t word) {
    std::memcpy(at, &word, sizeof word);
}

// For a plane byte: bit 7 - k in bit 0 of byte k.
constexpr std::array<std::uint64_t, 256> PlaneBits = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned byte = 0; byte != table.size(); ++byte) {
        for (unsigned k = 0; k < GroupPixels; ++k)
            table[byte] |= std::uint64_t{(byte >> (ByteBits - 1 - k)) & 1u} << (ByteBits * k);
    }
    return table;
}();

// For depths that divide a byte: a byte's pixels, the leftmost in byte 0.
template <unsigned Bits>
constexpr std::array<std::uint64_t, 256> BytePixels = [] {
    std::array<std::uint64_t, 256> table{};
    constexpr unsigned perByte = ByteBits / Bits;
    for (unsigned byte = 0; byte != table.size(); ++byte) {
        for (unsigned k = 0; k < perByte; ++k) {
            const unsigned pixel = (byte >> (ByteBits - Bits * (k + 1))) & ((1u << Bits) - 1);
            table[byte] |= std::uint64_t{pixel} << (ByteBits * k);
        }
    }
    return table;
}();

// The Bits bytes of a group as one number, the first byte highest.
template <unsigned Bits>
std::uint64_t readGroupBits(const std::uint8_t* bytes) {
    std::uint64_t bits = 0;
    for (unsigned i = 0; i < Bits; ++i) bits = (bits << ByteBits) | bytes[i];
    return bits;
}

// A group's 8 pixels, from its Bits bytes.
template <unsigned Bits>
std::uint64_t unpackGroup(const std::uint8_t* bytes) {
    std::uint64_t pixels = 0;
    if constexpr (ByteBits % Bits == 0) {
        constexpr unsigned perByte = ByteBits / Bits;
        for (unsigned i = 0; i < Bits; ++i)
            pixels |= BytePixels<Bits>[bytes[i]] << (ByteBits * perByte * i);
    } else {
        const std::uint64_t bits = readGroupBits<Bits>(bytes);
        for (unsigned k = 0; k < GroupPixels; ++k) {
            const std::uint64_t pixel =
                (bits >> (Bits * (GroupPixels - 1 - k))) & ((1u << Bits) - 1);
            pixels |= pixel << (ByteBits * k);
        }
    }
    return pixels;
}

// A group's 8 pixels (of at most Bits bits) into its Bits bytes.
template <unsigned Bits>
void packGroup(std::uint64_t pixels, std::uint8_t* bytes) {
    std::uint64_t bits = 0;
    for (unsigned k = 0; k < GroupPixels; ++k)
        bits = (bits << Bits) | ((pixels >> (ByteBits * k)) & ((1u << Bits) - 1));
    for (unsigned i = 0; i < Bits; ++i)
        bytes[i] = static_cast<std::uint8_t>(bits >> (ByteBits * (Bits - 1 - i)));
}

// The groups a line of bits-bit pixels holds whole, in both pixels and line.
std::size_t wholeGroups(std::size_t pixels, std::size_t lineBytes, unsigned bits) {
    return std::min(pixels / GroupPixels, lineBytes / bits);
}

// Pixels from first on, one by one: a pixel of 3, 5, 6 or 7 bits may span two bytes.
void unpackRest(std::span<const std::uint8_t> line, unsigned bits, std::span<std::uint8_t> pixels,
                std::size_t first) {
    const unsigned valueMask = (1u << bits) - 1;
    for (std::size_t x = first; x < pixels.size(); ++x) {
        const std::size_t bit = x * bits;  // from the highest bit of byte 0 on
        const std::size_t at = bit / ByteBits;
        const unsigned pair =
            (unsigned{line[at]} << ByteBits) | (at + 1 < line.size() ? line[at + 1] : 0u);
        const unsigned shift = 2 * ByteBits - bits - static_cast<unsigned>(bit % ByteBits);
        pixels[x] = static_cast<std::uint8_t>((pair >> shift) & valueMask);
    }
}

void packRest(std::span<const std::uint8_t> pixels, unsigned bits, std::span<std::uint8_t> line,
              std::size_t first) {
    for (std::size_t x = first; x < pixels.size(); ++x) {
        const std::size_t bit = x * bits;
        const std::size_t at = bit / ByteBits;
        if (at >= line.size()) return;
        const unsigned shift = 2 * ByteBits - bits - static_cast<unsigned>(bit % ByteBits);
        const unsigned placed = unsigned{pixels[x]} << shift;
        line[at] = static_cast<std::uint8_t>(line[at] | (placed >> ByteBits));
        if (at + 1 < line.size())
            line[at + 1] = static_cast<std::uint8_t>(line[at + 1] | (placed & 0xFFu));
    }
}

template <unsigned Bits>
void unpackBits(std::span<const std::uint8_t> line, std::span<std::uint8_t> pixels) {
    const std::size_t groups = wholeGroups(pixels.size(), line.size(), Bits);
    for (std::size_t g = 0; g < groups; ++g)
        storeGroup(pixels.data() + g * GroupPixels, unpackGroup<Bits>(line.data() + g * Bits));
    unpackRest(line, Bits, pixels, groups * GroupPixels);
}

template <unsigned Bits>
void packBits(std::span<const std::uint8_t> pixels, std::span<std::uint8_t> line) {
    const std::size_t groups = wholeGroups(pixels.size(), line.size(), Bits);
    for (std::size_t g = 0; g < groups; ++g)
        packGroup<Bits>(loadGroup(pixels.data() + g * GroupPixels), line.data() + g * Bits);
    packRest(pixels, Bits, line, groups * GroupPixels);
}

// One loop for each depth, its shifts and table known where it is compiled.
template <class Each>
void forDepth(unsigned bits, Each each) {
    switch (bits) {
        case 1:
            return each.template operator()<1>();
        case 2:
            return each.template operator()<2>();
        case 3:
            return each.template operator()<3>();
        case 4:
            return each.template operator()<4>();
        case 5:
            return each.template operator()<5>();
        case 6:
            return each.template operator()<6>();
        case 7:
            return each.template operator()<7>();
        default:
            return;
    }
}

}  // namespace

void unpackLine(std::span<const std::uint8_t> line, unsigned bits, std::span<std::uint8_t> pixels) {
    if (bits == ByteBits) {
        std::copy_n(line.begin(), pixels.size(),
                    pixels.begin());  // a row cut to nothing has no data pointer
        return;
    }
    forDepth(bits, [&]<unsigned Bits>() { unpackBits<Bits>(line, pixels); });
}

void packLine(std::span<const std::uint8_t> pixels, unsigned bits, std::span<std::uint8_t> line) {
    std::fill(line.begin(), line.end(), std::uint8_t{0});
    if (bits == ByteBits) {
        std::copy_n(pixels.begin(), std::min(pixels.size(), line.size()),
                    line.begin());  // either may be empty
        return;
    }
    forDepth(bits, [&]<unsigned Bits>() { packBits<Bits>(pixels, line); });
}

void addPlaneLine(std::span<const std::uint8_t> line, unsigned plane,
                  std::span<std::uint8_t> pixels) {
    const std::size_t groups = wholeGroups(pixels.size(), line.size(), 1);
    for (std::size_t g = 0; g < groups; ++g) {
        std::uint8_t* const at = pixels.data() + g * GroupPixels;
        storeGroup(at, loadGroup(at) | (PlaneBits[line[g]] << plane));
    }
    for (std::size_t x = groups * GroupPixels; x < pixels.size(); ++x) {
        const unsigned set = (line[x / ByteBits] >> (ByteBits - 1 - x % ByteBits)) & 1u;
        pixels[x] = static_cast<std::uint8_t>(pixels[x] | (set << plane));
    }
}

void takePlaneLine(std::span<const std::uint8_t> pixels, unsigned plane,
                   std::span<std::uint8_t> line) {
    std::fill(line.begin(), line.end(), std::uint8_t{0});
    const std::size_t groups = wholeGroups(pixels.size(), line.size(), 1);
    for (std::size_t g = 0; g < groups; ++g) {
        const std::uint64_t bits =
            (loadGroup(pixels.data() + g * GroupPixels) >> plane) & EveryByte;
        line[g] = static_cast<std::uint8_t>((bits * GatherLowBits) >> (ByteBits * 7));
    }
    for (std::size_t x = groups * GroupPixels; x < pixels.size() && x / ByteBits < line.size();
         ++x) {
        const unsigned set = (pixels[x] >> plane) & 1u;
        line[x / ByteBits] =
            static_cast<std::uint8_t>(line[x / ByteBits] | (set << (ByteBits - 1 - x % ByteBits)));
    }
}

}  // namespace kt9::detail
