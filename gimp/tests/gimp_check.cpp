// Checks what the GIMP batch run made against the host API: the images GIMP
// opened, the files it saved, the errors it gave, and the plug-in's
// registration in GIMP's pluginrc.
//
//     gimp_check WORK samples SAMPLES
//     gimp_check WORK image NAME FILE
//     gimp_check WORK thumbnail FILE
//     gimp_check WORK damaged
//     gimp_check WORK bomb FILE_NAME
//     gimp_check WORK made NAME WIDTH HEIGHT COLOURS BITS PLANAR
//     gimp_check WORK tags NAME [TAG=HEX ...]
//     gimp_check WORK kept NAME SAMPLE
//     gimp_check WORK saved NAME SAMPLE BITS PLANAR [TAG=HEX ...]
//     gimp_check WORK refused NAME TEXT [REFERENCE]
//     gimp_check WORK converted NAME KT9CONV [OPTION ...]
//     gimp_check WORK layout NAME WIDTH BITS PLANAR
//     gimp_check WORK comment NAME [TEXT]
//     gimp_check WORK commented NAME SAMPLE TEXT
//     gimp_check WORK registered
//
// WORK is the batch run's folder: its results.txt, pluginrc and files. A
// check exits 0 when it holds, 1 with every difference told when it does not,
// and 77 when the batch run was skipped.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <kt9/kt9.hpp>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int Skipped = 77;
constexpr unsigned IndexedBase = 2;  // GIMP's INDEXED image type
constexpr unsigned ColourLevels = 256;

// How one case of the batch run ended. Message is the rest of its result line, which for a refused
// case holds GIMP's error.
struct Outcome {
    bool Ok = false;
    std::string Message;
};

// An image as GIMP held it.
struct Image {
    unsigned Width = 0;
    unsigned Height = 0;
    unsigned BaseType = 0;
    unsigned Layers = 0;
    std::vector<kt9::Rgb> Colours;
    // One byte a pixel, row after row, read from a data file of its own and not from the results
    // text.
    std::vector<std::uint8_t> Indices;
};

// All that the batch run recorded, by case name. A name missing from a map means that nothing was
// recorded for it, which the checks tell as a failure of its own.
struct Results {
    std::map<std::string, Outcome> Cases;
    std::map<std::string, Image> Images;
    std::map<std::string, std::pair<unsigned, unsigned>> Thumbnails;
    std::map<std::string, std::string> Comments;  // "": none
};

// Reads numbers parted by white space and stops at the end or at the first thing that is not a
// number, so an empty line gives an empty vector.
std::vector<unsigned> numbersOf(const std::string& line) {
    std::istringstream in(line);
    return {std::istream_iterator<unsigned>(in), std::istream_iterator<unsigned>()};
}

// A file that cannot be opened reads as empty, not as an error. Callers that must tell a missing
// file from an equal one have to test for that themselves.
std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An image takes two lines of the results: head holds what is left of the first after kind and
// name, and the second is taken from in here. Both streams are moved on, so the caller's loop goes
// on after the colour map.
Image readImage(std::istringstream& head, std::istream& in) {
    Image image;
    std::size_t colours = 0;
    head >> image.Width >> image.Height >> image.BaseType >> image.Layers >> colours;
    std::string line;
    std::getline(in, line);
    const std::vector<unsigned> map = numbersOf(line);
    // The map is a flat run of red, green and blue. The bound i + 2 keeps a cut-off last triple
    // from being read past the end.
    for (std::size_t i = 0; i + 2 < map.size(); i += 3) {
        image.Colours.push_back({static_cast<std::uint8_t>(map[i]),
                                 static_cast<std::uint8_t>(map[i + 1]),
                                 static_cast<std::uint8_t>(map[i + 2])});
    }
    // A map that does not hold as many colours as announced is dropped whole, so compareImage
    // tells it as "0 of them" instead of comparing a part.
    if (image.Colours.size() != colours) image.Colours.clear();
    return image;
}

