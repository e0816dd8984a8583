#include "kt9dump/dump.hpp"
#include <kt9/platform/dos.hpp>

int main(int argc, char** argv) {
    kt9::dos::setCommandTail(argc, argv);
    kt9::dumpImageHeader();
}
