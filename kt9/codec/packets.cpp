#include <algorithm>
#include <bit>
#include <cstring>
#include <kt9/codec/codec_state.hpp>
#include <kt9/codec/packets.hpp>
#include <kt9/codec/stream.hpp>
#include <kt9/platform/byte_compare.hpp>
#include <span>

namespace kt9 {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the run scans read bytes a word at a time");

constexpr std::uint8_t RepeatBit = 0x80;
constexpr std::uint8_t CountMask = 0x7F;
constexpr std::uint8_t ZeroRunLength = 255;
constexpr std::uint16_t MaxPacketCount = 127;
constexpr std::uint16_t MinRepeat = 4;
// A literal packet may gather three bytes beyond the largest one written, so
// that a run beginning among them still becomes a repeat packet.
constexpr std::uint16_t MaxGathered = MaxPacketCount + 3;
constexpr std::uint16_t MaxPacketBytes = MaxPacketCount + 1;
constexpr std::size_t Vector = bytes::VectorBytes;
constexpr std::size_t Word = 8;
constexpr std::size_t WindowBits = 64;

// ---- scanning

std::uint64_t loadWord(const std::uint8_t* source) {
    std::uint64_t word = 0;
    std::memcpy(&word, source, sizeof word);
    return word;
}

void storeWord(std::uint8_t* destination, std::uint64_t word) {
    std::memcpy(destination, &word, sizeof word);
}

std::uint32_t loadQuad(const std::uint8_t* source) {
    std::uint32_t quad = 0;
    std::memcpy(&quad, source, sizeof quad);
    return quad;
}

constexpr std::uint64_t EveryByte = 0x0101010101010101ULL;

constexpr unsigned AllSixteen = 0xFFFF;

// The number of bytes at the start of source equal to value, at most n.
std::size_t countEqual(const std::uint8_t* source, std::size_t n, std::uint8_t value) {
    std::size_t k = 0;
    for (; k + Vector <= n; k += Vector) {
        const unsigned differ = ~bytes::equalToMask(source + k, value) & AllSixteen;
        if (differ != 0) return k + static_cast<std::size_t>(std::countr_zero(differ));
    }
    if (k + Word <= n) {
        const std::uint64_t differ = loadWord(source + k) ^ (value * EveryByte);
        if (differ != 0) return k + static_cast<std::size_t>(std::countr_zero(differ)) / 8;
        k += Word;
    }
    while (k < n && source[k] == value) ++k;
    return k;
}

// Bit k set where source[k] equals source[k - 1], for k below 16.
unsigned sameAsBefore(const std::uint8_t* source) {
    return bytes::equalMask(source, source - 1);
}

// The first j in [from, n) at which source[j - 3 .. j] are four equal bytes,
// or n. from is at least 3.
std::size_t findRunEnd(const std::uint8_t* source, std::size_t from, std::size_t n) {
    // same: bit k for source[j + k] == source[j + k - 1]; the two bits below
    // j come along, so that a run end at j needs bits k, k - 1 and k - 2.
    std::uint64_t before = (source[from - 1] == source[from - 2] ? 2U : 0U) |
                           (source[from - 2] == source[from - 3] ? 1U : 0U);
    std::size_t j = from;
    for (; j + WindowBits <= n; j += WindowBits) {
        std::uint64_t same = 0;
        for (std::size_t k = 0; k < WindowBits; k += Vector)
            same |= std::uint64_t{sameAsBefore(source + j + k)} << k;
        const std::uint64_t ends = same & ((same << 1) | (before >> 1)) & ((same << 2) | before);
        if (ends != 0) return j + static_cast<std::size_t>(std::countr_zero(ends));
        before = same >> (WindowBits - 2);
    }
    for (; j + Vector <= n; j += Vector) {
        const std::uint64_t same =
            (std::uint64_t{sameAsBefore(source + j)} << 2) | before;  // bit m for j + m - 2
        const std::uint64_t ends = same & (same >> 1) & (same >> 2);
        if (ends != 0) return j + static_cast<std::size_t>(std::countr_zero(ends));
        before = same >> Vector;
    }
    for (; j < n; ++j) {
        if (source[j] == source[j - 1] && source[j] == source[j - 2] && source[j] == source[j - 3])
            return j;
    }
    return n;
}

bool startsRun(const std::uint8_t* source) {
    return loadQuad(source) == source[0] * 0x01010101U;
}

// Copies count bytes exactly, in pieces of 16 and less: no library call for a packet.
void copyShort(std::uint8_t* destination, const std::uint8_t* source, std::size_t count) {
    if (count > Vector) {
        for (std::size_t k = 0; k + Vector < count; k += Vector)
            std::memcpy(destination + k, source + k, Vector);
        std::memcpy(destination + count - Vector, source + count - Vector, Vector);
    } else if (count >= Word) {
        storeWord(destination, loadWord(source));
        storeWord(destination + count - Word, loadWord(source + count - Word));
    } else if (count >= sizeof(std::uint32_t)) {
        std::memcpy(destination, source, sizeof(std::uint32_t));
        std::memcpy(destination + count - sizeof(std::uint32_t),
                    source + count - sizeof(std::uint32_t), sizeof(std::uint32_t));
    } else {
        for (std::size_t k = 0; k < count; ++k) destination[k] = source[k];
    }
}

// ---- decoding

// Packets stored with fixed 16-byte stores: the bytes beyond a packet stay
// inside the destination and are written again by the packets that follow.
constexpr std::size_t ShortStore = Vector;
// Whole packets without bounds checks while this much is left to deliver (the
// longest packet and the widest store past it) and to read (a short packet
// and the widest load past it; a longer literal checks its own).
constexpr std::size_t BatchOutput = ZeroRunLength + ShortStore;
constexpr std::size_t BatchInput = ShortStore + 1;

// Stores count bytes of value, or of the source, rounded up to a multiple of
// 16: the destination has room past them.
void fillVectors(std::uint8_t* destination, std::uint8_t value, std::size_t count) {
    const std::uint64_t word = value * EveryByte;
    for (std::size_t k = 0; k < count; k += ShortStore) {
        storeWord(destination + k, word);
        storeWord(destination + k + Word, word);
    }
}

void copyVectors(std::uint8_t* destination, const std::uint8_t* source, std::size_t count) {
    for (std::size_t k = 0; k < count; k += ShortStore)
        std::memcpy(destination + k, source + k, ShortStore);
}

// Where a packet may read: in a batch at least BatchInput bytes lie before
// end, which a short packet's wide load stays within, and a longer literal
// checks its own; at the end of a block a packet must lie whole before end,
// and ShortStore bytes past end may be read.
enum class InputBound { Batch, BlockEnd };

// Decodes the packet at next into out, both moved past it, where the
// destination has room for the largest packet up to outEnd; false, nothing
// taken, where the packet goes on past what it may read. The one packet
// switch of the decoder's fast paths, inlined into each loop over packets as
// the body it was written for.
template <InputBound Bound>
[[gnu::always_inline]] inline bool decodePacket(std::uint8_t*& out, std::uint8_t* outEnd,
                                                const std::uint8_t*& next,
                                                const std::uint8_t* end) {
    constexpr bool Checked = Bound == InputBound::BlockEnd;
    const std::uint8_t count = next[0];
    const std::size_t length = count & CountMask;
    if (static_cast<std::uint8_t>(count - (RepeatBit + 1)) < ShortStore) {  // a repeat of 1 to 16
        if (Checked && end - next < 2) return false;
        fillVectors(out, next[1], ShortStore);
        next += 2;
    } else if (static_cast<std::uint8_t>(count - 1) < ShortStore) {  // a literal of 1 to 16
        if (Checked && static_cast<std::size_t>(end - next) <= length) return false;
        std::memcpy(out, next + 1, ShortStore);
        next += length + 1;
    } else if (count > RepeatBit) {
        if (Checked && end - next < 2) return false;
        const std::uint8_t value = next[1];
        next += 2;
        if (length < MaxPacketCount || end - next < 2 || next[0] <= RepeatBit || next[1] != value) {
            fillVectors(out, value, length);
        } else {
            // Full packets of the same value that follow (a long run) join
            // it, as far as they are wanted, for one fill.
            std::size_t run = length;
            while (run >= MaxPacketCount && end - next >= 2 && next[0] > RepeatBit &&
                   next[1] == value &&
                   run + (next[0] & CountMask) <= static_cast<std::size_t>(outEnd - out)) {
                run += next[0] & CountMask;
                next += 2;
            }
            std::memset(out, value, run);
            out += run;
            return true;
        }
    } else if (length != 0) {
        const auto left = static_cast<std::size_t>(end - next);
        if (Checked ? left <= length : left < length + BatchInput) return false;
        copyVectors(out, next + 1, length);
        next += length + 1;
    } else {
        std::memset(out, 0, ZeroRunLength);
        out += ZeroRunLength;
        ++next;
        return true;
    }
    out += length;
    return true;
}

// The packets at next, while out is at most lastOut and what the bound asks
// lies before end.
template <InputBound Bound>
void decodePackets(std::uint8_t*& out, const std::uint8_t* lastOut, std::uint8_t* outEnd,
                   const std::uint8_t*& next, const std::uint8_t* end) {
    const auto readable = [&] {
        return Bound == InputBound::BlockEnd ? next != end
                                             : static_cast<std::size_t>(end - next) >= BatchInput;
    };
    while (out <= lastOut && readable()) {
        if (!decodePacket<Bound>(out, outEnd, next, end)) return;
    }
}

// The packets at next, each delivered whole, while both sides have room for
// the largest, and then, where readable bytes past end allow, those that lie
// whole before end; gives the first byte not taken. Stops between packets.
const std::uint8_t* decodeBatch(std::uint8_t*& destination, std::size_t& n,
                                const std::uint8_t* next, const std::uint8_t* end,
                                std::size_t readableBeyond) {
    if (n < BatchOutput) return next;
    std::uint8_t* out = destination;
    std::uint8_t* const outEnd = destination + n;
    const std::uint8_t* const lastOut = outEnd - BatchOutput;
    decodePackets<InputBound::Batch>(out, lastOut, outEnd, next, end);
    if (readableBeyond >= ShortStore)
        decodePackets<InputBound::BlockEnd>(out, lastOut, outEnd, next, end);
    n = static_cast<std::size_t>(outEnd - out);
    destination = out;
    return next;
}

// ---- encoding

// The encoder's packet, held in StreamBuffer as it will be written: a literal
// packet of n bytes is [n, bytes...] with BufIndex n + 1; a repeat packet of k
// copies of v is [0x80 + k, v] with BufIndex 1 and RunFlags bit 0 set.
std::uint16_t literalCount(const CodecState& state) {
    return static_cast<std::uint16_t>(state.BufIndex - 1);
}

void holdLiteral(CodecState& state, const std::uint8_t* source, std::size_t count) {
    state.StreamBuffer[0] = static_cast<std::uint8_t>(count);
    std::memcpy(&state.StreamBuffer[1], source, count);
    state.BufIndex = static_cast<std::uint16_t>(count + 1);
    state.RunFlags = 0;
}

void holdRepeat(CodecState& state, std::uint8_t value, std::size_t count) {
    state.StreamBuffer[0] = static_cast<std::uint8_t>(RepeatBit | count);
    state.StreamBuffer[1] = value;
    state.BufIndex = 1;
    state.RunFlags = RepeatPacket;
}

void startLiteral(CodecState& state, std::uint8_t byte) {
    holdLiteral(state, &byte, 1);
}
void startRepeat(CodecState& state, std::uint8_t value) {
    holdRepeat(state, value, MinRepeat);
}

// Sends the first count bytes of the literal packet gathered.
void sendLiteralPart(CodecRecords& codec, std::uint16_t count) {
    codec.codecState.StreamBuffer[0] = static_cast<std::uint8_t>(count);
    emitPacketBuffer(codec, static_cast<std::uint16_t>(count + 1));
}

// Sends the first 127 bytes of the literal packet and keeps the rest gathered.
void splitLiteral(CodecRecords& codec) {
    CodecState& state = codec.codecState;
    const std::uint16_t rest = static_cast<std::uint16_t>(literalCount(state) - MaxPacketCount);
    sendLiteralPart(codec, MaxPacketCount);
    std::memmove(&state.StreamBuffer[1], &state.StreamBuffer[1 + MaxPacketCount], rest);
    state.StreamBuffer[0] = static_cast<std::uint8_t>(rest);
    state.BufIndex = static_cast<std::uint16_t>(rest + 1);
}

void encodeIntoLiteral(CodecRecords& codec, std::uint8_t byte) {
    CodecState& state = codec.codecState;
    const std::uint16_t n = literalCount(state);
    const std::uint8_t* held = &state.StreamBuffer[n];  // the last byte held
    if (n >= 3 && byte == held[0] && byte == held[-1] && byte == held[-2]) {
        if (n > 3) sendLiteralPart(codec, static_cast<std::uint16_t>(n - 3));
        startRepeat(state, byte);
        return;
    }
    if (n == MaxGathered) splitLiteral(codec);
    state.StreamBuffer[state.BufIndex++] = byte;
    state.StreamBuffer[0] = static_cast<std::uint8_t>(literalCount(state));
}

// Adds to the repeat packet the bytes at the start of source that repeat its
// value, as far as the packet has room; gives how many.
std::size_t extendRepeat(CodecState& state, const std::uint8_t* source, std::size_t n) {
    const std::size_t room = MaxPacketCount - (state.StreamBuffer[0] & CountMask);
    const std::size_t taken = countEqual(source, std::min(n, room), state.StreamBuffer[1]);
    state.StreamBuffer[0] = static_cast<std::uint8_t>(state.StreamBuffer[0] + taken);
    return taken;
}

// Appends bytes that complete no run to the literal packet, which has room for them.
void appendLiteralBytes(CodecState& state, const std::uint8_t* source, std::size_t count) {
    std::memcpy(&state.StreamBuffer[state.BufIndex], source, count);
    state.BufIndex = static_cast<std::uint16_t>(state.BufIndex + count);
    state.StreamBuffer[0] = static_cast<std::uint8_t>(literalCount(state));
}

// Where finished packets go on the encoder's fast path. The memory stream's
// packets are laid straight into the area, while a whole packet still fits;
// the file's go through StreamBuffer, one write each, as emitPacketBuffer sends them.
class MemorySink {
  public:
    explicit MemorySink(CodecState& state)
        : state(state),
          area(state.MemArea),
          size(state.MemAreaSize),
          at(state.MemWindow + state.MemOffset) {}
    MemorySink(const MemorySink&) = delete;
    MemorySink& operator=(const MemorySink&) = delete;
    ~MemorySink() {
        state.MemWindow = at & ~(MemWindowSize - 1);
        state.MemOffset = static_cast<std::uint16_t>(at);
    }
    bool hasRoom() const { return at + MaxPacketBytes <= size; }
    void sendRepeat(std::uint8_t value, std::size_t count) {
        area[at] = static_cast<std::uint8_t>(RepeatBit | count);
        area[at + 1] = value;
        at += 2;
    }
    void sendLiteral(const std::uint8_t* source, std::size_t count) {
        area[at] = static_cast<std::uint8_t>(count);
        copyShort(area + at + 1, source, count);
        at += count + 1;
    }