// Each line starts with a kind and a name, and the kind settles how the rest is read. Lines of
// another kind are passed over, a name seen again replaces the earlier record, and a results file
// that cannot be opened gives empty maps, which the checks then report case by case.
Results readResults(const fs::path& file) {
    Results results;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream head(line);
        std::string kind;
        std::string name;
        // Both are read up to white space, so a case name cannot hold a space. The branches below
        // read on from where head stands after the name.
        head >> kind >> name;
        if (kind == "case") {
            std::string word;
            head >> word;
            std::string message;
            // The message may hold spaces, so the rest of the line is taken whole. When nothing
            // follows the word, message stays empty.
            std::getline(head >> std::ws, message);
            results.Cases[name] = {word == "ok", message};
        } else if (kind == "image") {
            Image& image = results.Images[name];
            // Needs in as well as head, because the colour map is on the line after this one.
            image = readImage(head, in);
            // The pixels lie beside the results file: for the case "a.kt9" they are in
            // "image-a.kt9.data".
            const std::string indices =
                contentsOf(file.parent_path() / ("image-" + name + ".data"));
            image.Indices.assign(indices.begin(), indices.end());
        } else if (kind == "comment") {
            std::string comment;
            std::getline(head >> std::ws, comment);
            // say ends each item with a space
            if (!comment.empty() && comment.back() == ' ') comment.pop_back();
            results.Comments[name] = comment;
        } else if (kind == "thumbnail") {
            unsigned width = 0;
            unsigned height = 0;
            head >> width >> height;
            results.Thumbnails[name] = {width, height};
        }
    }
    return results;
}

// Differences are told as they are found; the check fails if any was.
class Check {
  public:
    explicit Check(Results results) : results(std::move(results)) {}

    // Only notes the failure and returns, so one run can tell several differences. A caller that
    // cannot go on must return by itself.
    void fail(const std::string& what) {
        std::cerr << what << "\n";
        failed = true;
    }
    int status() const { return failed ? 1 : 0; }
    const Results& seen() const { return results; }

    // The case's outcome; false, and told, when it is not the one expected.
    bool outcomeIs(const std::string& name, bool ok) {
        // A case can miss in two ways, by not having been run or by having ended the other way,
        // and the two are told apart. GIMP's own message is added when it failed unexpectedly.
        const auto found = results.Cases.find(name);
        if (found == results.Cases.end()) {
            fail(name + ": GIMP did not run this case");
            return false;
        }
        if (found->second.Ok != ok) {
            fail(name + (ok ? ": GIMP failed: " + found->second.Message
                            : ": GIMP succeeded where it had to refuse"));
            return false;
        }
        return true;
    }

    // The case failed with a message that holds expected; told when not.
    void refusedWith(const std::string& name, const std::string& expected) {
        // This must come first: once it holds, the case is known to be recorded, and the at()
        // below cannot throw.
        if (!outcomeIs(name, false)) return;
        const std::string& message = results.Cases.at(name).Message;
        // A part is enough, as GIMP may put words of its own around the plug-in's message.
        if (message.find(expected) != std::string::npos) return;
        std::string what = name;
        what.append(": GIMP's error \"").append(message).append("\" lacks \"");
        fail(what.append(expected).append("\""));
    }

    // The file as the host API loads it; false, and told, when it does not load.
    bool load(const fs::path& file, kt9::Picture& picture) {
        // The error code is true when it holds an error, so the branch is taken only on failure,
        // and picture is to be used only after true is returned.
        if (const std::error_code failure = kt9::load(file, picture)) {
            fail(file.string() + ": " + failure.message());
            return false;
        }
        return true;
    }

  private:
    Results results;
    bool failed = false;
};

std::string text(const kt9::Rgb& c) {
    std::ostringstream out;
    // The components are bytes, which a stream would print as characters; unsigned makes them
    // print as numbers.
    out << "(" << unsigned{c.R} << ", " << unsigned{c.G} << ", " << unsigned{c.B} << ")";
    return out.str();
}

