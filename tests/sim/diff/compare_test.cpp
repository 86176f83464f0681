// bootsim's trace comparison: traces read back in both formats, full or normalized, and the
// report on two of them, as a table of edits to one small trace with the report each gives, and
// a table of traces at the edges of the report's bounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "diff/compare.h"
#include "diff/trace_file.h"
#include "text.h"

namespace {

// A boot's worth of kinds of line: reads, writes, a register written twice, a wait (three timer
// reads, ticks 0x100 to 0x10C), and a header comment.
const std::vector<std::string> BASE = {
    "# bootsim --trace - boot.elf",
    "R32 0x0D800214 0x00000010  getChipId  ACR 0x214 chip identity",
    "R32 0x0D8001D0 0x00000000  startPLL  ACR 0x1D0 AI PLL",
    "W32 0x0D8001D0 0x40000000  startPLL  ACR 0x1D0 AI PLL",
    "R32 0x0D800010 0x00000100  udelay  ACR 0x010 timer",
    "R32 0x0D800010 0x00000105  udelay  ACR 0x010 timer",
    "R32 0x0D800010 0x0000010C  udelay  ACR 0x010 timer",
    "W32 0x0D8001D0 0xC0000000  startPLL  ACR 0x1D0 AI PLL",
    "W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset",
    "W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes",
    "W32 0x0D80018C 0x00000003  initHWFixes  ACR 0x18C hardware fixes",
    "R32 0x0D800060 0x00000000  initSecuritySettings  ACR 0x060 security",
    "W32 0x0D800060 0x00000008  initSecuritySettings  ACR 0x060 security",
};

// BASE normalized, as JSON Lines (the detail columns too).
const std::vector<std::string> BASE_JSONL = {
    R"({"cycle":11,"pc":"0xFFF00AAC","dir":"R","width":32,"addr":"0x0D800214","value":"0x00000010","function":"getChipId","register":"ACR 0x214 chip identity"})",
    R"({"dir":"R","width":32,"addr":"0x0D8001D0","value":"0x00000000","function":"startPLL","register":"ACR 0x1D0 AI PLL"})",
    R"({"dir":"W","width":32,"addr":"0x0D8001D0","value":"0x40000000","function":"startPLL","register":"ACR 0x1D0 AI PLL"})",
    R"({"wait":12,"reads":3,"function":"udelay"})",
    R"({"cycle":90,"pc":"0xFFF00020","semihost":"0x04","param":"0xFFF000A4","result":null})",
    R"({"dir":"W","width":32,"addr":"0x0D8001D0","value":"0xC0000000","function":"startPLL","register":"ACR 0x1D0 AI PLL"})",
    R"({"dir":"W","width":32,"addr":"0x0D800194","value":"0x07FFFFCF","function":"enableChipBlocks","register":"ACR 0x194 block reset"})",
    R"({"dir":"W","width":32,"addr":"0x0D80018C","value":"0x00000001","function":"initHWFixes","register":"ACR 0x18C hardware fixes"})",
    R"({"dir":"W","width":32,"addr":"0x0D80018C","value":"0x00000003","function":"initHWFixes","register":"ACR 0x18C hardware fixes"})",
    R"({"dir":"R","width":32,"addr":"0x0D800060","value":"0x00000000","function":"initSecuritySettings","register":"ACR 0x060 security"})",
    R"({"dir":"W","width":32,"addr":"0x0D800060","value":"0x00000008","function":"initSecuritySettings","register":"ACR 0x060 security"})",
};

std::vector<std::string> without(std::vector<std::string> lines, size_t i) {
    // i has to be below lines.size(), since erasing at end() is undefined. The cast gives the
    // signed offset that iterator arithmetic works with.
    lines.erase(lines.begin() + static_cast<long>(i));
    return lines;
}
std::vector<std::string> with(std::vector<std::string> lines, size_t at, std::string line) {
    lines.insert(lines.begin() + static_cast<long>(at), std::move(line));
    return lines;
}
std::vector<std::string> swapped(std::vector<std::string> lines, size_t i, size_t j) {
    std::swap(lines[i], lines[j]);
    return lines;
}
// The number of lines stays the same, so the lines after the changed one keep equal numbers in
// both traces. Index 6 is the last timer read of the wait: 0x10D there instead of 0x10C makes the
// wait 13 ticks long instead of 12.
std::vector<std::string> replaced(std::vector<std::string> lines, size_t i, std::string line) {
    lines[i] = std::move(line);
    return lines;
}

// One comparison: the two traces as lines of text, the options to compare them with, and the
// result expected. It stays an aggregate so that the table rows can list the values in this order
// and leave out the last one.
struct Case {
    // Becomes the last part of the test's name, so it must be unique within its table and made of
    // letters, digits and underscores, as GoogleTest demands.
    const char *name;
    std::vector<std::string> a, b;
    // With false, waits that differ only in length count as equal and are merely mentioned in the
    // report; with true they are a difference. The rows "longer_wait" and "longer_wait_exact"
    // compare the same two traces, 12 against 13 ticks, both ways.
    bool exactWaits;
    // Checked apart from the report, since the two can seem to disagree: in "longer_wait" the
    // traces are the same although the report goes on to say that one wait differs in length.
    bool same;
    // The whole text, compared character by character, with its column padding and the final
    // newline. The files appear as a.trace and b.trace without a directory, because readAs renames
    // them.
    std::string report;
    // How many common events to show on either side of the first difference, counted after
    // folding. When the traces are too long to align, it also limits how many events of each side
    // are shown from the first difference on. It stands last with a default so that only rows
    // about this bound have to give it.
    unsigned context = 5;
};

// The table is built on the first call. It copies from BASE and BASE_JSONL, which are defined
// further up in the same file and so are initialized before anything that follows them.
const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        {"itself", BASE, BASE, false, true,
         "a.trace and b.trace are the same: 10 events after folding\n"},
        {"dropped", BASE, without(BASE, 9), false, false,
         R"(a.trace and b.trace differ: 1 event only in a.trace and 0 only in b.trace, in 1 place (10 and 9 events after folding)

first difference, at a.trace:10 and b.trace:10 (the line in each file; - only in a.trace, + only in b.trace):
        3        3    R32 0x0D8001D0 0x00000000  startPLL  ACR 0x1D0 AI PLL
        4        4    W32 0x0D8001D0 0x40000000  startPLL  ACR 0x1D0 AI PLL
        5        5    wait 12 ticks  udelay
        8        8    W32 0x0D8001D0 0xC0000000  startPLL  ACR 0x1D0 AI PLL
        9        9    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
-      10             W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes
       11       10    W32 0x0D80018C 0x00000003  initHWFixes  ACR 0x18C hardware fixes
       12       11    R32 0x0D800060 0x00000000  initSecuritySettings  ACR 0x060 security
       13       12    W32 0x0D800060 0x00000008  initSecuritySettings  ACR 0x060 security

registers that differ (a.trace / b.trace):
  0x0D80018C  ACR 0x18C hardware fixes: writes 2 / 1
)"},
        {"inserted", BASE,
         with(BASE, 8, "R32 0x0D800194 0x00000000  enableChipBlocks  ACR 0x194 block reset"), false,
         false,
         R"(a.trace and b.trace differ: 0 events only in a.trace and 1 only in b.trace, in 1 place (10 and 11 events after folding)

first difference, at a.trace:9 and b.trace:9 (the line in each file; - only in a.trace, + only in b.trace):
        2        2    R32 0x0D800214 0x00000010  getChipId  ACR 0x214 chip identity
        3        3    R32 0x0D8001D0 0x00000000  startPLL  ACR 0x1D0 AI PLL
        4        4    W32 0x0D8001D0 0x40000000  startPLL  ACR 0x1D0 AI PLL
        5        5    wait 12 ticks  udelay
        8        8    W32 0x0D8001D0 0xC0000000  startPLL  ACR 0x1D0 AI PLL
+                9    R32 0x0D800194 0x00000000  enableChipBlocks  ACR 0x194 block reset
        9       10    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
       10       11    W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes
       11       12    W32 0x0D80018C 0x00000003  initHWFixes  ACR 0x18C hardware fixes
       12       13    R32 0x0D800060 0x00000000  initSecuritySettings  ACR 0x060 security
       13       14    W32 0x0D800060 0x00000008  initSecuritySettings  ACR 0x060 security

registers that differ (a.trace / b.trace):
  0x0D800194  ACR 0x194 block reset: reads 0 / 1
)"},
        {"swapped", BASE, swapped(BASE, 8, 9), false, false,
         R"(a.trace and b.trace differ: 1 event only in a.trace and 1 only in b.trace, in 2 places (10 and 10 events after folding)

first difference, at a.trace:9 and b.trace:9 (the line in each file; - only in a.trace, + only in b.trace):
        2        2    R32 0x0D800214 0x00000010  getChipId  ACR 0x214 chip identity
        3        3    R32 0x0D8001D0 0x00000000  startPLL  ACR 0x1D0 AI PLL
        4        4    W32 0x0D8001D0 0x40000000  startPLL  ACR 0x1D0 AI PLL
        5        5    wait 12 ticks  udelay
        8        8    W32 0x0D8001D0 0xC0000000  startPLL  ACR 0x1D0 AI PLL
-       9             W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
       10        9    W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes

later differences:
at a.trace:11 and b.trace:10:
+               10    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset

registers: every register has the same reads, writes and final value
)"},
        {"value", BASE,
         replaced(BASE, 12, "W32 0x0D800060 0x00000000  initSecuritySettings  ACR 0x060 security"),
         false, false,
         R"(a.trace and b.trace differ: 1 event only in a.trace and 1 only in b.trace, in 1 place (10 and 10 events after folding)

first difference, at a.trace:13 and b.trace:13 (the line in each file; - only in a.trace, + only in b.trace):
        8        8    W32 0x0D8001D0 0xC0000000  startPLL  ACR 0x1D0 AI PLL
        9        9    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
       10       10    W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes
       11       11    W32 0x0D80018C 0x00000003  initHWFixes  ACR 0x18C hardware fixes
       12       12    R32 0x0D800060 0x00000000  initSecuritySettings  ACR 0x060 security
-      13             W32 0x0D800060 0x00000008  initSecuritySettings  ACR 0x060 security
+               13    W32 0x0D800060 0x00000000  initSecuritySettings  ACR 0x060 security

registers that differ (a.trace / b.trace):
  0x0D800060  ACR 0x060 security: final 0x00000008 / 0x00000000
)"},
        {"longer_wait", BASE,
         replaced(BASE, 6, "R32 0x0D800010 0x0000010D  udelay  ACR 0x010 timer"), false, true,
         "a.trace and b.trace are the same: 10 events after folding; 1 wait differs in length "
         "(--exact-waits tells them apart)\n"},
        {"longer_wait_exact", BASE,
         replaced(BASE, 6, "R32 0x0D800010 0x0000010D  udelay  ACR 0x010 timer"), true, false,
         R"(a.trace and b.trace differ: 1 event only in a.trace and 1 only in b.trace, in 1 place (10 and 10 events after folding)

first difference, at a.trace:5 and b.trace:5 (the line in each file; - only in a.trace, + only in b.trace):
        2        2    R32 0x0D800214 0x00000010  getChipId  ACR 0x214 chip identity
        3        3    R32 0x0D8001D0 0x00000000  startPLL  ACR 0x1D0 AI PLL
        4        4    W32 0x0D8001D0 0x40000000  startPLL  ACR 0x1D0 AI PLL
-       5             wait 12 ticks  udelay
+                5    wait 13 ticks  udelay
        8        8    W32 0x0D8001D0 0xC0000000  startPLL  ACR 0x1D0 AI PLL
        9        9    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
       10       10    W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes
       11       11    W32 0x0D80018C 0x00000003  initHWFixes  ACR 0x18C hardware fixes
       12       12    R32 0x0D800060 0x00000000  initSecuritySettings  ACR 0x060 security

registers: every register has the same reads, writes and final value
)"},
        {"more_polling_reads", BASE,
         with(BASE, 5, "R32 0x0D800010 0x00000102  udelay  ACR 0x010 timer"), true, true,
         "a.trace and b.trace are the same: 10 events after folding\n"},
        {"full_against_normalized",
         BASE,
         {"R32 0x0D800214 0x00000010  getChipId  ACR 0x214 chip identity",
          "R32 0x0D8001D0 0x00000000  startPLL  ACR 0x1D0 AI PLL",
          "W32 0x0D8001D0 0x40000000  startPLL  ACR 0x1D0 AI PLL", "wait 12 ticks  udelay",
          "W32 0x0D8001D0 0xC0000000  startPLL  ACR 0x1D0 AI PLL",
          "W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset",
          "W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes",
          "W32 0x0D80018C 0x00000003  initHWFixes  ACR 0x18C hardware fixes",
          "R32 0x0D800060 0x00000000  initSecuritySettings  ACR 0x060 security",
          "W32 0x0D800060 0x00000008  initSecuritySettings  ACR 0x060 security"},
         true,
         true,
         "a.trace and b.trace are the same: 10 events after folding\n"},
        {"text_against_jsonl", BASE, BASE_JSONL, true, true,
         "a.trace and b.trace are the same: 10 events after folding\n"},
        {"detail_columns",
         BASE,
         {"        11 0xFFF00AAC  R32 0x0D800214 0x00000010  getChipId  ACR 0x214 chip identity",
          "        20 0xFFF00AC6  R32 0x0D8001D0 0x00000000  startPLL  ACR 0x1D0 AI PLL",
          "        29 0xFFF00020  semihosting 0x04 (0xFFF000A4) -> none",
          "        30 0xFFF00ACA  W32 0x0D8001D0 0x40000000  startPLL  ACR 0x1D0 AI PLL",
          "        40 0xFFF0031C  R32 0x0D800010 0x00000100  udelay  ACR 0x010 timer",
          "      1576 0xFFF0031C  R32 0x0D800010 0x0000010C  udelay  ACR 0x010 timer",
          "      1590 0xFFF00ACE  W32 0x0D8001D0 0xC0000000  startPLL  ACR 0x1D0 AI PLL",
          "      1601 0xFFF00B00  W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block "
          "reset",
          "      1610 0xFFF00B10  W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes",
          "      1615 0xFFF00B14  W32 0x0D80018C 0x00000003  initHWFixes  ACR 0x18C hardware fixes",
          "      1620 0xFFF00B20  R32 0x0D800060 0x00000000  initSecuritySettings  ACR 0x060 "
          "security",
          "      1625 0xFFF00B24  W32 0x0D800060 0x00000008  initSecuritySettings  ACR 0x060 "
          "security"},
         true,
         true,
         "a.trace and b.trace are the same: 10 events after folding\n"},
        {"r16_against_r32", BASE,
         replaced(BASE, 2, "R16 0x0D8001D0 0x0000  startPLL  ACR 0x1D0 AI PLL"), false, false,
         R"(a.trace and b.trace differ: 1 event only in a.trace and 1 only in b.trace, in 1 place (10 and 10 events after folding)

first difference, at a.trace:3 and b.trace:3 (the line in each file; - only in a.trace, + only in b.trace):
        2        2    R32 0x0D800214 0x00000010  getChipId  ACR 0x214 chip identity
-       3             R32 0x0D8001D0 0x00000000  startPLL  ACR 0x1D0 AI PLL
+                3    R16 0x0D8001D0 0x0000  startPLL  ACR 0x1D0 AI PLL
        4        4    W32 0x0D8001D0 0x40000000  startPLL  ACR 0x1D0 AI PLL
        5        5    wait 12 ticks  udelay
        8        8    W32 0x0D8001D0 0xC0000000  startPLL  ACR 0x1D0 AI PLL
        9        9    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
       10       10    W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes

registers: every register has the same reads, writes and final value
)"},
        {"r16_in_text_and_jsonl",
         replaced(BASE, 2, "R16 0x0D8001D0 0x0000  startPLL  ACR 0x1D0 AI PLL"),
         replaced(
             BASE_JSONL, 1,
             R"({"dir":"R","width":16,"addr":"0x0D8001D0","value":"0x00000000","function":"startPLL","register":"ACR 0x1D0 AI PLL"})"),
         true, true, "a.trace and b.trace are the same: 10 events after folding\n"},
        {"registers_only_in_one", BASE,
         replaced(
             replaced(BASE, 9, "W32 0x0D800140 0x00000001  initHWFixes  ACR 0x140 work-around"), 10,
             "W32 0x0D800140 0x00000003  initHWFixes  ACR 0x140 work-around"),
         false, false,
         R"(a.trace and b.trace differ: 2 events only in a.trace and 2 only in b.trace, in 1 place (10 and 10 events after folding)

first difference, at a.trace:10 and b.trace:10 (the line in each file; - only in a.trace, + only in b.trace):
        3        3    R32 0x0D8001D0 0x00000000  startPLL  ACR 0x1D0 AI PLL
        4        4    W32 0x0D8001D0 0x40000000  startPLL  ACR 0x1D0 AI PLL
        5        5    wait 12 ticks  udelay
        8        8    W32 0x0D8001D0 0xC0000000  startPLL  ACR 0x1D0 AI PLL
        9        9    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
-      10             W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes
-      11             W32 0x0D80018C 0x00000003  initHWFixes  ACR 0x18C hardware fixes
+               10    W32 0x0D800140 0x00000001  initHWFixes  ACR 0x140 work-around
+               11    W32 0x0D800140 0x00000003  initHWFixes  ACR 0x140 work-around
       12       12    R32 0x0D800060 0x00000000  initSecuritySettings  ACR 0x060 security
       13       13    W32 0x0D800060 0x00000008  initSecuritySettings  ACR 0x060 security

registers that differ (a.trace / b.trace):
  0x0D800140  ACR 0x140 work-around: only in b.trace: 0 reads, 2 writes, final 0x00000003
  0x0D80018C  ACR 0x18C hardware fixes: only in a.trace: 0 reads, 2 writes, final 0x00000003
)"},
        // The lines both have are shown as the first trace gives them; b names no functions.
        {"context_from_the_first_trace",
         BASE,
         {"R32 0x0D800214 0x00000010  -  ACR 0x214 chip identity",
          "R32 0x0D8001D0 0x00000000  -  ACR 0x1D0 AI PLL",
          "W32 0x0D8001D0 0x40000000  -  ACR 0x1D0 AI PLL",
          "R32 0x0D800010 0x00000100  -  ACR 0x010 timer",
          "R32 0x0D800010 0x0000010C  -  ACR 0x010 timer",
          "W32 0x0D8001D0 0xC0000000  -  ACR 0x1D0 AI PLL",
          "W32 0x0D800194 0x07FFFFCE  -  ACR 0x194 block reset",
          "W32 0x0D80018C 0x00000001  -  ACR 0x18C hardware fixes",
          "W32 0x0D80018C 0x00000003  -  ACR 0x18C hardware fixes",
          "R32 0x0D800060 0x00000000  -  ACR 0x060 security",
          "W32 0x0D800060 0x00000008  -  ACR 0x060 security"},
         false,
         false,
         R"(a.trace and b.trace differ: 1 event only in a.trace and 1 only in b.trace, in 1 place (10 and 10 events after folding)

first difference, at a.trace:9 and b.trace:7 (the line in each file; - only in a.trace, + only in b.trace):
        2        1    R32 0x0D800214 0x00000010  getChipId  ACR 0x214 chip identity
        3        2    R32 0x0D8001D0 0x00000000  startPLL  ACR 0x1D0 AI PLL
        4        3    W32 0x0D8001D0 0x40000000  startPLL  ACR 0x1D0 AI PLL
        5        4    wait 12 ticks  udelay
        8        6    W32 0x0D8001D0 0xC0000000  startPLL  ACR 0x1D0 AI PLL
-       9             W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
+                7    W32 0x0D800194 0x07FFFFCE  -  ACR 0x194 block reset
       10        8    W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes
       11        9    W32 0x0D80018C 0x00000003  initHWFixes  ACR 0x18C hardware fixes
       12       10    R32 0x0D800060 0x00000000  initSecuritySettings  ACR 0x060 security
       13       11    W32 0x0D800060 0x00000008  initSecuritySettings  ACR 0x060 security

registers that differ (a.trace / b.trace):
  0x0D800194  ACR 0x194 block reset: final 0x07FFFFCF / 0x07FFFFCE
)"},
        // A later place shows four lines at most, and says how many more it has.
        {"later_place_of_four", BASE,
         without(without(without(without(without(BASE, 11), 10), 9), 8), 1), false, false,
         R"(a.trace and b.trace differ: 5 events only in a.trace and 0 only in b.trace, in 2 places (10 and 5 events after folding)

first difference, at a.trace:2 and b.trace:2 (the line in each file; - only in a.trace, + only in b.trace):
-       2             R32 0x0D800214 0x00000010  getChipId  ACR 0x214 chip identity
        3        2    R32 0x0D8001D0 0x00000000  startPLL  ACR 0x1D0 AI PLL
        4        3    W32 0x0D8001D0 0x40000000  startPLL  ACR 0x1D0 AI PLL
        5        4    wait 12 ticks  udelay
        8        7    W32 0x0D8001D0 0xC0000000  startPLL  ACR 0x1D0 AI PLL

later differences:
at a.trace:9 and b.trace:8:
-       9             W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
-      10             W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes
-      11             W32 0x0D80018C 0x00000003  initHWFixes  ACR 0x18C hardware fixes
-      12             R32 0x0D800060 0x00000000  initSecuritySettings  ACR 0x060 security

registers that differ (a.trace / b.trace):
  0x0D800060  ACR 0x060 security: reads 1 / 0
  0x0D80018C  ACR 0x18C hardware fixes: only in a.trace: 0 reads, 2 writes, final 0x00000003
  0x0D800194  ACR 0x194 block reset: only in a.trace: 0 reads, 1 write, final 0x07FFFFCF
  0x0D800214  ACR 0x214 chip identity: only in a.trace: 1 read, 0 writes, final 0x00000010
)"},
        {"later_place_of_five", BASE,
         without(without(without(without(without(without(BASE, 11), 10), 9), 8), 7), 1), false,
         false,
         R"(a.trace and b.trace differ: 6 events only in a.trace and 0 only in b.trace, in 2 places (10 and 4 events after folding)

first difference, at a.trace:2 and b.trace:2 (the line in each file; - only in a.trace, + only in b.trace):
-       2             R32 0x0D800214 0x00000010  getChipId  ACR 0x214 chip identity
        3        2    R32 0x0D8001D0 0x00000000  startPLL  ACR 0x1D0 AI PLL
        4        3    W32 0x0D8001D0 0x40000000  startPLL  ACR 0x1D0 AI PLL
        5        4    wait 12 ticks  udelay

later differences:
at a.trace:8 and b.trace:7:
-       8             W32 0x0D8001D0 0xC0000000  startPLL  ACR 0x1D0 AI PLL
-       9             W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
-      10             W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes
-      11             W32 0x0D80018C 0x00000003  initHWFixes  ACR 0x18C hardware fixes
  ... and 1 more

registers that differ (a.trace / b.trace):
  0x0D800060  ACR 0x060 security: reads 1 / 0
  0x0D80018C  ACR 0x18C hardware fixes: only in a.trace: 0 reads, 2 writes, final 0x00000003
  0x0D800194  ACR 0x194 block reset: only in a.trace: 0 reads, 1 write, final 0x07FFFFCF
  0x0D8001D0  ACR 0x1D0 AI PLL: final 0xC0000000 / 0x40000000, writes 2 / 1
  0x0D800214  ACR 0x214 chip identity: only in a.trace: 1 read, 0 writes, final 0x00000010
)"},
    };
    return all;
}

