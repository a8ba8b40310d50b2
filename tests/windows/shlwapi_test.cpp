// The shell path calls of Windows beside the tools' own path helpers. The
// tools use PathFileExistsA for "does it exist"; for the other three the
// helpers of paths.cpp stand in, because the shell calls take only "\" as a
// separator, where the tools accept "/" too. Each case gives the path, what
// the tools need, and whether the shell call gives the same.
#include "paths.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <windows.h>
#include <shlwapi.h>

namespace {

struct shell_case {
    const char* path;
    const char* required;
    bool shell_agrees;
};

template <typename Shell, typename Helper>
void compare(const shell_case& c, Shell shell, Helper helper)
{
    char by_shell[MAX_PATH] = {};
    char by_helper[MAX_PATH] = {};
    std::strcpy(by_shell, c.path);
    std::strcpy(by_helper, c.path);
    shell(by_shell);
    helper(by_helper);
    EXPECT_STREQ(by_helper, c.required) << c.path;
    EXPECT_EQ(std::strcmp(by_shell, c.required) == 0, c.shell_agrees) << c.path << " gives " << by_shell;
}

}  // namespace

TEST(ShellPaths, RemoveExtensionKnowsOnlyTheBackslash)
{
    const shell_case cases[] = {
        {"song.imc", "song", true},
        {"a.b.imc", "a.b", true},
        {"music.old\\song", "music.old\\song", true},
        {"dir.x\\a.b.c", "dir.x\\a.b", true},
        {"C:\\x.y\\z", "C:\\x.y\\z", true},
        // A "." in a directory name before a "/" is taken as the extension.
        {"music.old/song", "music.old/song", false},
        {"a.b\\c.d/e", "a.b\\c.d/e", false},
    };
    for (const auto& c : cases)
        compare(c, [](char* p) { PathRemoveExtensionA(p); }, path_remove_extension);
}

TEST(ShellPaths, TrailingSeparatorCallsKnowOnlyTheBackslash)
{
    const shell_case removed[] = {
        {"out\\", "out", true},
        {"out", "out", true},
        {"C:\\", "C:\\", true},
        {"\\", "\\", true},
        // "out/" keeps its "/", so "out" and "out/" would give different
        // output paths.
        {"out/", "out", false},
    };
    for (const auto& c : removed)
        compare(c, [](char* p) { PathRemoveBackslashA(p); }, path_remove_separator);

    const shell_case added[] = {
        {"out", "out\\", true},
        {"out\\", "out\\", true},
        {"C:", "C:\\", true},
        // A path that already ends in "/" would get a second separator.
        {"out/", "out/", false},
        {"C:/", "C:/", false},
    };
    for (const auto& c : added)
        compare(c, [](char* p) { PathAddBackslashA(p); }, [](char* p) { path_add_separator(p, MAX_PATH); });
}

TEST(ShellPaths, PathFileExistsSeesFilesAndDirectoriesUnderEitherSeparator)
{
    const std::filesystem::path base = std::filesystem::temp_directory_path() / "qk-shell-paths";
    std::filesystem::create_directories(base / "dir");
    std::ofstream(base / "dir" / "file.txt") << "x";
    const std::string root = base.string();
    for (const std::string& path : {root + "\\dir", root + "\\dir\\", root + "/dir/file.txt", root + "\\dir\\file.txt"})
        EXPECT_TRUE(platform_path_exists(path.c_str())) << path;
    for (const std::string& path : {root + "\\missing", root + "\\dir\\missing.txt"})
        EXPECT_FALSE(platform_path_exists(path.c_str())) << path;
    std::filesystem::remove_all(base);
}
