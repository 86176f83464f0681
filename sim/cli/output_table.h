// The outputs of bootsim, one row each: the option that names the file, its help, the output as
// messages name it, who takes it, and what makes it. The command line adds the options from the
// table, refuses an output where its action does not take it, checks that no two outputs are
// one file, and opens them in its order.
#pragma once

#include <CLI/CLI.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/simulator.h"
#include "outputs/output_file.h"

namespace bootsim {

struct Options;
struct Settings;
struct ImageRun;

// Who takes an output: a run of the image (a boot, a call, the replay of a campaign's run), or
// a fault campaign, which writes its outputs itself.
enum class Taker { Run, Campaign };

// The files the output options name, by option ("--trace"); "" for an output not given.
class OutputPaths {
  public:
    // Adds the options of the outputs that taker takes to app, in the order of the table.
    void addOptions(CLI::App &app, Taker taker);
    const std::string &file(const std::string &option) const;

  private:
    std::map<std::string, std::string> files_;
};

// What a run's outputs are made from, while they are made: the options as typed and as checked,
// the image and the run.
struct OutputContext {
    const Options &options;
    const Settings &settings;
    const sim::ElfImage &elf;
    const ImageRun &run;
};

// An output of a run, made before any output file is opened.
class RunOutput {
  public:
    virtual ~RunOutput() = default;
    // Opens its files among those of the run (throws sim::OutputError) and adds its observers.
    virtual void start(sim::OutputFiles &files, sim::SimConfig &config) = 0;
    // At the end of the run, before the files are closed.
    virtual void finish() {}
    // What it adds to the end of the summary: "" for nothing.
    virtual std::string summary() const { return std::string(); }
};

struct OutputRow;

// Makes a run's output; nullptr when the options do not ask for it. Throws UsageError for an
// output that cannot be made (no file is open yet).
using MakeOutput = std::unique_ptr<RunOutput> (*)(const OutputRow &row, const OutputContext &c);

struct OutputRow {
    const char *option;   // "--trace"
    const char *typeName; // the value in the help: "FILE"
    const char *help;
    const char *what; // the output in messages: "the trace"
    Taker taker;
    MakeOutput make = nullptr; // nullptr: a campaign writes it itself
    // The second file that the output writes beside its own (path: that of its own), if any.
    std::optional<sim::NamedFile> (*companion)(const std::string &path) = nullptr;
};

// Every output, in the order of the help and of the opening of the files.
const std::vector<OutputRow> &outputTable();
// The row of an option of the table.
const OutputRow &outputRow(const std::string &option);

// The files the outputs of taker given in paths write to: those the options name in the order
// of the table, then the companions.
std::vector<sim::NamedFile> outputFiles(const OutputPaths &paths, Taker taker);

} // namespace bootsim
