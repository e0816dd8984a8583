#include "kt9conv/command_parts.hpp"

#include <kt9/limits.hpp>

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
    return (isStandardStream(failure.Path) ? std::string(stream) : failure.Path) + ": " +
           failure.Reason;
}

bool Kt9Input::open(const std::string& argument, std::string& error) {
    name = argument;
    fromStream = isStandardStream(argument);
    return !fromStream || readInput(argument, MaxKt9Bytes, data, error);
}

std::error_code Kt9Input::load(Picture& picture) const {
    LoadOptions options;
    options.MaxPixels = MaxKt9Pixels;
    return fromStream ? kt9::load(bytes(), picture, options) : kt9::load(name, picture, options);
}

std::error_code Kt9Input::describe(HeaderInfo& info) const {
    return fromStream ? readInfo(bytes(), info) : readInfo(name, info);
}

bool parseTags(const std::vector<std::string>& given, std::vector<Tag>& tags, std::string& error) {
    for (const std::string& text : given) {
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
        tags.push_back(std::move(tag));
    }
    return true;
}

}  // namespace kt9::conv
