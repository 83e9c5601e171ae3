// The import-time check of the running interpreter against the version the
// module was built for.
#pragma once

namespace runlog {

// 0 when the versions match or the mismatch warning was issued; -1 with an
// exception set when the warning filters turned the warning into an error.
int check_runtime_version() noexcept;

}  // namespace runlog
