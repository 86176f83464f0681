// reg: after the instruction, one of r0-r12, sp, lr is 0 or all ones; always one-off. The faults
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

// Nothing at the site: the register is set after its instruction.
uint64_t inject(Run &run, const Site &s, const Fault &f, unsigned step, std::vector<SavedWord> &,
                uint64_t &settled) {
    if (step == 0)
        return s.cycle + 1;
    run.setReg(static_cast<int>(f.reg), f.value);
    settled = run.cycles();
    return Run::NEVER;
}

std::string faulted(const RecordWriter &writer, const Site &s, const Fault &) {
    return writer.original(s);
}

void fields(std::string &record, const Golden &, const Site &, const Fault &f) {
    stringField(record, "register", regName(f.reg));
    stringField(record, "value", chip::hex(f.value));
}

} // namespace

extern const ModelTraits REG_MODEL = {
    Model::Reg,                                                    // model
    "reg",                                                         // name
    "r0-r12, sp or lr set to 0 or all ones after the instruction", // help
    0,                                                             // maxCount
    nullptr,                                                       // countHelp
    false,                                                         // instructionWord
    variants,
    variant,
    inject,
    faulted,
    fields};

} // namespace sim::faults
