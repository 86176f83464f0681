// printf and vprintf: output reaches the debugger through SYS_WRITE0 in pieces of 15 characters,
// each written when its 15th character is put, and the rest when the call ends.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "console/sink.h"
#include "semihost_console.h"

namespace {

// An entry of pieces is the text of one write, in order, so the split itself is compared and not
// just the joined text.
struct PieceCase {
    const char *name;
    std::string text;
    std::vector<std::string> pieces;
};

void PrintTo(const PieceCase &c, std::ostream *os) {
    *os << c.name;
}

class ConsolePieces : public ::testing::TestWithParam<PieceCase> {
  protected:
    test::SemihostConsole console;
};

TEST_P(ConsolePieces, SplitsIntoFifteensAndTheRest) {
    const PieceCase &c = GetParam();
    EXPECT_EQ(fw::printf("%s", c.text.c_str()), static_cast<int>(c.text.size()));
    EXPECT_EQ(console.pieces(), c.pieces);
}

// Thirty characters leave nothing for the end of the call, so two pieces are expected and no empty
// third; an empty text gives no piece at all. The 18 characters of the asserted message split 15 +
// 3.
const PieceCase PIECE_CASES[] = {
    {"Empty", "", {}},
    {"One", "x", {"x"}},
    {"Fourteen", "abcdefghijklmn", {"abcdefghijklmn"}},
    {"Fifteen", "abcdefghijklmno", {"abcdefghijklmno"}},
    {"Sixteen", "abcdefghijklmnop", {"abcdefghijklmno", "p"}},
    {"Thirty", std::string(30, 'z'), {std::string(15, 'z'), std::string(15, 'z')}},
    {"ThirtyOne", std::string(30, 'z') + "!", {std::string(15, 'z'), std::string(15, 'z'), "!"}},
    {"Asserted", "asserted DI reset\n", {"asserted DI res", "et\n"}},
    {"Deasserted", "deasserted DI reset\n", {"deasserted DI r", "eset\n"}},
    {"NewlineIsOrdinary", "a\nb\n", {"a\nb\n"}},
};
INSTANTIATE_TEST_SUITE_P(Lengths, ConsolePieces, ::testing::ValuesIn(PIECE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

class Console : public ::testing::Test {
  protected:
    test::SemihostConsole console;
};

TEST_F(Console, MessageAsTheFormatItself) {
    EXPECT_EQ(fw::printf("asserted DI reset\n"), 18);
    EXPECT_EQ(fw::printf("deasserted DI reset\n"), 20);
    EXPECT_EQ(console.pieces(),
              (std::vector<std::string>{"asserted DI res", "et\n", "deasserted DI r", "eset\n"}));
}

TEST_F(Console, ResultCountsCharactersProduced) {
    // 19 blanks and the digit: 15 blanks go out as the first piece, the other 4 and the digit as
    // the second.
    EXPECT_EQ(fw::printf("%20d", 1), 20);
    EXPECT_EQ(fw::printf("%s|%x", "ab", 0x2Au), 5);
    EXPECT_EQ(console.pieces(), (std::vector<std::string>{std::string(15, ' '), "    1", "ab|2a"}));
}

TEST_F(Console, NothingIsHeldOverToTheNextCall) {
    fw::printf("abc");
    EXPECT_EQ(console.pieces(), std::vector<std::string>{"abc"});
    fw::printf("def");
    EXPECT_EQ(console.pieces(), (std::vector<std::string>{"abc", "def"}));
}

// The debugger shows a piece up to its first NUL; the character still counts.
TEST_F(Console, NulCharacterIsBufferedAndCounted) {
    // The NUL from %c is the third of five characters, so the piece reads as "ab" although c and d
    // were buffered too.
    EXPECT_EQ(fw::printf("ab%ccd", 0), 5);
    EXPECT_EQ(console.pieces(), std::vector<std::string>{"ab"});
}

int callVprintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    // The list is valid only between va_start and va_end, so the result is kept in n before the
    // list is closed. format is the last named parameter, as va_start needs.
    int n = fw::vprintf(format, args);
    va_end(args);
    return n;
}

TEST_F(Console, VprintfTakesTheArgumentList) {
    EXPECT_EQ(callVprintf("%s %d %llx", "n", -5, 0x100000000ULL), 14);
    EXPECT_EQ(console.pieces(), std::vector<std::string>{"n -5 100000000"});
}

// text is a copy because the handler's pointer leads into a buffer that the next piece overwrites.
struct Trap {
    uint32_t op;
    std::string text;
    size_t length;
};

// Every trap is SYS_WRITE0 with a terminated text of 1 to 15 characters, and its result,
// whatever it is, does not change what printf returns.
TEST_F(Console, EachTrapIsWrite0OfOneToFifteenCharacters) {
    std::vector<Trap> traps;
    fw::setSemihostHandler([&traps](uint32_t op, uintptr_t param) {
        const char *text = reinterpret_cast<const char *>(param);
        traps.push_back({op, text, std::strlen(text)});
        return 0xFFFFFFFFu;
    });
    EXPECT_EQ(fw::printf("%40s", "end"), 40);
    // Stops the test if a trap is missing, as the indexes below need three entries. 40 characters
    // split 15 + 15 + 10, the last piece being 7 blanks and "end".
    ASSERT_EQ(traps.size(), 3u);
    for (const Trap &t : traps) {
        EXPECT_EQ(t.op, 0x04u);
        EXPECT_GE(t.length, 1u);
        EXPECT_LE(t.length, 15u);
    }
    EXPECT_EQ(traps[0].text + traps[1].text + traps[2].text, std::string(37, ' ') + "end");
    EXPECT_EQ(traps[2].text, "       end");
}

// The console sink's routines on a record of their own.
struct IoRecord {
    fw::IoSink io;
    int flushCalls;
};

// A flush routine gets just the sink's address, so the counter is reached through this pointer. It
// is set while a ConsoleRoutines fixture lives and null otherwise.
IoRecord *currentRecord = nullptr;

// Counts the call and then hands on to the real flush; without that the piece would not be written
// and fill would not return to 0.
void countingFlush(fw::PrintSink *sink) {
    EXPECT_EQ(sink, &currentRecord->io.sink);
    ++currentRecord->flushCalls;
    fw::__ioFlush(sink);
}

class ConsoleRoutines : public ::testing::Test {
  protected:
    // The tests bypass printf, so the record must be complete before the first character: both
    // routines, an empty buffer and a zero count.
    ConsoleRoutines() {
        rec.io.sink.writec = fw::__ioWritec;
        rec.io.sink.flush = countingFlush;
        rec.io.fill = 0;
        rec.io.count = 0;
        rec.flushCalls = 0;
        currentRecord = &rec;
    }
    ~ConsoleRoutines() override { currentRecord = nullptr; }

    test::SemihostConsole console;
    IoRecord rec;
};

// The 15th character makes the record's own flush routine write the piece at once.
TEST_F(ConsoleRoutines, FifteenthCharacterFlushesThroughTheRecord) {
    const char *text = "abcdefghijklmnopq";
    for (int i = 0; i < 14; ++i)
        fw::__ioWritec(&rec.io.sink, text[i]);
    EXPECT_EQ(rec.flushCalls, 0);
    EXPECT_TRUE(console.pieces().empty());
    EXPECT_EQ(rec.io.fill, 14);

    fw::__ioWritec(&rec.io.sink, text[14]);
    EXPECT_EQ(rec.flushCalls, 1);
    EXPECT_EQ(console.pieces(), std::vector<std::string>{"abcdefghijklmno"});
    // fill returns to 0 for the next piece while count keeps the running total, 15 here and 17
    // after two more.
    EXPECT_EQ(rec.io.fill, 0);
    EXPECT_EQ(rec.io.count, 15);

    fw::__ioWritec(&rec.io.sink, text[15]);
    fw::__ioWritec(&rec.io.sink, text[16]);
    EXPECT_EQ(rec.flushCalls, 1);
    EXPECT_EQ(rec.io.fill, 2);
    EXPECT_EQ(rec.io.count, 17);
    // Called directly, so it bypasses countingFlush and adds nothing to flushCalls.
    fw::__ioFlush(&rec.io.sink);
    EXPECT_EQ(console.pieces(), (std::vector<std::string>{"abcdefghijklmno", "pq"}));
    EXPECT_EQ(rec.io.fill, 0);
}

TEST_F(ConsoleRoutines, FlushOfAnEmptyBufferMakesNoTrap) {
    int traps = 0;
    fw::setSemihostHandler([&traps](uint32_t, uintptr_t) {
        ++traps;
        return 0u;
    });
    fw::__ioFlush(&rec.io.sink);
    EXPECT_EQ(traps, 0);
    fw::__ioWritec(&rec.io.sink, 'a');
    fw::__ioFlush(&rec.io.sink);
    // This flush finds the buffer already emptied, so the trap count stays at one.
    fw::__ioFlush(&rec.io.sink);
    EXPECT_EQ(traps, 1);
}

// The piece handed over is the record's own buffer, NUL right after the text.
TEST_F(ConsoleRoutines, HandsOverTheLineBuffer) {
    uintptr_t seen = 0;
    fw::setSemihostHandler([&seen](uint32_t, uintptr_t param) {
        seen = param;
        return 0u;
    });
    fw::__ioWritec(&rec.io.sink, 'h');
    fw::__ioWritec(&rec.io.sink, 'i');
    fw::__ioFlush(&rec.io.sink);
    EXPECT_EQ(seen, reinterpret_cast<uintptr_t>(rec.io.buf));
    // Three bytes are compared to include the terminator, which is still in the buffer after the
    // flush.
    EXPECT_EQ(std::string(rec.io.buf, 3), std::string("hi\0", 3));
}

} // namespace
