#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <kt9/codec/packets.hpp>
#include <kt9/imagefile/format_facts.hpp>
#include <kt9/imagefile/line_coding.hpp>
#include <kt9/platform/byte_compare.hpp>
#include <kt9/platform/processor.hpp>

// SSSE3 is past the baseline of x86: asked of the C library at run time
// (and not where SSE2 is only emulated, as in WebAssembly).
#if defined(KT9_SSE2) && defined(KT9_PROCESSOR_FEATURES)
#define KT9_SSSE3_AT_RUN_TIME 1
#include <tmmintrin.h>
#endif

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

// For 8 mask bytes read as a word: in byte g, the bits set in bytes 0 to g
// (at most 64: no carry from byte to byte), without the processor's own
// count (not in the baseline instruction set).
std::uint64_t sumChanges(std::uint64_t bits) {
    bits -= (bits >> 1) & 0x5555555555555555ULL;
    bits = (bits & 0x3333333333333333ULL) + ((bits >> 2) & 0x3333333333333333ULL);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return bits * 0x0101010101010101ULL;
}

// Set bits of a word.
unsigned countBits(std::uint64_t x) {
    return static_cast<unsigned>(sumChanges(x) >> 56);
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

// ---- whole groups a word at a time: a group's 8 line bytes are one word
// (line byte b in byte b), and its changed bytes another (the j-th in byte j).
// Each changed byte moves up to its line byte in three steps of 4, 2 and 1
// bytes, each step moving the bytes whose distance has that bit: no byte is
// ever moved onto one that stays, so no step needs a branch.

constexpr unsigned ByteBitCount = 8;
constexpr std::size_t GroupsPerWord = sizeof(std::uint64_t);  // mask bytes read as one word
constexpr std::size_t WordLineBytes = GroupsPerWord * MaskGroup;
constexpr std::array<unsigned, 3> StepBytes = {4, 2, 1};

// 0xFF in the byte of each line byte whose mask bit is set.
constexpr std::uint64_t changedLanes(unsigned bits) {
    std::uint64_t lanes = 0;
    for (unsigned b = 0; b < MaskGroup; ++b) {
        if ((bits >> (MaskGroup - 1 - b)) & 1U) lanes |= std::uint64_t{0xFF} << (ByteBitCount * b);
    }
    return lanes;
}

// For one mask byte, the bytes that move at each step, where they stand before it.
struct GroupSteps {
    std::array<std::uint64_t, StepBytes.size()> Moving{};
};

constexpr GroupSteps planSteps(unsigned bits) {
    GroupSteps steps;
    std::array<unsigned, MaskGroup> at{};    // where the j-th changed byte stands
    std::array<unsigned, MaskGroup> goal{};  // its line byte
    unsigned count = 0;
    for (unsigned b = 0; b < MaskGroup; ++b) {
        if ((bits >> (MaskGroup - 1 - b)) & 1U) {
            at[count] = count;
            goal[count++] = b;
        }
    }
    for (std::size_t s = 0; s < StepBytes.size(); ++s) {
        for (unsigned j = 0; j < count; ++j) {
            if (((goal[j] - at[j]) & StepBytes[s]) == 0) continue;
            steps.Moving[s] |= std::uint64_t{0xFF} << (ByteBitCount * at[j]);
            at[j] += StepBytes[s];
        }
    }
    return steps;
}

// How a mask byte's changed bytes are spread over its group's line bytes.
struct SpreadPlan {
    std::uint64_t Taken;  // the bytes of the changed word that are this group's
    GroupSteps Steps;
    std::uint64_t Kept;  // the line bytes that keep their value
};

constexpr std::array<SpreadPlan, 256> SpreadPlans = [] {
    std::array<SpreadPlan, 256> plans{};
    for (unsigned bits = 0; bits != plans.size(); ++bits) {
        const unsigned count = static_cast<unsigned>(std::popcount(bits));
        plans[bits].Taken = count == MaskGroup ? ~std::uint64_t{0}
                                               : (std::uint64_t{1} << (ByteBitCount * count)) - 1;
        plans[bits].Steps = planSteps(bits);
        plans[bits].Kept = ~changedLanes(bits);
    }
    return plans;
}();

// The other way, the steps undone in the opposite order: the moving bytes
// where they stand after each step of the spread.
struct GatherPlan {
    std::uint64_t Changed;  // the line bytes whose mask bits are set
    GroupSteps Steps;       // in the order 1, 2, 4 bytes
    std::uint64_t Left;     // the bytes of the gathered word past this group's
};

constexpr std::array<GatherPlan, 256> GatherPlans = [] {
    std::array<GatherPlan, 256> plans{};
    for (unsigned bits = 0; bits != plans.size(); ++bits) {
        plans[bits].Changed = changedLanes(bits);
        const GroupSteps spread = planSteps(bits);
        for (std::size_t s = 0; s < StepBytes.size(); ++s) {
            const std::size_t back = StepBytes.size() - 1 - s;
            plans[bits].Steps.Moving[s] = spread.Moving[back] << (ByteBitCount * StepBytes[back]);
        }
        plans[bits].Left = ~SpreadPlans[bits].Taken;
    }
    return plans;
}();

std::uint64_t loadWord(const std::uint8_t* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

void storeWord(std::uint8_t* at, std::uint64_t word) {
    std::memcpy(at, &word, sizeof word);
}

// One group's new line bytes from old and the word of changed bytes that starts with its own.
std::uint64_t spreadGroup(std::uint64_t old, std::uint64_t changed, const SpreadPlan& plan) {
    std::uint64_t word = changed & plan.Taken;
    for (std::size_t s = 0; s < StepBytes.size(); ++s) {
        const std::uint64_t moving = word & plan.Steps.Moving[s];
        word = (word ^ moving) | (moving << (ByteBitCount * StepBytes[s]));
    }
    return (old & plan.Kept) | word;
}

// A group's changed bytes at the front of the word, the bytes after them from rest.
std::uint64_t gatherGroup(std::uint64_t line, std::uint64_t rest, const GatherPlan& plan) {
    std::uint64_t word = line & plan.Changed;
    for (std::size_t s = 0; s < StepBytes.size(); ++s) {
        const unsigned shift = ByteBitCount * StepBytes[StepBytes.size() - 1 - s];
        const std::uint64_t moving = word & plan.Steps.Moving[s];
        word = (word ^ moving) | (moving >> shift);
    }
    return word | (rest & plan.Left);
}

// Puts changed[0], changed[1], ... at the bytes of line whose mask bits are
// set; reads up to a group past the changed bytes it takes. Eight groups at a
// time, each where the groups before it end: an unchanged or wholly changed
// eight is one step.
void spreadChanges(std::span<std::uint8_t> line, std::span<const std::uint8_t> mask,
                   const std::uint8_t* changed) {
    const std::size_t whole = line.size() / MaskGroup;
    std::size_t k = 0;
    for (; k + GroupsPerWord <= whole; k += GroupsPerWord) {
        const std::uint64_t bits = loadWord(mask.data() + k);
        std::uint8_t* const at = line.data() + k * MaskGroup;
        if (bits == 0) continue;
        if (bits == ~std::uint64_t{0}) {
            std::memcpy(at, changed, WordLineBytes);
            changed += WordLineBytes;
            continue;
        }
        const std::uint64_t sums = sumChanges(bits);
        const std::uint64_t before = sums << ByteBitCount;
        for (std::size_t g = 0; g < GroupsPerWord; ++g) {
            const auto group = static_cast<std::uint8_t>(bits >> (ByteBitCount * g));
            const std::uint8_t* const from = changed + ((before >> (ByteBitCount * g)) & 0xFF);
            std::uint8_t* const to = at + g * MaskGroup;
            storeWord(to, spreadGroup(loadWord(to), loadWord(from), SpreadPlans[group]));
        }
        changed += sums >> (ByteBitCount * (GroupsPerWord - 1));
    }
    for (; k < whole; ++k) {
        std::uint8_t* const to = line.data() + k * MaskGroup;
        storeWord(to, spreadGroup(loadWord(to), loadWord(changed), SpreadPlans[mask[k]]));
        changed += countBits(mask[k]);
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

// Gathers the bytes of line whose mask bits are set into out, in order, from
// group first on, count of them gathered before; gives how many in all. Out
// starts as a copy of line, and its bytes past them stay.
std::size_t gatherChanges(std::span<const std::uint8_t> line, std::span<const std::uint8_t> mask,
                          std::uint8_t* out, std::size_t first, std::size_t count) {
    const std::size_t whole = line.size() / MaskGroup;
    std::size_t k = first;
    for (; k + GroupsPerWord <= whole; k += GroupsPerWord) {
        const std::uint64_t bits = loadWord(mask.data() + k);
        const std::uint8_t* const at = line.data() + k * MaskGroup;
        if (bits == 0) continue;
        if (bits == ~std::uint64_t{0}) {
            std::memcpy(out + count, at, WordLineBytes);
            count += WordLineBytes;
            continue;
        }
        const std::uint64_t sums = sumChanges(bits);
        const std::uint64_t before = sums << ByteBitCount;
        for (std::size_t g = 0; g < GroupsPerWord; ++g) {
            const auto group = static_cast<std::uint8_t>(bits >> (ByteBitCount * g));
            const std::size_t to = count + ((before >> (ByteBitCount * g)) & 0xFF);
            storeWord(out + to, gatherGroup(loadWord(at + g * MaskGroup),
                                            loadWord(line.data() + to), GatherPlans[group]));
        }
        count += sums >> (ByteBitCount * (GroupsPerWord - 1));
    }
    for (; k < whole; ++k) {
        storeWord(out + count, gatherGroup(loadWord(line.data() + k * MaskGroup),
                                           loadWord(line.data() + count), GatherPlans[mask[k]]));
        count += countBits(mask[k]);
    }
    for (std::size_t i = whole * MaskGroup; i < line.size(); ++i) {
        if ((mask[i / MaskGroup] & maskBit(static_cast<std::uint16_t>(i))) != 0)
            out[count++] = line[i];
    }
    return count;
}

#ifdef KT9_SSSE3_AT_RUN_TIME
// ---- the same with SSSE3's byte shuffle, where the processor has it (it is
// past the baseline instruction set, so asked at run time): a group's bytes
// move in one shuffle, by an 8-byte table entry of where each comes from.

constexpr std::uint8_t ShuffleZero = 0x80;  // the shuffle writes 0 where bit 7 is set

// For each mask byte: line byte b takes changed byte j, or 0 where it keeps its value.
constexpr std::array<std::uint64_t, 256> SpreadShuffles = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned bits = 0; bits != table.size(); ++bits) {
        unsigned j = 0;
        for (unsigned b = 0; b < MaskGroup; ++b) {
            const bool set = ((bits >> (MaskGroup - 1 - b)) & 1U) != 0;
            table[bits] |= std::uint64_t{set ? j++ : ShuffleZero} << (ByteBitCount * b);
        }
    }
    return table;
}();

// For each mask byte, of the group's 8 bytes followed by the 8 that the
// gathered ones fall on: gathered byte j is line byte b of the j-th set bit,
// and past them byte j of the second 8.
constexpr std::array<std::uint64_t, 256> GatherShuffles = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned bits = 0; bits != table.size(); ++bits) {
        unsigned j = 0;
        for (unsigned b = 0; b < MaskGroup; ++b) {
            if (((bits >> (MaskGroup - 1 - b)) & 1U) != 0)
                table[bits] |= std::uint64_t{b} << (ByteBitCount * j++);
        }
        for (; j < MaskGroup; ++j)
            table[bits] |= std::uint64_t{MaskGroup + j} << (ByteBitCount * j);
    }
    return table;
}();

