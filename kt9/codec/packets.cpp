#include <kt9/codec/packets.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include <kt9/codec/codec_state.hpp>
#include <kt9/codec/stream.hpp>

namespace kt9 {
namespace {

static_assert(std::endian::native == std::endian::little, "the run scans read bytes a word at a time");

CodecState& state = codecState;

constexpr std::uint8_t RepeatBit = 0x80;
constexpr std::uint8_t CountMask = 0x7F;
constexpr std::uint8_t ZeroRunLength = 255;
constexpr std::uint16_t MaxPacketCount = 127;
constexpr std::uint16_t MinRepeat = 4;
// A literal packet may gather three bytes beyond the largest one written, so
// that a run beginning among them still becomes a repeat packet.
constexpr std::uint16_t MaxGathered = MaxPacketCount + 3;
constexpr std::uint16_t ShortStore = 16;

void beginPacket() {
    const std::uint8_t count = nextStreamByte();
    state.RunFlags = (count & RepeatBit) != 0 ? RepeatPacket : 0;
    state.CountLeft = count & CountMask;
    if (state.CountLeft == 0) {
        state.CountLeft = ZeroRunLength;
        state.RepeatValue = 0;
        state.RunFlags = RepeatPacket;
    } else if (state.RunFlags != 0) {
        state.RepeatValue = nextStreamByte();
    }
}

// The encoder's packet, held in StreamBuffer as it will be written: a literal
// packet of n bytes is [n, bytes...] with BufIndex n + 1; a repeat packet of k
// copies of v is [0x80 + k, v] with BufIndex 1 and RunFlags bit 0 set.
std::uint16_t literalCount() { return static_cast<std::uint16_t>(state.BufIndex - 1); }

void startLiteral(std::uint8_t byte) {
    state.StreamBuffer[0] = 1;
    state.StreamBuffer[1] = byte;
    state.BufIndex = 2;
    state.RunFlags = 0;
}

void startRepeat(std::uint8_t value) {
    state.StreamBuffer[0] = RepeatBit | MinRepeat;
    state.StreamBuffer[1] = value;
    state.BufIndex = 1;
    state.RunFlags = RepeatPacket;
}

// Sends the first count bytes of the literal packet gathered.
void sendLiteralPart(std::uint16_t count) {
    state.StreamBuffer[0] = static_cast<std::uint8_t>(count);
    emitPacketBuffer(static_cast<std::uint16_t>(count + 1));
}

// Sends the first 127 bytes of the literal packet and keeps the rest gathered.
void splitLiteral() {
    const std::uint16_t rest = static_cast<std::uint16_t>(literalCount() - MaxPacketCount);
    sendLiteralPart(MaxPacketCount);
    std::memmove(&state.StreamBuffer[1], &state.StreamBuffer[1 + MaxPacketCount], rest);
    state.StreamBuffer[0] = static_cast<std::uint8_t>(rest);
    state.BufIndex = static_cast<std::uint16_t>(rest + 1);
}

void encodeIntoLiteral(std::uint8_t byte) {
    const std::uint16_t n = literalCount();
    const std::uint8_t* held = &state.StreamBuffer[n];  // the last byte held
    if (n >= 3 && byte == held[0] && byte == held[-1] && byte == held[-2]) {
        if (n > 3) sendLiteralPart(static_cast<std::uint16_t>(n - 3));
        startRepeat(byte);
        return;
    }
    if (n == MaxGathered) splitLiteral();
    state.StreamBuffer[state.BufIndex++] = byte;
    state.StreamBuffer[0] = static_cast<std::uint8_t>(literalCount());
}

// The first eight bytes at source, as one number whose lowest byte is source[0].
std::uint64_t loadWord(const std::uint8_t* source) {
    std::uint64_t word = 0;
    std::memcpy(&word, source, sizeof word);
    return word;
}

constexpr std::uint64_t LowSevenBits = 0x7F7F7F7F7F7F7F7FULL;

// Bit 7 of each byte of the result is set exactly where word has a zero byte.
std::uint64_t zeroBytes(std::uint64_t word) { return ~(((word & LowSevenBits) + LowSevenBits) | word | LowSevenBits); }

std::size_t firstMarkedByte(std::uint64_t marks) { return static_cast<std::size_t>(std::countr_zero(marks)) / 8; }

// The number of bytes at the start of source equal to value, at most n.
std::size_t countEqual(const std::uint8_t* source, std::size_t n, std::uint8_t value) {
    const std::uint64_t pattern = value * 0x0101010101010101ULL;
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const std::uint64_t differ = loadWord(source + k) ^ pattern;
        if (differ != 0) return k + firstMarkedByte(differ);
    }
    while (k < n && source[k] == value) ++k;
    return k;
}

// The first j in [from, n) at which source[j - 3 .. j] are four equal bytes,
// or n. from is at least 3.
std::size_t findRunEnd(const std::uint8_t* source, std::size_t from, std::size_t n) {
    std::size_t j = from;
    for (; j + 8 <= n; j += 8) {
        const std::uint64_t at0 = loadWord(source + j);
        const std::uint64_t at1 = loadWord(source + j - 1);
        const std::uint64_t at2 = loadWord(source + j - 2);
        const std::uint64_t at3 = loadWord(source + j - 3);
        const std::uint64_t runs = zeroBytes((at0 ^ at1) | (at1 ^ at2) | (at2 ^ at3));
        if (runs != 0) return j + firstMarkedByte(runs);
    }
    for (; j < n; ++j) {
        if (source[j] == source[j - 1] && source[j] == source[j - 2] && source[j] == source[j - 3]) return j;
    }
    return n;
}

// Adds to the repeat packet the bytes at the start of source that repeat its
// value, as far as the packet has room; gives how many.
std::size_t extendRepeat(const std::uint8_t* source, std::size_t n) {
    const std::size_t room = MaxPacketCount - (state.StreamBuffer[0] & CountMask);
    const std::size_t taken = countEqual(source, std::min(n, room), state.StreamBuffer[1]);
    state.StreamBuffer[0] = static_cast<std::uint8_t>(state.StreamBuffer[0] + taken);
    return taken;
}

// Appends bytes that complete no run to the literal packet, splitting it
// where it would pass its gathering limit.
void appendLiteralBytes(const std::uint8_t* source, std::size_t count) {
    while (count > 0) {
        if (literalCount() == MaxGathered) splitLiteral();
        const std::size_t taken = std::min<std::size_t>(count, MaxGathered - literalCount());
        std::memcpy(&state.StreamBuffer[state.BufIndex], source, taken);
        state.BufIndex = static_cast<std::uint16_t>(state.BufIndex + taken);
        state.StreamBuffer[0] = static_cast<std::uint8_t>(literalCount());
        source += taken;
        count -= taken;
    }
}

}  // namespace

