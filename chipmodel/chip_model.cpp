/*
 * Answers register reads and takes writes from one sparse map of values, where an address that was
 * never stored reads 0. An access is checked against the register map, then served, then recorded,
 * so the observer is called once the model's state already reflects it. A failed check only adds
 * to the errors; the access goes on regardless. A read tries its sources in turn: scripted values,
 * the timer, the override, the stored value. The presets write to the same map, so a later one
 * replaces what an earlier one left in the same register.
 */
#include "chip_model.h"

#include "register_map.h"
#include "text.h"

namespace chip {

namespace {

constexpr uint32_t PLL_STARTED = 0xC0000000;

} // namespace

void ChipModel::check(uint8_t width, uint32_t addr, Dir dir) {
    const RegisterInfo *r = findRegister(addr);
    if (r == nullptr || r->width != width)
        refuse(width, addr, dir, r);
}

void ChipModel::refuse(uint8_t width, uint32_t addr, Dir dir, const RegisterInfo *r) {
    const char *what = dir == Dir::Read ? "read" : "write";
    if (r == nullptr) {
        errors_.push_back(std::string(width == 16 ? "16" : "32") + "-bit " + what + " of " +
                          hex(addr) + ": outside the register map");
    } else {
        errors_.push_back(std::to_string(width) + "-bit " + what + " of " + hex(addr) + " (" +
                          r->name + "): the register is " + std::to_string(r->width) +
                          " bits wide");
    }
}

void ChipModel::record(const Access &a) {
    ++accessCount_;
    if (recording_)
        trace_.push_back(a);
    if (observer_)
        observer_(a);
}

// The read is counted after its value is worked out, so the first one returns the start itself:
// start 100 and step 4 give 100, 104, 108. The sum is cut to 32 bits, so the timer wraps from
// 0xFFFFFFFF to 0.
uint32_t ChipModel::timerValue() {
    uint64_t ticks = timerSource_ ? timerSource_() : timerReads_ * timerStep_;
    ++timerReads_;
    return static_cast<uint32_t>(timerStart_ + ticks);
}

uint32_t ChipModel::read(uint8_t width, uint32_t addr) {
    check(width, addr, Dir::Read);
    uint32_t v;
    auto s = scripted_.find(addr);
    // A used-up queue stays in the map, so finding one is not enough: it must also hold a value.
    if (s != scripted_.end() && !s->second.empty()) {
        v = s->second.front();
        s->second.pop_front();
        // Scripted timer reads advance the count too: after two of them, with start 0 and step 1,
        // the next read gives 2.
        if (addr == TIMER_ADDR)
            ++timerReads_;
    } else if (addr == TIMER_ADDR) {
        v = timerValue();
    } else if (!(readOverride_ && readOverride_(addr, v))) {
        v = value(addr);
    }
    if (width == 16)
        v &= 0xFFFF;
    record(Access{Dir::Read, width, addr, v});
    return v;
}

void ChipModel::repeatRead(uint8_t width, uint32_t addr, uint32_t value, uint64_t count) {
    if (count == 0)
        return;
    // One check stands for the whole batch, so a wrong access leaves one error however large count
    // is.
    check(width, addr, Dir::Read);
    const Access a{Dir::Read, width, addr, width == 16 ? value & 0xFFFF : value};
    if (recording_)
        trace_.insert(trace_.end(), count, a);
    accessCount_ += count;
    if (addr == TIMER_ADDR)
        timerReads_ += count;
}

void ChipModel::write(uint8_t width, uint32_t addr, uint32_t v) {
    check(width, addr, Dir::Write);
    if (width == 16)
        v &= 0xFFFF;
    // Scripted reads still waiting are kept, and are returned before this value.
    values_[addr] = v;
    record(Access{Dir::Write, width, addr, v});
}

void ChipModel::preset(uint32_t addr, uint32_t v) {
    values_[addr] = v;
}

uint32_t ChipModel::value(uint32_t addr) const {
    auto it = values_.find(addr);
    return it == values_.end() ? 0 : it->second;
}

// Walks both maps side by side in one pass, relying on their sorted keys. An address missing from
// one side counts as 0 there: {A: 0, B: 5} against {B: 7} gives only B.
std::vector<uint32_t> ChipModel::valueDifferences(const State &s) const {
    std::vector<uint32_t> differ;
    auto a = values_.begin(), b = s.values.begin();
    while (a != values_.end() || b != s.values.end()) {
        if (b == s.values.end() || (a != values_.end() && a->first < b->first)) {
            if (a->second != 0)
                differ.push_back(a->first);
            ++a;
        } else if (a == values_.end() || b->first < a->first) {
            if (b->second != 0)
                differ.push_back(b->first);
            ++b;
        } else {
            if (a->second != b->second)
                differ.push_back(a->first);
            ++a;
            ++b;
        }
    }
    return differ;
}

uint32_t ChipModel::peek(uint32_t addr) const {
    auto s = scripted_.find(addr);
    if (s != scripted_.end() && !s->second.empty())
        return s->second.front();
    if (addr == TIMER_ADDR) {
        uint64_t ticks = timerSource_ ? timerSource_() : timerReads_ * timerStep_;
        return static_cast<uint32_t>(timerStart_ + ticks);
    }
    return value(addr);
}

void ChipModel::script(uint32_t addr, std::vector<uint32_t> values) {
    auto &q = scripted_[addr];
    q.insert(q.end(), values.begin(), values.end());
}

// Order matters between presets of one register: strap-162 only adds its bit, so after divider1-8
// the strap register holds 0x3, while divider1-8 applied last leaves 0x1.
const std::vector<Preset> &presets() {
    static const std::vector<Preset> all = {
        {"plls-started", "AI and VI PLL already started (ACR 0x1D0 and 0x1C8 read 0xC0000000)",
         [](ChipModel &m) {
             m.preset(AI_PLL_ADDR, PLL_STARTED);
             m.preset(VI_PLL_ADDR, PLL_STARTED);
         }},
        {"strap-162", "clock strap 162 MHz (bit 1 of ACR 0x190 set)",
         [](ChipModel &m) { m.preset(CLK_STRAP_ADDR, m.value(CLK_STRAP_ADDR) | 0x2); }},
        {"divider-0", "clock dividers 0 (ACR 0x190, 0x1B0 and 0x1B4 read 0)",
         [](ChipModel &m) {
             m.preset(CLK_STRAP_ADDR, 0);
             m.preset(CLK_DIV0_ADDR, 0);
             m.preset(CLK_DIV1_ADDR, 0);
         }},
        {"divider1-8", "divider 8 from ACR 0x1B4 (bit 0 of ACR 0x190 set)",
         [](ChipModel &m) {
             m.preset(CLK_STRAP_ADDR, 0x1);
             m.preset(CLK_DIV1_ADDR, 8);
         }},
    };
    return all;
}

bool applyPreset(ChipModel &model, const std::string &name) {
    for (const Preset &p : presets()) {
        if (name == p.name) {
            p.apply(model);
            return true;
        }
    }
    return false;
}

void applyDefaults(ChipModel &model) {
    model.setChipId(DEFAULT_CHIP_ID);
    // The divider field starts at bit 18, so the register reads 0x600000.
    model.preset(CLK_DIV0_ADDR, 24u << 18);
}

} // namespace chip
