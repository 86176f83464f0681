#include "diff/compare.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <vector>

#include <dtl/dtl.hpp>

#include "register_map.h"
#include "text.h"
#include "trace.h"

namespace sim::diff {

namespace {

// What two events are compared by: the access, or a wait (with its ticks when they count).
struct Key {
    // 1 for a wait and 0 for an access, so a wait, whose other fields may all be 0, never equals
    // an access made up of zeros.
    uint8_t kind;
    uint8_t dir;
    uint8_t width;
    uint32_t addr;
    uint32_t value; // a wait's ticks, or 0 when they do not count

    bool operator==(const Key &o) const {
        return kind == o.kind && dir == o.dir && width == o.width && addr == o.addr &&
               value == o.value;
    }
    bool operator!=(const Key &o) const { return !(*this == o); }
};

// Keys keep the order and number of the events, so an index into the keys is also an index into
// t.events; compareTraces relies on this throughout.
std::vector<Key> keysOf(const TraceFile &t, bool exactWaits) {
    std::vector<Key> keys;
    keys.reserve(t.events.size());
    for (const TraceEvent &e : t.events) {
        // Without exactWaits, waits of 10 and 500 ticks both get the value 0 and match; with it
        // they differ.
        if (e.event.kind == chip::Event::Kind::Wait)
            keys.push_back(Key{1, 0, 0, 0, exactWaits ? e.event.ticks : 0});
        else
            keys.push_back(Key{0, static_cast<uint8_t>(e.event.access.dir), e.event.access.width,
                               e.event.access.addr, e.event.access.value});
    }
    return keys;
}

// The event as a trace line: the access or wait, its function and the register's name. The
// names are kept in their printable form already, which is its own printable form.
std::string describe(const TraceFile &t, const TraceEvent &e) {
    // e.function is an index into the function table of its own trace, so an event must be passed
    // with the file it came from.
    return chip::formatEvent(e.event, t.functions[e.function]);
}

// How much of each later difference the report shows.
constexpr size_t MAX_LATER_PLACES = 100;
constexpr size_t MAX_PLACE_LINES = 4;

enum class Op : uint8_t { Common, OnlyA, OnlyB };
struct Step {
    Op op;
    size_t a; // index into a's events (for Common and OnlyA)
    size_t b; // index into b's events (for Common and OnlyB)
};

std::string count(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string lineNo(uint64_t line) {
    // Room for the 20 digits of the largest 64-bit number and the terminator. Numbers of more than
    // 8 digits are not cut but push the columns to the right.
    char buf[24];
    std::snprintf(buf, sizeof buf, "%8" PRIu64, line);
    return buf;
}

// A line of the first difference: the marker, the line in each file (blank where the event is
// not there) and the event.
std::string row(char marker, const TraceFile &a, const TraceFile &b, const Step &s) {
    std::string out(1, marker);
    out += s.op == Op::OnlyB ? std::string(8, ' ') : lineNo(a.events[s.a].line);
    out += ' ';
    out += s.op == Op::OnlyA ? std::string(8, ' ') : lineNo(b.events[s.b].line);
    out += "    ";
    // A common step shows a's event, so for two waits matched despite different lengths the ticks
    // printed are those of a.
    out += s.op == Op::OnlyB ? describe(b, b.events[s.b]) : describe(a, a.events[s.a]);
    return out + "\n";
}

// Where a difference lies in a file: the line of its first event there, or the end.
std::string where(const TraceFile &t, size_t index) {
    if (index < t.events.size())
        return t.path + ":" + std::to_string(t.events[index].line);
    return t.path + ": at its end";
}

struct RegisterUse {
    uint64_t reads = 0;
    uint64_t writes = 0;
    uint32_t final = 0;
};

std::map<uint32_t, RegisterUse> registerUse(const TraceFile &t) {
    std::map<uint32_t, RegisterUse> use;
    for (const TraceEvent &e : t.events) {
        // Waits touch no register and would otherwise be counted under an address.
        if (e.event.kind != chip::Event::Kind::Access)
            continue;
        RegisterUse &u = use[e.event.access.addr];
        ++(e.event.access.dir == chip::Dir::Read ? u.reads : u.writes);
        // Overwritten by each access in trace order, so it ends as the value of the last one, be
        // it a read or a write.
        u.final = e.event.access.value;
    }
    return use;
}

std::string registerSummary(const TraceFile &a, const TraceFile &b) {
    std::map<uint32_t, RegisterUse> ua = registerUse(a), ub = registerUse(b);
    // Serves as a sorted set of the addresses seen in either trace, which puts the summary in
    // address order; the bool is not used.
    std::map<uint32_t, bool> all;
    for (const auto &[addr, u] : ua)
        all[addr] = true;
    for (const auto &[addr, u] : ub)
        all[addr] = true;
    std::string out;
    for (const auto &[addr, unused] : all) {
        const std::string name = chip::hex(addr) + "  " + chip::registerName(addr) + ": ";
        auto ia = ua.find(addr), ib = ub.find(addr);
        if (ia == ua.end() || ib == ub.end()) {
            const bool inA = ia != ua.end();
            const RegisterUse &u = inA ? ia->second : ib->second;
            out += "  " + name + "only in " + (inA ? a.path : b.path) + ": " +
                   count(u.reads, "read", "reads") + ", " + count(u.writes, "write", "writes") +
                   ", final " + chip::hex(u.final) + "\n";
            continue;
        }
        const RegisterUse &x = ia->second, &y = ib->second;
        std::vector<std::string> parts;
        if (x.final != y.final)
            parts.push_back("final " + chip::hex(x.final) + " / " + chip::hex(y.final));
        if (x.writes != y.writes)
            parts.push_back("writes " + std::to_string(x.writes) + " / " +
                            std::to_string(y.writes));
        if (x.reads != y.reads)
            parts.push_back("reads " + std::to_string(x.reads) + " / " + std::to_string(y.reads));
        if (parts.empty())
            continue;
        out += "  " + name;
        for (size_t i = 0; i < parts.size(); ++i)
            out += (i ? ", " : "") + parts[i];
        out += "\n";
    }
    // Order is not compared here: two writes to different registers that merely swapped places
    // give this line although the traces differ.
    if (out.empty())
        return "registers: every register has the same reads, writes and final value\n";
    return "registers that differ (" + a.path + " / " + b.path + "):\n" + out;
}

} // namespace

DiffResult compareTraces(const TraceFile &a, const TraceFile &b, const DiffOptions &options) {
    const std::vector<Key> ka = keysOf(a, options.exactWaits);
    const std::vector<Key> kb = keysOf(b, options.exactWaits);
    const size_t na = ka.size(), nb = kb.size();
    size_t prefix = 0;
    while (prefix < na && prefix < nb && ka[prefix] == kb[prefix])
        ++prefix;
    size_t suffix = 0;
    while (suffix < na - prefix && suffix < nb - prefix &&
           ka[na - 1 - suffix] == kb[nb - 1 - suffix])
        ++suffix;

    DiffResult result;
    if (prefix == na && prefix == nb) {
        size_t longer = 0;
        for (size_t i = 0; i < na; ++i)
            if (a.events[i].event.kind == chip::Event::Kind::Wait &&
                a.events[i].event.ticks != b.events[i].event.ticks)
                ++longer;
        result.same = true;
        result.report = a.path + " and " + b.path +
                        " are the same: " + count(na, "event", "events") + " after folding";
        if (longer != 0)
            result.report += "; " + count(longer, "wait differs", "waits differ") +
                             " in length (--exact-waits tells them apart)";
        result.report += "\n";
        return result;
    }

    // Every event in order, each common, or on one side only.
    std::vector<Step> steps;
    for (size_t i = 0; i < prefix; ++i)
        steps.push_back(Step{Op::Common, i, i});
    const size_t ma = na - prefix - suffix, mb = nb - prefix - suffix;
    const bool aligned = ma + mb <= MAX_ALIGNED;
    if (aligned) {
        std::vector<Key> sa(ka.begin() + static_cast<long>(prefix),
                            ka.begin() + static_cast<long>(prefix + ma));
        std::vector<Key> sb(kb.begin() + static_cast<long>(prefix),
                            kb.begin() + static_cast<long>(prefix + mb));
        dtl::Diff<Key> d(sa, sb, true); // what a side drops before what the other adds
        d.compose();
        for (const auto &[key, info] : d.getSes().getSequence()) {
            (void)key;
            // The script's indexes count from 1 within the middle.
            const size_t ia = prefix + static_cast<size_t>(info.beforeIdx) - 1;
            const size_t ib = prefix + static_cast<size_t>(info.afterIdx) - 1;
            if (info.type == dtl::SES_COMMON)
                steps.push_back(Step{Op::Common, ia, ib});
            else if (info.type == dtl::SES_DELETE)
                steps.push_back(Step{Op::OnlyA, ia, 0});
            else
                steps.push_back(Step{Op::OnlyB, 0, ib});
        }
        for (size_t i = 0; i < suffix; ++i)
            steps.push_back(Step{Op::Common, na - suffix + i, nb - suffix + i});
    } else {
        // Not aligned: the first events of each side past the common start.
        for (size_t i = 0; i < options.context && prefix + i < na; ++i)
            steps.push_back(Step{Op::OnlyA, prefix + i, 0});
        for (size_t i = 0; i < options.context && prefix + i < nb; ++i)
            steps.push_back(Step{Op::OnlyB, 0, prefix + i});
    }

    // The places where the two differ: runs of steps on one side only.
    struct Place {
        size_t first, end; // steps[first, end)
        size_t onlyA = 0, onlyB = 0;
    };
    std::vector<Place> places;
    for (size_t i = 0; i < steps.size();) {
        if (steps[i].op == Op::Common) {
            ++i;
            continue;
        }
        Place p{i, i};
        while (p.end < steps.size() && steps[p.end].op != Op::Common) {
            ++(steps[p.end].op == Op::OnlyA ? p.onlyA : p.onlyB);
            ++p.end;
        }
        places.push_back(p);
        i = p.end;
    }
    // Where each side stands at the start of a place: its next event's index.
    auto nextIndex = [&](size_t stepIndex, bool sideA) {
        for (size_t i = stepIndex; i < steps.size(); ++i)
            if (steps[i].op == Op::Common || steps[i].op == (sideA ? Op::OnlyA : Op::OnlyB))
                return sideA ? steps[i].a : steps[i].b;
        return sideA ? na : nb;
    };

    std::string out;
    if (aligned) {
        size_t onlyA = 0, onlyB = 0;
        for (const Place &p : places) {
            onlyA += p.onlyA;
            onlyB += p.onlyB;
        }
        out += a.path + " and " + b.path + " differ: " + count(onlyA, "event", "events") +
               " only in " + a.path + " and " + std::to_string(onlyB) + " only in " + b.path +
               ", in " + count(places.size(), "place", "places") + " (" + std::to_string(na) +
               " and " + std::to_string(nb) + " events after folding)\n";
    } else {
        out += a.path + " and " + b.path + " differ over " + std::to_string(ma) + " and " +
               std::to_string(mb) + " events past their common start and end, more than " +
               std::to_string(MAX_ALIGNED) +
               " to align: the first difference and the register summary follow (" +
               std::to_string(na) + " and " + std::to_string(nb) + " events after folding)\n";
    }

    // Not aligned and with no context, no event past the common start is listed: the first
    // difference is where that start ends, on each side.
    const Place first = places.empty() ? Place{steps.size(), steps.size()} : places.front();
    const size_t firstA = places.empty() ? prefix : nextIndex(first.first, true);
    const size_t firstB = places.empty() ? prefix : nextIndex(first.first, false);
    out += "\nfirst difference, at " + where(a, firstA) + " and " + where(b, firstB) +
           " (the line in each file; - only in " + a.path + ", + only in " + b.path + "):\n";
    const size_t from = first.first > options.context ? first.first - options.context : 0;
    for (size_t i = from; i < first.first; ++i)
        out += row(' ', a, b, steps[i]);
    for (size_t i = first.first; i < first.end; ++i)
        out += row(steps[i].op == Op::OnlyA ? '-' : '+', a, b, steps[i]);
    for (size_t i = first.end, shown = 0;
         i < steps.size() && shown < options.context && steps[i].op == Op::Common; ++i, ++shown)
        out += row(' ', a, b, steps[i]);

    if (aligned && places.size() > 1) {
        out += "\nlater differences:\n";
        const size_t shownPlaces = std::min(places.size(), MAX_LATER_PLACES + 1);
        for (size_t i = 1; i < shownPlaces; ++i) {
            const Place &p = places[i];
            out += "at " + where(a, nextIndex(p.first, true)) + " and " +
                   where(b, nextIndex(p.first, false)) + ":\n";
            for (size_t k = p.first; k < p.end && k < p.first + MAX_PLACE_LINES; ++k)
                out += row(steps[k].op == Op::OnlyA ? '-' : '+', a, b, steps[k]);
            if (p.end - p.first > MAX_PLACE_LINES)
                out += "  ... and " + std::to_string(p.end - p.first - MAX_PLACE_LINES) + " more\n";
        }
        if (places.size() > shownPlaces)
            out += "... and " + count(places.size() - shownPlaces, "place", "places") + " more\n";
    }
    out += "\n" + registerSummary(a, b);
    result.report = out;
    return result;
}

} // namespace sim::diff
