/*
 * Sorts notices into a bounded list of counters, with kinds cut from the message text so that
 * messages differing only in details share one.
 */
#include "core/notices.h"

#include <algorithm>

namespace sim {

namespace {

const char *const OTHER_KINDS = "other";
constexpr size_t MAX_KIND_LENGTH = 40;

} // namespace

bool NoticeLog::add(const std::string &kind) {
    ++total_;
    auto find = [this](const std::string &k) {
        for (size_t i = 0; i < kinds_.size(); ++i)
            if (kinds_[i].kind == k)
                return i;
        return kinds_.size();
    };
    size_t i = find(kind);
    // The last of the 32 slots is reserved: with 31 kinds listed, a new one goes to "other", which
    // is created on first need, so the list never outgrows 32.
    if (i == kinds_.size() && kinds_.size() + 1 >= MAX_KINDS)
        i = find(OTHER_KINDS);
    if (i == kinds_.size())
        kinds_.push_back(NoticeCount{kinds_.size() + 1 < MAX_KINDS ? kind : OTHER_KINDS, 0, 0});
    // Taken only after the push_back, which may move the elements.
    NoticeCount &k = kinds_[i];
    ++k.count;
    if (k.kept >= KEPT_PER_KIND)
        return false;
    ++k.kept;
    return true;
}

std::vector<std::string> moreLines(const std::vector<NoticeCount> &kinds) {
    std::vector<std::string> out;
    for (const NoticeCount &k : kinds)
        if (k.count > k.kept)
            out.push_back("... and " + std::to_string(k.count - k.kept) + " more: " + k.kind);
    return out;
}

std::string refusalKind(const std::string &error) {
    // Without a separator the whole text is the kind.
    size_t at = error.rfind(": ");
    return at == std::string::npos ? error : error.substr(at + 2);
}

std::string semihostWarningKind(const std::string &warning) {
    size_t end = std::min(warning.size(), MAX_KIND_LENGTH);
    for (const char *stop : {":", "(", "\"", " of ", " 0x"}) {
        size_t at = warning.find(stop);
        if (at != std::string::npos)
            end = std::min(end, at);
    }
    // Only a digit at the start or after a space cuts, so SYS_WRITE0 stays whole.
    for (size_t i = 0; i < end; ++i)
        if (warning[i] >= '0' && warning[i] <= '9' && (i == 0 || warning[i - 1] == ' ')) {
            end = i;
            break;
        }
    std::string kind = warning.substr(0, end);
    // A cut before a number leaves its space behind.
    while (!kind.empty() && kind.back() == ' ')
        kind.pop_back();
    return kind.empty() ? std::string(OTHER_KINDS) : kind;
}

} // namespace sim
