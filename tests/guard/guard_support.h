// Test scaffolding for the hardened bring-up: how a run of it ended (handed off with which
// values, or failed closed), what it printed, and its trace.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "chip_model.h"
#include "guard/guard.h"
#include "guard/guard_host.h"
#include "trace.h"

namespace test {

constexpr uint32_t SECURITY_ADDR = 0x0D800060; // ACR 0x060

struct Ending {
    std::optional<fw::HandedOff> handedOff; // empty: failed closed
    std::vector<std::string> console;
};

bool operator==(const Ending &a, const Ending &b);
void PrintTo(const Ending &e, std::ostream *os);

// The hand-off a complete, undisturbed bring-up makes, and the end of one that failed closed.
Ending handedOffComplete();
Ending failedClosed();

// Runs f, which must end in the hand-off or in failClosed, and tells which, with the console.
Ending ending(const std::function<void()> &f);

} // namespace test
