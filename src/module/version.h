// The interpreter's version: reading its version text, and the import-time
// check of the running interpreter against the version the module was built
// for. Free of any Python API, so that the reading can be tested on its own.
#pragma once

namespace runlog {

struct VersionNumbers {
    int major;
    int minor;
};

// Reads the major and minor numbers, the first two dot-separated digit runs
// at the start of `text`; an empty run counts as 0, and a missing minor
// number as 0. Runs too long for an int saturate instead of overflowing. In
// version_text.cpp.
VersionNumbers read_version_text(const char* text) noexcept;

// 0 when the versions match or the mismatch warning was issued; -1 with an
// exception set when the warning filters turned the warning into an error.
// In version_check.cpp, the one translation unit that knows the build version.
int check_runtime_version() noexcept;

}  // namespace runlog
