// A file takes its name only whole: a failed write, a refused entry or a
// signal that stops the run leaves no file of its own under the name, and
// an old file there keeps every byte; a FIFO swapped for a hard link, and a
// target exchanged with a link during a run, lead nothing outside; runs of
// -k side by side keep what the other wrote. Run as processes on real files.
#include "banners.h"
#include "bytes.h"
#include "fs.h"
#include "imus_builder.h"
#include "lab_builder.h"
#include "mcmp_builder.h"
#include "process.h"
#include "reason_lines.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const bytes PRECIOUS = to_bytes("precious original");

// The names in dir that are not the ones the test put there: what a run
// left behind.
std::vector<std::string> left_in(const fs::path& dir, const std::vector<std::string>& expected)
{
    std::vector<std::string> left;
    for (const std::string& name : list_dir(dir)) {
        if (std::find(expected.begin(), expected.end(), name) == expected.end())
            left.push_back(name);
    }
    return left;
}

// A shell runs the tool as "$@" followed by args, under a file size limit
// of limit_blocks of 512 bytes with the limit's signal ignored (as the
// tools ignore it themselves, and as wine does not).
run_result run_limited(const temp_dir& dir, const std::string& program, int limit_blocks,
                       const std::vector<std::string>& args)
{
    std::vector<std::string> command = {
        "-c", "trap '' XFSZ; ulimit -f " + std::to_string(limit_blocks) + "; exec \"$@\"", "sh"};
    for (const std::string& word : tool_command(program))
        command.push_back(word);
    command.insert(command.end(), args.begin(), args.end());
    return run_program("/bin/sh", command, dir.path());
}

// prefix followed by the decimal digits of number.
std::string numbered(const char* prefix, int number)
{
    std::string name = prefix;
    name += std::to_string(number);
    return name;
}

bytes song_with_audio(size_t size)
{
    return imus_file({imus_chunk("data", pattern_bytes(size, 7))});
}

}  // namespace

TEST(WholeFiles, AFailedWriteLeavesNoFileAndTheOldOneWhole)
{
    // 40 KB may be written. A small entry is written at once (created at a
    // free name), a large one and every WAV beside the name: all are
    // removed again, over an existing file and at a free name alike.
    const int limit_blocks = 80;
    const struct {
        const char* label;
        bool quarry;
        size_t size;
    } cases[] = {
        {"quarry, small entry", true, 60000},
        {"quarry, large entry", true, 200000},
        {"kalimba", false, 200000},
    };
    for (const auto& c : cases) {
        for (bool existing : {true, false}) {
            const std::string label = std::string(c.label) + (existing ? ", over a file" : ", at a free name");
            temp_dir dir;
            std::string shown;
            run_result run;
            if (c.quarry) {
                fs::create_directory(dir / "out");
                write_file(dir / "x.lab", build_lab({{"big.dat", pattern_bytes(c.size, 3)}, {"ok", to_bytes("ok")}}));
                if (existing)
                    write_file(dir / "out" / "big.dat", PRECIOUS);
                run = run_limited(dir, quarry_program(), limit_blocks, {"x.lab", "out"});
                shown = "ERROR: Unable to write file \"out" + tool_separator() + "big.dat\".\n";
                EXPECT_EQ(read_file(dir / "out" / "ok"), to_bytes("ok")) << label;
            } else {
                write_file(dir / "song.imc", song_with_audio(c.size));
                if (existing)
                    write_file(dir / "song.WAV", PRECIOUS);
                run = run_limited(dir, kalimba_program(), limit_blocks, {"song.imc", "-d"});
                shown = "ERROR: Unable to write target .WAV file [song.WAV].\n";
                EXPECT_TRUE(file_exists(dir / "song.imc")) << label;
            }
            EXPECT_NE(run.output.find(shown), std::string::npos) << label << "\n" << run.output;
            EXPECT_EQ(run.exit_status, 1) << label;
            const fs::path place = c.quarry ? dir / "out" : dir.path();
            const std::string name = c.quarry ? "big.dat" : "song.WAV";
            if (existing)
                EXPECT_EQ(read_file(place / name), PRECIOUS) << label;
            else
                EXPECT_FALSE(file_exists(place / name)) << label;
            EXPECT_EQ(left_in(place, {"big.dat", "ok", "song.WAV", "song.imc", "x.lab", "out"}),
                      std::vector<std::string>{})
                << label;
        }
    }
}

