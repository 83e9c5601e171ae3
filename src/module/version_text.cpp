/*
 * Reads digit runs through one advancing cursor: "3.12.1" gives {3, 12}, the rest unread.
 */
#include "module/version.h"

#include <climits>

namespace runlog {

namespace {

int read_number(const char*& p) noexcept {
    int value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        int digit = *p - '0';
        // Tested before multiplying, since signed overflow is undefined; once at INT_MAX, further
        // digits keep it there.
        value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
    }
    return value;
}

}  // namespace

VersionNumbers read_version_text(const char* text) noexcept {
    const char* p = text;
    int major = read_number(p);
    if (*p != '.') return {major, 0};
    ++p;
    return {major, read_number(p)};
}

}  // namespace runlog
