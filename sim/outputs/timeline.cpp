#include "outputs/timeline.h"

#include <map>
#include <set>

#include "core/bounded_name.h"
#include "core/sysclk.h"
#include "image/symbols.h"
#include "json.h"
#include "printable.h"
#include "register_map.h"
#include "text.h"

namespace sim {

namespace {

constexpr const char *THREAD_NAME = "IOP (ARM926EJ-S)";

// Cycles as microseconds at mhz, as exact decimals: `digits` decimals, the fewest that give each
// cycle its own time.
class TimeBase {
  public:
    explicit TimeBase(uint32_t mhz) : mhz_(mhz == 0 ? 1 : mhz) {
        while (scale_ < mhz_) {
            scale_ *= 10;
            ++digits_;
        }
    }
    // The time of a cycle in units of 10^-digits us, rounded to the nearest.
    uint64_t units(uint64_t cycle) const {
        const unsigned __int128 twice = static_cast<unsigned __int128>(cycle) * scale_ * 2;
        return static_cast<uint64_t>((twice + mhz_) / (2 * mhz_));
    }
    std::string text(uint64_t units) const {
        std::string whole = std::to_string(units / scale_);
        if (digits_ == 0)
            return whole;
        std::string frac = std::to_string(units % scale_);
        return whole + "." + std::string(digits_ - frac.size(), '0') + frac;
    }