  private:
    CodecState& state;
    std::uint8_t* const area;
    const std::size_t size;
    std::size_t at;  // the memory position, MemWindow + MemOffset
};

class FileSink {
  public:
    explicit FileSink(CodecRecords& codec) : codec(codec) {}
    static bool hasRoom() { return true; }
    void sendRepeat(std::uint8_t value, std::size_t count) {
        codec.codecState.StreamBuffer[0] = static_cast<std::uint8_t>(RepeatBit | count);
        codec.codecState.StreamBuffer[1] = value;
        emitPacketBuffer(codec, 2);
    }
    void sendLiteral(const std::uint8_t* source, std::size_t count) {
        codec.codecState.StreamBuffer[0] = static_cast<std::uint8_t>(count);
        std::memcpy(&codec.codecState.StreamBuffer[1], source, count);
        emitPacketBuffer(codec, static_cast<std::uint16_t>(count + 1));
    }

  private:
    CodecRecords& codec;
};

// Encodes source[i .. n-1] from a state with nothing gathered, with the state
// in locals, as the byte-by-byte steps would: a repeat packet where four equal
// bytes begin, else a literal up to where a run of four begins, sent in
// packets of 127 and the rest. Gives how far it got: n, with what is still
// open gathered in codecState, or a position before n with nothing gathered
// (fewer than four bytes left, or no room left in the memory area).
// Bit k set where source[k] equals source[k + 1], for k below 64: reads 65 bytes.
std::uint64_t sameAsNext(const std::uint8_t* source) {
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < WindowBits; k += Vector)
        bits |= std::uint64_t{bytes::equalMask(source + k, source + k + 1)} << k;
    return bits;
}

