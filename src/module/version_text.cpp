#include "module/version.h"

#include <climits>

namespace runlog {

namespace {

int read_number(const char*& p) noexcept {
    int value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        int digit = *p - '0';
        value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
    }
    return value;
}

}  // namespace

VersionNumbers read_version_text(const char* text) noexcept {
    int numbers[4] = {0, 0, 0, 0};
    const char* p = text;
    for (int& number : numbers) {
        number = read_number(p);
        if (*p != '.') break;
        ++p;
    }
    return {numbers[0], numbers[1]};
}

}  // namespace runlog
