// The source files of a line table as reports name them: inside the tree relative to it, outside
// it as the debug information has them and marked, so that no report sends a reader elsewhere.
#include <gtest/gtest.h>

#include "image/source_files.h"
#include "param_name.h"

namespace {

struct Named {
    const char *dwarf; // as the line table names the file
    const char *root;
    const char *shown;
    bool outside;
    bool printable = false;
};

void PrintTo(const Named &n, std::ostream *os) {
    *os << n.dwarf << " under " << n.root;
}

class SourceFileNames : public ::testing::TestWithParam<Named> {};

TEST_P(SourceFileNames, AreShownAndMarkedAsWrittenOut) {
    const Named &p = GetParam();
    std::vector<std::string> files;
    sim::SourceFiles table(files, p.root, p.printable);
    const uint32_t i = table.index(p.dwarf);
    ASSERT_LT(i, files.size());
    EXPECT_EQ(files[i], p.shown);
    EXPECT_EQ(table.outside(i), p.outside);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SourceFileNames,
    ::testing::Values(
        Named{"/src/boot/firmware/a.cpp", "/src/boot", "firmware/a.cpp", false},
        Named{"/src/boot/firmware/../firmware/./a.cpp", "/src/boot/", "firmware/a.cpp", false},
        Named{"firmware/a.cpp", "/src/boot", "firmware/a.cpp", false},
        Named{"./firmware//a.cpp", "", "firmware/a.cpp", false},
        // Names that leave the tree stay as given: not "/etc/passwd".
        Named{"/src/boot/../../etc/passwd", "/src/boot", "/src/boot/../../etc/passwd", true},
        Named{"/tmp/../../../../etc/passwd", "/src/boot", "/tmp/../../../../etc/passwd", true},
        Named{"firmware/../../x.cpp", "/src/boot", "firmware/../../x.cpp", true},
        Named{"/src/bootleg/a.cpp", "/src/boot", "/src/bootleg/a.cpp", true},
        Named{"/src/boot", "/src/boot", "/src/boot", true},
        Named{"/src/boot/a.cpp", "", "/src/boot/a.cpp", true},
        Named{"/src/boot/a\nSF:/etc/shadow", "/src/boot", "/src/boot/a\nSF:/etc/shadow", true},
        Named{"/src/boot/a\nSF:/etc/shadow", "/src/boot", "/src/boot/a\\x0ASF:/etc/shadow", true,
              true},
        Named{"/src/boot/a\xE2\x80\xAE.cpp", "/src/boot", "/src/boot/a\\xE2\\x80\\xAE.cpp", true,
              true}),
    test::PrintedName());

TEST(SourceFileTable, NamesOneFileOnceAndTellsNamesApartFromTheirPrintableForms) {
    std::vector<std::string> files;
    sim::SourceFiles table(files, "/src/boot", true);
    const uint32_t a = table.index("/src/boot/a.cpp");
    EXPECT_EQ(table.index("/src/boot/./a.cpp"), a);
    // Shown alike, but one is a file of the tree and the other is not.
    const uint32_t forged = table.index("b\n.cpp");
    const uint32_t plain = table.index("b\\x0A.cpp");
    EXPECT_EQ(files[forged], files[plain]);
    EXPECT_NE(forged, plain);
    EXPECT_TRUE(table.outside(forged));
    EXPECT_FALSE(table.outside(plain));
    EXPECT_EQ(files.size(), 3u);
}

} // namespace
