// The trace writer on its own, fed a run's events by hand: which of them each form of the trace
// writes (a normalized trace has no semihosting lines, detail or not), the name each semihosting
// operation has in the detail lines, and the lines a writer still holds when it is destroyed
// before its run ends.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "outputs/trace_writer.h"
#include "semihost/abi.h"

namespace {

using sim::TraceFormat;

const std::string CHIP_ID_READER = "getChipId";
const chip::Access CHIP_ID_READ{chip::Dir::Read, 32, 0x0D800214, 0x00000010};

// One access, its normalized event, one semihosting call and one wait, as a run reports them.
void feed(sim::TraceWriter &w) {
    w.access(sim::BusRecord{11, 0xFFF00A60, CHIP_ID_READ, CHIP_ID_READER});
    w.event(chip::Event::makeAccess(CHIP_ID_READ), CHIP_ID_READER);
    w.semihost(sim::SemihostRecord{96, 0xFFF00026, sim::semihosting::SYS_WRITEC, 0xFFF000BA,
                                   std::nullopt, 65});
    w.event(chip::Event{chip::Event::Kind::Wait, chip::Access{}, 12, 486}, "udelay");
}

struct FormCase {
    const char *name;
    TraceFormat format;
    bool normalized;
    bool detail;
    const char *written; // the whole trace
};

void PrintTo(const FormCase &c, std::ostream *os) {
    *os << c.name;
}

const FormCase FORMS[] = {
    {"Text", TraceFormat::Text, false, false,
     "R32 0x0D800214 0x00000010  getChipId  ACR 0x214 chip identity\n"},
    {"TextDetail", TraceFormat::Text, false, true,
     "        11 0xFFF00A60  R32 0x0D800214 0x00000010  getChipId  ACR 0x214 chip identity\n"
     "        96 0xFFF00026  semihosting 0x03 (SYS_WRITEC 0xFFF000BA) -> none\n"},
    {"Jsonl", TraceFormat::Jsonl, false, false,
     "{\"cycle\":11,\"pc\":\"0xFFF00A60\",\"dir\":\"R\",\"width\":32,\"addr\":\"0x0D800214\","
     "\"value\":\"0x00000010\",\"function\":\"getChipId\",\"register\":\"ACR 0x214 chip "
     "identity\"}\n"},
    {"JsonlDetail", TraceFormat::Jsonl, false, true,
     "{\"cycle\":11,\"pc\":\"0xFFF00A60\",\"dir\":\"R\",\"width\":32,\"addr\":\"0x0D800214\","
     "\"value\":\"0x00000010\",\"function\":\"getChipId\",\"register\":\"ACR 0x214 chip "
     "identity\"}\n"
     "{\"cycle\":96,\"pc\":\"0xFFF00026\",\"semihost\":\"0x03\",\"operation\":\"SYS_WRITEC\","
     "\"param\":\"0xFFF000BA\",\"result\":null}\n"},
    {"NormalizedText", TraceFormat::Text, true, false,
     "R32 0x0D800214 0x00000010  getChipId  ACR 0x214 chip identity\n"
     "wait 12 ticks  udelay\n"},
    {"NormalizedTextDetail", TraceFormat::Text, true, true,
     "R32 0x0D800214 0x00000010  getChipId  ACR 0x214 chip identity\n"
     "wait 12 ticks  udelay\n"},
    {"NormalizedJsonl", TraceFormat::Jsonl, true, false,
     "{\"dir\":\"R\",\"width\":32,\"addr\":\"0x0D800214\",\"value\":\"0x00000010\","
     "\"function\":\"getChipId\",\"register\":\"ACR 0x214 chip identity\"}\n"
     "{\"wait\":12,\"reads\":486,\"function\":\"udelay\"}\n"},
    {"NormalizedJsonlDetail", TraceFormat::Jsonl, true, true,
     "{\"dir\":\"R\",\"width\":32,\"addr\":\"0x0D800214\",\"value\":\"0x00000010\","
     "\"function\":\"getChipId\",\"register\":\"ACR 0x214 chip identity\"}\n"
     "{\"wait\":12,\"reads\":486,\"function\":\"udelay\"}\n"},
};

class TraceForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(TraceForms, WriteTheirOwnRecordsOnly) {
    const FormCase &c = GetParam();
    std::ostringstream out;
    sim::TraceWriter w(out, c.format, c.normalized, c.detail);
    feed(w);
    w.flush();
    EXPECT_EQ(out.str(), c.written);
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceForms, ::testing::ValuesIn(FORMS),
                         [](const auto &info) { return std::string(info.param.name); });

// A semihosting operation, its number as the trace writes it and its name; nullptr: a number
// this host does not serve, which has none.
struct Operation {
    uint32_t op;
    const char *number;
    const char *name;
};

void PrintTo(const Operation &o, std::ostream *os) {
    *os << o.number;
}

namespace abi = sim::semihosting;

const Operation OPERATIONS[] = {
    {abi::SYS_OPEN, "0x01", "SYS_OPEN"},
    {abi::SYS_CLOSE, "0x02", "SYS_CLOSE"},
    {abi::SYS_WRITEC, "0x03", "SYS_WRITEC"},
    {abi::SYS_WRITE0, "0x04", "SYS_WRITE0"},
    {abi::SYS_WRITE, "0x05", "SYS_WRITE"},
    {abi::SYS_READ, "0x06", "SYS_READ"},
    {abi::SYS_READC, "0x07", "SYS_READC"},
    {abi::SYS_ISERROR, "0x08", "SYS_ISERROR"},
    {abi::SYS_ISTTY, "0x09", "SYS_ISTTY"},
    {abi::SYS_SEEK, "0x0A", "SYS_SEEK"},
    {abi::SYS_FLEN, "0x0C", "SYS_FLEN"},
    {abi::SYS_TMPNAM, "0x0D", "SYS_TMPNAM"},
    {abi::SYS_REMOVE, "0x0E", "SYS_REMOVE"},
    {abi::SYS_RENAME, "0x0F", "SYS_RENAME"},
    {abi::SYS_CLOCK, "0x10", "SYS_CLOCK"},
    {abi::SYS_TIME, "0x11", "SYS_TIME"},
    {abi::SYS_SYSTEM, "0x12", "SYS_SYSTEM"},
    {abi::SYS_ERRNO, "0x13", "SYS_ERRNO"},
    {abi::SYS_GET_CMDLINE, "0x15", "SYS_GET_CMDLINE"},
    {abi::SYS_HEAPINFO, "0x16", "SYS_HEAPINFO"},
    {abi::SYS_EXIT, "0x18", "SYS_EXIT"},
    {abi::SYS_EXIT_EXTENDED, "0x20", "SYS_EXIT_EXTENDED"},
    {abi::SYS_ELAPSED, "0x30", "SYS_ELAPSED"},
    {abi::SYS_TICKFREQ, "0x31", "SYS_TICKFREQ"},
    {0x0B, "0x0B", nullptr},
    {0x99, "0x99", nullptr},
};

class SemihostingLines : public ::testing::TestWithParam<Operation> {};

TEST_P(SemihostingLines, NameTheOperation) {
    const Operation &o = GetParam();
    const sim::SemihostRecord call{1234567, 0xFFF00042, o.op, 0x00080000, 0xFFFFFFFF, 64};
    std::ostringstream text, jsonl;
    sim::TraceWriter t(text, TraceFormat::Text, false, true);
    sim::TraceWriter j(jsonl, TraceFormat::Jsonl, false, true);
    t.semihost(call);
    j.semihost(call);
    t.flush();
    j.flush();
    const std::string name = o.name ? o.name : "";
    EXPECT_EQ(text.str(),
              fmt::format("   1234567 0xFFF00042  semihosting {} ({}0x00080000) -> 0xFFFFFFFF\n",
                          o.number, o.name ? name + " " : ""));
    EXPECT_EQ(jsonl.str(),
              fmt::format("{{\"cycle\":1234567,\"pc\":\"0xFFF00042\",\"semihost\":\"{}\",{}"
                          "\"param\":\"0x00080000\",\"result\":\"0xFFFFFFFF\"}}\n",
                          o.number, o.name ? "\"operation\":\"" + name + "\"," : ""));
}

INSTANTIATE_TEST_SUITE_P(Operations, SemihostingLines, ::testing::ValuesIn(OPERATIONS),
                         [](const auto &info) {
                             return std::string(info.param.name ? info.param.name : "unserved_") +
                                    (info.param.name ? "" : info.param.number + 2);
                         });

// A writer destroyed before the run ends (a run cut short, a session torn down) hands the stream
// the lines it holds, also the ones after the blocks it has handed over already.
struct Held {
    const char *name;
    uint64_t repeats; // of one timer read; above a few thousand the lines pass a block
};

void PrintTo(const Held &h, std::ostream *os) {
    *os << h.name;
}

class DestroyedWriter : public ::testing::TestWithParam<Held> {};

TEST_P(DestroyedWriter, FlushesWhatItHolds) {
    const chip::Access timer{chip::Dir::Read, 32, 0x0D800010, 0x00001234};
    const std::string function = "udelay";
    std::ostringstream out;
    std::string want;
    for (uint64_t i = 0; i < GetParam().repeats; ++i)
        want += fmt::format("{:>10} 0xFFF000C8  R32 0x0D800010 0x00001234  udelay  ACR 0x010 "
                            "timer\n",
                            500 + 3 * i);
    want += "    999999 0xFFF000D0  semihosting 0x30 (SYS_ELAPSED 0x00080000) -> 0x00000000\n";
    {
        sim::TraceWriter w(out, TraceFormat::Text, false, true);
        w.repeatedAccess(sim::BusRecord{500, 0xFFF000C8, timer, function}, GetParam().repeats, 3);
        w.semihost(sim::SemihostRecord{999999, 0xFFF000D0, abi::SYS_ELAPSED, 0x00080000, 0, 72});
        // What the writer has handed over so far is whole lines, and not all of them.
        ASSERT_LT(out.str().size(), want.size());
        EXPECT_EQ(out.str(), want.substr(0, out.str().size()));
    }
    EXPECT_TRUE(out.str() == want)
        << "the stream has " << out.str().size() << " bytes of " << want.size();
}

INSTANTIATE_TEST_SUITE_P(Sizes, DestroyedWriter,
                         ::testing::Values(Held{"a_few_lines", 3}, Held{"past_a_block", 10000}),
                         [](const ::testing::TestParamInfo<Held> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
