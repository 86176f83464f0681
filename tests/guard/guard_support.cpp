/*
 * Turns the two ways a bring-up run can end into one value that tests compare and print. ending()
 * runs a callable, catches the fw::HandedOff or fw::FailedClosed it throws and collects the
 * console text; handedOffComplete() and failedClosed() build the values to compare it with.
 */
#include "guard_support.h"

#include <gtest/gtest.h>

#include "stdio/vio_host.h"

namespace test {

bool operator==(const Ending &a, const Ending &b) {
    if (a.handedOff.has_value() != b.handedOff.has_value() || a.console != b.console)
        return false;
    if (!a.handedOff)
        return true;
    return a.handedOff->flow == b.handedOff->flow &&
           a.handedOff->flowComplement == b.handedOff->flowComplement &&
           a.handedOff->securityVerdict == b.handedOff->securityVerdict;
}

void PrintTo(const Ending &e, std::ostream *os) {
    char text[96];
    if (e.handedOff)
        std::snprintf(text, sizeof text,
                      "handed off (flow 0x%08X, complement 0x%08X, verdict 0x%08X)",
                      e.handedOff->flow, e.handedOff->flowComplement, e.handedOff->securityVerdict);
    else
        std::snprintf(text, sizeof text, "failed closed");
    *os << text << ", console {";
    for (const std::string &piece : e.console)
        *os << " \"" << piece << "\"";
    *os << " }";
}

Ending handedOffComplete() {
    return {fw::HandedOff{FLOW_DONE, FLOW_DONE_COMPLEMENT, SECURITY_HELD}, {}};
}

Ending failedClosed() {
    return {std::nullopt, {"boot: a bring-up check failed: no hand-off\n"}};
}

Ending ending(const std::function<void()> &f) {
    // Text left over from an earlier run would otherwise count as f's own.
    fw::clearSemihostConsole();
    Ending e;
    try {
        f();
        // Without this failure a plain return would look like failing closed, since handedOff
        // stays empty in both.
        ADD_FAILURE() << "returned instead of handing off or failing closed";
    } catch (const fw::HandedOff &h) {
        e.handedOff = h;
    } catch (const fw::FailedClosed &) {
    }
    e.console = fw::semihostConsole();
    fw::clearSemihostConsole();
    return e;
}

} // namespace test
