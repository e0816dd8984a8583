/*
 * Turns failures into one-line messages with an exit status, and holds the inputs the commands
 * read, either as a path or as bytes in memory. Messages are built first and then leave through
 * one reporting function, with file names quoted so that no name can break the line. An input has
 * to be opened before it is loaded or described, since opening decides whether the later calls use
 * the bytes or the path.
 */
#include "kt9conv/command_parts.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <kt9/limits.hpp>
#include <string_view>

#include "kt9conv/commands.hpp"
#include "kt9conv/paths.hpp"

namespace kt9::conv {

int fail(const std::string& message) {
    return reportFailure(message);
}

int failOn(const std::string& path, const std::string& reason) {
    return fail(describe({path, reason}));
}

int failOnOutput(const std::string& path, const std::string& reason) {
    return fail(describe({path, reason, true}));
}

std::string describe(const Failure& failure) {
    const char* stream = failure.OfOutput ? "standard output" : "standard input";
    return (isStandardStream(failure.Path) ? std::string(stream) : quotedName(failure.Path)) +
           ": " + failure.Reason;
}

std::string quotedName(const std::string& name) {
    // The parameter is unsigned so that bytes from 0x80 up, as in UTF-8 names, are not negative
    // and so do not count as control bytes.
    const auto isControl = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
    const auto needsQuotes = [&](unsigned char c) {
        // strchr would also match a zero byte, at the end of the list, but isControl has caught it
        // by then.
        return isControl(c) || std::strchr(" '\"\\$`!*?[]{}()<>|&;", c) != nullptr;
    };
    // An empty name goes on to the next test and comes out as '', so that it stays visible.
    if (!name.empty() && std::none_of(name.begin(), name.end(), needsQuotes)) return name;
    const bool hasControl = std::any_of(name.begin(), name.end(), isControl);
    if (!hasControl && name.find('\'') == std::string::npos) return "'" + name + "'";
    // Double quotes serve only where nothing in the name keeps a meaning inside them: it's becomes
    // "it's".
    if (!hasControl && name.find_first_of("\"\\$`!") == std::string::npos) return '"' + name + '"';
    // Shell quoting that survives any byte: control bytes as $'\ooo' between quoted runs.
    std::string quoted = "'";
    for (const unsigned char c : name) {
        if (c == '\'') {
            // Ends the quoted run, adds an escaped quote and starts a new run: a'b$ becomes
            // 'a'\''b$'.
            quoted += "'\\''";
        } else if (isControl(c)) {
            // In the same order as the letters below, so that one index serves both: a tab is at 2
            // and gives t.
            constexpr std::string_view Named = "\a\b\t\n\v\f\r";
            const std::size_t at = Named.find(static_cast<char>(c));
            char escape[16];
            if (at != std::string_view::npos)
                (void)std::snprintf(escape, sizeof escape, "'$'\\%c''", "abtnvfr"[at]);
            else
                (void)std::snprintf(escape, sizeof escape, "'$'\\%03o''", c);
            quoted += escape;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "'";
}

bool Kt9Input::open(const std::string& argument, std::string& error) {
    name = argument;
    fromStream = isStandardStream(argument) || readsAsStream(argument);
    // For a path this succeeds without touching the file; a missing file shows only in load or
    // describe.
    return !fromStream || readInput(argument, MaxKt9Bytes, data, error);
}

std::error_code Kt9Input::load(Picture& picture) const {
    return fromStream ? kt9::load(bytes(), picture) : kt9::load(name, picture);
}

std::error_code Kt9Input::describe(HeaderInfo& info) const {
    return fromStream ? readInfo(bytes(), info) : readInfo(name, info);
}

bool parseTags(const std::vector<std::string>& given, std::vector<Tag>& tags, std::string& error) {
    for (const std::string& text : given) {
        // The first = must be at index 4: ABC=x has it at 3, and a text without one gives npos, so
        // both are refused. Later = signs belong to the data.
        if (text.find('=') != TagNameSize) {
            error = "bad tag \"" + text +
                    "\": give NAME=TEXT or NAME=@DATAFILE with a name of exactly 4 bytes";
            return false;
        }
        Tag tag{text.substr(0, TagNameSize),
                std::vector<std::uint8_t>(text.begin() + TagNameSize + 1, text.end())};
        if (!tag.Data.empty() && tag.Data.front() == '@') {
            const std::string file(text.begin() + TagNameSize + 2, text.end());
            std::string why;
            if (!readInput(file, TagAreaSize, tag.Data, why)) {
                error = "tag " + tag.Name;
                error.append(": ").append(file).append(": ").append(why);
                return false;
            }
        }
        // Tags are added as they are read, so those before a bad one remain in tags when false is
        // returned.
        tags.push_back(std::move(tag));
    }
    return true;
}

}  // namespace kt9::conv
