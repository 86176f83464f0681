/*
 * Collects what a failure summary needs and lays it out as text. During a run the bus accesses go
 * into a small ring; ended() then copies the registers, picks and disassembles the instruction to
 * show, and takes the call stack if calls were followed. Otherwise rebuildCallStack() runs the
 * simulation again with an observer that refills the ring and hands over the open frames, leaving
 * the registers and instruction of the failed run in place. format() only reads this state, so it
 * comes last.
 */
#include "outputs/failure_state.h"

#include <algorithm>
#include <cstdio>

#include "image/memory_map.h"
#include "text.h"
#include "trace.h"

namespace sim {

namespace {

constexpr uint32_t CPSR_N = 1u << 31, CPSR_Z = 1u << 30, CPSR_C = 1u << 29, CPSR_V = 1u << 28,
                   CPSR_Q = 1u << 27, CPSR_J = 1u << 24, CPSR_E = 1u << 9;

// An empty label still takes up the 15-character column, which is how continuation rows line up
// under the first.
std::string line(const char *label, const std::string &text) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%-15s", label);
    return std::string(buf) + text + "\n";
}

const char *modeName(uint32_t mode) {
    switch (mode) {
    case 0x10:
        return "user";
    case 0x11:
        return "FIQ";
    case 0x12:
        return "IRQ";
    case 0x13:
        return "supervisor";
    case 0x17:
        return "abort";
    case 0x1B:
        return "undefined";
    case 0x1F:
        return "system";
    default:
        return nullptr;
    }
}

const char *registerName(int r) {
    static const char *const names[] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                        "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
    return names[r];
}

std::string cycleAndPc(uint64_t cycle, uint32_t pc) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%10llu  %s  ", static_cast<unsigned long long>(cycle),
                  chip::hex(pc).c_str());
    return buf;
}

} // namespace

// For example, 0x600001D3 gives "flags Z C, supervisor mode, ARM state, IRQ and FIQ masked,
// little-endian data": the top digit 6 is Z and C, and the low five bits are 0x13.
std::string describeCpsr(uint32_t cpsr) {
    std::string flags;
    const std::pair<uint32_t, const char *> bits[] = {
        {CPSR_N, "N"}, {CPSR_Z, "Z"}, {CPSR_C, "C"}, {CPSR_V, "V"}, {CPSR_Q, "Q"}};
    for (const auto &b : bits)
        if (cpsr & b.first)
            flags += std::string(flags.empty() ? "" : " ") + b.second;
    std::string out = "flags " + (flags.empty() ? std::string("none") : flags) + ", ";

    const uint32_t mode = cpsr & CPSR_MODE_MASK;
    const char *name = modeName(mode);
    out += name ? std::string(name) + " mode" : "no valid mode (" + chip::hex(mode, 2) + ")";

    const bool t = (cpsr & CPSR_T) != 0, j = (cpsr & CPSR_J) != 0;
    out += j && t ? ", J and T both set (no state of this core)"
           : j    ? ", Jazelle state"
           : t    ? ", Thumb state"
                  : ", ARM state";

    const bool i = (cpsr & CPSR_I) != 0, f = (cpsr & CPSR_F) != 0;
    out += i && f ? ", IRQ and FIQ masked"
           : i    ? ", IRQ masked, FIQ enabled"
           : f    ? ", IRQ enabled, FIQ masked"
                  : ", IRQ and FIQ enabled";
    out += (cpsr & CPSR_E) ? ", big-endian data" : ", little-endian data";
    return out;
}

FailureState::FailureState(const ElfImage &image, Calls calls)
    : calls_(calls), symbols_(image.symbols) {}

// The slots keep their old contents, which format() never shows because it reads no more slots
// than accesses_ counts. oneFunction_ describes those contents, so it must stay as it is too.
void FailureState::forgetAccesses() {
    keptNext_ = 0;
    accesses_ = 0;
}

void FailureState::started(RunContext &) {
    forgetAccesses();
    ended_ = false;
    stack_.clear();
    haveStack_ = false;
}