// Traces at the edges of what the report aligns and shows: a write to 0x18C (X, with its value
// in b, Y) on each side of a run of the same write to 0x194 (C).
const std::string X = "W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes";
// The same register as X with another value, so an X and a Y are never the same event, while the
// register summary can still set their final values side by side as 0x00000001 / 0x00000002.
const std::string Y = "W32 0x0D80018C 0x00000002  initHWFixes  ACR 0x18C hardware fixes";
// Identical wherever it appears, so a run of it gives the alignment something to match between the
// differing ends, and its register stays out of the summary as long as both traces have the same
// number of them.
const std::string C = "W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset";

// The lines of each part, one after the other.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> lines;
    for (const std::vector<std::string> &p : parts)
        lines.insert(lines.end(), p.begin(), p.end());
    return lines;
}
// Repeated equal accesses are not folded the way timer reads are, so n lines count as n events: X,
// 9998 times C and X make 10000. An n of 0 gives no lines.
std::vector<std::string> times(size_t n, const std::string &line) {
    return std::vector<std::string>(n, line);
}

// A line of a report: the marker, the line in each file (0: not there) and the event.
std::string reportRow(char marker, uint64_t lineA, uint64_t lineB, const std::string &event) {
    // The two columns are at least 8 wide, so a row's prefix is 1 + 8 + 1 + 8 + 4 = 22 characters
    // and a terminating null. The line numbers passed in here reach 202 at most, well within the
    // columns, and the event's text, which can be longer, is added outside the buffer.
    char buf[40];
    // A line number of 0 prints as an empty string, which %8s pads to eight blanks, so the other
    // column and the event stay in place. reportRow('-', 2, 0, e) starts with "-", seven blanks
    // and "2", then thirteen blanks before the event. The strings made by to_string live until the
    // end of the full expression, so their c_str() pointers are still valid while snprintf reads
    // them.
    std::snprintf(buf, sizeof buf, "%c%8s %8s    ", marker,
                  lineA ? std::to_string(lineA).c_str() : "",
                  lineB ? std::to_string(lineB).c_str() : "");
    return buf + event + "\n";
}

