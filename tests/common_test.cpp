// The common layer: byte order, the path helpers, the option scanner and
// the name patterns.
#include "byte_order.h"
#include "glob.h"
#include "options.h"
#include "paths.h"
#include "platform.h"
#include "windows_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

// Runs each helper over a table of literal inputs and compares the result with the expected one,
// putting the input in the failure message where a table holds many cases. The path removers edit
// their argument in place, so small wrappers copy a literal into a local buffer and hand back a
// string. Path tables carry two expected columns, and PLATFORM_SEPARATOR picks one, so the same
// rows serve POSIX and Windows. The option cases go through scanned, which drives the scanner to
// its last step and flattens the outcome into one comparable string.
TEST(ByteOrder, SwapsReverseBytesAndUndoThemselves)
{
    const uint8_t memory[4] = {0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(load_be32(memory), 0x11223344u);
    EXPECT_EQ(load_be16(memory), 0x1122u);
    EXPECT_EQ(load_le32(memory), 0x44332211u);
    EXPECT_EQ(load_le16(memory), 0x2211u);
    for (uint32_t v : {0u, 1u, 0x80000000u, 0xDEADBEEFu, 0xFFFFFFFFu})
        EXPECT_EQ(swap32(swap32(v)), v);
    // 0x00FF becomes 0xFF00 and must come back without stray high bits.
    for (uint16_t v : {uint16_t{0}, uint16_t{0x00FF}, uint16_t{0xABCD}})
        EXPECT_EQ(swap16(swap16(v)), v);
}

namespace {

std::string removed_extension(const char* path)
{
    // The copy is unbounded, so a case must fit in 259 characters plus its NUL.
    char buffer[260];
    std::strcpy(buffer, path);
    path_remove_extension(buffer);
    return buffer;
}

// Neither remover is given the buffer's size, as they only shorten the text; path_add_separator
// and path_append, which lengthen it, are.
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

// The input first, then the expected text for each platform. Rows whose two results differ are the
// ones where a backslash, a drive or a UNC root matters.
struct path_case {
    const char* path;
    const char* posix;
    const char* windows;
};

}  // namespace

TEST(Paths, RemoveExtensionCutsOnlyTheLastComponentsLastDot)
{
    // A backslash is an ordinary character on POSIX, so "music.old\\song" is one component there
    // and is cut to "music"; on Windows the last component is "song", which has no dot. In
    // "\\\\server\\share.d" the share belongs to the Windows root, so its dot stays. A leading dot
    // counts too: ".hidden" becomes empty.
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
    // One call takes off a single separator, so "out//" keeps one. "C:/" is a root on Windows but
    // a plain name with a trailing slash on POSIX, while "C:x\\" is relative to the drive and
    // loses its separator on Windows.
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
    // The second call finds the separator in place, adds nothing and still reports success.
    ASSERT_TRUE(path_add_separator(path, sizeof path));
    EXPECT_EQ(path, "out" + separator);
    // A "/" already ends the path on Windows as well, so no backslash is put after it.
    char slash[8] = "out/";
    ASSERT_TRUE(path_add_separator(slash, sizeof slash));
    EXPECT_STREQ(slash, "out/");
    char drive[8] = "C:";
    ASSERT_TRUE(path_add_separator(drive, sizeof drive));
    EXPECT_EQ(drive, "C:" + separator);

    // Three characters and the NUL fill all 4 bytes; the call must fail and leave the text as it
    // was.
    char full[4] = "abc";
    EXPECT_FALSE(path_add_separator(full, sizeof full));
    EXPECT_STREQ(full, "abc");

    // 2 + 3 characters and the NUL fill the 6 bytes exactly, so the first append fits and one more
    // character does not.
    char buffer[6] = "ab";
    EXPECT_TRUE(path_append(buffer, sizeof buffer, "cde"));
    EXPECT_FALSE(path_append(buffer, sizeof buffer, "f"));
    EXPECT_STREQ(buffer, "abcde");
}

TEST(Glob, PatternsMatchWholeNamesLetterCaseAndSeparatorsAside)
{
    // Both "*" and "?" cross separators. A "]" directly after "[" or "[!" is a member of the set,
    // and a "[" that is never closed stands for itself. The long run of "a" has no "b" to end on,
    // so a matcher that retried every star would try a great many splits before giving up.
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"README.TXT", "readme.txt", true},
        {"readme.txt", "readme.txt.bak", false},
        {"\xC9.IMC", "\xE9.imc", false},  // only A to Z fold
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "music/sub\\tune.imc", true},
        {"*.imc", "MUSIC/TUNE.IMC", true},
        {"*.imc", "tune.imc.bak", false},
        {"music/*", "MUSIC\\tune.imc", true},
        {"music\\*", "music/tune.imc", true},
        {"[/]x", "\\x", true},
        {"?", "", false},
        {"?", "a", true},
        {"a?c", "a/c", true},
        {"a?c", "ac", false},
        {"a*b*c", "a-b-x-b-c", true},
        {"a*b*c", "a-b-x-b", false},
        {"**x", "x", true},
        {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"[abc].txt", "B.txt", true},
        {"[abc].txt", "d.txt", false},
        {"[!abc]", "b", false},
        {"[^abc]", "d", true},
        {"[a-c]x", "Bx", true},
        {"[A-C]x", "bx", true},
        {"[0-9]", "x", false},
        {"[]]", "]", true},
        {"[!]]", "]", false},
        {"[*]", "*", true},
        {"[*]", "a", false},
        {"[", "[", true},
        {"[ab", "[ab", true},
        {"[ab", "a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glob_matches(c.pattern, c.name), c.matches) << c.pattern << " on " << c.name;
}

