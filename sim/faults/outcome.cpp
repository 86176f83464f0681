#include "faults/outcome.h"

#include <algorithm>

#include <sstream>

#include "register_map.h"

namespace sim::faults {

namespace {

const char *const NAMES[] = {"masked", "security", "corrupt", "short-wait",
                             "hijack", "crash",    "hang",    "refused"};

// Every register either run left, but the timer, whose value the cycles make.
std::vector<RegisterDifference> differences(const std::map<uint32_t, uint32_t> &golden,
                                            const std::map<uint32_t, uint32_t> &faulted) {
    std::vector<RegisterDifference> out;
    auto value = [](const std::map<uint32_t, uint32_t> &m, uint32_t addr) {
        auto it = m.find(addr);
        return it == m.end() ? 0u : it->second;
    };
    auto consider = [&](uint32_t addr) {
        if (addr == chip::TIMER_ADDR)
            return;
        const uint32_t g = value(golden, addr), f = value(faulted, addr);
        if (g != f)
            out.push_back(RegisterDifference{addr, g, f});
    };
    auto a = golden.begin(), b = faulted.begin();
    while (a != golden.end() || b != faulted.end()) {
        if (b == faulted.end() || (a != golden.end() && a->first < b->first)) {
            consider((a++)->first);
        } else if (a == golden.end() || b->first < a->first) {
            consider((b++)->first);
        } else {
            consider(a->first);
            ++a;
            ++b;
        }
    }
    return out;
}

// Waits by caller and occurrence: each of the golden run's that the faulted run waited less.
std::vector<ShortWait> shortWaits(const std::vector<Wait> &golden,
                                  const std::vector<Wait> &faulted) {
    std::map<std::pair<uint32_t, uint32_t>, uint64_t> seen; // (caller, occurrence) -> ticks
    std::map<uint32_t, uint32_t> occurrences;
    for (const Wait &w : faulted)
        seen[{w.caller, ++occurrences[w.caller]}] = w.waitedTicks;
    occurrences.clear();
    std::vector<ShortWait> out;
    for (const Wait &w : golden) {
        const uint32_t k = ++occurrences[w.caller];
        auto it = seen.find({w.caller, k});
        const uint64_t ticks = it == seen.end() ? 0 : it->second;
        if (ticks < w.waitedTicks)
            out.push_back(ShortWait{w.caller, k, w.requiredTicks, w.waitedTicks, ticks});
    }
    return out;
}

} // namespace

const char *outcomeName(Outcome o) {
    return NAMES[static_cast<size_t>(o)];
}

std::optional<Outcome> parseOutcome(const std::string &name) {
    for (Outcome o : ALL_OUTCOMES)
        if (name == outcomeName(o))
            return o;
    return std::nullopt;
}

std::optional<std::vector<Outcome>> parseOutcomes(const std::string &text, std::string &why) {
    std::vector<Outcome> out;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        std::optional<Outcome> o = parseOutcome(item);
        if (!o) {
            why = "\"" + item +
                  "\" is not an outcome (masked, security, corrupt, short-wait, hijack, crash, "
                  "hang, refused)";
            return std::nullopt;
        }
        out.push_back(*o);
    }
    if (out.empty() || text.back() == ',') {
        why = "\"" + text + "\": give one or more outcomes, by commas";
        return std::nullopt;
    }
    return out;
}

std::vector<Outcome> inOrder(const std::vector<Outcome> &outcomes) {
    std::vector<Outcome> out;
    for (Outcome o : ALL_OUTCOMES)
        if (std::find(outcomes.begin(), outcomes.end(), o) != outcomes.end())
            out.push_back(o);
    return out;
}

std::string outcomeList(const std::vector<Outcome> &outcomes) {
    std::string out;
    for (Outcome o : outcomes)
        out += (out.empty() ? "" : ",") + std::string(outcomeName(o));
    return out;
}

Classification classify(const RunEnd &golden, const RunEnd &faulted) {
    Classification c;
    const Verdict &v = faulted.verdict;
    switch (v.kind) {
    case Verdict::Kind::Budget:
    case Verdict::Kind::Sleep:
        c.outcome = Outcome::Hang;
        return c;
    case Verdict::Kind::StrayJump:
        c.outcome = Outcome::Hijack;
        return c;
    case Verdict::Kind::HandOff:
        if (!v.ok) {
            c.outcome = Outcome::Hijack;
            return c;
        }
        break;
    case Verdict::Kind::Exception:
        c.outcome = v.exception == Exception::PrefetchAbort ? Outcome::Hijack : Outcome::Crash;
        return c;
    default:
        c.outcome = Outcome::Crash;
        return c;
    }
    c.registers = differences(golden.values, faulted.values);
    c.shortWaits = shortWaits(golden.waits, faulted.waits);
    bool security = false;
    for (const RegisterDifference &d : c.registers)
        security = security || ((d.golden ^ d.faulted) & chip::securityMask(d.addr)) != 0;
    if (security)
        c.outcome = Outcome::Security;
    else if (faulted.refusals > golden.refusals)
        c.outcome = Outcome::Refused;
    else if (!c.registers.empty())
        c.outcome = Outcome::Corrupt;
    else if (!c.shortWaits.empty())
        c.outcome = Outcome::ShortWait;
    else
        c.outcome = Outcome::Masked;
    return c;
}

} // namespace sim::faults
