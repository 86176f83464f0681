// The run as a timeline in the Chrome trace-event format (a JSON object {"traceEvents": [...]},
// which Perfetto UI, chrome://tracing and speedscope open): one slice per function call, nested
// as called; each udelay call with the ticks it had to wait and the ticks it saw pass; an
// instant event per bus access other than a timer read, named by its register; a counter track
// per register written, with its value after each write; and the process and thread (the IOP
// core) named.
//
// A call is a begin event ("ph":"B") and an end event ("ph":"E") of the function's name and the
// same args: none, or the function's address where functions of the run share the shown name.
// speedscope takes an event's name and args together for the function and ends a call only with
// an end event of the same name and args: it takes every call of a function as that one
// function, under its plain name. A call's figures (the function's address, the first cycle, the
// cycles, a wait's ticks) are an instant event ("ph":"i", "cat":"call") of the function's name at
// the call's start, inside its slice, which speedscope leaves out. Function names longer than
// MAX_SHOWN_NAME bytes are cut (see boundedName).
//
// Times are microseconds at the system clock of the end of the run (the clock the summary gives
// the run's time in), written as exact decimals fine enough to tell cycles apart; args carry the
// cycles themselves. With the clock undefined, one cycle is shown as one microsecond (1 MHz) and
// otherData says so. Times are rounded to the nearest unit, halves up. The file is written when
// the run has ended, its events in the order of their cycles (a call before the accesses its
// first instruction makes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/call_tracker.h"
#include "core/run_events.h"

namespace sim {

class Timeline final : public RunObserver {
  public:
    // Events past bounds.events are left out (a run that loops over calls or accesses for its
    // whole budget), and so is every event whose line would take the events past bounds.bytes;
    // otherData counts them and gives the cycle of the first.
    static constexpr size_t MAX_EVENTS = 2000000;
    static constexpr uint64_t MAX_BYTES = uint64_t{256} << 20;
    struct Bounds {
        size_t events;
        // Of the lines of events, beside the short head and tail and the end events of the calls
        // open where the bound cuts the events.
        uint64_t bytes;
    };

    // processName: what the viewer calls the process (the image, say).
    Timeline(std::ostream &out, std::string processName,
             Bounds bounds = Bounds{MAX_EVENTS, MAX_BYTES});

    bool wantsCalls() const override { return true; }
    bool wantsEvents() const override { return false; }
    bool allowsIdleSkip() const override { return pass_.allowsIdleSkip(); }
    void started(RunContext &ctx) override;
    void access(const BusRecord &r) override;
    void repeatedAccess(const BusRecord &r, uint64_t count, uint64_t stride) override;
    void called(const Frame &f, size_t depth) override;
    void returned(const Frame &f, uint64_t cycle, size_t depth) override;
    void ended(RunContext &ctx, const Verdict &v) override;

    // Events left out for either bound (known once the run has ended).
    uint64_t dropped() const { return dropped_ + unwritten_; }
    std::string cutNote() const override;

  private:
    struct Entry {
        enum class Kind : uint8_t { Call, Access };
        Kind kind;
        chip::Dir dir;  // Access
        bool udelay;    // Call: a call of udelay
        uint32_t addr;  // Call: the function; Access: the register
        uint32_t value; // Access: the value read or written; Call (udelay): its argument
        uint32_t after; // Access (write): the register's value after it
        uint64_t cycle; // the call's first instruction, or the access
        uint64_t end;   // Call: the cycle its return lands at
        uint32_t ticksNeeded;
        uint32_t firstTick; // Call (udelay): the first and the last timer value it read
        uint32_t lastTick;
        uint32_t timerReads;
        const std::string *name; // Call: the function; Access: the function making it
    };
    static constexpr size_t NONE = static_cast<size_t>(-1);

    bool room(uint64_t cycle);
    // The cycle of the first event left out for either bound.
    uint64_t firstLeftOut() const;
    void addAccess(const BusRecord &r);
    void timerRead(uint32_t value, uint64_t count);
    void write(RunContext &ctx, const Verdict &v);

    std::ostream &out_;
    std::string processName_;
    RunContext *ctx_ = nullptr;
    uint32_t udelayAddr_ = 0;
    bool haveUdelay_ = false;
    PassCalls pass_;
    std::vector<Entry> entries_;
    std::vector<size_t> open_;    // the entry of each open frame (NONE: left out)
    std::vector<size_t> udelays_; // the open udelay calls, innermost last
    Bounds bounds_;
    uint64_t dropped_ = 0;      // left out for the number of events
    uint64_t firstDropped_ = 0; // the cycle of the first of them
    uint64_t unwritten_ = 0;    // kept (the last of entries_), but left out for the bytes
};

} // namespace sim
