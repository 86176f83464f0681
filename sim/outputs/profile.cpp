/*
 * Charges cycles to functions and call stacks as calls and returns arrive, then renders them as
 * folded lines and a cost table. called() pushes an entry on active_ and, when there is an output
 * stream, finds or makes its node in a call tree; returned() pops the entry and splits its time
 * between the function and its caller. Nodes refer to one another by index, since nodes_ may move
 * as it grows. Calls past the limits share marker nodes, while the per-function statistics still
 * count them under their own names.
 */
#include "outputs/profile.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/bounded_name.h"
#include "text.h"

namespace sim {

namespace {

// A frame's name in a folded stack, where ';' separates frames (a space is fine: the cycles
// follow the last one).
std::string foldedName(const std::string *name, uint32_t function) {
    if (!name || name->empty())
        return chip::hex(function);
    std::string out;
    // The name is cut before ';' is escaped, so an escape is never split; the result can exceed
    // the cut length by 3 bytes per ';'.
    for (char c : boundedName(*name)) {
        if (c == ';')
            out += "\\x3B";
        else
            out += c;
    }
    return out;
}

// 1 of 3 gives " 33.3%"; a whole of 0 gives "  0.0%" instead of a division by zero.
std::string percent(uint64_t part, uint64_t whole) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%5.1f%%",
                  whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
    return buf;
}

// What a line may take beside its frames: a space, the cycles and the newline.
constexpr uint64_t LINE_TAIL = 22;
// What telling a name apart may add to a frame: "@0xFFF00000".
constexpr uint64_t ADDRESS_SUFFIX = 11;

} // namespace

Profile::Profile(std::ostream *out, ProfileLimits limits) : out_(out), limits_(limits) {
    // A bottom frame has depth 1 and must pass the depth check in child(), because markerOf() has
    // no slot for a Deeper marker at the root.
    if (limits_.depth == 0)
        limits_.depth = 1;
}

size_t Profile::depthAbove(size_t parent) const {
    return parent == ROOT ? 1 : nodes_[parent].depth + 1;
}

// The extra 1 is the ';' after the parent's part: a parent of 15 bytes and a name of 17 give 33.
uint64_t Profile::lineBytesAbove(size_t parent, uint64_t nameBytes) const {
    return (parent == ROOT ? 0 : nodes_[parent].lineBytes + 1) + nameBytes;
}

size_t Profile::addNode(size_t parent, uint32_t function, Kind kind, uint64_t nameBytes) {
    nodes_.push_back(Node{function,
                          kind,
                          depthAbove(parent),
                          parent,
                          0,
                          lineBytesAbove(parent, nameBytes),
                          NONE,
                          NONE,
                          {}});
    const size_t n = nodes_.size() - 1;
    // Counted even if the node ends with no self cycles and so no line, which keeps lineBytes_ an
    // upper bound.
    lineBytes_ += nodes_[n].lineBytes + LINE_TAIL;
    (parent == ROOT ? roots_ : nodes_[parent].children).push_back(n);
    return n;
}

size_t &Profile::markerOf(size_t parent, Kind kind) {
    if (parent == ROOT)
        return rootMorePaths_;
    return kind == Kind::Deeper ? nodes_[parent].deeper : nodes_[parent].morePaths;
}

size_t Profile::marker(size_t parent, Kind kind) {
    if (markerOf(parent, kind) == NONE) {
        const char *name = kind == Kind::Deeper ? DEEPER : MORE_PATHS;
        const size_t n = addNode(parent, 0, kind, std::char_traits<char>::length(name));
        // addNode may have moved the nodes: look the parent up again.
        markerOf(parent, kind) = n;
    }
    return markerOf(parent, kind);
}

size_t Profile::child(size_t parent, const Frame &f) {
    // A marker has no children: calls made beneath it stay on the same node, so their self cycles
    // gather there.
    if (parent != ROOT && nodes_[parent].kind != Kind::Function) {
        ++(nodes_[parent].kind == Kind::Deeper ? deeperCalls_ : morePathCalls_);
        return parent;
    }
    if (depthAbove(parent) > limits_.depth) {
        ++deeperCalls_;
        return marker(parent, Kind::Deeper);
    }
    // ROOT + 1 wraps to 0, so bottom frames have 0 in the upper half and node 0 has 1; function
    // 0x100 called from node 0 has key 0x100000100.
    const uint64_t key = (static_cast<uint64_t>(parent + 1) << 32) | f.function;
    auto it = byCall_.find(key);
    if (it != byCall_.end())
        return it->second;
    // The suffix is reserved for unique names too, as a function of the same name may first be
    // called later.
    const uint64_t nameBytes = stats_.at(f.function).name.size() + ADDRESS_SUFFIX;
    // Checked after the lookup, so a path already kept goes on collecting its own cycles once the
    // bounds are reached. Marker nodes are not held to these bounds.
    if (nodes_.size() >= limits_.nodes ||
        lineBytes_ + lineBytesAbove(parent, nameBytes) + LINE_TAIL > limits_.bytes) {
        ++morePathCalls_;
        return marker(parent, Kind::MorePaths);
    }
    const size_t n = addNode(parent, f.function, Kind::Function, nameBytes);
    byCall_.emplace(key, n);
    return n;
}