namespace {

// The scan of args as text: each option as its letter (with "=value"),
// then "|" and the operands; "?" for an unknown option, "!" for a value
// that is missing.
std::string scanned(std::vector<const char*> args)
{
    // Each rule gives the letter, the long name, whether a value follows, and the id reported
    // back. "json" has no letter, and its id 'j' only makes it visible in the text.
    static const option_rule rules[] = {
        {'k', "keep", false, 'k'},
        {'q', "quiet", false, 'q'},
        {'i', "include", true, 'i'},
        {'\0', "json", false, 'j'},
    };
    // With no arguments the count is 0 and data() may be null, so nothing may be read through it.
    option_scanner scanner = option_scan_start(static_cast<int>(args.size()), args.data());
    std::string text;
    for (;;) {
        int id = 0;
        // Reset on each turn, so that a value from the previous option cannot show up on one that
        // takes none.
        const char* value = nullptr;
        option_step step = option_next(scanner, rules, std::size(rules), id, value);
        // Options reported before the bad one stay in the text: "-kz" gives "k ?".
        if (step == option_step::unknown)
            return text + "?";
        if (step == option_step::missing_value)
            return text + "!";
        if (step == option_step::operands)
            break;
        text += static_cast<char>(id);
        // An empty value is not a missing one: "--include=" yields "i=", while a bare "--include"
        // ends in "!".
        if (value != nullptr)
            text += std::string("=") + value;
        text += " ";
    }
    text += "|";
    // After the operands step, next is the index of the first operand, with a "--" that ended the
    // options already passed over.
    for (int i = scanner.next; i < scanner.count; ++i)
        text += std::string(" ") + scanner.arguments[i];
    return text;
}

}  // namespace

TEST(WindowsName, NamesCompareAsWindowsTellsFilesApart)
{
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"a.txt", "A.TXT", 0},
        {"music/Tune.imc", "MUSIC\\TUNE.IMC", 0},
        {"sub\\x", "sub/x", 0},
        // Only A to Z fold: bytes past ASCII compare as they are.
        {"\xC4.txt", "\xE4.txt", -1},
        {"a", "ab", -1},
        {"b", "A", 1},
        // "/" orders as "\\", between "[" and "_".
        {"a/b", "a_b", -1},
        {"a[", "a/", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_name_compare(c.a, c.b), c.order) << c.a << " " << c.b;
        // Swapping the names must negate the result exactly, so the comparison has to return -1, 0
        // or 1 and not just a sign.
        EXPECT_EQ(windows_name_compare(c.b, c.a), -c.order) << c.b << " " << c.a;
    }
}

TEST(Options, ScanStopsAtTheFirstOperandOrAfterDoubleDash)
{
    // In "-qiGLOB" the rest of the word after i is its value, and a separate value may start with
    // a dash, as in "-i -k". A lone "-" is an operand, and so is a second "--". Long names match
    // whole and in their own case, and "--keep=yes" is unknown because keep takes no value.
    const struct {
        std::vector<const char*> args;
        std::string scan;
    } cases[] = {
        {{}, "|"},
        {{"a.lab", "-k"}, "| a.lab -k"},
        {{"-k", "-q", "a.lab", "out"}, "k q | a.lab out"},
        {{"-kq", "a.lab"}, "k q | a.lab"},
        {{"-qiGLOB", "a"}, "q i=GLOB | a"},
        {{"-i", "-k", "a"}, "i=-k | a"},
        {{"--include=*.imc", "--include", "x", "--json", "a"}, "i=*.imc i=x j | a"},
        {{"--include="}, "i= |"},
        {{"--", "-k", "a"}, "| -k a"},
        {{"-k", "--", "--"}, "k | --"},
        {{"-", "-k"}, "| - -k"},
        {{"-z"}, "?"},
        {{"-kz"}, "k ?"},
        {{"--keep=yes"}, "?"},
        {{"--kee"}, "?"},
        {{"--KEEP"}, "?"},
        {{"-K"}, "?"},
        {{"-i"}, "!"},
        {{"-ki"}, "k !"},
        {{"--include"}, "!"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const char* a : c.args)
            shown += std::string(a) + " ";
        EXPECT_EQ(scanned(c.args), c.scan) << shown;
    }
}