// A trace whose every other event, from the second on, is a write to 0x18C only in it (a), and
// the trace without them (b): as many places as there are writes to 0x194.
Case everyOtherDropped(const char *name, uint32_t places) {
    // places must be at least 2: the expected text below uses c.a[2], and its wording is in the
    // plural. The context keeps its default of 5, yet only one common line appears on either side
    // of the first difference, since the trace starts right before it and the next place follows
    // one event later.
    Case c{name, {}, {}, false, false, ""};
    // Builds one write as trace text. The same string goes into the file and into the expected
    // report rows, so it has to be spelled exactly as the report prints an event, register name
    // included.
    const auto access = [](const char *reg, uint32_t v, const char *rest) {
        return "W32 " + std::string(reg) + " " + chip::hex(v) + "  " + rest;
    };
    for (uint32_t i = 0; i < places; ++i) {
        c.a.push_back(access("0x0D800194", i, "enableChipBlocks  ACR 0x194 block reset"));
        c.a.push_back(access("0x0D80018C", i, "initHWFixes  ACR 0x18C hardware fixes"));
        c.b.push_back(c.a[2 * i]);
    }
    // One number serves in several spots of the report: the events only in a, the places, the
    // events of b and, further down, the writes to 0x18C. For 101 places the event counts after
    // folding are 202 and 101.
    const std::string all = std::to_string(places);
    c.report = "a.trace and b.trace differ: " + all + " events only in a.trace and 0 only in " +
               "b.trace, in " + all + " places (" + std::to_string(2 * places) + " and " + all +
               " events after folding)\n\nfirst difference, at a.trace:2 and b.trace:2 (the line " +
               "in each file; - only in a.trace, + only in b.trace):\n" +
               reportRow(' ', 1, 1, c.a[0]) + reportRow('-', 2, 0, c.a[1]) +
               reportRow(' ', 3, 2, c.a[2]) + "\nlater differences:\n";
    // The first place has a section of its own, so places - 1 are left for the later ones, and at
    // most 100 of those are listed. With 101 places exactly 100 remain and all are shown; with 102
    // there are 101, and one is only counted.
    const uint32_t shown = places - 1 < 100 ? places - 1 : 100;
    for (uint32_t i = 1; i <= shown; ++i)
        c.report += "at a.trace:" + std::to_string(2 * i + 2) + " and b.trace" +
                    (i + 1 < places ? ":" + std::to_string(i + 2) : ": at its end") + ":\n" +
                    reportRow('-', 2 * i + 2, 0, c.a[2 * i + 1]);
    // Nothing is added when all later places were listed. With 102 places the remainder is 1,
    // which also covers the singular "1 place more".
    if (places - 1 > shown)
        c.report += "... and " + std::to_string(places - 1 - shown) + " place" +
                    (places - 1 - shown == 1 ? "" : "s") + " more\n";
    // Only 0x18C is listed: the writes to 0x194 are the same in both traces, in number and final
    // value. The last write to 0x18C has the value places - 1, so 101 places end on 100, or 0x64.
    // The explicit std::string is needed because two string literals cannot be joined with +.
    c.report += "\nregisters that differ (a.trace / b.trace):\n  0x0D80018C  ACR 0x18C hardware " +
                std::string("fixes: only in a.trace: 0 reads, ") + all + " writes, final " +
                chip::hex(places - 1) + "\n";
    return c;
}

