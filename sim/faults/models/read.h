// What the models of register reads share: a fault of one read of the instruction (Fault::read)
// by Fault::corruption, and its record's "read" field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "faults/models.h"

namespace sim {
class Run;
}

namespace sim::faults {

class Golden;
class RecordWriter;
struct Fault;
struct Site;

namespace readfaults {

// The corruptions of a value of `width` bits that is `golden` in the golden run: 0 and all ones
// (each unless the value is that already), then the flip of each bit from bit 0 up; how many, and
// the index-th.
unsigned valueVariants(uint32_t golden, unsigned width);
ReadCorruption valueVariant(uint32_t golden, unsigned width, unsigned index);

uint64_t inject(Run &run, const Site &s, const Fault &f, unsigned step,
                std::vector<SavedWord> &words, uint64_t &settled);
std::string faulted(const RecordWriter &writer, const Site &s, const Fault &f);
void fields(std::string &record, const Golden &golden, const Site &s, const Fault &f);

} // namespace readfaults

} // namespace sim::faults
