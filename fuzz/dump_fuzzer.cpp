// The header reader and the whole header report on arbitrary file bytes.
#include <fcntl.h>
#include <unistd.h>

#include "kt9dump/dump.hpp"
#include "fuzz/harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kt9::fuzz::MemoryFile file;
    static const bool quiet = [] {  // the report goes nowhere
        const int null = ::open("/dev/null", O_WRONLY);
        return null >= 0 && ::dup2(null, STDOUT_FILENO) >= 0;
    }();
    (void)quiet;
    kt9::resetModuleState();
    file.write(data, size);
    if (kt9::takeFileName(file.path()) == kt9::NameCopy::Taken) kt9::dumpNamedFile();
    return 0;
}
