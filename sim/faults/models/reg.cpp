// reg: after the instruction, one of r0-r12, sp, lr is 0 or all ones, until the guest writes it;
// reg:N: for the N instructions after it, then the register has its value of before the fault
// again, unless one of those N wrote it (seen as a value other than the faulted one: a write of
// the faulted value itself goes unseen, and is undone with the rest). Always one-off. The faults
// of a site: for each register in that order, each value.
#include "core/run.h"
#include "faults/models.h"
#include "faults/plan.h"
#include "faults/report.h"
#include "text.h"

namespace sim::faults {

namespace {

constexpr unsigned REG_TARGETS = 15; // r0..r12, sp (13), lr (14)
constexpr uint32_t REG_VALUES[] = {0x00000000, 0xFFFFFFFF};
constexpr unsigned REG_VALUE_COUNT = sizeof REG_VALUES / sizeof REG_VALUES[0];
constexpr unsigned MAX_LIFESPAN = 64;

// "r0".."r12", "sp", "lr".
std::string regName(unsigned reg) {
    if (reg == 13)
        return "sp";
    if (reg == 14)
        return "lr";
    return "r" + std::to_string(reg);
}

unsigned variants(const Golden &, const Site &) {
    return REG_TARGETS * REG_VALUE_COUNT;
}

void variant(const Golden &, const Site &, unsigned index, Fault &f) {
    f.reg = index / REG_VALUE_COUNT;
    f.value = REG_VALUES[index % REG_VALUE_COUNT];
}

// Nothing at the site: the register is set after its instruction (its own value kept in words),
// then, for reg:N, looked at after each of the N instructions after it.
uint64_t inject(Run &run, const Site &s, const Fault &f, unsigned step,
                std::vector<SavedWord> &words, uint64_t &settled) {
    if (step == 0)
        return s.cycle + 1;
    const int reg = static_cast<int>(f.reg);
    if (step == 1) {
        words.assign(1, SavedWord{f.reg, 0, run.reg(reg)});
        run.setReg(reg, f.value);
        if (f.model.count == 0) {
            settled = run.cycles();
            return Run::NEVER;
        }
        return run.cycles() + 1;
    }
    // The guest wrote the register: the fault ends there.
    if (run.reg(reg) != f.value) {
        settled = run.cycles();
        return Run::NEVER;
    }
    if (step - 1 < f.model.count)
        return run.cycles() + 1;
    run.setReg(reg, words.front().word);
    settled = run.cycles();
    return Run::NEVER;
}

std::string faulted(const RecordWriter &writer, const Site &s, const Fault &) {
    return writer.original(s);
}

void fields(std::string &record, const Golden &, const Site &, const Fault &f) {
    stringField(record, "register", regName(f.reg));
    stringField(record, "value", chip::hex(f.value));
    if (f.model.count != 0)
        numberField(record, "instructions", f.model.count);
}

} // namespace

extern const ModelTraits REG_MODEL = {
    Model::Reg,                                                    // model
    "reg",                                                         // name
    "r0-r12, sp or lr set to 0 or all ones after the instruction", // help
    MAX_LIFESPAN,                                                  // maxCount
    "for the N instructions after it, then its own value again",   // countHelp
    false,                                                         // instructionWord
    variants,
    variant,
    inject,
    faulted,
    fields,
    0}; // plainCount: reg holds the value until the guest writes the register

} // namespace sim::faults
