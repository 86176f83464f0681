// Test scaffolding: the host's default semihosting stand-in with an empty console, for one test.
#pragma once

#include <string>
#include <vector>

#include "stdio/vio_host.h"

namespace test {

// Member of a fixture: puts the default handler in place with nothing on its console, and does
// the same again when the test ends so that no test sees another's handler or output.
class SemihostConsole {
  public:
    SemihostConsole() { reset(); }
    ~SemihostConsole() { reset(); }
    SemihostConsole(const SemihostConsole &) = delete;
    SemihostConsole &operator=(const SemihostConsole &) = delete;

    // One string per SYS_WRITE0, in order.
    const std::vector<std::string> &pieces() const { return fw::semihostConsole(); }

  private:
    static void reset() {
        fw::setSemihostHandler({});
        fw::clearSemihostConsole();
    }
};

} // namespace test