// The first place where two sequences differ, in words; empty when equal.
template <class T, class Say>
std::string firstDifference(const std::vector<T>& seen, const std::vector<T>& expected, Say say) {
    // The sizes are compared first, since mismatch is given no end for expected and would read
    // past it if expected were shorter.
    if (seen.size() != expected.size()) {
        return std::to_string(seen.size()) + " of them, not " + std::to_string(expected.size());
    }
    // Positions count from 0: seen {1, 2, 9} against {1, 2, 3} gives "number 2 is 9, not 3".
    const auto at = std::mismatch(seen.begin(), seen.end(), expected.begin());
    if (at.first == seen.end()) return {};
    return "number " + std::to_string(at.first - seen.begin()) + " is " + say(*at.first) +
           ", not " + say(*at.second);
}

// Wording for one index, handed to firstDifference as its say, as text and tagText are for colours
// and tags.
std::string number(std::uint8_t value) {
    return std::to_string(value);
}

// GIMP's image of name against the picture of file: indices and colour map.
void compareImage(Check& check, const std::string& name, const fs::path& file) {
    kt9::Picture picture;
    // The outcome is asked first, so a case GIMP failed is told once and the file is not loaded
    // for nothing.
    if (!check.outcomeIs(name, true) || !check.load(file, picture)) return;
    const auto found = check.seen().Images.find(name);
    if (found == check.seen().Images.end()) {
        check.fail(name + ": no image recorded");
        return;
    }
    const Image& image = found->second;
    // A wrong size does not end the check; type, colours and indices are still compared, and what
    // else differs is told in the same run.
    if (image.Width != picture.Width || image.Height != picture.Height) {
        check.fail(name + ": GIMP's image is " + std::to_string(image.Width) + " x " +
                   std::to_string(image.Height) + ", the picture " + std::to_string(picture.Width) +
                   " x " + std::to_string(picture.Height));
    }
    if (image.BaseType != IndexedBase || image.Layers != 1)
        check.fail(name + ": not an indexed image of one layer");
    // Compared with the colours the host API gives for display, not with the palette as stored,
    // since those are what GIMP's colour map has to show.
    const std::string colours = firstDifference(image.Colours, kt9::displayColours(picture), text);
    if (!colours.empty()) check.fail(name + ": colour map: " + colours);
    const std::string indices = firstDifference(image.Indices, picture.Pixels, number);
    if (!indices.empty()) check.fail(name + ": indices: " + indices);
}

// Every .kt9 file of the folder must have a case under its file name, extension included, so a
// sample added there without a batch run over it fails the check.
int checkSamples(Check& check, const fs::path& samples) {
    unsigned count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(samples)) {
        if (entry.path().extension() != ".kt9") continue;
        compareImage(check, entry.path().filename().string(), entry.path());
        ++count;
    }
    // Without this, an empty or wrong folder would pass, as no comparison would ever have failed.
    if (count == 0) check.fail(samples.string() + ": no samples");
    return check.status();
}

// Two records share the name "thumbnail": the image, compared like any other, and the size that
// the thumbnail procedure returned, compared here with the picture's own.
int checkThumbnail(Check& check, const fs::path& file) {
    compareImage(check, "thumbnail", file);
    kt9::Picture picture;
    const auto found = check.seen().Thumbnails.find("thumbnail");
    if (found == check.seen().Thumbnails.end()) {
        check.fail("thumbnail: no size recorded");
    } else if (check.load(file, picture) &&
               found->second != std::pair{picture.Width, picture.Height}) {
        check.fail("thumbnail: the procedure gives another size than the picture's");
    }
    return check.status();
}

