#include "module/version.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct Case {
    const char* text;
    int major;
    int minor;
};

class VersionText : public ::testing::TestWithParam<Case> {};

TEST_P(VersionText, ReadsMajorAndMinor) {
    const Case& c = GetParam();
    runlog::VersionNumbers v = runlog::read_version_text(c.text);
    EXPECT_EQ(v.major, c.major) << c.text;
    EXPECT_EQ(v.minor, c.minor) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VersionText,
    ::testing::Values(
        Case{"3.9.18 (main, Dec 18 2026, 10:00:00) [GCC 12.2.0]", 3, 9},
        Case{"3.9.0", 3, 9},
        Case{"3.10.2 (default)", 3, 10},
        Case{"3.13.0rc1", 3, 13},
        Case{"3", 3, 0},            // text ends after the major number
        Case{"3 (x)", 3, 0},        // no dot after the major number
        Case{"", 0, 0},             // empty runs count as 0
        Case{".9", 0, 9},
        Case{"3..7", 3, 0},
        Case{"3.9.1.2.5.6", 3, 9},  // the numbers after the minor one are not read
        Case{"99999999999999999999.1", INT_MAX, 1}));  // saturates, no overflow

}  // namespace
