/*
 * Turns a trace file into a list of events, each with the function it names and its line number.
 * readTrace reads the file in blocks, cuts them into lines and gives each line to a Reader, which
 * takes it as JSON or text by its first character. A JSON line goes through a quick scanner first,
 * and the nlohmann parser gets what that scanner turns down. Successive timer reads are held in
 * the Reader and become one wait when another event comes, so finish() has to follow the last
 * line.
 */
#include "diff/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "printable.h"
#include "register_map.h"

namespace sim::diff {

namespace {

constexpr uint64_t MAX_FILE_BYTES = 1ull << 30;

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "0x" and exactly `digits` hexadecimal digits at the start of s.
bool takeHex(std::string_view &s, unsigned digits, uint32_t &value) {
    // On failure s is left as it was, while value may already be changed.
    if (s.size() < 2 + digits || s[0] != '0' || s[1] != 'x')
        return false;
    value = 0;
    // Each digit shifts the value up by four bits: 1F gives 1, then 1 << 4 | 15 = 31. Eight digits
    // fill the 32 bits. What follows the digits is not looked at here: the callers test for a
    // separator or the end, which is how a ninth digit is refused.
    for (unsigned i = 0; i < digits; ++i) {
        int d = hexDigit(s[2 + i]);
        if (d < 0)
            return false;
        value = value << 4 | static_cast<uint32_t>(d);
    }
    s.remove_prefix(2 + digits);
    return true;
}

// Fails when s does not start with a digit or when the value goes past limit: with UINT32_MAX,
// 4294967296 is refused at its last digit. s moves only on success, and leading zeros are
// accepted.
bool takeDecimal(std::string_view &s, uint64_t limit, uint64_t &value) {
    size_t i = 0;
    value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        value = value * 10 + static_cast<uint64_t>(s[i] - '0');
        if (value > limit)
            return false;
        ++i;
    }
    s.remove_prefix(i);
    return i > 0;
}

bool takePrefix(std::string_view &s, std::string_view prefix) {
    if (s.substr(0, prefix.size()) != prefix)
        return false;
    s.remove_prefix(prefix.size());
    return true;
}

// The field up to the next two spaces (or the end), taken with them.
std::string_view takeField(std::string_view &s) {
    // Single spaces stay part of the field. Without a separator, find gives npos, so substr takes
    // the whole rest and s becomes empty.
    size_t end = s.find("  ");
    std::string_view field = s.substr(0, end);
    s.remove_prefix(end == std::string_view::npos ? s.size() : end + 2);
    return field;
}

// The fields of a flat JSON object whose strings need no unescaping: what bootsim writes. Any
// other line (escapes, bytes past ASCII, nesting, a syntax error) is left to the full parser.
struct FlatFields {
    // Views into the line being scanned, which must not outlive it. The flags tell a missing key
    // from an empty string; width, wait and reads hold undecoded text, either digits or the word
    // null.
    std::string_view dir, width, addr, value, function, wait, reads;
    bool hasFunction = false, hasWait = false, hasReads = false, semihost = false, hasDir = false;
    bool hasWidth = false, hasAddr = false, hasValue = false;
};

// On success i stands just after the closing quote. On failure i may have moved, but scanFlat then
// gives up the whole line.
bool scanString(std::string_view s, size_t &i, std::string_view &out) {
    if (i >= s.size() || s[i] != '"')
        return false;
    const size_t start = ++i;
    while (i < s.size() && s[i] != '"') {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\\' || c < 0x20 || c >= 0x7F)
            return false;
        ++i;
    }
    if (i >= s.size())
        return false;
    out = s.substr(start, i - start);
    ++i;
    return true;
}

// Walks the line once and allows no white space between tokens. False does not mean that the line
// is wrong, only that jsonLine has to parse it in full. A repeated key overwrites the earlier
// value.
bool scanFlat(std::string_view s, FlatFields &f) {
    size_t i = 0;
    if (s.empty() || s[i++] != '{')
        return false;
    if (i < s.size() && s[i] == '}')
        return false;
    for (;;) {
        std::string_view key, value;
        if (!scanString(s, i, key) || i >= s.size() || s[i++] != ':' || i >= s.size())
            return false;
        bool isString = s[i] == '"';
        if (isString) {
            if (!scanString(s, i, value))
                return false;
        } else if (s.substr(i, 4) == "null") {
            value = s.substr(i, 4);
            i += 4;
        } else {
            const size_t start = i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9')
                ++i;
            // JSON allows no leading zero, so 0 passes and 032 does not. A minus sign or an
            // opening bracket gives no digits and is refused here; for 1.5 the scan stops at the
            // point, which the comma test below refuses.
            if (i == start || (s[start] == '0' && i - start > 1))
                return false;
            value = s.substr(start, i - start);
        }
        if (key == "dir" && isString)
            f.dir = value, f.hasDir = true;
        else if (key == "width" && !isString)
            f.width = value, f.hasWidth = true;
        else if (key == "addr" && isString)
            f.addr = value, f.hasAddr = true;
        else if (key == "value" && isString)
            f.value = value, f.hasValue = true;
        else if (key == "function" && isString)
            f.function = value, f.hasFunction = true;
        else if (key == "wait" && !isString)
            f.wait = value, f.hasWait = true;
        else if (key == "reads" && !isString)
            f.reads = value, f.hasReads = true;
        else if (key == "semihost")
            f.semihost = true;
        else if (key == "dir" || key == "width" || key == "addr" || key == "value" ||
                 key == "function" || key == "wait" || key == "reads")
            return false; // of another type: the full parser says what is wrong
        if (i >= s.size())
            return false;
        if (s[i] == '}')
            return i + 1 == s.size();
        if (s[i++] != ',')
            return false;
    }
}

// Builds the events of one TraceFile from its lines, given in file order. It keeps a reference to
// the TraceFile, which must outlive it, and carries the open wait and the known names from line to
// line.
class Reader {
  public:
    explicit Reader(TraceFile &out) : out_(out) {}

