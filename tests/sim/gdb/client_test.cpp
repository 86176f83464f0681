// gdb-multiarch, the stock debugger, against the GDB server over TCP, the fake core behind it
// (fake_target.h) and gdb_program.elf, a big-endian ARM file, loaded in gdb. Each test
// checks gdb's own output and the state the core ends in.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fake_target.h"
#include "gdb/server.h"
#include "gdb/socket.h"
#include "wire.h"

namespace {

using namespace gdbtest;
using End = GdbServer::End;

const std::string GDB = GDB_MULTIARCH;

class GdbClient : public testing::Test {
  protected:
    void SetUp() override {
        if (GDB.empty())
            GTEST_SKIP() << "gdb-multiarch is not installed (Debian package gdb-multiarch): the "
                            "tests with the real debugger do not run";
    }

    // Serves one debugger on a free port while gdb runs the commands (a script; PORT stands for
    // the port) with the program loaded, or none; gdb's output, standard error included.
    std::string gdb(const std::vector<std::string> &commands, bool loadProgram = true) {
        Listener listener({"127.0.0.1", 0});
        const std::string port = std::to_string(listener.port());
        std::atomic<bool> accepted{false};
        std::thread server([&] {
            auto conn = listener.accept();
            accepted = true;
            GdbServer s(target, *conn);
            s.interruptPoll().setInterval(64);
            end = s.serve();
        });

        const std::string script = testing::TempDir() + "gdb_client_test_" +
                                   testing::UnitTest::GetInstance()->current_test_info()->name() +
                                   "_" + std::to_string(::getpid()) + ".gdb";
        {
            std::ofstream out(script);
            for (std::string line : commands) {
                for (size_t at; (at = line.find("PORT")) != std::string::npos;)
                    line.replace(at, 4, port);
                out << line << "\n";
            }
        }
        std::vector<std::string> command = {"env", "-u",  "DEBUGINFOD_URLS", "timeout", "60",
                                            GDB,   "-nx", "-batch"};
        if (loadProgram)
            command.push_back(GDB_PROGRAM);
        command.insert(command.end(), {"-x", script});
        test::Spawn withStderr;
        withStderr.stderrToStdout = true;
        const test::ProgramRun run = test::runProgram(command, withStderr);
        status = run.status;
        if (!accepted) {
            // gdb never connected: let the server thread end.
            Client unblock(listener.port());
        }
        server.join();
        return run.out;
    }

    static bool has(const std::string &output, const std::string &pattern) {
        return std::regex_search(output, std::regex(pattern, std::regex::multiline));
    }

