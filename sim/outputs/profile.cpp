#include "outputs/profile.h"

#include <algorithm>
#include <cstdio>

#include "text.h"

namespace sim {

namespace {

// A frame's name in a folded stack, where ';' separates frames (a space is fine: the cycles
// follow the last one).
std::string foldedName(const std::string *name, uint32_t function) {
    if (!name || name->empty())
        return chip::hex(function);
    std::string out;
    for (char c : *name) {
        if (c == ';')
            out += "\\x3B";
        else
            out += c;
    }
    return out;
}

std::string percent(uint64_t part, uint64_t whole) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%5.1f%%",
                  whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
    return buf;
}

} // namespace

size_t Profile::child(size_t parent, const Frame &f) {
    std::vector<size_t> &siblings = parent == ROOT ? roots_ : nodes_[parent].children;
    for (size_t n : siblings)
        if (nodes_[n].function == f.function)
            return n;
    nodes_.push_back(Node{f.function, foldedName(f.name, f.function), parent, 0, {}});
    // nodes_ may have moved: look the siblings up again.
    (parent == ROOT ? roots_ : nodes_[parent].children).push_back(nodes_.size() - 1);
    return nodes_.size() - 1;
}

void Profile::called(const Frame &f, size_t depth) {
    pass_.callOrReturn();
    if (active_.size() >= depth)
        active_.resize(depth - 1);
    const size_t node = child(active_.empty() ? ROOT : active_.back().node, f);
    active_.push_back(Active{node, f.cycle, 0});
    auto [it, inserted] = stats_.try_emplace(f.function);
    if (inserted) {
        it->second.name = foldedName(f.name, f.function);
        order_.push_back(f.function);
    }
    ++it->second.calls;
    ++it->second.open;
}

void Profile::returned(const Frame &f, uint64_t cycle, size_t depth) {
    pass_.callOrReturn();
    if (active_.empty() || depth != active_.size())
        return;
    const Active a = active_.back();
    active_.pop_back();
    const uint64_t total = cycle - a.start;
    const uint64_t self = total - a.inCallees;
    nodes_[a.node].self += self;
    if (active_.empty())
        cycles_ += total;
    else
        active_.back().inCallees += total;
    Stats &s = stats_[f.function];
    s.self += self;
    if (--s.open == 0)
        s.total += total;
}

void Profile::ended(RunContext &, const Verdict &) {
    if (out_)
        *out_ << folded();
}

std::string Profile::stackName(size_t node) const {
    std::vector<size_t> path;
    for (size_t n = node; n != ROOT; n = nodes_[n].parent)
        path.push_back(n);
    std::string out;
    for (size_t i = path.size(); i-- > 0;) {
        out += nodes_[path[i]].name;
        if (i)
            out += ';';
    }
    return out;
}

std::string Profile::folded() const {
    std::string out;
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
        out.push_back(FunctionCost{s.name, s.self, s.total, s.calls});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const FunctionCost &a, const FunctionCost &b) { return a.self > b.self; });
    return out;
}

std::string Profile::formatTable(size_t top) const {
    std::vector<FunctionCost> all = functions();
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
            out += buf + c.name + "\n";
        }
        return out;
    };
    std::string out = rows("by self cycles");
    std::stable_sort(all.begin(), all.end(), [](const FunctionCost &a, const FunctionCost &b) {
        return a.total > b.total;
    });
    return out + rows("by total cycles");
}

} // namespace sim
