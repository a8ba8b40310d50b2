// The platform seam on real files in a temporary directory: exclusive
// opening, what may be opened, links a walk never follows, positions past
// 2 GiB and 4 GiB, directories, work buffers and the names a platform takes
// as plain files. The same cases hold for the POSIX and the Win32
// implementation.
#include "files.h"
#include "fs.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

// The separator tells which implementation is under test, and the cases below choose their
// expected results by it.
const bool WINDOWS_PATHS = PLATFORM_SEPARATOR == '\\';

std::string native(const fs::path& path)
{
    return path.string();
}

}  // namespace

TEST(Platform, HeldFilesAreNeitherOpenedAgainNorEmptied)
{
    temp_dir dir;
    fs::create_directory(dir / "sub");
    write_file(dir / "held", to_bytes("keep me"));
    const std::string held = native(dir / "held");
    // Three spellings of one file. A check that compared path strings would let the last two
    // through, so the hold has to follow the file itself. The "sub" directory must exist for the
    // form with ".." to resolve.
    const std::string other_forms[] = {held, native(dir / "sub" / ".." / "held"), native(dir / "." / "held")};

    scoped_file reading = open_for_reading(held.c_str());
    ASSERT_TRUE(reading);
    for (const std::string& path : other_forms) {
        EXPECT_FALSE(open_for_reading(path.c_str())) << path;
        EXPECT_FALSE(create_for_writing(path.c_str())) << path;
    }
    // The handle has to be closed before the create below, which would otherwise be refused like
    // those in the loop.
    reading.close();
    EXPECT_EQ(read_file(dir / "held"), to_bytes("keep me"));

    // A created file is new: the old one keeps the name, whole, until the
    // new one takes it at close.
    scoped_file writing = create_for_writing(held.c_str());
    ASSERT_TRUE(writing);
    // The old file holds seven bytes, so a size of zero shows that writing starts on a new file
    // and not on the old content.
    EXPECT_EQ(platform_size(writing.get()), 0u);
    ASSERT_TRUE(platform_write(writing.get(), "new", 3));
    EXPECT_EQ(read_file(dir / "held"), to_bytes("keep me"));
    EXPECT_TRUE(writing.close());
    EXPECT_EQ(read_file(dir / "held"), to_bytes("new"));
    // Nothing but the two expected names may remain: whatever held the new bytes before the close
    // must be gone from the directory.
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"held", "sub"}));
}

// An abandoned file removes its own name, and only while that name still
// leads to it: another file put there meanwhile, at the temporary name or
// at the name a file is created at directly, keeps every byte.
TEST(Platform, AnAbandonedFileLeavesAnotherFilePutAtItsName)
{
    if (WINDOWS_PATHS)
        GTEST_SKIP() << "Windows renames nothing over a file held open for writing";
    for (bool at_once : {false, true}) {
        temp_dir dir;
        const std::string prefix = native(dir.path()) + PLATFORM_SEPARATOR;
        platform_create_failure failure = platform_create_failure::none;
        scoped_file file = create_for_writing(prefix.c_str(), "out", failure, at_once);
        ASSERT_TRUE(file);
        ASSERT_TRUE(platform_write(file.get(), "cut", 3));
        const std::vector<std::string> names = list_dir(dir.path());
        ASSERT_EQ(names.size(), 1u);
        write_file(dir / "other", to_bytes("another file"));
        fs::rename(dir / "other", dir / names[0]);
        file.abandon();
        EXPECT_EQ(list_dir(dir.path()), names) << at_once;
        EXPECT_EQ(read_file(dir / names[0]), to_bytes("another file")) << at_once;
    }
}

