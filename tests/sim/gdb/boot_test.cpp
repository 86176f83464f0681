// The stock gdb-multiarch debugging the real boot image under `bootsim --gdb 0`: breakpoints,
// backtraces, watchpoints on chip registers, stepping from the ARM reset path into Thumb code,
// the interrupt, the verdict and the exit, a dropped connection, and a debugged run that is the
// run it debugs. Each test checks gdb's own output and what bootsim printed and returned.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace {

using test::readFile;

const std::string GDB = GDB_MULTIARCH;
const std::string BOOTSIM = BOOTSIM_PATH;
const std::string IMAGE = std::string(BOOT_IMAGE_DIR) + "/boot.elf";

bool has(const std::string &text, const std::string &pattern) {
    return std::regex_search(text, std::regex(pattern, std::regex::multiline));
}

std::string shellQuoted(const std::string &s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Debugged {
    std::string gdb;     // gdb's output, standard error included
    std::string out;     // bootsim's standard output
    std::string err;     // bootsim's standard error
    int status = -1;     // bootsim's exit status
    std::string address; // where it waited for gdb
};

class GdbBoot : public testing::Test {
  protected:
    void SetUp() override {
        if (GDB.empty())
            GTEST_SKIP() << "gdb-multiarch is not installed (Debian package gdb-multiarch): the "
                            "tests with the real debugger do not run";
        dir_ = testing::TempDir() + "gdb_boot_" +
               testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
               std::to_string(::getpid());
        std::system(("rm -rf " + shellQuoted(dir_) + " && mkdir -p " + shellQuoted(dir_)).c_str());
    }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    // Starts bootsim --gdb 0 with the arguments, waits for its "waiting for gdb" line, runs gdb
    // on boot.elf with `target remote` and the commands, then waits for bootsim to end.
    Debugged debug(const std::vector<std::string> &bootsimArgs,
                   const std::vector<std::string> &commands, const std::string &file = IMAGE) {
        Debugged d;
        std::string args;
        for (const std::string &a : bootsimArgs)
            args += " " + shellQuoted(a);
        const std::string out = path("bootsim.out"), err = path("bootsim.err"),
                          status = path("bootsim.status");
        // A test may debug several runs: nothing of an earlier one may pass for this one's.
        for (const std::string &f : {out, err, status})
            std::remove(f.c_str());
        // In the background, holding none of the test's own descriptors, and never for longer
        // than a test may take, even if no debugger ever comes.
        std::system(("(timeout 120 " + shellQuoted(BOOTSIM) + " --gdb 0" + args + " >" +
                     shellQuoted(out) + " 2>" + shellQuoted(err) + "; echo $? >" +
                     shellQuoted(status) + ") </dev/null >/dev/null 2>&1 &")
                        .c_str());
        std::smatch m;
        const std::regex waiting("waiting for gdb on (127\\.0\\.0\\.1:[0-9]+)");
        for (int i = 0; i < 300; ++i) {
            d.err = readFile(err);
            if (std::regex_search(d.err, m, waiting))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (m.empty()) {
            ADD_FAILURE() << "bootsim did not wait for gdb: " << d.err;
            return d;
        }
        d.address = m[1];

        const std::string script = path("commands.gdb");
        {
            std::ofstream s(script);
            s << "target remote " << d.address << "\n";
            // @ADDRESS@ in a command: where bootsim listens.
            for (std::string c : commands) {
                const size_t at = c.find("@ADDRESS@");
                if (at != std::string::npos)
                    c.replace(at, 9, d.address);
                s << c << "\n";
            }
        }
        const std::string gdbOut = path("gdb.out");
        std::system(("env -u DEBUGINFOD_URLS timeout 120 " + GDB + " -nx -batch -x " +
                     shellQuoted(script) + " " + shellQuoted(file) + " >" + shellQuoted(gdbOut) +
                     " 2>&1")
                        .c_str());
        d.gdb = readFile(gdbOut);
        for (int i = 0; i < 3000 && readFile(status).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string s = readFile(status);
        if (s.empty())
            ADD_FAILURE() << "bootsim did not end after gdb did";
        else
            d.status = std::stoi(s);
        d.out = readFile(out);
        d.err = readFile(err);
        return d;
    }

    // Starts bootsim with the arguments (argv[0] the program), its standard output and error
    // into the files, and waits for its "waiting for gdb" line: its pid (-1 after a failure)
    // and where it listens.
    pid_t startWaiting(std::vector<std::string> args, const std::string &out,
                       const std::string &err, std::string &address) {
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = -1;
        const int spawned =
            posix_spawn(&pid, BOOTSIM.c_str(), &files, nullptr, test::argvOf(args).data(), environ);
        posix_spawn_file_actions_destroy(&files);
        if (spawned != 0) {
            ADD_FAILURE() << "bootsim could not be started";
            return -1;
        }
        std::smatch m;
        const std::regex waiting("waiting for gdb on (127\\.0\\.0\\.1:[0-9]+)");
        std::string errText;
        for (int i = 0; i < 300 && !std::regex_search(errText, m, waiting); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            errText = readFile(err);
        }
        if (m.empty()) {
            ADD_FAILURE() << "bootsim did not wait for gdb: " << errText;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
        address = m[1];
        return pid;
    }

    std::string dir_;
};

TEST_F(GdbBoot, BreaksInInitChipWithItsCallerAndFinishesBackIntoIt) {
    Debugged d =
        debug({IMAGE}, {"break initChip", "continue", "bt", "info registers cpsr", "finish"});
    EXPECT_TRUE(has(d.gdb, "^Breakpoint 1, initChip \\(\\) at .*init_chip\\.cpp:[0-9]+$")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^#1 +0x[0-9a-f]+ in _user_start \\(\\) at .*vorn1\\.S:[0-9]+$"))
        << d.gdb;
    // _user_start is the outermost frame: exactly two.
    EXPECT_FALSE(has(d.gdb, "^#2 ")) << d.gdb;
    // Thumb state: the T flag in the CPSR.
    EXPECT_TRUE(has(d.gdb, "^cpsr +0x[0-9a-f]+ +\\[ M=19 T F I")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^_user_start \\(\\) at .*vorn1\\.S:[0-9]+$")) << d.gdb;
    // gdb -batch detaches at the end: the run goes on to its hand-off.
    EXPECT_TRUE(has(d.out, "^verdict +OK: hand-off")) << d.out;
    EXPECT_EQ(d.status, 0) << d.err;
}

TEST_F(GdbBoot, AWriteWatchpointOnABlockRegisterStopsAtTheWriteTheTraceShows) {
    Debugged d = debug({"--trace", path("trace.txt"), IMAGE},
                       {"watch *(unsigned int *)0x0D800194", "continue", "bt 1"});
    // The trace's first write to ACR 0x194, and its value in decimal as gdb shows it.
    const std::string trace = readFile(path("trace.txt"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        trace, m, std::regex("^W32 0x0D800194 0x([0-9A-F]{8})  (\\w+)", std::regex::multiline)))
        << trace.substr(0, 2000);
    const unsigned long value = std::stoul(m[1], nullptr, 16);
    EXPECT_EQ(m[2], "enableChipBlocks");
    EXPECT_TRUE(has(d.gdb, "^Hardware watchpoint 1: \\*\\(unsigned int \\*\\)0x0D800194$"))
        << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^New value = " + std::to_string(value) + "$")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^#0 +(0x[0-9a-f]+ in )?enableChipBlocks \\(\\)")) << d.gdb;
    EXPECT_EQ(d.status, 0) << d.err;
}

TEST_F(GdbBoot, AnAccessWatchpointOnTheStackStopsAtThePushThatWritesIt) {
    // _user_start saves lr (0 after reset) in the word below the entry stack, 0x00080000.
    Debugged d = debug({IMAGE}, {"awatch *(unsigned int *)0x0007FFFC", "continue", "bt 1"});
    EXPECT_TRUE(has(d.gdb, "^Hardware access \\(read/write\\) watchpoint 1: \\*\\(unsigned int "
                           "\\*\\)0x0007FFFC$"))
        << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^Value = 0$")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^#0 +_user_start \\(\\) at .*vorn1\\.S:[0-9]+$")) << d.gdb;
    EXPECT_EQ(d.status, 0) << d.err;
}

TEST_F(GdbBoot, StepsFromTheArmResetPathIntoThumbCodeAndShowsMemoryAndSource) {
    std::vector<std::string> commands = {"x/16xw 0xFFF00000", "list udelay", "info registers cpsr"};
    // _start, the three instructions of the reset handler, pre_user_code, the two of
    // _user_start before its blx, the blx: then the first of initChip, in Thumb state.
    for (int i = 0; i < 8; ++i)
        commands.push_back("stepi");
    commands.push_back("info registers pc cpsr");
    Debugged d = debug({IMAGE}, commands);

    // The vector table as boot.bin holds it: eight loads of the PC, then the handler table.
    std::ifstream bin(std::string(BOOT_IMAGE_DIR) + "/boot.bin", std::ios::binary);
    unsigned char bytes[64];
    ASSERT_TRUE(bin.read(reinterpret_cast<char *>(bytes), sizeof bytes));
    for (int row = 0; row < 4; ++row) {
        std::string line = "0x" + std::string("fff000") + "0123"[row] + "0 <[^>]+>:";
        for (int w = 0; w < 4; ++w) {
            const unsigned char *b = bytes + row * 16 + w * 4;
            char word[16];
            std::snprintf(word, sizeof word, "\t0x%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
            line += word;
        }
        EXPECT_TRUE(has(d.gdb, "^" + line + "$")) << line << "\n" << d.gdb;
    }
    EXPECT_TRUE(has(d.gdb, "^[0-9]+\tvoid udelay\\(uint32_t us\\) \\{$")) << d.gdb;
    // At reset: ARM state.
    EXPECT_TRUE(has(d.gdb, "^cpsr +0x[0-9a-f]+ +\\[ M=19 F I")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^skResetHandler \\(\\) at .*sram_init1\\.S")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^pre_user_code \\(\\) at .*sram_init1\\.S")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^_user_start \\(\\) at .*vorn1\\.S")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^initChip \\(\\) at .*init_chip\\.cpp")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^pc +0x[0-9a-f]+ +0x[0-9a-f]+ <initChip\\(\\)>$")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^cpsr +0x[0-9a-f]+ +\\[ M=19 T F I")) << d.gdb;
}

