// A model of the chip's registers and timer: what answers the firmware's bus accesses where
// there is no chip. Used by the host tests and by bootsim alike.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "register_map.h"
#include "trace.h"

namespace chip {

class ChipModel {
  public:
    // Bus side: one call is one access; it is recorded in the trace.
    uint32_t read(uint8_t width, uint32_t addr);
    void write(uint8_t width, uint32_t addr, uint32_t value);
    // Records count more reads of addr that the caller knows return value, as a polling loop
    // that is counted instead of run makes them: they are checked, counted and kept in the
    // trace like single reads, but not passed to the observer, which the caller tells itself.
    void repeatRead(uint8_t width, uint32_t addr, uint32_t value, uint64_t count);

    // The value a register reads once its scripted reads are used up (writes change it too).
    void preset(uint32_t addr, uint32_t value);
    uint32_t value(uint32_t addr) const;
    // What a read of addr would return now, without reading: nothing scripted is used up, the
    // timer does not step, nothing is recorded (a debugger's view).
    uint32_t peek(uint32_t addr) const;
    // Values the next reads of addr return, in order, before the preset value again.
    void script(uint32_t addr, std::vector<uint32_t> values);
    void setChipId(uint32_t id) { preset(CHIP_ID_ADDR, id); }

    // Timer. Unless scripted, a read returns start + ticks(), where ticks() is the external
    // source when one is set, else the number of earlier timer reads times the step.
    void setTimerStart(uint32_t start) { timerStart_ = start; }
    void setTimerStepPerRead(uint32_t step) { timerStep_ = step; }
    void setTimerSource(std::function<uint64_t()> ticks) { timerSource_ = std::move(ticks); }

    // Consulted on every read that is not of the timer; when it returns true, its value is
    // the answer (fault injection).
    void setReadOverride(std::function<bool(uint32_t addr, uint32_t &value)> f) {
        readOverride_ = std::move(f);
    }

    // Called with every access as it is made (after it is recorded).
    void setObserver(std::function<void(const Access &)> f) { observer_ = std::move(f); }
    // Whether accesses are kept in trace(); the observer sees them either way.
    void setRecording(bool on) { recording_ = on; }

    const std::vector<Access> &trace() const { return trace_; }
    void clearTrace() { trace_.clear(); }
    uint64_t accessCount() const { return accessCount_; }

    // Accesses outside the register map, of the wrong width or unaligned, in order.
    const std::vector<std::string> &errors() const { return errors_; }
    // Forgets them (a caller that takes each as it comes keeps them from piling up).
    void clearErrors() { errors_.clear(); }

    // What the model holds of a run at one moment, to go back to: every register's value, the
    // scripted reads not yet used, the timer's reads and the access count. The set-up (timer
    // start and step, the callbacks, recording), the recorded trace and the errors are not part
    // of it.
    struct State {
        std::map<uint32_t, uint32_t> values;
        std::map<uint32_t, std::deque<uint32_t>> scripted;
        uint64_t timerReads = 0;
        uint64_t accessCount = 0;
        bool operator==(const State &o) const {
            return values == o.values && scripted == o.scripted && timerReads == o.timerReads &&
                   accessCount == o.accessCount;
        }
        bool operator!=(const State &o) const { return !(*this == o); }
    };
    State state() const { return State{values_, scripted_, timerReads_, accessCount_}; }
    void restore(const State &s) {
        values_ = s.values;
        scripted_ = s.scripted;
        timerReads_ = s.timerReads;
        accessCount_ = s.accessCount;
    }
    // Every register that was preset or written, with its value (value() of each).
    const std::map<uint32_t, uint32_t> &values() const { return values_; }
    // The registers whose value() differs from the state's, by address.
    std::vector<uint32_t> valueDifferences(const State &s) const;
    // Whether the scripted reads still to come are the state's.
    bool sameScripts(const State &s) const { return scripted_ == s.scripted; }

  private:
    void check(uint8_t width, uint32_t addr, Dir dir);
    // Keeps the error of an access check() found wrong (r is the register at addr, if any).
    void refuse(uint8_t width, uint32_t addr, Dir dir, const RegisterInfo *r);
    void record(const Access &a);
    uint32_t timerValue();

    std::map<uint32_t, uint32_t> values_;
    std::map<uint32_t, std::deque<uint32_t>> scripted_;
    uint32_t timerStart_ = 0;
    uint32_t timerStep_ = 1;
    uint64_t timerReads_ = 0;
    std::function<uint64_t()> timerSource_;
    std::function<bool(uint32_t, uint32_t &)> readOverride_;
    std::function<void(const Access &)> observer_;
    bool recording_ = true;
    std::vector<Access> trace_;
    uint64_t accessCount_ = 0;
    std::vector<std::string> errors_;
};

// Named presets shared by the host harness, the tests and bootsim.
struct Preset {
    const char *name;
    const char *description;
    void (*apply)(ChipModel &);
};
const std::vector<Preset> &presets();
// Applies the preset of that name; false when there is none.
bool applyPreset(ChipModel &model, const std::string &name);

// The chip a run starts from unless told otherwise: chip identity 0x10 and a divider of 24 in
// ACR 0x1B0, which makes a 162 MHz system clock on revisions 0 and 1.
constexpr uint32_t DEFAULT_CHIP_ID = 0x00000010;
void applyDefaults(ChipModel &model);

} // namespace chip
