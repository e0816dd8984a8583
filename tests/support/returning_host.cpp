// A host that prints through the platform's print service, writes a file it
// never closes, and returns from main instead of terminating the program: what
// it printed and wrote must still arrive, written out as its file services go.
#include <kt9/platform/dos.hpp>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    kt9::dos::Files files;
    kt9::dos::printString(files, "printed, then a return from main\n$");
    const kt9::Result created = kt9::dos::createFile(files, argv[1]);
    if (!created.Ok) return 3;
    const char bytes[] = "written, never closed";
    if (!kt9::dos::writeFile(files, created.Value, bytes, sizeof bytes - 1).Ok) return 4;
    return 0;
}
