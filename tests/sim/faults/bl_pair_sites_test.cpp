// The fault sites of blpair.S's boot: a bl or blx pair is one site of a 4-byte instruction
// whether or not its halves lie in one 1 KiB page, and skipping it skips the whole call.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "faults/faulted_run.h"
#include "faults/golden.h"
#include "faults/models.h"
#include "faults/plan.h"
#include "sim_support.h"

namespace {

namespace faults = sim::faults;

// A site as the golden run records it, but for its register reads (the program reads none).
struct SiteRow {
    uint64_t cycle;
    uint32_t pc;
    uint32_t execution;
    uint8_t size;
    bool thumb;
    bool operator==(const SiteRow &o) const {
        return cycle == o.cycle && pc == o.pc && execution == o.execution && size == o.size &&
               thumb == o.thumb;
    }
};

std::ostream &operator<<(std::ostream &os, const SiteRow &s) {
    return os << "{cycle " << s.cycle << ", pc 0x" << std::hex << s.pc << std::dec << ", #"
              << s.execution << ", " << unsigned{s.size} << " bytes, "
              << (s.thumb ? "Thumb" : "ARM") << "}";
}

struct PairSites {
    const char *name;
    uint32_t start; // the caller: push, the pair, pop
    std::vector<SiteRow> sites;
    uint32_t pair;
    uint32_t r4Skipped; // what the boot leaves in r4 with the pair skipped (6 without)
};

void PrintTo(const PairSites &p, std::ostream *os) {
    *os << p.name;
}

const PairSites PAIR_SITES[] = {
    {.name = "BlStraddlingAPageEnd",
     .start = 0xFFF003FC,
     .sites = {{3, 0xFFF003FC, 1, 2, true},
               {4, 0xFFF003FE, 1, 4, true},
               {7, 0xFFF00402, 1, 2, true}},
     .pair = 0xFFF003FE,
     .r4Skipped = 5},
    {.name = "BlInsideAPage",
     .start = 0xFFF00030,
     .sites = {{9, 0xFFF00030, 1, 2, true},
               {10, 0xFFF00032, 1, 4, true},
               {13, 0xFFF00036, 1, 2, true}},
     .pair = 0xFFF00032,
     .r4Skipped = 5},
    {.name = "BlxStraddlingAPageEnd",
     .start = 0xFFF007FC,
     .sites = {{15, 0xFFF007FC, 1, 2, true},
               {16, 0xFFF007FE, 1, 4, true},
               {19, 0xFFF00802, 1, 2, true}},
     .pair = 0xFFF007FE,
     .r4Skipped = 4},
    {.name = "BlxInsideAPage",
     .start = 0xFFF00038,
     .sites = {{21, 0xFFF00038, 1, 2, true},
               {22, 0xFFF0003A, 1, 4, true},
               {25, 0xFFF0003E, 1, 2, true}},
     .pair = 0xFFF0003A,
     .r4Skipped = 4},
};

// The boot's cycles without a fault: eight instructions of _start and four calls of five.
constexpr uint64_t BOOT_CYCLES = 28;

class BlPairSites : public ::testing::TestWithParam<PairSites> {};

TEST_P(BlPairSites, ThePairIsOneSiteAndItsSkipSkipsTheCall) {
    const PairSites &p = GetParam();
    const sim::ElfImage &image = simtest::program("blpair");
    const sim::SimConfig config;
    const faults::Golden golden(image, config, {});
    EXPECT_EQ(golden.result().cycles, BOOT_CYCLES);
    EXPECT_EQ(golden.result().regs[4], 6u);

    std::vector<SiteRow> sites;
    size_t pairSite = golden.sites().size();
    for (size_t i = 0; i < golden.sites().size(); ++i) {
        const faults::Site &s = golden.sites()[i];
        if (s.pc >= p.start && s.pc < p.start + 8)
            sites.push_back({s.cycle, s.pc, s.execution, s.size, s.thumb});
        if (s.pc == p.pair)
            pairSite = i;
    }
    EXPECT_EQ(sites, p.sites);
    EXPECT_EQ(golden.sites().size(), BOOT_CYCLES);
    ASSERT_LT(pairSite, golden.sites().size());

    std::string why;
    const auto models = faults::parseModels("skip", why);
    ASSERT_TRUE(models) << why;
    const faults::Plan plan(golden, *models, false);
    std::vector<faults::Fault> atPair;
    for (uint64_t id = 0; id < plan.size(); ++id)
        if (plan.at(id).site == pairSite)
            atPair.push_back(plan.at(id));
    ASSERT_EQ(atPair.size(), 1u);
    // The pair gives way to one branch over it: the callee's two instructions do not run.
    const faults::Replay skipped = faults::replay(image, config, golden, atPair[0]);
    ASSERT_TRUE(skipped.result.passed()) << skipped.result.verdict.text;
    EXPECT_EQ(skipped.result.cycles, BOOT_CYCLES - 2);
    EXPECT_EQ(skipped.result.regs[4], p.r4Skipped);
    // From a checkpoint as from reset.
    faults::Worker worker(image, config, golden);
    const faults::FaultResult early = worker.run(atPair[0]);
    EXPECT_EQ(early.classification.outcome, skipped.fault.classification.outcome);
}

INSTANTIATE_TEST_SUITE_P(Calls, BlPairSites, ::testing::ValuesIn(PAIR_SITES),
                         [](const ::testing::TestParamInfo<PairSites> &i) { return i.param.name; });

} // namespace