  private:
    uint64_t mhz_;
    uint64_t scale_ = 1;
    unsigned digits_ = 0;
};

// A JSON string, its escapes in upper-case hex. Shown names are printable already: only quotes
// and backslashes are escaped in them.
void appendJson(std::string &out, const std::string &s) {
    chip::appendJsonString(out, s, chip::JsonHex::Upper);
}

std::string json(const std::string &s) {
    return chip::jsonString(s, chip::JsonHex::Upper);
}

std::string functionName(const Frame &f) {
    return f.name && !f.name->empty() ? boundedName(*f.name) : chip::hex(f.function);
}

} // namespace

Timeline::Timeline(std::ostream &out, std::string processName, Bounds bounds)
    : out_(out), processName_(chip::printableName(processName)), bounds_(bounds) {}

void Timeline::started(RunContext &ctx) {
    ctx_ = &ctx;
    if (std::optional<FunctionEntry> f = ctx.symbols().function("udelay")) {
        udelayAddr_ = f->addr;
        haveUdelay_ = true;
    }
}

bool Timeline::room(uint64_t cycle) {
    if (entries_.size() < bounds_.events)
        return true;
    if (dropped_++ == 0)
        firstDropped_ = cycle;
    return false;
}

void Timeline::called(const Frame &f, size_t depth) {
    pass_.callOrReturn();
    open_.resize(depth - 1, NONE);
    if (!room(f.cycle)) {
        open_.push_back(NONE);
        return;
    }
    Entry e{};
    e.kind = Entry::Kind::Call;
    e.addr = f.function;
    e.cycle = f.cycle;
    e.end = f.cycle;
    e.name = f.name;
    e.udelay = haveUdelay_ && f.function == udelayAddr_;
    if (e.udelay && ctx_) {
        // The callee's first instruction has not run: r0 is the argument.
        e.value = ctx_->reg(0);
        e.ticksNeeded = requiredTicks(e.value, ctx_->clockMhz());
        udelays_.push_back(entries_.size());
    }
    open_.push_back(entries_.size());
    entries_.push_back(e);
}

void Timeline::returned(const Frame &, uint64_t cycle, size_t depth) {
    pass_.callOrReturn();
    if (depth == 0 || depth > open_.size())
        return;
    const size_t i = open_[depth - 1];
    open_.resize(depth - 1);
    if (i == NONE)
        return;
    entries_[i].end = cycle;
    if (!udelays_.empty() && udelays_.back() == i)
        udelays_.pop_back();
}

void Timeline::timerRead(uint32_t value, uint64_t count) {
    if (udelays_.empty())
        return;
    Entry &u = entries_[udelays_.back()];
    if (u.timerReads == 0)
        u.firstTick = value;
    u.lastTick = value;
    u.timerReads += static_cast<uint32_t>(count);
}

void Timeline::addAccess(const BusRecord &r) {
    if (!room(r.cycle))
        return;
    Entry e{};
    e.kind = Entry::Kind::Access;
    e.dir = r.access.dir;
    e.addr = r.access.addr;
    e.value = r.access.value;
    e.after = ctx_ && r.access.dir == chip::Dir::Write ? ctx_->chip().value(r.access.addr)
                                                       : r.access.value;
    e.cycle = r.cycle;
    e.name = &r.function;
    entries_.push_back(e);
}

void Timeline::access(const BusRecord &r) {
    pass_.access(r.access);
    if (chip::isTimerRead(r.access))
        timerRead(r.access.value, 1);
    else
        addAccess(r);
}

void Timeline::repeatedAccess(const BusRecord &r, uint64_t count, uint64_t stride) {
    if (chip::isTimerRead(r.access)) {
        timerRead(r.access.value, count);
        return;
    }
    BusRecord one{r.cycle, r.pc, r.access, r.function};
    for (uint64_t i = 0; i < count; ++i) {
        one.cycle = r.cycle + i * stride;
        addAccess(one);
    }
}

void Timeline::ended(RunContext &ctx, const Verdict &v) {
    // Frames the run left open end with it.
    for (size_t i : open_)
        if (i != NONE)
            entries_[i].end = ctx.cycles();
    open_.clear();
    write(ctx, v);
}

void Timeline::write(RunContext &ctx, const Verdict &v) {
    const uint32_t mhz = ctx.clockMhz();
    const TimeBase time(mhz);
    const std::string common = ",\"pid\":1,\"tid\":1,\"ts\":";
    std::string line;
    out_ << "{\"traceEvents\":[\n";
    out_ << "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":1,\"tid\":1,\"args\":{\"name\":"
         << json(processName_) << "}},\n";
    out_ << "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":1,\"args\":{\"name\":"
         << json(THREAD_NAME) << "}}";
    // The shown names that more than one function has: their calls carry the address, which
    // tells the functions apart.
    std::map<std::string, uint32_t> firstAddr;
    std::set<std::string> shared;
    for (const Entry &e : entries_) {
        if (e.kind != Entry::Kind::Call)
            continue;
        const std::string name = functionName(Frame{e.addr, 0, 0, e.cycle, e.name});
        const auto found = firstAddr.emplace(name, e.addr);
        if (!found.second && found.first->second != e.addr)
            shared.insert(name);
    }
    // A call is a "B" and an "E" event of one name and args (the address, where the name is
    // shared, or none), and after the "B" an instant of that name with the call's figures.
    const auto callLine = [&](const Entry &e, bool begin) {
        const std::string name = functionName(Frame{e.addr, 0, 0, e.cycle, e.name});
        const std::string address = "\"address\":\"" + chip::hex(e.addr) + "\"";
        const std::string ts = time.text(time.units(begin ? e.cycle : e.end));
        std::string l = ",\n{\"name\":";
        appendJson(l, name);
        l += std::string(",\"cat\":\"call\",\"ph\":\"") + (begin ? "B" : "E") + "\"" + common + ts;
        l += shared.count(name) ? ",\"args\":{" + address + "}}" : "}";
        if (!begin)
            return l;
        l += ",\n{\"name\":";
        appendJson(l, name);
        l += ",\"cat\":\"call\",\"ph\":\"i\",\"s\":\"t\"" + common + ts + ",\"args\":{" + address +
             ",\"cycle\":" + std::to_string(e.cycle) +
             ",\"cycles\":" + std::to_string(e.end - e.cycle);
        if (e.udelay) {
            const uint32_t waited = e.timerReads ? e.lastTick - e.firstTick : 0;
            l += ",\"us\":" + std::to_string(e.value) +
                 ",\"ticks_needed\":" + std::to_string(e.ticksNeeded) +
                 ",\"ticks_waited\":" + std::to_string(waited);
        }
        return l + "}}";
    };
    std::vector<const Entry *> open;
    uint64_t bytes = 0;
    size_t written = 0;
    for (const Entry &e : entries_) {
        line.clear();
        while (!open.empty() && open.back()->end <= e.cycle) {
            line += callLine(*open.back(), false);
            open.pop_back();
        }
        const size_t ends = line.size();
        const uint64_t start = time.units(e.cycle);
        if (e.kind == Entry::Kind::Call) {
            line += callLine(e, true);
        } else {
            const std::string reg = json(chip::registerNameOrAddress(e.addr));
            const bool write = e.dir == chip::Dir::Write;
            line += ",\n{\"name\":" + reg + ",\"cat\":\"bus\",\"ph\":\"i\",\"s\":\"t\"" + common +
                    time.text(start) + ",\"args\":{\"address\":\"" + chip::hex(e.addr) +
                    "\",\"value\":\"" + chip::hex(e.value) + "\",\"direction\":\"" +
                    (write ? "write" : "read") + "\",\"function\":";
            appendJson(line, e.name ? boundedName(*e.name) : std::string());
            line += ",\"cycle\":" + std::to_string(e.cycle) + "}}";
            if (write)
                line += ",\n{\"name\":" + reg + ",\"cat\":\"register\",\"ph\":\"C\"" + common +
                        time.text(start) + ",\"args\":{\"value\":" + std::to_string(e.after) + "}}";
        }
        if (bytes + line.size() > bounds_.bytes) {
            // The calls that ended before it still end.
            out_ << line.substr(0, ends);
            break;
        }
        bytes += line.size();
        ++written;
        out_ << line;
        if (e.kind == Entry::Kind::Call)
            open.push_back(&e);
    }
    // The calls still open end, also past the bound on bytes (a line each).
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        out_ << callLine(**it, false);
    unwritten_ = entries_.size() - written;
    out_ << "\n],\n\"displayTimeUnit\":\"ns\",\n\"otherData\":{\"cycles\":" << ctx.cycles()
         << ",\"clock_mhz\":" << mhz << ",\"clock\":";
    if (mhz != 0)
        out_ << json(std::to_string(mhz) + " MHz from " + describeSystemClock(ctx.chip()));
    else
        out_ << json("undefined: " + describeSystemClock(ctx.chip()) +
                     "; times are cycles, one microsecond each (1 MHz)");
    out_ << ",\"verdict\":" << json(chip::printableName(v.text));
    if (dropped() != 0)
        out_ << ",\"dropped_events\":" << dropped() << ",\"first_dropped_cycle\":" << firstLeftOut()
             << ",\"note\":" << json(cutNote());
    out_ << "}}\n";
}

uint64_t Timeline::firstLeftOut() const {
    // The events left out for the bytes come before any left out for their number.
    return unwritten_ != 0 ? entries_[entries_.size() - unwritten_].cycle : firstDropped_;
}

std::string Timeline::cutNote() const {
    if (dropped() == 0)
        return std::string();
    const bool bytes = unwritten_ != 0;
    const uint64_t kept = entries_.size() - unwritten_;
    return "the timeline holds the run's first " + std::to_string(kept) + " events (at most " +
           (bytes ? std::to_string(bounds_.bytes) + " bytes of events"
                  : std::to_string(bounds_.events) + " events") +
           "); " + std::to_string(dropped()) + " more from cycle " +
           std::to_string(firstLeftOut()) + " on are left out";
}

} // namespace sim
