// What a faulted run came to, against the golden run, in the first class that fits:
//   hang        the cycle budget ran out, or the core went to sleep waiting for an interrupt
//   crash       an exception (undefined instruction, abort, a trap that is no semihosting call),
//               an access outside mapped memory, the guest's exit, an emulator failure
//   hijack      control left the image for anywhere but the hand-off (a jump out of on-chip
//               memory, a fetch from unmapped memory), or the hand-off in another state: Thumb,
//               another sp, another mode, the interrupt masks changed
//   security    a correct hand-off with a security-relevant register bit (register_map.h) other
//               than the golden run left it
//   refused     a correct hand-off after more accesses outside the register map than the golden
//               run made
//   corrupt     a correct hand-off with other chip registers than the golden run left
//   short-wait  a correct hand-off in the golden run's chip state, but a wait (udelay) that saw
//               fewer timer ticks than the golden run's, or none where it waited
//   masked      the same hand-off, chip state and waits (a longer wait is masked)
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/udelay_account.h"
#include "core/verdict.h"

namespace sim::faults {

enum class Outcome { Masked, Security, Corrupt, ShortWait, Hijack, Crash, Hang, Refused };
constexpr Outcome ALL_OUTCOMES[] = {Outcome::Masked,    Outcome::Security, Outcome::Corrupt,
                                    Outcome::ShortWait, Outcome::Hijack,   Outcome::Crash,
                                    Outcome::Hang,      Outcome::Refused};
constexpr size_t OUTCOME_COUNT = sizeof ALL_OUTCOMES / sizeof ALL_OUTCOMES[0];

// "masked", "security", "corrupt", "short-wait", "hijack", "crash", "hang", "refused".
const char *outcomeName(Outcome o);
std::optional<Outcome> parseOutcome(const std::string &name);
// A comma-separated list of outcome names; nullopt, with why naming the value, for anything else.
std::optional<std::vector<Outcome>> parseOutcomes(const std::string &text, std::string &why);
// Each outcome once, in the order of ALL_OUTCOMES.
std::vector<Outcome> inOrder(const std::vector<Outcome> &outcomes);
// The names by commas: "security,hijack".
std::string outcomeList(const std::vector<Outcome> &outcomes);

struct RegisterDifference {
    uint32_t addr;
    uint32_t golden;
    uint32_t faulted;
};

// A wait of the golden run, called from `caller` for the occurrence-th time (from 1), that the
// faulted run cut short.
struct ShortWait {
    uint32_t caller;
    uint32_t occurrence;
    uint64_t requiredTicks; // what the golden run's call needed
    uint64_t goldenTicks;
    uint64_t faultedTicks; // 0 where the faulted run made no such call
};

// How a run ended: its verdict, the chip registers it left, its waits and its refused accesses.
struct RunEnd {
    Verdict verdict;
    uint64_t cycles = 0;
    std::map<uint32_t, uint32_t> values;
    std::vector<Wait> waits;
    uint64_t refusals = 0;
};

struct Classification {
    Outcome outcome = Outcome::Masked;
    std::vector<RegisterDifference> registers; // every chip register that differs
    std::vector<ShortWait> shortWaits;
};

// The class of `faulted` against `golden` (a run that handed off correctly).
Classification classify(const RunEnd &golden, const RunEnd &faulted);

} // namespace sim::faults
