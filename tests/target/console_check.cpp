// Host side of the target console test.
//
//   console_check run ELF    runs ELF under qemu-armeb and checks every piece that reached
//                            SYS_WRITE0 (exit 77, a skip, where qemu-armeb is not installed)
//   console_check stubs ELF  checks the code of the 22 semihosting stubs in ELF
//
// The program frames each SYS_WRITE0 piece with STX and ETX. The console sink splits each
// printf call's output into pieces of 15 characters and the rest; the emulator shows a piece up
// to its first NUL. The expected pieces are worked out that way from the text each call of the
// program prints, listed here in the program's order.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int SKIP = 77;
constexpr size_t PIECE_CHARS = 15;
constexpr char PIECE_START = '\x02';
constexpr char PIECE_END = '\x03';
const char *const PROGRAM_ARGUMENT = "console-check";

// Makes control and non-ASCII bytes readable in failure messages. The unsigned copy keeps a byte
// such as 0x80 from being sign-extended, so it prints as \x80.
std::string visible(const std::string &s) {
    std::string out;
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (u < 0x20 || u >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Quotes a string for the shell that popen starts. A single quote cannot be escaped inside single
// quotes, so it closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string &s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Returns the first executable match, or an empty string, which runConsole turns into a skip. An
// empty PATH entry stands for the current directory, as in the shell.
std::string findInPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

bool readFile(const std::string &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// What one printf call of the program must produce: an exact text, or a check of a text
// whose value the host decides at run time (it then ends at its first newline).
struct Expected {
    // For an entry with a check, this text is not compared; it only describes the expected output
    // in a failure message.
    std::string text;
    // Left empty for an exact text, and runConsole chooses how to match by that. The check may
    // fill why even when it passes, since it is printed only on failure.
    std::function<bool(const std::string &, std::string &why)> check;
};

Expected exact(std::string text) {
    return {std::move(text), nullptr};
}

// The entries must keep the order of the program's output, one for each printf call, including
// those made inside the DI operations. An empty text stays in the list although it yields no
// piece, so that call numbers in messages still match.
std::vector<Expected> expectedCalls(const std::string &commandLine) {
    // The reported length leaves out the terminating NUL. A command line of "./a console-check"
    // has 3 + 1 + 13 = 17 characters and gives "cmdline 0 17 [./a console-check]".
    const std::string cmdline =
        "cmdline 0 " + std::to_string(commandLine.size()) + " [" + commandLine + "]\n";
    return {
        // Formats.
        exact("   42|42   |00042|-0042|  -42|\n"),
        exact("+42|+0042|2a|c|s|42|\n"),
        exact("2a|2A|0x2a|0X2A|0x00002a|0x2a    |    0x2a|0|\n"),
        exact("deadbeef|F00D|00000ABC|\n"),
        exact("0x1234|0x0000001234|0x1234  |(nil)|   (nil)|\n"),
        exact("(null)|  (null)|ab      |long|\n"),
        exact(">  a|  b|c  |\n"),
        exact("-1|-2147483648|2147483647|0|-02147483648|\n"),
        exact("100000005|100000000|(nil)|0x100001234|\n"),
        exact("ffffffffffffffff|0X123456789ABCDEF0|2a|2b|\n"),
        exact("1|a00000000|2|3|\n"),
        exact("    42|42|42    |42    |" + std::string(11, ' ') + "7|   5|\n"),
        exact("%|%|.3d|i| d|i8|\n"),
        exact(" 7|8|  9|\n"),
        exact("end"),
        exact("=3\n"),
        exact(""),
        exact("=0\n"),
        exact(""),
        exact("=0\n"),
        exact(std::string("a\0b\n", 4)),
        // Piece boundaries.
        exact("fifteen chars!!"),
        exact("=15\n"),
        exact("sixteen chars!!!"),
        exact("=16\n"),
        exact(std::string(35, ' ') + "right|\n"),
        exact("=42\n"),
        // String sink, with the guard byte after the buffer's size.
        exact("[ab--5-ff] 8\n"),
        exact("[abcd] 8 #\n"),
        exact("3 #\n"),
        exact("[] 3 #\n"),
        exact("[xy] 3 #\n"),
        exact("[xyz] 3 #\n"),
        exact("[ab|   -3|] 18 #\n"),
        exact("5\n"),
        exact("[] 0 #\n"),
        // DI reset operations on the stand-in register page.
        exact("DI 0 07ffffcf\n"),
        exact("asserted DI reset\n"),
        exact("DI 1 07fffbcf\n"),
        exact("asserted DI reset\n"),
        exact("DI 1 07fffbcf\n"),
        exact("deasserted DI reset\n"),
        exact("DI 0 07ffffcf\n"),
        exact("asserted DI reset\n"),
        exact("=18\n"),
        // Semihosting stubs served by the emulator.
        exact("iserror 1 0\n"),
        exact(cmdline),
        {"time <host time>\n",
         [](const std::string &text, std::string &why) {
             unsigned long value = 0;
             if (std::sscanf(text.c_str(), "time %lx", &value) != 1) {
                 why = "no time";
                 return false;
             }
             // The difference is signed, so a target time slightly behind the host's gives a small
             // negative number and not a huge unsigned one. Anything under ten minutes either way
             // passes.
             long long skew = static_cast<long long>(value) - std::time(nullptr);
             why = "time differs from the host's by " + std::to_string(skew) + " s";
             return skew > -600 && skew < 600;
         }},
        {"clock <centiseconds since start>\n",
         [](const std::string &text, std::string &why) {
             unsigned long value = 0;
             if (std::sscanf(text.c_str(), "clock %lx", &value) != 1) {
                 why = "no clock";
                 return false;
             }
             why = "clock " + std::to_string(value) + " centiseconds";
             // The program prints hundredths of a second, so the limit is one minute of running
             // time.
             return value < 60 * 100;
         }},
    };
}

// The pieces a call's output reaches the console in.
std::vector<std::string> piecesOf(const std::string &text) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at < text.size(); at += PIECE_CHARS) {
        // Splitting comes before the cut at NUL, so a NUL shortens only its own piece. "sixteen
        // chars!!!" gives "sixteen chars!!" and "!", while the four characters a, NUL, b, newline
        // give the single piece "a".
        std::string piece = text.substr(at, PIECE_CHARS);
        pieces.push_back(piece.substr(0, piece.find('\0')));
    }
    return pieces;
}

// Pieces must follow each other with nothing between them, so any stray output of the emulator is
// an error and not silently dropped. An STX directly followed by ETX counts as an empty piece.
// Pieces found before an error stay in the vector.
bool splitStream(const std::string &stream, std::vector<std::string> &pieces) {
    size_t at = 0;
    while (at < stream.size()) {
        if (stream[at] != PIECE_START) {
            std::fprintf(stderr, "text outside a piece at byte %zu: %s\n", at,
                         visible(stream.substr(at, 40)).c_str());
            return false;
        }
        size_t end = stream.find(PIECE_END, at + 1);
        if (end == std::string::npos) {
            std::fprintf(stderr, "unterminated piece at byte %zu\n", at);
            return false;
        }
        pieces.push_back(stream.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return true;
}

std::string listPieces(const std::vector<std::string> &pieces, size_t from, size_t count) {
    std::string out;
    for (size_t i = from; i < pieces.size() && i < from + count; ++i)
        out += "  [" + visible(pieces[i]) + "]\n";
    return out;
}

int runConsole(const std::string &elf) {
    const std::string qemu = findInPath("qemu-armeb");
    if (qemu.empty()) {
        std::printf("qemu-armeb is not installed (Debian package qemu-user): skipping the "
                    "console test on the target instruction set\n");
        return SKIP;
    }
    if (access(elf.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "%s is missing: build the arm preset first\n", elf.c_str());
        return 1;
    }
    // The emulator is started from the ELF's own directory, so the program's command line does not
    // depend on the path given here: build/arm/check.elf is run as ./check.elf in build/arm.
    const size_t slash = elf.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : elf.substr(0, slash);
    const std::string program = "./" + elf.substr(slash == std::string::npos ? 0 : slash + 1);

    // The emulator writes SYS_WRITE0 text to its standard error; that is what is read here.
    const std::string command = "cd " + quoted(dir) + " && exec " + quoted(qemu) + " -cpu arm926 " +
                                quoted(program) + " " + PROGRAM_ARGUMENT + " 2>&1 >/dev/null";
    // The order of the redirections in the command matters: standard error is first pointed at the
    // pipe, then standard output alone goes to /dev/null. The other way round both would be
    // discarded. The exec makes the status that pclose returns the emulator's own.
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        std::perror("popen");
        return 1;
    }
    std::string stream;
    char chunk[4096];
    size_t n;
    // The pipe is drained to its end before pclose, so the emulator cannot block on a full pipe
    // while this side waits for it to exit.
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        stream.append(chunk, n);
    const int status = pclose(pipe);
    // A failed pclose and death by a signal count as failures too; WEXITSTATUS has a meaning only
    // after WIFEXITED holds.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s did not end with the exit report of success (status 0x%x)\n",
                     command.c_str(), static_cast<unsigned>(status));
        std::fprintf(stderr, "output: %s\n", visible(stream).c_str());
        return 1;
    }

    std::vector<std::string> pieces;
    if (!splitStream(stream, pieces))
        return 1;

    const std::vector<Expected> calls = expectedCalls(program + " " + PROGRAM_ARGUMENT);
    // Index of the first piece not yet claimed by a call. It moves on by the number of pieces each
    // call matched.
    size_t at = 0;
    int failures = 0;
    for (size_t call = 0; call < calls.size(); ++call) {
        const Expected &e = calls[call];
        std::vector<std::string> want;
        std::vector<std::string> got;
        std::string why;
        bool ok;
        if (!e.check) {
            want = piecesOf(e.text);
            // Both ends are clamped to the pieces that exist. When the output stops early, got
            // comes out shorter than want and the comparison fails without reading past the end.
            got.assign(pieces.begin() + static_cast<std::ptrdiff_t>(std::min(at, pieces.size())),
                       pieces.begin() +
                           static_cast<std::ptrdiff_t>(std::min(at + want.size(), pieces.size())));
            ok = got == want;
        } else {
            // Pieces up to the one that ends the line: full pieces of 15, then the rest.
            std::string text;
            // The length of this text is not known beforehand, so its newline marks the end. If
            // the pieces run out first, ok stays false.
            size_t i = at;
            ok = false;
            while (i < pieces.size()) {
                got.push_back(pieces[i]);
                text += pieces[i++];
                if (!text.empty() && text.back() == '\n') {
                    ok = true;
                    break;
                }
            }
            // Only the last piece of a call may be shorter than 15 characters; a short one earlier
            // means the sink split the text wrongly.
            for (size_t k = 0; ok && k + 1 < got.size(); ++k)
                ok = got[k].size() == PIECE_CHARS;
            // Testing ok first matters: with no pieces left got is empty, and back() on it would
            // be undefined.
            ok = ok && got.back().size() <= PIECE_CHARS && e.check(text, why);
            want = {e.text};
        }
        if (!ok) {
            std::fprintf(stderr, "call %zu: expected pieces\n%sgot\n%s%s%s", call + 1,
                         listPieces(want, 0, want.size()).c_str(),
                         listPieces(got, 0, got.size()).c_str(), why.empty() ? "" : "  ",
                         why.empty() ? "" : (why + "\n").c_str());
            ++failures;
            break; // the pieces after a mismatch no longer line up with the calls
        }
        at += got.size();
    }
    // Leftover pieces are looked at only when every call matched, because after a mismatch the
    // index stops before the failing call. The list is capped at 10.
    if (failures == 0 && at != pieces.size()) {
        std::fprintf(stderr, "%zu pieces after the last expected call:\n%s", pieces.size() - at,
                     listPieces(pieces, at, 10).c_str());
        ++failures;
    }
    if (failures != 0) {
        std::fprintf(stderr, "whole output: %s\n", visible(stream).c_str());
        return 1;
    }
    std::printf("%zu calls, %zu pieces, as expected\n", calls.size(), pieces.size());
    return 0;
}

