/*
 * Keeps a KT9 file's depth, layout and comment on a GIMP image as parasites and reads them back.
 * The layout is two bytes, checked before they are believed. The comment travels both ways:
 * keepComment copies the first NOTE tag to the image, and takeComment copies the image's comment
 * into the tags. A save takes the comment before writing and keeps it afterwards, so an edited
 * comment reaches the file.
 */
#include "image_settings.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "image_io.hpp"

namespace kt9gimp {
namespace {

struct ParasiteRelease {
    void operator()(GimpParasite* parasite) const { gimp_parasite_free(parasite); }
};
using Parasite = std::unique_ptr<GimpParasite, ParasiteRelease>;

// Cuts the text at its first NUL, which drops the one that ends a comment; without a NUL nothing
// is erased.
std::string parasiteText(const GimpParasite* parasite) {
    const auto* data = static_cast<const char*>(gimp_parasite_data(parasite));
    std::string text(data, static_cast<std::size_t>(gimp_parasite_data_size(parasite)));
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    return text;
}

void attach(gint32 image, const char* name, const void* data, std::size_t size) {
    const Parasite parasite(
        gimp_parasite_new(name, GIMP_PARASITE_PERSISTENT, static_cast<guint32>(size), data));
    gimp_image_attach_parasite(image, parasite.get());
}

bool isCommentText(const std::vector<std::uint8_t>& data) {
    const std::string text(data.begin(), data.end());
    // Validated before the loop, because g_utf8_next_char and g_utf8_get_char rely on well-formed
    // UTF-8.
    if (text.empty() || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return false;
    for (const char* at = text.data(); at != text.data() + text.size(); at = g_utf8_next_char(at)) {
        const gunichar c = g_utf8_get_char(at);
        if (g_unichar_iscntrl(c) && c != '\n' && c != '\r' && c != '\t') return false;
    }
    return true;
}

// A template so that const tags give a const iterator and others one that takeComment can write
// through.
template <class Tags>
auto findNote(Tags& tags) {
    return std::find_if(tags.begin(), tags.end(),
                        [](const kt9::Tag& tag) { return tag.Name == CommentTag; });
}

}  // namespace

std::optional<FileLayout> imageLayout(gint32 image) {
    const Parasite parasite(gimp_image_get_parasite(image, LayoutParasite));
    // The size is tested before either byte is read.
    if (!parasite || gimp_parasite_data_size(parasite.get()) != 2) return std::nullopt;
    const auto* data = static_cast<const std::uint8_t*>(gimp_parasite_data(parasite.get()));
    if (data[0] < 1 || data[0] > MaxDepth || data[1] > 1) return std::nullopt;
    return FileLayout{data[0], data[1] == 1};
}

void keepLayout(gint32 image, const FileLayout& layout) {
    const std::array<std::uint8_t, 2> data{static_cast<std::uint8_t>(layout.Depth),
                                           static_cast<std::uint8_t>(layout.Planar ? 1 : 0)};
    attach(image, LayoutParasite, data.data(), data.size());
}

void keepComment(gint32 image, const std::vector<kt9::Tag>& tags) {
    const auto note = findNote(tags);
    if (note == tags.end()) return;
    if (note->Data.empty()) {
        gimp_image_detach_parasite(image, CommentParasite);
    } else if (isCommentText(note->Data)) {
        const std::string text(note->Data.begin(), note->Data.end());
        // The extra byte is the closing NUL that c_str provides.
        attach(image, CommentParasite, text.c_str(), text.size() + 1);
    }
}

void takeComment(gint32 image, std::vector<kt9::Tag>& tags) {
    const Parasite parasite(gimp_image_get_parasite(image, CommentParasite));
    const std::string comment = parasite ? parasiteText(parasite.get()) : std::string();
    const auto note = findNote(tags);
    if (comment.empty()) {
        // The tag keeps its place with empty data. A NOTE that is not text was never shown as a
        // comment, so its absence there does not empty it.
        if (note != tags.end() && isCommentText(note->Data)) note->Data.clear();
        return;
    }
    const std::vector<std::uint8_t> data(comment.begin(), comment.end());
    if (note != tags.end()) {
        note->Data = data;
    } else {
        tags.push_back({CommentTag, data});
    }
}

}  // namespace kt9gimp
