#include "faults/report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "image/memory_map.h"
#include "json.h"
#include "printable.h"
#include "register_map.h"
#include "text.h"

namespace sim::faults {

namespace {

using chip::hex;

// The most functions and call sites the summary lists.
constexpr size_t TOP_LINES = 10;

// A whole of 0 gives "0.0%" instead of a division by zero; 1 of 8 gives "12.5%".
std::string percent(uint64_t part, uint64_t whole) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%", whole ? 100.0 * part / whole : 0.0);
    return buf;
}

} // namespace

// The length of out decides the comma: an object holding just its opening brace gets none. A
// nested object therefore needs a string of its own, begun with "{".
void field(std::string &out, const char *name) {
    if (out.size() > 1)
        out += ',';
    out += '"';
    out += name;
    out += "\":";
}

void stringField(std::string &out, const char *name, const std::string &value) {
    field(out, name);
    chip::appendJsonString(out, chip::printableName(value));
}

void numberField(std::string &out, const char *name, uint64_t value) {
    field(out, name);
    out += std::to_string(value);
}

// Segments are laid down by load address and bytes outside on-chip memory are dropped. Where
// segments overlap the later one wins, and memory no segment fills stays 0.
RecordWriter::RecordWriter(const ElfImage &image, const Golden &golden, const LineTable &lines)
    : golden_(golden), lines_(lines), symbols_(image.symbols), code_(ONCHIP_SIZE, 0) {
    for (const Segment &seg : image.segments)
        for (size_t i = 0; i < seg.bytes.size(); ++i)
            if (inOnChip(seg.paddr + static_cast<uint32_t>(i)))
                code_[seg.paddr + i - ONCHIP_BASE] = seg.bytes[i];
}

// An instruction that would run past the end of the copied memory gives "?", as there are no bytes
// to decode.
std::string RecordWriter::original(const Site &s) const {
    const uint32_t offset = s.pc - ONCHIP_BASE;
    if (offset + s.size > code_.size())
        return "?";
    return disassembler_.decode(s.pc, &code_[offset], s.size, s.thumb).text;
}

bool RecordWriter::code(const Site &s, uint8_t (&bytes)[4]) const {
    const uint32_t offset = s.pc - ONCHIP_BASE;
    if (offset + s.size > code_.size())
        return false;
    std::copy(&code_[offset], &code_[offset] + s.size, bytes);
    return true;
}

std::string RecordWriter::decode(const Site &s, const uint8_t *bytes) const {
    return disassembler_.decode(s.pc, bytes, s.size, s.thumb).text;
}

std::string RecordWriter::faulted(const Fault &f) const {
    const Site &s = golden_.sites()[f.site];
    return f.model.traits().faulted(*this, s, f);
}

std::string RecordWriter::record(const Fault &f, const FaultResult &r) const {
    std::string out = "{";
    numberField(out, "id", f.id);
    faultFields(out, f);
    resultFields(out, r);
    const Outcome o = r.classification.outcome;
    if (o == Outcome::Security || o == Outcome::Hijack || o == Outcome::Corrupt)
        why(out, r);
    out += "}\n";
    return out;
}

std::string RecordWriter::line(const Fault &f) const {
    return lines_.describe(golden_.sites()[f.site].pc);
}

std::string RecordWriter::site(const Fault &f) const {
    return lines_.describeSite(golden_.sites()[f.site].pc);
}

std::string RecordWriter::function(const Fault &f) const {
    return symbols_.location(golden_.sites()[f.site].pc);
}

void RecordWriter::faultFields(std::string &out, const Fault &f) const {
    const Site &s = golden_.sites()[f.site];
    stringField(out, "model", f.model.name());
    if (f.permanent) {
        field(out, "permanent");
        out += "true";
    }
    stringField(out, "address", hex(s.pc));
    stringField(out, "function", symbols_.location(s.pc));
    stringField(out, "line", lines_.describe(s.pc));
    stringField(out, "site", lines_.describeSite(s.pc));
    numberField(out, "execution", s.execution);
    numberField(out, "executions", golden_.executions(s.pc));
    numberField(out, "cycle", s.cycle);
    stringField(out, "instruction", original(s));
    stringField(out, "faulted", faulted(f));
    f.model.traits().fields(out, golden_, s, f);
}