// Every damaged file: GIMP's error carries the host API's message for it.
int checkDamaged(Check& check, const fs::path& work) {
    unsigned count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(work)) {
        const std::string name = entry.path().filename().string();
        // True only when the name starts with "damaged-", because rfind from position 0 can match
        // nowhere later. The other files of the work folder are passed over.
        if (name.rfind("damaged-", 0) != 0) continue;
        ++count;
        kt9::Picture picture;
        const std::error_code failure = kt9::load(entry.path(), picture);
        // A file that the host API loads is no damaged file and gives no message to compare with,
        // so this is a fault of the test's data and is told as one.
        if (!failure) {
            check.fail(name + ": the host API loads it");
            continue;
        }
        // The expected words come from the library at run time, so a change of its messages needs
        // no change here.
        check.refusedWith(name, failure.message());
    }
    // Keeps a batch folder without such files from passing unchecked.
    if (count == 0) check.fail("no damaged files");
    return check.status();
}

// A picture bomb: a whole file, as a raised limit loads it, of more pixels
// than the library's limit, which GIMP refuses with the library's message.
int checkBomb(Check& check, const fs::path& work, const std::string& name) {
    const fs::path file = work / name;
    kt9::Picture picture;
    const std::error_code failure = kt9::load(file, picture);
    // The default limit must be what stops the file, and no other error, or the case would not
    // test the limit at all.
    if (failure != make_error_code(kt9::Error::PictureTooLarge))
        check.fail(name + ": the host API says \"" + failure.message() + "\"");
    // Loading again with twice the limit shows that the file is whole and that only its size was
    // refused. The bomb must therefore hold more than DefaultMaxPixels pixels but no more than
    // twice that.
    const kt9::LoadOptions raised{.Text = false, .MaxPixels = 2 * kt9::DefaultMaxPixels};
    if (const std::error_code whole = kt9::load(file, picture, raised))
        check.fail(name + ": not a whole picture: " + whole.message());
    check.refusedWith(name, make_error_code(kt9::Error::PictureTooLarge).message());
    return check.status();
}

// The batch script's pattern: index (3x + 5y) mod colours, colour i
// (37i + 11, 91i + 5, 255 - 13i) mod 256.
std::uint8_t level(long value) {
    // The remainder of a negative value is negative, so 256 is added and the remainder taken
    // again. Colour 20 has 255 - 13 * 20 = -5 as its blue, which gives -5, then 251.
    return static_cast<std::uint8_t>((value % ColourLevels + ColourLevels) % ColourLevels);
}

// Works out afresh the picture the batch script drew and compares the saved file with it. The
// shape is width, height, colours, bits and planar in that order; run makes sure that all five are
// there.
int checkMade(Check& check, const fs::path& work, const std::string& name,
              const std::vector<unsigned>& shape) {
    const unsigned width = shape[0];
    const unsigned height = shape[1];
    const unsigned colours = shape[2];
    const unsigned bits = shape[3];
    const bool planar = shape[4] != 0;
    kt9::Picture picture;
    if (!check.outcomeIs(name, true) || !check.load(work / (name + ".kt9"), picture))
        return check.status();
    // The palette kind is fixed for these cases and not given on the command line. A difference
    // here is told, and the palette and pixels are compared all the same.
    if (picture.Width != width || picture.Height != height || picture.Bits != bits ||
        picture.Planar != planar || picture.PaletteKind != kt9::PaletteByDepth) {
        check.fail(name + ": " + std::to_string(picture.Width) + " x " +
                   std::to_string(picture.Height) + ", " + std::to_string(picture.Bits) +
                   " bits, " + (picture.Planar ? "planar" : "packed") + ", palette kind " +
                   std::to_string(picture.PaletteKind));
    }
    // As many entries as the depth has values, black to begin with. The loop fills the first
    // colours of them, so COLOURS must not be above 2 to the power of BITS; with 5 colours at 4
    // bits, entries 5 to 15 stay black.
    std::vector<kt9::Rgb> palette(std::size_t{1} << bits);
    for (unsigned i = 0; i < colours; ++i) {
        // Signed, because the blue term falls below zero from colour 20 on.
        const long n = i;
        palette[i] = {level(37 * n + 11), level(91 * n + 5), level(255 - 13 * n)};
    }
    std::vector<std::uint8_t> indices;
    // Row by row from the top, the order of Pixels. With 16 colours the pixel at x = 2, y = 3 has
    // index (6 + 15) mod 16 = 5.
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x)
            indices.push_back(static_cast<std::uint8_t>((3 * x + 5 * y) % colours));
    }
    const std::string paletteDifference = firstDifference(picture.Palette, palette, text);
    if (!paletteDifference.empty()) check.fail(name + ": palette: " + paletteDifference);
    const std::string indexDifference = firstDifference(picture.Pixels, indices, number);
    if (!indexDifference.empty()) check.fail(name + ": indices: " + indexDifference);
    return check.status();
}

