// What the tests of faulted runs on small guests share: the chip set-up of a run and a parsed
// model list.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/simulator.h"
#include "faults/models.h"

namespace faulttest {

using Values = std::vector<std::pair<uint32_t, uint32_t>>; // chip registers set before the run

inline sim::SimConfig configFor(uint32_t chipId, const Values &values) {
    sim::SimConfig c;
    c.chip.chipId = chipId;
    for (const auto &v : values)
        c.chip.set(v.first, v.second);
    return c;
}

// The models of list; a list that does not parse fails the test.
inline std::vector<sim::faults::ModelSpec> models(const std::string &list) {
    std::string why;
    std::optional<std::vector<sim::faults::ModelSpec>> m = sim::faults::parseModels(list, why);
    EXPECT_TRUE(m) << why;
    return m ? *m : std::vector<sim::faults::ModelSpec>{};
}

} // namespace faulttest
