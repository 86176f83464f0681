// Where a run's cycles go, by call stack: the folded-stack form that flame-graph tools and
// speedscope read ("_user_start;initChip;init_AI_PLL;udelay 123456", one line per stack, the
// cycles spent in the last function of the stack itself), and a table of the functions that
// took the most cycles themselves and with their callees.
//
// Every cycle of the run belongs to the innermost frame open at it, so the stacks' cycles add up
// to the run's. A function's total counts each outermost call of it once (a recursive call is
// inside its caller's time already). A stack whose cycles are 0 has no line.
//
// A frame's name is the function's shown name cut to MAX_SHOWN_NAME bytes (see boundedName),
// with each ';' written as \x3B; functions of one name at different addresses are told apart
// by "@0xADDRESS" after the name. The stacks are bounded: frames deeper than `depth` fold into
// one "[deeper calls]" frame above the frame at that depth, and once the stacks hold `nodes`
// frames or their lines could take `bytes` bytes, a call that would open a new stack folds into
// one "[more call paths]" frame above its caller instead. The table is never cut.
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

struct ProfileLimits {
    static constexpr size_t DEFAULT_DEPTH = 128;
    static constexpr size_t DEFAULT_NODES = 100000;
    static constexpr uint64_t DEFAULT_BYTES = uint64_t{64} << 20;
    size_t depth = DEFAULT_DEPTH; // at least 1
    size_t nodes = DEFAULT_NODES;
    uint64_t bytes = DEFAULT_BYTES;
};

class Profile final : public RunObserver {
  public:
    static constexpr const char *DEEPER = "[deeper calls]";
    static constexpr const char *MORE_PATHS = "[more call paths]";

    // out: where the folded stacks go at the end of the run; nullptr for none (the table only:
    // then no stacks are kept).
    explicit Profile(std::ostream *out = nullptr, ProfileLimits limits = ProfileLimits());

    bool wantsCalls() const override { return true; }
    bool wantsEvents() const override { return false; }
    bool allowsIdleSkip() const override { return pass_.allowsIdleSkip(); }
    void access(const BusRecord &r) override { pass_.access(r.access); }
    void called(const Frame &f, size_t depth) override;
    void returned(const Frame &f, uint64_t cycle, size_t depth) override;
    void ended(RunContext &ctx, const Verdict &v) override;
    std::string cutNote() const override;

    struct FunctionCost {
        std::string name;
        uint64_t self = 0;  // cycles in the function itself
        uint64_t total = 0; // with its callees
        uint64_t calls = 0;
    };
    // Every function called, most self cycles first (then in the order of their first calls).
    std::vector<FunctionCost> functions() const;
    // The cycles of all stacks.
    uint64_t cycles() const { return cycles_; }
    // The folded stacks, in the order the stacks first appeared ("" without out).
    std::string folded() const;
    // The table for the summary: the `top` functions by self cycles and by total cycles, with
    // their calls and shares of the run.
    std::string formatTable(size_t top = 10) const;

  private:
    enum class Kind : uint8_t { Function, Deeper, MorePaths };
    struct Node {
        uint32_t function;
        Kind kind;
        size_t depth; // frames from the bottom, this one included
        size_t parent;
        uint64_t self;
        uint64_t lineBytes;       // the most its line can take, without the cycles
        size_t deeper, morePaths; // its marker frames, or NONE
        std::vector<size_t> children;
    };
    struct Active {
        size_t node;
        uint64_t start;
        uint64_t inCallees;
    };
    // Names are kept as shown (the symbol table may be gone when the results are read).
    struct Stats {
        std::string name;
        uint64_t self = 0, total = 0, calls = 0;
        size_t open = 0;
    };
    static constexpr size_t NONE = static_cast<size_t>(-1);
    static constexpr size_t ROOT = NONE; // the parent of a bottom frame

    size_t child(size_t parent, const Frame &f);
    // The marker frame of that kind above parent (made when first needed).
    size_t marker(size_t parent, Kind kind);
    // Where parent keeps its marker of that kind (NONE: none yet); at the root, the only
    // marker is for more call paths.
    size_t &markerOf(size_t parent, Kind kind);
    size_t addNode(size_t parent, uint32_t function, Kind kind, uint64_t nameBytes);
    // The depth, and the most bytes of the line without the cycles, of a frame above parent
    // (ROOT: at the bottom) with a name of nameBytes.
    size_t depthAbove(size_t parent) const;
    uint64_t lineBytesAbove(size_t parent, uint64_t nameBytes) const;
    // The name of a function as the outputs show it (told apart from others of its name).
    std::string shownName(uint32_t function) const;
    std::string frameName(const Node &n) const;
    std::string stackName(size_t node) const;

    std::ostream *out_;
    ProfileLimits limits_;
    PassCalls pass_;
    std::vector<Node> nodes_;
    std::vector<size_t> roots_;
    size_t rootMorePaths_ = NONE;
    std::unordered_map<uint64_t, size_t> byCall_; // (parent + 1) << 32 | function -> node
    uint64_t lineBytes_ = 0;                      // of the stacks kept
    uint64_t deeperCalls_ = 0, morePathCalls_ = 0;
    std::vector<Active> active_;
    std::unordered_map<uint32_t, Stats> stats_;
    std::vector<uint32_t> order_; // functions in the order of their first call
    std::unordered_map<std::string, size_t> nameCounts_; // functions of each shown name
    uint64_t cycles_ = 0;
};

} // namespace sim
