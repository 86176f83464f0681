// The progress line: shown at most once a second, erased before any message, and not shown while
// a debugger holds the core.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "outputs/terminal.h"

namespace {

constexpr char ERASE[] = "\r\033[K";

// Past the second a progress line waits before it is shown again.
void waitASecond() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
}

const sim::Progress PROGRESS{1000, 100000, 7};
const std::string SHOWN = std::string(ERASE) + "bootsim: " + sim::progressText(PROGRESS);

TEST(ProgressLine, AMessageErasesTheLineFirst) {
    std::ostringstream out;
    sim::ProgressLine line(true, &out);
    waitASecond();
    line.update(PROGRESS);
    ASSERT_EQ(out.str(), SHOWN);
    line.message("bootsim: gdb: debugger detached\n");
    EXPECT_EQ(out.str(), SHOWN + ERASE + "bootsim: gdb: debugger detached\n");
    // Nothing left to erase.
    line.message("again\n");
    EXPECT_EQ(out.str(), SHOWN + ERASE + "bootsim: gdb: debugger detached\nagain\n");
}

TEST(ProgressLine, NotShownWhileHeld) {
    std::ostringstream out;
    sim::ProgressLine line(true, &out);
    waitASecond();
    line.update(PROGRESS);
    line.hold(true);
    EXPECT_EQ(out.str(), SHOWN + ERASE);
    waitASecond();
    line.update(PROGRESS);
    EXPECT_EQ(out.str(), SHOWN + ERASE);
    line.hold(false);
    line.update(PROGRESS);
    EXPECT_EQ(out.str(), SHOWN + ERASE + SHOWN);
}

TEST(ProgressLine, NothingWhenNotATerminal) {
    std::ostringstream out;
    sim::ProgressLine line(false, &out);
    waitASecond();
    line.update(PROGRESS);
    line.hold(true);
    line.hold(false);
    line.message("text\n");
    EXPECT_EQ(out.str(), "text\n");
}

} // namespace
