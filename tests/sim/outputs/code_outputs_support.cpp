/*
 * Turns an lcov tracefile into maps a test can query and works out source lines, function ranges
 * and image bytes independently of the code under test. The parser walks the text once, keeping
 * the open record and its declared totals until end_of_record, where the totals are checked
 * against what was collected. Broken input is reported as a GoogleTest failure while parsing goes
 * on, so these functions have to run inside a test. The symbol and segment lookups report nothing
 * themselves and return nullopt when they find no match.
 */
#include "code_outputs_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "child_process.h"

namespace outtest {

namespace {

bool startsWith(const std::string &s, const char *prefix) {
    // Searching backwards from position 0 can match only at the start, so the rest of the line is
    // never scanned.
    return s.rfind(prefix, 0) == 0;
}

// "A,B" -> A and B; the name after the first comma may be anything but a comma.
std::pair<std::string, std::string> splitAtComma(const std::string &s) {
    const size_t comma = s.find(',');
    if (comma == std::string::npos)
        return {s, ""};
    return {s.substr(0, comma), s.substr(comma + 1)};
}

} // namespace

Tracefile parseTracefile(const std::string &text) {
    Tracefile out;
    // Null between records. It points into the map, whose nodes stay where they are when later
    // records are inserted.
    FileCoverage *current = nullptr;
    std::string name;
    bool sawTest = false;
    // The totals the record declares, kept apart from the counts worked out at its end. A total
    // line that is missing stays 0 and so disagrees with any records it should sum up.
    size_t lf = 0, lh = 0, fnf = 0, fnh = 0, brf = 0, brh = 0;
    for (const std::string &l : test::splitLines(text)) {
        if (startsWith(l, "TN:")) {
            sawTest = true;
        } else if (startsWith(l, "SF:")) {
            EXPECT_TRUE(sawTest) << "SF without TN: " << l;
            EXPECT_EQ(current, nullptr) << "SF inside a record: " << l;
            name = l.substr(3);
            EXPECT_EQ(out.count(name), 0u) << "two records of " << name;
            current = &out[name];
            lf = lh = fnf = fnh = brf = brh = 0;
        } else if (!current) {
            // TN and SF are tested before this, so whatever else comes before the first SF or
            // after an end_of_record ends up here.
            ADD_FAILURE() << "outside a record: " << l;
        } else if (startsWith(l, "FN:")) {
            auto [line, fn] = splitAtComma(l.substr(3));
            // A second FN for a name overwrites the first: two of them with FNF:2 leave one entry,
            // and the FNF check fails.
            current->functionLines[fn] = static_cast<uint32_t>(std::stoul(line));
        } else if (startsWith(l, "FNDA:")) {
            auto [count, fn] = splitAtComma(l.substr(5));
            // A function's FN has to come before its FNDA, since only the names read so far are
            // known.
            EXPECT_EQ(current->functionLines.count(fn), 1u) << "FNDA without FN: " << l;
            current->calls[fn] = std::stoull(count);
        } else if (startsWith(l, "FNF:")) {
            fnf = std::stoul(l.substr(4));
        } else if (startsWith(l, "FNH:")) {
            fnh = std::stoul(l.substr(4));
        } else if (startsWith(l, "BRDA:")) {
            unsigned line = 0, block = 0, branch = 0;
            // The 31 in the format leaves room for the terminator.
            char taken[32] = "";
            EXPECT_EQ(std::sscanf(l.c_str(), "BRDA:%u,%u,%u,%31s", &line, &block, &branch, taken),
                      4)
                << l;
            std::optional<uint64_t> n;
            // "-" stays distinct from a count of 0, which means the branch was reached but did not
            // go this way.
            if (std::string(taken) != "-")
                n = std::stoull(taken);
            current->branches.push_back({line, block, branch, n});
        } else if (startsWith(l, "BRF:")) {
            brf = std::stoul(l.substr(4));
        } else if (startsWith(l, "BRH:")) {
            brh = std::stoul(l.substr(4));
        } else if (startsWith(l, "DA:")) {
            auto [line, count] = splitAtComma(l.substr(3));
            const uint32_t n = static_cast<uint32_t>(std::stoul(line));
            EXPECT_EQ(current->lines.count(n), 0u) << "line twice: " << l;
            current->lines[n] = std::stoull(count);
        } else if (startsWith(l, "LF:")) {
            lf = std::stoul(l.substr(3));
        } else if (startsWith(l, "LH:")) {
            lh = std::stoul(l.substr(3));
        } else if (l == "end_of_record") {
            size_t hit = 0, fnHit = 0, brHit = 0;
            for (const auto &[line, count] : current->lines)
                hit += count > 0;
            for (const auto &[fn, count] : current->calls)
                fnHit += count > 0;
            // A branch that never ran counts as not hit, the same as one taken 0 times.
            for (const auto &b : current->branches)
                brHit += b.taken.value_or(0) > 0;
            EXPECT_EQ(lf, current->lines.size()) << name;
            EXPECT_EQ(lh, hit) << name;
            EXPECT_EQ(fnf, current->functionLines.size()) << name;
            // Each call name was checked to have an FN, so equal sizes mean that both maps hold
            // the same names.
            EXPECT_EQ(current->calls.size(), current->functionLines.size()) << name;
            EXPECT_EQ(fnh, fnHit) << name;
            EXPECT_EQ(brf, current->branches.size()) << name;
            EXPECT_EQ(brh, brHit) << name;
            current = nullptr;
        } else {
            ADD_FAILURE() << "not a tracefile line: " << l;
        }
    }
    EXPECT_EQ(current, nullptr) << "no end_of_record after " << name;
    return out;
}

uint32_t sourceLine(const std::string &path, const std::string &text) {
    const std::vector<std::string> lines =
        test::splitLines(test::readFile(std::string(SOURCE_DIR) + "/" + path));
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos)
            return static_cast<uint32_t>(i + 1);
    ADD_FAILURE() << "no line of " << path << " holds \"" << text << "\"";
    return 0;
}

