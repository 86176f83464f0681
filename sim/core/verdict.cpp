/*
 * Turns the processor state at the end of a run into a Verdict: a kind, a pass flag, one line of
 * text and the address the ending is charged to. The builders go through make, those for
 * exceptions by way of raised, and inState then adds the instruction state where it is known. Only
 * handOff and returned judge the state themselves, and guestExit takes its result from the caller;
 * the other endings are failures. Nothing is kept between calls, and the symbol table is only
 * read.
 */
#include "core/verdict.h"

#include <vector>

#include "image/memory_map.h"
#include "image/symbols.h"
#include "register_map.h"
#include "text.h"

namespace sim::verdicts {

namespace {

using chip::hex;

// The function name is looked up from pc, so pc must be the address to blame, even when the text
// speaks of another one. The exception and thumb fields stay empty here; raised and inState fill
// them.
Verdict make(const SymbolTable &symbols, Verdict::Kind kind, bool ok, std::string text,
             uint32_t pc) {
    Verdict v;
    v.kind = kind;
    v.ok = ok;
    v.text = std::move(text);
    v.pc = pc;
    v.function = symbols.functionAt(pc);
    return v;
}

// An exception verdict: the run ends where the core would take exception e.
Verdict raised(const SymbolTable &symbols, Exception e, std::string text, uint32_t pc) {
    // Exception verdicts in this file are built here, which keeps the exception field set whenever
    // the kind is Exception.
    Verdict v = make(symbols, Verdict::Kind::Exception, false, std::move(text), pc);
    v.exception = e;
    return v;
}

std::string where(const SymbolTable &symbols, uint32_t pc) {
    return hex(pc) + " (" + symbols.describe(pc) + ")";
}

// " (NAME)" for an address of the register map, else nothing.
std::string registerSuffix(uint32_t addr) {
    // The name may come back null, and a std::string must not be built from a null pointer, hence
    // the test below.
    const char *name = chip::registerName(addr, nullptr);
    return name ? std::string(" (") + name + ")" : std::string();
}

} // namespace

Verdict handOff(const SymbolTable &symbols, uint32_t from, uint32_t cpsr, uint32_t sp,
                uint32_t entryCpsr) {
    // Each check adds its own complaint instead of stopping at the first, so one verdict names all
    // that is wrong. An empty list is what makes the hand-off pass.
    std::vector<std::string> wrong;
    if (cpsr & CPSR_T)
        wrong.push_back("in Thumb state, not ARM");
    if (sp != HANDOFF_SP)
        wrong.push_back("sp " + hex(sp) + ", not " + hex(HANDOFF_SP));
    if ((cpsr & CPSR_MODE_MASK) != CPSR_MODE_SVC)
        wrong.push_back("mode " + hex(cpsr & CPSR_MODE_MASK) + ", not supervisor");
    // Both mask bits must equal those at entry: a run entered with IRQ and FIQ masked that arrives
    // with only FIQ masked fails.
    if ((cpsr & (CPSR_I | CPSR_F)) != (entryCpsr & (CPSR_I | CPSR_F)))
        wrong.push_back("IRQ/FIQ masks changed (CPSR " + hex(cpsr) + ")");
    std::string text = "hand-off to " + hex(HANDOFF_PC) + " from " + where(symbols, from);
    if (wrong.empty()) {
        text += ": ARM state, sp " + hex(sp) + ", supervisor mode, IRQ and FIQ masked";
    } else {
        text += " in the wrong state:";
        // The first complaint follows the colon after a space, later ones after a comma.
        for (size_t i = 0; i < wrong.size(); ++i)
            text += (i ? ", " : " ") + wrong[i];
    }
    // Charged to the instruction that jumped, not to the hand-off address, so the function field
    // names the code that left.
    return make(symbols, Verdict::Kind::HandOff, wrong.empty(), text, from);
}

// The stack pointer is held against its value at the call, not against a fixed address as in
// handOff. Of entryCpsr only the interrupt masks count: the mode must be supervisor whatever it
// was at entry.
Verdict returned(const SymbolTable &symbols, uint32_t from, uint32_t cpsr, uint32_t sp,
                 uint32_t entrySp, uint32_t entryCpsr) {
    std::vector<std::string> wrong;
    if (cpsr & CPSR_T)
        wrong.push_back("in Thumb state, not ARM");
    if (sp != entrySp)
        wrong.push_back("with sp " + hex(sp) + ", not " + hex(entrySp) + " as at the call");
    if ((cpsr & CPSR_MODE_MASK) != CPSR_MODE_SVC)
        wrong.push_back("in mode " + hex(cpsr & CPSR_MODE_MASK) + ", not supervisor");
    if ((cpsr & (CPSR_I | CPSR_F)) != (entryCpsr & (CPSR_I | CPSR_F)))
        wrong.push_back("with the IRQ/FIQ masks changed (CPSR " + hex(cpsr) + ")");
    std::string text = "returned from " + symbols.describe(from);
    // A clean return adds nothing here, so its text ends with the place it returned from.
    for (size_t i = 0; i < wrong.size(); ++i)
        text += (i ? ", " : " ") + wrong[i];
    return make(symbols, Verdict::Kind::Returned, wrong.empty(), text, from);
}

Verdict strayJump(const SymbolTable &symbols, uint32_t to, uint32_t from) {
    std::string target = hex(to);
    // The register block is tested first, so a jump there is named as such and not as unmapped. A
    // target inside RAM gets no note.
    if (inRegisterBlock(to))
        target += " (a register block)";
    else if (!inRam(to))
        target += " (unmapped)";
    return make(
        symbols, Verdict::Kind::StrayJump, false,
        "execution left on-chip memory: jump to " + target + " from " + where(symbols, from), from);
}

// There is no jumping instruction to blame, so the entry address itself serves as pc.
Verdict entryOutside(const SymbolTable &symbols, uint32_t entry) {
    return make(symbols, Verdict::Kind::StrayJump, false,
                "execution left on-chip memory: the call's entry " + where(symbols, entry) +
                    " lies outside it",
                entry);
}

Verdict budget(const SymbolTable &symbols, uint64_t maxCycles, uint32_t pc) {
    return make(symbols, Verdict::Kind::Budget, false,
                "cycle budget of " + std::to_string(maxCycles) + " cycles used up, spinning in " +
                    symbols.describe(pc) + " at " + hex(pc),
                pc);
}

Verdict guestExit(const SymbolTable &symbols, uint32_t pc, const std::string &what, bool ok) {
    return make(symbols, Verdict::Kind::Exit, ok, what + " at " + where(symbols, pc), pc);
}

Verdict waitForInterrupt(const SymbolTable &symbols, uint32_t pc, uint32_t cpsr) {
    // True only when both bits are set; with just one of them clear the text says an interrupt is
    // unmasked. The verdict fails either way.
    const bool masked = (cpsr & (CPSR_I | CPSR_F)) == (CPSR_I | CPSR_F);
    return make(symbols, Verdict::Kind::Sleep, false,
                std::string("wait for interrupt ") +
                    (masked ? "with IRQ and FIQ masked" : "with an interrupt unmasked") + " at " +
                    where(symbols, pc) +
                    ": nothing raises an interrupt, so the core would sleep for ever",
                pc);
}

Verdict halted(const SymbolTable &symbols, uint32_t pc, const std::string &name,
               std::optional<uint32_t> from) {
    // The pc is the halting routine's address; the origin appears in the text only, and is
    // dereferenced only when present.
    return make(symbols, Verdict::Kind::Halted, false,
                "halted in " + name + " at " + hex(pc) +
                    (from ? ", reached from " + where(symbols, *from) : ", where the run starts"),
                pc);
}

Verdict interrupted(const SymbolTable &symbols, uint32_t pc, uint64_t cycles) {
    return make(symbols, Verdict::Kind::Interrupted, false,
                "interrupted after " + std::to_string(cycles) + " cycles, at " + where(symbols, pc),
                pc);
}

// A Thumb instruction here has 16 bits and prints as 4 hex digits, an ARM one has 32 bits and
// prints as 8.
Verdict undefinedInstruction(const SymbolTable &symbols, uint32_t pc, uint32_t insn, bool thumb) {
    return inState(raised(symbols, Exception::Undefined,
                          "undefined instruction exception: " + hex(insn, thumb ? 4 : 8) + " at " +
                              where(symbols, pc),
                          pc),
                   thumb);
}

Verdict softwareInterrupt(const SymbolTable &symbols, uint32_t pc, uint32_t number, bool thumb) {
    return inState(
        raised(symbols, Exception::SoftwareInterrupt,
               "software interrupt exception: svc " + hex(number) + " at " + where(symbols, pc),
               pc),
        thumb);
}

Verdict exception(const SymbolTable &symbols, Exception e, uint32_t pc) {
    std::string text;
    switch (e) {
    case Exception::Breakpoint:
        // On ARM a breakpoint instruction enters through the prefetch abort, hence the wording;
        // the exception field still says Breakpoint, so the two can be told apart.
        text = "prefetch abort exception: breakpoint instruction at ";
        break;
    case Exception::PrefetchAbort:
        text = "prefetch abort exception at ";
        break;
    case Exception::DataAbort:
        text = "data abort exception at ";
        break;
    case Exception::Irq:
        text = "IRQ exception at ";
        break;
    case Exception::Fiq:
        text = "FIQ exception at ";
        break;
    // Undefined and SoftwareInterrupt would land here too, as a bare number such as "exception 2
    // at". Their own builders above give the instruction bits or the call number as well.
    default:
        text = "exception " + std::to_string(static_cast<uint32_t>(e)) + " at ";
        break;
    }
    return raised(symbols, e, text + where(symbols, pc), pc);
}

// The pc is the address execution came from, since the unmapped one holds no instruction to name.
Verdict fetchUnmapped(const SymbolTable &symbols, uint32_t addr, uint32_t after) {
    return raised(symbols, Exception::PrefetchAbort,
                  "prefetch abort exception: instruction fetch from unmapped address " + hex(addr) +
                      " after " + where(symbols, after),
                  after);
}

// The size is in bytes, so 2 prints as "16-bit". Unlike busAbort, this sets no exception: the kind
// is Unmapped.
Verdict dataUnmapped(const SymbolTable &symbols, uint32_t addr, int size, bool write, uint32_t pc) {
    return make(symbols, Verdict::Kind::Unmapped, false,
                "unmapped access: " + std::to_string(size * 8) + "-bit " +
                    (write ? "write" : "read") + " of " + hex(addr) + " at " + where(symbols, pc),
                pc);
}

Verdict busAbort(const SymbolTable &symbols, uint32_t addr, int size, bool write, uint32_t pc) {
    return raised(symbols, Exception::DataAbort,
                  "data abort exception: " + std::to_string(size * 8) + "-bit " +
                      (write ? "write" : "read") + " of " + hex(addr) + registerSuffix(addr) +
                      " at " + where(symbols, pc) +
                      ": the register bus takes aligned 16- and 32-bit accesses only",
                  pc);
}

Verdict byteOrderChanged(const SymbolTable &symbols, uint32_t pc, uint32_t control) {
    return make(symbols, Verdict::Kind::Unmodelled, false,
                "byte order changed: the image cleared the B bit (bit 7) of the CP15 control "
                "register (now " +
                    hex(control) + "), seen at " + where(symbols, pc) +
                    "; bootsim runs big-endian code and data only and does not model the change",
                pc);
}

// The text is passed on as it stands; pc shows only in the verdict's own fields.
Verdict error(const SymbolTable &symbols, const std::string &text, uint32_t pc) {
    return make(symbols, Verdict::Kind::Error, false, text, pc);
}

// Works on its own copy, so the caller must use the returned verdict.
Verdict inState(Verdict v, bool thumb) {
    v.thumb = thumb;
    return v;
}

} // namespace sim::verdicts