// Kept apart from cases() because these traces are generated, some with over 20,000 lines, and are
// about the size limits of the report rather than kinds of edit. The expected values still go
// through the same test.
const std::vector<Case> &boundCases() {
    // The limit applies to the events of both sides added up, without the common start and end. In
    // "aligned_at_its_limit" the ends differ, so all 10000 + 10000 events count, exactly 20000. In
    // "unaligned_past_its_limit" the four leading C drop out and 10000 + 10001 = 20001 are left.
    // Without alignment the report lists the next events of each side as they come, so equal lines
    // show up under both - and +; a side with fewer events than the context shows what it has, and
    // a context of 0 leaves just the heading. The register summary still covers the complete
    // traces.
    static const std::vector<Case> all = {
        // 20,000 events past the common start and end are aligned, one more is not.
        {"aligned_at_its_limit", joined({{X}, times(9998, C), {X}}),
         joined({{Y}, times(9998, C), {Y}}), false, false,
         R"(a.trace and b.trace differ: 2 events only in a.trace and 2 only in b.trace, in 2 places (10000 and 10000 events after folding)

first difference, at a.trace:1 and b.trace:1 (the line in each file; - only in a.trace, + only in b.trace):
-       1             W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes
+                1    W32 0x0D80018C 0x00000002  initHWFixes  ACR 0x18C hardware fixes
        2        2    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
        3        3    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
        4        4    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
        5        5    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
        6        6    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset

later differences:
at a.trace:10000 and b.trace:10000:
-   10000             W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes
+            10000    W32 0x0D80018C 0x00000002  initHWFixes  ACR 0x18C hardware fixes

registers that differ (a.trace / b.trace):
  0x0D80018C  ACR 0x18C hardware fixes: final 0x00000001 / 0x00000002
)"},
        {"unaligned_past_its_limit", joined({times(4, C), {X}, times(9998, C), {X}}),
         joined({times(4, C), {Y}, times(9998, C), {Y, Y}}), false, false,
         R"(a.trace and b.trace differ over 10000 and 10001 events past their common start and end, more than 20000 to align: the first difference and the register summary follow (10004 and 10005 events after folding)

first difference, at a.trace:5 and b.trace:5 (the line in each file; - only in a.trace, + only in b.trace):
        2        2    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
        3        3    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
        4        4    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
-       5             W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes
-       6             W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
-       7             W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
+                5    W32 0x0D80018C 0x00000002  initHWFixes  ACR 0x18C hardware fixes
+                6    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
+                7    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset

registers that differ (a.trace / b.trace):
  0x0D80018C  ACR 0x18C hardware fixes: final 0x00000001 / 0x00000002, writes 2 / 3
)",
         3},
        {"unaligned_side_shorter_than_the_context", joined({{C}, times(20001, X)}),
         joined({{C}, {Y, Y}}), false, false,
         R"(a.trace and b.trace differ over 20001 and 2 events past their common start and end, more than 20000 to align: the first difference and the register summary follow (20002 and 3 events after folding)

first difference, at a.trace:2 and b.trace:2 (the line in each file; - only in a.trace, + only in b.trace):
        1        1    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
-       2             W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes
-       3             W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes
-       4             W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes
-       5             W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes
-       6             W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes
+                2    W32 0x0D80018C 0x00000002  initHWFixes  ACR 0x18C hardware fixes
+                3    W32 0x0D80018C 0x00000002  initHWFixes  ACR 0x18C hardware fixes

registers that differ (a.trace / b.trace):
  0x0D80018C  ACR 0x18C hardware fixes: final 0x00000001 / 0x00000002, writes 20001 / 2
)"},
        {"unaligned_without_context", joined({times(4, C), times(10001, X)}),
         joined({times(4, C), times(10001, Y)}), false, false,
         R"(a.trace and b.trace differ over 10001 and 10001 events past their common start and end, more than 20000 to align: the first difference and the register summary follow (10005 and 10005 events after folding)

first difference, at a.trace:5 and b.trace:5 (the line in each file; - only in a.trace, + only in b.trace):

registers that differ (a.trace / b.trace):
  0x0D80018C  ACR 0x18C hardware fixes: final 0x00000001 / 0x00000002
)",
         0},
        // At most 100 later places are shown, then how many more there are.
        everyOtherDropped("a_hundred_later_places", 101),
        everyOtherDropped("more_than_a_hundred_later_places", 102),
    };
    return all;
}

