/*
 * Turns register writes into a waveform dump in two phases: while the run goes on, changes are
 * only collected in memory, and the text is produced at the end, when the clock that scales cycles
 * to time is known. A signal's index in the writer's list ties the parts together: it selects the
 * current value, marks each stored change and yields the identifier code in the output. The writer
 * needs started first, since it sizes and fills the values that access compares with, then the
 * accesses in cycle order, then ended.
 */
#include "outputs/vcd.h"

#include <cctype>
#include <cstdio>

#include "chip_model.h"
#include "chip_setup.h"
#include "core/sysclk.h"
#include "printable.h"
#include "register_map.h"
#include "text.h"

namespace sim {

namespace {

constexpr unsigned GPIO_LINES = 24;
constexpr unsigned DI_RESET_BIT = 10;
// Above this clock a nanosecond holds more than one cycle.
constexpr uint32_t NS_CLOCK_LIMIT = 1000;

// The identifier codes of a dump: printable ASCII from '!' on, in base 94.
std::string code(size_t index) {
    // Digits come out lowest first, and the do loop gives index 0 one digit: 0 is "!", 93 is "~",
    // and 94 becomes "!" followed by the double quote (digits 0, then 1). Distinct indexes get
    // distinct codes.
    std::string out;
    do {
        out += static_cast<char>('!' + index % 94);
        index /= 94;
    } while (index != 0);
    return out;
}

std::string binary(uint32_t v) {
    if (v == 0)
        return "0";
    // Leading zeros are dropped, so 5 gives "101"; a VCD reader extends a shorter vector with
    // zeros on the left.
    std::string out;
    for (int b = 31; b >= 0; --b)
        if (!out.empty() || (v >> b) & 1)
            out += ((v >> b) & 1) ? '1' : '0';
    return out;
}

// The format wants a one-bit value joined to its code ("1!"), but a space between a vector's
// digits and its code ("b101 !").
std::string valueText(const VcdSignal &s, uint32_t v, const std::string &id) {
    if (s.width() == 1)
        return std::string(1, v ? '1' : '0') + id;
    return "b" + binary(v) + " " + id;
}

bool validName(const std::string &name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])))
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

// Comment text as a dump may hold it: printable, and no word that begins a command (a name
// with "$end" in it would end the comment and go on as declarations of its own).
std::string commentText(const std::string &text) {
    std::string out;
    for (char c : chip::printableName(text)) {
        if (c == '$')
            out += "\\x24";
        else
            out += c;
    }
    return out;
}

} // namespace

// An undefined clock (0) is stored as 1, which keeps the division in at() from dividing by zero.
VcdTime::VcdTime(uint32_t clockMhz)
    : mhz_(clockMhz == 0 ? 1 : clockMhz), ps_(clockMhz > NS_CLOCK_LIMIT) {}

uint64_t VcdTime::at(uint64_t cycle) const {
    const uint64_t perUs = ps_ ? 1000000 : 1000;
    // Doubling both sides keeps the half unit exact in integers: cycle 3 at 16 MHz is 187.5 ns,
    // and (6000 + 16) / 32 gives 188. The product is taken in 128 bits because a large cycle count
    // times 2000000 can exceed 64.
    const unsigned __int128 twice = static_cast<unsigned __int128>(cycle) * perUs * 2;
    return static_cast<uint64_t>((twice + mhz_) / (2 * mhz_));
}

