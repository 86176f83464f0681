// flip: the fetched instruction word has one bit inverted, one fault for each bit of it, bit 0
// its lowest. The word is put back after the one execution, or with --permanent stays.
#include "faults/models.h"
#include "faults/models/code.h"
#include "faults/plan.h"
#include "faults/report.h"

namespace sim::faults {

namespace {

unsigned variants(const Golden &, const Site &s) {
    return 8u * s.size;
}

void variant(const Golden &, const Site &, unsigned index, Fault &f) {
    f.bit = index;
}

// The word flipped at the site, then (but with --permanent) put back after its execution.
uint64_t inject(Run &run, const Site &s, const Fault &f, unsigned step,
                std::vector<SavedWord> &words, uint64_t &settled) {
    if (step == 0) {
        uint32_t word = 0;
        if (!readWord(run, s.pc, s.size, word))
            return Run::NEVER;
        writeWord(run, s.pc, s.size, word ^ (1u << f.bit));
        words = {SavedWord{s.pc, s.size, word}};
        return f.permanent ? Run::NEVER : s.cycle + 1;
    }
    for (const SavedWord &w : words)
        writeWord(run, w.addr, w.size, w.word);
    settled = run.cycles();
    return Run::NEVER;
}

std::string faulted(const RecordWriter &writer, const Site &s, const Fault &f) {
    uint8_t b[4];
    if (!writer.code(s, b))
        return "?";
    // Bit 0 is the lowest bit of the word, the last byte in memory.
    b[s.size - 1 - f.bit / 8] ^= static_cast<uint8_t>(1u << (f.bit % 8));
    return writer.decode(s, b);
}

void fields(std::string &record, const Golden &, const Site &, const Fault &f) {
    numberField(record, "bit", f.bit);
}

} // namespace

extern const ModelTraits FLIP_MODEL = {Model::Flip,                               // model
                                       "flip",                                    // name
                                       "one bit of the fetched instruction word", // help
                                       0,                                         // maxCount
                                       nullptr,                                   // countHelp
                                       true,                                      // instructionWord
                                       variants,
                                       variant,
                                       inject,
                                       faulted,
                                       fields,
                                       1}; // plainCount

} // namespace sim::faults