void FailureState::keep(uint64_t cycle, uint32_t pc, const chip::Access &a,
                        const std::string &function) {
    Kept &k = kept_[keptNext_];
    k.cycle = cycle;
    k.pc = pc;
    k.access = a;
    // Mostly the function of the access this slot held before (a polling loop's): no copy then.
    if (k.function != function) {
        k.function = function;
        // One changed slot is enough to end the claim that all slots agree; only a repeat that
        // fills the whole ring restores it.
        oneFunction_ = false;
    }
    keptNext_ = (keptNext_ + 1) % KEPT_ACCESSES;
    ++accesses_;
}

void FailureState::access(const BusRecord &r) {
    keep(r.cycle, r.pc, r.access, r.function);
}

void FailureState::repeatedAccess(const BusRecord &r, uint64_t count, uint64_t stride) {
    // Only the last KEPT_ACCESSES repeats can survive in the ring, so earlier ones are skipped.
    // With a count of 20, first is 12 and the repeats 12 to 19 are stored, each with its own
    // cycle.
    const uint64_t first = count > KEPT_ACCESSES ? count - KEPT_ACCESSES : 0;
    // Each stretch of a polling loop fills every slot; from the second on, with the function
    // they all hold already.
    const bool fillsAll = count >= KEPT_ACCESSES;
    // With oneFunction_ set, checking slot 0 answers for all slots, so the loop can leave the
    // strings alone and do without a comparison per slot.
    if (fillsAll && oneFunction_ && kept_[0].function == r.function) {
        for (uint64_t i = first; i < count; ++i) {
            Kept &k = kept_[keptNext_];
            k.cycle = r.cycle + i * stride;
            k.pc = r.pc;
            k.access = r.access;
            keptNext_ = (keptNext_ + 1) % KEPT_ACCESSES;
        }
        accesses_ += count;
        return;
    }
    for (uint64_t i = first; i < count; ++i)
        keep(r.cycle + i * stride, r.pc, r.access, r.function);
    // keep() has counted the stored repeats; this adds the skipped ones, so a count of 20 adds 8
    // there and 12 here.
    accesses_ += first;
    if (fillsAll)
        oneFunction_ = true;
}

void FailureState::ended(RunContext &context, const Verdict &verdict) {
    ended_ = true;
    for (int i = 0; i < REG_COUNT; ++i)
        regs_[static_cast<size_t>(i)] = context.reg(i);
    const uint32_t pc = regs_[REG_PC];
    const bool cpsrThumb = (regs_[REG_CPSR] & CPSR_T) != 0;

    // The instruction the verdict names (the faulting one, the one that jumped away, the next
    // one when the budget ran out); the PC where that is not in memory.
    uint8_t probe[2];
    // A verdict PC of 0 counts as none given. Two readable bytes are enough, as a Thumb
    // instruction may be the last thing in memory.
    at_ = verdict.pc != 0 && context.readMemory(verdict.pc, probe, 2) ? verdict.pc : pc;
    // In the state the verdict names; elsewhere the state the function there is entered in (a
    // label says nothing of it).
    const std::optional<CodeRange> code = symbols_.codeAt(at_);
    // The CPSR's T bit describes the final PC, so it is the last resort for any other address,
    // used only when neither the verdict nor a function symbol tells the state.
    if (verdict.thumb && at_ == verdict.pc)
        atThumb_ = *verdict.thumb;
    else
        atThumb_ = at_ != pc && code && code->function ? code->thumb : cpsrThumb;
    uint8_t bytes[4] = {0, 0, 0, 0};
    size_t len = context.readMemory(at_, bytes, 4) ? 4 : context.readMemory(at_, bytes, 2) ? 2 : 0;
    Instruction insn = disassembler_.decode(at_, bytes, len, atThumb_);
    instruction_ =
        chip::hex(at_) + "  " + symbols_.location(at_) + "  " + (atThumb_ ? "T" : "A") + "  ";
    instruction_ +=
        len ? instructionBytes(bytes, insn.size ? insn.size : 2, atThumb_) + "  " + insn.text
            : "(not in memory)";

    if (calls_ == Calls::Followed)
        takeCallStack(context.callStack());
}