// --- The stubs' code, read from the ELF file's symbol table and text. ---

class BigEndianFile {
  public:
    explicit BigEndianFile(std::string bytes) : bytes_(std::move(bytes)) {}
    // Comparing n with the bytes that remain avoids the sum at + n, which could wrap. The first
    // test keeps the subtraction itself from wrapping.
    bool has(size_t at, size_t n) const { return at <= bytes_.size() && n <= bytes_.size() - at; }
    // The numeric readers return 0 for a field that runs past the end of the file, so a truncated
    // ELF fails the later comparisons instead of causing a read out of bounds.
    uint32_t u8(size_t at) const { return has(at, 1) ? byte(at) : 0; }
    uint32_t u16(size_t at) const { return has(at, 2) ? (byte(at) << 8) | byte(at + 1) : 0; }
    uint32_t u32(size_t at) const { return has(at, 4) ? (u16(at) << 16) | u16(at + 2) : 0; }
    std::string cstr(size_t at) const {
        std::string s;
        while (has(at, 1) && bytes_[at] != '\0')
            s += bytes_[at++];
        return s;
    }

  private:
    // Without the unsigned cast a byte such as 0xDF could be sign-extended and set all the upper
    // bits of the combined value. The callers do the bounds check.
    uint32_t byte(size_t at) const { return static_cast<unsigned char>(bytes_[at]); }
    std::string bytes_;
};

