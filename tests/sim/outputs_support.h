// Test support for the outputs of a run that read the image's code: the lcov tracefile as lcov
// defines it, external tools run in a folder, and the image's symbols and bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "elf_image.h"
#include "simulator.h"

namespace outtest {

// The real boot image from the arm build, or nullptr after a test failure that says how to
// build it.
const sim::ElfImage *bootImage();
std::string bootImagePath();
// A test program built from tests/sim/programs, and its path.
const sim::ElfImage &program(const std::string &name);
std::string programPath(const std::string &name);

bool contains(const std::string &text, const std::string &part);

// A fresh directory, removed with what it holds.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// One SF record of a tracefile.
struct FileCoverage {
    std::map<uint32_t, uint64_t> lines;            // DA: line -> count
    std::map<std::string, uint32_t> functionLines; // FN: name -> line
    std::map<std::string, uint64_t> calls;         // FNDA: name -> count
    struct Branch {
        uint32_t line, block, branch;
        std::optional<uint64_t> taken; // nullopt: "-", the branch never ran
    };
    std::vector<Branch> branches;
};
using Tracefile = std::map<std::string, FileCoverage>;

// Parses a tracefile; a record that breaks the format (a missing end_of_record, totals that
// disagree with the records they sum up) is a test failure.
Tracefile parseTracefile(const std::string &text);

// The number of the first line of SOURCE_DIR/path that holds text (0 and a test failure when
// none does).
uint32_t sourceLine(const std::string &path, const std::string &text);

// A run of any program: its exit status and what it wrote. dir: the folder it runs in ("": this
// one).
struct Tool {
    int status;
    std::string out;
    std::string err;
};
Tool runTool(const std::vector<std::string> &argv, const std::string &dir = "");
// The bootsim program of this build.
Tool runBootsim(const std::vector<std::string> &args);

std::string readFile(const std::string &path);
std::vector<std::string> splitLines(const std::string &text);

// The function symbol of that name: [start, end) (without a size: up to the next code symbol)
// and its instruction set.
struct FunctionRange {
    uint32_t start, end;
    bool thumb;
};
std::optional<FunctionRange> functionRange(const sim::ElfImage &image, const std::string &name);
// The image's bytes at addr (from its segments), or nullopt where it has none.
std::optional<std::vector<uint8_t>> imageBytes(const sim::ElfImage &image, uint32_t addr,
                                               uint32_t len);

// "0x1A" as the function+offset columns show offsets.
std::string offsetText(uint32_t offset);

} // namespace outtest