// Every line, the last included, ends in a newline, and an existing file is replaced. No lines at
// all give an empty file.
void writeLines(const std::string &path, const std::vector<std::string> &lines) {
    // Closed by its destructor on return, so the content is on file before a caller reads it back.
    std::ofstream out(path);
    for (const std::string &l : lines)
        out << l << '\n';
}

// The trace in dir/name, shown as name.
sim::diff::TraceFile readAs(const test::TempDir &dir, const std::string &name) {
    // The path is changed only after reading, since the full one is needed to open the file. The
    // report names the traces by this field, and the temporary directory must not get into it, or
    // no fixed text could match.
    sim::diff::TraceFile t = sim::diff::readTrace(dir.path() + "/" + name);
    t.path = name;
    return t;
}

// Holds no state; it exists to tie the Case parameter to the test, which both tables below run
// through.
class Compare : public testing::TestWithParam<Case> {};

// Takes a case through the whole chain: its lines are written to two files, read back as traces
// and compared. The parsing and folding of trace_file.h are thus checked along with the
// comparison, and a failure here can come from either.
TEST_P(Compare, GivesTheReport) {
    const Case &c = GetParam();
    test::TempDir dir;
    writeLines(dir.path() + "/a.trace", c.a);
    writeLines(dir.path() + "/b.trace", c.b);
    // Only these two options are set from the case; anything else in the structure keeps its
    // default.
    sim::diff::DiffOptions options;
    options.exactWaits = c.exactWaits;
    options.context = c.context;
    // The order matters: the first trace is the one marked with -, named first in the headings,
    // and the one whose text is used for lines that both have.
    sim::diff::DiffResult r =
        sim::diff::compareTraces(readAs(dir, "a.trace"), readAs(dir, "b.trace"), options);
    // A mismatch here does not end the test, so the report is compared as well and its difference
    // is printed, which usually says more than the flag.
    EXPECT_EQ(r.same, c.same);
    EXPECT_EQ(r.report, c.report);
}

