// What the export offers for a picture and the words it tells them in, from
// the libraries' own rules: the depths the display's modes show, planes
// where a file can store them and a plane mode shows them, and the display
// mode and size the picture fits, as kt9conv -v says them. No GIMP here, so
// that a test runs it beside kt9conv.
#pragma once

#include <cstddef>
#include <kt9/convert.hpp>
#include <string>
#include <vector>

namespace kt9gimp {

// The depths of the display's graphics modes from fewest up.
std::vector<unsigned> offeredDepths(unsigned fewest);

// Why the depths of 1 to 8 bits that offeredDepths(fewest) leaves out are
// not offered, for a colour map of colours (none for an image that is
// converted: fewest 1); empty where it leaves none out.
std::string whyDepthsLeftOut(unsigned fewest, std::size_t colours);

// The depth offered first for a colour map that needs fewest bits: the
// least of offeredDepths that holds it.
unsigned firstOfferedDepth(unsigned fewest);

// Why a picture width pixels across at depth bits a pixel cannot be stored
// plane by plane, or is shown by no plane mode; empty where it can be.
// depth 0: as its colours need, which a conversion caps for planes.
std::string whyNotPlanar(unsigned width, unsigned depth);

// The display mode and size an indexed picture saved as it is, at depth and
// planar, fits: the lines kt9conv -v prints for a picture of the 2^depth
// colours its palette holds, with --no-fit; or why the display does not
// show it whole. kt9conv stores the bits of the mode it plans; where that is
// not depth, a line more says which mode shows the depth saved.
std::string describeIndexedFit(unsigned width, unsigned height, unsigned depth, bool planar);

// The same for an image converted with options, as kt9conv -v prints it for
// the same pixels, and saved at depth (0: the plan's); or why it cannot be
// converted so.
std::string describeConvertedFit(const kt9::RgbImage& image, const kt9::ConvertOptions& options,
                                 unsigned depth);

}  // namespace kt9gimp