const std::vector<VcdSignal> &defaultVcdSignals() {
    static const std::vector<VcdSignal> all = [] {
        std::vector<VcdSignal> s;
        s.push_back({"gpio_out", chip::GPIO_OUT_ADDR, GPIO_LINES - 1, 0});
        // These overlap gpio_out and led on the same register, so one write may record changes for
        // several signals.
        for (unsigned line = 0; line < GPIO_LINES; ++line)
            s.push_back({"gpio_out_" + std::to_string(line), chip::GPIO_OUT_ADDR, line, line});
        s.push_back({"led", chip::GPIO_OUT_ADDR, 23, 16});
        const std::pair<const char *, uint32_t> plls[] = {{"ai_pll", chip::AI_PLL_ADDR},
                                                          {"vi_pll", chip::VI_PLL_ADDR},
                                                          {"usb_pll", chip::USB_PLL_ADDR}};
        for (const auto &[name, addr] : plls) {
            s.push_back({std::string(name) + "_bit31", addr, 31, 31});
            s.push_back({std::string(name) + "_bit30", addr, 30, 30});
        }
        s.push_back({"di_reset", chip::RESETS_ADDR, DI_RESET_BIT, DI_RESET_BIT});
        s.push_back({"block_reset", chip::RESETS_ADDR, 31, 0});
        return s;
    }();
    return all;
}

std::optional<VcdSignal> parseVcdSignal(const std::string &text, std::string &why) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
        why = "\"" + text + "\" is not NAME=ADDR[:HI[:LO]]";
        return std::nullopt;
    }
    VcdSignal s;
    s.name = text.substr(0, eq);
    if (!validName(s.name)) {
        why = "\"" + text + "\": the name must be letters, digits and '_', not a digit first";
        return std::nullopt;
    }
    std::vector<std::string> parts;
    for (size_t at = eq + 1;;) {
        const size_t colon = text.find(':', at);
        // Without a further colon the length is npos, which makes substr take the rest of the
        // text.
        parts.push_back(text.substr(at, colon == std::string::npos ? colon : colon - at));
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    std::vector<uint32_t> numbers;
    for (const std::string &p : parts) {
        std::optional<uint32_t> n = chip::parseNumber(p);
        // The count is tested inside the loop, yet it can't be missed: parts holds at least one
        // element, so numbers[0] below exists too.
        if (!n || parts.size() > 3) {
            why = "\"" + text + "\" is not NAME=ADDR[:HI[:LO]] (numbers decimal or 0x hex)";
            return std::nullopt;
        }
        numbers.push_back(*n);
    }
    s.addr = numbers[0];
    const chip::RegisterInfo *r = chip::findRegister(s.addr);
    if (!r) {
        why = "\"" + text + "\": " + chip::hex(s.addr) + " is not a register of the chip model";
        return std::nullopt;
    }
    // An address alone selects the whole register, ADDR:5 gives bits 5..5, and ADDR:7:4 gives bits
    // 7..4.
    const uint32_t hi = numbers.size() > 1 ? numbers[1] : r->width - 1u;
    const uint32_t lo = numbers.size() > 2 ? numbers[2] : numbers.size() > 1 ? hi : 0;
    // VcdSignal's shifts and its unsigned width rely on this check: lo above hi would wrap the
    // width around.
    if (hi >= r->width || lo > hi) {
        why = "\"" + text + "\": bits " + std::to_string(hi) + ".." + std::to_string(lo) +
              " are not a field of the " + std::to_string(r->width) + "-bit register " +
              chip::hex(s.addr) + " (" + r->name + "): HI below " + std::to_string(r->width) +
              ", LO at most HI";
        return std::nullopt;
    }
    s.hi = hi;
    s.lo = lo;
    return s;
}

VcdWriter::VcdWriter(std::ostream &out, std::vector<VcdSignal> signals, size_t maxChanges)
    : out_(out), signals_(std::move(signals)), maxChanges_(maxChanges) {
    // Several signals can watch one register, so an address maps to a list of indexes. They are
    // read from signals_, as the parameter has been moved from.
    for (size_t i = 0; i < signals_.size(); ++i)
        byRegister_[signals_[i].addr].push_back(static_cast<uint32_t>(i));
}