void Profile::called(const Frame &f, size_t depth) {
    pass_.callOrReturn();
    // depth counts the new frame, so depth - 1 entries may lie beneath it. With 5 active and depth
    // 3, 2 remain and the second is the caller.
    if (active_.size() >= depth)
        active_.resize(depth - 1);
    // Must come before child(), which reads the stored name's length from stats_.
    auto [it, inserted] = stats_.try_emplace(f.function);
    if (inserted) {
        it->second.name = foldedName(f.name, f.function);
        ++nameCounts_[it->second.name];
        order_.push_back(f.function);
    }
    ++it->second.calls;
    ++it->second.open;
    const size_t node = out_ ? child(active_.empty() ? ROOT : active_.back().node, f) : NONE;
    active_.push_back(Active{node, f.cycle, 0});
}

void Profile::returned(const Frame &f, uint64_t cycle, size_t depth) {
    pass_.callOrReturn();
    if (active_.empty() || depth != active_.size())
        return;
    // Entered at 100 and left at 180 with 30 cycles in callees: total is 80, self is 50, and the
    // caller's inCallees grows by 80.
    const Active a = active_.back();
    active_.pop_back();
    const uint64_t total = cycle - a.start;
    const uint64_t self = total - a.inCallees;
    if (a.node != NONE)
        nodes_[a.node].self += self;
    if (active_.empty())
        cycles_ += total;
    else
        active_.back().inCallees += total;
    Stats &s = stats_[f.function];
    s.self += self;
    // If a function runs 100 cycles, 40 of them in a call to itself, the inner return leaves open
    // at 1 and the outer one adds 100, not 140.
    if (--s.open == 0)
        s.total += total;
}

void Profile::ended(RunContext &, const Verdict &) {
    if (out_)
        *out_ << folded();
}

std::string Profile::cutNote() const {
    std::string note;
    if (deeperCalls_ != 0)
        note = std::to_string(deeperCalls_) + " calls deeper than " +
               std::to_string(limits_.depth) + " frames into " + DEEPER;
    if (morePathCalls_ != 0)
        note += (note.empty() ? "" : " and ") + std::to_string(morePathCalls_) +
                " calls on call paths past its bound of " + std::to_string(limits_.nodes) +
                " frames or " + std::to_string(limits_.bytes) + " bytes into " + MORE_PATHS;
    return note.empty() ? note : "the profile folds " + note;
}

// Decided when the name is shown, not when it is stored: a second function of that name gives the
// first one a suffix as well.
std::string Profile::shownName(uint32_t function) const {
    const std::string &name = stats_.at(function).name;
    if (nameCounts_.at(name) < 2)
        return name;
    return name + "@" + chip::hex(function);
}

// Markers are made with function 0, which need not be in stats_, so they must not reach
// shownName().
std::string Profile::frameName(const Node &n) const {
    switch (n.kind) {
    case Kind::Deeper:
        return DEEPER;
    case Kind::MorePaths:
        return MORE_PATHS;
    case Kind::Function:
        break;
    }
    return shownName(n.function);
}

std::string Profile::stackName(size_t node) const {
    std::vector<size_t> path;
    for (size_t n = node; n != ROOT; n = nodes_[n].parent)
        path.push_back(n);
    std::string out;
    // path runs from the innermost frame to the bottom one, so it is read backwards: c, b, a
    // becomes "a;b;c".
    for (size_t i = path.size(); i-- > 0;) {
        out += frameName(nodes_[path[i]]);
        if (i)
            out += ';';
    }
    return out;
}

std::string Profile::folded() const {
    std::string out;
    // Last in, first out: pushing siblings in reverse makes the earliest one come off first, with
    // its whole subtree before the next sibling.
    std::vector<size_t> todo(roots_.rbegin(), roots_.rend());
    while (!todo.empty()) {
        const size_t n = todo.back();
        todo.pop_back();
        if (nodes_[n].self != 0)
            out += stackName(n) + " " + std::to_string(nodes_[n].self) + "\n";
        todo.insert(todo.end(), nodes_[n].children.rbegin(), nodes_[n].children.rend());
    }
    return out;
}

std::vector<Profile::FunctionCost> Profile::functions() const {
    std::vector<FunctionCost> out;
    for (uint32_t fn : order_) {
        const Stats &s = stats_.at(fn);
        out.push_back(FunctionCost{shownName(fn), s.self, s.total, s.calls});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const FunctionCost &a, const FunctionCost &b) { return a.self > b.self; });
    return out;
}

std::string Profile::formatTable(size_t top) const {
    std::vector<FunctionCost> all = functions();
    // Reads all by reference at the time of the call, so the first table must be built before the
    // sort by total below.
    const auto rows = [&](const char *title) {
        const size_t n = std::min(top, all.size());
        std::string out = "profile        " + std::string(title) + " (" + std::to_string(n) +
                          " of " + std::to_string(all.size()) + " functions, " +
                          std::to_string(cycles_) + " cycles)\n";
        char buf[96];
        std::snprintf(buf, sizeof buf, "  %12s %6s  %12s %6s  %7s  %s\n", "self cycles", "",
                      "total cycles", "", "calls", "function");
        out += buf;
        for (size_t i = 0; i < n; ++i) {
            const FunctionCost &c = all[i];
            std::snprintf(buf, sizeof buf, "  %12llu %6s  %12llu %6s  %7llu  ",
                          static_cast<unsigned long long>(c.self), percent(c.self, cycles_).c_str(),
                          static_cast<unsigned long long>(c.total),
                          percent(c.total, cycles_).c_str(),
                          static_cast<unsigned long long>(c.calls));
            // The name is appended outside buf, whose fixed size would cut a long one.
            out += buf + c.name + "\n";
        }
        return out;
    };
    std::string out = rows("by self cycles");
    // Functions with equal totals keep their order by self cycles.
    std::stable_sort(all.begin(), all.end(), [](const FunctionCost &a, const FunctionCost &b) {
        return a.total > b.total;
    });
    return out + rows("by total cycles");
}

} // namespace sim
