/*
 * Turns an error code into a fixed English message through one switch, with no state and no
 * allocation. The platform's codes and the image module's own share the table, so a caller can
 * pass the Code of a failed Result without asking which side it came from. A code the switch does
 * not list still gets a text, so the result is never null.
 */
#include <kt9/platform/errors.hpp>

namespace kt9 {

// The result is a string literal: the pointer stays valid for the whole run and must not be freed
// or written through. Code 39, for example, gives "disk full".
const char* describeError(std::uint16_t code) {
    switch (code) {
        // Zero is the Code of a successful Result, so one can be described without testing Ok
        // first.
        case 0:
            return "no error";
        case error::FileNotFound:
            return "file not found";
        case error::PathNotFound:
            return "path not found";
        case error::TooManyOpenFiles:
            return "too many open files";
        case error::AccessDenied:
            return "access denied";
        case error::InvalidHandle:
            return "invalid handle";
        case error::GeneralFailure:
            return "input/output failure";
        case error::DiskFull:
            return "disk full";
        case error::NotKt9File:
            return "not a KT9 file";
        case error::FileEndsEarly:
            return "file ends early";
        // The limit here, like those in later texts, is written out by hand: if it changes, the
        // message must change too.
        case error::LineTooLong:
            return "image line longer than 1024 bytes";
        case error::BadDisplayMode:
            return "display mode outside 0 to 15";
        case error::LineLengthNotWritable:
            return "image cannot be written: a line must hold 1 to 1024 bytes";
        case error::NoLinesNotWritable:
            return "image cannot be written: it has no lines";
        case error::TextLineNotWritable:
            return "image cannot be written: a text line must be LinePixels bytes long";
        case error::NoPlanesNotWritable:
            return "image cannot be written: a planar image needs at least 1 plane";
        case error::PaletteNotWritable:
            return "image cannot be written: a palette holds at most 256 entries";
        // One code covers two fields, so the message names both.
        case error::FieldOverflow:
            return "image cannot be written: the tag area or the line count overflows 16 bits";
        case error::NewTagShort:
            return "image cannot be written: the new tag is shorter than its length says";
        case error::MemoryAreaFull:
            return "memory area full";
        case error::TooLargeForDisplay:
            return "image too large for the 64 KiB display";
        case error::PictureTooLarge:
            return "picture larger than the pixel limit";
        case error::UnsupportedDepth:
            return "unsupported depth: pixels of 1 to 8 bits only";
        case error::PixelsNotPicture:
            return "pixels do not match the picture's size and depth";
        case error::TagAreaTooLong:
            return "tags take more than the 2048 bytes a reader holds";
        case error::RepeatedTagName:
            return "two tags of one name: a reader finds only the first";
        case error::BadTagName:
            return "a tag name must have exactly 4 bytes";
        case error::TagNotFound:
            return "tag not found";
        case error::PlanarWidthNotWritable:
            return "image cannot be written: a planar line must be a multiple of 8 pixels";
        case error::BlockWorkTooLarge:
            return "blocks decode to more than twice the pixel limit";
        case error::PartByteLineNotWritable:
            return "image cannot be written: without a palette a line must fill whole bytes";
        // Codes are plain integers, so a new constant without a case still compiles and ends here,
        // as 40 or 279 does.
        default:
            return "unknown error";
    }
}

}  // namespace kt9
