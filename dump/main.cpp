/*
 * Hands over the command line before the dump; returning normally gives status 0.
 */
#include "dump/dump.hpp"
#include "platform/dos.hpp"

int main(int argc, char** argv) {
    kt9::dos::setCommandTail(argc, argv);
    kt9::dumpImageHeader();
}