void VcdWriter::started(RunContext &ctx) {
    initial_.clear();
    // The starting values are kept apart from current_, which moves on with the writes, because
    // ended prints them only after the run.
    for (const VcdSignal &s : signals_)
        initial_.push_back(s.of(ctx.chip().value(s.addr)));
    current_ = initial_;
}

void VcdWriter::access(const BusRecord &r) {
    if (r.access.dir != chip::Dir::Write)
        return;
    auto it = byRegister_.find(r.access.addr);
    if (it == byRegister_.end())
        return;
    for (uint32_t i : it->second) {
        const uint32_t v = signals_[i].of(r.access.value);
        // A write that leaves this signal's bits alone stores nothing and takes no room from the
        // bound, even if it changes other bits of the register.
        if (v == current_[i])
            continue;
        // changes_ never shrinks, so once full it stays full, and what is kept is an unbroken
        // beginning of the run's changes.
        if (changes_.size() >= maxChanges_) {
            if (dropped_++ == 0)
                firstDropped_ = r.cycle;
            continue;
        }
        current_[i] = v;
        changes_.push_back(Change{r.cycle, i, v});
    }
}

void VcdWriter::ended(RunContext &ctx, const Verdict &v) {
    // This one clock scales all cycles, including those before a clock change during the run.
    const uint32_t clock = ctx.clockMhz();
    const VcdTime time(clock);

    out_ << "$version bootsim $end\n$comment\n";
    if (clock != 0) {
        char period[32];
        std::snprintf(period, sizeof period, "%.3f ns", 1000.0 / static_cast<double>(clock));
        out_ << "  system clock " << clock << " MHz from "
             << commentText(describeSystemClock(ctx.chip())) << ": one cycle is " << period << "\n";
    } else {
        out_ << "  system clock undefined: " << commentText(describeSystemClock(ctx.chip()))
             << "; times are cycles at 1 MHz, one microsecond each\n";
    }
    out_ << "  " << ctx.cycles() << " cycles; " << commentText(v.text) << "\n";
    if (dropped_ != 0)
        out_ << "  " << dropped_ << " value changes from cycle " << firstDropped_
             << " on are left out: a dump holds at most " << maxChanges_ << "\n";
    out_ << "$end\n$timescale " << time.unit() << " $end\n$scope module chip $end\n";
    // The codes follow from the index alone, so these declarations, the initial values and the
    // changes below agree without a stored table.
    for (size_t i = 0; i < signals_.size(); ++i) {
        const VcdSignal &s = signals_[i];
        out_ << "$var wire " << s.width() << ' ' << code(i) << ' ' << s.name;
        if (s.width() > 1)
            out_ << " [" << s.hi << ':' << s.lo << ']';
        out_ << " $end\n";
    }
    out_ << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (size_t i = 0; i < signals_.size(); ++i)
        out_ << valueText(signals_[i], initial_[i], code(i)) << '\n';
    out_ << "$end\n";
    // Time 0 already has its "#0" line above, so a change that rounds to 0 gets no second one.
    uint64_t last = 0;
    for (const Change &c : changes_) {
        const uint64_t t = time.at(c.cycle);
        // Different cycles can round to the same time; their values then share one timestamp, in
        // the order they were recorded.
        if (t != last)
            out_ << '#' << t << '\n';
        last = t;
        out_ << valueText(signals_[c.signal], c.value, code(c.signal)) << '\n';
    }
    // The closing timestamp lets a viewer show the last values up to the end of the run; it is
    // left out if the last change already falls on that time.
    const uint64_t end = time.at(ctx.cycles());
    if (end != last)
        out_ << '#' << end << '\n';
}

std::string VcdWriter::cutNote() const {
    // An empty note means that nothing was left out.
    if (dropped_ == 0)
        return std::string();
    return "the dump holds the run's first " + std::to_string(maxChanges_) + " value changes; " +
           std::to_string(dropped_) + " more from cycle " + std::to_string(firstDropped_) +
           " on are left out";
}

} // namespace sim
