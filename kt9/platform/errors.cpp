#include <kt9/platform/errors.hpp>

namespace kt9 {

const char* describeError(std::uint16_t code) {
    switch (code) {
        case 0: return "no error";
        case error::FileNotFound: return "file not found";
        case error::PathNotFound: return "path not found";
        case error::TooManyOpenFiles: return "too many open files";
        case error::AccessDenied: return "access denied";
        case error::InvalidHandle: return "invalid handle";
        case error::GeneralFailure: return "input/output failure";
        case error::DiskFull: return "disk full";
        case error::NotKt9File: return "not a KT9 file";
        case error::FileEndsEarly: return "file ends early";
        case error::LineTooLong: return "image line longer than 1024 bytes";
        case error::BadDisplayMode: return "display mode outside 0 to 15";
        case error::ImageNotWritable: return "image cannot be written as KT9";
        default: return "unknown error";
    }
}

}  // namespace kt9