[[gnu::target("ssse3")]] __m128i loadHalf(const void* at) {
    return _mm_loadl_epi64(static_cast<const __m128i*>(at));
}

[[gnu::target("ssse3")]] void storeHalf(void* at, __m128i half) {
    _mm_storel_epi64(static_cast<__m128i*>(at), half);
}

[[gnu::target("ssse3")]] void spreadChangesShuffled(std::span<std::uint8_t> line,
                                                    std::span<const std::uint8_t> mask,
                                                    const std::uint8_t* changed) {
    const std::size_t whole = line.size() / MaskGroup;
    std::size_t k = 0;
    for (; k + GroupsPerWord <= whole; k += GroupsPerWord) {
        const std::uint64_t bits = loadWord(mask.data() + k);
        std::uint8_t* const at = line.data() + k * MaskGroup;
        if (bits == 0) continue;
        if (bits == ~std::uint64_t{0}) {
            std::memcpy(at, changed, WordLineBytes);
            changed += WordLineBytes;
            continue;
        }
        const std::uint64_t sums = sumChanges(bits);
        const std::uint64_t before = sums << ByteBitCount;
        for (std::size_t g = 0; g < GroupsPerWord; ++g) {
            const auto group = static_cast<std::uint8_t>(bits >> (ByteBitCount * g));
            const __m128i from = loadHalf(changed + ((before >> (ByteBitCount * g)) & 0xFF));
            const __m128i shuffle = loadHalf(&SpreadShuffles[group]);
            const __m128i kept = _mm_cmplt_epi8(shuffle, _mm_setzero_si128());
            std::uint8_t* const to = at + g * MaskGroup;
            storeHalf(to, _mm_or_si128(_mm_and_si128(loadHalf(to), kept),
                                       _mm_shuffle_epi8(from, shuffle)));
        }
        changed += sums >> (ByteBitCount * (GroupsPerWord - 1));
    }
    spreadChanges(line.subspan(k * MaskGroup), mask.subspan(k), changed);
}