TEST_F(GdbBoot, TheInterruptStopsAStuckWaitInsideUdelay) {
    // Every pass emulated, and a budget far beyond the interrupt: the core is running in the
    // wait when gdb is told to stop it, as by Ctrl-C in its terminal.
    Debugged d =
        debug({"--timer-stuck", "--no-idle-skip", "--max-cycles", "4000000000", IMAGE},
              {"shell (sleep 1; kill -INT $PPID) &", "continue", "bt", "monitor verdict", "kill"});
    EXPECT_TRUE(has(d.gdb, "^Program received signal SIGINT, Interrupt\\.$")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^#0 +(0x[0-9a-f]+ in )?udelay ")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^running: [0-9]+ cycles so far, halted in udelay$")) << d.gdb;
    EXPECT_TRUE(has(d.out, "^verdict +FAILED: killed by the debugger")) << d.out;
    EXPECT_EQ(d.status, 1);
}

TEST_F(GdbBoot, AfterADetachADebuggerAttachesAgainAndFindsTheRunFurtherOn) {
    // The run goes on for a while after the detach: the second `target remote` comes while it
    // does, stops the core where it is and debugs it on.
    Debugged d = debug({"--timer-stuck", "--no-idle-skip", "--max-cycles", "4000000000", IMAGE},
                       {"break initChip", "continue", "monitor cycles", "detach",
                        "target remote @ADDRESS@", "monitor verdict", "kill"});
    EXPECT_TRUE(has(d.gdb, "^Breakpoint 1, initChip")) << d.gdb;
    std::smatch before, after;
    ASSERT_TRUE(std::regex_search(d.gdb, before, std::regex("\\n([0-9]+) cycles, "))) << d.gdb;
    ASSERT_TRUE(std::regex_search(d.gdb, after,
                                  std::regex("\\nrunning: ([0-9]+) cycles so far, halted in ")))
        << d.gdb;
    EXPECT_GT(std::stoull(after[1]), std::stoull(before[1])) << d.gdb;
    EXPECT_TRUE(has(d.err, "^bootsim: gdb: debugger detached; the run goes on")) << d.err;
    EXPECT_TRUE(has(d.err, "^bootsim: gdb: debugger attached again from ")) << d.err;
    EXPECT_TRUE(has(d.out, "^verdict +FAILED: killed by the debugger")) << d.out;
    EXPECT_EQ(d.status, 1) << d.err;
}

TEST_F(GdbBoot, TheMemoryMapShowsRamRomAndTheRegisterBlocksAndAHoleInAWindowIsNoMemory) {
    Debugged d = debug({IMAGE}, {"info mem", "x/1xw 0x0D800194", "x/1xw 0x0D800198"});
    EXPECT_TRUE(has(d.gdb, "^Using memory regions provided by the target\\.$")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^0 +y\\s+0x00000000 0x00104000 rw nocache")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "\\s0x0d800000 0x0d900000 rw nocache")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "\\s0xfff00000 0xfff10000 ro nocache")) << d.gdb;
    // ACR 0x194 is a register; 0x198 lies in the window but is none.
    EXPECT_TRUE(has(d.gdb, "^0xd800194:\\s+0x00000000$")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "Cannot access memory at address 0xd800198$")) << d.gdb;
}

TEST_F(GdbBoot, TheHandOffStopsTheCoreThenTheProgramExits) {
    Debugged d = debug({IMAGE}, {"continue", "info registers pc", "continue"});
    EXPECT_TRUE(has(d.gdb, "^bootsim: verdict OK: hand-off to 0x00100000 from")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^Program received signal SIGTRAP, Trace/breakpoint trap\\.$")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^pc +0x100000 +0x100000$")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^\\[Inferior 1 \\(Remote target\\) exited normally\\]$")) << d.gdb;
    EXPECT_EQ(d.status, 0) << d.err;
}

// The hand-off is a jump to the next image on a fresh stack: stopped there, by a breakpoint on
// its entry or by the hand-off's own stop, the backtrace is that one frame, though lr still
// holds a return address into initChip left over from the bring-up.
TEST_F(GdbBoot, AtTheHandOffTheBacktraceIsTheNextImagesEntryAlone) {
    struct Case {
        const char *name;
        std::vector<std::string> stop;
        const char *stopped;
        std::vector<std::string> toTheExit;
    };
    for (const Case &c : {Case{"a breakpoint on the entry",
                               {"break *0x00100000", "continue"},
                               "\nBreakpoint 1, 0x00100000 in \\?\\? \\(\\)\n",
                               {"delete", "continue", "continue"}},
                          Case{"the hand-off's stop",
                               {"continue"},
                               "\nProgram received signal SIGTRAP, Trace/breakpoint trap\\.\n"
                               "0x00100000 in \\?\\? \\(\\)\n",
                               {"continue"}}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> commands = c.stop;
        commands.insert(commands.end(),
                        {"echo =bt\\n", "bt", "echo =end\\n", "info symbol $lr",
                         "python print('stop:', "
                         "gdb.frame_stop_reason_string(gdb.newest_frame().unwind_stop_reason()))"});
        commands.insert(commands.end(), c.toTheExit.begin(), c.toTheExit.end());
        Debugged d = debug({IMAGE}, commands);
        EXPECT_TRUE(has(d.gdb, c.stopped)) << d.gdb;
        EXPECT_TRUE(has(d.gdb, "\n=bt\n#0  0x00100000 in \\?\\? \\(\\)\n=end\n"
                               "initChip \\+ [0-9]+ in section \\.text\nstop: outermost\n"))
            << d.gdb;
        EXPECT_TRUE(has(d.gdb, "^\\[Inferior 1 \\(Remote target\\) exited normally\\]$")) << d.gdb;
        EXPECT_TRUE(has(d.out, "^verdict +OK: hand-off to 0x00100000 from")) << d.out;
        EXPECT_EQ(d.status, 0) << d.err;
    }
}

TEST_F(GdbBoot, ABudgetVerdictStopsWithSigxcpuAndTheExitCarriesTheStatus) {
    Debugged d = debug({"--max-cycles", "5000", IMAGE}, {"continue", "continue"});
    EXPECT_TRUE(has(d.gdb, "^Program received signal SIGXCPU")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^\\[Inferior 1 \\(Remote target\\) exited with code 01\\]$")) << d.gdb;
    EXPECT_EQ(d.status, 1);
}

TEST_F(GdbBoot, AnExceptionStopsAtTheFaultingInstructionWithItsSignal) {
    // The test program takes a wrong path that the chip identity selects.
    const std::string faults = std::string(SIM_PROGRAMS_DIR) + "/faults.elf";
    struct Case {
        const char *chipId;
        const char *signal;
        const char *function;
    };
    for (const Case &c : {Case{"4", "SIGILL, Illegal instruction", "armUndefined"},
                          Case{"10", "SIGSEGV, Segmentation fault", "readUnmapped"},
                          Case{"8", "SIGTRAP, Trace/breakpoint trap", "breakpoint"}}) {
        SCOPED_TRACE(c.function);
        Debugged d = debug({"--chip-id", c.chipId, faults},
                           {"continue", "info symbol $pc", "continue"}, faults);
        EXPECT_TRUE(has(d.gdb, std::string("^Program received signal ") + c.signal + "\\.$"))
            << d.gdb;
        EXPECT_TRUE(has(d.gdb, "^bootsim: verdict FAILED: ")) << d.gdb;
        EXPECT_TRUE(
            has(d.gdb, std::string("^") + c.function + "( \\+ [0-9]+)? in section \\.text$"))
            << d.gdb;
        EXPECT_TRUE(has(d.gdb, "^\\[Inferior 1 \\(Remote target\\) exited with code 01\\]$"))
            << d.gdb;
        EXPECT_EQ(d.status, 1);
    }
}

TEST_F(GdbBoot, ADroppedConnectionEndsTheRun) {
    Debugged d = debug({IMAGE}, {"break udelay", "continue", "shell kill -9 $PPID"});
    EXPECT_TRUE(has(d.out, "^verdict +FAILED: debugger disconnected")) << d.out;
    EXPECT_EQ(d.status, 1);
}

TEST_F(GdbBoot, ARunDebuggedWithBreakpointsIsTheRunItDebugs) {
    const std::string plain = path("plain.trace"), debugged = path("debugged.trace");
    ASSERT_EQ(
        std::system((shellQuoted(BOOTSIM) + " --trace " + shellQuoted(plain) + " --normalized " +
                     shellQuoted(IMAGE) + " >" + shellQuoted(path("plain.out")))
                        .c_str()),
        0);
    Debugged d =
        debug({"--trace", debugged, "--normalized", IMAGE},
              {"break udelay", "break initGPIO", "continue", "continue", "continue", "delete",
               "watch *(unsigned int *)0x0D8001D0", "continue", "delete", "continue", "continue"});
    EXPECT_TRUE(has(d.gdb, "^\\[Inferior 1 \\(Remote target\\) exited normally\\]$")) << d.gdb;
    EXPECT_EQ(d.status, 0) << d.err;
    const std::string expected = readFile(plain);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(readFile(debugged), expected);
    // The same cycles, console and verdict.
    std::smatch a, b;
    const std::string plainOut = readFile(path("plain.out"));
    const std::regex boot("^boot time +([0-9]+) cycles", std::regex::multiline);
    ASSERT_TRUE(std::regex_search(plainOut, a, boot)) << plainOut;
    ASSERT_TRUE(std::regex_search(d.out, b, boot)) << d.out;
    EXPECT_EQ(a[1], b[1]);
    EXPECT_EQ(plainOut.substr(plainOut.find("--- bootsim ---")),
              d.out.substr(d.out.find("--- bootsim ---")));
}

TEST_F(GdbBoot, ACalledFunctionStopsAtItsEntry) {
    Debugged d = debug({"call", IMAGE, "udelay", "10"},
                       {"info registers pc r0", "monitor cycles", "continue", "continue"});
    EXPECT_TRUE(has(d.gdb, "^pc +0x[0-9a-f]+ +0x[0-9a-f]+ <udelay\\(unsigned long\\)>$|"
                           "^pc +0x[0-9a-f]+ +0x[0-9a-f]+ <udelay"))
        << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^r0 +0xa +10$")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^0 cycles")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^bootsim: verdict OK: returned from udelay")) << d.gdb;
    EXPECT_EQ(d.status, 0) << d.err;
}

std::string cyclesAfter(const std::string &gdb, const std::string &marker) {
    const size_t at = gdb.find("\n" + marker + "\n");
    std::smatch m;
    const std::string rest = at == std::string::npos ? "" : gdb.substr(at);
    return std::regex_search(rest, m, std::regex("\\n([0-9]+) cycles")) ? std::string(m[1]) : "";
}

TEST_F(GdbBoot, FunctionsCalledFromGdbReturnAndTheRunHandsOffAsWithoutThem) {
    const std::string plain = path("plain.trace"), debugged = path("debugged.trace");
    ASSERT_EQ(std::system((shellQuoted(BOOTSIM) + " --trace " + shellQuoted(plain) +
                           " --normalized " + shellQuoted(IMAGE) + " >/dev/null")
                              .c_str()),
              0);
    // initChip is Thumb code; the calls return to gdb's breakpoint at _start, in ARM state.
    Debugged d = debug({"--trace", debugged, "--normalized", IMAGE},
                       {"break initChip", "continue", "print getSysClk()", "print udelay(10)",
                        "info registers pc cpsr", "delete", "continue", "continue"});
    EXPECT_TRUE(has(d.gdb, "^\\$1 = 162$")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^\\$2 = void$")) << d.gdb;
    // Back where the calls began, in Thumb state.
    EXPECT_TRUE(has(d.gdb, "^pc +0x[0-9a-f]+ +0x[0-9a-f]+ <initChip\\(\\)>$")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^cpsr +0x[0-9a-f]+ +\\[ M=19 T F I")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^\\[Inferior 1 \\(Remote target\\) exited normally\\]$")) << d.gdb;
    EXPECT_TRUE(has(d.out, "^verdict +OK: hand-off")) << d.out;
    EXPECT_EQ(d.status, 0) << d.err;
    // The calls ran on a diversion thrown away on the continue: the trace is the undebugged
    // run's, not one access of theirs in it.
    EXPECT_EQ(readFile(debugged), readFile(plain));
}

// A call at initHWFixes, the furthest cycle, then a reverse-continue to the last write of ACR
// 0x060 (in initSecuritySettings): the run goes back through its own past, as the same
// commands without the call do, and the call's cycles are no history.
TEST_F(GdbBoot, ACallAtTheFurthestCycleLeavesTheRunAndItsPastAsTheyWere) {
    auto commands = [](bool withCall) {
        std::vector<std::string> c = {"break initHWFixes", "continue", "echo =before\\n",
                                      "monitor cycles"};
        if (withCall)
            c.insert(c.end(), {"print getSysClk()", "echo =after\\n", "monitor cycles"});
        c.insert(c.end(), {"delete", "watch *(unsigned int *)0x0D800060", "reverse-continue",
                           "echo =regs\\n", "info registers", "echo =back\\n", "monitor cycles",
                           "bt", "echo =end\\n"});
        return c;
    };
    const Debugged plain = debug({IMAGE}, commands(false));
    const Debugged called = debug({IMAGE}, commands(true));
    EXPECT_TRUE(has(called.gdb, "^\\$1 = 162$")) << called.gdb;
    // After the call the core is on the diversion, which says where it began; the run itself
    // had reached no further than the call's start.
    const std::string before = cyclesAfter(called.gdb, "=before");
    ASSERT_FALSE(before.empty()) << called.gdb;
    EXPECT_TRUE(has(called.gdb, "=before\n" + before + " cycles, [0-9.]+ us at [0-9]+ MHz\n"))
        << called.gdb;
    EXPECT_TRUE(has(called.gdb, "=after\n[0-9]+ cycles, [0-9.]+ us at [0-9]+ MHz; in a diversion "
                                "from cycle " +
                                    before + ", thrown away when the run resumes or goes back\n"))
        << called.gdb;
    // The reverse-continue stops at the write in initSecuritySettings, with the registers,
    // cycle and backtrace of the run without the call.
    auto stretch = [](const std::string &gdb, const std::string &from, const std::string &to) {
        const size_t a = gdb.find("\n" + from + "\n"), b = gdb.find("\n" + to + "\n");
        return a == std::string::npos || b == std::string::npos ? std::string()
                                                                : gdb.substr(a, b - a);
    };
    const std::string expected = stretch(plain.gdb, "=regs", "=end");
    ASSERT_NE(expected.find("initSecuritySettings"), std::string::npos) << plain.gdb;
    EXPECT_EQ(stretch(called.gdb, "=regs", "=end"), expected);
    EXPECT_EQ(called.status, 0) << called.err;
}

// A call at the hand-off's breakpoint, then a continue: the verdict and the summary are those
// of the run without the call.
TEST_F(GdbBoot, ACallAtTheHandOffChangesNeitherTheVerdictNorTheSummary) {
    auto run = [this](bool withCall) {
        std::vector<std::string> c = {"break *0x00100000", "continue"};
        if (withCall)
            c.push_back("call udelay(10)");
        c.insert(c.end(), {"delete", "continue"});
        return debug({IMAGE}, c);
    };
    const Debugged plain = run(false), called = run(true);
    EXPECT_TRUE(has(plain.out, "^verdict +OK: hand-off")) << plain.out;
    EXPECT_EQ(called.out, plain.out);
    EXPECT_EQ(called.status, 0) << called.err;
}

TEST_F(GdbBoot, ACallFromArmCodeSwitchesStateAndCpsrWritesTheCoreCannotTakeAreRefused) {
    {
        Debugged d = debug({IMAGE}, {"break _user_start", "continue", "print getSysClk()",
                                     "info registers cpsr", "continue"});
        EXPECT_TRUE(has(d.gdb, "^\\$1 = 162$")) << d.gdb;
        EXPECT_TRUE(has(d.gdb, "^cpsr +0x[0-9a-f]+ +\\[ M=19 F I")) << d.gdb;
        EXPECT_TRUE(has(d.gdb, "^bootsim: verdict OK: hand-off")) << d.gdb;
        EXPECT_EQ(d.status, 0) << d.err;
    }
    struct Case {
        const char *set;
        const char *reason;
    };
    for (const Case &c : {Case{"set $cpsr = $cpsr ^ 0x200", "the E bit"},
                          Case{"set $cpsr = $cpsr | 0x01000000", "the J bit"},
                          Case{"set $cpsr = ($cpsr & ~0x1f) | 0x16", "mode 0x16 is no mode"}}) {
        SCOPED_TRACE(c.set);
        Debugged d = debug({IMAGE}, {"stepi", c.set});
        EXPECT_TRUE(has(d.gdb, std::string("^Could not write register \"cpsr\"; remote failure "
                                           "reply 'E\\.cpsr: .*") +
                                   c.reason))
            << d.gdb;
        // Refused, the run goes on as it was.
        EXPECT_TRUE(has(d.out, "^verdict +OK: hand-off")) << d.out;
    }
}

} // namespace

namespace {

int runStatus(const std::string &command, std::string &err) {
    const std::string errFile =
        testing::TempDir() + "gdb_boot_usage_" + std::to_string(::getpid()) + ".err";
    int status = std::system((command + " 2>" + shellQuoted(errFile) + " >/dev/null").c_str());
    err = readFile(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GdbBootUsage, ABadEndpointOrAPortInUseIsBadInput) {
    // A port that is taken: listen on one first.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    const std::string taken = std::to_string(ntohs(a.sin_port));

    struct Case {
        std::string value;
        std::string message;
    };
    for (const Case &c : {Case{taken, "Address already in use"}, Case{"65536", "--gdb"},
                          Case{"port", "--gdb"}, Case{"127.0.0.1:", "--gdb"}}) {
        std::string err;
        EXPECT_EQ(runStatus(shellQuoted(BOOTSIM) + " --gdb " + shellQuoted(c.value) + " " +
                                shellQuoted(IMAGE),
                            err),
                  2)
            << c.value;
        EXPECT_TRUE(err.rfind("bootsim: --gdb: ", 0) == 0) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    ::close(fd);
}

} // namespace

// ---- going back

// The registers "info registers" printed after the line `marker`, by name.
std::map<std::string, std::string> registersAfter(const std::string &gdb,
                                                  const std::string &marker) {
    std::map<std::string, std::string> regs;
    const size_t at = gdb.find("\n" + marker + "\n");
    if (at == std::string::npos)
        return regs;
    std::istringstream in(gdb.substr(at + marker.size() + 2));
    const std::regex line("^([a-z0-9_]+) +(0x[0-9a-f]+)");
    std::string l;
    std::smatch m;
    while (std::getline(in, l) && std::regex_search(l, m, line))
        regs[m[1]] = m[2];
    return regs;
}

// The cycles "monitor cycles" printed after the line `marker`.

TEST_F(GdbBoot, ReverseContinueFromTheHandOffStopsAtTheWriteOfAWatchedRegister) {
    const std::string trace = path("trace.txt");
    Debugged d = debug({"--trace", trace, IMAGE},
                       {"continue", "watch *(unsigned int *)0x0D800060", "reverse-continue",
                        "info symbol $pc", "echo =cycles\\n", "monitor cycles"});
    // The trace's last write to ACR 0x060 and the access to it before: the values after and
    // before the write, which gdb going back shows as the old and the new value.
    const std::string t = readFile(trace);
    const std::regex access("^([RW])32 0x0D800060 0x([0-9A-F]{8})  (\\w+)", std::regex::multiline);
    std::vector<std::smatch> accesses;
    for (auto it = std::sregex_iterator(t.begin(), t.end(), access); it != std::sregex_iterator();
         ++it)
        accesses.push_back(*it);
    ASSERT_GE(accesses.size(), 2u) << t.substr(0, 2000);
    const std::smatch &write = accesses.back(), &before = accesses[accesses.size() - 2];
    ASSERT_EQ(write[1], "W");
    EXPECT_EQ(write[3], "initSecuritySettings");
    const unsigned long after = std::stoul(write[2], nullptr, 16);
    const unsigned long old = std::stoul(before[2], nullptr, 16);
    ASSERT_NE(after, old) << "the write must change the register for gdb to stop at it";
    EXPECT_TRUE(has(d.gdb, "^Old value = " + std::to_string(after) +
                               "\nNew value = " + std::to_string(old) + "$"))
        << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^initSecuritySettings(\\(\\))? \\+ [0-9]+ in section \\.text"))
        << d.gdb;
    // Back before the hand-off, the run's furthest cycle.
    const std::string cycles = cyclesAfter(d.gdb, "=cycles");
    ASSERT_FALSE(cycles.empty()) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^" + cycles + " cycles, .*; back from cycle [0-9]+, the furthest"))
        << d.gdb;
    // gdb -batch detaches: the run goes on to its hand-off, and the trace holds each access
    // once.
    EXPECT_TRUE(has(d.out, "^verdict +OK: hand-off")) << d.out;
    EXPECT_EQ(d.status, 0) << d.err;
    std::smatch total;
    ASSERT_TRUE(std::regex_search(d.out, total, std::regex("bus accesses +([0-9]+)"))) << d.out;
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), std::stoll(total[1]));
}

TEST_F(GdbBoot, FiveStepsForwardAndFiveBackGiveBackTheRegistersAndTheCycles) {
    std::vector<std::string> commands = {"break initChip",         "continue",
                                         "echo =before\\n",        "info registers",
                                         "echo =cycles-before\\n", "monitor cycles"};
    for (int i = 0; i < 5; ++i)
        commands.push_back("stepi");
    for (const char *c : {"echo =ahead\\n", "info registers"})
        commands.push_back(c);
    for (int i = 0; i < 5; ++i)
        commands.push_back("reverse-stepi");
    for (const char *c :
         {"echo =after\\n", "info registers", "echo =cycles-after\\n", "monitor cycles"})
        commands.push_back(c);
    Debugged d = debug({IMAGE}, commands);
    const auto before = registersAfter(d.gdb, "=before");
    const auto ahead = registersAfter(d.gdb, "=ahead");
    const auto after = registersAfter(d.gdb, "=after");
    ASSERT_GE(before.size(), 17u) << d.gdb;
    for (const auto &[name, value] : before) {
        ASSERT_TRUE(after.count(name)) << name << "\n" << d.gdb;
        EXPECT_EQ(after.at(name), value) << name;
    }
    // The steps did move the core.
    EXPECT_NE(ahead.at("pc"), before.at("pc"));
    const std::string cycles = cyclesAfter(d.gdb, "=cycles-before");
    EXPECT_FALSE(cycles.empty()) << d.gdb;
    EXPECT_EQ(cyclesAfter(d.gdb, "=cycles-after"), cycles) << d.gdb;
    EXPECT_EQ(d.status, 0) << d.err;
}

TEST_F(GdbBoot, BackToTheStartThenOnToTheHandOffIsTheUndebuggedRun) {
    const std::string plain = path("plain.trace"), debugged = path("debugged.trace");
    ASSERT_EQ(
        std::system((shellQuoted(BOOTSIM) + " --trace " + shellQuoted(plain) + " --normalized " +
                     shellQuoted(IMAGE) + " >" + shellQuoted(path("plain.out")))
                        .c_str()),
        0);
    // Forward to the hand-off, back to a breakpoint, back to the start, forward to the hand-off
    // again, past it.
    Debugged d =
        debug({"--trace", debugged, "--normalized", IMAGE},
              {"continue", "break initChip", "reverse-continue", "bt", "delete", "reverse-continue",
               "echo =start\\n", "monitor cycles", "continue", "continue"});
    EXPECT_TRUE(has(d.gdb, "^Breakpoint 1, initChip \\(\\)")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^#1 +0x[0-9a-f]+ in _user_start \\(\\)")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^No more reverse-execution history\\.$")) << d.gdb;
    EXPECT_EQ(cyclesAfter(d.gdb, "=start"), "0") << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^\\[Inferior 1 \\(Remote target\\) exited normally\\]$")) << d.gdb;
    EXPECT_EQ(d.status, 0) << d.err;
    const std::string expected = readFile(plain);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(readFile(debugged), expected);
    // The same cycles, console and summary, each once.
    const std::string plainOut = readFile(path("plain.out"));
    ASSERT_NE(plainOut.find("--- bootsim ---"), std::string::npos) << plainOut;
    EXPECT_EQ(d.out, plainOut);
}

TEST_F(GdbBoot, GotoMovesTheCoreBackAndForwardAndRefusesCyclesItCannotReach) {
    // Errors stop a gdb script, so the refusals are caught in its Python.
    Debugged d =
        debug({IMAGE}, {"continue", "monitor goto 1000", "reverse-continue", "echo =back\\n",
                        "monitor cycles", "monitor goto 200000", "continue", "echo =forward\\n",
                        "monitor cycles", "monitor goto 0", "reverse-continue", "echo =zero\\n",
                        "monitor cycles",
                        "python\nfor c in ('-5', '100000001', 'x', ''):\n    try:\n        "
                        "gdb.execute('monitor goto ' "
                        "+ c)\n    except gdb.error as e:\n        print('refused:', c)\nend",
                        "reverse-stepi", "monitor cycles", "continue", "continue"});
    EXPECT_EQ(cyclesAfter(d.gdb, "=back"), "1000") << d.gdb;
    EXPECT_EQ(cyclesAfter(d.gdb, "=forward"), "200000") << d.gdb;
    EXPECT_EQ(cyclesAfter(d.gdb, "=zero"), "0") << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^the next continue or reverse-continue goes to cycle 1000 and stops "
                           "there \\(now at cycle [0-9]+\\)$"))
        << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^bootsim: at cycle 1000 \\(monitor goto 1000\\)$")) << d.gdb;
    // A refusal is one line, and no error of gdb's.
    EXPECT_TRUE(has(d.gdb, "^monitor goto: \"-5\" is no cycle")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^monitor goto: cycle 100000001 is past the run's budget of 100000000 "
                           "cycles$"))
        << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^monitor goto: \"x\" is no cycle")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^monitor goto: give one cycle \\(monitor goto CYCLE\\)$")) << d.gdb;
    EXPECT_FALSE(has(d.gdb, "refused:|Protocol error")) << d.gdb;
    // At the first instruction there is nothing to go back to.
    EXPECT_TRUE(has(d.gdb, "^No more reverse-execution history\\.$")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^\\[Inferior 1 \\(Remote target\\) exited normally\\]$")) << d.gdb;
    EXPECT_EQ(d.status, 0) << d.err;
}