// The function at the end names each test after its row, such as
// Edits/Compare.GivesTheReport/dropped; without it GoogleTest would number them.
INSTANTIATE_TEST_SUITE_P(Edits, Compare, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &i) { return i.param.name; });
INSTANTIATE_TEST_SUITE_P(Bounds, Compare, testing::ValuesIn(boundCases()),
                         [](const testing::TestParamInfo<Case> &i) { return i.param.name; });

// Files that are no trace, each refused with the file, the line and the reason.
struct BadCase {
    const char *name;
    // The exact bytes of the file. Nothing is added when it is written, so a row must bring its
    // own newline, or leave it out as "truncated_json" does to end in the middle of a line.
    std::string content;
    std::string message; // after "DIR/"
};

// The ELF literal is split after \x7f because a hex escape takes in every hex digit that follows,
// and E is one. Byte positions in the JSON messages count from 1 and give the last byte of what
// could not be accepted: in {"wait":12; the semicolon is byte 11, and in {"wait":012 the 0 is
// already a complete number, so the 12 after it is refused, ending at byte 11 too. The line cut
// short has 38 bytes and is refused at 39, just past its end.
const BadCase BAD[] = {
    {"binary",
     std::string("\x7f"
                 "ELF\x01\x02\x01\n",
                 8),
     "bad.trace:1: not a trace line (an access \"R32 0x0D800214 0x00000010 ...\" or \"wait N "
     "ticks\")"},
    {"prose", "# a comment\nhello world\n",
     "bad.trace:2: not a trace line (an access \"R32 0x0D800214 0x00000010 ...\" or \"wait N "
     "ticks\")"},
    {"truncated_json",
     "{\"dir\":\"R\",\"width\":32,\"addr\":\"0x0D800214\",\"value\":\"0x00000010\"}\n"
     "{\"dir\":\"W\",\"width\":32,\"addr\":\"0x0D8001",
     "bad.trace:2: a truncated or malformed JSON object (at byte 39 of the line)"},
    {"json_without_access", "{\"cycle\":3}\n",
     "bad.trace:1: neither an access (\"dir\") nor a wait (\"wait\")"},
    {"bad_width", "{\"dir\":\"R\",\"width\":8,\"addr\":\"0x0D800214\",\"value\":\"0x00000010\"}\n",
     "bad.trace:1: \"width\" is neither 16 nor 32"},
    {"short_value", "R32 0x0D800214 0x0010  getChipId\n",
     "bad.trace:1: not a trace line (an access \"R32 0x0D800214 0x00000010 ...\" or \"wait N "
     "ticks\")"},
    {"empty_line", "wait 2 ticks\n\nwait 3 ticks\n", "bad.trace:2: an empty line"},
    {"long_line", std::string(70000, 'R') + "\n", "bad.trace:1: longer than 65536 bytes"},
    // JSON that the full parser refuses is refused however bootsim's own lines are read.
    {"json_leading_zero", "{\"wait\":012,\"reads\":3,\"function\":\"udelay\"}\n",
     "bad.trace:1: a truncated or malformed JSON object (at byte 11 of the line)"},
    {"json_leading_zero_of_reads", "{\"wait\":12,\"reads\":03,\"function\":\"udelay\"}\n",
     "bad.trace:1: a truncated or malformed JSON object (at byte 21 of the line)"},
    {"json_junk_between_fields", "{\"wait\":12;\"reads\":3,\"function\":\"udelay\"}\n",
     "bad.trace:1: a truncated or malformed JSON object (at byte 11 of the line)"},
    {"json_junk_after_a_string", "{\"function\":\"udelay\";\"wait\":12,\"reads\":3}\n",
     "bad.trace:1: a truncated or malformed JSON object (at byte 21 of the line)"},
    {"json_junk_after_the_object", "{\"wait\":12,\"reads\":3,\"function\":\"udelay\"}}\n",
     "bad.trace:1: a truncated or malformed JSON object (at byte 42 of the line)"},
};

