/*
 * Runs the dos:: file calls on real files, checks what a host program leaves behind when it ends,
 * and compares the error texts with the documented table. A file call returns a Result: Ok tells
 * success, Code the reason of a failure, and Value the handle or byte count. Handles share the
 * buffering, so several tests depend on the order of writes, reads and closes. Tests that change a
 * size limit or the standard streams of the whole process put them back before checking.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fstream>
#include <kt9/platform/dos.hpp>
#include <kt9/platform/errors.hpp>
#include <map>
#include <string>

#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

TEST(FileServices, ReportTheCodeOfEachFailure) {
    test::TempDir dir;
    dir.write("present", {1});
    ::mkdir(dir.path("locked").c_str(), 0700);
    struct Case {
        std::string name;
        std::uint16_t code;
    };
    // The folder of mode 0700 is open to its owner, so AccessDenied rests on its being a folder,
    // not on its permissions.
    const Case cases[] = {
        {dir.path("absent").string(), error::FileNotFound},
        {dir.path("nofolder/absent").string(), error::PathNotFound},
        {dir.path("present/below").string(), error::PathNotFound},
        {dir.path("locked").string(), error::AccessDenied},  // a folder is not a file to read
    };
    for (const Case& c : cases) {
        const Result opened = dos::openFile(mod, c.name.c_str());
        EXPECT_FALSE(opened.Ok) << c.name;
        EXPECT_EQ(opened.Code, c.code) << c.name;
    }
    const Result created = dos::createFile(mod, dir.path("nofolder/new").c_str());
    EXPECT_FALSE(created.Ok);
    EXPECT_EQ(created.Code, error::PathNotFound);
}

TEST(FileServices, ReadDeliversUpToTheEndOfTheFile) {
    test::TempDir dir;
    const std::string name = dir.write("five", {1, 2, 3, 4, 5});
    const Result opened = dos::openFile(mod, name.c_str());
    ASSERT_TRUE(opened.Ok);
    std::uint8_t buffer[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    const Result first = dos::readFile(mod, opened.Value, buffer, 8);
    // The first read used up the file, so the second delivers 0 bytes and still succeeds: the end
    // of the file is a count of 0, not an error.
    const Result second = dos::readFile(mod, opened.Value, buffer, 8);
    dos::closeFile(mod, opened.Value);
    EXPECT_TRUE(first.Ok);
    EXPECT_EQ(first.Value, 5);
    EXPECT_EQ(buffer[4], 5);
    EXPECT_EQ(buffer[5], 9);  // untouched beyond what was delivered
    EXPECT_TRUE(second.Ok);
    EXPECT_EQ(second.Value, 0);
}

TEST(FileServices, CreateReplacesAndWriteFailsWhenTheDiskIsFull) {
    test::TempDir dir;
    const std::string name = dir.write("old", {1, 2, 3, 4, 5, 6});
    const Result created = dos::createFile(mod, name.c_str());
    ASSERT_TRUE(created.Ok);
    const std::uint8_t two[] = {7, 8};
    EXPECT_TRUE(dos::writeFile(mod, created.Value, two, 2).Ok);
    dos::closeFile(mod, created.Value);
    EXPECT_EQ(test::readFileBytes(name), (test::Bytes{7, 8}));

    // /dev/full opens like a file but refuses each write for lack of space. The failure is
    // expected from writeFile itself, even for two bytes, where the regular file of the next test
    // reports it only at the close.
    const Result full = dos::createFile(mod, "/dev/full");
    ASSERT_TRUE(full.Ok);
    const Result written = dos::writeFile(mod, full.Value, two, 2);
    dos::closeFile(mod, full.Value);
    EXPECT_FALSE(written.Ok);
    EXPECT_EQ(written.Code, error::DiskFull);
}

TEST(FileServices, AWriteThatFailsLateIsReportedByTheClose) {
    test::TempDir dir;
    const std::string name = dir.path("limited").string();
    const Result created = dos::createFile(mod, name.c_str());
    ASSERT_TRUE(created.Ok);
    // A file size limit makes the gathered bytes fail when they go out.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit is lowered. With the hard limit unchanged, the process may raise the
    // soft one back to its old value.
    rlimit small = old;
    small.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const test::Bytes bytes(2000, 1);
    // 2000 bytes fit the 64 KiB buffer, so this succeeds without meeting the limit of 1000; the
    // close then has to write them out and reports the failure.
    const Result written = dos::writeFile(mod, created.Value, bytes.data(), 2000);
    const Result closed = dos::closeFile(mod, created.Value);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(written.Ok);
    EXPECT_FALSE(closed.Ok);
    EXPECT_EQ(closed.Code, error::DiskFull);
}

TEST(FileServices, ReadsOfTwoHandlesInTurnEachKeepTheirPosition) {
    test::TempDir dir;
    test::Bytes first(100);
    test::Bytes second(100);
    for (std::size_t i = 0; i < 100; ++i) {
        first[i] = static_cast<std::uint8_t>(i);
        // The second file counts down from 200 to 101 and the first up from 0 to 99, so no byte
        // value occurs in both and data from the wrong file cannot pass.
        second[i] = static_cast<std::uint8_t>(200 - i);
    }
    const Result a = dos::openFile(mod, dir.write("a", first).c_str());
    const Result b = dos::openFile(mod, dir.write("b", second).c_str());
    ASSERT_TRUE(a.Ok && b.Ok);
    // Each read of the other handle takes the buffer over; the first handle's
    // reads go on where its callers left it.
    const std::pair<std::uint16_t, std::size_t> reads[] = {
        {a.Value, 10}, {b.Value, 7}, {a.Value, 30}, {b.Value, 1}, {a.Value, 60}, {b.Value, 92}};
    std::size_t atA = 0;
    std::size_t atB = 0;
    for (const auto& [handle, count] : reads) {
        std::uint8_t buffer[100];
        const Result got = dos::readFile(mod, handle, buffer, static_cast<std::uint16_t>(count));
        ASSERT_TRUE(got.Ok);
        ASSERT_EQ(got.Value, count);
        // A reference, so that the addition below moves the position of the file just read. The
        // counts use up each file: 10 + 30 + 60 and 7 + 1 + 92.
        std::size_t& at = handle == a.Value ? atA : atB;
        const test::Bytes& bytes = handle == a.Value ? first : second;
        EXPECT_EQ(test::Bytes(buffer, buffer + count),
                  test::Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + count)))
            << "handle " << handle << " at " << at;
        at += count;
    }
    EXPECT_EQ(::lseek(a.Value, 0, SEEK_CUR),
              100);  // the handle's own position, as its reads made it
    dos::closeFile(mod, a.Value);
    dos::closeFile(mod, b.Value);
}

TEST(FileServices, AWriteToAnotherHandleFirstWritesOutThePendingBytes) {
    test::TempDir dir;
    const std::string nameA = dir.path("a").string();
    const std::string nameB = dir.path("b").string();
    const Result a = dos::createFile(mod, nameA.c_str());
    const Result b = dos::createFile(mod, nameB.c_str());
    ASSERT_TRUE(a.Ok && b.Ok);
    const std::uint8_t one[] = {1, 1, 1};
    const std::uint8_t two[] = {2, 2};
    ASSERT_TRUE(dos::writeFile(mod, a.Value, one, 3).Ok);
    ASSERT_TRUE(dos::writeFile(mod, b.Value, two, 2).Ok);
    EXPECT_EQ(test::readFileBytes(nameA),
              (test::Bytes{1, 1, 1}));  // out before b's bytes were taken
    ASSERT_TRUE(dos::writeFile(mod, a.Value, two, 2).Ok);
    EXPECT_EQ(test::readFileBytes(nameB), (test::Bytes{2, 2}));
    ASSERT_TRUE(dos::writeFile(mod, b.Value, one, 1).Ok);
    ASSERT_TRUE(dos::closeFile(mod, a.Value).Ok);
    ASSERT_TRUE(dos::closeFile(mod, b.Value).Ok);
    EXPECT_EQ(test::readFileBytes(nameA), (test::Bytes{1, 1, 1, 2, 2}));
    EXPECT_EQ(test::readFileBytes(nameB), (test::Bytes{2, 2, 1}));
}

TEST(FileServices, FilesLargerThanTheBuffersGoOutAndComeBackWhole) {
    // Pieces of odd sizes cross the 64 KiB write buffer's and read buffer's
    // ends at every offset but a few.
    test::TempDir dir;
    const std::string name = dir.path("large").string();
    test::Bytes bytes(200000);
    // i * 7 alone repeats every 256 bytes, so data misplaced by 64 KiB would look right. i / 251
    // grows by 261 or 262 over that distance, which shifts the low byte by 5 or 6 and shows the
    // mistake.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    const Result created = dos::createFile(mod, name.c_str());
    ASSERT_TRUE(created.Ok);
    for (std::size_t at = 0; at < bytes.size();) {
        const auto piece =
            static_cast<std::uint16_t>(std::min<std::size_t>(999 + at % 3, bytes.size() - at));
        const Result written = dos::writeFile(mod, created.Value, bytes.data() + at, piece);
        ASSERT_TRUE(written.Ok && written.Value == piece) << at;
        at += piece;
    }
    ASSERT_TRUE(dos::closeFile(mod, created.Value).Ok);
    EXPECT_EQ(test::readFileBytes(name), bytes);

    const Result opened = dos::openFile(mod, name.c_str());
    ASSERT_TRUE(opened.Ok);
    test::Bytes back(bytes.size() + 1000, 0);
    std::size_t at = 0;
    for (;;) {
        const Result got = dos::readFile(mod, opened.Value, back.data() + at, 777);
        ASSERT_TRUE(got.Ok);
        if (got.Value == 0) break;
        at += got.Value;
    }
    dos::closeFile(mod, opened.Value);
    back.resize(at);
    EXPECT_EQ(back, bytes);
}

TEST(FileServices, HandlesAreNeverZeroNorAStandardStream) {
    // With a standard stream closed, the system would give its number to the
    // next file opened or created; the handle must be another.
    test::TempDir dir;
    const std::string name = dir.write("f", {1});
    for (const int stream : {0, 1, 2}) {
        // The duplicate keeps the stream alive while its number is free, so that dup2 can put it
        // back.
        const int saved = ::dup(stream);
        ::close(stream);
        const Result opened = dos::openFile(mod, name.c_str());
        const Result created = dos::createFile(mod, dir.path("new").c_str());
        ::dup2(saved, stream);
        ::close(saved);
        // Checks wait until the stream is back, because a failed ASSERT leaves the test at once
        // and its message needs standard output.
        ASSERT_TRUE(opened.Ok && created.Ok) << stream;
        EXPECT_GE(opened.Value, 3) << stream;
        EXPECT_GE(created.Value, 3) << stream;
        dos::closeFile(mod, opened.Value);
        dos::closeFile(mod, created.Value);
    }
}

TEST(Output, WhatAHostPrintsAndWritesArrivesWhenItReturnsFromMain) {
    test::TempDir dir;
    const std::string written = dir.path("unclosed").string();
    const test::RunOutput run = test::runProgram(KT9_RETURNING_HOST_PATH, {written});
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.Out, "printed, then a return from main\n");
    const test::Bytes bytes = test::readFileBytes(written);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "written, never closed");
}

// The error table of the documentation, written by hand for users, and
// describeError must name the same codes with the same messages: a code added
// without its row, or a message changed on one side only, fails here.
TEST(Errors, TheDocumentedTableListsEveryCodeWithItsMessage) {
    std::ifstream errors(std::string(KT9_SAMPLES_DIR) + "/../docs/errors.md");
    ASSERT_TRUE(errors) << "docs/errors.md not found";
    std::map<unsigned, std::string> table;
    for (std::string line; std::getline(errors, line);) {
        // A row starts with '|', a blank and a digit, which leaves out headings and rules. A line
        // of two characters is still in range: line[2] is then the terminating zero, not a digit.
        if (line.size() < 2 || line[0] != '|' ||
            std::isdigit(static_cast<unsigned char>(line[2])) == 0)
            continue;
        const std::size_t afterCode = line.find(" | ", 2);
        // In '| 7 | text | more' afterCode is 3, the message starts at 6 and afterMessage is 10,
        // giving 10 - 3 - 3 = 4 characters. If the first search finds nothing, npos + 3 wraps to 2
        // and this one finds nothing either, so one check covers both.
        const std::size_t afterMessage = line.find(" | ", afterCode + 3);
        ASSERT_NE(afterMessage, std::string::npos) << line;
        table[static_cast<unsigned>(std::stoul(line.substr(2, afterCode - 2)))] =
            line.substr(afterCode + 3, afterMessage - afterCode - 3);
    }
    // The text returned for 0xFFFF marks a code as not described. The loop leaves out 0, so a
    // table row for 0 would break the comparison.
    const std::string unknown = describeError(0xFFFF);
    std::map<unsigned, std::string> described;
    for (unsigned code = 1; code < 0xFFFF; ++code) {
        if (describeError(static_cast<std::uint16_t>(code)) != unknown)
            described[code] = describeError(static_cast<std::uint16_t>(code));
    }
    EXPECT_EQ(table, described);
    // Two empty maps would be equal as well, so the comparison alone does not show that any code
    // was described.
    EXPECT_GE(described.size(), 8u);  // the platform's codes and the module's own at least
}

}  // namespace
}  // namespace kt9
