/*
 * Turns a mismatch between two recorded sequences into a gtest failure that gives the index of the
 * first difference and prints both sequences in full. The trace and event comparisons share one
 * template and differ only in the formatter they hand to it.
 */
#include "model_bus.h"

namespace test {

namespace {

template <typename T, typename F>
::testing::AssertionResult compare(const std::vector<T> &expected, const std::vector<T> &actual,
                                   F format) {
    if (expected == actual)
        return ::testing::AssertionSuccess();
    size_t i = 0;
    // Both bounds are needed because one sequence can be a prefix of the other: 3 expected and 5
    // actual entries that agree so far stop at index 3.
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i])
        ++i;
    auto out = ::testing::AssertionFailure();
    out << "traces differ at entry " << i << "\nexpected (" << expected.size() << "):\n";
    for (const T &e : expected)
        out << "  " << format(e) << "\n";
    out << "actual (" << actual.size() << "):\n";
    for (const T &e : actual)
        out << "  " << format(e) << "\n";
    return out;
}

} // namespace

::testing::AssertionResult sameTrace(const std::vector<chip::Access> &expected,
                                     const std::vector<chip::Access> &actual) {
    return compare(expected, actual, [](const chip::Access &a) { return chip::formatAccess(a); });
}

::testing::AssertionResult sameEvents(const std::vector<chip::Event> &expected,
                                      const std::vector<chip::Event> &actual) {
    return compare(expected, actual, [](const chip::Event &e) { return chip::formatEvent(e); });
}

} // namespace test
