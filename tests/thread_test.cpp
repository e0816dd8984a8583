// The host API from eight threads at once: each saves and loads pictures of
// its own, in memory and through files, shows them, saves its display and
// retags them, and must get back exactly what the same calls give on one
// thread. Built with ThreadSanitizer by the tsan preset, which must report
// nothing.
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <kt9/display.hpp>
#include <kt9/kt9.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

constexpr unsigned ThreadCount = 8;
constexpr unsigned RoundsPerThread = 40;

// A picture that differs by thread and round: its size, depth, pixels, palette and tags.
Picture pictureFor(unsigned thread, unsigned round) {
    Picture picture;
    picture.Bits = 1 + (thread + round) % 8;
    picture.Width = 8 + (thread * 13 + round * 7) % 90;
    picture.Height = 1 + (thread * 5 + round * 3) % 40;
    picture.Pixels.resize(std::size_t{picture.Width} * picture.Height);
    for (std::size_t i = 0; i < picture.Pixels.size(); ++i) {
        picture.Pixels[i] =
            static_cast<std::uint8_t>((i * (thread + 3) + round) % (1u << picture.Bits));
    }
    for (unsigned entry = 0; entry < (1u << picture.Bits); ++entry) {
        picture.Palette.push_back({static_cast<std::uint8_t>(entry),
                                   static_cast<std::uint8_t>(thread * 31),
                                   static_cast<std::uint8_t>(round)});
    }
    picture.Tags.push_back(
        {"THRD", {static_cast<std::uint8_t>(thread), static_cast<std::uint8_t>(round)}});
    picture.Size = {static_cast<std::uint16_t>(thread), static_cast<std::uint16_t>(round), 1};
    return picture;
}

bool samePicture(const Picture& a, const Picture& b) {
    return a.Width == b.Width && a.Height == b.Height && a.Bits == b.Bits && a.Pixels == b.Pixels &&
           a.Palette == b.Palette && a.Tags == b.Tags && a.Size == b.Size;
}

