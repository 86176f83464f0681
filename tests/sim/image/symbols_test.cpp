/*
 * Checks how a symbol table maps code addresses to printable names and maps names back to function
 * entries, kinds and overloads. Each test builds its own table, from one of two constant symbol
 * lists or from a few symbols made on the spot, so a look-up cached in one test cannot reach
 * another. Bit 0 of a function's value marks Thumb code and is not part of its address: a symbol
 * with value 0xFFF00101 is expected at 0xFFF00100. The later tests cover names as untrusted text:
 * demangling, escaping, its cost, and finding a function by its source name.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "image/symbols.h"
#include "param_name.h"

namespace {

using Kind = sim::Symbol::Kind;

// An odd value makes a Thumb function, an even one an ARM function. The size counts from the
// address with bit 0 cleared.
sim::Symbol fn(const char *name, uint32_t value, uint32_t size, bool global = true) {
    return sim::Symbol{name, value, size, Kind::Function, global};
}
// With size 0 a label has no end of its own, so its range runs up to the next symbol.
sim::Symbol label(const char *name, uint32_t value) {
    return sim::Symbol{name, value, 0, Kind::Label, false};
}

// The list is not sorted by address: _stack, the lowest, comes last. The gap from 0xFFF00070 to
// 0xFFF00100 belongs to no symbol, as _user_start has a size that ends it.
const std::vector<sim::Symbol> SYMBOLS = {
    label("skResetHandler", 0xFFF00040), // assembly labels: no size
    label("pre_user_code", 0xFFF00048),
    fn("_user_start", 0xFFF00050, 0x20),
    fn("initChip", 0xFFF00101, 0x40), // Thumb: bit 0 set
    fn("udelay", 0xFFF00141, 0x30),
    label("udelay_alias", 0xFFF00140), // a function wins at the same address
    fn("localFn", 0xFFF00181, 0x10, false),
    sim::Symbol{"table", 0xFFF00200, 0x40, Kind::Object, true},
    sim::Symbol{"_stack", 0x00080000, 0, Kind::Other, true},
};

struct At {
    uint32_t addr;
    // Empty where no function or label covers the address.
    const char *function;
};

// GoogleTest finds this through argument-dependent look-up, so it has to stay in the namespace of
// its type.
void PrintTo(const At &b, std::ostream *os) {
    *os << std::hex << b.addr;
}

class FunctionAt : public ::testing::TestWithParam<At> {};

TEST_P(FunctionAt, NamesTheFunctionOrLabelAnAddressLiesIn) {
    sim::SymbolTable table(SYMBOLS);
    EXPECT_EQ(table.functionAt(GetParam().addr), GetParam().function);
    // A second look-up (from the cache of the last range) agrees.
    EXPECT_EQ(table.functionAt(GetParam().addr), GetParam().function);
}

// The addresses sit on the edges of ranges, whose ends are exclusive. _user_start covers
// 0xFFF00050 up to 0xFFF00070, so 0xFFF0006C is its last ARM instruction; initChip ends at
// 0xFFF00140, so 0xFFF0013E is its last Thumb halfword. The final address lies above _stack, which
// must not lend its name to what follows it.
INSTANTIATE_TEST_SUITE_P(
    Addresses, FunctionAt,
    ::testing::Values(At{0xFFF00000, ""}, At{0xFFF0003C, ""}, At{0xFFF00040, "skResetHandler"},
                      At{0xFFF00044, "skResetHandler"}, At{0xFFF00048, "pre_user_code"},
                      At{0xFFF0004C, "pre_user_code"}, At{0xFFF00050, "_user_start"},
                      At{0xFFF0006C, "_user_start"},
                      At{0xFFF00070, ""}, // past the end of _user_start's size
                      At{0xFFF00100, "initChip"}, At{0xFFF0013E, "initChip"},
                      At{0xFFF00140, "udelay"}, At{0xFFF0016E, "udelay"}, At{0xFFF00180, "localFn"},
                      At{0xFFF00200, ""}, // data is not code
                      At{0x00100000, ""}),
    test::PrintedName());

struct Code {
    // Becomes the test's name unchanged, so it may hold only letters and digits and must be unique
    // in the list.
    const char *what;
    uint32_t addr;
    // Name, plus sign and hexadecimal offset from the start of the range, or the bare address in
    // eight digits if there is no range.
    const char *location;
    std::optional<sim::CodeRange> range; // name not compared here: the location shows it
};

void PrintTo(const Code &c, std::ostream *os) {
    *os << c.what;
}

class CodeAt : public ::testing::TestWithParam<Code> {};

TEST_P(CodeAt, GivesTheRangeAndTheOffsetInIt) {
    const Code &c = GetParam();
    sim::SymbolTable table(SYMBOLS);
    EXPECT_EQ(table.location(c.addr), c.location);
    const std::optional<sim::CodeRange> got = table.codeAt(c.addr);
    // Fatal on a mismatch, because the comparisons below dereference both optionals.
    ASSERT_EQ(got.has_value(), c.range.has_value());
    if (!got)
        return;
    EXPECT_EQ(got->start, c.range->start);
    EXPECT_EQ(got->end, c.range->end);
    EXPECT_EQ(got->function, c.range->function);
    EXPECT_EQ(got->thumb, c.range->thumb);
    ASSERT_NE(got->name, nullptr);
    // The name is reached through a pointer and must be the same text that functionAt gives for
    // the address.
    EXPECT_EQ(*got->name, table.functionAt(c.addr));
}

// The offset counts from the start with the Thumb bit cleared: 0xFFF0015A - 0xFFF00140 = 0x1A in
// udelay. The label's range ends at 0xFFF00048, where pre_user_code begins, and has its function
// flag false.
INSTANTIATE_TEST_SUITE_P(
    Addresses, CodeAt,
    ::testing::Values(Code{"BeforeAnyCode", 0xFFF0003C, "0xFFF0003C", std::nullopt},
                      Code{"LabelUpToTheNextSymbol", 0xFFF00044, "skResetHandler+0x4",
                           sim::CodeRange{0xFFF00040, 0xFFF00048, false, false, nullptr}},
                      Code{"ArmFunctionStart", 0xFFF00050, "_user_start+0x0",
                           sim::CodeRange{0xFFF00050, 0xFFF00070, true, false, nullptr}},
                      Code{"PastASizedFunction", 0xFFF00070, "0xFFF00070", std::nullopt},
                      Code{"ThumbFunction", 0xFFF0013E, "initChip+0x3E",
                           sim::CodeRange{0xFFF00100, 0xFFF00140, true, true, nullptr}},
                      Code{"FunctionWinsOverALabelAtItsAddress", 0xFFF0015A, "udelay+0x1A",
                           sim::CodeRange{0xFFF00140, 0xFFF00170, true, true, nullptr}},
                      Code{"DataIsNotCode", 0xFFF00204, "0xFFF00204", std::nullopt}),
    [](const auto &info) { return std::string(info.param.what); });

// Goes up, down and up again between ranges, so an answer taken from the last range without
// checking its bounds would show.
TEST(SymbolTable, LookUpsInAnyOrderAgreeWithTheCache) {
    sim::SymbolTable table(SYMBOLS);
    EXPECT_EQ(table.functionAt(0xFFF00150), "udelay");
    EXPECT_EQ(table.functionAt(0xFFF00044), "skResetHandler");
    EXPECT_EQ(table.functionAt(0xFFF00150), "udelay");
    // A miss right after a hit must give the empty name, not the udelay range found just before.
    EXPECT_EQ(table.functionAt(0xFFF00070), "");
    EXPECT_EQ(table.functionAt(0xFFF00104), "initChip");
}

// Unlike location, describe adds no offset to the name.
TEST(SymbolTable, DescribeFallsBackToTheAddress) {
    sim::SymbolTable table(SYMBOLS);
    EXPECT_EQ(table.describe(0xFFF00104), "initChip");
    EXPECT_EQ(table.describe(0x00012344), "0x00012344");
}

TEST(SymbolTable, FunctionsGiveTheirEntryAndInstructionSet) {
    sim::SymbolTable table(SYMBOLS);
    auto init = table.function("initChip");
    ASSERT_TRUE(init);
    EXPECT_EQ(init->addr, 0xFFF00100u);
    EXPECT_TRUE(init->thumb);
    auto user = table.function("_user_start");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->addr, 0xFFF00050u);
    EXPECT_FALSE(user->thumb);
    // Labels and data are not functions that can be called.
    EXPECT_FALSE(table.function("skResetHandler"));
    EXPECT_FALSE(table.function("table"));
    EXPECT_FALSE(table.function("nothing"));
    // The plain value is available for symbols of other kinds too, and an unknown name gives an
    // empty result rather than 0.
    EXPECT_EQ(table.value("_stack"), 0x00080000u);
    EXPECT_FALSE(table.value("nothing"));
}

// The local function comes first in the list and also has the lower address, so neither order
// alone would pick the global one.
TEST(SymbolTable, PrefersAGlobalFunctionOverALocalOfTheSameName) {
    sim::SymbolTable table({fn("helper", 0xFFF00011, 4, false), fn("helper", 0xFFF00020, 4)});
    auto f = table.function("helper");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->addr, 0xFFF00020u);
    EXPECT_TRUE(f->global);
}

TEST(SymbolTable, EmptyTableNamesNothing) {
    sim::SymbolTable table({});
    EXPECT_EQ(table.functionAt(0xFFF00000), "");
    EXPECT_EQ(table.describe(0xFFF00000), "0xFFF00000");
}

} // namespace

// ---- names from the image are data ----------------------------------------------------------

namespace {

struct ShownName {
    const char *what;
    std::string name; // in the image
    std::string shown;
};

void PrintTo(const ShownName &c, std::ostream *os) {
    *os << c.what;
}

class ShownNames : public ::testing::TestWithParam<ShownName> {};

TEST_P(ShownNames, AreDemangledAndNeverBreakALine) {
    const ShownName &c = GetParam();
    // The name passes through a C string, so a case with a NUL byte would be cut there. The first
    // function covers 0xFFF00000 up to 0xFFF00010 and the one under test the next 0x10 bytes,
    // which is where 0xFFF00014 lies.
    sim::SymbolTable table({fn("before", 0xFFF00001, 0x10), fn(c.name.c_str(), 0xFFF00011, 0x10)});
    EXPECT_EQ(table.functionAt(0xFFF00014), c.shown);
    EXPECT_EQ(table.describe(0xFFF00014), c.shown);
    // The cast matters where char is signed: the bytes of a kept UTF-8 letter would be negative
    // there and count as control characters.
    for (char ch : table.describe(0xFFF00014))
        EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) << c.what;
    EXPECT_EQ(table.describe(0xFFF00004), "before");
}

// Escaping works byte by byte, as \x and two upper-case digits, and also covers well-formed UTF-8
// that is a control or direction character. Demangling has to come first: _Z3a\nbv announces a
// name of 3 bytes, and escaping the newline beforehand would make that count wrong.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShownNames,
    ::testing::Values(
        ShownName{"plain", "initChip", "initChip"},
        ShownName{"forged verdict", "x\nverdict OK: hand-off", "x\\x0Averdict OK: hand-off"},
        ShownName{"carriage return and escape sequence", "a\r\x1B[2Jb", "a\\x0D\\x1B[2Jb"},
        ShownName{"tab and DEL", "a\tb\x7F", "a\\x09b\\x7F"},
        ShownName{"invalid UTF-8", "a\xFF\xC0\xAF", "a\\xFF\\xC0\\xAF"},
        ShownName{"UTF-8 kept", "caf\xC3\xA9", "caf\xC3\xA9"},
        ShownName{"C1 control", "a\xC2\x85z", "a\\xC2\\x85z"},
        ShownName{"right-to-left override", "a\xE2\x80\xAEz", "a\\xE2\\x80\\xAEz"},
        ShownName{"C++ function", "_ZN2fw3fooEj", "fw::foo(unsigned int)"},
        ShownName{"C++ name with a newline", "_Z3a\nbv", "a\\x0Ab()"},
        ShownName{"not a C++ name", "_Z_start", "_Z_start"}),
    [](const ::testing::TestParamInfo<ShownName> &info) {
        // GoogleTest allows only letters, digits and underscores here, so "C++ function" becomes
        // C___function.
        std::string n;
        for (const char *c = info.param.what; *c; ++c)
            n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return n;
    });

} // namespace

namespace {

// A mangled name whose types nest `levels` deep, each level referring twice to the one before:
// f(A, B<A, A>, B<B<A, A>, B<A, A> >, ...), twice as long with each level.
std::string doublingName(int levels) {
    // Writes a back reference of the C++ name mangling: substitution 1 is S0_, 2 is S1_, 37 is
    // S10_. The index must be at least 1, since substitution 0 is written S_ without a number.
    const auto sub = [](int index) {
        const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        std::string s; // index - 1 in base 36
        int n = index - 1;
        // The body runs at least once, so that index 1 gives the digit 0 and not an empty string,
        // which would mean substitution 0.
        do {
            s.insert(s.begin(), digits[n % 36]);
            n /= 36;
        } while (n > 0);
        return "S" + s + "_";
    };
    // Substitution 0 is also the first argument, so the name starts out as f(A, B<A, A>).
    std::string m = "_Z1f1A1BIS_S_E"; // A is substitution 0, B 1, B<A, A> 2
    // Round i adds B<X, X>, where X is substitution 2 + i, and that type becomes substitution 3 +
    // i for the next round. The mangled name grows by about a dozen characters a round while the
    // printed type doubles.
    for (int i = 0; i < levels; ++i)
        m += "S0_I" + sub(2 + i) + sub(2 + i) + "E";
    return m;
}

TEST(SymbolTable, ANameTooCostlyToDemangleIsShownAsItIs) {
    EXPECT_EQ(sim::demangle(doublingName(2)), "f(A, B<A, A>, B<B<A, A>, B<A, A> >, "
                                              "B<B<B<A, A>, B<A, A> >, B<B<A, A>, B<A, A> > >)");
    // 40 levels would print terabytes.
    const std::string costly = doublingName(40);
    EXPECT_EQ(sim::demangle(costly), costly);
    sim::SymbolTable table({fn(costly.c_str(), 0xFFF00001, 0x10)});
    EXPECT_EQ(table.functionAt(0xFFF00000), costly);
    // The function can still be found by its name in the image.
    EXPECT_TRUE(table.function(costly));
}

} // namespace

// ---- look-ups by demangled name ---------------------------------------------------------------

namespace {

// fw::foo is shared by a global function and its local clone, fw::bar by two global overloads.
const std::vector<sim::Symbol> CPP_SYMBOLS = {
    fn("_ZN2fw3fooEj", 0xFFF00101, 0x10),                    // fw::foo(unsigned int)
    fn("_ZN2fw3fooEj.constprop.0", 0xFFF00121, 0x10, false), // ... [clone .constprop.0]
    fn("_ZN2fw3barEi", 0xFFF00141, 0x10),                    // fw::bar(int)
    fn("_ZN2fw3barEPKc", 0xFFF00160, 0x10),                  // fw::bar(char const*)
    fn("_ZN2fw3maxIiEET_S1_S1_", 0xFFF00180, 0x10),          // int fw::max<int>(int, int)
    fn("_ZN12_GLOBAL__N_19writeTextEP9PrintSinkRKNS_10ConversionEPKc", 0xFFF001A1, 0x10, false),
    sim::Symbol{"_ZN2fw5tableE", 0xFFF00200, 0x40, Kind::Object, true}, // fw::table
    fn("initChip", 0xFFF001C1, 0x10),
    label("pre_user_code", 0xFFF001E0),
    sim::Symbol{"_stack", 0x00080000, 0, Kind::Other, true},
};

struct Lookup {
    const char *name;
    uint32_t addr; // of the function found; 0: none
    // Also set when no function is returned: for data, for labels, and for a name that fits
    // several functions.
    std::optional<Kind> kind;
    // Filled only when the name without parameters fits more than one function.
    std::vector<std::string> overloads = {};
};

void PrintTo(const Lookup &l, std::ostream *os) {
    *os << l.name;
}

class Lookups : public ::testing::TestWithParam<Lookup> {};

TEST_P(Lookups, FindFunctionsByTheirImageOrSourceName) {
    const Lookup &l = GetParam();
    sim::SymbolTable table(CPP_SYMBOLS);
    std::optional<sim::FunctionEntry> f = table.function(l.name);
    if (l.addr == 0) {
        // The message is evaluated only on failure, when f does hold a value.
        EXPECT_FALSE(f) << "found at " << std::hex << f->addr;
    } else {
        ASSERT_TRUE(f);
        EXPECT_EQ(f->addr, l.addr);
        // The entry carries the demangled name even when it was found by the mangled one.
        EXPECT_EQ(f->name, table.functionAt(l.addr));
    }
    EXPECT_EQ(table.kind(l.name), l.kind);
    EXPECT_EQ(table.overloads(l.name), l.overloads);
}

// A name without parameters must still carry its namespace, so foo finds nothing, and parameters
// that are given must match. fw::bar fits two functions: neither is chosen, but the kind is known
// and both are listed.
INSTANTIATE_TEST_SUITE_P(
    Names, Lookups,
    ::testing::Values(
        Lookup{"_ZN2fw3fooEj", 0xFFF00100, Kind::Function},
        Lookup{"fw::foo(unsigned int)", 0xFFF00100, Kind::Function},
        Lookup{"fw::foo", 0xFFF00100, Kind::Function}, // the clone is not meant
        Lookup{"fw::foo(unsigned int) [clone .constprop.0]", 0xFFF00120, Kind::Function},
        Lookup{"fw::foo(int)", 0, std::nullopt}, Lookup{"foo", 0, std::nullopt},
        Lookup{"fw::bar(int)", 0xFFF00140, Kind::Function},
        Lookup{"fw::bar(char const*)", 0xFFF00160, Kind::Function},
        Lookup{"fw::bar", 0, Kind::Function, {"fw::bar(int)", "fw::bar(char const*)"}},
        Lookup{"fw::max<int>", 0xFFF00180, Kind::Function},
        Lookup{"int fw::max<int>(int, int)", 0xFFF00180, Kind::Function},
        Lookup{"(anonymous namespace)::writeText", 0xFFF001A0, Kind::Function},
        Lookup{"fw::table", 0, Kind::Object}, Lookup{"_ZN2fw5tableE", 0, Kind::Object},
        Lookup{"initChip", 0xFFF001C0, Kind::Function}, Lookup{"pre_user_code", 0, Kind::Label},
        Lookup{"_stack", 0, Kind::Other}, Lookup{"", 0, std::nullopt}),
    [](const ::testing::TestParamInfo<Lookup> &info) {
        std::string n;
        for (const char *c = info.param.name; *c; ++c)
            n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        // Replacing characters can make two names equal, so the index is appended. The empty name
        // gets a fixed word instead, which works for a single such case.
        return n.empty() ? std::string("empty") : n + "_" + std::to_string(info.index);
    });

TEST(SymbolTable, ShowsCppFunctionsDemangled) {
    sim::SymbolTable table(CPP_SYMBOLS);
    EXPECT_EQ(table.functionAt(0xFFF00104), "fw::foo(unsigned int)");
    EXPECT_EQ(table.describe(0xFFF00184), "int fw::max<int>(int, int)");
    EXPECT_EQ(table.functionAt(0xFFF001A0),
              "(anonymous namespace)::writeText(PrintSink*, (anonymous namespace)::Conversion "
              "const&, char const*)");
    // Symbols keep their names as in the image.
    EXPECT_EQ(table.value("_ZN2fw5tableE"), 0xFFF00200u);
    // Values are looked up by image name alone, although kind does find fw::table.
    EXPECT_FALSE(table.value("fw::table"));
}

struct Signature {
    const char *demangled;
    const char *name;
};

void PrintTo(const Signature &s, std::ostream *os) {
    *os << s.demangled;
}

class WithoutParameters : public ::testing::TestWithParam<Signature> {};

TEST_P(WithoutParameters, DropsTheParametersAndWhatSurroundsThem) {
    EXPECT_EQ(sim::withoutParameters(GetParam().demangled), GetParam().name);
}

// The parameter list is neither simply the first parenthesis, as (anonymous namespace) and
// operator()(int) show, nor the last, as void (*)(int) shows. A space does not always end a return
// type either: those in template arguments, operator int and operator< <fw::X> belong to the name.
// Text without a name followed by a parameter list comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Signatures, WithoutParameters,
    ::testing::Values(Signature{"fw::foo(unsigned int)", "fw::foo"}, Signature{"f()", "f"},
                      Signature{"fw::Timer::elapsed() const", "fw::Timer::elapsed"},
                      Signature{"fw::Y::f() &", "fw::Y::f"},
                      Signature{"fw::foo(unsigned int) [clone .constprop.0]", "fw::foo"},
                      Signature{"int fw::max<int>(int, int)", "fw::max<int>"},
                      Signature{"fw::run(void (*)(int))", "fw::run"},
                      Signature{"(anonymous namespace)::writeText(PrintSink*, char const*)",
                                "(anonymous namespace)::writeText"},
                      Signature{"std::vector<int, std::allocator<int> >::push_back(int const&)",
                                "std::vector<int, std::allocator<int> >::push_back"},
                      Signature{"fw::Timer::operator()(int)", "fw::Timer::operator()"},
                      Signature{"fw::Timer::operator int()", "fw::Timer::operator int"},
                      Signature{"bool fw::operator< <fw::X>(fw::X const&, fw::X const&)",
                                "fw::operator< <fw::X>"},
                      Signature{"fw::table", "fw::table"},
                      Signature{"vtable for fw::Timer", "vtable for fw::Timer"},
                      Signature{"odd)", "odd)"}, Signature{"()", "()"}, Signature{"", ""}),
    test::PrintedName());

} // namespace