void decodeBytes(std::uint8_t* destination, std::uint16_t n) {
    while (n > 0) {
        // Whole packets straight from the bytes already at hand, with the
        // packet state in locals (stores through destination could alias it) ...
        const std::span<const std::uint8_t> at = bufferedStreamBytes();
        const std::uint8_t* next = at.data();
        const std::uint8_t* const end = next + at.size();
        std::uint8_t flags = state.RunFlags;
        std::uint8_t value = state.RepeatValue;
        std::uint16_t left = state.CountLeft;
        while (n > 0) {
            if (left == 0) {
                if (end - next < 2) break;  // a packet's start takes up to two bytes
                const std::uint8_t count = *next++;
                left = count & CountMask;
                flags = (count & RepeatBit) != 0 ? RepeatPacket : 0;
                if (left == 0) {
                    left = ZeroRunLength;
                    value = 0;
                    flags = RepeatPacket;
                } else if (flags != 0) {
                    value = *next++;
                }
            }
            std::uint16_t count = n < left ? n : left;
            // Short packets are stored as one fixed 16-byte copy: the bytes
            // beyond the packet stay inside destination and are written again
            // by the packets that follow.
            if (flags == 0) {
                if (end - next < count) break;
                if (count <= ShortStore && n >= ShortStore && end - next >= ShortStore) {
                    std::memcpy(destination, next, ShortStore);
                } else {
                    std::memcpy(destination, next, count);
                }
                next += count;
                left = static_cast<std::uint16_t>(left - count);
            } else {
                left = static_cast<std::uint16_t>(left - count);
                // After a full repeat packet, those of the same value that
                // follow (a long run) and are wanted whole join it, for one fill.
                while (count >= MaxPacketCount && left == 0 && end - next >= 2 && next[0] > RepeatBit && next[1] == value &&
                       count + (next[0] & CountMask) <= n) {
                    count = static_cast<std::uint16_t>(count + (next[0] & CountMask));
                    next += 2;
                }
                if (count <= ShortStore && n >= ShortStore) {
                    std::memset(destination, value, ShortStore);
                } else {
                    std::memset(destination, value, count);
                }
            }
            destination += count;
            n = static_cast<std::uint16_t>(n - count);
        }
        state.RunFlags = flags;
        state.RepeatValue = value;
        state.CountLeft = static_cast<std::uint8_t>(left);
        skipBufferedBytes(static_cast<std::size_t>(next - at.data()));
        if (n == 0) return;
        // ... and one step through the endpoint where they run out.
        if (state.CountLeft == 0) beginPacket();
        const std::uint16_t count = n < state.CountLeft ? n : state.CountLeft;
        if ((state.RunFlags & RepeatPacket) != 0) {
            std::memset(destination, state.RepeatValue, count);
        } else {
            readStreamBytes(destination, count);
        }
        destination += count;
        n = static_cast<std::uint16_t>(n - count);
        state.CountLeft = static_cast<std::uint8_t>(state.CountLeft - count);
    }
}

