// The rows of the fault models: each one its model's, in the order of Model, with everything a
// campaign takes from it; each name and name:N read back to the model and written again as given,
// and what the --models list refuses said with the rows' syntax.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "faults/models.h"

namespace {

namespace faults = sim::faults;

// A row as one line: its model's number, name and forms, and whether --permanent keeps it.
std::string describe(const faults::ModelTraits &t) {
    std::string out = std::to_string(static_cast<int>(t.model)) + " " + (t.name ? t.name : "-");
    if (t.maxCount != 0)
        out += " :N from 1 to " + std::to_string(t.maxCount);
    if (t.instructionWord)
        out += ", kept by --permanent";
    return out;
}

TEST(FaultModels, EachRowIsItsModelsInTheOrderOfModel) {
    std::vector<std::string> rows;
    for (const faults::ModelTraits *t : faults::allModels())
        rows.push_back(describe(*t));
    const std::vector<std::string> expected = {
        "0 skip :N from 1 to 64, kept by --permanent",
        "1 flip, kept by --permanent",
        "2 read",
        "3 reg :N from 1 to 64",
        "4 mem",
        "5 byte",
    };
    EXPECT_EQ(rows, expected);
    for (size_t i = 0; i < faults::allModels().size(); ++i) {
        const faults::Model m = static_cast<faults::Model>(i);
        EXPECT_EQ(&faults::traits(m), faults::allModels()[i]) << i;
        EXPECT_EQ(&(faults::ModelSpec{m, 1}.traits()), faults::allModels()[i]) << i;
    }
    EXPECT_EQ(faults::instructionWordModels(), "skip and flip");
    EXPECT_EQ(faults::modelSyntax(false), "skip, skip:N, flip, read, reg, reg:N, mem, byte");
}

// What a row gives a campaign, each set: a row without one would fail at its first fault.
TEST(FaultModels, EachRowIsComplete) {
    std::set<std::string> names;
    for (const faults::ModelTraits *t : faults::allModels()) {
        SCOPED_TRACE(describe(*t));
        ASSERT_NE(t->name, nullptr);
        ASSERT_NE(t->help, nullptr);
        const std::string name = t->name;
        EXPECT_TRUE(names.insert(name).second) << "the name of another model too";
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos)
            << "a name a list by commas and name:N can hold";
        EXPECT_NE(std::string(t->help), "");
        EXPECT_EQ(t->countHelp != nullptr, t->maxCount != 0) << "the help of name:N, if it has one";
        if (t->countHelp) {
            EXPECT_NE(std::string(t->countHelp), "");
        }
        EXPECT_NE(t->variants, nullptr);
        EXPECT_NE(t->variant, nullptr);
        EXPECT_NE(t->inject, nullptr);
        EXPECT_NE(t->faulted, nullptr);
        EXPECT_NE(t->fields, nullptr);
    }
}

struct Parsed {
    std::optional<std::vector<faults::ModelSpec>> models;
    std::string why;
};

Parsed parse(const std::string &list) {
    Parsed p;
    p.models = faults::parseModels(list, p.why);
    return p;
}

std::vector<std::string> names(const std::vector<faults::ModelSpec> &models) {
    std::vector<std::string> out;
    for (const faults::ModelSpec &m : models)
        out.push_back(m.name());
    return out;
}

TEST(FaultModels, EachNameAndCountReadsBackToItsModelAndIsWrittenAsGiven) {
    std::string all;
    std::vector<faults::ModelSpec> every;
    for (const faults::ModelTraits *t : faults::allModels()) {
        const std::string name = t->name;
        SCOPED_TRACE(name);
        const faults::ModelSpec one{t->model, t->plainCount};
        Parsed p = parse(name);
        ASSERT_TRUE(p.models) << p.why;
        EXPECT_EQ(*p.models, std::vector<faults::ModelSpec>{one});
        EXPECT_EQ(one.name(), name);
        all += (all.empty() ? "" : ",") + name;
        every.push_back(one);
        if (t->maxCount == 0) {
            p = parse(name + ":2");
            EXPECT_FALSE(p.models);
            EXPECT_EQ(p.why, "\"" + name + ":2\" is not a fault model (" +
                                 faults::modelSyntax(false) + ")");
            continue;
        }
        for (unsigned n : {1u, 2u, t->maxCount}) {
            const std::string counted = name + ":" + std::to_string(n);
            p = parse(counted);
            ASSERT_TRUE(p.models) << p.why;
            EXPECT_EQ(*p.models, (std::vector<faults::ModelSpec>{faults::ModelSpec{t->model, n}}));
            EXPECT_EQ(names(*p.models),
                      std::vector<std::string>{n == t->plainCount ? name : counted});
        }
        for (unsigned n : {0u, t->maxCount + 1}) {
            const std::string counted = name + ":" + std::to_string(n);
            p = parse(counted);
            EXPECT_FALSE(p.models);
            EXPECT_EQ(p.why, "\"" + counted + "\": " + name + ":N takes N from 1 to " +
                                 std::to_string(t->maxCount));
        }
    }
    const Parsed p = parse(all);
    ASSERT_TRUE(p.models) << p.why;
    EXPECT_EQ(*p.models, every);
}

// skip is skip:1; reg (until the guest writes the register) is not reg:1 (for one instruction),
// and either is reg in the list.
TEST(FaultModels, APlainNameIsItsCountOfOneOnlyWhereItMeansThat) {
    struct Row {
        const char *list;
        std::vector<std::string> names; // empty: refused
        const char *why;
    };
    const Row rows[] = {
        {"skip:1", {"skip"}, ""},
        {"reg", {"reg"}, ""},
        {"reg:1", {"reg:1"}, ""},
        {"reg:64,mem,byte", {"reg:64", "mem", "byte"}, ""},
        {"reg,reg:1", {}, "\"reg:1\": reg is in the list already"},
        {"reg:3,reg", {}, "\"reg\": reg:3 is in the list already"},
        {"mem:2",
         {},
         "\"mem:2\" is not a fault model (skip, skip:N, flip, read, reg, reg:N, mem, "
         "byte)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.list);
        const Parsed p = parse(r.list);
        EXPECT_EQ(p.models ? names(*p.models) : std::vector<std::string>{}, r.names);
        EXPECT_EQ(p.models ? "" : p.why, r.why);
    }
    EXPECT_NE(parse("reg").models, parse("reg:1").models);
}

} // namespace
