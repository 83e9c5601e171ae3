// Reading the interpreter's version text (Py_GetVersion()), kept free of any
// Python API so that it can be tested on its own.
#pragma once

namespace runlog {

struct VersionNumbers {
    int major;
    int minor;
};

// Reads up to four dot-separated digit runs from the start of `text`; an
// empty run counts as 0, and a missing minor number as 0. Runs too long for
// an int saturate instead of overflowing.
VersionNumbers read_version_text(const char* text) noexcept;

}  // namespace runlog
