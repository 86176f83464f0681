// Source coverage of the image: which lines, functions and conditional branches of boot.elf the
// runs executed, from its DWARF line table, written as an lcov tracefile.
//
// A line's count is the count of its most executed instruction (the line table gives each line
// the instructions from its rows up to the next address); a line of an inline function counts
// wherever it was inlined. A function's count is how often execution entered its first
// instruction from outside the function; the functions of one name in one file (a static
// function of a header compiled into two units) are one record, entered as often as all of them.
// A branch record is a conditional branch instruction (B<cond>, ARM or Thumb): taken when the
// next instruction was its target, not taken when it was the one after it. Counted idle polling
// passes count as the instructions of each pass, so the tracefile is the same with and without
// idle-pass counting.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/run_events.h"

namespace sim {

struct ElfImage;
struct MappingSymbol;
class LineTable;

// The image cannot give coverage: what() is "PATH: reason".
class CoverageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct CoverageTotals {
    size_t lines = 0, linesHit = 0;
    size_t functions = 0, functionsHit = 0;
    size_t branches = 0, branchesHit = 0;
};

class Coverage final : public RunObserver {
  public:
    // Reads the line table, the functions and the conditional branches of the image at path.
    // Source paths that lie inside sourceRoot are written relative to it; files outside it are
    // left out (see cutNote). Throws CoverageError when the file cannot be read, has no line
    // table, or has a code section that lies in no loaded segment of on-chip memory.
    Coverage(const std::string &path, const std::string &sourceRoot);

    bool wantsInstructions() const override { return true; }
    bool wantsAccesses() const override { return false; }
    bool wantsEvents() const override { return false; }
    void started(RunContext &) override { prev_ = NONE; }
    void instruction(uint64_t, uint32_t pc, bool) override { step(pc, 1); }
    void idlePasses(uint64_t cycle, uint64_t passes, const std::vector<uint32_t> &pcs) override;

    // The tracefile of every run seen so far, under the test name (letters, digits and _).
    void write(std::ostream &out, const std::string &testName) const;
    CoverageTotals totals() const;

    // Function symbols that no line of the table covers, which the tracefile cannot list.
    const std::vector<std::string> &functionsWithoutLines() const { return unlocated_; }

    // The source files the tracefile leaves out, with their lines and functions: those outside
    // the source tree, and those whose names hold control characters. A report rendered from
    // the tracefile then reads no file but the tree's.
    std::string cutNote() const override;

  private:
    static constexpr uint32_t NONE = 0xFFFFFFFF;

    struct Line {
        uint32_t file;
        uint32_t line;
        std::vector<std::pair<uint32_t, uint32_t>> slots; // [first, end) instruction slots
    };
    struct Function {
        std::string name;
        uint32_t slot; // of the first instruction
        uint32_t file;
        uint32_t line;
    };
    struct Branch {
        uint32_t slot;
        uint32_t target;      // address
        uint32_t fallThrough; // address of the next instruction
        uint32_t line;        // index in lines_
        uint64_t taken = 0, notTaken = 0;
    };
    struct FileRecord {
        std::vector<size_t> lines, functions, branches;
        std::vector<std::vector<size_t>> named; // the functions of each name, first by line
    };
    struct LeftOut {
        size_t files = 0, lines = 0, functions = 0;
        std::string first; // the first file's name
    };

    // One executed instruction, `weight` times.
    void step(uint32_t pc, uint64_t weight) {
        const uint32_t offset = pc - base_;
        if (offset >= span_) {
            prev_ = NONE;
            return;
        }
        const uint32_t slot = offset >> 1;
        counts_[slot] += weight;
        if (prev_ != NONE && branchAt_[prev_] >= 0)
            branchTaken(static_cast<size_t>(branchAt_[prev_]), pc, weight);
        if (isStart_[slot] && (prev_ == NONE || functionOf_[prev_] != functionOf_[slot]))
            entries_[slot] += weight;
        prev_ = slot;
    }
    // Reading the image, in the order the constructor takes (coverage.cpp).
    struct Code;
    struct FunctionSymbol;
    struct SlotLines;
    static std::vector<Code> codeOf(const ElfImage &image, const std::string &path);
    void placeCode(const std::vector<Code> &code);
    uint32_t slotOf(uint32_t addr) const; // NONE outside the code
    SlotLines addLines(const LineTable &table);
    static std::vector<FunctionSymbol> functionSymbols(const ElfImage &image);
    void addFunctions(const std::vector<FunctionSymbol> &functions, const SlotLines &at,
                      const LineTable &table);
    static std::vector<MappingSymbol> instructionSets(const ElfImage &image,
                                                      const std::vector<FunctionSymbol> &functions);
    void addBranches(const std::vector<Code> &code, const std::vector<MappingSymbol> &mappings,
                     const SlotLines &at);
    void addBranches(const Code &code, uint32_t from, uint32_t to, bool thumb, const SlotLines &at);
    void countLeftOut();
    void branchTaken(size_t branch, uint32_t pc, uint64_t weight);
    uint64_t lineCount(const Line &l) const;
    uint64_t entries(const std::vector<size_t> &functions) const;
    std::map<std::string, FileRecord> records() const;

    std::string path_;
    uint32_t base_ = 0; // the first code address
    uint32_t span_ = 0; // bytes of code from there
    // Per instruction slot (two bytes) of the code.
    std::vector<uint64_t> counts_;
    std::vector<uint64_t> entries_; // entries into the function that starts there
    std::vector<uint8_t> isStart_;
    std::vector<int32_t> functionOf_; // -1: none
    std::vector<int32_t> branchAt_;   // -1: no conditional branch starts there
    uint32_t prev_ = NONE;

    std::vector<std::string> files_;
    std::vector<uint8_t> outside_; // per file: left out of the tracefile
    LeftOut leftOut_;
    std::vector<Line> lines_;
    std::vector<Function> functions_;
    std::vector<Branch> branches_;
    std::vector<std::string> unlocated_;
};

} // namespace sim