// The goto is made by a resume, so gdb reads the registers and memory of the new cycle itself,
// with no flush of its caches.
TEST_F(GdbBoot, AfterAGotoTheRegistersReadAgainAreTheNewCycles) {
    Debugged d = debug({"call", IMAGE, "getSysClk"},
                       {"stepi 5", "info registers pc", "x/4xw $sp", "monitor goto 0",
                        "reverse-continue", "echo =at0\\n", "info registers pc", "stepi",
                        "echo =at1\\n", "monitor cycles", "continue", "continue"});
    EXPECT_TRUE(has(d.gdb, "=at0\npc +0x[0-9a-f]+ +0x[0-9a-f]+ <getSysClk\\(\\)>\n")) << d.gdb;
    EXPECT_EQ(cyclesAfter(d.gdb, "=at1"), "1") << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^bootsim: verdict OK: returned from getSysClk")) << d.gdb;
    EXPECT_EQ(d.status, 0) << d.err;
}

TEST_F(GdbBoot, ACallRunGoesBackToItsStartAndReturnsAgain) {
    Debugged d = debug({"call", IMAGE, "udelay", "10"},
                       {"continue", "reverse-stepi", "echo =back\\n", "monitor cycles",
                        "reverse-continue", "continue", "continue"});
    EXPECT_TRUE(has(d.gdb, "^bootsim: verdict OK: returned")) << d.gdb;
    EXPECT_FALSE(cyclesAfter(d.gdb, "=back").empty()) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^No more reverse-execution history\\.$")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^\\[Inferior 1 \\(Remote target\\) exited normally\\]$")) << d.gdb;
    EXPECT_EQ(d.status, 0) << d.err;
}

