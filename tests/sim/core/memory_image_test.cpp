// The memory of checkpoints by pages: the next image from the pages written (the others shared,
// pages of zeros not kept), the pages two images hold differently, and the comparison of their
// bytes, on memories made up page by page.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/checkpoint.h"

namespace {

using Page = std::array<uint8_t, sim::PAGE_SIZE>;

// A page whose bytes are all `fill` but the first, which is `first`.
Page page(uint8_t fill, uint8_t first = 0) {
    Page p;
    p.fill(fill);
    p[0] = first;
    return p;
}

// Guest memory as the engine would hold it: the pages given, zeros elsewhere.
struct Memory {
    std::map<uint32_t, Page> pages;
    sim::PageReader reader() const {
        return [this](uint32_t n, uint8_t *dst) {
            auto it = pages.find(n);
            const Page p = it != pages.end() ? it->second : Page{};
            std::copy(p.begin(), p.end(), dst);
        };
    }
    // The image of this memory made from nothing.
    sim::MemoryImage image() const {
        std::vector<uint32_t> all;
        for (const auto &p : pages)
            all.push_back(p.first);
        return sim::MemoryImage().next(all, reader());
    }
};

// Page numbers with their bytes' first value, for whole comparisons.
std::vector<std::pair<uint32_t, int>> contents(const sim::MemoryImage &m) {
    std::vector<std::pair<uint32_t, int>> out;
    for (const auto &p : m.pages)
        out.emplace_back(p.first, p.second->bytes[1]);
    return out;
}

uint64_t digestOf(const std::map<uint32_t, Page> &pages) {
    uint64_t d = 0;
    for (const auto &p : pages)
        d += sim::pageDigest(p.first, sim::hashPage(p.second.data()));
    return d;
}

// The base holds pages 1, 3 and 7; the run then writes 0 (new), 3 (other bytes), 7 (back to
// zeros) and 9 (zeros, as never written).
struct Written : ::testing::Test {
    Memory memory{{{1, page(0x11)}, {3, page(0x33)}, {7, page(0x77)}}};
    sim::MemoryImage base = memory.image();
    Written() {
        memory.pages[0] = page(0x05);
        memory.pages[3] = page(0x3C);
        memory.pages.erase(7);
    }
    const std::vector<uint32_t> written{0, 3, 7, 9};
};

TEST_F(Written, TheNextImageHoldsThePagesAsWrittenAndSharesTheOthers) {
    const sim::MemoryImage next = base.next(written, memory.reader());
    EXPECT_EQ((std::vector<std::pair<uint32_t, int>>{{0, 0x05}, {1, 0x11}, {3, 0x3C}}),
              contents(next));
    EXPECT_EQ(base.find(1), next.find(1)) << "page 1 is shared";
    EXPECT_EQ(digestOf(memory.pages), next.digest);
    EXPECT_EQ(memory.image().digest, next.digest);
    EXPECT_EQ(nullptr, next.find(7));
}

TEST_F(Written, ThePagesHeldDifferentlyAreThoseWrittenOrInOneOnly) {
    const sim::MemoryImage next = base.next(written, memory.reader());
    const struct {
        const char *name;
        const sim::MemoryImage &from, &to;
        std::vector<uint32_t> pages;
    } cases[] = {
        {"an image and itself", base, base, {}},
        {"the base and the next", base, next, {0, 3, 7}},
        {"the next and the base", next, base, {0, 3, 7}},
        {"the next and the same memory made afresh", next, memory.image(), {0, 1, 3}},
        {"nothing and the base", sim::MemoryImage(), base, {1, 3, 7}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.pages, c.from.pagesHeldDifferently(c.to));
    }
}

TEST_F(Written, TheBytesCompareWhateverPagesAreShared) {
    const sim::MemoryImage next = base.next(written, memory.reader());
    Memory other = memory;
    other.pages[1][sim::PAGE_SIZE - 1] ^= 1;
    Memory zeroPage = memory;
    zeroPage.pages[9] = Page{};
    const struct {
        const char *name;
        bool same;
        bool result;
    } cases[] = {
        {"the next and the same memory made afresh", true, next == memory.image()},
        {"the next and a page made afresh with a bit apart", false, next == other.image()},
        {"the base and the next", false, base == next},
        {"the base with the pages written and the next", true,
         base.sameBytes(next, written, memory.reader())},
        {"the base with the pages written and the memory made afresh", true,
         base.sameBytes(memory.image(), written, memory.reader())},
        {"the base with other pages written and the next", false,
         base.sameBytes(next, {3}, other.reader())},
        {"the base with a page written with a bit apart and the next", false,
         base.sameBytes(other.image(), written, memory.reader())},
        {"a page of zeros and a page not held", true, next == zeroPage.image()},
        {"the next with none written and itself", true, next.sameBytes(next, {}, nullptr)},
    };
    std::string want, got;
    for (const auto &c : cases) {
        want += std::string(c.name) + (c.same ? ": same\n" : ": different\n");
        got += std::string(c.name) + (c.result ? ": same\n" : ": different\n");
    }
    EXPECT_EQ(want, got);
}

} // namespace
