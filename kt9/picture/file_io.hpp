// Writing whole files so that no reader ever sees one half-written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

namespace kt9::detail {

// Replaces target's contents with bytes: written to a temporary file in the
// same folder, flushed to disk, and renamed over target only when whole, so a
// failure leaves what was there. Errors are the system's (errno) codes.
std::error_code replaceFile(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace kt9::detail
