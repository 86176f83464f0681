// mem: right after an instruction that stored to RAM (the stack, data), one word it wrote is 0,
// all ones, or has one bit inverted, before the next instruction runs; always one-off. The faults
// of a site: for each word it wrote, in the order it wrote them (an stm's from its lowest), the
// corruptions of its value as the instruction left it (those equal to the value left out).
#include "core/run.h"
#include "faults/golden.h"
#include "faults/models.h"
#include "faults/models/read.h"
#include "faults/plan.h"
#include "faults/report.h"
#include "text.h"

namespace sim::faults {

namespace {

const SiteWrite *written(const Golden &golden, const Site &s, unsigned word) {
    size_t first = 0, count = 0;
    golden.writesAt(s.cycle, first, count);
    return word < count ? &golden.writes()[first + word] : nullptr;
}

unsigned variants(const Golden &golden, const Site &s) {
    size_t first = 0, count = 0;
    golden.writesAt(s.cycle, first, count);
    unsigned n = 0;
    for (size_t w = first; w < first + count; ++w)
        n += readfaults::valueVariants(golden.writes()[w].value, 32);
    return n;
}

void variant(const Golden &golden, const Site &s, unsigned index, Fault &f) {
    for (unsigned w = 0; const SiteWrite *write = written(golden, s, w); ++w) {
        const unsigned n = readfaults::valueVariants(write->value, 32);
        if (index < n) {
            f.read = w;
            f.addr = write->addr;
            f.corruption = readfaults::valueVariant(write->value, 32, index);
            return;
        }
        index -= n;
    }
}

// The word's value as the fault makes it of the golden one.
uint32_t corrupted(uint32_t value, const ReadCorruption &c) {
    return (value & c.keep) ^ c.flip;
}

// Nothing at the site: the word is corrupted after its instruction.
uint64_t inject(Run &run, const Site &s, const Fault &f, unsigned step, std::vector<SavedWord> &,
                uint64_t &settled) {
    if (step == 0)
        return s.cycle + 1;
    // The run is the golden one up to here: the word holds what the golden run left in it.
    uint8_t b[4] = {0, 0, 0, 0};
    if (run.readMemory(f.addr, b, 4)) {
        chip::storeBe32(b, corrupted(chip::loadBe32(b), f.corruption));
        run.writeMemory(f.addr, b, 4);
    }
    settled = run.cycles();
    return Run::NEVER;
}

std::string faulted(const RecordWriter &writer, const Site &s, const Fault &) {
    return writer.original(s);
}

void fields(std::string &record, const Golden &golden, const Site &s, const Fault &f) {
    using chip::hex;
    const SiteWrite *w = written(golden, s, f.read);
    if (!w)
        return;
    field(record, "word");
    std::string inner = "{";
    stringField(inner, "address", hex(w->addr));
    stringField(inner, "golden", hex(w->value));
    stringField(inner, "faulted", hex(corrupted(w->value, f.corruption)));
    stringField(inner, "corruption", f.corruption.describe());
    record += inner + "}";
}

} // namespace

extern const ModelTraits MEM_MODEL = {
    Model::Mem,                                                               // model
    "mem",                                                                    // name
    "a word of RAM the instruction stored is 0, all ones or one bit flipped", // help
    0,                                                                        // maxCount
    nullptr,                                                                  // countHelp
    false,                                                                    // instructionWord
    variants,
    variant,
    inject,
    faulted,
    fields,
    1}; // plainCount

} // namespace sim::faults
