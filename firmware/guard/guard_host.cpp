#include "guard/guard_host.h"

#include "guard/guard.h"
#include "vio.h"

namespace fw {

// The image's handOff checks the values again and jumps; the host has no next image, so the
// same checks end in the exception that tells the hand-off to the test.
void handOff(uint32_t flow, uint32_t flowComplement, uint32_t securityVerdict) {
    if (flow != FLOW_DONE || flowComplement != FLOW_DONE_COMPLEMENT ||
        securityVerdict != SECURITY_HELD)
        failClosed();
    throw HandedOff{flow, flowComplement, securityVerdict};
}

void failClosed(void) {
    __sys_write0(reinterpret_cast<uintptr_t>(failClosedMessage));
    throw FailedClosed{};
}

} // namespace fw
