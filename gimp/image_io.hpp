// KT9 files to GIMP images and back, through the host API.
#pragma once

#include <libgimp/gimp.h>

#include <cstddef>
#include <cstdint>
#include <kt9/convert.hpp>
#include <kt9/kt9.hpp>
#include <string>
#include <vector>

namespace kt9gimp {

// The image parasite that keeps a picture's tags, in the text form of
// tag_text.hpp; persistent, so that an XCF file keeps them too.
inline constexpr const char* TagsParasite = "kt9-tags";

// The most bits of a pixel: an index is a byte.
inline constexpr unsigned MaxDepth = 8;

// A new indexed image of the KT9 file at filename: the picture's indices,
// its display colours as the colour map, its tags in the parasite. -1 with
// the reason in why where it cannot be opened.
gint32 openImage(const char* filename, std::string& why);

struct FileLayout;

struct SaveChoices {
    // Bits of a pixel, 1 to 8; 0: the fewest that hold the colour map, or
    // for an image that is converted, as many as its colours need.
    unsigned Depth = 0;
    bool Planar = false;
    std::vector<kt9::Tag> Tags;
    kt9::Rgb Background{255, 255, 255};  // what transparency is laid on
};

// Whether drawable of image is saved as it is, its indices and colour map,
// rather than converted as kt9conv save --picture converts a picture: an
// indexed image without transparency is; RGB, grey and transparent ones are
// converted.
bool savedAsItIs(gint32 image, gint32 drawable);

// The colours of image's colour map.
std::size_t colourCount(gint32 image);
// The fewest bits of a pixel that index every colour of image's colour map.
unsigned fewestBits(gint32 image);

// The tags image keeps; false with the reason in why where its parasite does
// not read as tags.
bool imageTags(gint32 image, std::vector<kt9::Tag>& tags, std::string& why);
// Keeps tags in image's parasite, none when tags is empty; an image that holds
// them already is left as it is.
void keepTags(gint32 image, const std::vector<kt9::Tag>& tags);

// The pixels of an RGB, grey or transparent drawable, as the conversion takes them.
struct DrawableSamples {
    unsigned Width = 0, Height = 0, Channels = 0;
    std::vector<std::uint8_t> Data;
    kt9::RgbImage image() const { return {Width, Height, Channels, Data, 0}; }
};
// false with the reason in why where the drawable has more pixels than a file may hold.
bool readSamples(gint32 image, gint32 drawable, DrawableSamples& samples, std::string& why);

// The conversion's options for choices.
kt9::ConvertOptions convertOptions(const SaveChoices& choices);

// Writes drawable of image to filename as choices say, the depth and layout
// written in written; false with the reason in why, the file then untouched.
bool saveImage(gint32 image, gint32 drawable, const char* filename, const SaveChoices& choices,
               FileLayout& written, std::string& why);

}  // namespace kt9gimp
