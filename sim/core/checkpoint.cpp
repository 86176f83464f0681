/*
 * Hashes memory pages, finds a page in a checkpoint's memory and estimates what a checkpoint costs
 * to keep. A page's hash goes into pageDigest, whose results are added up to the digest of the
 * whole memory.
 */
#include "core/checkpoint.h"

#include <xxhash.h>

#include <algorithm>

namespace sim {

namespace {

uint64_t zeroPageHash() {
    static const uint64_t hash = [] {
        static const std::array<uint8_t, PAGE_SIZE> zeros{};
        return XXH3_64bits(zeros.data(), zeros.size());
    }();
    return hash;
}

} // namespace

uint64_t hashPage(const uint8_t *bytes) {
    return XXH3_64bits(bytes, PAGE_SIZE);
}

uint64_t pageDigest(uint32_t page, uint64_t hash) {
    // A page written with zeros counts like one never written, so both memories get the same
    // digest.
    if (hash == zeroPageHash())
        return 0;
    // The page number is the seed, so the same contents at another page give another digest.
    return XXH3_64bits_withSeed(&hash, sizeof hash, page);
}

const MemoryPage *MemoryImage::find(uint32_t page) const {
    auto it = std::lower_bound(
        pages.begin(), pages.end(), page,
        [](const std::pair<uint32_t, PageRef> &p, uint32_t number) { return p.first < number; });
    return it != pages.end() && it->first == page ? it->second.get() : nullptr;
}

// An estimate: pages shared with the checkpoint before cost only their entry in the list, and the
// caller says how many are new.
size_t Checkpoint::bytes(size_t newPages) const {
    size_t n = sizeof(Checkpoint) + cpu.size() + newPages * sizeof(MemoryPage) +
               memory.pages.size() * sizeof(memory.pages[0]) +
               udelay.waits().size() * sizeof(Wait) + idle.passPcs.size() * sizeof(uint32_t);
    // A map node holds its pair and three pointers and a colour beside it.
    constexpr size_t NODE = 4 * sizeof(void *);
    n += chip.values.size() * (NODE + sizeof(std::pair<uint32_t, uint32_t>));
    for (const auto &s : chip.scripted)
        n += NODE + sizeof s + s.second.size() * sizeof(uint32_t);
    if (calls)
        n += calls->stack.size() * sizeof(Frame);
    for (const std::string &w : keptWarnings)
        n += sizeof w + w.size();
    for (const ModelError &e : keptRefusals)
        n += sizeof e + e.text.size() + e.function.size();
    return n;
}

} // namespace sim