// The packets that begin and end within the 64 bytes from source[i], found
// from one comparison mask; the first that does not is left to the caller.
// Needs 65 bytes from i. Gives how far it got.
template <class Sink>
std::size_t encodeWindow(const std::uint8_t* source, std::size_t i, Sink& sink) {
    const std::size_t base = i;
    const std::uint64_t same = sameAsNext(source + base);
    // Bit k: four equal bytes begin at base + k (known for k up to 61; 62 and 63 stay clear).
    const std::uint64_t runStarts = same & (same >> 1) & (same >> 2);
    constexpr std::size_t LastRunStart = WindowBits - MinRepeat + 1;
    for (std::size_t at = 0; at <= LastRunStart && sink.hasRoom(); at = i - base) {
        if (((runStarts >> at) & 1) != 0) {
            const std::uint64_t differs =
                ~same >> at;          // bit 0: source[i] differs from source[i + 1]
            if (differs == 0) break;  // the run goes on past the window
            const std::size_t length = static_cast<std::size_t>(std::countr_zero(differs)) + 1;
            sink.sendRepeat(source[i], length);
            i += length;
        } else {
            const std::uint64_t later = runStarts >> (at + 1);
            if (later == 0) break;  // no run begins within the window
            const std::size_t length = static_cast<std::size_t>(std::countr_zero(later)) + 1;
            sink.sendLiteral(source + i, length);
            i += length;
        }
    }
    return i;
}