struct Section {
    uint32_t type, addr, offset, size, link;
};

struct StubSpec {
    const char *name;
    uint32_t op;
};

// Names are compared exactly, including the capital K of __sys_clocK.
const StubSpec STUBS[] = {
    {"__sys_open", 0x01},        {"__sys_close", 0x02},    {"__sys_writec", 0x03},
    {"__sys_write0", 0x04},      {"__sys_write", 0x05},    {"__sys_read", 0x06},
    {"__sys_readc", 0x07},       {"__sys_iserror", 0x08},  {"__sys_istty", 0x09},
    {"__sys_seek", 0x0A},        {"__sys_flen", 0x0C},     {"__sys_tmpnam", 0x0D},
    {"__sys_remove", 0x0E},      {"__sys_rename", 0x0F},   {"__sys_clocK", 0x10},
    {"__sys_time", 0x11},        {"__sys_system", 0x12},   {"__sys_errno", 0x13},
    {"__sys_get_cmdline", 0x15}, {"__sys_heapinfo", 0x16}, {"__sys_elapsed", 0x30},
    {"__sys_tickfreq", 0x31},
};

constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t STT_FUNC = 2;
constexpr uint32_t STB_GLOBAL = 1;
constexpr uint32_t EM_ARM = 40;
constexpr uint32_t ELFDATA2MSB = 2;
constexpr uint32_t THUMB_BIT = 1;