// A change in the past is shown, then thrown away by the next resume; one at the furthest cycle
// stays.
TEST_F(GdbBoot, AChangeInThePastIsADiversionThrownAwayOnResume) {
    Debugged d =
        debug({IMAGE}, {"break initChip", "continue", "stepi", "echo =now\\n", "info registers r0",
                        "reverse-stepi", "set $r0 = 5", "echo =past\\n", "info registers r0",
                        "stepi", "echo =again\\n", "info registers r0", "set $r0 = 5",
                        "reverse-stepi", "stepi", "echo =kept\\n", "info registers r0"});
    std::smatch now;
    ASSERT_TRUE(std::regex_search(d.gdb, now, std::regex("=now\nr0 +(0x[0-9a-f]+) "))) << d.gdb;
    ASSERT_NE(now[1], "0x5") << d.gdb;
    EXPECT_TRUE(has(d.gdb, "=past\nr0 +0x5 ")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "=again\nr0 +" + std::string(now[1]) + " ")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "=kept\nr0 +0x5 ")) << d.gdb;
}

TEST_F(GdbBoot, AnAccessWatchpointOnTheStackStopsGoingBackAtThePushThatWritesIt) {
    // _user_start saves lr (0 after reset) in the word below the entry stack; nothing touches
    // it after.
    Debugged d = debug(
        {IMAGE}, {"continue", "awatch *(unsigned int *)0x0007FFFC", "reverse-continue", "bt 1"});
    EXPECT_TRUE(has(d.gdb, "^Hardware access \\(read/write\\) watchpoint 1: \\*\\(unsigned int "
                           "\\*\\)0x0007FFFC\n\nValue = 0$"))
        << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^#0 +_user_start \\(\\) at .*vorn1\\.S:[0-9]+$")) << d.gdb;
    EXPECT_EQ(d.status, 0) << d.err;
}

