#include "guard/guard.h"

FW_BEGIN

// Each value checked against its own constant; handOff checks all three again beside the jump,
// so that a branch that lands on handOff without having passed here fails closed too.
void enterNextImage(const FlowCount &flow, uint32_t securityVerdict) {
    if (flow.value != FLOW_DONE)
        failClosed();
    if (flow.complement != FLOW_DONE_COMPLEMENT)
        failClosed();
    if (securityVerdict != SECURITY_HELD)
        failClosed();
    handOff(flow.value, flow.complement, securityVerdict);
}

FW_END