void encodeBytes(const std::uint8_t* source, std::uint16_t n) {
    std::size_t i = 0;
    while (i < n) {
        if (state.BufIndex == 0) {
            // Four equal bytes make a repeat packet at once, as gathering them
            // one by one would.
            const std::uint8_t b = source[i];
            if (n - i >= MinRepeat && source[i + 1] == b && source[i + 2] == b && source[i + 3] == b) {
                startRepeat(source[i]);
                i += MinRepeat;
            } else {
                startLiteral(source[i++]);
            }
        } else if ((state.RunFlags & RepeatPacket) != 0) {
            i += extendRepeat(source + i, n - i);
            if (i < n) {  // the byte at i ends the packet: it differs, or the packet is full
                emitPacketBuffer(2);
                state.BufIndex = 0;
            }
        } else {
            // The first three bytes may complete a run with bytes held before
            // this call, so they go one by one; then this call's own last three
            // bytes are held, and the bytes up to the next run go in bulk.
            const std::size_t first = std::min<std::size_t>(n, i + 3);
            while (i < first && (state.RunFlags & RepeatPacket) == 0) encodeIntoLiteral(source[i++]);
            if (i < first || (state.RunFlags & RepeatPacket) != 0 || i == n) continue;
            const std::size_t runEnd = findRunEnd(source, i, n);
            appendLiteralBytes(source + i, runEnd - i);
            i = runEnd;
            if (i < n) encodeIntoLiteral(source[i++]);  // completes the run: a repeat packet begins
        }
    }
}

void flushEncoder() {
    if (state.BufIndex == 0) return;
    if ((state.RunFlags & RepeatPacket) != 0) {
        emitPacketBuffer(2);
        return;
    }
    if (literalCount() > MaxPacketCount) splitLiteral();
    sendLiteralPart(literalCount());
}

}  // namespace kt9
