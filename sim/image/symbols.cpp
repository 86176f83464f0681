#include "image/symbols.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "printable.h"
#include "text.h"

namespace sim {

namespace {

// What a name may cost to demangle. One byte of a mangled name prints a few dozen at most
// ("j" is "unsigned int", "Ss" a whole std::string), and each back reference (a substitution,
// a template or function parameter, a pack expansion) can at most double the text printed so
// far: a name of n bytes with r of them prints less than (n * 48) << r bytes. Names above a
// bound are shown as they are, and a table demangles names while the sum of their bounds stays
// within its budget.
constexpr size_t MAX_DEMANGLED_NAME = 1024;
constexpr unsigned MAX_BACK_REFERENCES = 12;
constexpr uint64_t BYTES_PER_MANGLED_BYTE = 48;
constexpr uint64_t MAX_DEMANGLE_COST = 4u << 20;
constexpr uint64_t TABLE_DEMANGLE_BUDGET = 32u << 20;

// Counts generously: anything that looks like a back reference counts as one.
unsigned backReferences(const std::string &m) {
    unsigned count = 0;
    for (size_t i = 0; i + 1 < m.size(); ++i) {
        const char c = m[i], next = m[i + 1];
        if (c == 'S' || c == 'T') {
            size_t j = i + 1;
            while (j < m.size() && (std::isdigit(static_cast<unsigned char>(m[j])) ||
                                    std::isupper(static_cast<unsigned char>(m[j]))))
                ++j;
            count += j < m.size() && m[j] == '_';
        } else if ((c == 'f' && (next == 'p' || next == 'L')) || (c == 'D' && next == 'p') ||
                   (c == 's' && (next == 'Z' || next == 'P'))) {
            ++count;
        }
    }
    return count;
}

// The bytes demangling name may print, as bounded above; 0 for a name that is not mangled,
// UINT64_MAX for one that is not demangled at all.
uint64_t demangleCost(const std::string &name) {
    if (name.size() < 3 || name.compare(0, 2, "_Z") != 0)
        return 0;
    const unsigned refs = backReferences(name);
    if (name.size() > MAX_DEMANGLED_NAME || refs > MAX_BACK_REFERENCES)
        return UINT64_MAX;
    const uint64_t cost = (name.size() * BYTES_PER_MANGLED_BYTE) << refs;
    return cost > MAX_DEMANGLE_COST ? UINT64_MAX : cost;
}

std::string demangleUnchecked(const std::string &name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> text(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : name;
}

bool endsWith(const std::string &s, const char *suffix) {
    const size_t n = std::char_traits<char>::length(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool identifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

} // namespace

std::string demangle(const std::string &name) {
    const uint64_t cost = demangleCost(name);
    if (cost == 0 || cost == UINT64_MAX)
        return name;
    return demangleUnchecked(name);
}

std::string withoutParameters(const std::string &demangled) {
    std::string s = demangled;
    // A clone the compiler made: "f(int) [clone .constprop.0]".
    for (size_t at; endsWith(s, "]") && (at = s.rfind(" [clone ")) != std::string::npos;)
        s.resize(at);
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const char *q : {" const", " volatile", " &&", " &", " noexcept"})
            if (endsWith(s, q)) {
                s.resize(s.size() - std::char_traits<char>::length(q));
                stripped = true;
            }
    }
    if (s.empty() || s.back() != ')')
        return demangled;
    // The parameter list: back to the parenthesis that opens it.
    size_t open = s.size() - 1;
    for (int depth = 0;; --open) {
        if (s[open] == ')')
            ++depth;
        else if (s[open] == '(' && --depth == 0)
            break;
        if (open == 0)
            return demangled;
    }
    if (open == 0)
        return demangled;
    s.resize(open);
    // A return type (template functions have one) ends at the last space outside brackets.
    // An operator's name may hold brackets and spaces of its own, so it ends the scan.
    size_t start = 0;
    int depth = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (depth == 0 && s.compare(i, 8, "operator") == 0 &&
            (i == 0 || !identifierChar(s[i - 1])) &&
            (i + 8 == s.size() || !identifierChar(s[i + 8])))
            break;
        if (c == '<' || c == '(' || c == '{' || c == '[')
            ++depth;
        else if ((c == '>' || c == ')' || c == '}' || c == ']') && depth > 0)
            --depth;
        else if (c == ' ' && depth == 0)
            start = i + 1;
    }
    return s.substr(start);
}

const std::string SymbolTable::none_;

SymbolTable::SymbolTable(const std::vector<Symbol> &symbols) {
    uint64_t budget = TABLE_DEMANGLE_BUDGET;
    entries_.reserve(symbols.size());
    for (const Symbol &s : symbols) {
        Entry e{s, s.name, {}, {}};
        const uint64_t cost = demangleCost(s.name);
        if (cost != 0 && cost <= budget) {
            budget -= cost;
            e.demangled = demangleUnchecked(s.name);
        }
        e.shown = chip::printableName(e.demangled);
        e.base = withoutParameters(e.demangled);
        entries_.push_back(std::move(e));
    }

    struct Candidate {
        uint32_t start;
        uint32_t size;
        bool function;
        size_t entry;
    };
    std::vector<Candidate> code;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Symbol &s = entries_[i].symbol;
        if (s.kind == Symbol::Kind::Function)
            code.push_back({s.value & ~1u, s.size, true, i});
        else if (s.kind == Symbol::Kind::Label)
            code.push_back({s.value & ~1u, 0, false, i});
    }
    // At one address a function wins over a label, and the first in the table over the rest.
    std::stable_sort(code.begin(), code.end(), [](const Candidate &a, const Candidate &b) {
        if (a.start != b.start)
            return a.start < b.start;
        return a.function > b.function;
    });
    for (size_t i = 0; i < code.size(); ++i) {
        if (i > 0 && code[i].start == code[i - 1].start)
            continue;
        uint32_t next = 0xFFFFFFFF;
        for (size_t j = i + 1; j < code.size(); ++j)
            if (code[j].start != code[i].start) {
                next = code[j].start;
                break;
            }
        uint32_t end = next;
        if (code[i].size != 0 && code[i].size < next - code[i].start)
            end = code[i].start + code[i].size;
        ranges_.push_back(Range{code[i].start, end, code[i].entry});
    }
}

