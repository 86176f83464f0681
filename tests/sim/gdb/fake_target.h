// Test doubles for the GDB server: a small core and a scripted connection.
//
// The core holds registers and three blocks of memory (RAM at 0, read-only code at 0xFFF00000,
// a writable block at the top of the address space). Each instruction it "runs" advances the PC
// by 4 (ARM) or 2 (Thumb, CPSR bit 5) and may make one data access from a table; it stops before
// an instruction at a breakpoint (except the first of a resume), after an access a watchpoint
// covers, at the end address (the verdict) and then, continued, exits. With keepsHistory it
// also goes back, to the PC before each instruction it ran (memory stays as it is), stopping at
// a breakpoint or at the start.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "gdb/server.h"

namespace gdbtest {

using namespace sim::gdb;

constexpr uint32_t RAM_BASE = 0x00000000;
constexpr uint32_t RAM_SIZE = 0x1000;
constexpr uint32_t ROM_BASE = 0xFFF00000;
constexpr uint32_t ROM_SIZE = 0x100;
constexpr uint32_t TOP_SIZE = 0x100;
constexpr uint32_t TOP_BASE = 0u - TOP_SIZE;
constexpr uint32_t CPSR_THUMB = 1u << 5;

class FakeTarget : public DebugTarget {
  public:
    struct Block {
        uint32_t base;
        std::vector<uint8_t> bytes;
        bool writable;
    };
    // A data access the instruction at pc makes.
    struct Access {
        WatchKind kind; // Write or Read
        uint32_t addr;
        uint32_t len;
        uint8_t value; // a write stores it in every byte
    };

    FakeTarget() {
        for (int i = 0; i < 13; ++i)
            regs[static_cast<size_t>(i)] = 0x10000000u + static_cast<uint32_t>(i);
        regs[13] = 0x00080000;
        regs[14] = 0xFFF00C01;
        regs[PC_INDEX] = ROM_BASE;
        regs[CPSR_INDEX] = 0x600000D3;
        memory.push_back({RAM_BASE, std::vector<uint8_t>(RAM_SIZE), true});
        memory.push_back({ROM_BASE, std::vector<uint8_t>(ROM_SIZE), false});
        memory.push_back({TOP_BASE, std::vector<uint8_t>(TOP_SIZE), true});
        for (Block &b : memory)
            for (size_t i = 0; i < b.bytes.size(); ++i)
                b.bytes[i] = static_cast<uint8_t>(i);
    }

    Registers readRegisters() override { return regs; }
    bool writeRegisters(const Registers &r, std::string &why) override {
        if (refuseRegisterWrites) {
            why = refusalReason;
            return false;
        }
        regs = r;
        return true;
    }
    bool readMemory(uint32_t addr, uint8_t *dst, uint32_t len) override {
        ++memoryReads;
        uint8_t *p = at(addr, len, false);
        if (p == nullptr)
            return false;
        std::memcpy(dst, p, len);
        return true;
    }
    bool writeMemory(uint32_t addr, const uint8_t *src, uint32_t len) override {
        uint8_t *p = at(addr, len, true);
        if (p == nullptr)
            return false;
        std::memcpy(p, src, len);
        return true;
    }

    bool insertBreakpoint(BreakType type, uint32_t addr, BreakKind kind) override {
        if (addr == refusedAddr)
            return false;
        breakpoints.insert({type, addr, kind});
        return true;
    }
    bool removeBreakpoint(BreakType type, uint32_t addr, BreakKind kind) override {
        return breakpoints.erase({type, addr, kind}) == 1;
    }
    bool insertWatchpoint(WatchKind kind, uint32_t addr, uint32_t len) override {
        if (addr == refusedAddr)
            return false;
        watchpoints.insert({kind, addr, len});
        return true;
    }
    bool removeWatchpoint(WatchKind kind, uint32_t addr, uint32_t len) override {
        return watchpoints.erase({kind, addr, len}) == 1;
    }

    StopReason resume(Resume how, InterruptPoll &interrupt) override {
        ++resumes;
        lastResume = how;
        if (how == Resume::ReverseStep || how == Resume::ReverseContinue) {
            for (;;) {
                if (history.empty())
                    return StopReason::atHistoryBegin();
                regs[PC_INDEX] = history.back();
                history.pop_back();
                --instructions;
                if (how == Resume::ReverseStep)
                    return StopReason::trap();
                for (const auto &[type, addr, kind] : breakpoints)
                    if (addr == regs[PC_INDEX])
                        return StopReason::atBreakpoint(type);
                if (interrupt.poll())
                    return StopReason::interrupted();
            }
        }
        for (bool first = true;; first = false) {
            if (interrupt.poll())
                return StopReason::interrupted();
            const uint32_t pc = regs[PC_INDEX];
            if (!first)
                for (const auto &[type, addr, kind] : breakpoints)
                    if (addr == pc)
                        return StopReason::atBreakpoint(type);
            if (ended)
                return StopReason::exited(exitStatus);
            if (endAt && pc == *endAt) {
                ended = true;
                return verdict;
            }
            if (instructions >= budget)
                return StopReason::signalled(Signal::CpuLimit);
            ++instructions;
            if (keepsHistory)
                history.push_back(pc);
            regs[PC_INDEX] += (regs[CPSR_INDEX] & CPSR_THUMB) ? 2 : 4;
            if (auto it = accesses.find(pc); it != accesses.end()) {
                const Access &a = it->second;
                if (a.kind == WatchKind::Write)
                    if (uint8_t *p = at(a.addr, a.len, true))
                        std::memset(p, a.value, a.len);
                if (auto hit = watchHit(a))
                    return *hit;
            }
            if (how == Resume::Step)
                return StopReason::trap();
        }
    }

