#include "outputs/timeline.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/bounded_name.h"
#include "core/sysclk.h"
#include "image/symbols.h"
#include "json.h"
#include "printable.h"
#include "register_map.h"
#include "text.h"
#include "trace.h"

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
        // cycle * scale * 2 + mhz fits in 64 bits up to here.
        fast_ = (UINT64_MAX - mhz_) / (2 * scale_);
    }
    // A time: its whole microseconds and its units of 10^-digits us past them.
    struct Time {
        uint64_t whole;
        uint64_t frac;
    };
    // The time of a cycle, rounded to the nearest unit. Past fast_, the units themselves may
    // need more than 64 bits (up to 10 times the cycle); the whole microseconds never do.
    Time time(uint64_t cycle) const {
        if (cycle <= fast_) {
            const uint64_t units = (cycle * scale_ * 2 + mhz_) / (2 * mhz_);
            return Time{units / scale_, units % scale_};
        }
        const unsigned __int128 twice = static_cast<unsigned __int128>(cycle) * scale_ * 2;
        const unsigned __int128 units = (twice + mhz_) / (2 * mhz_);
        return Time{static_cast<uint64_t>(units / scale_), static_cast<uint64_t>(units % scale_)};
    }
    unsigned digits() const { return digits_; }

  private:
    uint64_t mhz_;
    uint64_t scale_ = 1;
    unsigned digits_ = 0;
    uint64_t fast_ = 0;
};

// A JSON string, its escapes in upper-case hex. Shown names are printable already: only quotes
// and backslashes are escaped in them.
std::string json(const std::string &s) {
    return chip::jsonString(s, chip::JsonHex::Upper);
}

std::string functionName(const std::string *name, uint32_t addr) {
    return name && !name->empty() ? boundedName(*name) : chip::hex(addr);
}

// The timeline's text, written at the end of the run into one buffer: each piece is copied to a
// cursor that the caller has made room for (room(n): n bytes more).
class Text {
  public:
    // The longest decimal (uint64_t) and the longest time (its whole part, '.', its decimals).
    static constexpr size_t NUMBER = 20;
    static constexpr size_t TIME = NUMBER + 1 + NUMBER;

    explicit Text(size_t reserve) : size_(std::max<size_t>(reserve, 4096)), buf_(new char[size_]) {}

    void room(size_t n) {
        if (used_ + n <= size_)
            return;
        const size_t size = std::max(size_ * 2, used_ + n);
        std::unique_ptr<char[]> buf(new char[size]);
        std::memcpy(buf.get(), buf_.get(), used_);
        buf_ = std::move(buf);
        size_ = size;
    }
    size_t size() const { return used_; }
    void cut(size_t size) { used_ = size; }
    const char *data() const { return buf_.get(); }

    void put(const char *s, size_t n) {
        std::memcpy(&buf_[used_], s, n);
        used_ += n;
    }
    template <size_t N> void put(const char (&s)[N]) { put(s, N - 1); }
    void put(const std::string &s) { put(s.data(), s.size()); }
    void put(char c) { buf_[used_++] = c; }

    void decimal(uint64_t v) { advanceTo(fmt::format_to(&buf_[used_], FMT_COMPILE("{}"), v)); }
    // "0x" and the 8 upper-case hex digits of v.
    void hex(uint32_t v) { advanceTo(chip::putHex(&buf_[used_], v)); }
    // A time as a decimal with `digits` decimals.
    void time(const TimeBase &t, TimeBase::Time time) {
        decimal(time.whole);
        if (t.digits() == 0)
            return;
        put('.');
        uint64_t frac = time.frac;
        char *p = &buf_[used_];
        for (unsigned i = t.digits(); i-- > 0;) {
            p[i] = static_cast<char>('0' + frac % 10);
            frac /= 10;
        }
        used_ += t.digits();
    }

  private:
    // The cursor moves to p, the end of what was just written at it.
    void advanceTo(const char *p) { used_ = static_cast<size_t>(p - buf_.get()); }

    size_t size_;
    std::unique_ptr<char[]> buf_; // not cleared: only its first used_ bytes are ever read
    size_t used_ = 0;
};