TEST(Platform, TheDirectoryKeptFromOneCreateToTheNextIsNeverALinkPlantedLater)
{
    if (WINDOWS_PATHS)
        GTEST_SKIP() << "Windows looks at a way for reparse points once; a link planted on it later is not seen";
    temp_dir dir;
    fs::create_directories(dir / "out" / "sub");
    fs::create_directory(dir / "outside");
    const std::string prefix = native(dir / "out") + PLATFORM_SEPARATOR;
    platform_create_failure failure = platform_create_failure::none;
    auto create = [&](const char* name) {
        scoped_file file = create_for_writing(prefix.c_str(), name, failure);
        return file && platform_write(file.get(), name, 1) && file.close();
    };
    ASSERT_TRUE(create("sub/a"));

    // Moved away, with a link to outside/ in its place: the files of the
    // part still go where the directory went.
    fs::rename(dir / "out" / "sub", dir / "out" / "moved");
    fs::create_directory_symlink("../outside", dir / "out" / "sub");
    EXPECT_TRUE(create("sub/b"));
    EXPECT_EQ(list_dir(dir / "out" / "moved"), (std::vector<std::string>{"a", "b"}));

    // Removed: the way is walked again and the link refused.
    fs::remove_all(dir / "out" / "moved");
    EXPECT_FALSE(create("sub/c"));
    EXPECT_EQ(failure, platform_create_failure::through_link);
    EXPECT_TRUE(list_dir(dir / "outside").empty());
}

TEST(Platform, OnlyExistingRegularFilesOpenForReading)
{
    temp_dir dir;
    fs::create_directory(dir / "folder");
    EXPECT_FALSE(open_for_reading(native(dir / "folder").c_str()));
    EXPECT_FALSE(open_for_reading(native(dir / "missing").c_str()));
    EXPECT_FALSE(create_for_writing(native(dir / "folder").c_str()));
    // The parent "no" does not exist, and creating a file must not make it.
    EXPECT_FALSE(create_for_writing(native(dir / "no" / "file").c_str()));
    // The null device exists on both platforms and can be opened by ordinary calls, but it is not
    // a regular file.
    EXPECT_FALSE(open_for_reading(WINDOWS_PATHS ? "NUL" : "/dev/null"));
}

// A walk's opens take each name as it stands in its directory: a link to a
// file or to a directory, on the way or at the end, is never followed.
TEST(Platform, TheWalksOpensNeverFollowALink)
{
    if (WINDOWS_PATHS)
        GTEST_SKIP() << "symbolic links made by the Linux test are not Windows links";
    temp_dir dir;
    fs::create_directories(dir / "tree" / "real");
    write_file(dir / "tree" / "real" / "file", to_bytes("x"));
    fs::create_symlink("real/file", dir / "tree" / "file-link");
    fs::create_directory_symlink("real", dir / "tree" / "dir-link");
    const std::unique_ptr<platform_directory, void (*)(platform_directory*)> tree(
        platform_open_directory(native(dir / "tree").c_str()), platform_close_directory);
    ASSERT_TRUE(tree);

    const struct {
        const char* name;
        bool opens;
    } below[] = {
        {"real/file", true},
        {"file-link", false},
        {"dir-link/file", false},
    };
    for (const auto& c : below) {
        EXPECT_EQ(bool(scoped_file(platform_open_read_below(tree.get(), c.name))), c.opens) << c.name;
    }
    EXPECT_FALSE(scoped_file(platform_open_read_in(tree.get(), "file-link")));
    const std::unique_ptr<platform_directory, void (*)(platform_directory*)> real(
        platform_open_subdirectory(tree.get(), "real"), platform_close_directory);
    EXPECT_TRUE(real);
    platform_directory* linked = platform_open_subdirectory(tree.get(), "dir-link");
    EXPECT_EQ(linked, nullptr);
    platform_close_directory(linked);
}

// A short count alone does not say why a read stopped: the file's end, an
// empty file's included, is no failure; a read the system refuses is.
TEST(Platform, AReadThatFailsIsToldFromTheEndOfTheFile)
{
    temp_dir dir;
    write_file(dir / "three", to_bytes("abc"));
    write_file(dir / "empty", {});
    uint8_t buffer[8] = {};
    for (const char* name : {"three", "empty"}) {
        scoped_file file(platform_open_read(native(dir / name).c_str()));
        ASSERT_TRUE(file) << name;
        platform_read(file.get(), buffer, sizeof buffer);
        EXPECT_FALSE(platform_read_failed(file.get())) << name;
        platform_read_at(file.get(), 0, buffer, sizeof buffer);
        EXPECT_FALSE(platform_read_failed(file.get())) << name;
    }
#if defined(__linux__)
    // A regular file whose first page is no memory of the process: reading
    // it fails.
    scoped_file memory(platform_open_read("/proc/self/mem"));
    ASSERT_TRUE(memory);
    EXPECT_EQ(platform_read(memory.get(), buffer, sizeof buffer), 0u);
    EXPECT_TRUE(platform_read_failed(memory.get()));
#endif
}