// Thumb: mov r3, lr; movs r1, r0; movs r0, #op; svc 0xab; bx r3. The return address is saved
// before the trap, which overwrites lr in supervisor mode, and used after it.
std::vector<uint32_t> stubCode(uint32_t op) {
    // The operation number fills the low 8 bits of the movs instruction, so it must not exceed
    // 0xFF: operation 0x15 gives 0x2015.
    return {0x4673, 0x0001, 0x2000 | op, 0xDFAB, 0x4718};
}

int checkStubs(const std::string &path) {
    std::string bytes;
    if (!readFile(path, bytes)) {
        std::fprintf(stderr, "%s is missing: build the arm preset first\n", path.c_str());
        return 1;
    }
    BigEndianFile elf(std::move(bytes));
    // Checks the magic number, the 32-bit class, the byte order and the machine. The fixed offsets
    // used below hold only for the 32-bit ELF layout.
    if (elf.u32(0) != 0x7F454C46 || elf.u8(4) != 1 || elf.u8(5) != ELFDATA2MSB ||
        elf.u16(18) != EM_ARM) {
        std::fprintf(stderr, "%s is not a 32-bit big-endian ARM ELF file\n", path.c_str());
        return 1;
    }
    const uint32_t shoff = elf.u32(32);
    const uint32_t shentsize = elf.u16(46);
    const uint32_t shnum = elf.u16(48);
    std::vector<Section> sections;
    for (uint32_t i = 0; i < shnum; ++i) {
        // The step between section headers comes from the file header. Widening i first makes the
        // product a size_t.
        size_t at = shoff + size_t{i} * shentsize;
        sections.push_back({elf.u32(at + 4), elf.u32(at + 12), elf.u32(at + 16), elf.u32(at + 20),
                            elf.u32(at + 24)});
    }

    int failures = 0;
    for (const StubSpec &stub : STUBS) {
        bool found = false;
        for (const Section &symtab : sections) {
            // In a symbol table section, link is the index of the string table that holds its
            // names, so it is checked before it is used as an index.
            if (symtab.type != SHT_SYMTAB || symtab.link >= sections.size())
                continue;
            const Section &strtab = sections[symtab.link];
            // A 32-bit symbol entry takes 16 bytes. The search does not stop at a match, so every
            // symbol with the stub's name is checked.
            for (uint32_t at = symtab.offset; at + 16 <= symtab.offset + symtab.size; at += 16) {
                if (elf.cstr(strtab.offset + elf.u32(at)) != stub.name)
                    continue;
                found = true;
                const uint32_t value = elf.u32(at + 4);
                const uint32_t size = elf.u32(at + 8);
                const uint32_t info = elf.u8(at + 12);
                const uint32_t shndx = elf.u16(at + 14);
                std::string fault;
                // The low four bits hold the symbol type and the high four its binding, so a
                // global function reads 0x12.
                if ((info & 0xF) != STT_FUNC || (info >> 4) != STB_GLOBAL)
                    fault = "not a global function";
                else if ((value & THUMB_BIT) == 0)
                    fault = "not Thumb code";
                else if (size != 2 * stubCode(stub.op).size())
                    fault = "size " + std::to_string(size);
                else if (shndx >= sections.size())
                    fault = "in no section";
                const uint32_t addr = value & ~THUMB_BIT;
                // The fallback to section 0 only keeps the reference valid. A bad index has
                // already set fault, so the loop below reads nothing through it.
                const Section &text = sections[shndx < sections.size() ? shndx : 0];
                std::string code;
                for (size_t k = 0; fault.empty() && k < stubCode(stub.op).size(); ++k) {
                    // Turns the address into a file offset through the section that holds it. With
                    // a section at address 0x8000 and offset 0x74, a symbol value of 0x8101 gives
                    // address 0x8100 and file offset 0x174; the second halfword is at 0x176.
                    uint32_t half = elf.u16(text.offset + (addr - text.addr) + 2 * k);
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "%04X ", half);
                    code += hex;
                    // A difference sets fault and so ends the loop; the message then shows the
                    // halfwords up to and including the one that differs.
                    if (half != stubCode(stub.op)[k])
                        fault = "code differs";
                }
                if (!fault.empty()) {
                    std::fprintf(stderr, "%s (operation 0x%02X): %s %s\n", stub.name, stub.op,
                                 fault.c_str(), code.c_str());
                    ++failures;
                }
            }
        }
        if (!found) {
            std::fprintf(stderr, "%s: no such symbol\n", stub.name);
            ++failures;
        }
    }
    if (failures != 0)
        return 1;
    std::printf("%zu stubs, each saving lr in r3, trapping with its operation number and "
                "returning through r3\n",
                std::size(STUBS));
    return 0;
}

} // namespace

// Wrong usage returns 2, which keeps it apart from a failed check (1) and a skip (77).
int main(int argc, char **argv) {
    if (argc == 3 && std::string(argv[1]) == "run")
        return runConsole(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "stubs")
        return checkStubs(argv[2]);
    std::fprintf(stderr, "usage: %s run|stubs ELF\n", argv[0]);
    return 2;
}
