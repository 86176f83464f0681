// The SHA-256 that names a campaign's image, against the standard's examples and sha256sum at
// the lengths where the padding takes one block or two; the header's line read back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "faults/header.h"
#include "faults/sha256.h"

namespace {

using sim::faults::sha256;

// The third message is 56 bytes: with the 0x80 byte and the 8-byte length it comes to 65, so its
// padding spills into a second block. The million-byte one runs the hash over many blocks.
TEST(Sha256, TheStandardsExamples) {
    struct Case {
        std::string message;
        const char *digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sha256(c.message), c.digest) << c.message.size() << " bytes";
}

TEST(Sha256, AFileAtEachLengthAroundABlockIsWhatSha256sumSays) {
    test::TempDir dir;
    const std::string path = dir.path() + "/bytes";
    // Padding adds at least 9 bytes, so 55 fills one 64-byte block exactly (55 + 9 = 64) and 56
    // needs a second; 119 and 120 are the same edge one block later.
    for (size_t n : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        std::string bytes;
        // The cast keeps the low 8 bits, so the bytes run 11, 48, 85 and so on. As 37 is odd, the
        // pattern repeats only after 256 bytes, and the longest file holds every byte value, zero
        // included.
        for (size_t i = 0; i < n; ++i)
            bytes += static_cast<char>(i * 37 + 11);
        ASSERT_TRUE(test::writeFile(path, bytes));
        const test::ProgramRun r = test::runProgram({"sha256sum", path});
        ASSERT_EQ(r.status, 0) << r.err;
        // sha256sum prints 64 hex digits and then the file name, so only the digits are compared.
        EXPECT_EQ(sim::faults::sha256OfFile(path), r.out.substr(0, 64)) << n << " bytes";
    }
    // Nothing creates this path, and a file that can't be read must give no digest rather than
    // that of an empty message.
    EXPECT_EQ(sim::faults::sha256OfFile(dir.path() + "/none"), std::nullopt);
}

TEST(CampaignHeader, ItsLineReadsBackAsTheSameHeader) {
    sim::faults::CampaignHeader h;
    h.image = std::string(64, 'a');
    h.chip.chipId = 1;
    h.chip.preset("strap-162").preset("divider-0").set(0x0D800190, 2);
    h.chip.timerStart = 9;
    h.timerStuck = true;
    // This is the largest 64-bit value; parsing it as a signed integer or a double would not give
    // it back.
    h.maxCycles = 18446744073709551615u;
    h.sp = 0x00103800;
    h.semihostQuota = 12;
    // The text ends in a backslash, which would escape the closing quote if the line were written
    // without escaping.
    h.cmdline = "a \"b\"\\";
    h.models = "skip:2,reg";
    h.permanent = true;
    h.range = "udelay";
    h.allPasses = true;
    h.runs = 123456789012;
    h.shard = {3, 7};
    h.version = "bootsim 9";
    h.golden.cycles = 18446744073709551614u;
    h.golden.verdict = "hand-off \"x\"";
    h.golden.waits = 3;
    h.golden.sites = 4;
    h.golden.sitesIn = "udelay (0xFFF00010-0xFFF00040)";
    h.golden.foldedExecutions = 5;
    h.golden.foldedPasses = 6;
    h.golden.foldedLoops = 7;
    // The second name holds a backslash followed by the characters x01, not a control byte, so the
    // line must double that backslash.
    h.golden.outsideFiles = {"/a.c", "../b\\x01.h"};
    h.kept = {sim::faults::Outcome::Security, sim::faults::Outcome::Hijack};
    std::string why;
    const std::optional<sim::faults::CampaignHeader> back = sim::faults::parseHeader(h.line(), why);
    ASSERT_TRUE(back) << why;
    // Equal lines can't show a field that line() itself leaves out, so two of the lists are also
    // compared directly.
    EXPECT_EQ(back->line(), h.line());
    EXPECT_EQ(back->golden.outsideFiles, h.golden.outsideFiles);
    EXPECT_EQ(back->kept, h.kept);
    EXPECT_EQ(h.line().substr(h.line().find(",\"golden\":")),
              ",\"golden\":{\"cycles\":18446744073709551614,\"verdict\":\"hand-off \\\"x\\\"\","
              "\"waits\":3,\"sites\":4,\"sites-in\":\"udelay (0xFFF00010-0xFFF00040)\","
              "\"folded\":{\"executions\":5,\"passes\":6,\"loops\":7},\"outside\":[\"/a.c\","
              "\"../b\\\\x01.h\"]},\"kept\":\"security,hijack\"}\n");
    // Every record kept reads back as such; kept outcomes out of their order are no header.
    sim::faults::CampaignHeader all = h;
    all.kept.clear();
    ASSERT_TRUE(sim::faults::parseHeader(all.line(), why)) << why;
    EXPECT_EQ(sim::faults::parseHeader(all.line(), why)->kept, std::vector<sim::faults::Outcome>{});
    std::string reordered = h.line();
    // Both spellings are 15 characters long, so only the order changes.
    reordered.replace(reordered.find("security,hijack"), 15, "hijack,security");
    EXPECT_FALSE(sim::faults::parseHeader(reordered, why));
    EXPECT_EQ(back->campaignLine(), h.campaignLine());
    // The shard is all that campaignLine leaves out.
    sim::faults::CampaignHeader other = h;
    other.shard = {1, 7};
    EXPECT_EQ(other.campaignLine(), h.campaignLine());
    EXPECT_NE(other.line(), h.line());

    // The format is the current one, so the refusal has to come from the absent fields.
    const std::string fieldGone = "{\"header\":\"bootsim faults\",\"format\":2}";
    EXPECT_FALSE(sim::faults::parseHeader(fieldGone, why));
    EXPECT_EQ(why, "its first line is no campaign header of this bootsim (a field is missing or "
                   "of the wrong kind)");
    std::string later = h.line();
    // All other fields stay valid, so the format number alone causes the refusal, and the message
    // must name it.
    later.replace(later.find("\"format\":2"), 10, "\"format\":3");
    EXPECT_FALSE(sim::faults::parseHeader(later, why));
    EXPECT_EQ(why, "its header is of format 3, this bootsim reads 2");
    // The format before the golden run's facts were kept.
    std::string earlier = h.line();
    earlier.replace(earlier.find("\"format\":2"), 10, "\"format\":1");
    EXPECT_FALSE(sim::faults::parseHeader(earlier, why));
    EXPECT_EQ(why, "its header is of format 1, this bootsim reads 2");
}

} // namespace