    std::string monitorCycles() override { return "cycles " + std::to_string(instructions) + "\n"; }
    std::string monitorTrace(unsigned count) override {
        traceCounts.push_back(count);
        return "the last " + std::to_string(count) + " accesses\n";
    }
    std::string monitorChip(uint32_t addr, std::optional<uint32_t> value) override {
        chipCalls.emplace_back(addr, value);
        auto it = chip.find(addr);
        if (it == chip.end())
            return "no register at " + std::to_string(addr) + "\n";
        if (value)
            it->second = *value;
        return "register " + std::to_string(addr) + " = " + std::to_string(it->second) + "\n";
    }
    std::string monitorVerdict() override { return verdictText; }
    bool reversible() override { return keepsHistory; }
    bool monitorGoto(uint64_t cycle, std::string &text) override {
        gotoCalls.push_back(cycle);
        if (!keepsHistory) {
            text = "no history";
            return false;
        }
        if (cycle > instructions) {
            text = "not reached";
            return false;
        }
        while (instructions > cycle) {
            regs[PC_INDEX] = history.back();
            history.pop_back();
            --instructions;
        }
        text = "at " + std::to_string(cycle) + "\n";
        return true;
    }

    Registers regs{};
    std::vector<Block> memory;
    std::set<std::tuple<BreakType, uint32_t, BreakKind>> breakpoints;
    std::set<std::tuple<WatchKind, uint32_t, uint32_t>> watchpoints;
    std::map<uint32_t, Access> accesses; // by the pc of the instruction
    std::map<uint32_t, uint32_t> chip{{0x194, 0}};
    std::optional<uint32_t> endAt;
    StopReason verdict = StopReason::trap();
    int exitStatus = 0;
    std::string verdictText = "running\n";
    uint64_t budget = 100000;
    uint32_t refusedAddr = 0xDEAD0000; // breakpoints and watchpoints there are refused
    bool refuseRegisterWrites = false;
    std::string refusalReason; // given with a refused register write (none: E04)

    bool keepsHistory = false;
    std::vector<uint32_t> history; // the PC before each instruction run, with keepsHistory
    std::vector<uint64_t> gotoCalls;

    bool ended = false;
    uint64_t instructions = 0;
    unsigned resumes = 0;
    unsigned memoryReads = 0;
    std::optional<Resume> lastResume;
    std::vector<unsigned> traceCounts;
    std::vector<std::pair<uint32_t, std::optional<uint32_t>>> chipCalls;

  private:
    uint8_t *at(uint32_t addr, uint32_t len, bool write) {
        for (Block &b : memory) {
            const uint64_t start = b.base, end = start + b.bytes.size();
            if (addr >= start && uint64_t{addr} + len <= end)
                return write && !b.writable ? nullptr : b.bytes.data() + (addr - start);
        }
        return nullptr;
    }
    std::optional<StopReason> watchHit(const Access &a) const {
        for (const auto &[kind, addr, len] : watchpoints) {
            const bool overlaps = uint64_t{a.addr} < uint64_t{addr} + len &&
                                  uint64_t{addr} < uint64_t{a.addr} + a.len;
            if (overlaps && (kind == WatchKind::Access || kind == a.kind))
                return StopReason::atWatchpoint(kind, a.addr);
        }
        return std::nullopt;
    }
};

// A connection whose debugger sends the chunks in order, one per receive, and then hangs up
// (with hangUpWithLast, in the same receive as the last chunk).
// A chunk with `after` is held back from that many receives that do not wait (the core runs a
// while before the byte arrives).
class ScriptedChannel : public Channel {
  public:
    struct Chunk {
        std::string bytes;
        unsigned after = 0;
    };
    void add(std::string bytes, unsigned after = 0) { chunks.push_back({std::move(bytes), after}); }

    bool receive(std::string &bytes, bool wait) override {
        ++receives;
        if (chunks.empty())
            return false;
        if (!wait && chunks.front().after > 0) {
            --chunks.front().after;
            return true;
        }
        bytes += chunks.front().bytes;
        chunks.pop_front();
        return !(hangUpWithLast && chunks.empty());
    }
    bool send(std::string_view bytes) override {
        if (sendFails)
            return false;
        sent += bytes;
        return true;
    }

    std::deque<Chunk> chunks;
    std::string sent;
    bool sendFails = false;
    bool hangUpWithLast = false;
    unsigned receives = 0;
};

} // namespace gdbtest