TEST_F(GdbBoot, TheInterruptStopsTheCoreGoingBack) {
    // A wait that never ends, run for two seconds; then back towards a breakpoint that is never
    // hit, interrupted well before going back over those two seconds can reach the start (going
    // back replays the run, so it takes about as long as the way forward, on a loaded machine
    // too).
    Debugged d = debug({"--timer-stuck", "--no-idle-skip", "--max-cycles", "4000000000", IMAGE},
                       {"shell (sleep 2; kill -INT $PPID) &", "continue", "break *0x00100000",
                        "shell (sleep 0.3; kill -INT $PPID) &", "reverse-continue", "echo =back\\n",
                        "monitor cycles", "kill"});
    const std::regex sigint("Program received signal SIGINT, Interrupt\\.");
    EXPECT_EQ(std::distance(std::sregex_iterator(d.gdb.begin(), d.gdb.end(), sigint),
                            std::sregex_iterator()),
              2)
        << d.gdb;
    EXPECT_TRUE(has(d.gdb, "=back\n[0-9]+ cycles, .*; back from cycle [0-9]+")) << d.gdb;
    EXPECT_FALSE(has(d.gdb, "No more reverse-execution history")) << d.gdb;
    EXPECT_EQ(d.status, 1);
}

// ---- Ctrl-C

