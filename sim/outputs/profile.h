// Where a run's cycles go, by call stack: the folded-stack form that flame-graph tools and
// speedscope read ("_user_start;initChip;init_AI_PLL;udelay 123456", one line per stack, the
// cycles spent in the last function of the stack itself), and a table of the functions that
// took the most cycles themselves and with their callees.
//
// Every cycle of the run belongs to the innermost frame open at it, so the stacks' cycles add up
// to the run's. A function's total counts each outermost call of it once (a recursive call is
// inside its caller's time already).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/call_tracker.h"
#include "core/run_events.h"

namespace sim {

class Profile final : public RunObserver {
  public:
    // out: where the folded stacks go at the end of the run; nullptr for none (the table only).
    explicit Profile(std::ostream *out = nullptr) : out_(out) {}

    bool wantsCalls() const override { return true; }
    bool allowsIdleSkip() const override { return pass_.allowsIdleSkip(); }
    void access(const BusRecord &r) override { pass_.access(r.access); }
    void called(const Frame &f, size_t depth) override;
    void returned(const Frame &f, uint64_t cycle, size_t depth) override;
    void ended(RunContext &ctx, const Verdict &v) override;

    struct FunctionCost {
        std::string name;
        uint64_t self = 0;  // cycles in the function itself
        uint64_t total = 0; // with its callees
        uint64_t calls = 0;
    };
    // Every function called, most self cycles first (then by name).
    std::vector<FunctionCost> functions() const;
    // The cycles of all stacks.
    uint64_t cycles() const { return cycles_; }
    // The folded stacks, in the order the stacks first appeared.
    std::string folded() const;
    // The table for the summary: the `top` functions by self cycles and by total cycles, with
    // their calls and shares of the run.
    std::string formatTable(size_t top = 10) const;

  private:
    // Names are kept as shown (the symbol table may be gone when the results are read).
    struct Node {
        uint32_t function;
        std::string name;
        size_t parent;
        uint64_t self;
        std::vector<size_t> children;
    };
    struct Active {
        size_t node;
        uint64_t start;
        uint64_t inCallees;
    };
    struct Stats {
        std::string name;
        uint64_t self = 0, total = 0, calls = 0;
        size_t open = 0;
    };
    static constexpr size_t ROOT = static_cast<size_t>(-1);

    size_t child(size_t parent, const Frame &f);
    std::string stackName(size_t node) const;

    std::ostream *out_;
    PassCalls pass_;
    std::vector<Node> nodes_;
    std::vector<size_t> roots_;
    std::vector<Active> active_;
    std::unordered_map<uint32_t, Stats> stats_;
    std::vector<uint32_t> order_; // functions in the order of their first call
    uint64_t cycles_ = 0;
};

} // namespace sim
