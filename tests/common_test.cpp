// The common layer: byte order and the path helpers.
#include "byte_order.h"
#include "paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(ByteOrder, SwapsReverseBytesAndUndoThemselves)
{
    const uint8_t memory[4] = {0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(swap32(load_u32(memory)), 0x11223344u);
    EXPECT_EQ(swap16(load_u16(memory)), 0x1122u);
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

TEST(Paths, RemoveExtensionCutsOnlyTheLastComponentsLastDot)
{
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"song.imc", "song"},         {"song", "song"},
        {"a.b.imc", "a.b"},           {"music.old/song", "music.old/song"},
        {"dir.x/a.b.c", "dir.x/a.b"}, {"song.", "song"},
        {"/", "/"},                   {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(removed_extension(c.path), c.expected) << c.path;
}

TEST(Paths, SeparatorHelpersKeepTheRootAndAddOnce)
{
    EXPECT_EQ(removed_separator("out/"), "out");
    EXPECT_EQ(removed_separator("out"), "out");
    EXPECT_EQ(removed_separator("/"), "/");

    char path[8] = "out";
    ASSERT_TRUE(path_add_separator(path, sizeof path));
    ASSERT_TRUE(path_add_separator(path, sizeof path));
    EXPECT_STREQ(path, "out/");

    char full[4] = "abc";
    EXPECT_FALSE(path_add_separator(full, sizeof full));
    EXPECT_STREQ(full, "abc");

    char buffer[6] = "ab";
    EXPECT_TRUE(path_append(buffer, sizeof buffer, "cde"));
    EXPECT_FALSE(path_append(buffer, sizeof buffer, "f"));
    EXPECT_STREQ(buffer, "abcde");
}
