#include "outputs/coverage.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "image/elf.h"
#include "image/line_table.h"
#include "printable.h"
#include "text.h"

namespace sim {

// One code section's bytes, held by the image they were read from.
struct Coverage::Code {
    uint32_t addr;
    const uint8_t *bytes;
    uint32_t size;
};

// What the line table puts at each instruction slot, as an index in lines_ (-1: none).
struct Coverage::SlotLines {
    std::vector<int32_t> owner;       // the row in effect at the slot
    std::vector<int32_t> firstAtSlot; // the first row at the slot's address
};

struct Coverage::FunctionSymbol {
    std::string name;
    uint32_t start;
    uint32_t size;
    bool thumb;
};

namespace {

[[noreturn]] void refuse(const std::string &path, const std::string &why) {
    throw CoverageError(path + ": " + why);
}

// The line table first: a file it cannot open is refused with the system's reason. The names of
// the files are kept as given, so that one left out is named by its own name.
LineTable readLines(const std::string &path, const std::string &sourceRoot) {
    try {
        return LineTable(path, sourceRoot, LineTable::FileNames::AsGiven);
    } catch (const ImageError &e) {
        throw CoverageError(e.what());
    }
}

ElfImage readImage(const std::string &path) {
    try {
        return loadElfImage(path);
    } catch (const ImageError &e) {
        throw CoverageError(e.what());
    }
}

// A conditional branch (B<cond>, not BL) at addr: its target.
bool armConditionalBranch(uint32_t w, uint32_t addr, uint32_t &target) {
    // Condition 0xE is "always" and 0xF encodes other instructions, so neither is a conditional
    // branch.
    if ((w >> 28) >= 0xE || (w & 0x0F000000) != 0x0A000000)
        return false;
    int32_t offset = static_cast<int32_t>(w << 8) >> 6; // imm24 * 4, sign-extended
    // In ARM state the PC reads 8 bytes ahead. The word 0x0AFFFFFE gives an offset of -8 and so a
    // target equal to addr.
    target = addr + 8 + static_cast<uint32_t>(offset);
    return true;
}

// The Thumb form of the same test: conditions 0xE and 0xF in this group are an undefined
// instruction and SWI. The PC reads 4 bytes ahead, so 0xD0FE has offset -4 and branches to itself.
bool thumbConditionalBranch(uint16_t h, uint32_t addr, uint32_t &target) {
    if ((h & 0xF000) != 0xD000 || ((h >> 8) & 0xF) >= 0xE)
        return false;
    int32_t offset = static_cast<int8_t>(h & 0xFF) * 2;
    target = addr + 4 + static_cast<uint32_t>(offset);
    return true;
}

// Works byte by byte: "boot-ok 1" becomes "boot_ok_1", and a line break cannot split the TN line.
// A multi-byte character turns into several underscores in the C locale.
std::string sanitizedTestName(const std::string &name) {
    std::string out;
    for (char c : name)
        out += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '_';
    return out;
}

} // namespace

// The bytes of each code section, from the loaded segment that holds it (in on-chip memory, as
// every segment of an image is), by address: a section header whose address was changed cannot
// make the code lie elsewhere than the run finds it (nor span the whole address space).
std::vector<Coverage::Code> Coverage::codeOf(const ElfImage &image, const std::string &path) {
    std::vector<Code> code;
    for (const CodeSection &section : image.code) {
        const uint64_t addr = section.addr, size = section.size;
        const auto holds = [&](const Segment &s) {
            return addr >= s.vaddr && addr + size <= uint64_t{s.vaddr} + s.bytes.size();
        };
        auto s = std::find_if(image.segments.begin(), image.segments.end(), holds);
        if (s == image.segments.end())
            refuse(path, "code section " +
                             (section.name.empty() ? std::string("without a name")
                                                   : chip::printableName(section.name)) +
                             " at " + chip::hex(section.addr) + " (" + std::to_string(size) +
                             " bytes) lies in no loaded segment of on-chip memory");
        code.push_back(
            Code{section.addr, s->bytes.data() + (section.addr - s->vaddr), section.size});
    }
    if (code.empty())
        refuse(path, "no code sections");
    std::sort(code.begin(), code.end(),
              [](const Code &a, const Code &b) { return a.addr < b.addr; });
    return code;
}

// The function symbols defined in the image, by address. A name goes into the tracefile on one
// line, as the image has it where it can.
std::vector<Coverage::FunctionSymbol> Coverage::functionSymbols(const ElfImage &image) {
    std::vector<FunctionSymbol> functions;
    for (const Symbol &s : image.symbols)
        if (s.kind == Symbol::Kind::Function && s.defined)
            functions.push_back(
                {chip::printableName(s.name), s.value & ~1u, s.size, (s.value & 1u) != 0});
    std::sort(functions.begin(), functions.end(),
              [](const FunctionSymbol &a, const FunctionSymbol &b) { return a.start < b.start; });
    return functions;
}

// The instruction set of each stretch of code, by address: the mapping symbols, else the
// function symbols. One per address, the last the symbol table gives there: the code from each
// address is decoded once.
std::vector<MappingSymbol> Coverage::instructionSets(const ElfImage &image,
                                                     const std::vector<FunctionSymbol> &functions) {
    std::vector<MappingSymbol> mappings = image.mappings;
    if (mappings.empty())
        for (const FunctionSymbol &fs : functions) {
            mappings.push_back(
                {fs.start, fs.thumb ? MappingSymbol::Set::Thumb : MappingSymbol::Set::Arm});
            if (fs.size != 0)
                mappings.push_back({fs.start + fs.size, MappingSymbol::Set::Data});
        }
    std::stable_sort(
        mappings.begin(), mappings.end(),
        [](const MappingSymbol &a, const MappingSymbol &b) { return a.addr < b.addr; });
    std::vector<MappingSymbol> distinct;
    for (const MappingSymbol &m : mappings) {
        if (!distinct.empty() && distinct.back().addr == m.addr)
            distinct.back() = m;
        else
            distinct.push_back(m);
    }
    return distinct;
}

Coverage::Coverage(const std::string &path, const std::string &sourceRoot) : path_(path) {
    const LineTable lines = readLines(path, sourceRoot);
    const ElfImage image = readImage(path);
    const std::vector<Code> code = codeOf(image, path);
    placeCode(code);
    if (!lines.hasDebugInformation())
        refuse(path, "no debug information (no DWARF line table): build the image with -g for "
                     "coverage");
    const SlotLines slotLines = addLines(lines);
    const std::vector<FunctionSymbol> functions = functionSymbols(image);
    addFunctions(functions, slotLines, lines);
    addBranches(code, instructionSets(image, functions), slotLines);
    countLeftOut();
}

uint32_t Coverage::slotOf(uint32_t addr) const {
    const uint32_t offset = addr - base_;
    return offset < span_ ? offset >> 1 : NONE;
}

void Coverage::placeCode(const std::vector<Code> &code) {
    base_ = code.front().addr & ~1u;
    uint64_t end = 0;
    for (const Code &s : code)
        end = std::max<uint64_t>(end, uint64_t{s.addr} + s.size);
    span_ = static_cast<uint32_t>((end - base_ + 1) & ~uint64_t{1});
    const uint32_t slots = span_ / 2;
    counts_.assign(slots, 0);
    entries_.assign(slots, 0);
    isStart_.assign(slots, 0);
    functionOf_.assign(slots, -1);
    branchAt_.assign(slots, -1);
}

Coverage::SlotLines Coverage::addLines(const LineTable &table) {
    files_ = table.files();
    for (uint32_t i = 0; i < files_.size(); ++i)
        outside_.push_back(table.outside(i));
    std::vector<LineTable::Row> rows;
    for (const LineTable::Row &r : table.rows())
        if (r.end || slotOf(r.addr) != NONE)
            rows.push_back(r);
    if (std::none_of(rows.begin(), rows.end(), [](const LineTable::Row &r) { return !r.end; }))
        refuse(path_, "no debug information for its code (the DWARF line table is empty): build "
                      "the image with -g for coverage");

    // Each row's instructions: up to the next address in the table, or the one at its address.
    // The next address after each row, found once from the end (many rows may share one).
    const uint32_t slots = span_ / 2;
    std::vector<uint32_t> nextSlot(rows.size(), slots);
    for (size_t i = rows.size(); i-- > 1;) {
        const uint32_t s = slotOf(rows[i].addr);
        nextSlot[i - 1] = rows[i - 1].addr == rows[i].addr ? nextSlot[i] : s == NONE ? slots : s;
    }
    SlotLines at{std::vector<int32_t>(slots, -1), std::vector<int32_t>(slots, -1)};
    std::map<std::pair<uint32_t, uint32_t>, size_t> lineIndex;
    for (size_t i = 0; i < rows.size(); ++i) {
        const LineTable::Row &r = rows[i];
        if (r.end)
            continue;
        auto key = std::make_pair(r.file, r.line);
        auto it = lineIndex.find(key);
        if (it == lineIndex.end()) {
            lines_.push_back(Line{r.file, r.line, {}});
            it = lineIndex.emplace(key, lines_.size() - 1).first;
        }
        const uint32_t first = slotOf(r.addr);
        uint32_t last = nextSlot[i];
        if (i + 1 < rows.size() && rows[i + 1].addr == r.addr)
            last = first + 1;
        lines_[it->second].slots.emplace_back(first, last);
        for (uint32_t s = first; s < last; ++s)
            at.owner[s] = static_cast<int32_t>(it->second);
        if (at.firstAtSlot[first] < 0)
            at.firstAtSlot[first] = static_cast<int32_t>(it->second);
    }
    return at;
}

void Coverage::addFunctions(const std::vector<FunctionSymbol> &functions, const SlotLines &at,
                            const LineTable &table) {
    const uint32_t slots = span_ / 2;
    // A slot belongs to the first function (by address) that covers it. Those before cover
    // everything from the current start up to the furthest end seen, so each slot is set once.
    uint32_t covered = 0;
    for (size_t i = 0; i < functions.size(); ++i) {
        const FunctionSymbol &fs = functions[i];
        const uint32_t first = slotOf(fs.start);
        if (first == NONE)
            continue;
        uint64_t size = fs.size;
        if (size == 0)
            size = i + 1 < functions.size() ? functions[i + 1].start - fs.start : 2;
        const uint32_t end =
            static_cast<uint32_t>(std::min<uint64_t>(slots, first + (size + 1) / 2));
        for (uint32_t s = std::max(first, covered); s < end; ++s)
            functionOf_[s] = static_cast<int32_t>(i);
        covered = std::max(covered, end);
        isStart_[first] = 1;
        // The line its record names: the declaration's, where that is in the file of its first
        // instruction's line.
        int32_t located = at.firstAtSlot[first] >= 0 ? at.firstAtSlot[first] : at.owner[first];
        if (located < 0) {
            unlocated_.push_back(fs.name);
            continue;
        }
        const Line &l = lines_[static_cast<size_t>(located)];
        Function fn{fs.name, first, l.file, l.line};
        auto d = table.declarations().find(fs.start);
        if (d != table.declarations().end() && d->second.file == l.file)
            fn.line = d->second.line;
        functions_.push_back(fn);
    }
}

void Coverage::addBranches(const std::vector<Code> &code,
                           const std::vector<MappingSymbol> &mappings, const SlotLines &at) {
    for (const Code &s : code) {
        const uint32_t sEnd = s.addr + s.size;
        for (size_t m = 0; m < mappings.size(); ++m) {
            if (mappings[m].set == MappingSymbol::Set::Data || mappings[m].addr >= sEnd)
                continue;
            const uint32_t from = std::max(mappings[m].addr, s.addr);
            const uint32_t to =
                m + 1 < mappings.size() ? std::min(sEnd, mappings[m + 1].addr) : sEnd;
            if (from < to)
                addBranches(s, from, to, mappings[m].set == MappingSymbol::Set::Thumb, at);
        }
    }
}

void Coverage::addBranches(const Code &s, uint32_t from, uint32_t to, bool thumb,
                           const SlotLines &at) {
    for (uint32_t a = from; a + (thumb ? 2 : 4) <= to;) {
        const uint8_t *p = s.bytes + (a - s.addr);
        uint32_t target = 0;
        bool branch;
        uint32_t size;
        if (thumb) {
            const uint16_t h = chip::loadBe16(p);
            size = (h >> 11) == 0x1E ? 4 : 2;
            branch = thumbConditionalBranch(h, a, target);
        } else {
            size = 4;
            branch = armConditionalBranch(chip::loadBe32(p), a, target);
        }
        const uint32_t slot = slotOf(a);
        // Code sections that overlap give their branches once.
        if (branch && slot != NONE && at.owner[slot] >= 0 && branchAt_[slot] < 0) {
            branchAt_[slot] = static_cast<int32_t>(branches_.size());
            branches_.push_back(
                Branch{slot, target, a + size, static_cast<uint32_t>(at.owner[slot])});
        }
        a += size;
    }
}

// A file is counted only when a line or function refers to it, not merely for being in files_. The
// first such file by index is kept as the example for cutNote().
void Coverage::countLeftOut() {
    std::vector<uint8_t> used(files_.size(), 0);
    for (const Line &l : lines_)
        if (outside_[l.file]) {
            ++leftOut_.lines;
            used[l.file] = 1;
        }
    for (const Function &fn : functions_)
        if (outside_[fn.file]) {
            ++leftOut_.functions;
            used[fn.file] = 1;
        }
    for (size_t i = 0; i < files_.size(); ++i)
        if (used[i] && leftOut_.files++ == 0)
            leftOut_.first = files_[i];
}

// An address that is neither successor adds to neither count. If both successors are the same
// address, the pass counts as taken.
void Coverage::branchTaken(size_t branch, uint32_t pc, uint64_t weight) {
    Branch &b = branches_[branch];
    if (pc == b.target)
        b.taken += weight;
    else if (pc == b.fallThrough)
        b.notTaken += weight;
}

// The weight stands in for repetition: three addresses and 1000 passes make three calls of weight
// 1000.
void Coverage::idlePasses(uint64_t, uint64_t passes, const std::vector<uint32_t> &pcs) {
    // Each pass follows the last instruction of the one before, as the first follows the
    // emulated pass that ended with pcs.back().
    for (uint32_t pc : pcs)
        step(pc, passes);
}

// The highest count is used, not the sum, so that a line of several instructions is not counted
// once for each: counts of 5, 5 and 3 give 5.
uint64_t Coverage::lineCount(const Line &l) const {
    uint64_t most = 0;
    for (const auto &r : l.slots)
        for (uint32_t s = r.first; s < r.second; ++s)
            most = std::max(most, counts_[s]);
    return most;
}

uint64_t Coverage::entries(const std::vector<size_t> &functions) const {
    uint64_t n = 0;
    for (size_t f : functions)
        n += entries_[functions_[f].slot];
    return n;
}

// The records hold indices into lines_, functions_ and branches_, not copies, and the map orders
// files by name. A file appears only if something in it is kept.
std::map<std::string, Coverage::FileRecord> Coverage::records() const {
    std::map<std::string, FileRecord> out;
    for (size_t i = 0; i < lines_.size(); ++i)
        if (!outside_[lines_[i].file])
            out[files_[lines_[i].file]].lines.push_back(i);
    for (size_t i = 0; i < functions_.size(); ++i)
        if (!outside_[functions_[i].file])
            out[files_[functions_[i].file]].functions.push_back(i);
    for (size_t i = 0; i < branches_.size(); ++i)
        if (!outside_[lines_[branches_[i].line].file])
            out[files_[lines_[branches_[i].line].file]].branches.push_back(i);
    for (auto &[name, r] : out) {
        // A line occurs once per file, so a plain sort suffices. Functions and branches can share
        // a line, and the stable sorts keep them in the order the constructor added them.
        std::sort(r.lines.begin(), r.lines.end(),
                  [this](size_t a, size_t b) { return lines_[a].line < lines_[b].line; });
        std::stable_sort(r.functions.begin(), r.functions.end(), [this](size_t a, size_t b) {
            return functions_[a].line < functions_[b].line;
        });
        // A name once per file (two symbols of one name at different places cannot be told
        // apart in the format): at the first one's line, entered as often as all of them.
        std::unordered_map<std::string, size_t> byName;
        for (size_t f : r.functions) {
            // For a name already present emplace returns the existing position, so the symbol
            // joins that group.
            auto [it, added] = byName.emplace(functions_[f].name, r.named.size());
            if (added)
                r.named.emplace_back();
            r.named[it->second].push_back(f);
        }
        std::stable_sort(r.branches.begin(), r.branches.end(), [this](size_t a, size_t b) {
            return lines_[branches_[a].line].line < lines_[branches_[b].line].line;
        });
    }
    return out;
}

void Coverage::write(std::ostream &out, const std::string &testName) const {
    for (const auto &[name, r] : records()) {
        out << "TN:" << sanitizedTestName(testName) << "\nSF:" << name << '\n';
        size_t hit = 0;
        // Each group's first member has the lowest line, as the functions were sorted before
        // grouping.
        for (const std::vector<size_t> &same : r.named)
            out << "FN:" << functions_[same[0]].line << ',' << functions_[same[0]].name << '\n';
        for (const std::vector<size_t> &same : r.named) {
            const uint64_t n = entries(same);
            out << "FNDA:" << n << ',' << functions_[same[0]].name << '\n';
            hit += n > 0;
        }
        out << "FNF:" << r.named.size() << "\nFNH:" << hit << '\n';

        size_t branchesHit = 0;
        uint32_t lastLine = 0;
        unsigned block = 0;
        for (size_t i : r.branches) {
            const Branch &b = branches_[i];
            const uint32_t line = lines_[b.line].line;
            block = line == lastLine ? block + 1 : 0;
            lastLine = line;
            // A dash says that the branch instruction did not run at all; 0 says that it ran but
            // did not go this way.
            const bool ran = counts_[b.slot] > 0;
            for (int which = 0; which < 2; ++which) {
                const uint64_t n = which == 0 ? b.taken : b.notTaken;
                out << "BRDA:" << line << ',' << block << ',' << which << ','
                    << (ran ? std::to_string(n) : std::string("-")) << '\n';
                branchesHit += n > 0;
            }
        }
        // Each branch has two outcomes, taken and not taken, and both count toward the total.
        if (!r.branches.empty())
            out << "BRF:" << r.branches.size() * 2 << "\nBRH:" << branchesHit << '\n';

        size_t linesHit = 0;
        for (size_t i : r.lines) {
            const uint64_t n = lineCount(lines_[i]);
            out << "DA:" << lines_[i].line << ',' << n << '\n';
            linesHit += n > 0;
        }
        out << "LF:" << r.lines.size() << "\nLH:" << linesHit << "\nend_of_record\n";
    }
}

// Counts by the same rules as write(), so the totals equal the sums of the per-file LF, LH, FNF,
// FNH, BRF and BRH figures.
CoverageTotals Coverage::totals() const {
    CoverageTotals t;
    for (const auto &[name, r] : records()) {
        t.lines += r.lines.size();
        for (size_t i : r.lines)
            t.linesHit += lineCount(lines_[i]) > 0;
        t.functions += r.named.size();
        for (const std::vector<size_t> &same : r.named)
            t.functionsHit += entries(same) > 0;
        t.branches += r.branches.size() * 2;
        for (size_t i : r.branches)
            t.branchesHit += (branches_[i].taken > 0) + (branches_[i].notTaken > 0);
    }
    return t;
}

// Returns an empty string when nothing was left out. The example name is made printable here
// because files_ holds it as the DWARF has it.
std::string Coverage::cutNote() const {
    if (leftOut_.files == 0)
        return std::string();
    const auto count = [](size_t n, const char *what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    return "the coverage leaves out " + count(leftOut_.files, "source file") +
           " outside the source tree or with control characters in the name (the first: \"" +
           chip::printableName(leftOut_.first) + "\"), with " + count(leftOut_.lines, "line") +
           " and " + count(leftOut_.functions, "function");
}

} // namespace sim
