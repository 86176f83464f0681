// The fault models of a campaign, and the faults each makes of one executed instruction:
//   skip     the instruction does nothing (skip:N: it and the N-1 after it)
//   flip     the fetched instruction word has one bit inverted (each bit of it)
//   read     one read of the chip's register blocks returns 0, all ones, or one bit inverted
//   reg      after the instruction, one of r0-r12, sp, lr is 0 or all ones (reg:N: for the N
//            instructions after it, then it has its own value again)
//   mem      after a store to RAM, one word it wrote is 0, all ones, or has one bit inverted
//   byte     one read of the chip's register blocks has one byte set (0xFF) or cleared (0x00)
// With --permanent, skip and flip apply at every execution of the address from its first one
// on, as if the faulted word were held in a cache line; the data models are always one-off.
//
// Each model is one record of traits (ModelTraits), in its own file under models/: its name and
// syntax, its help, how many faults it makes of a site, how a fault of it is made in a run, and
// its fields of a record. A new model is a value of Model, its file, and its row in traits().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {
class Run;
}

namespace sim::faults {

class Golden;
class RecordWriter;
struct Fault;
struct Site;

// In the order the help and the error messages list them; from 0 up, one after another.
enum class Model { Skip, Flip, Read, Reg, Mem, Byte };

// An instruction word as it was before a fault wrote over it.
struct SavedWord {
    uint32_t addr;
    uint32_t size;
    uint32_t word;
};

struct ModelTraits {
    Model model;
    const char *name;      // in --models and the records: "skip"
    const char *help;      // what a fault of it does: "an instruction does nothing"
    unsigned maxCount;     // 0, or name:N takes N from 1 to this
    const char *countHelp; // what name:N does, when it takes one: "N in a row"
    // A fault of the instruction word, which --permanent keeps at every execution from the
    // site's on.
    bool instructionWord;

    // The faults it makes of one executed instruction.
    unsigned (*variants)(const Golden &golden, const Site &site);
    // f's own fields for the index-th of them.
    void (*variant)(const Golden &golden, const Site &site, unsigned index, Fault &f);
    // The fault as changes to the run, made one after another (see Injection): makes change
    // number `step` (0: at the site's cycle) and returns the cycle of the next one, or
    // Run::NEVER after the last. words: the instruction words it wrote over, for a later change
    // to put back. settled: set by the last to the first cycle from which the fault has done
    // all it does; left at Run::NEVER by a fault that stays.
    uint64_t (*inject)(Run &run, const Site &site, const Fault &f, unsigned step,
                       std::vector<SavedWord> &words, uint64_t &settled);
    // The instruction as the fault makes it, disassembled, for the record's "faulted".
    std::string (*faulted)(const RecordWriter &writer, const Site &site, const Fault &f);
    // The fault's own fields of its record, after "faulted" (see report.h).
    void (*fields)(std::string &record, const Golden &golden, const Site &site, const Fault &f);
    // The count of the plain name: 1 where it is name:1 (skip), 0 where name:N means something
    // else than the plain name (reg: until overwritten; reg:N: for N instructions).
    unsigned plainCount;
};

// The model's row.
const ModelTraits &traits(Model model);
// Every model's row, in the order of Model.
const std::vector<const ModelTraits *> &allModels();

struct ModelSpec {
    Model model = Model::Skip;
    unsigned count = 1; // skip:N, reg:N; plain reg is 0
    const ModelTraits &traits() const { return faults::traits(model); }
    // "skip", "skip:3", "flip", "read", "reg", "reg:2", "mem", "byte".
    std::string name() const;
    // skip and flip: a fault of the instruction word, which --permanent keeps.
    bool ofInstruction() const { return traits().instructionWord; }
    bool operator==(const ModelSpec &o) const { return model == o.model && count == o.count; }
};

constexpr const char *DEFAULT_MODELS = "skip,flip,read";

// A comma-separated list of models, each at most once: nullopt, with why naming the value, for
// anything else.
std::optional<std::vector<ModelSpec>> parseModels(const std::string &text, std::string &why);

// What --models takes: "skip, skip:N, flip, read, reg", or with help, "skip (an instruction does
// nothing), skip:N (N in a row), ...".
std::string modelSyntax(bool withHelp);
// The models --permanent keeps: "skip and flip".
std::string instructionWordModels();

// How the read, byte and mem models corrupt a value: (value & keep) ^ flip.
struct ReadCorruption {
    uint32_t keep;
    uint32_t flip;
    // "0", "all ones", "bit 3"; one byte's: "byte 1 set", "byte 1 cleared".
    std::string describe() const;
};

} // namespace sim::faults
