// The fault models of a campaign, and the faults each makes of one executed instruction:
//   skip     the instruction does nothing (skip:N: it and the N-1 after it)
//   flip     the fetched instruction word has one bit inverted (each bit of it)
//   read     one read of the chip's register blocks returns 0, all ones, or one bit inverted
//   reg      after the instruction, one of r0-r12, sp, lr is 0 or all ones
// With --permanent, skip and flip apply at every execution of the address from its first one
// on, as if the faulted word were held in a cache line; read and reg are always one-off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::faults {

enum class Model { Skip, Flip, Read, Reg };

struct ModelSpec {
    Model model = Model::Skip;
    unsigned count = 1; // skip:N
    // "skip", "skip:3", "flip", "read", "reg".
    std::string name() const;
    // skip and flip: a fault of the instruction word, which --permanent keeps.
    bool ofInstruction() const { return model == Model::Skip || model == Model::Flip; }
    bool operator==(const ModelSpec &o) const { return model == o.model && count == o.count; }
};

constexpr const char *DEFAULT_MODELS = "skip,flip,read";
constexpr unsigned MAX_SKIP = 64;

// A comma-separated list of models, each at most once: nullopt, with why naming the value, for
// anything else.
std::optional<std::vector<ModelSpec>> parseModels(const std::string &text, std::string &why);

// The registers the reg model sets (r0..r12, sp, lr) and the values it gives them.
constexpr unsigned REG_TARGETS = 15;
constexpr uint32_t REG_VALUES[] = {0x00000000, 0xFFFFFFFF};
constexpr unsigned REG_VALUE_COUNT = sizeof REG_VALUES / sizeof REG_VALUES[0];
// "r0".."r12", "sp", "lr".
std::string regName(unsigned reg);

// How a read is corrupted: (value & keep) ^ flip, of a read of `width` bits that returned
// `golden` in the golden run. The variants are 0 and all ones (each unless the golden value is
// that already), then the flip of each bit from bit 0 up.
struct ReadCorruption {
    uint32_t keep;
    uint32_t flip;
    std::string describe() const; // "0", "all ones", "bit 3"
};
unsigned readVariants(uint32_t golden, unsigned width);
ReadCorruption readVariant(uint32_t golden, unsigned width, unsigned index);

// What a skipped instruction becomes for the executions it is skipped at: an instruction that
// does nothing but go on to the next one (mov r8, r8 in Thumb state, b to the instruction after
// a Thumb bl pair, mov r0, r0 in ARM state).
constexpr uint16_t THUMB_NOP = 0x46C0;
constexpr uint16_t THUMB_BRANCH_OVER_PAIR = 0xE000;
constexpr uint32_t ARM_NOP = 0xE1A00000;

} // namespace sim::faults