template <class Sink>
std::size_t encodeFromEmpty(CodecState& state, const std::uint8_t* source, std::size_t i,
                            std::size_t n, Sink& sink) {
    bool inLongRun = false;  // a full repeat packet was sent: more of the run may follow
    while (n - i >= MinRepeat && sink.hasRoom()) {
        if (n - i > WindowBits && !inLongRun) {
            const std::size_t from = i;
            i = encodeWindow(source, i, sink);
            if (i != from) continue;
        }
        const std::size_t left = n - i;
        if (startsRun(source + i)) {
            const std::uint8_t value = source[i];
            const std::size_t length =
                MinRepeat + countEqual(source + i + MinRepeat,
                                       std::min<std::size_t>(left, MaxPacketCount) - MinRepeat,
                                       value);
            if (length == left) {  // held, as the plain steps leave it
                holdRepeat(state, value, length);
                return n;
            }
            sink.sendRepeat(value, length);
            i += length;
            inLongRun = length == MaxPacketCount;
            continue;
        }
        inLongRun = false;
        const std::size_t runEnd = findRunEnd(source, i + MinRepeat, n);
        const std::size_t literalEnd = runEnd < n ? runEnd - (MinRepeat - 1) : n;
        // Whole packets of 127 while more than the gathering limit is left
        // (all of it, when a run follows); the rest is one packet, or held.
        const std::size_t keep = runEnd < n ? 0 : MaxGathered;
        while (literalEnd - i > keep) {
            if (!sink.hasRoom()) return i;
            const std::size_t count = std::min<std::size_t>(literalEnd - i, MaxPacketCount);
            sink.sendLiteral(source + i, count);
            i += count;
        }
        if (runEnd == n) {
            if (i < n) holdLiteral(state, source + i, n - i);
            return n;
        }
    }
    return i;
}

