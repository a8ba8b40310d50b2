// The common layer: byte order and the path helpers.
#include "byte_order.h"
#include "paths.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(ByteOrder, SwapsReverseBytesAndUndoThemselves)
{
    const uint8_t memory[4] = {0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(load_be32(memory), 0x11223344u);
    EXPECT_EQ(load_be16(memory), 0x1122u);
    EXPECT_EQ(load_le32(memory), 0x44332211u);
    EXPECT_EQ(load_le16(memory), 0x2211u);
    for (uint32_t v : {0u, 1u, 0x80000000u, 0xDEADBEEFu, 0xFFFFFFFFu})
        EXPECT_EQ(swap32(swap32(v)), v);
    for (uint16_t v : {uint16_t{0}, uint16_t{0x00FF}, uint16_t{0xABCD}})
        EXPECT_EQ(swap16(swap16(v)), v);
}

namespace {

std::string removed_extension(const char* path)
{
    char buffer[260];
    std::strcpy(buffer, path);
    path_remove_extension(buffer);
    return buffer;
}

std::string removed_separator(const char* path)
{
    char buffer[260];
    std::strcpy(buffer, path);
    path_remove_separator(buffer);
    return buffer;
}

}  // namespace

// Cases whose result depends on the platform's separators and roots: "/"
// on POSIX; "\\" and "/" with drive letters and UNC roots on Windows.
namespace {

const bool WINDOWS_PATHS = PLATFORM_SEPARATOR == '\\';

struct path_case {
    const char* path;
    const char* posix;
    const char* windows;
};

}  // namespace

TEST(Paths, RemoveExtensionCutsOnlyTheLastComponentsLastDot)
{
    const path_case cases[] = {
        {"song.imc", "song", "song"},
        {"song", "song", "song"},
        {"a.b.imc", "a.b", "a.b"},
        {"music.old/song", "music.old/song", "music.old/song"},
        {"dir.x/a.b.c", "dir.x/a.b", "dir.x/a.b"},
        {"song.", "song", "song"},
        {".hidden", "", ""},
        {"x.y/", "x.y/", "x.y/"},
        {"/", "/", "/"},
        {"", "", ""},
        {"music.old\\song", "music", "music.old\\song"},
        {"a.b/c.d\\e", "a.b/c", "a.b/c.d\\e"},
        {"C:x.y\\song", "C:x", "C:x.y\\song"},
        {"C:.imc", "C:", "C:"},
        {"\\\\server\\share.d", "\\\\server\\share", "\\\\server\\share.d"},
        {"\\\\server\\share.d\\song.imc", "\\\\server\\share.d\\song", "\\\\server\\share.d\\song"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(removed_extension(c.path), WINDOWS_PATHS ? c.windows : c.posix) << c.path;
}

TEST(Paths, SeparatorHelpersKeepTheRootAndAddOnce)
{
    const path_case removed[] = {
        {"out/", "out", "out"},
        {"out", "out", "out"},
        {"out//", "out/", "out/"},
        {"/", "/", "/"},
        {"out\\", "out\\", "out"},
        {"C:\\", "C:\\", "C:\\"},
        {"C:/", "C:", "C:/"},
        {"C:x\\", "C:x\\", "C:x"},
        {"\\", "\\", "\\"},
        {"\\\\server\\share\\", "\\\\server\\share\\", "\\\\server\\share\\"},
        {"//server/share/", "//server/share", "//server/share/"},
        {"//server/share/dir/", "//server/share/dir", "//server/share/dir"},
    };
    for (const auto& c : removed)
        EXPECT_EQ(removed_separator(c.path), WINDOWS_PATHS ? c.windows : c.posix) << c.path;

    const std::string separator(1, PLATFORM_SEPARATOR);
    char path[8] = "out";
    ASSERT_TRUE(path_add_separator(path, sizeof path));
    ASSERT_TRUE(path_add_separator(path, sizeof path));
    EXPECT_EQ(path, "out" + separator);
    char slash[8] = "out/";
    ASSERT_TRUE(path_add_separator(slash, sizeof slash));
    EXPECT_STREQ(slash, "out/");
    char drive[8] = "C:";
    ASSERT_TRUE(path_add_separator(drive, sizeof drive));
    EXPECT_EQ(drive, "C:" + separator);

    char full[4] = "abc";
    EXPECT_FALSE(path_add_separator(full, sizeof full));
    EXPECT_STREQ(full, "abc");

    char buffer[6] = "ab";
    EXPECT_TRUE(path_append(buffer, sizeof buffer, "cde"));
    EXPECT_FALSE(path_append(buffer, sizeof buffer, "f"));
    EXPECT_STREQ(buffer, "abcde");
}