void RecordWriter::resultFields(std::string &out, const FaultResult &r) const {
    stringField(out, "outcome", outcomeName(r.classification.outcome));
    field(out, "registers");
    out += '[';
    for (size_t i = 0; i < r.classification.registers.size(); ++i) {
        const RegisterDifference &d = r.classification.registers[i];
        std::string item = "{";
        stringField(item, "register", chip::registerNameOrAddress(d.addr));
        stringField(item, "address", hex(d.addr));
        stringField(item, "golden", hex(d.golden));
        stringField(item, "faulted", hex(d.faulted));
        out += (i ? "," : "") + item + "}";
    }
    out += ']';
    field(out, "waits");
    out += '[';
    for (size_t i = 0; i < r.classification.shortWaits.size(); ++i) {
        const ShortWait &w = r.classification.shortWaits[i];
        std::string item = "{";
        stringField(item, "caller", symbols_.location(w.caller));
        numberField(item, "call", w.occurrence);
        numberField(item, "required", w.requiredTicks);
        numberField(item, "golden", w.goldenTicks);
        numberField(item, "faulted", w.faultedTicks);
        out += (i ? "," : "") + item + "}";
    }
    out += ']';
    numberField(out, "cycles", r.end.cycles);
    stringField(out, "verdict", r.end.verdict.text);
}

void RecordWriter::why(std::string &out, const FaultResult &r) const {
    const std::vector<BringUpStep> &steps = golden_.steps();
    auto names = [&](const char *name, const std::vector<size_t> &which) {
        std::string list = "[";
        for (size_t k : which) {
            if (list.size() > 1)
                list += ',';
            chip::appendJsonString(list, chip::printableName(steps[k].name));
        }
        std::string item = name;
        return "\"" + item + "\":" + list + "]";
    };
    field(out, "why");
    out += "{" + names("notRun", r.why.notRun) + "," + names("inPart", r.why.inPart);
    std::string handOff = "null";
    if (r.end.verdict.kind == Verdict::Kind::HandOff) {
        handOff = "{";
        numberField(handOff, "cycle", r.end.cycles);
        numberField(handOff, "golden", golden_.result().cycles);
        handOff += "}";
    }
    out += ",\"handOff\":" + handOff;
    std::string offPath = "null";
    if (r.why.offPath) {
        offPath = "{";
        stringField(offPath, "address", hex(*r.why.offPath));
        stringField(offPath, "function", symbols_.location(*r.why.offPath));
        offPath += "}";
    }
    out += ",\"offPath\":" + offPath + "}";
}

std::string functionOfLocation(const std::string &location) {
    const size_t plus = location.rfind("+0x");
    return plus == std::string::npos || plus == 0 ? location : location.substr(0, plus);
}

void Tally::add(size_t model, const std::string *file, uint32_t line, bool outside, Outcome outcome,
                bool early, uint64_t cycles, const std::string &function) {
    if (byModel.size() <= model)
        byModel.resize(model + 1, Counts{});
    const size_t o = static_cast<size_t>(outcome);
    ++byModel[model][o];
    ++total[o];
    if (file) {
        ++byLine[{*file, line}][o];
        ++byFunctionSite[{function, *file + ":" + std::to_string(line)}][o];
        if (outside)
            outsideFiles.insert(*file);
    }
    ++runs;
    endedEarly += early;
    executed += cycles;
}

CampaignFacts campaignFacts(const Golden &g, const Plan &p, const std::string &sitesIn,
                            std::vector<std::string> outsideFiles) {
    CampaignFacts f;
    f.golden.cycles = g.result().cycles;
    f.golden.verdict = g.result().verdict.text;
    f.golden.waits = g.end().waits.size();
    f.golden.sites = g.sites().size();
    f.golden.sitesIn = sitesIn;
    f.golden.foldedExecutions = g.folding().executions;
    f.golden.foldedPasses = g.folding().passes;
    f.golden.foldedLoops = g.folding().loops;
    f.golden.outsideFiles = std::move(outsideFiles);
    if (g.failClosed()) {
        f.golden.failClosed = g.failClosed()->name;
        f.golden.failClosedAddr = g.failClosed()->addr;
    }
    for (const ModelSpec &m : p.models())
        f.models.push_back(m.name());
    f.permanent = p.permanent();
    f.runs = p.size();
    f.rows = f.models;
    return f;
}

CampaignFacts campaignFacts(const CampaignHeader &h) {
    CampaignFacts f;
    f.golden = h.golden;
    std::stringstream list(h.models);
    for (std::string m; std::getline(list, m, ',');)
        f.models.push_back(m);
    f.permanent = h.permanent;
    f.runs = h.runs;
    f.order = h.order;
    f.window = h.window;
    if (h.order == 2) {
        std::stringstream seconds(h.secondModels);
        for (std::string m; std::getline(seconds, m, ',');)
            f.secondModels.push_back(m);
        for (const std::string &a : f.models)
            for (const std::string &b : f.secondModels)
                f.rows.push_back(a + "+" + b);
    } else {
        f.rows = f.models;
    }
    return f;
}