// A tag given as NAME=HEX.
bool parseExpectedTag(const std::string& given, kt9::Tag& tag) {
    // Cut at the first "=", and what follows must be pairs of hex digits. "NOTE=4869" gives the
    // name NOTE and the bytes 72 and 105, and "NOTE=" a tag with no data.
    const std::size_t equals = given.find('=');
    if (equals == std::string::npos || (given.size() - equals - 1) % 2 != 0) return false;
    tag.Name = given.substr(0, equals);
    for (std::size_t at = equals + 1; at < given.size(); at += 2)
        tag.Data.push_back(static_cast<std::uint8_t>(std::stoul(given.substr(at, 2), nullptr, 16)));
    return true;
}

// The tags given as NAME=HEX from arguments[first] on.
bool parseExpectedTags(const std::vector<std::string>& arguments, std::size_t first,
                       std::vector<kt9::Tag>& tags) {
    // Tags are added in the order given, which the comparison later relies on. With none given the
    // list stays empty and the result is true. A false result leaves run to end with the usage
    // text.
    for (std::size_t i = first; i < arguments.size(); ++i) {
        kt9::Tag tag;
        if (!parseExpectedTag(arguments[i], tag)) {
            std::cerr << "not a tag as NAME=HEX: " << arguments[i] << "\n";
            return false;
        }
        tags.push_back(tag);
    }
    return true;
}

// The bytes are told as decimal numbers, as in "NOTE: 72 105", so that data that is not text can
// be read in a message too.
std::string tagText(const kt9::Tag& tag) {
    std::ostringstream out;
    out << tag.Name << ":";
    for (const std::uint8_t byte : tag.Data) out << " " << unsigned{byte};
    return out.str();
}

// Number and order of the tags count as well as their content, and with no tag expected the file
// must hold none.
int checkTags(Check& check, const fs::path& work, const std::string& name,
              const std::vector<kt9::Tag>& expected) {
    kt9::Picture picture;
    if (!check.outcomeIs(name, true) || !check.load(work / (name + ".kt9"), picture))
        return check.status();
    const std::string difference = firstDifference(picture.Tags, expected, tagText);
    if (!difference.empty()) check.fail(name + ": tags: " + difference);
    return check.status();
}

// The file saved from GIMP holds the sample's tags, indices and colours.
int checkKept(Check& check, const fs::path& work, const std::string& name, const fs::path& sample) {
    kt9::Picture original;
    kt9::Picture saved;
    if (!check.outcomeIs(name, true) || !check.load(sample, original) ||
        !check.load(work / (name + ".kt9"), saved)) {
        return check.status();
    }
    // A sample without tags would match a file that lost them, and the case would show nothing.
    if (original.Tags.empty()) check.fail(sample.string() + ": the sample has no tags");
    const std::string tags = firstDifference(saved.Tags, original.Tags, tagText);
    if (!tags.empty()) check.fail(name + ": tags: " + tags);
    if (saved.Width != original.Width || saved.Height != original.Height)
        check.fail(name + ": another size than the sample's");
    const std::string indices = firstDifference(saved.Pixels, original.Pixels, number);
    if (!indices.empty()) check.fail(name + ": indices: " + indices);
    // The colours are compared as displayed, not as stored, so the two files need not hold the
    // same palette entries as long as they show the same.
    const std::string colours =
        firstDifference(kt9::displayColours(saved), kt9::displayColours(original), text);
    if (!colours.empty()) check.fail(name + ": colours: " + colours);
    return check.status();
}