// What a shown name costs to find once per entry: the strings of a run are few (its functions and
// the registers it touches), each looked up by its address, the last one found kept in front.
template <typename Key, typename Make> class NameCache {
  public:
    explicit NameCache(Make make) : make_(std::move(make)) {}
    // The index of key's item, made when key is new.
    size_t find(const Key &key) {
        if (haveLast_ && lastKey_ == key)
            return last_;
        const auto found = index_.find(key);
        if (found != index_.end()) {
            last_ = found->second;
        } else {
            last_ = index_.size();
            index_.emplace(key, last_);
            make_(key);
        }
        lastKey_ = key;
        haveLast_ = true;
        return last_;
    }

  private:
    struct Hash {
        size_t operator()(const Key &k) const { return k.hash(); }
    };
    Make make_;
    std::unordered_map<Key, size_t, Hash> index_;
    Key lastKey_{};
    size_t last_ = 0;
    bool haveLast_ = false;
};

// A function as its calls show it: the name's pointer (a string of the symbol table or of the
// run, which outlive the run) and the address.
struct FunctionKey {
    const std::string *name;
    uint32_t addr;
    bool operator==(const FunctionKey &o) const { return name == o.name && addr == o.addr; }
    size_t hash() const { return std::hash<const void *>()(name) * 31 + addr; }
};
struct NameKey {
    const std::string *name;
    bool operator==(const NameKey &o) const { return name == o.name; }
    size_t hash() const { return std::hash<const void *>()(name); }
};
struct RegisterKey {
    uint32_t addr;
    bool operator==(const RegisterKey &o) const { return addr == o.addr; }
    size_t hash() const { return addr; }
};

// The text a call's lines repeat.
struct FunctionText {
    std::string shown; // the shown name
    uint32_t addr;
    std::string head; // ",\n{"name":NAME,"cat":"call","ph":""
    std::string args; // after "ts": the args of its "B" and "E" events and the end of the line
};

} // namespace

Timeline::Timeline(std::ostream &out, std::string processName, Bounds bounds)
    : out_(out), processName_(chip::printableName(processName)), bounds_(bounds) {}

void Timeline::started(RunContext &ctx) {
    ctx_ = &ctx;
    // Without a udelay symbol the flag stays false, calls are recorded plainly and timer reads are
    // left out.
    if (std::optional<FunctionEntry> f = ctx.symbols().function("udelay")) {
        udelayAddr_ = f->addr;
        haveUdelay_ = true;
    }
}

// A false result has already counted the event as dropped, so ask once per event. entries_ does
// not shrink, so after the first refusal the rest are refused too.
bool Timeline::room(uint64_t cycle) {
    if (entries_.size() < bounds_.events)
        return true;
    if (dropped_++ == 0)
        firstDropped_ = cycle;
    return false;
}

