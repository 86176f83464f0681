#include "faults/sha256.h"

#include <nettle/sha2.h>

#include <fstream>
#include <iterator>

namespace sim::faults {

std::string sha256(const uint8_t *data, size_t size) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, size, data);
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * SHA256_DIGEST_SIZE);
    for (uint8_t b : digest) {
        out += HEX[b >> 4];
        out += HEX[b & 0xF];
    }
    return out;
}

std::string sha256(const std::string &bytes) {
    return sha256(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

std::optional<std::string> sha256OfFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return sha256(bytes);
}

} // namespace sim::faults