// bootsim --gdb 0 --trace FILE, interrupted (as by one Ctrl-C) once it waits for a debugger, or
// once gdb holds the core at a breakpoint and stays silent.
TEST_F(GdbBoot, OneInterruptEndsTheRunWhileWaitingForADebuggerOrWhileOneHoldsTheCore) {
    for (const bool withDebugger : {false, true}) {
        SCOPED_TRACE(withDebugger ? "a debugger holds the core" : "waiting for a debugger");
        const std::string trace = path("trace.txt"), out = path("out.txt"), err = path("err.txt");
        for (const std::string &f : {trace, out, err})
            std::remove(f.c_str());
        std::string address;
        const pid_t pid =
            startWaiting({BOOTSIM, "--gdb", "0", "--trace", trace, IMAGE}, out, err, address);
        ASSERT_NE(pid, -1);
        std::thread gdb;
        std::string gdbOut;
        if (withDebugger) {
            const std::string script = path("commands.gdb");
            std::ofstream(script) << "target remote " << address << "\nbreak udelay\ncontinue\n"
                                  << "shell sleep 5\n";
            gdb = std::thread([&]() {
                std::system(("env -u DEBUGINFOD_URLS timeout 60 " + GDB + " -nx -batch -x " +
                             shellQuoted(script) + " " + shellQuoted(IMAGE) + " >" +
                             shellQuoted(path("gdb.out")) + " 2>&1")
                                .c_str());
            });
            // gdb at the breakpoint, then silent.
            for (int i = 0; i < 500 && !has(gdbOut, "^Breakpoint 1, udelay"); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                gdbOut = readFile(path("gdb.out"));
            }
            EXPECT_TRUE(has(gdbOut, "^Breakpoint 1, udelay")) << gdbOut;
        }
        ::kill(pid, SIGINT);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (gdb.joinable())
            gdb.join();
        EXPECT_EQ(test::exitStatus(status), 130) << readFile(err);
        const std::string summary = readFile(out);
        EXPECT_TRUE(has(summary, withDebugger
                                     ? "^verdict +FAILED: interrupted while the debugger held "
                                       "the core"
                                     : "^verdict +FAILED: interrupted while waiting for a "
                                       "debugger"))
            << summary;
        // The trace is written, whole lines up to where the run stood (the first udelay comes
        // after the chip identity is read).
        EXPECT_EQ(::access(trace.c_str(), F_OK), 0);
        const std::string t = readFile(trace);
        if (withDebugger) {
            EXPECT_TRUE(has(t, "^R32 0x0D800214 .*getChipId")) << t.substr(0, 400);
            EXPECT_EQ(t.back(), '\n');
        } else {
            EXPECT_EQ(t, "");
        }
    }
}

