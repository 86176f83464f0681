// SHA-256 (FIPS 180-4, by libnettle) of bytes and of a file, as 64 lowercase hex digits: what names
// the image a campaign ran on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace sim::faults {

std::string sha256(const uint8_t *data, size_t size);
std::string sha256(const std::string &bytes);
// nullopt when the file cannot be read.
std::optional<std::string> sha256OfFile(const std::string &path);

} // namespace sim::faults
