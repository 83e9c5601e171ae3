// The bodies of datetime_To_str and make_Log_folder: the run log's time and
// place.
#include "runlog/runlog.h"

#include "calls.h"
#include "runlog/paths.h"

namespace runlog {

PyObject* read_stamps(Runtime& runtime) noexcept {
    const LogNames& names = runtime.log.names;
    Ref now_datetime = call_no_args(
        get_attr(get_attr(runtime.log.datetime.resolve(runtime.load), names.datetime), names.now));
    if (!now_datetime) return nullptr;
    Ref day = call_method(now_datetime, names.strftime, names.day_format);
    if (!day) return nullptr;
    Ref minute = call_method(now_datetime, names.strftime, names.minute_format);
    if (!minute) return nullptr;
    Ref stamps(PyList_New(2));
    if (!stamps) return nullptr;
    PyList_SET_ITEM(stamps.get(), 0, day.release());
    PyList_SET_ITEM(stamps.get(), 1, minute.release());
    return stamps.release();
}

namespace {

// exe_dir + the platform's "<sep>Log", read afresh each time.
Ref folder_path(Runtime& runtime) noexcept {
    Ref dir = runtime.log.exe_dir.resolve(runtime.load);
    return dir ? paths::folder_under(dir.get()) : Ref();
}

// 1 true, 0 false, -1 with an exception set.
int is_dir(const Ref& isdir, const Ref& path) noexcept {
    Ref answer = call_one_arg(isdir, path.get());
    return answer ? PyObject_IsTrue(answer.get()) : -1;
}

// os.mkdir raised FileExistsError. When another thread or process made the
// folder after our test, that is success; a file named Log is not.
int made_by_someone_else(const Ref& isdir, const Ref& path) noexcept {
    PendingError exists;
    if (is_dir(isdir, path) == 1) return 0;
    PyErr_Clear();   // a failure of the second test does not replace the first error
    exists.restore();
    return -1;
}

int make_missing_folder(Runtime& runtime) noexcept {
    const LogNames& names = runtime.log.names;
    GlobalName& os = runtime.log.os;
    Ref isdir = get_attr(get_attr(os.resolve(runtime.load), names.path), names.isdir);
    if (!isdir) return -1;
    Ref tested = folder_path(runtime);
    if (!tested) return -1;
    int exists = is_dir(isdir, tested);
    if (exists != 0) return exists < 0 ? -1 : 0;

    Ref mkdir = get_attr(os.resolve(runtime.load), names.mkdir);
    if (!mkdir) return -1;
    Ref folder = folder_path(runtime);
    if (!folder) return -1;
    Ref made = call_one_arg(mkdir, folder.get());
    if (made) return 0;
    if (!PyErr_ExceptionMatches(PyExc_FileExistsError)) return -1;
    return made_by_someone_else(isdir, folder);
}

}  // namespace

PyObject* make_folder(Runtime& runtime) noexcept {
    if (make_missing_folder(runtime) < 0) return nullptr;
    Py_RETURN_NONE;
}

}  // namespace runlog