TEST_F(GdbBoot, MonitorCommandsSayWhatTheyCannotDo) {
    // Far into the boot, with many more accesses than "monitor trace" keeps.
    Debugged d = debug({IMAGE}, {"monitor goto 300000", "continue", "monitor trace 4000000000",
                                 "monitor chip 0x0D800010 5", "monitor chip 0x0D800010"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        d.gdb, m,
        std::regex("\\(the last ([0-9]+) bus accesses: fewer than the 4000000000 asked for are "
                   "kept\\)")))
        << d.gdb;
    EXPECT_EQ(m[1], "256");
    EXPECT_TRUE(has(d.gdb, "^0x0D800010 \\(ACR 0x010 timer\\) cannot be set: the chip model "
                           "computes its value from the cycles \\(0x[0-9A-F]{8} now\\)$"))
        << d.gdb;
    // Nothing was set: the read shows the timer as it counts.
    EXPECT_FALSE(has(d.gdb, "^0x0D800010 \\(ACR 0x010 timer\\) = 0x00000005$")) << d.gdb;
    EXPECT_EQ(d.status, 0) << d.err;
}

TEST_F(GdbBoot, TheOtherModesRegistersAndTheControlRegisterAreShown) {
    // In initChip, in supervisor mode: r13_svc is sp; another mode's sp can be set, the control
    // register cannot.
    Debugged d =
        debug({IMAGE}, {"break initChip", "continue", "set $r13_irq = 0x1234", "echo =regs\\n",
                        "info registers sp r13_svc r13_irq r13_fiq spsr_svc cp15_c1 cpsr",
                        "python\ntry:\n    gdb.execute('set $cp15_c1 = 0')\nexcept gdb.error as "
                        "e:\n    print('refused:', e)\nend"});
    const auto regs = registersAfter(d.gdb, "=regs");
    ASSERT_EQ(regs.size(), 7u) << d.gdb;
    EXPECT_EQ(regs.at("r13_svc"), regs.at("sp"));
    EXPECT_EQ(regs.at("r13_irq"), "0x1234");
    EXPECT_NE(regs.at("r13_fiq"), "0x1234");
    // The core's byte order (the B bit) and its supervisor mode are as they were.
    EXPECT_NE(std::stoul(regs.at("cp15_c1"), nullptr, 16) & 0x80, 0u) << d.gdb;
    EXPECT_EQ(std::stoul(regs.at("cpsr"), nullptr, 16) & 0x1F, 0x13u) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^refused: .*cp15_c1: bootsim cannot change the control register"))
        << d.gdb;
    EXPECT_EQ(d.status, 0) << d.err;
}

TEST_F(GdbBoot, FinishInACallRunPrintsTheValueReturned) {
    // The backtrace ends at the call's stop address, the caller's frame that finish returns to,
    // with no frame beyond it and no corrupt-stack warning.
    Debugged d = debug({"call", IMAGE, "getSysClk"},
                       {"break getChipId", "continue", "echo =bt\\n", "bt", "echo =end\\n",
                        "delete", "finish", "finish", "continue"});
    const std::string bt = d.gdb.substr(d.gdb.find("=bt\n"));
    EXPECT_TRUE(has(bt, "^=bt\n#0  getChipId \\(.*\n#1  0x[0-9a-f]+ in getSysClk \\(\\) at .*\n"
                        "#2  0x000000(14|18|1c|20) in \\?\\? \\(\\)\n=end$"))
        << d.gdb;
    EXPECT_FALSE(has(d.gdb, "corrupt stack")) << d.gdb;
    EXPECT_TRUE(has(d.gdb, "^Value returned is \\$1 = 162$")) << d.gdb;
    EXPECT_TRUE(has(d.out, "^verdict +OK: returned from getSysClk")) << d.out;
    EXPECT_EQ(d.status, 0) << d.err;
}

// ---- a fault campaign's replay under the debugger

// The campaign on initSecuritySettings with every model, whose runs the replays below are.
const std::vector<std::string> SECURITY_CAMPAIGN = {"faults", "--range", "initSecuritySettings",
                                                    "--models", "skip,flip,read,reg"};

std::vector<std::string> replayArgs(const std::string &id) {
    std::vector<std::string> args = SECURITY_CAMPAIGN;
    args.insert(args.end(), {"--replay", id, IMAGE});
    return args;
}

// gdb's output with the folder of the sources left out of their paths: "at firmware/...".
std::string sourcesRelative(const std::string &gdb) {
    return std::regex_replace(gdb, std::regex("/[^ \n]*/(firmware/)"), "$1");
}