    void line(std::string_view text) {
        // Counted before anything else, comments included, so that fail() names the line at hand,
        // starting from 1.
        ++out_.lines;
        if (text.empty())
            fail("an empty line");
        // A comment leaves an open wait open, as a semihosting line does: timer reads on both
        // sides of it fold into one event.
        if (text[0] == '#')
            return;
        if (text[0] == '{')
            jsonLine(text);
        else
            textLine(text);
    }

    // A wait is pushed only when something follows it, so one that reaches the end of the file
    // would be lost without this call.
    void finish() { endWait(); }

    [[noreturn]] void fail(const std::string &why) const {
        throw TraceError(out_.path + ":" + std::to_string(out_.lines) + ": " + why);
    }

  private:
    void textLine(std::string_view s) {
        std::string_view rest = s;
        // The detail columns: the cycle right-aligned in ten columns, then the PC.
        if (rest[0] == ' ' || (rest[0] >= '0' && rest[0] <= '9')) {
            // The cycle and the PC are checked for form and then dropped. In "      1234
            // 0x08000100  R32 ..." the padding goes first, then 1234, one space, the PC and two
            // spaces, which leaves rest at the R.
            while (!rest.empty() && rest[0] == ' ')
                rest.remove_prefix(1);
            uint64_t cycle;
            uint32_t pc;
            if (!takeDecimal(rest, UINT64_MAX / 10, cycle) || !takePrefix(rest, " ") ||
                !takeHex(rest, 8, pc) || !takePrefix(rest, "  "))
                notATraceLine();
            if (takePrefix(rest, "semihosting "))
                return;
        }
        if (takePrefix(rest, "wait ")) {
            uint64_t ticks;
            if (!takeDecimal(rest, UINT32_MAX, ticks) || !takePrefix(rest, " ticks"))
                notATraceLine();
            // Everything after the two spaces is the name here, whereas an access line's name ends
            // at the next two spaces.
            std::string_view function;
            if (!rest.empty()) {
                if (!takePrefix(rest, "  "))
                    notATraceLine();
                function = rest;
            }
            chip::Event e = chip::Event::makeWait(static_cast<uint32_t>(ticks));
            addEvent(e, function);
            return;
        }
        chip::Access a{};
        if (rest.size() < 3 || (rest[0] != 'R' && rest[0] != 'W'))
            notATraceLine();
        a.dir = rest[0] == 'R' ? chip::Dir::Read : chip::Dir::Write;
        // A match also proves that four characters are there, which remove_prefix(4) below relies
        // on.
        if (rest.substr(1, 3) == "32 ")
            a.width = 32;
        else if (rest.substr(1, 3) == "16 ")
            a.width = 16;
        else
            notATraceLine();
        rest.remove_prefix(4);
        // A 16-bit value has four digits in text, as in "R16 0x0D800214 0x0010", but eight in
        // JSON, where both widths are written alike.
        if (!takeHex(rest, 8, a.addr) || !takePrefix(rest, " ") ||
            !takeHex(rest, a.width == 16 ? 4 : 8, a.value))
            notATraceLine();
        std::string_view function;
        if (!rest.empty()) {
            if (!takePrefix(rest, "  "))
                notATraceLine();
            function = takeField(rest);
            // A lone dash means no function and becomes the empty name. Whatever follows the field
            // is ignored.
            if (function == "-")
                function = std::string_view();
        }
        access(a, function);
    }

