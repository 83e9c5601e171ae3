#include "runlog/path_layout.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace {

// The plain-string `join`: what the module's str join gives for ASCII pieces.
struct Concat {
    template <typename... Pieces>
    std::string operator()(Pieces... pieces) const {
        std::string joined;
        ((joined += std::string_view(pieces)), ...);
        return joined;
    }
};

struct Case {
    const char* exe_dir;
    const char* day;
    const char* folder;   // what make_Log_folder tests and makes
    const char* file;     // what the writers hand to logging.basicConfig
};

void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.exe_dir << "\" day " << c.day; }

class PathLayout : public ::testing::TestWithParam<Case> {};

TEST_P(PathLayout, FolderAndFile) {
    const Case& c = GetParam();
    EXPECT_EQ(runlog::paths::folder(Concat{}, c.exe_dir), c.folder);
    EXPECT_EQ(runlog::paths::file(Concat{}, c.exe_dir, c.day), c.file);
}

// The file lies in the folder: on Windows its forward slashes name the same
// folder as the folder's backslash.
TEST_P(PathLayout, FileLiesInTheFolder) {
    const Case& c = GetParam();
    std::string file = runlog::paths::file(Concat{}, c.exe_dir, c.day);
    std::string folder = runlog::paths::folder(Concat{}, c.exe_dir);
#if defined(_WIN32)
    for (char& ch : file) ch = ch == '/' ? '\\' : ch;
    constexpr char sep = '\\';
#else
    constexpr char sep = '/';
#endif
    EXPECT_EQ(file.substr(0, folder.size() + 1), folder + sep) << c.exe_dir;
    EXPECT_EQ(file.substr(folder.size() + 1), "Log_" + std::string(c.day) + ".log") << c.exe_dir;
}

#if defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(
    Windows, PathLayout,
    ::testing::Values(
        Case{"C:\\Program Files\\host", "20240131", "C:\\Program Files\\host\\Log",
             "C:\\Program Files\\host/Log/Log_20240131.log"},
        Case{"D:", "19991231", "D:\\Log", "D:/Log/Log_19991231.log"},
        Case{"\\\\server\\share\\app", "20000101", "\\\\server\\share\\app\\Log",
             "\\\\server\\share\\app/Log/Log_20000101.log"},
        Case{"", "20240229", "\\Log", "/Log/Log_20240229.log"}));   // exe_dir as given, unchecked
#else
INSTANTIATE_TEST_SUITE_P(
    Posix, PathLayout,
    ::testing::Values(
        Case{"/opt/host", "20240131", "/opt/host/Log", "/opt/host/Log/Log_20240131.log"},
        Case{"relative/dir", "19991231", "relative/dir/Log", "relative/dir/Log/Log_19991231.log"},
        Case{"/dir with\\backslash", "20000101", "/dir with\\backslash/Log",
             "/dir with\\backslash/Log/Log_20000101.log"},
        Case{"", "20240229", "/Log", "/Log/Log_20240229.log"}));
#endif

// The day stamp alone tells the files apart: a new day, a new file.
TEST(PathLayoutDays, EachDayItsOwnFile) {
    const char* dir = "exe";
    EXPECT_NE(runlog::paths::file(Concat{}, dir, "20240131"),
              runlog::paths::file(Concat{}, dir, "20240201"));
    EXPECT_EQ(runlog::paths::file(Concat{}, dir, "20240131"),
              runlog::paths::file(Concat{}, std::string(dir), std::string("20240131")));
}

}  // namespace
