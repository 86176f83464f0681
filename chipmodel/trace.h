// The trace of register-bus accesses, its text and JSON Lines forms, and the normalized form in
// which each run of timer reads is folded into one wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace chip {

enum class Dir : uint8_t { Read, Write };

struct Access {
    Dir dir;
    uint8_t width; // 16 or 32
    uint32_t addr;
    uint32_t value;

    bool operator==(const Access &o) const {
        return dir == o.dir && width == o.width && addr == o.addr && value == o.value;
    }
    bool operator!=(const Access &o) const { return !(*this == o); }
};

// A read of the timer (ACR 0x010), the access a wait is made of.
bool isTimerRead(const Access &a);

Access R32(uint32_t addr, uint32_t value);
Access W32(uint32_t addr, uint32_t value);
Access R16(uint32_t addr, uint32_t value);
Access W16(uint32_t addr, uint32_t value);

// One event of the normalized trace: an access, or a wait that stands for a run of timer reads.
struct Event {
    enum class Kind : uint8_t { Access, Wait };
    Kind kind;
    Access access;  // Kind::Access only
    uint32_t ticks; // Kind::Wait: last timer value read minus the first (mod 2^32)
    uint32_t reads; // Kind::Wait: how many timer reads the run had (not compared)

    static Event makeAccess(const Access &a) { return Event{Kind::Access, a, 0, 0}; }
    static Event makeWait(uint32_t ticks) { return Event{Kind::Wait, Access{}, ticks, 0}; }

    bool operator==(const Event &o) const {
        if (kind != o.kind)
            return false;
        return kind == Kind::Wait ? ticks == o.ticks : access == o.access;
    }
    bool operator!=(const Event &o) const { return !(*this == o); }
};

// Folds timer reads as they come, so that a long emulated run need not keep them all.
class Normalizer {
  public:
    void add(const Access &a);
    // The same as count calls of add(a).
    void addRepeated(const Access &a, uint64_t count);
    // Ends an open run of timer reads; call before reading events().
    void finish();
    const std::vector<Event> &events() const { return events_; }
    // The run of timer reads being folded: whether one is open, its first and last tick and
    // its reads so far.
    struct OpenRun {
        bool open;
        uint32_t firstTick, lastTick, reads;
    };
    OpenRun openRun() const { return OpenRun{inWait_, firstTick_, lastTick_, reads_}; }

  private:
    std::vector<Event> events_;
    bool inWait_ = false;
    uint32_t firstTick_ = 0;
    uint32_t lastTick_ = 0;
    uint32_t reads_ = 0;
};

std::vector<Event> normalize(const std::vector<Access> &trace);

// "W32 0x0D800194 0x07FFFFCF" then, where known, the function and the register's name. The
// function is shown in its printable form (printable.h).
std::string formatAccess(const Access &a, const std::string &function = std::string());
// An access as above, or "wait 12 ticks".
std::string formatEvent(const Event &e, const std::string &function = std::string());
std::string formatTrace(const std::vector<Access> &trace);
std::string formatEvents(const std::vector<Event> &events);

// One JSON object per line. Control characters in the function are escaped, and bytes that are
// not valid UTF-8 are replaced by U+FFFD, so that each line is valid JSON on its own.
std::string accessJson(const Access &a, const std::string &function = std::string());
std::string eventJson(const Event &e, const std::string &function = std::string());

// The same forms appended to out, for writers of many lines: the functions above are made of
// these.
void appendAccess(std::string &out, const Access &a, const std::string &function);
void appendEvent(std::string &out, const Event &e, const std::string &function);
void appendEventJson(std::string &out, const Event &e, const std::string &function);
// accessJson without its opening brace, from "dir" on, for a writer that puts fields of its own
// first.
void appendAccessJsonFields(std::string &out, const Access &a, const std::string &function);

// Writes hex(v, digits) (text.h) at p, at most HEX_MAX bytes (digits 1 to 8); returns its end.
constexpr size_t HEX_MAX = 10;
char *putHex(char *p, uint32_t v, int digits = 8);

} // namespace chip
