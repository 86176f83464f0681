// Names the firmware function that makes a bus access on the host as bootsim names it in the
// image: by the function whose code made the access. On the host the access reaches the chip
// model's bus through functions that the image inlines into their callers: the bus primitives and
// read-modify-writes of regs/bus.h (inline functions) and the file-local helpers (of unnamed
// namespaces), each a function of its own in a debug build. So the name is that of the first
// function on the call stack above the model's bus that has external linkage and is not inline,
// looked up in this program's own symbol table. (A file-local helper that the image keeps out of
// line would be named by bootsim, and here by its caller.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace harness {

class CallerNames {
  public:
    // Reads the symbol table of the running program; without one (a stripped program) it names
    // nothing.
    CallerNames();

    // Called from within an access of chip::ModelBus (its listener): the function that made the
    // access under its name in the image, or "" when the stack shows none.
    const std::string &current() const;

    // The image's name of a host function symbol as bootsim shows it: the functions of namespace
    // fw have C linkage in the image and appear under their own names; other names are mangled
    // alike on both sides, apart from the namespace fw around them, and are shown demangled.
    static std::string imageName(const std::string &hostSymbol);

  private:
    struct Function {
        uintptr_t start;
        uintptr_t end;
        std::string symbol;
        std::string imageName;
        bool bus;     // chip::ModelBus: the adapter
        bool inlined; // local or weak: inlined into its callers in the image
    };
    const Function *functionAt(uintptr_t addr) const;

    std::vector<Function> functions_; // by address
    static const std::string none_;
};

} // namespace harness