// The sample saved at a depth and layout chosen, with tags given: its
// indices, its colours then black for the rest of the depth.
int checkSaved(Check& check, const fs::path& work, const std::string& name, const fs::path& sample,
               unsigned bits, bool planar, const std::vector<kt9::Tag>& tags) {
    kt9::Picture original;
    kt9::Picture saved;
    // The case's outcome is not asked for here: a file that was not written shows as one that does
    // not load.
    if (!check.load(sample, original) || !check.load(work / (name + ".kt9"), saved))
        return check.status();
    if (saved.Bits != bits || saved.Planar != planar) {
        check.fail(name + ": " + std::to_string(saved.Bits) + " bits, " +
                   (saved.Planar ? "planar" : "packed"));
    }
    std::vector<kt9::Rgb> palette = kt9::displayColours(original);
    // Brings the sample's colours to the length of the chosen depth. Sixteen colours saved at 8
    // bits become 256 entries, of which the last 240 are black.
    palette.resize(std::size_t{1} << bits);
    const std::string colours = firstDifference(saved.Palette, palette, text);
    if (!colours.empty()) check.fail(name + ": palette: " + colours);
    const std::string indices = firstDifference(saved.Pixels, original.Pixels, number);
    if (!indices.empty()) check.fail(name + ": indices: " + indices);
    const std::string tagDifference = firstDifference(saved.Tags, tags, tagText);
    if (!tagDifference.empty()) check.fail(name + ": tags: " + tagDifference);
    return check.status();
}

// The file saved is width pixels across, of bits a pixel, planar or packed.
int checkLayout(Check& check, const fs::path& work, const std::string& name,
                const std::vector<unsigned>& layout) {
    kt9::Picture saved;
    if (!check.outcomeIs(name, true) || !check.load(work / (name + ".kt9"), saved))
        return check.status();
    // The layout holds width, bits and planar in this order, and any number but 0 means planar.
    // Content is not looked at, only the shape.
    if (saved.Width != layout[0] || saved.Bits != layout[1] || saved.Planar != (layout[2] != 0)) {
        check.fail(name + ": " + std::to_string(saved.Width) + " across, " +
                   std::to_string(saved.Bits) + " bits, " + (saved.Planar ? "planar" : "packed"));
    }
    return check.status();
}

// The image's comment as GIMP held it: expected, or none where that is empty.
int checkComment(Check& check, const std::string& name, const std::string& expected) {
    // A comment recorded as empty means that the image had none; no record at all means that the
    // batch run never asked, and that fails whatever was expected.
    const auto found = check.seen().Comments.find(name);
    if (found == check.seen().Comments.end()) {
        check.fail(name + ": no comment recorded");
    } else if (found->second != expected) {
        check.fail(name + ": the comment is \"" + found->second + "\", not \"" + expected + "\"");
    }
    return check.status();
}

// The file saved holds the sample's tags, its first NOTE the comment given.
int checkCommented(Check& check, const fs::path& work, const std::string& name,
                   const fs::path& sample, const std::string& comment) {
    kt9::Picture original;
    kt9::Picture saved;
    if (!check.outcomeIs(name, true) || !check.load(sample, original) ||
        !check.load(work / (name + ".kt9"), saved)) {
        return check.status();
    }
    // A copy, so that the one tag can be changed in it. The iterator found below points into this
    // copy, and writing through it leaves all other tags, later NOTE tags among them, as the
    // sample has them.
    std::vector<kt9::Tag> expected = original.Tags;
    const auto note = std::find_if(expected.begin(), expected.end(),
                                   [](const kt9::Tag& tag) { return tag.Name == "NOTE"; });
    // Without a NOTE there is nothing to replace, and the iterator must not be followed.
    if (note == expected.end()) {
        check.fail(sample.string() + ": the sample has no NOTE tag");
        return check.status();
    }
    note->Data.assign(comment.begin(), comment.end());
    const std::string difference = firstDifference(saved.Tags, expected, tagText);
    if (!difference.empty()) check.fail(name + ": tags: " + difference);
    return check.status();
}