// From a state with nothing gathered: the fast path, then the plain start of
// a packet where it stops short.
std::size_t encodeAfterEmpty(CodecRecords& codec, const std::uint8_t* source, std::size_t i,
                             std::size_t n) {
    CodecState& state = codec.codecState;
    if (state.FileHandle == 0) {
        MemorySink sink(state);
        i = encodeFromEmpty(state, source, i, n, sink);
    } else {
        FileSink sink(codec);
        i = encodeFromEmpty(state, source, i, n, sink);
    }
    if (i == n) return n;
    const std::uint8_t b = source[i];
    if (n - i >= MinRepeat && source[i + 1] == b && source[i + 2] == b && source[i + 3] == b) {
        startRepeat(state, b);
        return i + MinRepeat;
    }
    startLiteral(state, b);
    return i + 1;
}

}  // namespace

void decodeBytes(CodecRecords& codec, std::uint8_t* destination, std::uint16_t wanted) {
    CodecState& state = codec.codecState;
    std::size_t n = wanted;
    if (n == 0) return;
    // The packet state in locals (stores through destination could alias it),
    // the bytes at hand taken in place, the endpoint called where they run out.
    std::uint8_t flags = state.RunFlags;
    std::uint8_t value = state.RepeatValue;
    std::size_t left = state.CountLeft;
    std::span<const std::uint8_t> at = bufferedStreamBytes(state);
    const std::size_t readableBeyond = readableBeyondBuffered(state);
    const std::uint8_t* next = at.data();
    const std::uint8_t* end = next + at.size();
    const auto takeBuffered = [&] {
        const auto used = static_cast<std::size_t>(next - at.data());
        skipBufferedBytes(state, used);
        at = at.subspan(used);
    };
    const auto takeByte = [&] {
        if (next != end) return *next++;
        const std::uint8_t byte =
            takeStreamByte(codec, at, static_cast<std::size_t>(next - at.data()));
        next = at.data();
        end = next + at.size();
        return byte;
    };
    for (;;) {
        if (left == 0) {
            next = decodeBatch(destination, n, next, end, readableBeyond);
            if (n == 0) break;
            const std::uint8_t count = takeByte();
            left = count & CountMask;
            flags = (count & RepeatBit) != 0 ? RepeatPacket : 0;
            if (left == 0) {
                left = ZeroRunLength;
                value = 0;
                flags = RepeatPacket;
            } else if (flags != 0) {
                value = takeByte();
            }
        }
        const std::size_t count = std::min(n, left);
        if (flags != 0) {
            if (count <= ShortStore && n >= ShortStore) {
                fillVectors(destination, value, ShortStore);
            } else {
                std::memset(destination, value, count);
            }
        } else {
            const auto buffered = static_cast<std::size_t>(end - next);
            if (count <= ShortStore && n >= ShortStore && buffered >= ShortStore) {
                std::memcpy(destination, next, ShortStore);
                next += count;
            } else if (buffered >= count) {
                copyShort(destination, next, count);
                next += count;
            } else {
                // The packet goes on in the next block or window.
                copyShort(destination, next, buffered);
                next = end;
                destination[buffered] = takeByte();
                const std::size_t rest = count - buffered - 1;
                if (static_cast<std::size_t>(end - next) >= rest) {
                    copyShort(destination + buffered + 1, next, rest);
                    next += rest;
                } else {  // past the end of the source
                    takeBuffered();
                    readStreamBytes(codec, destination + buffered + 1,
                                    static_cast<std::uint16_t>(rest));
                    at = bufferedStreamBytes(state);
                    next = at.data();
                    end = next + at.size();
                }
            }
        }
        destination += count;
        n -= count;
        left -= count;
        if (n == 0) break;
    }
    takeBuffered();
    state.RunFlags = flags;
    state.RepeatValue = value;
    state.CountLeft = static_cast<std::uint8_t>(left);
}