void Timeline::called(const Frame &f, size_t depth) {
    pass_.callOrReturn();
    // Drops frames left at this depth or deeper, and fills skipped levels with NONE so that a
    // frame's slot is its depth less one: depth 4 with two open adds one NONE.
    open_.resize(depth - 1, NONE);
    if (!room(f.cycle)) {
        // A dropped call still takes its slot; otherwise the returns of its callers would look in
        // the wrong place.
        open_.push_back(NONE);
        return;
    }
    Entry e{};
    e.kind = Entry::Kind::Call;
    e.addr = f.function;
    e.cycle = f.cycle;
    // Provisional: returned or ended sets the real end.
    e.end = f.cycle;
    e.name = f.name;
    e.udelay = haveUdelay_ && f.function == udelayAddr_;
    if (e.udelay && ctx_) {
        // The callee's first instruction has not run: r0 is the argument.
        e.value = ctx_->reg(0);
        e.ticksNeeded = requiredTicks(e.value, ctx_->clockMhz());
        // The entry is not stored yet, so the present size is the index it will get. Indices stay
        // good when entries_ grows, unlike pointers.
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
    // The innermost udelay has ended, so later timer reads go to the one around it or to none.
    if (!udelays_.empty() && udelays_.back() == i)
        udelays_.pop_back();
}

void Timeline::timerRead(uint32_t value, uint64_t count) {
    // Timer reads outside udelay leave no trace here, not even in the dropped count.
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
    // After a write this is what the chip model holds, which may differ from the value written; it
    // feeds the register's counter event.
    e.after = ctx_ && r.access.dir == chip::Dir::Write ? ctx_->chip().value(r.access.addr)
                                                       : r.access.value;
    e.cycle = r.cycle;
    // Only the address of the name is kept, so the string must live until write has run.
    e.name = &r.function;
    entries_.push_back(e);
}

void Timeline::access(const BusRecord &r) {
    if (!chip::isTimerRead(r.access)) {
        addAccess(r);
        return;
    }
    // Only a timer read ends a polling pass.
    pass_.access(r.access);
    timerRead(r.access.value, 1);
}

void Timeline::repeatedAccess(const BusRecord &r, uint64_t count, uint64_t stride) {
    if (chip::isTimerRead(r.access)) {
        // A run of timer reads becomes one update with its count, not count entries.
        timerRead(r.access.value, count);
        return;
    }
    BusRecord one{r.cycle, r.pc, r.access, r.function};
    for (uint64_t i = 0; i < count; ++i) {
        // Spreads the accesses over time: cycle 100, count 3 and stride 8 give 100, 108 and 116.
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
    static constexpr char COMMON[] = ",\"pid\":1,\"tid\":1,\"ts\":";

    // The functions of the calls, each with the text of its lines; and the shown names that more
    // than one function has: their calls carry the address, which tells the functions apart.
    std::vector<FunctionText> functions;
    const auto addFunction = [&](const FunctionKey &k) {
        functions.push_back(FunctionText{functionName(k.name, k.addr), k.addr, {}, {}});
    };
    NameCache<FunctionKey, decltype(addFunction)> functionIndex(addFunction);
    std::vector<uint32_t> functionOf(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].kind == Entry::Kind::Call)
            functionOf[i] =
                static_cast<uint32_t>(functionIndex.find({entries_[i].name, entries_[i].addr}));
    {
        std::unordered_map<std::string, uint32_t> firstAddr;
        std::unordered_set<std::string> shared;
        for (const FunctionText &f : functions) {
            const auto found = firstAddr.emplace(f.shown, f.addr);
            if (!found.second && found.first->second != f.addr)
                shared.insert(f.shown);
        }
        for (FunctionText &f : functions) {
            f.head = ",\n{\"name\":" + json(f.shown) + ",\"cat\":\"call\",\"ph\":\"";
            f.args = shared.count(f.shown)
                         ? ",\"args\":{\"address\":\"" + chip::hex(f.addr) + "\"}}"
                         : std::string("}");
        }
    }
    // The registers of the accesses and the functions making them, as JSON strings.
    std::vector<std::string> registers;
    const auto addRegister = [&](const RegisterKey &k) {
        registers.push_back(json(chip::registerNameOrAddress(k.addr)));
    };
    NameCache<RegisterKey, decltype(addRegister)> registerIndex(addRegister);
    std::vector<std::string> makers;
    const auto addMaker = [&](const NameKey &k) {
        makers.push_back(json(k.name ? boundedName(*k.name) : std::string()));
    };
    NameCache<NameKey, decltype(addMaker)> makerIndex(addMaker);

    // The most bytes of a line beside its names.
    constexpr size_t LINE = 320 + 6 * Text::TIME + 6 * Text::NUMBER;
    Text text(entries_.size() * 160 + 1024);
    text.room(LINE + 2 * processName_.size() * 6);
    text.put("{\"traceEvents\":[\n");
    text.put("{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":1,\"tid\":1,\"args\":{\"name\":");
    text.put(json(processName_));
    text.put("}},\n");
    text.put("{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":1,\"args\":{\"name\":");
    text.put(json(THREAD_NAME));
    text.put("}}");

    // A call is a "B" and an "E" event of one name and args (the address, where the name is
    // shared, or none), and after the "B" an instant of that name with the call's figures.
    const auto callEnd = [&](const Entry &e, const FunctionText &f) {
        text.room(LINE + f.head.size() + f.args.size());
        text.put(f.head);
        text.put("E\"");
        text.put(COMMON);
        text.time(time, time.time(e.end));
        text.put(f.args);
    };
    const auto callBegin = [&](const Entry &e, const FunctionText &f, TimeBase::Time start) {
        text.room(LINE + 2 * f.head.size() + f.args.size());
        const size_t from = text.size();
        text.put(f.head);
        text.put("B\"");
        text.put(COMMON);
        text.time(time, start);
        const size_t ts = text.size();
        text.put(f.args);
        text.put(f.head);
        text.put("i\",\"s\":\"t\"");
        text.put(COMMON);
        // The same time again.
        const size_t tsAt = from + f.head.size() + 2 + sizeof COMMON - 1;
        text.put(text.data() + tsAt, ts - tsAt);
        text.put(",\"args\":{\"address\":\"");
        text.hex(e.addr);
        text.put("\",\"cycle\":");
        text.decimal(e.cycle);
        text.put(",\"cycles\":");
        text.decimal(e.end - e.cycle);
        if (e.udelay) {
            const uint32_t waited = e.timerReads ? e.lastTick - e.firstTick : 0;
            text.put(",\"us\":");
            text.decimal(e.value);
            text.put(",\"ticks_needed\":");
            text.decimal(e.ticksNeeded);
            text.put(",\"ticks_waited\":");
            text.decimal(waited);
        }
        text.put("}}");
    };
    std::vector<size_t> open;
    uint64_t bytes = 0;
    size_t written = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry &e = entries_[i];
        const size_t lineStart = text.size();
        while (!open.empty() && entries_[open.back()].end <= e.cycle) {
            callEnd(entries_[open.back()], functions[functionOf[open.back()]]);
            open.pop_back();
        }
        const size_t ends = text.size();
        const TimeBase::Time start = time.time(e.cycle);
        if (e.kind == Entry::Kind::Call) {
            callBegin(e, functions[functionOf[i]], start);
        } else {
            const std::string &reg = registers[registerIndex.find({e.addr})];
            const std::string &maker = makers[makerIndex.find({e.name})];
            const bool write = e.dir == chip::Dir::Write;
            text.room(LINE + 2 * reg.size() + maker.size());
            text.put(",\n{\"name\":");
            text.put(reg);
            text.put(",\"cat\":\"bus\",\"ph\":\"i\",\"s\":\"t\"");
            text.put(COMMON);
            const size_t tsAt = text.size();
            text.time(time, start);
            const size_t tsEnd = text.size();
            text.put(",\"args\":{\"address\":\"");
            text.hex(e.addr);
            text.put("\",\"value\":\"");
            text.hex(e.value);
            if (write)
                text.put("\",\"direction\":\"write\",\"function\":");
            else
                text.put("\",\"direction\":\"read\",\"function\":");
            text.put(maker);
            text.put(",\"cycle\":");
            text.decimal(e.cycle);
            text.put("}}");
            if (write) {
                text.put(",\n{\"name\":");
                text.put(reg);
                text.put(",\"cat\":\"register\",\"ph\":\"C\"");
                text.put(COMMON);
                text.put(text.data() + tsAt, tsEnd - tsAt);
                text.put(",\"args\":{\"value\":");
                text.decimal(e.after);
                text.put("}}");
            }
        }
        const size_t lineSize = text.size() - lineStart;
        if (bytes + lineSize > bounds_.bytes) {
            // The calls that ended before it still end.
            text.cut(ends);
            break;
        }
        bytes += lineSize;
        ++written;
        if (e.kind == Entry::Kind::Call)
            open.push_back(i);
    }
    // The calls still open end, also past the bound on bytes (a line each).
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        callEnd(entries_[*it], functions[functionOf[*it]]);
    unwritten_ = entries_.size() - written;
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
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

// With 10 entries and 3 unwritten, the first one left out is entry 7.
uint64_t Timeline::firstLeftOut() const {
    // The events left out for the bytes come before any left out for their number.
    return unwritten_ != 0 ? entries_[entries_.size() - unwritten_].cycle : firstDropped_;
}

std::string Timeline::cutNote() const {
    if (dropped() == 0)
        return std::string();
    // If both bounds were hit the note names the bytes, as that bound cut earlier in the run.
    const bool bytes = unwritten_ != 0;
    const uint64_t kept = entries_.size() - unwritten_;
    return "the timeline holds the run's first " + std::to_string(kept) + " events (at most " +
           (bytes ? std::to_string(bounds_.bytes) + " bytes of events"
                  : std::to_string(bounds_.events) + " events") +
           "); " + std::to_string(dropped()) + " more from cycle " +
           std::to_string(firstLeftOut()) + " on are left out";
}

} // namespace sim
