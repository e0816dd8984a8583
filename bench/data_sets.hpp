// The benchmarks' data: 1 MiB sets made here, the same on every run.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kt9::bench {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t SetSize = 1 << 20;
inline constexpr std::size_t PictureWidth = 1024;

// Bytes from a seeded generator: almost no runs.
inline Bytes randomBytes() {
    std::mt19937 random(1);
    Bytes out(SetSize);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
}

// Runs of 64 to 4,095 equal bytes.
inline Bytes longRuns() {
    std::mt19937 random(2);
    Bytes out;
    while (out.size() < SetSize)
        out.insert(out.end(), 64 + random() % 4032, static_cast<std::uint8_t>(random()));
    out.resize(SetSize);
    return out;
}

// A synthetic 8-bit picture of 1024 by 1024: flat areas, gradients and a band
// of noise, as drawings and scans mix them.
inline Bytes mixedPicture() {
    std::mt19937 random(3);
    Bytes out(SetSize);
    for (std::size_t y = 0; y < SetSize / PictureWidth; ++y) {
        for (std::size_t x = 0; x < PictureWidth; ++x) {
            std::uint8_t v = 0;
            if (x < 256) {
                v = static_cast<std::uint8_t>((y / 64) * 16);  // flat bars
            } else if (x < 640) {
                v = static_cast<std::uint8_t>((x + y) / 4);  // gradient
            } else if (x < 768) {
                v = static_cast<std::uint8_t>(random());  // noise
            } else {
                v = ((x / 32 + y / 32) % 2) != 0 ? 200 : 30;  // checkerboard
            }
            out[y * PictureWidth + x] = v;
        }
    }
    return out;
}

struct DataSet {
    std::string Name;
    Bytes Data;
};

inline const std::vector<DataSet>& dataSets() {
    static const std::vector<DataSet> sets = {
        {"random", randomBytes()}, {"runs", longRuns()}, {"mixed", mixedPicture()}};
    return sets;
}

}  // namespace kt9::bench
