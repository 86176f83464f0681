// A name for each case of a parameterized test that has no name of its own: its place in the
// list and the case as googletest prints it, every run of other characters than letters and
// digits made one '_' and cut to a few words, so that each test's name is short and tells the
// cases apart (`Format.Writes/3_format_d`).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace test {

struct PrintedName {
    static constexpr size_t MAX_PRINTED = 48;

    template <class T> std::string operator()(const ::testing::TestParamInfo<T> &info) const {
        std::string name = std::to_string(info.index);
        bool gap = true;
        for (char c : ::testing::PrintToString(info.param)) {
            if (name.size() >= MAX_PRINTED)
                break;
            if (std::isalnum(static_cast<unsigned char>(c))) {
                if (gap)
                    name += '_';
                name += c;
                gap = false;
            } else {
                gap = true;
            }
        }
        return name;
    }
};

} // namespace test