TEST(Platform, PositionsFrom2GiBOnAndSizesBeyond4GiBAreReached)
{
    // Sparse where the file system allows it: only the written bytes cost space.
    temp_dir dir;
    const std::string path = native(dir / "big");
    // The first offset no longer fits a signed 32-bit position, the second lies just below 4 GiB,
    // and the third would wrap to 0x10 if cut to 32 bits. Each place receives its own offset as
    // data, so a wrapped seek shows up as a wrong value when read back.
    const uint64_t offsets[] = {0x80000000u, 0xFFFFFF00u, 0x100000010u};
    {
        // The inner scope ends the writing before the file is opened again, because the name is
        // taken over at close and a held file cannot be opened twice.
        scoped_file file = create_for_writing(path.c_str());
        ASSERT_TRUE(file);
        for (uint64_t offset : offsets) {
            ASSERT_TRUE(platform_seek(file.get(), offset));
            EXPECT_EQ(platform_position(file.get()), offset);
            ASSERT_TRUE(platform_write(file.get(), &offset, sizeof offset));
            EXPECT_EQ(platform_position(file.get()), offset + sizeof offset);
        }
    }
    scoped_file file = open_for_reading(path.c_str());
    ASSERT_TRUE(file);
    // The last write begins at 0x100000010 and is eight bytes long, so the file ends at
    // 0x100000018.
    EXPECT_EQ(platform_size(file.get()), 0x100000018u);
    for (uint64_t offset : offsets) {
        uint64_t read_back = 0;
        ASSERT_TRUE(platform_seek(file.get(), offset));
        EXPECT_EQ(platform_read(file.get(), &read_back, sizeof read_back), sizeof read_back);
        EXPECT_EQ(read_back, offset);
    }
    uint8_t past_end[4];
    // Two bytes before the end, a read of four gives a short count of 2 rather than a failure.
    ASSERT_TRUE(platform_seek(file.get(), 0x100000016u));
    EXPECT_EQ(platform_read(file.get(), past_end, sizeof past_end), 2u);
}

TEST(Platform, DirectoriesFilesAndDeletion)
{
    temp_dir dir;
    const std::string made = native(dir / "made");
    EXPECT_FALSE(platform_path_exists(made.c_str()));
    EXPECT_TRUE(platform_make_directory(made.c_str()));
    EXPECT_TRUE(platform_path_exists(made.c_str()));
    EXPECT_TRUE(fs::is_directory(dir / "made"));
    // A directory that is already there counts as a failure, so a caller has to ask for existence
    // separately.
    EXPECT_FALSE(platform_make_directory(made.c_str()));
    // Only the last level is made.
    EXPECT_FALSE(platform_make_directory(native(dir / "a" / "b").c_str()));
    EXPECT_FALSE(fs::exists(dir / "a"));

    write_file(dir / "file", to_bytes("x"));
    const std::string file = native(dir / "file");
    EXPECT_TRUE(platform_path_exists(file.c_str()));
    {
        // The scope closes the file before it is deleted below.
        scoped_file open = open_for_reading(file.c_str());
        ASSERT_TRUE(open);
        uint64_t free_space = platform_free_space(open.get());
        EXPECT_GT(free_space, 0u);
        EXPECT_NE(free_space, UINT64_MAX);
    }
    EXPECT_TRUE(platform_delete_file(file.c_str()));
    EXPECT_FALSE(platform_path_exists(file.c_str()));
    EXPECT_FALSE(platform_delete_file(file.c_str()));
}

TEST(Platform, WorkBuffersAreZeroFilledAndWritable)
{
    // A size of zero must still give a pointer that is not null, which can be released like the
    // others. The largest size is 64 MiB.
    for (size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{64} << 20}) {
        auto* block = static_cast<uint8_t*>(platform_buffer_obtain(size));
        ASSERT_NE(block, nullptr) << size;
        // One flag gathers the result, so a bad buffer reports once and not for each of its bytes.
        bool zero = true;
        for (size_t i = 0; i < size; ++i)
            zero = zero && block[i] == 0;
        EXPECT_TRUE(zero) << size;
        if (size != 0)
            std::memset(block, 0xA5, size);
        platform_buffer_release(block, size);
    }
}

