/*
 * Chains XXH3 hashes, each seeded with the digest so far, so the order of values counts.
 */
#include "core/digest.h"

#include <xxhash.h>

namespace sim {

Digest &Digest::word(uint64_t v) {
    value_ = XXH3_64bits_withSeed(&v, sizeof v, value_);
    return *this;
}

Digest &Digest::bytes(const void *data, size_t size) {
    word(size);
    value_ = XXH3_64bits_withSeed(data, size, value_);
    return *this;
}

} // namespace sim