void FailureState::takeCallStack(const std::vector<Frame> &open) {
    haveStack_ = true;
    stack_.clear();
    // Walks from the innermost frame outward. With frames A, B, C open, C is placed at at_, B at
    // C's return address and A at B's. at_ must therefore be set already, which is why ended()
    // calls this last and a rebuild relies on the failed run's value.
    for (size_t i = open.size(); i-- > 0;) {
        // Where each frame is: the failure for the innermost, else the return address of the
        // frame it called.
        const uint32_t addr = i + 1 == open.size() ? at_ : open[i + 1].returnAddr;
        stack_.push_back(Location{addr, symbols_.location(addr)});
    }
}

namespace {

// Tells the state of the accesses of the run made again and of the frames open as it ends.
class FramesAtEnd final : public RunObserver {
  public:
    explicit FramesAtEnd(FailureState &state) : state_(state) {}
    bool wantsCalls() const override { return true; }
    bool wantsEvents() const override { return false; }
    void started(RunContext &) override { state_.forgetAccesses(); }
    void access(const BusRecord &r) override { state_.access(r); }
    void repeatedAccess(const BusRecord &r, uint64_t count, uint64_t stride) override {
        state_.repeatedAccess(r, count, stride);
    }
    void ended(RunContext &context, const Verdict &) override {
        state_.takeCallStack(context.callStack());
    }

  private:
    FailureState &state_;
};

} // namespace

void rebuildCallStack(FailureState &state, const ElfImage &image, const SimConfig &config,
                      uint64_t cycles, const std::function<RunResult(Simulator &)> &run) {
    if (!state.needsCallStack())
        return;
    // No instruction ran: no frame was open.
    if (cycles == 0) {
        // An empty stack still counts as taken, so needsCallStack() turns false.
        state.takeCallStack({});
        return;
    }
    // Declared before the simulator that holds a pointer to it, so it is destroyed after it.
    FramesAtEnd frames(state);
    SimConfig again = config;
    again.maxCycles = cycles;
    again.observers = {&frames};
    again.driver = nullptr;
    again.console = nullptr;
    again.warn = nullptr;
    again.progress = nullptr;
    again.interrupt = nullptr;
    again.onAccess = nullptr;
    again.onEvent = nullptr;
    again.keepEvents = false;
    Simulator simulator(image, again);
    // The result is not needed: the observer has filled the state by the time this returns.
    run(simulator);
}

std::string FailureState::format() const {
    std::string out = "--- machine state at the end ---\n";
    if (!ended_)
        return out + "(the run did not end)\n";
    for (int row = 0; row < 4; ++row) {
        std::string text;
        for (int col = 0; col < 4; ++col) {
            const int r = row * 4 + col;
            char buf[32];
            std::snprintf(buf, sizeof buf, "%-4s%s", registerName(r),
                          chip::hex(regs_[static_cast<size_t>(r)]).c_str());
            text += (col ? "  " : "") + std::string(buf);
        }
        out += line(row == 0 ? "registers" : "", text);
    }
    out += line("cpsr", chip::hex(regs_[REG_CPSR]) + ": " + describeCpsr(regs_[REG_CPSR]));
    out += line("instruction", instruction_);
    if (stack_.empty()) {
        out += line("call stack", "(none followed)");
    } else {
        for (size_t i = 0; i < stack_.size(); ++i)
            out += line(i == 0 ? "call stack" : "", "#" + std::to_string(i) + " " +
                                                        chip::hex(stack_[i].addr) + "  " +
                                                        stack_[i].where);
    }
    const size_t kept = static_cast<size_t>(std::min<uint64_t>(accesses_, KEPT_ACCESSES));
    if (kept == 0) {
        out += line("last accesses", "none: the run made no bus access");
    } else {
        out += line("last accesses",
                    std::to_string(kept) + " of the run's " + std::to_string(accesses_) + ":");
        for (size_t i = 0; i < kept; ++i) {
            // Starts at the oldest kept access. After 11 accesses keptNext_ is 3 and all 8 slots
            // count, so reading starts at slot 3; after 3 accesses it starts at (3 + 8 - 3) % 8 =
            // 0. Adding KEPT_ACCESSES first keeps the unsigned subtraction from wrapping.
            const Kept &k = kept_[(keptNext_ + KEPT_ACCESSES - kept + i) % KEPT_ACCESSES];
            out += line("", cycleAndPc(k.cycle, k.pc) + chip::formatAccess(k.access, k.function));
        }
    }
    return out;
}

} // namespace sim