    FakeTarget target;
    std::optional<End> end;
    int status = -1;
};

// The fake core's registers as gdb prints them: r0 0x10000000 ... cpsr with its flags.
const char *const REGISTER_LINES[] = {
    "^r0 +0x10000000 +268435456$",
    "^r1 +0x10000001 ",
    "^r12 +0x1000000c +268435468$",
    "^sp +0x80000 +0x80000$",
    "^lr +0xfff00c01 +4293921793$",
    "^pc +0xfff00000 +0xfff00000 <_start>$",
    "^cpsr +0x600000d3 +\\[ M=19 F I C Z \\]$",
};

TEST_F(GdbClient, ReadsTheRegistersBigEndianFromTheLoadedFileAlone) {
    const std::string out = gdb({"target remote 127.0.0.1:PORT", "show endian", "info registers"});
    EXPECT_TRUE(has(out, "currently big endian")) << out;
    for (const char *line : REGISTER_LINES)
        EXPECT_TRUE(has(out, line)) << line << "\n" << out;
    EXPECT_FALSE(has(out, "^r16|^f0|^fps")) << out;
    // gdb -batch ends by detaching: the server hands the core back.
    EXPECT_EQ(end, End::Detached);
    EXPECT_EQ(status, 0) << out;
}

TEST_F(GdbClient, WithoutAFileTheByteOrderIsSetByHand) {
    const std::string out =
        gdb({"set architecture armv5te", "set endian big", "target remote :PORT", "info registers"},
            false);
    for (const char *line : REGISTER_LINES) {
        const std::string l = line;
        // No symbols without the file.
        if (l.find("<_start>") != std::string::npos)
            EXPECT_TRUE(has(out, "^pc +0xfff00000 +0xfff00000$")) << out;
        else
            EXPECT_TRUE(has(out, line)) << line << "\n" << out;
    }
}

TEST_F(GdbClient, BreakpointStepMemoryAndMonitorCommands) {
    const std::string out = gdb({
        "target remote 127.0.0.1:PORT",
        "break *0xfff00020",
        "continue",
        "stepi",
        "print/x $pc",
        "x/4xw 0",
        "x/2xh 0xfff000fc",
        "monitor cycles",
        "monitor chip 0x194 7",
        "monitor trace 3",
        "monitor nonsense",
    });
    EXPECT_TRUE(has(out, "^Breakpoint 1, 0xfff00020 in _start \\(\\)$")) << out;
    EXPECT_TRUE(has(out, "^\\$1 = 0xfff00024$")) << out;
    EXPECT_TRUE(has(out, "^0x0:\\s+0x00010203\\s+0x04050607\\s+0x08090a0b\\s+0x0c0d0e0f$")) << out;
    EXPECT_TRUE(has(out, "^0xfff000fc:\\s+0xfcfd\\s+0xfeff$")) << out;
    EXPECT_TRUE(has(out, "^cycles 9$")) << out;
    EXPECT_TRUE(has(out, "^register 404 = 7$")) << out;
    EXPECT_TRUE(has(out, "^the last 3 accesses$")) << out;
    EXPECT_TRUE(has(out, "^monitor: unknown command \"nonsense\"; monitor help lists them$"))
        << out;
    EXPECT_EQ(target.chip[0x194], 7u);
    EXPECT_EQ(target.traceCounts, std::vector<unsigned>{3});
    // Breakpoints stayed in the core and are gone with the debugger; memory is as it was.
    EXPECT_TRUE(target.breakpoints.empty());
    const FakeTarget untouched;
    for (size_t i = 0; i < target.memory.size(); ++i)
        EXPECT_EQ(target.memory[i].bytes, untouched.memory[i].bytes) << "block " << i;
}

TEST_F(GdbClient, WatchpointShowsTheOldAndNewValue) {
    target.accesses[0xFFF00010] = {WatchKind::Write, 0x100, 4, 0x5A};
    const std::string out = gdb({
        "target remote 127.0.0.1:PORT",
        "watch *(int *)0x100",
        "continue",
        "print/x $pc",
    });
    EXPECT_TRUE(has(out, "^Hardware watchpoint 1: \\*\\(int \\*\\)0x100$")) << out;
    // RAM holds 00 01 02 03 there: big-endian 66051; the write makes it 0x5A5A5A5A.
    EXPECT_TRUE(has(out, "^Old value = 66051$")) << out;
    EXPECT_TRUE(has(out, "^New value = 1515870810$")) << out;
    // Stopped past the store, the instruction after it not run (gdb's step over the store
    // took no instruction).
    EXPECT_TRUE(has(out, "^\\$1 = 0xfff00014$")) << out;
    EXPECT_EQ(target.instructions, 5u);
    EXPECT_EQ(target.resumes, 1u);
}

TEST_F(GdbClient, InterruptStopsTheRunningCore) {
    target.budget = uint64_t{1} << 40;
    const std::string out = gdb({
        "target remote 127.0.0.1:PORT",
        // Ctrl-C, as a terminal would send it to gdb while the core runs.
        "shell (sleep 0.5; kill -INT $PPID) &",
        "continue",
        "monitor cycles",
    });
    EXPECT_TRUE(has(out, "^Program received signal SIGINT, Interrupt\\.$")) << out;
    EXPECT_GT(target.instructions, 0u);
    EXPECT_LT(target.instructions, target.budget);
    EXPECT_TRUE(has(out, "^cycles " + std::to_string(target.instructions) + "$")) << out;
}

TEST_F(GdbClient, VerdictInTheConsoleThenTheExit) {
    target.endAt = 0xFFF00040;
    target.verdict.console = "verdict  OK: hand-off to 0x00100000\n";
    target.exitStatus = 1;
    const std::string out = gdb({"target remote 127.0.0.1:PORT", "continue", "continue"});
    EXPECT_TRUE(has(out, "^verdict  OK: hand-off to 0x00100000$")) << out;
    EXPECT_TRUE(has(out, "^Program received signal SIGTRAP, Trace/breakpoint trap\\.$")) << out;
    EXPECT_TRUE(has(out, "^0xfff00040 in later \\(\\)$")) << out;
    EXPECT_TRUE(has(out, "^\\[Inferior 1 \\(Remote target\\) exited with code 01\\]$")) << out;
    EXPECT_EQ(end, End::Exited);
}

TEST_F(GdbClient, SecondDebuggerIsTurnedAway) {
    const std::string second =
        testing::TempDir() + "gdb_client_test_second_" + std::to_string(::getpid()) + ".out";
    std::remove(second.c_str());
    const std::string out = gdb({
        "target remote 127.0.0.1:PORT",
        "shell timeout 30 " + GDB + " -nx -batch -ex 'target remote 127.0.0.1:PORT' > " + second +
            " 2>&1",
        "print/x $pc",
    });
    std::ifstream in(second);
    const std::string turnedAway((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    EXPECT_TRUE(has(turnedAway, "Remote failure reply: E\\.another debugger is connected; one at "
                                "a time"))
        << turnedAway;
    // The first debugger carried on.
    EXPECT_TRUE(has(out, "^\\$1 = 0xfff00000$")) << out;
    EXPECT_EQ(end, End::Detached);
}

} // namespace