[[gnu::target("ssse3")]] std::size_t gatherChangesShuffled(std::span<const std::uint8_t> line,
                                                           std::span<const std::uint8_t> mask,
                                                           std::uint8_t* out) {
    const std::size_t whole = line.size() / MaskGroup;
    std::size_t count = 0;
    std::size_t k = 0;
    for (; k + GroupsPerWord <= whole; k += GroupsPerWord) {
        const std::uint64_t bits = loadWord(mask.data() + k);
        const std::uint8_t* const at = line.data() + k * MaskGroup;
        if (bits == 0) continue;
        if (bits == ~std::uint64_t{0}) {
            std::memcpy(out + count, at, WordLineBytes);
            count += WordLineBytes;
            continue;
        }
        const std::uint64_t sums = sumChanges(bits);
        const std::uint64_t before = sums << ByteBitCount;
        for (std::size_t g = 0; g < GroupsPerWord; ++g) {
            const auto group = static_cast<std::uint8_t>(bits >> (ByteBitCount * g));
            const std::size_t to = count + ((before >> (ByteBitCount * g)) & 0xFF);
            const __m128i both =
                _mm_unpacklo_epi64(loadHalf(at + g * MaskGroup), loadHalf(line.data() + to));
            storeHalf(out + to, _mm_shuffle_epi8(both, loadHalf(&GatherShuffles[group])));
        }
        count += sums >> (ByteBitCount * (GroupsPerWord - 1));
    }
    return gatherChanges(line, mask, out, k, count);
}

