// The smallest host of the kt9 library: loads a KT9 file into pixels and a
// palette and tells what it holds and the colour of its centre pixel.
#include <cstdio>
#include <kt9/kt9.hpp>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kt9_example FILE\n");
        return 1;
    }
    kt9::Picture picture;
    if (const std::error_code error = kt9::load(argv[1], picture)) {
        std::fprintf(stderr, "kt9_example: %s: %s\n", argv[1], error.message().c_str());
        return 1;
    }
    const unsigned index =
        picture.Pixels.at(picture.Height / 2 * picture.Width + picture.Width / 2);
    const kt9::Rgb colour = kt9::displayColours(picture)[index];
    std::printf("%u x %u, %u bits, %zu palette entries, centre pixel %u #%02x%02x%02x\n",
                picture.Width, picture.Height, picture.Bits, picture.Palette.size(), index,
                colour.R, colour.G, colour.B);
    return 0;
}