std::optional<FunctionRange> functionRange(const sim::ElfImage &image, const std::string &name) {
    for (const sim::Symbol &s : image.symbols) {
        if (s.kind != sim::Symbol::Kind::Function || s.name != name)
            continue;
        // Bit 0 of a code symbol marks Thumb and is no part of the address: 0x101 gives start
        // 0x100 and thumb true.
        const uint32_t start = s.value & ~1u;
        uint32_t end = start + s.size;
        // Without a size, up to the next code symbol.
        if (s.size == 0) {
            end = UINT32_MAX;
            // Strictly above start, so that aliases at the same address don't make the range
            // empty. With no later symbol the end stays UINT32_MAX.
            for (const sim::Symbol &o : image.symbols)
                if ((o.kind == sim::Symbol::Kind::Function || o.kind == sim::Symbol::Kind::Label) &&
                    (o.value & ~1u) > start)
                    end = std::min(end, o.value & ~1u);
        }
        return FunctionRange{start, end, (s.value & 1u) != 0};
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> imageBytes(const sim::ElfImage &image, uint32_t addr,
                                               uint32_t len) {
    // The range must lie within one segment. For a segment of 0x20 bytes at 0x1000, 8 bytes at
    // 0x1018 fit (0x18 + 8 = 0x20) and 9 don't. Testing addr against paddr first keeps the
    // unsigned subtraction from wrapping.
    for (const sim::Segment &s : image.segments)
        if (addr >= s.paddr && addr - s.paddr + len <= s.bytes.size())
            return std::vector<uint8_t>(s.bytes.begin() + (addr - s.paddr),
                                        s.bytes.begin() + (addr - s.paddr + len));
    return std::nullopt;
}

} // namespace outtest
