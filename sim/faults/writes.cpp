#include "faults/writes.h"

#include <algorithm>

#include "image/memory_map.h"
#include "text.h"

namespace sim::faults {

void WriteRecorder::instruction(uint64_t cycle, uint32_t pc, bool) {
    flush();
    cycle_ = cycle;
    inRange_ = !range_ || range_->contains(pc);
}

// Counted passes store nothing (a pass with a store is emulated).
void WriteRecorder::idlePasses(uint64_t, uint64_t, const std::vector<uint32_t> &) {
    flush();
}

void WriteRecorder::memory(uint32_t addr, int size, bool write) {
    if (!write || size <= 0 || !inRange_)
        return;
    const uint32_t last = addr + static_cast<uint32_t>(size) - 1;
    for (uint32_t word = addr & ~3u; word <= (last & ~3u); word += 4) {
        if (!inRam(word))
            continue;
        if (std::find(pending_.begin(), pending_.end(), word) == pending_.end())
            pending_.push_back(word);
        if (word + 4 < word)
            break;
    }
}

void WriteRecorder::ended(RunContext &run, const Verdict &) {
    run_ = &run;
    flush();
}

void WriteRecorder::flush() {
    for (uint32_t word : pending_) {
        if (writes_.size() >= maxWrites_) {
            ++overflow_;
            continue;
        }
        uint8_t b[4] = {0, 0, 0, 0};
        if (run_ && run_->readMemory(word, b, 4))
            writes_.push_back(SiteWrite{cycle_, word, chip::loadBe32(b)});
    }
    pending_.clear();
}

} // namespace sim::faults
