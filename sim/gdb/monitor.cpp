// The GDB server's monitor commands: their words read and checked, answered by the target.
#include <cstdint>
#include <optional>
#include <vector>

#include "chip_setup.h"
#include "gdb/fields.h"
#include "gdb/server.h"

namespace sim::gdb {

namespace {

constexpr unsigned DEFAULT_TRACE_COUNT = 10;

// Splits at spaces and tabs. A run of blanks counts as one separator and no empty word comes out,
// so "  trace  5 " gives "trace" and "5", and blank text gives an empty vector. The words are
// copies and do not depend on the text they were cut from.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t')
            ++j;
        // After trailing blanks i is already at the end and j equals it; the test keeps that from
        // adding an empty word.
        if (j > i)
            out.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

} // namespace

const std::string &monitorHelp() {
    // GdbServer::monitor matches the words by itself, so a command added there needs its line
    // here, and the default of 10 must follow DEFAULT_TRACE_COUNT.
    static const std::string text =
        "monitor cycles              cycles so far and the time at the chip clock\n"
        "monitor trace [N]           the last N bus accesses (default 10)\n"
        "monitor chip ADDR [VALUE]   read or set a register of the chip model, no bus access\n"
        "monitor verdict             how the run stands\n"
        "monitor goto CYCLE          the next continue or reverse-continue goes to that cycle\n"
        "monitor help                this list\n";
    return text;
}

// The command arrives as pairs of hexadecimal digits: "676f746f2035" is "goto 5". Only text that
// fails to decode gets an error reply. Most branches test the number of words as well as the first
// one, so "cycles now" ends in the unknown-command branch.
GdbServer::Action GdbServer::monitor(std::string_view hexCommand) {
    Action a;
    auto command = fromHex(hexCommand);
    if (!command) {
        a.reply = ERR_SYNTAX;
        return a;
    }
    const std::vector<std::string> w = words(*command);
    auto fail = [&a](const std::string &text) { a.console = text + "\n"; };
    // Set before the branches because several of them return early after fail(), which fills in
    // the console text and leaves the reply alone.
    a.reply = "OK";
    if (w.empty() || (w[0] == "help" && w.size() == 1)) {
        a.console = monitorHelp();
    } else if (w[0] == "cycles" && w.size() == 1) {
        a.console = target_.monitorCycles();
    } else if (w[0] == "verdict" && w.size() == 1) {
        a.console = target_.monitorVerdict();
    } else if (w[0] == "trace" && w.size() <= 2) {
        unsigned count = DEFAULT_TRACE_COUNT;
        if (w.size() == 2) {
            auto n = chip::parseNumber(w[1]);
            if (!n || *n == 0) {
                fail("monitor trace: \"" + w[1] + "\" is no count of accesses");
                return a;
            }
            count = *n;
        }
        a.console = target_.monitorTrace(count);
    } else if (w[0] == "chip" && (w.size() == 2 || w.size() == 3)) {
        auto addr = chip::parseNumber(w[1]);
        // Stays empty when only an address is given, which is how monitorChip tells a read from a
        // write.
        std::optional<uint32_t> value;
        if (!addr) {
            fail("monitor chip: \"" + w[1] + "\" is no address");
            return a;
        }
        if (w.size() == 3) {
            value = chip::parseNumber(w[2]);
            if (!value) {
                fail("monitor chip: \"" + w[2] + "\" is no value");
                return a;
            }
        }
        a.console = target_.monitorChip(*addr, value);
    } else if (w[0] == "goto") {
        // One console reply and OK whatever the words: gdb turns an error reply into a
        // protocol error of its own.
        if (w.size() != 2) {
            fail("monitor goto: give one cycle (monitor goto CYCLE)");
            return a;
        }
        auto cycle = chip::parseNumber64(w[1]);
        // Used for both outcomes: shown as it is when monitorGoto succeeds, and as the reason
        // after the prefix when it does not.
        std::string text;
        if (!cycle)
            fail("monitor goto: \"" + w[1] + "\" is no cycle (a count of instructions from 0)");
        else if (target_.monitorGoto(*cycle, text))
            a.console = text;
        else
            fail("monitor goto: " + text);
    } else {
        fail("monitor: unknown command \"" + *command + "\"; monitor help lists them");
    }
    return a;
}

} // namespace sim::gdb