#endif

// The fastest way this processor has.
void spreadChangesFast(std::span<std::uint8_t> line, std::span<const std::uint8_t> mask,
                       const std::uint8_t* changed) {
#ifdef KT9_SSSE3_AT_RUN_TIME
    if (processor::hasSsse3()) return spreadChangesShuffled(line, mask, changed);
#endif
    spreadChanges(line, mask, changed);
}

std::size_t gatherChangesFast(std::span<const std::uint8_t> line,
                              std::span<const std::uint8_t> mask, std::uint8_t* out) {
#ifdef KT9_SSSE3_AT_RUN_TIME
    if (processor::hasSsse3()) return gatherChangesShuffled(line, mask, out);
#endif
    return gatherChanges(line, mask, out, 0, 0);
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
        spreadChangesFast(line.subspan(first, length), pieceMask, changes.data());
    }
}

void encodeChangedLine(CodecRecords& codec, std::span<std::uint8_t> line,
                       std::span<std::uint8_t> next, std::span<std::uint8_t> mask) {
    const auto lineBytes = static_cast<std::uint16_t>(line.size());
    buildMask(line, next, mask);
    std::memcpy(line.data(), next.data(), lineBytes);
    const std::size_t count = gatherChangesFast(line, mask, next.data());
    encodeBytes(codec, mask.data(), maskBytes(lineBytes));
    encodeBytes(codec, next.data(), static_cast<std::uint16_t>(count));
}

}  // namespace kt9