    void jsonLine(std::string_view s) {
        FlatFields f;
        // flatLine adds the event only once all its checks have passed, so a line that goes on to
        // the parser has not been added already.
        if (scanFlat(s, f) && flatLine(f))
            return;
        nlohmann::json j;
        try {
            j = nlohmann::json::parse(s.begin(), s.end());
        } catch (const nlohmann::json::parse_error &e) {
            fail("a truncated or malformed JSON object (at byte " + std::to_string(e.byte) +
                 " of the line)");
        }
        if (!j.is_object())
            fail("not a JSON object");
        // Tested before the other keys, as in flatLine, so a semihosting line is left out whatever
        // else it holds.
        if (j.contains("semihost"))
            return;
        std::string function;
        if (j.contains("function")) {
            if (!j["function"].is_string())
                fail("\"function\" is not a string");
            function = chip::printableName(j["function"].get<std::string>());
        }
        if (j.contains("wait")) {
            chip::Event e = chip::Event::makeWait(jsonNumber(j, "wait", UINT32_MAX));
            if (j.contains("reads"))
                e.reads = jsonNumber(j, "reads", UINT32_MAX);
            addEvent(e, function);
            return;
        }
        if (!j.contains("dir"))
            fail("neither an access (\"dir\") nor a wait (\"wait\")");
        chip::Access a{};
        const nlohmann::json &dir = j["dir"];
        if (dir == "R")
            a.dir = chip::Dir::Read;
        else if (dir == "W")
            a.dir = chip::Dir::Write;
        else
            fail("\"dir\" is neither \"R\" nor \"W\"");
        uint32_t width = jsonNumber(j, "width", 32);
        if (width != 16 && width != 32)
            fail("\"width\" is neither 16 nor 32");
        a.width = static_cast<uint8_t>(width);
        a.addr = jsonHex(j, "addr");
        a.value = jsonHex(j, "value");
        access(a, function);
    }

