#include "guard/guard_host.h"

#include "guard/guard.h"
#include "vio.h"

namespace fw {

// The host has no next image: the hand-off is the exception that tells the test what it was
// given. The image's own copy of the checks beside the jump is assembly and runs under bootsim.
void handOff(uint32_t flow, uint32_t flowComplement, uint32_t securityVerdict) {
    throw HandedOff{flow, flowComplement, securityVerdict};
}

void failClosed(void) {
    __sys_write0(reinterpret_cast<uintptr_t>(failClosedMessage));
    throw FailedClosed{};
}

} // namespace fw
