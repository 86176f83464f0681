// byte: one read of the chip's register blocks by the instruction has one byte set (0xFF) or
// cleared (0x00); always one-off. The faults of a site: for each of its reads in turn, each byte
// of it from byte 0 (the lowest) up, set then cleared, each unless the golden value's byte is
// that already.
#include "faults/golden.h"
#include "faults/models.h"
#include "faults/models/read.h"
#include "faults/plan.h"

namespace sim::faults {

namespace {

// The corruptions of a read of `width` bits that returned `golden`, in order.
std::vector<ReadCorruption> byteCorruptions(uint32_t golden, unsigned width) {
    std::vector<ReadCorruption> out;
    for (unsigned b = 0; b < width / 8; ++b) {
        const uint32_t mask = 0xFFu << 8 * b;
        if ((golden & mask) != mask)
            out.push_back(ReadCorruption{~mask, mask});
        if ((golden & mask) != 0)
            out.push_back(ReadCorruption{~mask, 0});
    }
    return out;
}

unsigned variants(const Golden &golden, const Site &s) {
    size_t n = 0;
    for (uint32_t r = s.firstRead; r < s.firstRead + s.readCount; ++r)
        n += byteCorruptions(golden.reads()[r].value, golden.reads()[r].width).size();
    return static_cast<unsigned>(n);
}

void variant(const Golden &golden, const Site &s, unsigned index, Fault &f) {
    for (unsigned r = 0; r < s.readCount; ++r) {
        const SiteRead &read = golden.reads()[s.firstRead + r];
        const std::vector<ReadCorruption> all = byteCorruptions(read.value, read.width);
        if (index < all.size()) {
            f.read = r;
            f.corruption = all[index];
            return;
        }
        index -= static_cast<unsigned>(all.size());
    }
}

} // namespace

extern const ModelTraits BYTE_MODEL = {
    Model::Byte,                                                  // model
    "byte",                                                       // name
    "one byte of a register read set to 0xFF or cleared to 0x00", // help
    0,                                                            // maxCount
    nullptr,                                                      // countHelp
    false,                                                        // instructionWord
    variants,
    variant,
    readfaults::inject,
    readfaults::faulted,
    readfaults::fields,
    1}; // plainCount

} // namespace sim::faults
