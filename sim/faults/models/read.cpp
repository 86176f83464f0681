// read: one read of the chip's register blocks by the instruction returns 0, all ones, or one
// bit inverted; always one-off. The faults of a site are those of each of its reads in turn.
#include "faults/models/read.h"
#include "core/run.h"
#include "faults/models.h"
#include "faults/plan.h"
#include "faults/report.h"
#include "register_map.h"
#include "text.h"

namespace sim::faults {

namespace {

uint32_t widthMask(unsigned width) {
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

} // namespace

namespace readfaults {

unsigned valueVariants(uint32_t golden, unsigned width) {
    const uint32_t ones = widthMask(width);
    return (golden != 0 ? 1u : 0u) + (golden != ones ? 1u : 0u) + width;
}

ReadCorruption valueVariant(uint32_t golden, unsigned width, unsigned index) {
    const uint32_t ones = widthMask(width);
    if (golden != 0) {
        if (index == 0)
            return ReadCorruption{0, 0};
        --index;
    }
    if (golden != ones) {
        if (index == 0)
            return ReadCorruption{0, ones};
        --index;
    }
    return ReadCorruption{0xFFFFFFFFu, 1u << index};
}

} // namespace readfaults

namespace {

using readfaults::valueVariant;
using readfaults::valueVariants;

unsigned variants(const Golden &golden, const Site &s) {
    unsigned n = 0;
    for (uint32_t r = s.firstRead; r < s.firstRead + s.readCount; ++r)
        n += valueVariants(golden.reads()[r].value, golden.reads()[r].width);
    return n;
}

void variant(const Golden &golden, const Site &s, unsigned index, Fault &f) {
    for (unsigned r = 0; r < s.readCount; ++r) {
        const SiteRead &read = golden.reads()[s.firstRead + r];
        const unsigned n = valueVariants(read.value, read.width);
        if (index < n) {
            f.read = r;
            f.corruption = valueVariant(read.value, read.width, index);
            return;
        }
        index -= n;
    }
}

} // namespace

namespace readfaults {

// The read corrupted at the site; then, after its instruction, nothing more: a run that is taken
// back over the site (a debugger's) finds the instruction's effect kept as the change there,
// which a checkpoint of the armed read would not hold.
uint64_t inject(Run &run, const Site &s, const Fault &f, unsigned step, std::vector<SavedWord> &,
                uint64_t &settled) {
    if (step > 0)
        return Run::NEVER;
    run.corruptRead(f.read, f.corruption.keep, f.corruption.flip);
    settled = s.cycle + 1;
    return s.cycle + 1;
}

std::string faulted(const RecordWriter &writer, const Site &s, const Fault &) {
    return writer.original(s);
}

void fields(std::string &record, const Golden &golden, const Site &s, const Fault &f) {
    using chip::hex;
    const SiteRead &read = golden.reads()[s.firstRead + f.read];
    field(record, "read");
    std::string inner = "{";
    stringField(inner, "register", chip::registerNameOrAddress(read.addr));
    stringField(inner, "address", hex(read.addr));
    stringField(inner, "golden", hex(read.value));
    const uint32_t width = read.width == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    stringField(inner, "faulted",
                hex(((read.value & f.corruption.keep) ^ f.corruption.flip) & width));
    stringField(inner, "corruption", f.corruption.describe());
    record += inner + "}";
}

} // namespace readfaults

extern const ModelTraits READ_MODEL = {
    Model::Read,                                              // model
    "read",                                                   // name
    "a register read returns 0, all ones or one bit flipped", // help
    0,                                                        // maxCount
    nullptr,                                                  // countHelp
    false,                                                    // instructionWord
    variants,
    variant,
    readfaults::inject,
    readfaults::faulted,
    readfaults::fields,
    1}; // plainCount

} // namespace sim::faults