// Runs rounds of round on each of ThreadCount threads at once, each thread
// with a file of its own in dir; every round must come out good.
void expectEveryRoundGood(
    const test::TempDir& dir, unsigned rounds,
    const std::function<bool(unsigned thread, unsigned round, const std::string& path)>& round) {
    std::array<std::atomic<unsigned>, ThreadCount> good{};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < ThreadCount; ++t) {
        threads.emplace_back([&, t] {
            const std::string path = dir.path("thread" + std::to_string(t) + ".kt9").string();
            for (unsigned r = 0; r < rounds; ++r) good[t] += round(t, r, path) ? 1 : 0;
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (unsigned t = 0; t < ThreadCount; ++t) EXPECT_EQ(good[t].load(), rounds) << "thread " << t;
}

TEST(Threads, SavesAndLoadsOnEightThreadsGiveEachItsOwnPictures) {
    test::TempDir dir;
    expectEveryRoundGood(
        dir, RoundsPerThread, [](unsigned t, unsigned round, const std::string& path) {
            const Picture picture = pictureFor(t, round);
            std::vector<std::uint8_t> bytes;
            Picture fromBytes;
            Picture fromFile;
            const bool inMemory =
                !save(picture, bytes) && !load(bytes, fromBytes) && samePicture(picture, fromBytes);
            const bool throughFile =
                !save(path, picture) && !load(path, fromFile) && samePicture(picture, fromFile);
            return inMemory && throughFile;
        });
}

// What one thread's calls give for one picture: its file, the picture shown
// in the default mode, the display saved again, and the file retagged.
struct Outcome {
    std::vector<std::uint8_t> File;
    DisplayLayout Layout;
    Picture Shown;
    std::vector<std::uint8_t> Saved;
    std::vector<std::uint8_t> Retagged;
    bool Failed = false;
};

Outcome callsOn(const Picture& picture, const std::string& path) {
    Outcome outcome;
    EmulatedDisplay display;
    Picture loaded;
    outcome.Failed = save(picture, outcome.File) || load(outcome.File, loaded) ||
                     !samePicture(picture, loaded) || save(path, picture) || load(path, loaded) ||
                     !samePicture(picture, loaded);
    outcome.Failed |= bool(show(outcome.File, display, {}, outcome.Layout, outcome.Shown));
    DisplayImage image;
    image.Mode = outcome.Layout.Mode;
    image.Stride = outcome.Layout.Stride;
    image.PixelBits = static_cast<std::uint8_t>(picture.Bits);
    image.LinePixels = static_cast<std::uint16_t>(picture.Width);
    image.FileLines = static_cast<std::uint16_t>(picture.Height);
    image.PaletteType = PaletteByDepth;
    image.Tags = picture.Tags;
    outcome.Failed |= bool(saveDisplay(display, image, outcome.Saved));
    outcome.Failed |= bool(retag(outcome.File, {{"RTAG", {1, 2, 3}}}, outcome.Retagged));
    return outcome;
}

bool sameOutcome(const Outcome& a, const Outcome& b) {
    return !a.Failed && !b.Failed && a.File == b.File && a.Layout.Mode == b.Layout.Mode &&
           a.Layout.Stride == b.Layout.Stride && a.Shown.Pixels == b.Shown.Pixels &&
           a.Shown.Tags == b.Shown.Tags && a.Saved == b.Saved && a.Retagged == b.Retagged;
}

TEST(Threads, LoadsSavesShowsAndRetagsOnEightThreadsGiveWhatOneThreadGives) {
    test::TempDir dir;
    constexpr unsigned Rounds = 12;
    std::vector<std::vector<Outcome>> expected(ThreadCount);
    for (unsigned t = 0; t < ThreadCount; ++t) {
        for (unsigned round = 0; round < Rounds; ++round)
            expected[t].push_back(callsOn(pictureFor(t, round), dir.path("alone.kt9").string()));
    }
    expectEveryRoundGood(dir, Rounds, [&](unsigned t, unsigned round, const std::string& path) {
        return sameOutcome(callsOn(pictureFor(t, round), path), expected[t][round]);
    });
}

// Two pictures whose files differ in length: one with a long tag area, one
// shorter than the other's header.
std::array<Picture, 2> pictureShapes() {
    Picture small;
    small.Bits = 1;
    small.Width = 8;
    small.Height = 1;
    small.Pixels.assign(8, 1);
    small.Palette = {{0, 0, 0}, {255, 255, 255}};
    Picture large = small;
    constexpr std::size_t LongTag = 1500;
    large.Tags.push_back({"LONG", std::vector<std::uint8_t>(LongTag, 'x')});
    return {small, large};
}

// A save as a careful program makes one: the new file written beside the old
// one and renamed over it.
void replaceByRename(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path temporary = target.string() + ".new";
    std::ofstream(temporary, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    std::filesystem::rename(temporary, target);
}

TEST(Threads, LoadsByPathWhileAFileIsRenamedOverItSeeEitherFileWhole) {
    constexpr unsigned Loaders = 3;
    constexpr unsigned LoadsPerThread = 20000;
    test::TempDir dir;
    const std::filesystem::path path = dir.path("replaced.kt9");
    const std::array<Picture, 2> pictures = pictureShapes();
    std::array<std::vector<std::uint8_t>, 2> files;
    for (std::size_t i = 0; i < files.size(); ++i) ASSERT_FALSE(save(pictures[i], files[i]));
    replaceByRename(path, files[0]);

    std::atomic<unsigned> loading{Loaders};
    std::thread saver([&] {
        for (unsigned round = 0; loading.load() > 0; ++round)
            replaceByRename(path, files[round % 2]);
    });
    std::array<unsigned, Loaders> failed{};
    std::vector<std::thread> loaders;
    for (unsigned t = 0; t < Loaders; ++t) {
        loaders.emplace_back([&, t] {
            for (unsigned i = 0; i < LoadsPerThread; ++i) {
                Picture picture;
                if (load(path, picture) ||
                    !(samePicture(picture, pictures[0]) || samePicture(picture, pictures[1]))) {
                    ++failed[t];
                }
            }
            --loading;
        });
    }
    for (std::thread& thread : loaders) thread.join();
    saver.join();
    for (unsigned t = 0; t < Loaders; ++t) EXPECT_EQ(failed[t], 0u) << "thread " << t;
}

// Thread pools and musl give threads stacks of 64 to 256 KiB: the calls
// keep their records on the heap, so each works on the smallest of them and
// gives what it gives on the main thread.
constexpr std::size_t SmallStack = std::size_t{64} << 10;

// Runs call on a thread of a SmallStack stack and waits for it.
void runOnSmallStack(const std::function<void()>& call) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, SmallStack), 0);
    pthread_t thread;
    auto body = [](void* given) -> void* {
        (*static_cast<const std::function<void()>*>(given))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&call)),
              0);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

TEST(Threads, LoadsSavesAndShowsWorkOnA64KiBStack) {
    test::TempDir dir;
    const std::string path = dir.path("small-stack.kt9").string();
    const Picture picture = pictureFor(3, 5);
    const Outcome expected = callsOn(picture, dir.path("main.kt9").string());
    Outcome outcome;
    HeaderInfo info;
    std::error_code described;
    runOnSmallStack([&] {
        outcome = callsOn(picture, path);
        described = readInfo(path, info);
    });
    EXPECT_TRUE(sameOutcome(outcome, expected));
    EXPECT_FALSE(described);
    EXPECT_EQ(info.Tags, picture.Tags);
}

}  // namespace
}  // namespace kt9