const SymbolTable::Range *SymbolTable::rangeAt(uint32_t addr) const {
    if (last_ < ranges_.size() && addr >= ranges_[last_].start && addr < ranges_[last_].end)
        return &ranges_[last_];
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

const std::string &SymbolTable::functionAt(uint32_t addr) const {
    const Range *r = rangeAt(addr);
    return r ? entries_[r->entry].shown : none_;
}

std::string SymbolTable::describe(uint32_t addr) const {
    const std::string &name = functionAt(addr);
    if (!name.empty())
        return name;
    return chip::hex(addr);
}

std::optional<CodeRange> SymbolTable::codeAt(uint32_t addr) const {
    const Range *r = rangeAt(addr);
    if (!r)
        return std::nullopt;
    const Entry &e = entries_[r->entry];
    return CodeRange{r->start, r->end, e.symbol.kind == Symbol::Kind::Function,
                     (e.symbol.value & 1u) != 0, &e.shown};
}

std::string SymbolTable::location(uint32_t addr) const {
    const Range *r = rangeAt(addr);
    if (!r || entries_[r->entry].shown.empty())
        return chip::hex(addr);
    return entries_[r->entry].shown + "+" + chip::hex(addr - r->start, 1);
}

std::vector<const SymbolTable::Entry *>
SymbolTable::matches(const std::string &name, std::optional<Symbol::Kind> kind) const {
    using Rule = bool (*)(const Entry &, const std::string &);
    const Rule rules[] = {
        [](const Entry &e, const std::string &n) { return e.symbol.name == n; },
        [](const Entry &e, const std::string &n) { return e.demangled == n || e.shown == n; },
        [](const Entry &e, const std::string &n) { return e.base == n; },
    };
    std::vector<const Entry *> found;
    for (Rule rule : rules) {
        for (const Entry &e : entries_)
            if ((!kind || e.symbol.kind == *kind) && rule(e, name))
                found.push_back(&e);
        if (!found.empty())
            break;
    }
    // Without its parameter list a name also stands for the clones the compiler made of the
    // function: the function itself is meant.
    const auto isClone = [](const Entry *e) {
        return e->demangled.find(" [clone ") != std::string::npos;
    };
    if (!std::all_of(found.begin(), found.end(), isClone))
        found.erase(std::remove_if(found.begin(), found.end(), isClone), found.end());
    return found;
}

namespace {

// Whether the entries hold symbols of more than one name.
template <typename Entries> bool severalNames(const Entries &found) {
    for (const auto *e : found)
        if (e->symbol.name != found.front()->symbol.name)
            return true;
    return false;
}

} // namespace

std::optional<FunctionEntry> SymbolTable::function(const std::string &name) const {
    const std::vector<const Entry *> found = matches(name, Symbol::Kind::Function);
    if (found.empty() || severalNames(found))
        return std::nullopt;
    const Entry *best = found.front();
    for (const Entry *e : found)
        if (e->symbol.global && !best->symbol.global)
            best = e;
    const Symbol &s = best->symbol;
    return FunctionEntry{s.value & ~1u, (s.value & 1u) != 0, s.global, best->shown};
}

std::optional<Symbol::Kind> SymbolTable::kind(const std::string &name) const {
    if (!matches(name, Symbol::Kind::Function).empty())
        return Symbol::Kind::Function;
    std::optional<Symbol::Kind> best;
    for (const Entry *e : matches(name, std::nullopt))
        if (!best || e->symbol.kind < *best)
            best = e->symbol.kind;
    return best;
}

std::vector<std::string> SymbolTable::overloads(const std::string &name) const {
    const std::vector<const Entry *> found = matches(name, Symbol::Kind::Function);
    std::vector<std::string> shown;
    if (!severalNames(found))
        return shown;
    for (const Entry *e : found)
        if (std::find(shown.begin(), shown.end(), e->shown) == shown.end())
            shown.push_back(e->shown);
    return shown;
}

std::optional<uint32_t> SymbolTable::value(const std::string &name) const {
    for (const Entry &e : entries_)
        if (e.symbol.name == name)
            return e.symbol.value;
    return std::nullopt;
}

} // namespace sim
