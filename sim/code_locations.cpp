/*
 * Builds, once in the constructor, a sorted table of address ranges from the image's function and
 * label symbols, and answers every later question by looking an address up in it. The three public
 * queries all go through find, which returns the covering range or null, and each turns null into
 * its own "nothing here" answer. find is const but writes last_, so lookups on one object share
 * that state.
 */
#include "code_locations.h"

#include <algorithm>

#include "text.h"

namespace sim {

CodeLocations::CodeLocations(const ElfImage &image, const SymbolTable &symbols) {
    struct Candidate {
        uint32_t start;
        uint32_t size;
        bool function;
        bool thumb;
    };
    std::vector<Candidate> code;
    for (const Symbol &s : image.symbols)
        if (s.kind == Symbol::Kind::Function || s.kind == Symbol::Kind::Label)
            code.push_back({s.value & ~1u, s.kind == Symbol::Kind::Function ? s.size : 0,
                            s.kind == Symbol::Kind::Function, (s.value & 1u) != 0});
    // The same choice as the symbol table's: at one address a function wins over a label, and
    // the first in the table over the rest.
    std::stable_sort(code.begin(), code.end(), [](const Candidate &a, const Candidate &b) {
        if (a.start != b.start)
            return a.start < b.start;
        return a.function > b.function;
    });
    for (size_t i = 0; i < code.size(); ++i) {
        // Only the first candidate at an address survives, which the sort has made the preferred
        // one.
        if (i > 0 && code[i].start == code[i - 1].start)
            continue;
        uint32_t next = 0xFFFFFFFF;
        for (size_t j = i + 1; j < code.size(); ++j)
            if (code[j].start != code[i].start) {
                next = code[j].start;
                break;
            }
        uint32_t end = next;
        // A size is used only when it ends before the next start, so ranges cannot overlap. For a
        // start of 0x1000 and a next start of 0x1040, size 0x20 gives the end 0x1020 and leaves a
        // gap, while size 0x80 or 0 gives 0x1040. Comparing the size with the distance avoids an
        // overflow in start + size.
        if (code[i].size != 0 && code[i].size < next - code[i].start)
            end = code[i].start + code[i].size;
        ranges_.push_back(Range{code[i].start, end, code[i].function, code[i].thumb,
                                symbols.functionAt(code[i].start)});
    }
}

const CodeLocations::Range *CodeLocations::find(uint32_t addr) const {
    if (last_ < ranges_.size() && addr >= ranges_[last_].start && addr < ranges_[last_].end)
        return &ranges_[last_];
    // The search finds the first range that starts above addr, so the one before it is the only
    // one that can cover addr.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), addr,
                               [](uint32_t a, const Range &r) { return a < r.start; });
    if (it == ranges_.begin())
        return nullptr;
    --it;
    if (addr >= it->end)
        return nullptr;
    last_ = static_cast<size_t>(it - ranges_.begin());
    return &*it;
}

std::string CodeLocations::describe(uint32_t addr) const {
    const Range *r = find(addr);
    if (!r || r->name.empty())
        return chip::hex(addr);
    char buf[16];
    std::snprintf(buf, sizeof buf, "+0x%X", static_cast<unsigned>(addr - r->start));
    return r->name + buf;
}

std::optional<std::pair<uint32_t, uint32_t>> CodeLocations::rangeAt(uint32_t addr) const {
    const Range *r = find(addr);
    if (!r)
        return std::nullopt;
    return std::make_pair(r->start, r->end);
}

std::optional<bool> CodeLocations::thumbAt(uint32_t addr) const {
    const Range *r = find(addr);
    if (!r || !r->function)
        return std::nullopt;
    return r->thumb;
}

} // namespace sim