void encodeBytes(CodecRecords& codec, const std::uint8_t* source, std::uint16_t length) {
    CodecState& state = codec.codecState;
    const std::size_t n = length;
    std::size_t i = 0;
    while (i < n) {
        if (state.BufIndex == 0) {
            i = encodeAfterEmpty(codec, source, i, n);
        } else if ((state.RunFlags & RepeatPacket) != 0) {
            i += extendRepeat(state, source + i, n - i);
            if (i < n) {  // the byte at i ends the packet: it differs, or the packet is full
                emitPacketBuffer(codec, 2);
                state.BufIndex = 0;
            }
        } else {
            // The first three bytes may complete a run with bytes held before
            // this call, so they go one by one; then this call's own last three
            // bytes are held, and the bytes up to the next run go in bulk.
            const std::size_t first = std::min<std::size_t>(n, i + 3);
            while (i < first && (state.RunFlags & RepeatPacket) == 0)
                encodeIntoLiteral(codec, source[i++]);
            if (i < first || (state.RunFlags & RepeatPacket) != 0 || i == n) continue;
            const std::size_t runEnd = findRunEnd(source, i, n);
            const std::size_t fits =
                std::min<std::size_t>(runEnd - i, MaxGathered - literalCount(state));
            appendLiteralBytes(state, source + i, fits);
            i += fits;
            if (i < runEnd) {
                // The next byte passes the gathering limit: the first 127 go,
                // and the three kept are this call's bytes before i, so the
                // literal goes on as one begun there.
                sendLiteralPart(codec, MaxPacketCount);
                state.BufIndex = 0;
                i -= MaxGathered - MaxPacketCount;
            } else if (i < n) {
                encodeIntoLiteral(codec, source[i++]);  // completes the run: a repeat packet begins
            }
        }
    }
}

void flushEncoder(CodecRecords& codec) {
    const CodecState& state = codec.codecState;
    if (state.BufIndex == 0) return;
    if ((state.RunFlags & RepeatPacket) != 0) {
        emitPacketBuffer(codec, 2);
        return;
    }
    if (literalCount(state) > MaxPacketCount) splitLiteral(codec);
    sendLiteralPart(codec, literalCount(state));
}

}  // namespace kt9
