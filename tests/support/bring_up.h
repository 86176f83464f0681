// Test scaffolding for the bring-up sequence: its eleven steps as separate calls with the
// arguments initChip must give them, run one after another on a chip model to make the
// reference that initChip's trace is compared with, step by step.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "chip_model.h"
#include "trace.h"

namespace test {

struct Step {
    std::string name;
    std::function<void()> run;
};

// The step that calls f with args, named after the call: "init_AI_PLL(0, 0)".
template <typename... P, typename... A> Step call(const char *name, void (*f)(P...), A... args) {
    std::string text = std::string(name) + "(";
    std::string separator;
    ((text += separator + std::to_string(args), separator = ", "), ...);
    return {text + ")", [=] { f(static_cast<P>(args)...); }};
}

// The bring-up table, with the arguments each step must receive.
std::vector<Step> bringUpSteps(uint32_t revision, uint32_t subRevision);

// One step's normalized events.
struct Segment {
    std::string name;
    std::vector<chip::Event> events;
};

struct Chip {
    uint32_t id;
    bool pllsStarted = false; // the AI and VI PLLs are found running
};

// A chip identity and the revision pair initChip must hand on from it.
struct IdentityCase {
    const char *name;
    Chip chip;
    uint32_t revision; // what steps 7, 10 and 11 must receive
    uint32_t subRevision;
};

void PrintTo(const IdentityCase &c, std::ostream *os);

// Every revision and sub-revision the steps tell apart, with the PLLs found stopped and started.
const std::vector<IdentityCase> &bringUpIdentities();

void setUpModel(chip::ChipModel &model, const Chip &c);
std::string errorText(const chip::ChipModel &model);

// Runs f with a bus on model installed, and no bus installed afterwards (also when f throws).
void onModel(chip::ChipModel &model, const std::function<void()> &f);

struct Reference {
    std::vector<Segment> segments;
    std::vector<chip::Access> trace;
};

// The steps run one after another on a model set up for c: each step's slice of the trace.
Reference referenceRun(const Chip &c, const std::vector<Step> &steps);

// Walks the actual events one expected step after another and names the first step that
// differs.
::testing::AssertionResult matchesStepByStep(const std::vector<Segment> &expected,
                                             const std::vector<chip::Event> &actual);

} // namespace test