TEST(Platform, RootsOfThePlatform)
{
    // The length covers what precedes the first ordinary component. "C:a" has just the drive, 2,
    // while "C:\a" adds the separator, 3. The share in "\\srv\share\a" counts 2 + 3 + 1 + 5 + 1 =
    // 12. For POSIX a backslash or a drive letter is plain text, so those give 0.
    const struct {
        const char* path;
        size_t posix;
        size_t windows;
    } cases[] = {
        {"", 0, 0},          {"a/b", 0, 0},        {"/a", 1, 1},
        {"\\a", 0, 1},       {"C:\\a", 0, 3},      {"C:/a", 0, 3},
        {"C:a", 0, 2},       {"C:", 0, 2},         {"\\\\srv\\share\\a", 0, 12},
        {"//srv/share", 1, 11},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform_root_length(c.path), WINDOWS_PATHS ? c.windows : c.posix) << c.path;
}

TEST(Platform, NamesWindowsWouldTurnIntoDevicesStreamsOrOtherNames)
{
    const char* const refused_on_windows[] = {
        "CON", "con", "Con.txt", "NUL.tar.gz", "aux", "PRN", "COM1", "com9.log", "LPT1", "lpt9", "CONIN$",
        "conout$.x", "sub/CON", "sub\\nul.txt", "CON/x", "prn .txt", "file:stream", "a/b:c", "trail.",
        "trail ", "dir./x", "dir /x", "x...",
        // Port 0, and the superscript digits one to three: the ANSI code
        // page's bytes B9, B2, B3, and their UTF-8 forms.
        "COM0", "lpt0.txt", "COM\xB9", "com\xB2.txt", "LPT\xB3", "sub/Lpt\xB9 .log", "COM\xC2\xB9",
        "lpt\xC2\xB2.txt",
    };
    const char* const plain_everywhere[] = {
        "CONFIG.SYS", "COM10", "LPT", "COM", "nul_", "xcon", "console", ".hidden", "a..b", "..hidden", "sub/./x",
        "./x", "a.b", "", "sub/", "COM\xB4", "LPT\xB1", "COM\xC2\xB4", "COM\xC3\xB9", "COM\xB9\xB9",
        "COM1\xB9", "LPT\xC2",
    };
    for (const char* name : refused_on_windows)
        EXPECT_EQ(platform_name_is_plain_file(name), !WINDOWS_PATHS) << name;
    for (const char* name : plain_everywhere)
        EXPECT_TRUE(platform_name_is_plain_file(name)) << name;
}

TEST(Platform, NamesWithBytesWindowsCannotCreate)
{
    // Control bytes and < > " | ? * are told by the name alone on Windows;
    // POSIX creates every byte but NUL.
    const char* const refused_on_windows[] = {
        "\x1c", "a\x01b", "tab\there", "new\nline", "x\x1f", "less<", "more>", "quote\"", "pipe|", "what?",
        "star*", "sub/a?b",
    };
    const char* const created_everywhere[] = {"plain.txt", "sub/x", "sub\\x", "caf\xC3\xA9", "\x7f", "\xB9", "a b"};
    for (const char* name : refused_on_windows)
        EXPECT_EQ(platform_name_can_be_created(name), !WINDOWS_PATHS) << name;
    for (const char* name : created_everywhere)
        EXPECT_TRUE(platform_name_can_be_created(name)) << name;
}

// The system's SHA-256 gives the digests every other tool gives, for no
// bytes, a short message and a long one fed in uneven pieces.
TEST(Platform, Sha256DigestsAreTheStandardOnes)
{
    auto hex = [](const uint8_t (&digest)[platform_sha256_size]) {
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (uint8_t byte : digest) {
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
        return text;
    };
    std::string million(1000000, 'a');
    struct row {
        std::string message;
        size_t piece;
        const char* digest;
    };
    const row rows[] = {
        {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {million, 7919, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const row& r : rows) {
        platform_sha256* digest = platform_sha256_begin();
        ASSERT_NE(digest, nullptr);
        for (size_t at = 0; at < r.message.size(); at += r.piece)
            ASSERT_TRUE(platform_sha256_add(digest, r.message.data() + at, std::min(r.piece, r.message.size() - at)));
        uint8_t out[platform_sha256_size];
        ASSERT_TRUE(platform_sha256_finish(digest, out));
        EXPECT_EQ(hex(out), r.digest) << r.message.size() << " bytes";
    }
}
