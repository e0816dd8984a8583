// Decode and encode throughput of the packet codec over the memory stream and
// over a real file, beside memcpy/memset and libtiff's PackBits on the same bytes.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <kt9/codec/codec_state.hpp>
#include <kt9/codec/packets.hpp>
#include <kt9/codec/stream.hpp>
#include <kt9/platform/dos.hpp>
#include <stdexcept>
#include <string>

#include "bench/data_sets.hpp"
#include "tests/support/module.hpp"

namespace kt9::bench {
namespace {

// Each data set is 1 MiB, or 1,048,576 bytes, so it splits into exactly 32 calls of 32,768 bytes.
// The loops below pass the full CallSize every time, so a set whose size is not a multiple of it
// would run past its end.
constexpr std::uint16_t CallSize = 0x8000;

// Decodes or encodes a whole set in calls of CallSize bytes.
void decodeAll(Bytes& out) {
    for (std::size_t at = 0; at < out.size(); at += CallSize)
        decodeBytes(mod, out.data() + at, CallSize);
}
void encodeAll(const Bytes& in) {
    for (std::size_t at = 0; at < in.size(); at += CallSize)
        encodeBytes(mod, in.data() + at, CallSize);
    // The encoder may still be gathering a packet after the last call. Without the flush the
    // stream could end short of the last bytes.
    flushEncoder(mod);
}

Bytes encodeToMemory(const Bytes& in) {
    // Twice the input leaves room for packets that take more space than the data itself, as data
    // with almost no runs can.
    Bytes area(in.size() * 2);
    useMemoryStream(mod, area);
    encodeAll(in);
    // MemOffset counts only within the current 64 KiB window, so the window's start is added to
    // get the packed length: a window at 65,536 and an offset of 100 make 65,636 bytes.
    area.resize(mod.codecState.MemWindow + mod.codecState.MemOffset);
    return area;
}

std::string tempPath(const std::string& name) {
    // The process id keeps two runs at the same time from sharing a file.
    return "/tmp/kt9bench-" + std::to_string(::getpid()) + "-" + name;
}

void check(bool ok, const char* what) {
    // Nothing in this file catches the exception, so a wrong result ends the run rather than
    // leaving a speed for it.
    if (!ok) throw std::runtime_error(what);
}

// ---- ours

void decodeKt9Memory(benchmark::State& state, const DataSet* set) {
    Bytes packets = encodeToMemory(set->Data);
    Bytes out(set->Data.size());
    for (auto _ : state) {
        // Starts again at the first packet. Without this the second pass would read on from where
        // the first one stopped.
        useMemoryStream(mod, packets);
        decodeAll(out);
        benchmark::DoNotOptimize(out.data());
    }
    // Compared after the loop, so the check costs no measured time; it sees the output of the last
    // pass.
    check(out == set->Data, "memory decode differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set->Data.size()));
}

void decodeKt9File(benchmark::State& state, const DataSet* set) {
    const Bytes packets = encodeToMemory(set->Data);
    const std::string path = tempPath("decode.bin");
    const Result created = dos::createFile(mod, path.c_str());
    // The count passed to writeFile is 16 bits wide, so the packets go out in pieces: 70,000 bytes
    // would be written as 32,768, 32,768 and 4,464.
    for (std::size_t at = 0; at < packets.size(); at += CallSize) {
        dos::writeFile(
            mod, created.Value, packets.data() + at,
            static_cast<std::uint16_t>(std::min<std::size_t>(CallSize, packets.size() - at)));
    }
    dos::closeFile(mod, created.Value);
    Bytes out(set->Data.size());
    for (auto _ : state) {
        // Opening and closing are inside the loop, so the time covers them as well as the
        // decoding.
        const Result opened = dos::openFile(mod, path.c_str());
        takeImageFile(mod.codecState, opened.Value);
        // Drops the position and read-ahead left by the pass before but keeps the handle just
        // taken, so decoding begins between packets at the start of the new file.
        resetCodec(mod.codecState);
        decodeAll(out);
        closeImageFile(mod);
        benchmark::DoNotOptimize(out.data());
    }
    ::unlink(path.c_str());
    check(out == set->Data, "file decode differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set->Data.size()));
}

void encodeKt9Memory(benchmark::State& state, const DataSet* set) {
    Bytes area(set->Data.size() * 2);
    for (auto _ : state) {
        useMemoryStream(mod, area);
        encodeAll(set->Data);
        benchmark::DoNotOptimize(area.data());
    }
    // The stream position still tells how much the last pass wrote. It has to be read before
    // useMemoryStream below starts the stream over.
    area.resize(mod.codecState.MemOffset + mod.codecState.MemWindow);
    useMemoryStream(mod, area);
    Bytes out(set->Data.size());
    decodeAll(out);
    check(out == set->Data, "memory encode does not decode back");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set->Data.size()));
}

void encodeKt9File(benchmark::State& state, const DataSet* set) {
    const std::string path = tempPath("encode.bin");
    for (auto _ : state) {
        const Result created = dos::createFile(mod, path.c_str());
        takeImageFile(mod.codecState, created.Value);
        resetCodec(mod.codecState);
        encodeAll(set->Data);
        closeImageFile(mod);
    }
    check(mod.codecState.WriteFailure == 0, "file encode failed");
    ::unlink(path.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set->Data.size()));
}

// ---- libtiff's PackBits, a one-strip 8-bit grey TIFF in memory

struct MemoryTiff {
    Bytes bytes;
    // Reading, writing and seeking share this one position, as they do with a file descriptor.
    toff_t position = 0;
};

tmsize_t tiffRead(thandle_t h, void* buffer, tmsize_t size) {
    auto* file = static_cast<MemoryTiff*>(h);
    // Near the end the count is cut to what is left: with 100 bytes held and the position at 90, a
    // request for 20 gives 10.
    const auto count = static_cast<tmsize_t>(
        std::min<toff_t>(static_cast<toff_t>(size), file->bytes.size() - file->position));
    std::memcpy(buffer, file->bytes.data() + file->position, static_cast<std::size_t>(count));
    file->position += static_cast<toff_t>(count);
    return count;
}
tmsize_t tiffWrite(thandle_t h, void* buffer, tmsize_t size) {
    auto* file = static_cast<MemoryTiff*>(h);
    const toff_t end = file->position + static_cast<toff_t>(size);
    // Grows only when the write ends past the current size, so libtiff can seek back and patch its
    // header without losing what follows.
    if (end > file->bytes.size()) file->bytes.resize(end);
    std::memcpy(file->bytes.data() + file->position, buffer, static_cast<std::size_t>(size));
    file->position = end;
    return size;
}
toff_t tiffSeek(thandle_t h, toff_t offset, int whence) {
    auto* file = static_cast<MemoryTiff*>(h);
    if (whence == SEEK_SET) file->position = offset;
    if (whence == SEEK_CUR) file->position += offset;
    if (whence == SEEK_END) file->position = file->bytes.size() + offset;
    return file->position;
}
int tiffClose(thandle_t) {
    // The caller owns the MemoryTiff, so its bytes outlive the TIFF handle and can be opened
    // again.
    return 0;
}
toff_t tiffSize(thandle_t h) {
    return static_cast<MemoryTiff*>(h)->bytes.size();
}
int tiffMap(thandle_t, void**, toff_t*) {
    // Zero tells libtiff that the file cannot be mapped, so it reads through tiffRead instead.
    return 0;
}
void tiffUnmap(thandle_t, void*, toff_t) {}

TIFF* openTiff(MemoryTiff& file, const char* mode) {
    // The position is left over from the last use, so each open rewinds it; the bytes stay as they
    // are.
    file.position = 0;
    return TIFFClientOpen("mem", mode, &file, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                          tiffMap, tiffUnmap);
}

void writeTiff(MemoryTiff& file, const Bytes& data) {
    file.bytes.clear();
    TIFF* tiff = openTiff(file, "w");
    // One byte a pixel and 1,024 pixels a row make 1,024 rows of a 1 MiB set.
    const auto height = static_cast<std::uint32_t>(data.size() / PictureWidth);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(PictureWidth));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    // All rows in one strip, so strip 0 holds the whole set and a single call writes or reads it.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    TIFFWriteEncodedStrip(tiff, 0, const_cast<std::uint8_t*>(data.data()),
                          static_cast<tmsize_t>(data.size()));
    // Closing writes out what libtiff still holds, including the directory, so file.bytes is a
    // complete TIFF only after this.
    TIFFClose(tiff);
}

