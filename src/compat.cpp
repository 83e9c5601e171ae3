// The version differences that need more than a line (see compat.h).
#include "compat.h"

namespace runlog::compat {

PyObject* empty_code(const char* file, const char* function, int line) noexcept {
    return reinterpret_cast<PyObject*>(PyCode_NewEmpty(file, function, line));
}

}  // namespace runlog::compat
