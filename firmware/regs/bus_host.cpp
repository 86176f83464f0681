#include "regs/bus.h"

#include <cstdio>
#include <cstdlib>

namespace fw {

namespace {
RegisterBus *installed = nullptr;
}

void installRegisterBus(RegisterBus *bus) {
    installed = bus;
}

RegisterBus &installedRegisterBus(uint32_t addr) {
    if (installed == nullptr) {
        std::fprintf(stderr, "register access at 0x%08X with no register bus installed\n",
                     static_cast<unsigned>(addr));
        std::abort();
    }
    return *installed;
}

} // namespace fw
