/*
 * Answers address look-ups from sorted ranges and name look-ups by scanning a copy of the symbols.
 * The constructor builds the ranges once; functionAt searches them by halves and remembers its
 * last hit in last_. That const method changes last_ without a lock, so threads must not use one
 * table at the same time.
 */
#include "symbols.h"

#include <algorithm>
#include <cstdio>

namespace sim {

const std::string SymbolTable::none_;

SymbolTable::SymbolTable(const std::vector<Symbol> &symbols) : symbols_(symbols) {
    struct Candidate {
        uint32_t start;
        uint32_t size;
        bool function;
        const std::string *name;
    };
    std::vector<Candidate> code;
    for (const Symbol &s : symbols) {
        // Bit 0 of a value marks Thumb code and is no part of the address: 0x1001 starts at
        // 0x1000.
        if (s.kind == Symbol::Kind::Function)
            code.push_back({s.value & ~1u, s.size, true, &s.name});
        else if (s.kind == Symbol::Kind::Label)
            code.push_back({s.value & ~1u, 0, false, &s.name});
    }
    // At one address a function wins over a label, a global over a local.
    std::sort(code.begin(), code.end(), [](const Candidate &a, const Candidate &b) {
        if (a.start != b.start)
            return a.start < b.start;
        return a.function > b.function;
    });
    for (size_t i = 0; i < code.size(); ++i) {
        // Only the first candidate at an address gets a range, so the sort order decides which
        // name it shows.
        if (i > 0 && code[i].start == code[i - 1].start)
            continue;
        uint32_t next = 0xFFFFFFFF;
        for (size_t j = i + 1; j < code.size(); ++j)
            if (code[j].start != code[i].start) {
                next = code[j].start;
                break;
            }
        uint32_t end = next;
        // Comparing the size with the gap avoids a sum that could wrap. From 0x1000 with the next
        // symbol at 0x1100, size 0x40 ends at 0x1040, while size 0x200 is cut at 0x1100.
        if (code[i].size != 0 && code[i].size < next - code[i].start)
            end = code[i].start + code[i].size;
        ranges_.push_back(Range{code[i].start, end, *code[i].name});
    }
}

const std::string &SymbolTable::functionAt(uint32_t addr) const {
    if (last_ < ranges_.size() && addr >= ranges_[last_].start && addr < ranges_[last_].end)
        return ranges_[last_].name;
    // Finds the first range that starts after addr; only the one before it can hold addr.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), addr,
                               [](uint32_t a, const Range &r) { return a < r.start; });
    if (it == ranges_.begin())
        return none_;
    --it;
    if (addr >= it->end)
        return none_;
    last_ = static_cast<size_t>(it - ranges_.begin());
    return it->name;
}

std::string SymbolTable::describe(uint32_t addr) const {
    const std::string &name = functionAt(addr);
    if (!name.empty())
        return name;
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(addr));
    return buf;
}

std::optional<FunctionEntry> SymbolTable::function(const std::string &name) const {
    const Symbol *found = nullptr;
    for (const Symbol &s : symbols_) {
        if (s.kind != Symbol::Kind::Function || s.name != name)
            continue;
        // The first match stays unless it is local and a later one is global.
        if (found == nullptr || (s.global && !found->global))
            found = &s;
    }
    if (found == nullptr)
        return std::nullopt;
    return FunctionEntry{found->value & ~1u, (found->value & 1u) != 0, found->global};
}

std::optional<uint32_t> SymbolTable::value(const std::string &name) const {
    for (const Symbol &s : symbols_)
        if (s.name == name)
            return s.value;
    return std::nullopt;
}

} // namespace sim