    // A line the scanner took: true when it is a whole event (or a semihosting line), false to
    // let the full parser give the reason.
    bool flatLine(const FlatFields &f) {
        if (f.semihost)
            return true;
        if (f.hasWait) {
            uint64_t ticks, reads = 0;
            std::string_view w = f.wait, r = f.reads;
            // The empty() test refuses anything after the digits, and a null fails because it has
            // none. Without the key, reads stays 0.
            if (!takeDecimal(w, UINT32_MAX, ticks) || !w.empty())
                return false;
            if (f.hasReads && (!takeDecimal(r, UINT32_MAX, reads) || !r.empty()))
                return false;
            chip::Event e = chip::Event::makeWait(static_cast<uint32_t>(ticks));
            e.reads = static_cast<uint32_t>(reads);
            // The name goes in without printableName: scanString let through only bytes 0x20 to
            // 0x7E and no backslash.
            addEvent(e, f.function);
            return true;
        }
        if (!f.hasDir || !f.hasWidth || !f.hasAddr || !f.hasValue)
            return false;
        chip::Access a{};
        if (f.dir == "R")
            a.dir = chip::Dir::Read;
        else if (f.dir == "W")
            a.dir = chip::Dir::Write;
        else
            return false;
        if (f.width == "32")
            a.width = 32;
        else if (f.width == "16")
            a.width = 16;
        else
            return false;
        std::string_view addr = f.addr, value = f.value;
        if (!takeHex(addr, 8, a.addr) || !addr.empty() || !takeHex(value, 8, a.value) ||
            !value.empty())
            return false;
        access(a, f.function);
        return true;
    }

    uint32_t jsonNumber(const nlohmann::json &j, const char *key, uint64_t limit) {
        // is_number_unsigned is false for negative numbers and fractions, and the callers' limits
        // fit in 32 bits, so the cast below loses nothing.
        if (!j.contains(key) || !j[key].is_number_unsigned() || j[key].get<uint64_t>() > limit)
            fail(std::string("\"") + key + "\" is missing or not a number up to " +
                 std::to_string(limit));
        return static_cast<uint32_t>(j[key].get<uint64_t>());
    }

    uint32_t jsonHex(const nlohmann::json &j, const char *key) {
        uint32_t v = 0;
        if (j.contains(key) && j[key].is_string()) {
            std::string text = j[key].get<std::string>();
            std::string_view s = text;
            if (takeHex(s, 8, v) && s.empty())
                return v;
        }
        fail(std::string("\"") + key + "\" is missing or not \"0x\" and eight hex digits");
    }

    [[noreturn]] void notATraceLine() const {
        fail("not a trace line (an access \"R32 0x0D800214 0x00000010 ...\" or \"wait N ticks\")");
    }

    // A timer read adds no event yet: the first of a run opens the wait and fixes its line and
    // function, and later ones change only the last tick and the count. Any other access closes
    // the wait through addEvent.
    void access(const chip::Access &a, std::string_view function) {
        if (chip::isTimerRead(a)) {
            if (!inWait_) {
                inWait_ = true;
                firstTick_ = a.value;
                reads_ = 0;
                waitLine_ = out_.lines;
                waitFunction_ = intern(function);
            }
            lastTick_ = a.value;
            ++reads_;
            return;
        }
        addEvent(chip::Event::makeAccess(a), function);
    }

    void addEvent(const chip::Event &e, std::string_view function) {
        // The open wait came earlier in the trace, so it has to be pushed before the event that
        // ends it.
        endWait();
        push(e, intern(function), out_.lines);
    }

    void endWait() {
        if (!inWait_)
            return;
        inWait_ = false;
        // The subtraction is modulo 2^32, so the length holds when the counter wraps once between
        // the reads: from 0xFFFFFFF0 to 0x00000010 is 32 ticks. A lone read gives a wait of 0
        // ticks with reads 1.
        chip::Event e = chip::Event::makeWait(lastTick_ - firstTick_);
        e.reads = reads_;
        push(e, waitFunction_, waitLine_);
    }

    void push(const chip::Event &e, uint32_t function, uint64_t line) {
        // Tested before adding, so the list holds at most 4 << 20 = 4194304 events, a folded run
        // of reads counting as one.
        if (out_.events.size() >= MAX_EVENTS)
            fail("more than " + std::to_string(MAX_EVENTS) + " events after folding");
        out_.events.push_back(TraceEvent{e, function, line});
    }