std::string formatSummary(const SummaryContext &c, const Tally &t) {
    const GoldenFacts &g = c.facts.golden;
    std::string s = "--- bootsim faults ---\n";
    auto line = [&s](const char *label, const std::string &text) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%-15s", label);
        s += buf + text + "\n";
    };
    line("image", c.image);
    line("golden run", std::to_string(g.cycles) + " cycles, " + g.verdict);
    line("waits", std::to_string(g.waits) + " udelay calls returned");
    std::string sites = std::to_string(g.sites) + " executed instructions";
    if (!g.sitesIn.empty())
        sites += " in " + g.sitesIn;
    line("sites", sites);
    if (g.foldedPasses != 0)
        line("folded", std::to_string(g.foldedExecutions) + " executions in " +
                           std::to_string(g.foldedPasses) + " passes of " +
                           std::to_string(g.foldedLoops) +
                           " polling loops, stood in for by each loop's first, second and last "
                           "passes (--all-passes faults them all)");
    std::string models;
    for (const std::string &m : c.facts.models)
        models += (models.empty() ? "" : ", ") + m;
    if (c.facts.permanent)
        models += " (" + instructionWordModels() + " permanent)";
    line("models", models);
    if (c.facts.order == 2) {
        std::string seconds;
        for (const std::string &m : c.facts.secondModels)
            seconds += (seconds.empty() ? "" : ", ") + m;
        line("pairs", "a first fault of the models above, then a second of " + seconds +
                          " at a later site, " +
                          (c.facts.window ? "within " + std::to_string(*c.facts.window) +
                                                " cycles of the first"
                                          : "up to the hand-off"));
    }
    if (!g.failClosed.empty())
        line("fail-closed",
             g.failClosed + " at " + hex(g.failClosedAddr) + ": a run that reaches it is detected");
    line("budget", "a faulted run hangs after " + std::to_string(hangBudget(g.cycles)) +
                       " cycles (the golden run's twice, and " + std::to_string(HANG_MARGIN) + ")");
    if (c.run)
        line("checkpoints", std::to_string(c.run->checkpoints) + ", " +
                                std::to_string((c.run->checkpointBytes + 1023) / 1024) + " KiB");
    std::string runs = std::to_string(t.runs) + " of " + std::to_string(c.facts.runs);
    if (c.shard.count > 1)
        runs += ", shard " + std::to_string(c.shard.index) + "/" + std::to_string(c.shard.count) +
                (c.first == c.end ? std::string(" (no runs)")
                                  : " (ids " + std::to_string(c.first) + " to " +
                                        std::to_string(c.end - 1) + ")");
    if (c.resumed != 0)
        runs += ", " + std::to_string(c.resumed) + " of them from the records resumed";
    if (c.interrupted)
        runs += ", interrupted";
    line("runs", runs);
    if (!c.uncounted.empty()) {
        std::vector<Outcome> kept;
        for (Outcome o : ALL_OUTCOMES)
            if (std::find(c.uncounted.begin(), c.uncounted.end(), o) == c.uncounted.end())
                kept.push_back(o);
        std::string names;
        for (Outcome o : kept)
            names += (names.empty() ? "" : ", ") + std::string(outcomeName(o));
        line("kept", "the records of " + names + " only: the other outcomes are not counted");
    }
    if (c.run && c.resumed == 0)
        line("ended early", std::to_string(t.endedEarly) + " (" + percent(t.endedEarly, t.runs) +
                                ") by the golden run's state at a checkpoint");
    else if (c.run)
        line("ended early", std::to_string(t.endedEarly) + " (" +
                                percent(t.endedEarly, t.runs - c.resumed) + ") of the " +
                                std::to_string(t.runs - c.resumed) +
                                " runs after those resumed, by the golden run's state at a "
                                "checkpoint");
    if (c.run && c.facts.order == 2) {
        const uint64_t run = t.runs - c.resumed - t.pruned;
        line("pruned", std::to_string(t.pruned) + " (" + percent(t.pruned, t.runs - c.resumed) +
                           ") stood in for by the second fault alone, the first's run having "
                           "met the golden run's whole state before it; " +
                           std::to_string(run) + " pairs run" +
                           (c.resumed != 0 ? " (of those after the records resumed)" : ""));
    }

    // Outcomes by model.
    s += "\n";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%-10s", "model");
    s += buf;
    // The detected column only where a run can be detected.
    std::vector<Outcome> columns;
    for (Outcome o : ALL_OUTCOMES)
        if (o != Outcome::Detected || !g.failClosed.empty())
            columns.push_back(o);
    for (Outcome o : columns) {
        std::snprintf(buf, sizeof buf, " %10s", outcomeName(o));
        s += buf;
    }
    s += "      total\n";
    auto row = [&](const std::string &name, const Tally::Counts &counts) {
        std::snprintf(buf, sizeof buf, "%-10s", name.c_str());
        s += buf;
        uint64_t total = 0;
        for (Outcome o : columns) {
            const uint64_t n = counts[static_cast<size_t>(o)];
            if (std::find(c.uncounted.begin(), c.uncounted.end(), o) != c.uncounted.end())
                std::snprintf(buf, sizeof buf, " %10s", "-");
            else
                std::snprintf(buf, sizeof buf, " %10llu", static_cast<unsigned long long>(n));
            s += buf;
            total += n;
        }
        std::snprintf(buf, sizeof buf, " %10llu\n", static_cast<unsigned long long>(total));
        s += buf;
    };
    for (size_t m = 0; m < c.facts.rows.size(); ++m)
        row(c.facts.rows[m], m < t.byModel.size() ? t.byModel[m] : Tally::Counts{});
    if (c.facts.rows.size() > 1)
        row("total", t.total);

    // The functions and call sites with the most security and hijack results.
    std::vector<std::pair<std::pair<std::string, std::string>, Tally::Counts>> ranked(
        t.byFunctionSite.begin(), t.byFunctionSite.end());
    const auto weight = [](const Tally::Counts &c) {
        return c[static_cast<size_t>(Outcome::Security)] + c[static_cast<size_t>(Outcome::Hijack)];
    };
    ranked.erase(std::remove_if(ranked.begin(), ranked.end(),
                                [&](const auto &l) { return weight(l.second) == 0; }),
                 ranked.end());
    std::stable_sort(ranked.begin(), ranked.end(), [&](const auto &a, const auto &b) {
        const Tally::Counts &ca = a.second, &cb = b.second;
        if (ca[static_cast<size_t>(Outcome::Security)] !=
            cb[static_cast<size_t>(Outcome::Security)])
            return ca[static_cast<size_t>(Outcome::Security)] >
                   cb[static_cast<size_t>(Outcome::Security)];
        return weight(ca) > weight(cb);
    });
    s += "\n";
    if (t.byLine.empty()) {
        s += "no source lines: the image has no line table (build it with -g)\n";
        return s;
    }
    if (ranked.empty()) {
        s += "no security or hijack results\n";
        return s;
    }
    s += "functions and call sites with the most security and hijack results:\n";
    for (size_t i = 0; i < ranked.size() && i < TOP_LINES; ++i) {
        const auto &l = ranked[i];
        std::snprintf(
            buf, sizeof buf, "  security %6llu  hijack %6llu  ",
            static_cast<unsigned long long>(l.second[static_cast<size_t>(Outcome::Security)]),
            static_cast<unsigned long long>(l.second[static_cast<size_t>(Outcome::Hijack)]));
        s += buf +
             (l.first.first.empty() ? l.first.second : l.first.first + " at " + l.first.second) +
             "\n";
    }
    return s;
}

