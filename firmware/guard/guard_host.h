// Host build only: how the hardened bring-up's two ends reach the code that runs it. Neither
// returns, on the host as on the chip: each throws, and the caller of initChip catches.
#pragma once

#include <stdint.h>

namespace fw {

// Thrown by handOff: the three values it was given.
struct HandedOff {
    uint32_t flow;
    uint32_t flowComplement;
    uint32_t securityVerdict;
};

// Thrown by failClosed after it printed its message.
struct FailedClosed {};

} // namespace fw