// Empty as well; a fixture of its own is needed because the parameter type belongs to the fixture.
class BadTrace : public testing::TestWithParam<BadCase> {};

// Passes only if readTrace throws a TraceError with exactly the expected text. An exception of
// another type is not caught here and is reported by GoogleTest as a failure.
TEST_P(BadTrace, IsRefusedWithFileLineAndReason) {
    test::TempDir dir;
    const std::string path = dir.path() + "/bad.trace";
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before readTrace opens it. Bytes such as 0x01 are written unchanged.
    std::ofstream(path) << GetParam().content;
    try {
        sim::diff::readTrace(path);
        // Reached only when nothing was thrown; without it a bad file that is accepted would pass
        // unnoticed.
        ADD_FAILURE() << "read as a trace";
    } catch (const sim::diff::TraceError &e) {
        // The right side is a std::string, so the texts are compared, not pointers.
        EXPECT_EQ(e.what(), dir.path() + "/" + GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BadTrace, testing::ValuesIn(BAD),
                         [](const testing::TestParamInfo<BadCase> &i) { return i.param.name; });

// Each event of a trace as "LINE: EVENT", in the function name the trace holds for it.
std::vector<std::string> eventsOf(const sim::diff::TraceFile &t) {
    // An event holds its function as an index into the functions of its own trace, so it can be
    // printed only together with that trace. The line number in front is that of the event in the
    // file, which for a folded wait is the line of its first timer read.
    std::vector<std::string> lines;
    for (const sim::diff::TraceEvent &e : t.events)
        lines.push_back(std::to_string(e.line) + ": " +
                        chip::formatEvent(e.event, t.functions[e.function]));
    return lines;
}

// Files that are read, each with the events and the function names it gives.
struct ReadCase {
    const char *name;
    std::string content;
    // In the form eventsOf gives, and complete: an event too many or too few fails the row.
    std::vector<std::string> events;
    // The full list of names held by the trace, in order, so a name stored twice or in its raw
    // form shows up even if the events print correctly.
    std::vector<std::string> functions;
};

// The first literal is split after \x7F for the same reason as the ELF one: the d and e of "delay"
// are hex digits and would be taken into the escape. In the expected strings \\x7F is four
// printable characters, a backslash and x7F. The last row gives a register text of its own in the
// file, and the event still prints "ACR 0x194 block reset", so that text is not what is shown.
const ReadCase READS[] = {
    // A raw DEL is a JSON string's own character; the name is kept in its printable form, as a
    // text trace shows it.
    {"json_raw_del_in_a_function",
     "{\"wait\":12,\"reads\":3,\"function\":\"u\x7F"
     "delay\"}\n",
     {"1: wait 12 ticks  u\\x7Fdelay"},
     {"u\\x7Fdelay"}},
    {"text_printable_del_in_a_function",
     "wait 12 ticks  u\\x7Fdelay\n",
     {"1: wait 12 ticks  u\\x7Fdelay"},
     {"u\\x7Fdelay"}},
    {"json_raw_del_in_a_register_name",
     "{\"dir\":\"W\",\"width\":32,\"addr\":\"0x0D800194\",\"value\":\"0x07FFFFCF\",\"function\":"
     "\"enableChipBlocks\",\"register\":\"ACR\x7F\"}\n",
     {"1: W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset"},
     {"enableChipBlocks"}},
};

// Empty, like the other fixtures, and there for the ReadCase parameter.
class ReadsTrace : public testing::TestWithParam<ReadCase> {};

// The counterpart of the test for refused files: a TraceError is not caught here, so a file that
// is refused fails the test.
TEST_P(ReadsTrace, GivesItsEventsAndNames) {
    test::TempDir dir;
    const std::string path = dir.path() + "/good.trace";
    std::ofstream(path) << GetParam().content;
    const sim::diff::TraceFile t = sim::diff::readTrace(path);
    // Events and names are checked separately, because the same printed event could come from a
    // name table that holds more than it should.
    EXPECT_EQ(eventsOf(t), GetParam().events);
    EXPECT_EQ(t.functions, GetParam().functions);
}

INSTANTIATE_TEST_SUITE_P(Files, ReadsTrace, testing::ValuesIn(READS),
                         [](const testing::TestParamInfo<ReadCase> &i) { return i.param.name; });

// Traces at the limit of the events a trace may hold, after folding: waits, then a run of timer
// reads that folds into one more wait.
struct LimitCase {
    const char *name;
    // Lines "wait 1 ticks" to write first. They stay separate events although they follow one
    // another, so this number is also the number of events they give.
    size_t waits;
    // Timer reads after the waits, from 0 to 3, the number of tick values the test has. Two or
    // three of them fold into a single further event; 0 adds none.
    size_t timerReads;
    // Success and refusal share one string, so a row that ends the wrong way shows what happened
    // instead.
    std::string result; // "N events, the last LINE: EVENT", or the message after "DIR/"
};

const LimitCase LIMITS[] = {
    {"at_the_limit", sim::diff::MAX_EVENTS - 1, 3,
     "4194304 events, the last 4194304: wait 12 ticks  udelay"},
    {"one_past_the_limit", sim::diff::MAX_EVENTS + 1, 0,
     "bad.trace:4194305: more than 4194304 events after folding"},
    {"one_past_the_limit_by_a_closing_wait", sim::diff::MAX_EVENTS, 2,
     "bad.trace:4194306: more than 4194304 events after folding"},
};

class EventLimit : public testing::TestWithParam<LimitCase> {};

// Checks both sides of the limit with real files, since folding decides what counts: the first row
// has 4194306 lines and is still accepted.
TEST_P(EventLimit, HoldsAtMostItsEvents) {
    const LimitCase &c = GetParam();
    test::TempDir dir;
    // Called bad.trace even for the row that is read without error, because the expected messages
    // contain this name.
    const std::string path = dir.path() + "/bad.trace";
    {
        // The block around this string frees it before the trace is read. At 13 bytes a wait it
        // holds about 54 MB, which would otherwise stay in memory next to the parsed events.
        std::string content;
        for (size_t i = 0; i < c.waits; ++i)
            content += "wait 1 ticks\n";
        // The same ticks as in BASE: all three span 0x10C - 0x100 = 12, the length expected in the
        // first row. With two reads the wait would be 5 ticks long, but that row is refused before
        // its length shows.
        const char *ticks[] = {"0x00000100", "0x00000105", "0x0000010C"};
        // i also selects the tick, so timerReads must not exceed the three values above.
        for (size_t i = 0; i < c.timerReads; ++i)
            content += std::string("R32 0x0D800010 ") + ticks[i] + "  udelay  ACR 0x010 timer\n";
        // The temporary stream closes the file at the end of the statement, before it is read
        // below.
        std::ofstream(path) << content;
    }
    std::string result;
    try {
        const sim::diff::TraceFile t = sim::diff::readTrace(path);
        // back() needs at least one event. The row that gets this far has MAX_EVENTS of them, and
        // the others throw on the line above.
        const sim::diff::TraceEvent &last = t.events.back();
        result = std::to_string(t.events.size()) + " events, the last " +
                 std::to_string(last.line) + ": " +
                 chip::formatEvent(last.event, t.functions[last.function]);
    } catch (const sim::diff::TraceError &e) {
        // The refusal is turned into the same kind of string as a success, so a single comparison
        // at the end covers both.
        result = e.what();
        // rfind with position 0 looks only at the start of the text, so this asks whether the
        // message begins with the directory. The erased length has one more for the slash. A
        // message without that prefix is left whole and shows up in the failed comparison.
        if (result.rfind(dir.path() + "/", 0) == 0)
            result.erase(0, dir.path().size() + 1);
    }
    EXPECT_EQ(result, c.result);
}

INSTANTIATE_TEST_SUITE_P(Files, EventLimit, testing::ValuesIn(LIMITS),
                         [](const testing::TestParamInfo<LimitCase> &i) { return i.param.name; });

// Both paths fail in the file system rather than in the parser, and must still end in the same
// exception type as a malformed line, so that a caller needs only one handler.
TEST(ReadTrace, RefusesAMissingFileAndADirectory) {
    test::TempDir dir;
    EXPECT_THROW(
        {
            try {
                // EXPECT_THROW checks only the type of an exception, so the inner try block is
                // there to look at its text as well.
                sim::diff::readTrace(dir.path() + "/none.trace");
            } catch (const sim::diff::TraceError &e) {
                // No line number here, unlike the messages about content, since no line was read.
                // The ending is the system's own text for a missing file.
                EXPECT_EQ(e.what(), dir.path() + "/none.trace: cannot read: No such file or "
                                                 "directory");
                // Passes the same exception on to EXPECT_THROW; if it ended here, the macro would
                // report that nothing was thrown.
                throw;
            }
        },
        sim::diff::TraceError);
    // On Linux a directory can be opened for reading and fails only at the first read, so a check
    // of the open alone would take it for an empty trace. Only the type is checked, not the
    // message.
    EXPECT_THROW(sim::diff::readTrace(dir.path()), sim::diff::TraceError);
}

// A file of zero bytes has no lines and is a valid trace, whereas a blank line within a file is
// refused, as the "empty_line" row shows.
TEST(ReadTrace, TakesAnEmptyFileAsATraceWithoutEvents) {
    test::TempDir dir;
    // Constructing the stream creates the file, and the temporary is destroyed at once, which
    // leaves it closed and empty.
    std::ofstream(dir.path() + "/empty.trace");
    EXPECT_TRUE(sim::diff::readTrace(dir.path() + "/empty.trace").events.empty());
}

} // namespace
