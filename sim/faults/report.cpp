#include "faults/report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "image/memory_map.h"
#include "json.h"
#include "printable.h"
#include "register_map.h"
#include "text.h"

namespace sim::faults {

namespace {

using chip::hex;

// The most source lines the summary lists.
constexpr size_t TOP_LINES = 10;

std::string percent(uint64_t part, uint64_t whole) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%", whole ? 100.0 * part / whole : 0.0);
    return buf;
}

} // namespace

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

RecordWriter::RecordWriter(const ElfImage &image, const Golden &golden, const LineTable &lines)
    : golden_(golden), lines_(lines), symbols_(image.symbols), code_(ONCHIP_SIZE, 0) {
    for (const Segment &seg : image.segments)
        for (size_t i = 0; i < seg.bytes.size(); ++i)
            if (inOnChip(seg.paddr + static_cast<uint32_t>(i)))
                code_[seg.paddr + i - ONCHIP_BASE] = seg.bytes[i];
}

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
    out += "}\n";
    return out;
}

std::string RecordWriter::line(const Fault &f) const {
    return lines_.describe(golden_.sites()[f.site].pc);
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

void Tally::add(size_t model, const std::string *file, uint32_t line, bool outside, Outcome outcome,
                bool early, uint64_t cycles) {
    if (byModel.size() <= model)
        byModel.resize(model + 1, Counts{});
    const size_t o = static_cast<size_t>(outcome);
    ++byModel[model][o];
    ++total[o];
    if (file) {
        ++byLine[{*file, line}][o];
        if (outside)
            outsideFiles.insert(*file);
    }
    ++runs;
    endedEarly += early;
    executed += cycles;
}

std::string formatSummary(const SummaryContext &c, const Tally &t) {
    const Golden &g = *c.golden;
    const Plan &p = *c.plan;
    std::string s = "--- bootsim faults ---\n";
    auto line = [&s](const char *label, const std::string &text) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%-15s", label);
        s += buf + text + "\n";
    };
    line("image", c.image);
    line("golden run", std::to_string(g.result().cycles) + " cycles, " + g.result().verdict.text);
    line("waits", std::to_string(g.end().waits.size()) + " udelay calls returned");
    std::string sites = std::to_string(g.sites().size()) + " executed instructions";
    if (!c.range.empty())
        sites += " in " + c.range;
    line("sites", sites);
    if (g.folding().passes != 0)
        line("folded", std::to_string(g.folding().executions) + " executions in " +
                           std::to_string(g.folding().passes) + " passes of " +
                           std::to_string(g.folding().loops) +
                           " polling loops, stood in for by each loop's first, second and last "
                           "passes (--all-passes faults them all)");
    std::string models;
    for (const ModelSpec &m : p.models())
        models += (models.empty() ? "" : ", ") + m.name();
    if (p.permanent())
        models += " (" + instructionWordModels() + " permanent)";
    line("models", models);
    if (c.pairs) {
        std::string seconds;
        for (const ModelSpec &m : c.pairs->seconds().models())
            seconds += (seconds.empty() ? "" : ", ") + m.name();
        line("pairs", "a first fault of the models above, then a second of " + seconds +
                          " at a later site, " +
                          (c.pairs->window() ? "within " + std::to_string(*c.pairs->window()) +
                                                   " cycles of the first"
                                             : "up to the hand-off"));
    }
    line("budget", "a faulted run hangs after " + std::to_string(g.hangBudget()) +
                       " cycles (the golden run's twice, and " + std::to_string(HANG_MARGIN) + ")");
    line("checkpoints", std::to_string(g.checkpoints().size()) + ", " +
                            std::to_string((g.checkpointBytes() + 1023) / 1024) + " KiB");
    const uint64_t planned = c.pairs ? c.pairs->size() : p.size();
    std::string runs = std::to_string(t.runs) + " of " + std::to_string(planned);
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
    if (c.resumed == 0)
        line("ended early", std::to_string(t.endedEarly) + " (" + percent(t.endedEarly, t.runs) +
                                ") by the golden run's state at a checkpoint");
    else
        line("ended early", std::to_string(t.endedEarly) + " (" +
                                percent(t.endedEarly, t.runs - c.resumed) + ") of the " +
                                std::to_string(t.runs - c.resumed) +
                                " runs after those resumed, by the golden run's state at a "
                                "checkpoint");
    if (c.pairs) {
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
    for (Outcome o : ALL_OUTCOMES) {
        std::snprintf(buf, sizeof buf, " %10s", outcomeName(o));
        s += buf;
    }
    s += "      total\n";
    auto row = [&](const std::string &name, const Tally::Counts &counts) {
        std::snprintf(buf, sizeof buf, "%-10s", name.c_str());
        s += buf;
        uint64_t total = 0;
        for (uint64_t n : counts) {
            std::snprintf(buf, sizeof buf, " %10llu", static_cast<unsigned long long>(n));
            s += buf;
            total += n;
        }
        std::snprintf(buf, sizeof buf, " %10llu\n", static_cast<unsigned long long>(total));
        s += buf;
    };
    std::vector<std::string> rows;
    if (c.pairs)
        rows = c.pairs->rowNames();
    else
        for (const ModelSpec &m : p.models())
            rows.push_back(m.name());
    for (size_t m = 0; m < rows.size(); ++m)
        row(rows[m], m < t.byModel.size() ? t.byModel[m] : Tally::Counts{});
    if (rows.size() > 1)
        row("total", t.total);

    // The lines with the most security and hijack results.
    std::vector<std::pair<std::pair<std::string, uint32_t>, Tally::Counts>> lines(t.byLine.begin(),
                                                                                  t.byLine.end());
    const auto weight = [](const Tally::Counts &c) {
        return c[static_cast<size_t>(Outcome::Security)] + c[static_cast<size_t>(Outcome::Hijack)];
    };
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const auto &l) { return weight(l.second) == 0; }),
                lines.end());
    std::stable_sort(lines.begin(), lines.end(), [&](const auto &a, const auto &b) {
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
    if (lines.empty()) {
        s += "no security or hijack results\n";
        return s;
    }
    s += "source lines with the most security and hijack results:\n";
    for (size_t i = 0; i < lines.size() && i < TOP_LINES; ++i) {
        const auto &l = lines[i];
        std::snprintf(
            buf, sizeof buf, "  security %6llu  hijack %6llu  ",
            static_cast<unsigned long long>(l.second[static_cast<size_t>(Outcome::Security)]),
            static_cast<unsigned long long>(l.second[static_cast<size_t>(Outcome::Hijack)]));
        s += buf + l.first.first + ":" + std::to_string(l.first.second) + "\n";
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

} // namespace sim::faults
