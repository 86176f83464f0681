// skip: the instruction does nothing; skip:N: it and the N-1 after it. Each executed instruction
// is one fault. The skipped words are instructions that do nothing but go on to the next one, for
// the executions they are skipped at: once, or with --permanent at every one from the site's on.
#include <vector>

#include "faults/models.h"
#include "faults/models/code.h"
#include "faults/plan.h"
#include "faults/report.h"
#include "image/disassembler.h"

namespace sim::faults {

namespace {

constexpr unsigned MAX_SKIP = 64;

// mov r8, r8 in Thumb state, b to the instruction after a Thumb bl pair, mov r0, r0 in ARM state.
constexpr uint16_t THUMB_NOP = 0x46C0;
constexpr uint16_t THUMB_BRANCH_OVER_PAIR = 0xE000;
constexpr uint32_t ARM_NOP = 0xE1A00000;

// N instructions from addr made ones that do nothing (see THUMB_NOP); the words they were.
std::vector<SavedWord> patchSkips(Run &run, uint32_t addr, bool thumb, unsigned count) {
    std::vector<SavedWord> saved;
    for (unsigned i = 0; i < count; ++i) {
        uint8_t b[4] = {0, 0, 0, 0};
        if (!run.readMemory(addr, b, 4) && !run.readMemory(addr, b, 2))
            break;
        const uint32_t size = instructionSize(b, thumb);
        const uint32_t patched = thumb ? 2 : 4;
        uint32_t word = 0;
        readWord(run, addr, patched, word);
        saved.push_back(SavedWord{addr, patched, word});
        writeWord(run, addr, patched,
                  !thumb      ? ARM_NOP
                  : size == 4 ? THUMB_BRANCH_OVER_PAIR
                              : THUMB_NOP);
        addr += size;
    }
    return saved;
}

unsigned variants(const Golden &, const Site &) {
    return 1;
}

void variant(const Golden &, const Site &, unsigned, Fault &) {}

// The words patched at the site, then (but with --permanent) put back after the skipped
// executions.
uint64_t inject(Run &run, const Site &s, const Fault &f, unsigned step,
                std::vector<SavedWord> &words, uint64_t &settled) {
    if (step == 0) {
        words = patchSkips(run, s.pc, s.thumb, f.model.count);
        return f.permanent ? Run::NEVER : s.cycle + words.size();
    }
    for (const SavedWord &w : words)
        writeWord(run, w.addr, w.size, w.word);
    settled = run.cycles();
    return Run::NEVER;
}

std::string faulted(const RecordWriter &, const Site &, const Fault &f) {
    return f.model.count == 1
               ? "(skipped)"
               : "(skipped with the " + std::to_string(f.model.count - 1) + " after it)";
}

void fields(std::string &, const Golden &, const Site &, const Fault &) {}

} // namespace

extern const ModelTraits SKIP_MODEL = {Model::Skip,                   // model
                                       "skip",                        // name
                                       "an instruction does nothing", // help
                                       MAX_SKIP,                      // maxCount
                                       "N in a row",                  // countHelp
                                       true,                          // instructionWord
                                       variants,
                                       variant,
                                       inject,
                                       faulted,
                                       fields,
                                       1}; // plainCount

} // namespace sim::faults