    // lastFunction_ starts at 0, which is no valid index until a name is added, hence the test for
    // an empty list. Names are not removed, so an index stays valid.
    uint32_t intern(std::string_view name) {
        // Runs of accesses come from one function: the last one is looked at first.
        if (!out_.functions.empty() && out_.functions[lastFunction_] == name)
            return lastFunction_;
        lastFunction_ = internNew(name);
        return lastFunction_;
    }

    uint32_t internNew(std::string_view name) {
        auto it = index_.find(std::string(name));
        if (it != index_.end())
            return it->second;
        // Only new names count. Each but the empty one takes at least a byte, so 16 << 20 bytes
        // allow at most 16777217 names and the index fits in 32 bits.
        functionBytes_ += name.size();
        if (functionBytes_ > MAX_FUNCTION_BYTES)
            fail("the function names take more than " + std::to_string(MAX_FUNCTION_BYTES) +
                 " bytes");
        uint32_t id = static_cast<uint32_t>(out_.functions.size());
        out_.functions.emplace_back(name);
        index_.emplace(std::string(name), id);
        return id;
    }

    TraceFile &out_;
    std::unordered_map<std::string, uint32_t> index_;
    size_t functionBytes_ = 0;
    uint32_t lastFunction_ = 0;
    bool inWait_ = false;
    uint32_t firstTick_ = 0, lastTick_ = 0, reads_ = 0;
    uint64_t waitLine_ = 0;
    uint32_t waitFunction_ = 0;
};

} // namespace

TraceFile readTrace(const std::string &path) {
    TraceFile out;
    out.path = path;
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw TraceError(path + ": cannot read: " + std::strerror(errno));
    struct stat st;
    // A directory can be opened for reading, so it is refused here with a plain reason. The try
    // block has not begun yet, hence the close before the throw.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw TraceError(path + ": is a directory, not a trace");
    }

    Reader reader(out);
    std::string pending; // the start of a line that the last block did not end
    std::vector<char> block(1 << 20);
    uint64_t total = 0;
    try {
        for (;;) {
            ssize_t n = ::read(fd, block.data(), block.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw TraceError(path + ": cannot read: " + std::strerror(errno));
            if (n == 0)
                break;
            total += static_cast<uint64_t>(n);
            if (total > MAX_FILE_BYTES)
                throw TraceError(path + ": longer than " + std::to_string(MAX_FILE_BYTES) +
                                 " bytes");
            std::string_view data(block.data(), static_cast<size_t>(n));
            while (!data.empty()) {
                size_t nl = data.find('\n');
                std::string_view piece = data.substr(0, nl);
                // Tested before appending, so pending stays within the limit: 65000 bytes held and
                // 600 more make 65600, above 65536. The line has not reached reader.line(), so it
                // is counted here for the message.
                if (pending.size() + piece.size() > MAX_LINE_BYTES) {
                    ++out.lines;
                    throw TraceError(path + ":" + std::to_string(out.lines) + ": longer than " +
                                     std::to_string(MAX_LINE_BYTES) + " bytes");
                }
                if (nl == std::string_view::npos) {
                    pending.append(piece);
                    break;
                }
                // A line that lies whole in the block is parsed in place; one cut by the end of a
                // block is first put together in pending.
                if (pending.empty()) {
                    reader.line(piece);
                } else {
                    pending.append(piece);
                    reader.line(pending);
                    pending.clear();
                }
                data.remove_prefix(nl + 1);
            }
        }
        if (!pending.empty()) {
            // A last line without its newline is taken as it is, but for a JSON object, whose
            // end tells whether it is whole.
            reader.line(pending);
        }
        // Kept inside the try because pushing the last wait can still exceed MAX_EVENTS and throw.
        reader.finish();
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return out;
}

} // namespace sim::diff