// GIMP refused with a message holding expected, and the target is as it was:
// absent, or equal to reference.
int checkRefused(Check& check, const fs::path& work, const std::string& name,
                 const std::string& expected, const fs::path& reference) {
    // The file is looked at even when the message is not the one expected, as a refusal must also
    // leave the target alone.
    check.refusedWith(name, expected);
    const fs::path target = work / (name + ".kt9");
    // An empty reference means that no file stood there before, so none may stand there now. With
    // a reference the target is compared byte for byte.
    if (reference.empty() && fs::exists(target)) check.fail(name + ": a file was written");
    if (!reference.empty() && contentsOf(target) != contentsOf(reference))
        check.fail(name + ": the file aimed at was changed");
    return check.status();
}

// Runs a program with arguments; whether it exited 0.
bool runProgram(std::vector<std::string> arguments) {
    // The pointers lead into the strings of arguments, which is taken by value so that they can be
    // written to and stay in place until the program has started. execv needs the null pointer at
    // the end.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    // execv returns only when it fails. The child then leaves by _exit, which does not write out
    // buffers copied from the parent, and its status 127 makes the result false.
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // Holds only for a child that was started, was waited for and ended by itself with status 0. A
    // failed fork gives -1, and a program killed by a signal has not exited, so both give false.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// GIMP's file of name, converted from an RGB, grey or transparent image, is
// the one kt9conv writes from GIMP's PNG of the same image with options.
int checkConverted(Check& check, const fs::path& work, const std::string& name,
                   const std::vector<std::string>& kt9conv) {
    if (!check.outcomeIs(name, true)) return check.status();
    const fs::path theirs = work / (name + "-kt9conv.kt9");
    // The first entry of kt9conv is the program and the others its options, which are put after
    // the picture. execv does not search PATH, so the program must be given as a path.
    std::vector<std::string> command{kt9conv[0], "save", theirs.string(), "--picture",
                                     (work / (name + ".png")).string()};
    command.insert(command.end(), kt9conv.begin() + 1, kt9conv.end());
    if (!runProgram(command)) {
        check.fail(name + ": kt9conv did not convert GIMP's PNG");
        return check.status();
    }
    // Files that are missing read as empty, and two of them would be equal, so an empty file of
    // ours is a failure by itself. Otherwise the two must agree in every byte.
    const std::string ours = contentsOf(work / (name + ".kt9"));
    if (ours.empty() || ours != contentsOf(theirs))
        check.fail(name + ": the file differs from kt9conv's, " + std::to_string(ours.size()) +
                   " bytes against " + std::to_string(contentsOf(theirs).size()));
    return check.status();
}

// The plug-in's procedures as GIMP recorded them when it queried it.
int checkRegistered(Check& check, const fs::path& pluginrc) {
    const std::string text = contentsOf(pluginrc);
    // Cuts out the text from one procedure's start to the next one's, so that a part found there
    // belongs to that procedure. The closing quote in the search keeps "file-kt9-load" from
    // matching "file-kt9-load-thumb". For the last procedure the second find gives npos, and the
    // length is then so large that substr goes on to the end.
    const auto procedure = [&](const std::string& name) {
        const std::size_t start = text.find("(proc-def \"" + name + "\"");
        if (start == std::string::npos) return std::string();
        return text.substr(start, text.find("(proc-def", start + 1) - start);
    };
    const std::string load = procedure("file-kt9-load");
    const std::string save = procedure("file-kt9-save");
    // A procedure that is not registered gives an empty text, and then every part is told as
    // lacking.
    for (const char* part :
         {"(load-proc", "(extensions \"kt9\")", "(magics \"0,string,KT9\")",
          "(mime-types \"image/x-kt9\")", "(thumb-loader \"file-kt9-load-thumb\")"}) {
        if (load.find(part) == std::string::npos)
            check.fail("file-kt9-load lacks " + std::string(part));
    }
    for (const char* part :
         {"(save-proc", "(extensions \"kt9\")", "(mime-types \"image/x-kt9\")"}) {
        if (save.find(part) == std::string::npos)
            check.fail("file-kt9-save lacks " + std::string(part));
    }
    if (procedure("file-kt9-load-thumb").empty()) check.fail("no file-kt9-load-thumb");
    return check.status();
}

int usage() {
    std::cerr << "usage: gimp_check WORK CHECK ARGUMENTS (see the source)\n";
    return 2;
}

// Picks the check by its name and number of arguments, and whatever fits none ends in the usage
// text and status 2. The checks index their arguments without testing, so the counts asked for
// here are what keeps them within bounds.
int run(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) return usage();
    const fs::path work = arguments[0];
    const std::string& command = arguments[1];
    const std::vector<std::string> rest(arguments.begin() + 2, arguments.end());
    // Tested before the results are read, because a skipped batch run need not have written any.
    // The file's text is printed as the reason.
    if (fs::exists(work / "skipped")) {
        std::cout << contentsOf(work / "skipped");
        return Skipped;
    }
    Check check(readResults(work / "results.txt"));
    if (command == "samples" && rest.size() == 1) return checkSamples(check, rest[0]);
    if (command == "image" && rest.size() == 2) {
        compareImage(check, rest[0], rest[1]);
        return check.status();
    }
    if (command == "thumbnail" && rest.size() == 1) return checkThumbnail(check, rest[0]);
    if (command == "damaged" && rest.empty()) return checkDamaged(check, work);
    if (command == "bomb" && rest.size() == 1) return checkBomb(check, work, rest[0]);
    if (command == "made" && rest.size() == 6) {
        std::vector<unsigned> shape;
        // Starts at 1, as the first argument is the case's name and the numbers follow it.
        for (std::size_t i = 1; i < rest.size(); ++i)
            shape.push_back(static_cast<unsigned>(std::stoul(rest[i])));
        return checkMade(check, work, rest[0], shape);
    }
    // Shared by the two commands that take tags. The command is tested first in each condition, so
    // the arguments of any other command are never parsed as tags; one that does not parse makes
    // the condition false and leads to usage.
    std::vector<kt9::Tag> tags;
    if (command == "tags" && !rest.empty() && parseExpectedTags(rest, 1, tags))
        return checkTags(check, work, rest[0], tags);
    if (command == "saved" && rest.size() >= 4 && parseExpectedTags(rest, 4, tags)) {
        // PLANAR is compared as text here: "0" means packed and anything else planar.
        return checkSaved(check, work, rest[0], rest[1], static_cast<unsigned>(std::stoul(rest[2])),
                          rest[3] != "0", tags);
    }
    if (command == "kept" && rest.size() == 2) return checkKept(check, work, rest[0], rest[1]);
    // Without a third argument the reference is an empty path, which checkRefused takes to mean
    // that no file may exist.
    if (command == "refused" && (rest.size() == 2 || rest.size() == 3))
        return checkRefused(check, work, rest[0], rest[1], rest.size() == 3 ? rest.back() : "");
    if (command == "converted" && rest.size() >= 2)
        return checkConverted(check, work, rest[0], {rest.begin() + 1, rest.end()});
    if (command == "layout" && rest.size() == 4) {
        std::vector<unsigned> layout;
        for (std::size_t i = 1; i < rest.size(); ++i)
            layout.push_back(static_cast<unsigned>(std::stoul(rest[i])));
        return checkLayout(check, work, rest[0], layout);
    }
    if (command == "comment" && (rest.size() == 1 || rest.size() == 2))
        return checkComment(check, rest[0], rest.size() == 2 ? rest[1] : "");
    if (command == "commented" && rest.size() == 3)
        return checkCommented(check, work, rest[0], rest[1], rest[2]);
    if (command == "registered" && rest.empty()) return checkRegistered(check, work / "pluginrc");
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    // Leaves out the program's name, so the work folder is argument 0 from here on.
    return run({argv + 1, argv + argc});
}
