// Host build only: what answers the semihosting calls where no debugger is attached.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace fw {

// Gets each call's operation number and parameter as the stub got them; what it returns is the
// stub's result.
using SemihostHandler = std::function<uint32_t(uint32_t op, uintptr_t param)>;

// Installs the handler that answers every stub; an empty handler puts the default one back.
//
// The default handler serves SYS_WRITE0 (0x04) only: it appends the NUL-terminated text at the
// parameter's address to the console as one piece and returns 0. Every other operation does
// nothing on the host and returns 0xFFFFFFFF.
void setSemihostHandler(SemihostHandler handler);

// The console of the default handler: one string per SYS_WRITE0, in the order written.
const std::vector<std::string> &semihostConsole();
void clearSemihostConsole();

} // namespace fw
