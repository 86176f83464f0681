// A GTKWave save file for a dump, written beside it (--vcd FILE gives FILE.gtkw), so that
// `gtkwave FILE.gtkw` opens the dump ready to read, also after both files were moved to another
// folder: every signal shown, in groups (the PLLs, the resets, the GPIO lines, the LEDs, then
// signals of any other register), single bits in binary and fields in hex, the whole run in the
// window.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/run_events.h"
#include "outputs/vcd.h"

namespace sim {

// The save file of a dump at dumpPath; "" for a dump on standard output or on anything but a
// regular file (a device, a pipe), which has none.
std::string gtkwaveSavePath(const std::string &dumpPath);

// The save file's text, for the file beside the dump at dumpPath: it names the dump and itself
// by their file names, which gtkwave takes relative to the save file it opens, so that the two
// files can be moved together. A name that the file cannot hold (a control character, a double
// quote) is left out, and a comment says to give the dump on the command line. endTime: the
// run's end in the dump's units.
std::string gtkwaveSaveText(const std::string &dumpPath, const std::vector<VcdSignal> &signals,
                            uint64_t endTime);

class GtkwaveSave final : public RunObserver {
  public:
    // dumpPath: as given.
    GtkwaveSave(std::ostream &out, const std::string &dumpPath, std::vector<VcdSignal> signals);
    void ended(RunContext &ctx, const Verdict &v) override;

  private:
    std::ostream &out_;
    std::string dumpPath_;
    std::vector<VcdSignal> signals_;
};

} // namespace sim