void decodePackBits(benchmark::State& state, const DataSet* set) {
    MemoryTiff file;
    writeTiff(file, set->Data);
    Bytes out(set->Data.size());
    for (auto _ : state) {
        // The open, with its reading of the directory, is timed along with the decoding.
        TIFF* tiff = openTiff(file, "r");
        TIFFReadEncodedStrip(tiff, 0, out.data(), static_cast<tmsize_t>(out.size()));
        TIFFClose(tiff);
        benchmark::DoNotOptimize(out.data());
    }
    check(out == set->Data, "PackBits decode differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set->Data.size()));
}

void encodePackBits(benchmark::State& state, const DataSet* set) {
    MemoryTiff file;
    for (auto _ : state) {
        // Times the whole making of a TIFF, tags and directory included, not the packing alone.
        writeTiff(file, set->Data);
        benchmark::DoNotOptimize(file.bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set->Data.size()));
}

// ---- the floor: copying or filling the same number of bytes

void copyBaseline(benchmark::State& state, const DataSet* set) {
    Bytes out(set->Data.size());
    for (auto _ : state) {
        std::memcpy(out.data(), set->Data.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set->Data.size()));
}

void fillBaseline(benchmark::State& state, const DataSet* set) {
    Bytes out(set->Data.size());
    for (auto _ : state) {
        // Any one value will do, since only the cost of filling is measured.
        std::memset(out.data(), set->Data[0], out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set->Data.size()));
}

void quietTiff(const char*, const char*, va_list) {}

// Set while static objects are initialized, so the benchmarks are registered before main runs
// them.
const bool registered = [] {
    TIFFSetWarningHandler(quietTiff);
    // The set addresses handed over below stay valid because dataSets keeps its vector in a static
    // that is not changed afterwards.
    for (const DataSet& set : dataSets()) {
        const std::string decode = "decode/" + set.Name + "/";
        const std::string encode = "encode/" + set.Name + "/";
        benchmark::RegisterBenchmark((decode + "kt9-memory").c_str(), decodeKt9Memory, &set);
        benchmark::RegisterBenchmark((decode + "kt9-file").c_str(), decodeKt9File, &set);
        benchmark::RegisterBenchmark((decode + "packbits").c_str(), decodePackBits, &set);
        benchmark::RegisterBenchmark((decode + "memcpy").c_str(), copyBaseline, &set);
        // Filling is a fair floor only for long runs, where decoding is mostly repeating one
        // value.
        if (set.Name == "runs")
            benchmark::RegisterBenchmark((decode + "memset").c_str(), fillBaseline, &set);
        benchmark::RegisterBenchmark((encode + "kt9-memory").c_str(), encodeKt9Memory, &set);
        benchmark::RegisterBenchmark((encode + "kt9-file").c_str(), encodeKt9File, &set);
        benchmark::RegisterBenchmark((encode + "packbits").c_str(), encodePackBits, &set);
        benchmark::RegisterBenchmark((encode + "memcpy").c_str(), copyBaseline, &set);
    }
    return true;
}();

}  // namespace
}  // namespace kt9::bench

BENCHMARK_MAIN();
