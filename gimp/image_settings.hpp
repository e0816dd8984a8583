// What an image keeps of the KT9 file it was opened from, so that an export
// starts from the file's own settings: its depth and layout in the
// kt9-layout parasite, and a text tag as the image's comment, which GIMP
// shows in Image > Image Properties.
#pragma once

#include <libgimp/gimp.h>

#include <kt9/kt9.hpp>
#include <optional>
#include <vector>

namespace kt9gimp {

// The image parasite of the file's layout: two bytes, the bits of a pixel
// and 1 for planar, 0 for packed; persistent, so that an XCF file keeps it.
inline constexpr const char* LayoutParasite = "kt9-layout";
// GIMP's own parasite of an image's comment, a UTF-8 text ending in a NUL.
inline constexpr const char* CommentParasite = "gimp-comment";
// The tag that is the image's comment.
inline constexpr const char* CommentTag = "NOTE";

struct FileLayout {
    unsigned Depth = 0;
    bool Planar = false;
};

// The layout image was opened or last saved with; nothing for an image
// that came from no KT9 file.
std::optional<FileLayout> imageLayout(gint32 image);
void keepLayout(gint32 image, const FileLayout& layout);

// Makes the first NOTE tag of tags the image's comment where its data is
// text (UTF-8 without control characters but line ends and tabs); a NOTE
// that is empty takes the comment away.
void keepComment(gint32 image, const std::vector<kt9::Tag>& tags);
// Puts the image's comment into tags as the first NOTE tag, or as a NOTE
// at the end where there is none; without a comment, a NOTE of text is
// emptied, as the comment was taken away.
void takeComment(gint32 image, std::vector<kt9::Tag>& tags);

}  // namespace kt9gimp