// The debugger on the faulted run: it stops at the faulted instruction with the fault made,
// steps over it with its effect missing, goes back over it and finds it made again, and hears
// the exit status the outcome gives (security is in --fail-on, corrupt is not, a crash fails the
// run). Each replay's record is the campaign's record of that run.
TEST_F(GdbBoot, AReplayedFaultIsTheRunTheDebuggerStopsAtStepsOverAndGoesBackOver) {
    struct Case {
        const char *name;
        const char *id;
        std::vector<std::string> commands;
        std::string gdb; // from the stop at the breakpoint on
        std::string outcome;
        int status;
    };
    auto handOff = [](const std::string &exited) {
        return "bootsim: verdict OK: hand-off to 0x00100000 from 0xFFF00B5C (_user_start): ARM "
               "state, sp 0x00103800, supervisor mode, IRQ and FIQ masked\n"
               "\n"
               "Program received signal SIGTRAP, Trace/breakpoint trap.\n"
               "0x00100000 in ?? ()\n"
               "[Inferior 1 (Remote target) " +
               exited + "]\n";
    };
    const std::string security = "security (in --fail-on: exit status 1)";
    const Case cases[] = {
        {"the store of the security bit skipped: a no-op in its place, the register left 0",
         "4",
         {"break *0xFFF00110", "continue", "x/i $pc", "stepi", "monitor chip 0x0D800060",
          "reverse-stepi", "x/i $pc", "continue", "continue"},
         "Breakpoint 1, busWrite32 (value=8, addr=226492512) at firmware/regs/bus.h:52\n"
         "52\t    *reinterpret_cast<volatile uint32_t *>(addr) = value;\n"
         "=> 0xfff00110 <initSecuritySettings()+8>:\tnop\t\t\t@ (mov r8, r8)\n"
         "0xfff00112 in initSecuritySettings () at firmware/chip/init_sec.cpp:14\n"
         "14\t}\n"
         "0x0D800060 (ACR 0x060 security) = 0x00000000\n"
         "\n"
         "Breakpoint 1, busWrite32 (value=8, addr=226492512) at firmware/regs/bus.h:52\n"
         "52\t    *reinterpret_cast<volatile uint32_t *>(addr) = value;\n"
         "=> 0xfff00110 <initSecuritySettings()+8>:\tnop\t\t\t@ (mov r8, r8)\n" +
             handOff("exited with code 01"),
         security,
         1},
        {"bit 8 of the load of the register's address flipped: r3 loaded in place of r2, and "
         "the word put back after it",
         "14",
         {"break *0xFFF00108", "continue", "x/i $pc", "info registers r2 r3", "stepi",
          "info registers r2 r3", "x/i 0xFFF00108", "monitor chip 0x0D800060", "continue",
          "continue"},
         "Breakpoint 1, busRead32 (addr=226492512) at firmware/regs/bus.h:49\n"
         "49\t    return *reinterpret_cast<volatile uint32_t *>(addr);\n"
         "=> 0xfff00108 <initSecuritySettings()>:\tldr\tr3, [pc, #8]\t@ (0xfff00114 "
         "<initSecuritySettings()+12>)\n"
         "r2             0x0                 0\n"
         "r3             0xd8000ec           226492652\n"
         "0xfff0010a in busSetBits32 (mask=8, addr=226492512) at firmware/regs/bus.h:65\n"
         "65\t    busWrite32(addr, busRead32(addr) | mask);\n"
         "r2             0x0                 0\n"
         "r3             0xd800060           226492512\n"
         "   0xfff00108 <initSecuritySettings()>:\tldr\tr2, [pc, #8]\t@ (0xfff00114 "
         "<initSecuritySettings()+12>)\n"
         "0x0D800060 (ACR 0x060 security) = 0x00000000\n" +
             handOff("exited with code 01"),
         security,
         1},
        {"the read of the security register answered all ones: r1 so after the load, before it "
         "the value of its own, and so again after going back over it",
         "102",
         {"break *0xFFF0010C", "continue", "stepi", "info registers r1", "reverse-stepi",
          "info registers r1", "stepi", "info registers r1", "continue", "continue"},
         "Breakpoint 1, 0xfff0010c in busRead32 (addr=226492512) at firmware/regs/bus.h:49\n"
         "49\t    return *reinterpret_cast<volatile uint32_t *>(addr);\n"
         "0xfff0010e in busSetBits32 (mask=8, addr=226492512) at firmware/regs/bus.h:65\n"
         "65\t    busWrite32(addr, busRead32(addr) | mask);\n"
         "r1             0xffffffff          4294967295\n"
         "\n"
         "Breakpoint 1, 0xfff0010c in busRead32 (addr=226492512) at firmware/regs/bus.h:49\n"
         "49\t    return *reinterpret_cast<volatile uint32_t *>(addr);\n"
         "r1             0x1                 1\n"
         "0xfff0010e in busSetBits32 (mask=8, addr=226492512) at firmware/regs/bus.h:65\n"
         "65\t    busWrite32(addr, busRead32(addr) | mask);\n"
         "r1             0xffffffff          4294967295\n" +
             handOff("exited normally"),
         "corrupt",
         0},
        {"r2 set to all ones after the load of the register's address: the next load reads "
         "outside the memory map",
         "140",
         {"break *0xFFF00108", "continue", "stepi", "info registers r2", "reverse-stepi",
          "info registers r2", "stepi", "info registers r2", "continue", "continue"},
         "Breakpoint 1, busRead32 (addr=226492512) at firmware/regs/bus.h:49\n"
         "49\t    return *reinterpret_cast<volatile uint32_t *>(addr);\n"
         "0xfff0010a in busSetBits32 (mask=8, addr=226492512) at firmware/regs/bus.h:65\n"
         "65\t    busWrite32(addr, busRead32(addr) | mask);\n"
         "r2             0xffffffff          4294967295\n"
         "\n"
         "Breakpoint 1, busRead32 (addr=226492512) at firmware/regs/bus.h:49\n"
         "49\t    return *reinterpret_cast<volatile uint32_t *>(addr);\n"
         "r2             0x0                 0\n"
         "0xfff0010a in busSetBits32 (mask=8, addr=226492512) at firmware/regs/bus.h:65\n"
         "65\t    busWrite32(addr, busRead32(addr) | mask);\n"
         "r2             0xffffffff          4294967295\n"
         "bootsim: verdict FAILED: unmapped access: 32-bit read of 0xFFFFFFFF at 0xFFF0010C "
         "(initSecuritySettings)\n"
         "\n"
         "Program received signal SIGSEGV, Segmentation fault.\n"
         "busSetBits32 (mask=8, addr=226492512) at firmware/regs/bus.h:65\n"
         "65\t    busWrite32(addr, busRead32(addr) | mask);\n"
         "[Inferior 1 (Remote target) exited with code 01]\n",
         "crash",
         1},
    };
    std::vector<std::string> campaign = SECURITY_CAMPAIGN;
    campaign.insert(campaign.end(), {"--out", path("records.jsonl"), IMAGE});
    campaign.insert(campaign.begin(), BOOTSIM);
    const test::ProgramRun ran = test::runProgram(campaign);
    ASSERT_EQ(ran.status, 1) << ran.err; // security results
    const std::vector<std::string> records = test::splitLines(readFile(path("records.jsonl")));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Debugged d = debug(replayArgs(c.id), c.commands);
        const std::string gdb = sourcesRelative(d.gdb);
        const size_t stop = gdb.find("\nBreakpoint 1, ");
        ASSERT_NE(stop, std::string::npos) << d.gdb;
        EXPECT_EQ(gdb.substr(stop + 1), c.gdb);
        EXPECT_EQ(test::lineStartingWith(d.out, "fault run "),
                  "fault run      " + std::string(c.id) + ": " + c.outcome);
        // The header first, then the records by id.
        ASSERT_GT(records.size(), std::stoul(c.id) + 1);
        EXPECT_EQ(test::lineStartingWith(d.out, "record "),
                  "record         " + records[std::stoul(c.id) + 1]);
        EXPECT_EQ(d.err, "waiting for gdb on " + d.address + "\n");
        EXPECT_EQ(d.status, c.status);
    }
}

// Ctrl-C while the replay waits for a debugger ends the replay, not the golden run before it:
// the replay's summary, no outcome and no record, and the status of an interrupt.
TEST_F(GdbBoot, OneInterruptWhileAReplayWaitsForADebuggerEndsTheReplay) {
    const std::string out = path("out.txt"), err = path("err.txt");
    std::vector<std::string> args = replayArgs("4");
    args.insert(args.begin(), {BOOTSIM, "--gdb", "0"});
    std::string address;
    const pid_t pid = startWaiting(args, out, err, address);
    ASSERT_NE(pid, -1);
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(test::exitStatus(status), 130);
    EXPECT_EQ(readFile(err), "waiting for gdb on " + address +
                                 "\nbootsim: gdb: interrupted while waiting for a debugger\n");
    const std::string summary = readFile(out);
    EXPECT_EQ(test::lineStartingWith(summary, "verdict "),
              "verdict        FAILED: interrupted while waiting for a debugger");
    EXPECT_EQ(test::lineStartingWith(summary, "fault run "),
              "fault run      4: interrupted at cycle 0, before its verdict: no outcome");
    EXPECT_EQ(test::lineStartingWith(summary, "record "),
              "record         (none: the replay was interrupted)");
}
