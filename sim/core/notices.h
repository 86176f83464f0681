// The warnings and refused accesses of a run, kept bounded: each is counted by its kind, and only
// the first few of each kind are kept (and shown) in full, so that a guest repeating one refused
// call millions of times costs a counter, not memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// How many notices of one kind a run had, and how many of them were kept in full.
struct NoticeCount {
    std::string kind;
    uint64_t count = 0;
    uint64_t kept = 0;
};

class NoticeLog {
  public:
    // Notices kept in full per kind; kinds told apart (the others are counted as one).
    static constexpr uint64_t KEPT_PER_KIND = 8;
    static constexpr size_t MAX_KINDS = 32;

    // Counts a notice of that kind; true when it is to be kept in full.
    bool add(const std::string &kind);

    uint64_t total() const { return total_; }
    const std::vector<NoticeCount> &kinds() const { return kinds_; }

  private:
    std::vector<NoticeCount> kinds_;
    uint64_t total_ = 0;
};

// "... and 12 more: SYS_WRITE0" for each kind with notices not kept; nothing when all were.
std::vector<std::string> moreLines(const std::vector<NoticeCount> &kinds);

// The kind of a chip model error ("32-bit read of 0x0D800300: outside the register map"): its
// reason, after the last ": ".
std::string refusalKind(const std::string &error);
// The kind of a semihosting warning ("SYS_OPEN of \"x\" refused: ..."): its start up to the
// first colon, parenthesis, quote, " of " or number, at most 40 characters.
std::string semihostWarningKind(const std::string &warning);

} // namespace sim