size_t writeFaultMap(std::ostream &out, const Tally &t, Outcome o, const std::string &testName) {
    return writeFaultMap(out, t, std::vector<Outcome>{o}, testName);
}

size_t writeFaultMap(std::ostream &out, const Tally &t, const std::vector<Outcome> &outcomes,
                     const std::string &testName) {
    bool counted[OUTCOME_COUNT] = {};
    for (Outcome o : outcomes)
        counted[static_cast<size_t>(o)] = true;
    std::string name;
    for (char ch : testName)
        name += std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' ? ch : '_';
    out << "TN:" << name << "\n";
    const std::string *file = nullptr;
    size_t found = 0, hit = 0;
    auto close = [&]() {
        if (file)
            out << "LF:" << found << "\nLH:" << hit << "\nend_of_record\n";
    };
    for (const auto &l : t.byLine) {
        if (t.outsideFiles.count(l.first.first))
            continue;
        if (!file || *file != l.first.first) {
            close();
            file = &l.first.first;
            found = hit = 0;
            out << "SF:" << *file << "\n";
        }
        uint64_t n = 0;
        for (size_t k = 0; k < OUTCOME_COUNT; ++k)
            n += counted[k] ? l.second[k] : 0;
        out << "DA:" << l.first.second << "," << n << "\n";
        ++found;
        hit += n != 0;
    }
    close();
    return t.outsideFiles.size();
}

std::string outsideFilesWarning(const Tally &t) {
    if (t.outsideFiles.empty())
        return std::string();
    return "the fault map leaves out " + std::to_string(t.outsideFiles.size()) +
           " source file(s) outside the source tree, the first \"" + *t.outsideFiles.begin() + "\"";
}

} // namespace sim::faults
