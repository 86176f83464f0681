// The fault sites of a golden run: every executed instruction, as (address, execution k of n),
// with the register reads it made. Inside a polling loop only the first, second and last passes
// are sites: a pass is what runs after one timer read up to and including the next, when the
// timer read is its only bus access and it makes no semihosting call; a loop is a chain of passes
// of the same instructions. The passes in between are folded (counted, not made sites), unless
// every pass is asked for. Sites are the same whether the run counts idle polling passes or
// emulates them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/run_events.h"
#include "image/elf.h"

namespace sim::faults {

struct SiteRead {
    uint32_t addr;
    uint32_t value; // as the golden run read it
    uint8_t width;  // 16 or 32
};

struct Site {
    uint64_t cycle;     // of the instruction
    uint32_t pc;        // bit 0 clear
    uint32_t execution; // k: this is the pc's k-th execution (from 1)
    uint32_t firstRead; // its register reads: reads[firstRead, firstRead + readCount)
    uint16_t readCount;
    uint8_t size; // bytes
    bool thumb;
};

// Addresses [start, end).
struct AddressRange {
    uint32_t start = 0;
    uint32_t end = 0;
    bool contains(uint32_t a) const { return a >= start && a < end; }
};

// The first and last cycle at which each register was read and written.
struct RegisterUse {
    static constexpr uint64_t NEVER = UINT64_MAX;
    uint64_t lastRead = NEVER;
    uint64_t lastWrite = NEVER;
};

// What folding stood in for, counting only passes with instructions inside the range.
struct Folding {
    uint64_t loops = 0;      // chains that had passes folded
    uint64_t passes = 0;     // passes folded
    uint64_t executions = 0; // instruction executions in them inside the range
};

class SiteRecorder final : public RunObserver {
  public:
    // The longest pass that can be folded.
    static constexpr size_t MAX_PASS = 256;

    // Sites of instructions in range only (nullopt: all). After maxSites, sites are counted but
    // no more kept.
    SiteRecorder(const ElfImage &image, std::optional<AddressRange> range, bool allPasses,
                 size_t maxSites);

    bool wantsInstructions() const override { return true; }
    void instruction(uint64_t cycle, uint32_t pc, bool thumb) override;
    void idlePasses(uint64_t cycle, uint64_t passes, const std::vector<uint32_t> &pcs) override;
    void access(const BusRecord &r) override;
    void repeatedAccess(const BusRecord &r, uint64_t count, uint64_t stride) override;
    void semihost(const SemihostRecord &r) override;
    void ended(RunContext &, const Verdict &) override;

    const std::vector<Site> &sites() const { return sites_; }
    const std::vector<SiteRead> &reads() const { return reads_; }
    // Sites beyond maxSites (not kept).
    uint64_t overflow() const { return overflow_; }
    const Folding &folding() const { return folding_; }
    const std::map<uint32_t, RegisterUse> &uses() const { return uses_; }
    // How often the instruction at pc ran (n of "k of n").
    uint32_t executions(uint32_t pc) const;

    std::vector<Site> takeSites() { return std::move(sites_); }
    // Executions per two bytes of on-chip memory, from its base.
    std::vector<uint32_t> takeHits() { return std::move(hits_); }
    std::vector<SiteRead> takeReads() { return std::move(reads_); }

  private:
    struct Exec {
        uint64_t cycle;
        uint32_t pc;
        uint32_t execution;
        bool thumb;
        std::vector<SiteRead> reads;
    };
    struct Segment {
        std::vector<Exec> execs;
        uint64_t accesses = 0;
        bool trap = false;
        bool streaming = false; // too long or not a pass: its instructions went out as they came
        bool isPass() const { return !streaming && !trap && accesses == 1 && !execs.empty(); }
    };

    uint32_t count(uint32_t pc, uint64_t times);
    void emit(Exec &e);
    void emit(Segment &s);
    void fold(const Segment &s);
    void complete();
    // The held pass is the last of its chain: it goes out.
    void endChain();
    // The current segment can be no pass: its instructions go out now, and the chain before it
    // ends.
    void stream();
    bool samePcs(const Segment &a, const Segment &b) const;
    void used(const chip::Access &a, uint64_t cycle);
    // A pass counted by the run, from `cycle` on, made as if emulated.
    Segment countedPass(uint64_t cycle, const std::vector<uint32_t> &pcs);

    std::vector<uint8_t> code_; // on-chip memory as the image fills it
    std::optional<AddressRange> range_;
    bool allPasses_;
    size_t maxSites_;
    uint32_t base_ = 0;
    std::vector<uint32_t> hits_; // per two bytes of on-chip memory
    std::vector<uint8_t> thumbAt_;

    Segment current_;
    std::optional<Segment> held_; // the last pass, not yet known to be the last of its chain
    uint64_t heldPosition_ = 0;   // its place in its chain, from 1
    bool heldFolded_ = false;     // its chain has folded passes

    SiteRead lastRead_{};   // the last timer read, which counted passes repeat
    bool keptLast_ = false; // the last instruction went out as a site

    std::vector<Site> sites_;
    std::vector<SiteRead> reads_;
    uint64_t overflow_ = 0;
    Folding folding_;
    std::map<uint32_t, RegisterUse> uses_;
};

} // namespace sim::faults
