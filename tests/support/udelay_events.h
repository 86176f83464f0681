// Expected normalized events of one udelay call, for tests of operations that wait.
//
// Each udelay detects the system clock afresh before it polls the timer, so its clock
// detection reads appear in the trace of every wait. Two clock settings cover the tests:
//   Divider0  every clock register reads 0: all five detection reads are made, the divider is
//             0, the clock is 0 MHz and the conversion takes its 243/128 row;
//   Strap162  ACR 0x190 reads 0x2: two detection reads, 162 MHz.
// Tick counts are the conversion's results for the delays the firmware asks for.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "chip_model.h"
#include "trace.h"

namespace test {

enum class Clock { Divider0, Strap162 };

inline const char *clockName(Clock c) {
    return c == Clock::Divider0 ? "Divider0" : "Strap162";
}
inline void PrintTo(Clock c, std::ostream *os) {
    *os << clockName(c);
}

constexpr uint32_t CLK_STRAP_162 = 0x2;

// Presets the clock registers for the setting; the chip identity is left to the test.
inline void setClock(chip::ChipModel &model, Clock c) {
    model.preset(0x0D800190, c == Clock::Strap162 ? CLK_STRAP_162 : 0);
    model.preset(0x0D8001B0, 0);
    model.preset(0x0D8001B4, 0);
}

struct DelayTicks {
    uint32_t us;
    uint32_t ticks243; // us + us/2 + us/4 + us/8 + us/64 + us/128, at least 2
    uint32_t ticks162; // us + us/4 + us/64, at least 2
};

constexpr DelayTicks DELAY_TICKS[] = {
    {1, 2, 2},    {2, 3, 2},       {10, 18, 12},       {20, 37, 25},
    {50, 93, 62}, {500, 947, 632}, {2000, 3796, 2531},
};

inline uint32_t delayTicks(uint32_t us, Clock c) {
    for (const DelayTicks &d : DELAY_TICKS)
        if (d.us == us)
            return c == Clock::Divider0 ? d.ticks243 : d.ticks162;
    ADD_FAILURE() << "no tick count listed for " << us << " us";
    return 0;
}

// The clock detection reads of one udelay(us), then its wait. chipId is what ACR 0x214 reads.
inline std::vector<chip::Event> udelayEvents(uint32_t us, Clock c, uint32_t chipId = 0) {
    std::vector<chip::Event> out = {chip::Event::makeAccess(chip::R32(0x0D800214, chipId))};
    if (c == Clock::Strap162) {
        out.push_back(chip::Event::makeAccess(chip::R32(0x0D800190, CLK_STRAP_162)));
    } else {
        out.push_back(chip::Event::makeAccess(chip::R32(0x0D800190, 0)));
        out.push_back(chip::Event::makeAccess(chip::R32(0x0D800190, 0)));
        out.push_back(chip::Event::makeAccess(chip::R32(0x0D8001B0, 0)));
        out.push_back(chip::Event::makeAccess(chip::R32(0x0D8001B4, 0)));
    }
    out.push_back(chip::Event::makeWait(delayTicks(us, c)));
    return out;
}

// Builds an expected event list piece by piece.
class EventList {
  public:
    EventList &operator<<(const chip::Access &a) {
        events_.push_back(chip::Event::makeAccess(a));
        return *this;
    }
    EventList &operator<<(const std::vector<chip::Event> &more) {
        events_.insert(events_.end(), more.begin(), more.end());
        return *this;
    }
    const std::vector<chip::Event> &events() const { return events_; }

  private:
    std::vector<chip::Event> events_;
};

} // namespace test
