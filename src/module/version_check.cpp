// The one translation unit that knows the build version, so that a test build
// can claim another one (RUNLOG_CLAIMED_MAJOR / RUNLOG_CLAIMED_MINOR) without
// rebuilding anything else.
#include "module/version.h"

#include "compat.h"

#ifndef RUNLOG_CLAIMED_MAJOR
#define RUNLOG_CLAIMED_MAJOR PY_MAJOR_VERSION
#endif
#ifndef RUNLOG_CLAIMED_MINOR
#define RUNLOG_CLAIMED_MINOR PY_MINOR_VERSION
#endif

namespace runlog {

int check_runtime_version() noexcept {
    constexpr int build_major = RUNLOG_CLAIMED_MAJOR;
    constexpr int build_minor = RUNLOG_CLAIMED_MINOR;
    VersionNumbers run = read_version_text(Py_GetVersion());
    if (run.major == build_major && run.minor == build_minor) return 0;

    char text[256];
    PyOS_snprintf(text, sizeof text,
                  "compile time Python version %d.%d of module 'runlog' does not match runtime "
                  "version %d.%d",
                  build_major, build_minor, run.major, run.minor);
    return PyErr_WarnEx(nullptr, text, 1);
}

}  // namespace runlog
