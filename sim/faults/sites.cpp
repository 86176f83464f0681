/*
 * Listens to a golden run and turns its instructions into sites, in the order they ran.
 * Instructions gather in current_ until a bus access or semihosting call shows whether they form a
 * polling pass. A finished pass waits in held_, because only the next segment tells if it was the
 * last of its loop. An instruction must be reported before its accesses, which are attached to the
 * latest one, and the lists are complete only after ended has released what is still held.
 */
#include "faults/sites.h"

#include "image/disassembler.h"
#include "image/memory_map.h"
#include "register_map.h"

namespace sim::faults {

namespace {

// A 4-byte instruction is counted only in the slot of its first byte.
constexpr uint32_t SLOT = 2; // bytes per instruction slot

} // namespace

SiteRecorder::SiteRecorder(const ElfImage &image, std::optional<AddressRange> range, bool allPasses,
                           size_t maxSites)
    : code_(ONCHIP_SIZE, 0), range_(range), allPasses_(allPasses), maxSites_(maxSites),
      base_(ONCHIP_BASE), hits_(ONCHIP_SIZE / SLOT, 0), thumbAt_(ONCHIP_SIZE / SLOT, 0) {
    for (const sim::Segment &seg : image.segments)
        for (size_t i = 0; i < seg.bytes.size(); ++i)
            if (inOnChip(seg.paddr + static_cast<uint32_t>(i)))
                code_[seg.paddr + i - ONCHIP_BASE] = seg.bytes[i];
    // Every pass goes out as it comes when none is folded.
    current_.streaming = allPasses_;
}

uint32_t SiteRecorder::executions(uint32_t pc) const {
    // An address below the base wraps to a huge slot, so the one bounds test covers both ends.
    const uint32_t slot = (pc - base_) / SLOT;
    return slot < hits_.size() ? hits_[slot] : 0;
}

uint32_t SiteRecorder::count(uint32_t pc, uint64_t times) {
    const uint32_t slot = (pc - base_) / SLOT;
    if (slot >= hits_.size())
        return 0;
    // Added in 64 bits and held at UINT32_MAX, so a long polling loop can't wrap the count back to
    // small numbers.
    const uint64_t n = hits_[slot] + times;
    hits_[slot] = n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
    return hits_[slot];
}

void SiteRecorder::instruction(uint64_t cycle, uint32_t pc, bool thumb) {
    const uint32_t slot = (pc - base_) / SLOT;
    // Remembered because idlePasses gets addresses without the instruction set state.
    if (slot < thumbAt_.size())
        thumbAt_[slot] = thumb;
    Exec e{cycle, pc, count(pc, 1), thumb, {}};
    if (current_.streaming) {
        emit(e);
        return;
    }
    current_.execs.push_back(std::move(e));
    if (current_.execs.size() > MAX_PASS)
        stream();
}

void SiteRecorder::used(const chip::Access &a, uint64_t cycle) {
    RegisterUse &u = uses_[a.addr];
    uint64_t &last = a.dir == chip::Dir::Read ? u.lastRead : u.lastWrite;
    // NEVER is the largest value, so no cycle could replace it by the comparison alone.
    if (last == RegisterUse::NEVER || cycle > last)
        last = cycle;
}

void SiteRecorder::access(const BusRecord &r) {
    used(r.access, r.cycle);
    ++current_.accesses;
    if (r.access.dir == chip::Dir::Read) {
        const SiteRead read{r.access.addr, r.access.value, r.access.width};
        if (!current_.execs.empty()) {
            current_.execs.back().reads.push_back(read);
        } else if (keptLast_ && !sites_.empty()) {
            // The instruction has already gone out. Its reads are the tail of reads_, so the
            // site's range can simply grow; if it wasn't kept as a site, the read is dropped.
            reads_.push_back(read);
            ++sites_.back().readCount;
        }
    }
    // The read is attached above, before complete moves the segment away. Any other access rules
    // out a pass.
    if (chip::isTimerRead(r.access)) {
        lastRead_ = SiteRead{r.access.addr, r.access.value, r.access.width};
        complete();
    } else if (!current_.streaming) {
        stream();
    }
}

void SiteRecorder::repeatedAccess(const BusRecord &r, uint64_t count, uint64_t stride) {
    if (count == 0)
        return;
    // The last of the repeats: from cycle 100, 4 accesses with stride 10 end at 130. A count of 0
    // would wrap here.
    used(r.access, r.cycle + (count - 1) * stride);
    lastRead_ = SiteRead{r.access.addr, r.access.value, r.access.width};
}

void SiteRecorder::semihost(const SemihostRecord &) {
    current_.trap = true;
    if (!current_.streaming)
        stream();
}

void SiteRecorder::ended(RunContext &, const Verdict &) {
    // The held pass ran before the current instructions, so it must go out first to keep the sites
    // in order.
    endChain();
    if (!current_.streaming)
        for (Exec &e : current_.execs)
            emit(e);
    current_ = Segment();
    current_.streaming = true;
}

bool SiteRecorder::samePcs(const Segment &a, const Segment &b) const {
    if (a.execs.size() != b.execs.size())
        return false;
    // Only addresses are compared, since the timer values read differ from pass to pass.
    for (size_t i = 0; i < a.execs.size(); ++i)
        if (a.execs[i].pc != b.execs[i].pc)
            return false;
    return true;
}

void SiteRecorder::emit(Exec &e) {
    // Cleared first, so that each early return leaves later reads without a site to join.
    keptLast_ = false;
    if (range_ && !range_->contains(e.pc))
        return;
    if (sites_.size() >= maxSites_) {
        ++overflow_;
        return;
    }
    const uint32_t offset = e.pc - base_;
    uint32_t size = e.thumb ? 2 : 4;
    // The decoder is called only with four bytes available; nearer the end of memory the size
    // follows from the instruction set state.
    if (offset + 4 <= code_.size())
        size = instructionSize(&code_[offset], e.thumb);
    Site s{e.cycle,
           e.pc,
           e.execution,
           static_cast<uint32_t>(reads_.size()),
           static_cast<uint16_t>(e.reads.size()),
           static_cast<uint8_t>(size),
           e.thumb};
    // Appended after the site is built, as its firstRead is the length of the list before its own
    // reads.
    reads_.insert(reads_.end(), e.reads.begin(), e.reads.end());
    sites_.push_back(s);
    keptLast_ = true;
}

void SiteRecorder::emit(Segment &s) {
    for (Exec &e : s.execs)
        emit(e);
}

// A pass the held one repeats; it counts as folded where it holds instructions of the range.
void SiteRecorder::fold(const Segment &s) {
    uint64_t inRange = 0;
    for (const Exec &e : s.execs)
        inRange += !range_ || range_->contains(e.pc);
    if (inRange == 0)
        return;
    ++folding_.passes;
    folding_.executions += inRange;
    heldFolded_ = true;
}

void SiteRecorder::endChain() {
    if (!held_)
        return;
    emit(*held_);
    if (heldFolded_)
        ++folding_.loops;
    held_.reset();
    heldFolded_ = false;
}

void SiteRecorder::stream() {
    endChain();
    for (Exec &e : current_.execs)
        emit(e);
    current_.execs.clear();
    current_.streaming = true;
}

// The current segment ends with the timer read just made.
void SiteRecorder::complete() {
    Segment s = std::move(current_);
    current_ = Segment();
    current_.streaming = allPasses_;
    if (allPasses_)
        return;
    if (!s.isPass()) {
        endChain();
        if (!s.streaming)
            emit(s);
        return;
    }
    // Of five equal passes, the first and second go out when their successors arrive, the third
    // and fourth are folded, and the fifth goes out in endChain.
    if (held_ && samePcs(*held_, s)) {
        // The held pass is not the last of its chain.
        if (heldPosition_ <= 2)
            emit(*held_);
        else
            fold(*held_);
        held_ = std::move(s);
        ++heldPosition_;
        return;
    }
    endChain();
    held_ = std::move(s);
    heldPosition_ = 1;
}

SiteRecorder::Segment SiteRecorder::countedPass(uint64_t cycle, const std::vector<uint32_t> &pcs) {
    Segment s;
    for (size_t j = 0; j < pcs.size(); ++j) {
        const uint32_t slot = (pcs[j] - base_) / SLOT;
        const bool thumb = slot < thumbAt_.size() && thumbAt_[slot];
        // Counted passes take one cycle per instruction, and count gives each its execution number
        // as if it had run.
        s.execs.push_back(Exec{cycle + j, pcs[j], count(pcs[j], 1), thumb, {}});
    }
    if (!s.execs.empty())
        s.execs.back().reads.push_back(lastRead_);
    s.accesses = 1;
    return s;
}

// Each counted pass repeats the one the last timer read ended, which is held: they continue its
// chain. All but the last of them are second passes or folded; the last is held in turn.
void SiteRecorder::idlePasses(uint64_t cycle, uint64_t passes, const std::vector<uint32_t> &pcs) {
    if (passes == 0 || pcs.empty())
        return;
    const uint64_t len = pcs.size();
    bool repeatsHeld = !allPasses_ && held_ && held_->execs.size() == len;
    for (size_t j = 0; repeatsHeld && j < len; ++j)
        repeatsHeld = held_->execs[j].pc == pcs[j];
    // Going through instruction and complete lets these passes form a chain of their own, folded
    // by the same rules.
    if (!repeatsHeld) {
        // As if each pass had been emulated.
        for (uint64_t p = 0; p < passes; ++p) {
            for (size_t j = 0; j < len; ++j) {
                const uint32_t slot = (pcs[j] - base_) / SLOT;
                instruction(cycle + p * len + j, pcs[j], slot < thumbAt_.size() && thumbAt_[slot]);
            }
            ++current_.accesses;
            if (!current_.execs.empty())
                current_.execs.back().reads.push_back(lastRead_);
            else if (keptLast_ && !sites_.empty()) {
                reads_.push_back(lastRead_);
                ++sites_.back().readCount;
            }
            complete();
        }
        return;
    }
    if (heldPosition_ <= 2)
        emit(*held_);
    else
        fold(*held_);
    // With the first pass held and 5 more counted, the held one has just gone out, one is emitted
    // as the second, 3 are folded and the sixth is held.
    uint64_t position = heldPosition_ + 1, p = 0;
    while (p + 1 < passes && position <= 2) {
        Segment s = countedPass(cycle + p * len, pcs);
        emit(s);
        ++p;
        ++position;
    }
    if (p + 1 < passes) {
        const uint64_t n = passes - 1 - p;
        uint64_t inRange = 0;
        for (uint32_t pc : pcs) {
            // The folded executions must be counted before the last pass is made, or its execution
            // numbers would be too low.
            count(pc, n);
            inRange += !range_ || range_->contains(pc);
        }
        if (inRange != 0) {
            folding_.passes += n;
            folding_.executions += n * inRange;
            heldFolded_ = true;
        }
        p += n;
        position += n;
    }
    held_ = countedPass(cycle + p * len, pcs);
    heldPosition_ = position;
}

} // namespace sim::faults