TEST(WholeFiles, AFailedArchiveWriteEndsTheProgressLineAndKeepsTheOldArchive)
{
    // The write fails inside the file's bytes: its line ends before the
    // error line, which stands at the start of a line of its own.
    temp_dir dir;
    fs::create_directory(dir / "tree");
    write_file(dir / "tree" / "r.bin", pattern_bytes(3000000, 5));
    write_file(dir / "new.lab", PRECIOUS);
    run_result run = run_limited(dir, quarry_program(), 80, {"-c", "new.lab", "tree"});
    const size_t line = run.output.find("Adding \"r.bin\".");
    ASSERT_NE(line, std::string::npos) << run.output;
    const std::string from_line = run.output.substr(line);
    EXPECT_EQ(from_line.substr(from_line.find('\n')),
              "\nERROR: Unable to write LAB archive [new.lab]; no archive written.\n" + reason_file_size_limit());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(read_file(dir / "new.lab"), PRECIOUS);
    EXPECT_EQ(left_in(dir.path(), {"new.lab", "tree"}), std::vector<std::string>{});
}

TEST(WholeFiles, ARefusedEntryLeavesAnExistingFileAsItIs)
{
    const bytes two_blocks = build_mcmp({{0, 4, to_bytes("abcd")}, {0, 4, to_bytes("efgh")}}, {});
    const std::vector<mcmp_fixture_block> huge(65535, {1, 0xFFFFFFFFu, {}});
    const struct {
        const char* label;
        bytes entry;
        std::string line;
    } cases[] = {
        {"smaller than its header", bytes(two_blocks.begin(), two_blocks.begin() + 6),
         "ERROR: Entry \"tune.dat\" is smaller than its own MCMP header; not extracted.\n"},
        {"codec-name table too long", build_mcmp({{0, 1, to_bytes("z")}}, bytes(601, 0)),
         "ERROR: Entry \"tune.dat\" has a codec-name table of 601 bytes, more than the 500 supported; not "
         "extracted.\n"},
        {"more than the free space", build_mcmp(huge, raw_and_vima_codecs()), " bytes free on the target; not extracted.\n"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        fs::create_directory(dir / "out");
        write_file(dir / "out" / "tune.dat", PRECIOUS);
        write_file(dir / "x.lab", build_lab({{"tune.dat", c.entry}}));
        run_result run = run_program(quarry_program(), {"x.lab", "out"}, dir.path());
        EXPECT_NE(run.output.find(c.line), std::string::npos) << c.label << "\n" << run.output;
        EXPECT_EQ(run.exit_status, 1) << c.label;
        EXPECT_EQ(read_file(dir / "out" / "tune.dat"), PRECIOUS) << c.label;
        EXPECT_EQ(list_dir(dir / "out"), std::vector<std::string>{"tune.dat"}) << c.label;
    }
}

TEST(WholeFiles, AStoppedRunRemovesTheFileInProgress)
{
    if (tools_on_windows())
        GTEST_SKIP() << "a Windows run has no stop for the test to act at";
    // A stored entry and a conversion of 2.5 MB each, sparse in the input.
    // The run stops once the first million bytes are written, and the
    // signal comes while the file is neither new nor whole.
    const uint32_t size = 2500000;
    const struct {
        const char* label;
        bool quarry;
        int signal_number;
        bool existing;
    } cases[] = {
        {"quarry, SIGINT, free name", true, SIGINT, false},
        {"quarry, SIGTERM, over a file", true, SIGTERM, true},
        {"quarry, SIGKILL, free name", true, SIGKILL, false},
        {"kalimba, SIGINT, over a file", false, SIGINT, true},
        {"kalimba, SIGTERM, free name", false, SIGTERM, false},
        {"kalimba, SIGHUP, free name", false, SIGHUP, false},
        {"kalimba, SIGKILL, over a file", false, SIGKILL, true},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        const fs::path place = c.quarry ? dir / "out" : dir.path();
        const std::string name = c.quarry ? "long.dat" : "song.WAV";
        const std::string input = c.quarry ? "x.lab" : "song.imc";
        if (c.quarry) {
            fs::create_directory(dir / "out");
            bytes archive = build_lab({{"done.txt", to_bytes("finished")}, {"long.dat", {}}});
            patch_le32(archive, lab_size_field(1), size);
            write_file(dir / input, archive);
            fs::resize_file(dir / input, peek_le32(archive, lab_data_offset_field(1)) + uint64_t{size});
        } else {
            bytes song = imus_file({imus_chunk_declaring("data", size)});
            write_file(dir / input, song);
            fs::resize_file(dir / input, song.size() + uint64_t{size});
        }
        if (c.existing)
            write_file(place / name, PRECIOUS);
        bool stopped = false;
        std::vector<std::string> args = c.quarry ? std::vector<std::string>{input, "out"}
                                                 : std::vector<std::string>{input, "-d"};
        run_result run = run_program_stopped_at(
            c.quarry ? quarry_program() : kalimba_program(), args, dir.path(), "chunk",
            [&](int pid) { kill(pid, c.signal_number); }, stopped);
        ASSERT_TRUE(stopped) << c.label << "\n" << run.output;
        EXPECT_EQ(run.exit_status, 128 + c.signal_number) << c.label;
        if (c.existing)
            EXPECT_EQ(read_file(place / name), PRECIOUS) << c.label;
        else
            EXPECT_FALSE(file_exists(place / name)) << c.label;
        // Every file the run finished stays.
        if (c.quarry) {
            EXPECT_EQ(read_file(place / "done.txt"), to_bytes("finished")) << c.label;
        }
        EXPECT_TRUE(file_exists(dir / input)) << c.label;
        // Nothing else is left, but for the temporary file that a killed
        // run cannot remove.
        EXPECT_EQ(left_in(place, {name, "done.txt", input, "out"}).size(), c.signal_number == SIGKILL ? 1u : 0u)
            << c.label;
    }
}

namespace {

// Runs body in a child process until stop is called: a racer that works on
// the files while a tool runs.
class racer {
public:
    template <typename Body>
    explicit racer(Body body)
    {
        pid_ = fork();
        if (pid_ == 0) {
            for (;;)
                body();
        }
    }
    ~racer() { stop(); }
    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

bytes many_entries(int count, const std::string& name_of_all)
{
    std::vector<lab_fixture_entry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back({name_of_all.empty() ? numbered("d", i) + "/f" : name_of_all, to_bytes("new")});
    return build_lab(entries);
}

}  // namespace

TEST(WholeFiles, AHardLinkSwappedInForAFifoIsNotWrittenThrough)
{
    if (tools_on_windows())
        GTEST_SKIP() << "FIFOs and hard links swapped in from Linux are not what a Windows program sees";
    // Every entry is named "x". A racer keeps putting a FIFO at out/x and
    // then a hard link of the file outside in its place: a look that found
    // the FIFO must not write through the link that its open meets.
    temp_dir dir;
    fs::create_directory(dir / "out");
    write_file(dir / "victim", PRECIOUS);
    write_file(dir / "x.lab", many_entries(20000, "x"));
    const fs::path fifo = dir / "out" / ".f";
    const fs::path hard_link = dir / "out" / ".h";
    const fs::path at_name = dir / "out" / "x";
    const fs::path victim = dir / "victim";
    racer swapper([&] {
        mkfifo(fifo.c_str(), 0666);
        rename(fifo.c_str(), at_name.c_str());
        if (link(victim.c_str(), hard_link.c_str()) == 0)
            rename(hard_link.c_str(), at_name.c_str());
    });
    run_result run = run_program(quarry_program(), {"-q", "x.lab", "out"}, dir.path());
    swapper.stop();
    EXPECT_EQ(read_file(dir / "victim"), PRECIOUS);
    // Every error line is the create error of "x", each followed by the
    // line of its reason, which depends on what stood there at the moment.
    const std::string line = "ERROR: Unable to create file \"out/x\".\n";
    for (size_t at = 0; at < run.output.size();) {
        ASSERT_EQ(run.output.compare(at, line.size(), line), 0) << run.output.substr(at, 200);
        at += line.size();
        ASSERT_EQ(run.output.compare(at, 3, "  ("), 0) << run.output.substr(at, 200);
        at = run.output.find('\n', at) + 1;
        ASSERT_NE(at, 0u);
    }
}

TEST(WholeFiles, ATargetExchangedWithALinkDuringTheRunLeadsNothingOutside)
{
    if (tools_on_windows())
        GTEST_SKIP() << "wine gives a file's final path as it was opened, not as the links on its way lead, "
                        "so a Windows program under wine cannot see an exchange made from Linux";
    // Entries d0/f to d2999/f in directories that exist inside and outside.
    // Once the run has written its first file, a racer keeps exchanging the
    // target (or a directory on the way) with a link to the outside.
    const int count = 3000;
    const struct {
        const char* label;
        std::string exchanged;  // relative to out
    } cases[] = {{"the target", "t"}, {"a directory on the way", "t/d2000"}};
    for (const auto& c : cases) {
        temp_dir dir;
        fs::create_directories(dir / "out" / "t");
        for (int i = 0; i < count; ++i) {
            fs::create_directories(dir / "out" / "t" / numbered("d", i));
            fs::create_directories(dir / "outside" / numbered("d", i));
        }
        const fs::path swapped = dir / "out" / c.exchanged;
        const fs::path link = swapped.parent_path() / "link";
        fs::create_directory_symlink(dir / "outside" / (c.exchanged == "t" ? "" : "d2000"), link);
        write_file(dir / "x.lab", many_entries(count, ""));
        const fs::path first = dir / "out" / "t" / "d0" / "f";
        pid_t pid = fork();
        if (pid == 0) {
            // The racer waits for the first file, then exchanges.
            while (access(first.c_str(), F_OK) != 0) {
            }
            for (;;)
                renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
        }
        run_result run = run_program(quarry_program(), {"-q", "x.lab", "out/t"}, dir.path());
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        EXPECT_EQ(files_below(dir / "outside"), std::vector<std::string>{}) << c.label;
        (void)run;
    }
}

TEST(WholeFiles, RunsOfKeepExistingSideBySideKeepWhatTheOtherWrote)
{
    // Two runs of -k into one empty directory: a name the other filled
    // meanwhile is kept, never an error, and every file is one whole entry.
    const int count = 3000;
    std::vector<lab_fixture_entry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back({numbered("e", i), pattern_bytes(100 + i % 50, static_cast<uint32_t>(i))});
    // Two copies of the archive: Windows opens a file for one opener only.
    temp_dir dir;
    write_file(dir / "x.lab", build_lab(entries));
    write_file(dir / "y.lab", build_lab(entries));
    run_result runs[2];
    std::thread second([&] { runs[1] = run_program(quarry_program(), {"-k", "-q", "y.lab", "out"}, dir.path()); });
    runs[0] = run_program(quarry_program(), {"-k", "-q", "x.lab", "out"}, dir.path());
    second.join();
    for (const run_result& run : runs) {
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.exit_status, 0);
    }
    ASSERT_EQ(list_dir(dir / "out").size(), static_cast<size_t>(count));
    for (const lab_fixture_entry& entry : entries)
        ASSERT_EQ(read_file(dir / "out" / entry.name), entry.data) << entry.name;
}
