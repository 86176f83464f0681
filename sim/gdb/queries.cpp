// The GDB server's queries: what it supports, the target description gdb reads as target.xml,
// the memory map. The packet table (dispatch.cpp) sends them here; a monitor command (qRcmd)
// goes on to monitor.cpp.
#include <cstdio>
#include <string>
#include <vector>

#include "gdb/fields.h"
#include "gdb/server.h"

namespace sim::gdb {

namespace {

// The order is the numbering: these entries carry no regnum, so gdb counts them from 0, which
// makes r0 number 0 and pc number 15.
const char *const REGISTER_NAMES[] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                      "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};

std::string makeTargetXml() {
    std::string xml = "<?xml version=\"1.0\"?>\n"
                      "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
                      "<target version=\"1.0\">\n"
                      "  <architecture>armv5te</architecture>\n"
                      "  <feature name=\"org.gnu.gdb.arm.core\">\n"
                      "    <flags id=\"cpsr_flags\" size=\"4\">\n"
                      "      <field name=\"M\" start=\"0\" end=\"4\" type=\"uint32\"/>\n"
                      "      <field name=\"T\" start=\"5\" end=\"5\"/>\n"
                      "      <field name=\"F\" start=\"6\" end=\"6\"/>\n"
                      "      <field name=\"I\" start=\"7\" end=\"7\"/>\n"
                      "      <field name=\"Q\" start=\"27\" end=\"27\"/>\n"
                      "      <field name=\"V\" start=\"28\" end=\"28\"/>\n"
                      "      <field name=\"C\" start=\"29\" end=\"29\"/>\n"
                      "      <field name=\"Z\" start=\"30\" end=\"30\"/>\n"
                      "      <field name=\"N\" start=\"31\" end=\"31\"/>\n"
                      "    </flags>\n";
    for (const char *name : REGISTER_NAMES) {
        const std::string n = name;
        // The pointer types let gdb show sp as a data address and pc as a code address, with its
        // symbol; the rest are plain numbers.
        const char *type = n == "sp" ? "data_ptr" : n == "pc" ? "code_ptr" : "uint32";
        xml += "    <reg name=\"" + n + "\" bitsize=\"32\" type=\"" + type + "\"/>\n";
    }
    // Numbered past the floating-point registers that gdb's ARM numbering keeps room for.
    xml += "    <reg name=\"cpsr\" bitsize=\"32\" type=\"cpsr_flags\" regnum=\"" +
           std::to_string(CPSR_REGNUM) + "\"/>\n";
    xml += "  </feature>\n";
    xml += "  <feature name=\"org.bootsim.arm.banked\">\n";
    // The extra registers are numbered one after another from EXTRA_REGNUM in list order. With
    // save-restore="no" gdb leaves them alone when it saves and restores registers around a
    // function call made from its prompt.
    uint32_t regnum = EXTRA_REGNUM;
    for (const std::string &n : extraRegisterNames())
        xml += "    <reg name=\"" + n + "\" bitsize=\"32\" type=\"uint32\" regnum=\"" +
               std::to_string(regnum++) + "\" save-restore=\"no\" group=\"system\"/>\n";
    xml += "  </feature>\n</target>\n";
    return xml;
}

} // namespace

// A name's position fixes its register number: r8_fiq is EXTRA_REGNUM, r13_irq is EXTRA_REGNUM +
// 8. Inserting or reordering names renumbers those after them, so code that goes by register
// number must follow the same order.
const std::vector<std::string> &extraRegisterNames() {
    static const std::vector<std::string> names = {
        "r8_fiq",   "r9_fiq",  "r10_fiq",  "r11_fiq",  "r12_fiq", "r13_fiq",  "r14_fiq", "spsr_fiq",
        "r13_irq",  "r14_irq", "spsr_irq", "r13_svc",  "r14_svc", "spsr_svc", "r13_abt", "r14_abt",
        "spsr_abt", "r13_und", "r14_und",  "spsr_und", "r13_usr", "r14_usr",  "cp15_c1"};
    return names;
}

// Built on the first call and kept, so the parts gdb reads in separate requests come from one
// unchanged text.
const std::string &targetXml() {
    static const std::string xml = makeTargetXml();
    return xml;
}

// Notes which stop reasons the client understands and answers with what the server offers. Both
// flags are cleared first, so a client that connects later does not inherit the features of an
// earlier one.
std::string GdbServer::querySupported(std::string_view features) {
    clientSwbreak_ = false;
    clientHwbreak_ = false;
    size_t i = 0;
    // The last feature has no ';' after it: j becomes the size and i then goes one past it, which
    // ends the loop. Empty text makes one pass with an empty feature that matches nothing.
    while (i <= features.size()) {
        size_t j = features.find(';', i);
        if (j == std::string_view::npos)
            j = features.size();
        const std::string_view f = features.substr(i, j - i);
        if (f == "swbreak+")
            clientSwbreak_ = true;
        else if (f == "hwbreak+")
            clientHwbreak_ = true;
        i = j + 1;
    }
    char size[16];
    // PacketSize is read as hexadecimal, so 4096 is sent as "1000".
    std::snprintf(size, sizeof size, "%zx", MAX_PACKET);
    // The memory map and the reverse commands are offered only when the target has them, because
    // gdb goes by this list in deciding what to ask for.
    return std::string("PacketSize=") + size +
           ";QStartNoAckMode+;qXfer:features:read+;swbreak+;hwbreak+;vContSupported+" +
           (target_.memoryMap().empty() ? "" : ";qXfer:memory-map:read+") +
           (target_.reversible() ? ";ReverseStep+;ReverseContinue+" : "");
}

std::string GdbServer::readFeatures(std::string_view args) {
    // ANNEX:OFFSET,LENGTH
    const size_t colon = args.find(':');
    if (colon == std::string_view::npos || args.substr(0, colon) != "target.xml")
        return ERR_XFER;
    return xferPart(targetXml(), args.substr(colon + 1));
}

std::string GdbServer::readMemoryMap(std::string_view args) {
    // :OFFSET,LENGTH (no annex)
    const std::vector<MemoryRegion> regions = target_.memoryMap();
    // A target without regions gets the error here too, in line with querySupported, which does
    // not offer the map then. The first character must be ':' because the annex is empty.
    if (regions.empty() || args.empty() || args[0] != ':')
        return ERR_XFER;
    return xferPart(memoryMapXml(regions), args.substr(1));
}

std::string memoryMapXml(const std::vector<MemoryRegion> &regions) {
    std::string xml = "<?xml version=\"1.0\"?>\n"
                      "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
                      "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
                      "<memory-map>\n";
    // With 32-bit numbers the longest line is 62 characters, so none is cut short.
    char line[128];
    for (const MemoryRegion &r : regions) {
        // The map knows RAM, ROM and flash only: the register blocks are read and written
        // like RAM, and gdb caches none of a map's regions unless told to.
        std::snprintf(line, sizeof line,
                      "  <memory type=\"%s\" start=\"0x%08x\" length=\"0x%x\"/>\n",
                      r.kind == MemoryRegion::Kind::Rom ? "rom" : "ram",
                      static_cast<unsigned>(r.base), static_cast<unsigned>(r.size));
        xml += line;
    }
    return xml + "</memory-map>\n";
}

// OFFSET,LENGTH of an object qXfer reads: "m" and a part, "l" and the last part.
std::string GdbServer::xferPart(const std::string &xml, std::string_view range) {
    // Offset and length count bytes of the unescaped text, while the packet limit applies to the
    // escaped reply. A part may therefore be shorter than asked for, and gdb goes on from the
    // bytes it received.
    uint32_t offset, length;
    if (!parsePair(range, offset, length))
        return ERR_XFER;
    // Nothing is left to read: an empty last part ends the transfer.
    if (offset >= xml.size())
        return "l";
    std::string data;
    size_t i = offset;
    // Comparing i - offset with the length avoids the sum offset + length, which could wrap around
    // in 32 bits.
    for (; i < xml.size() && i - offset < length; ++i) {
        const std::string one = escapeBinary(std::string_view(&xml[i], 1));
        // The 1 is the leading "m" or "l". Escaping a character at a time keeps an escape pair
        // from being split between two parts.
        if (1 + data.size() + one.size() > MAX_PACKET)
            break;
        data += one;
    }
    // With 5000 bytes that need no escapes and a request of "0,1000", the first reply is "m" and
    // 4095 bytes; the next request, from offset fff, gets "l" and the remaining 905.
    return (i == xml.size() ? "l" : "m") + data;
}

} // namespace sim::gdb
