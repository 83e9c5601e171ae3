// Traceback entries for exceptions that leave the module's C++ code, so that
// a Python traceback names the function the way it would for Python code.
#pragma once

namespace runlog {

// The source that entries and code objects show: there is no Python file.
inline constexpr const char kSourceName[] = "<runlog>";
inline constexpr int kSourceLine = 1;

// Adds one entry named `function` to the pending exception's traceback.
// Never fails: if the entry cannot be made the exception stays as it was.
void add_traceback_entry(const char* function) noexcept;

}  // namespace runlog
