// Links and aliases where the tools write: whatever stands at a name or on
// the way to it, and whatever standard output is opened on, no byte outside
// the target changes. Run as processes on real files; outside/ beside the
// target holds what must keep its bytes.
#include "banners.h"
#include "bytes.h"
#include "fs.h"
#include "imus_builder.h"
#include "lab_builder.h"
#include "process.h"
#include "reason_lines.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <map>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every name under root, with the bytes of each regular file and the
// target of each link, so that any change shows.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    // Keys are relative to root, so two snapshots compare equal only if no name was added, removed
    // or changed in kind or content.
    std::map<std::string, std::string> seen;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(item.path(), root).string();
        // Links must be tested first, because is_regular_file follows them and would record the
        // bytes of the file a link leads to. The iterator itself does not descend into linked
        // directories by default.
        if (item.is_symlink()) {
            seen[name] = "-> " + fs::read_symlink(item.path()).string();
        } else if (item.is_regular_file()) {
            const bytes content = read_file(item.path());
            seen[name] = std::string(content.begin(), content.end());
        } else {
            seen[name] = "directory";
        }
    }
    return seen;
}

// A shell runs the tool as "$@" in script, for the redirections a process
// runner cannot make.
run_result run_shell(const temp_dir& dir, const std::string& script, const std::string& program)
{
    // The word "sh" becomes $0, so the words of the tool's command start at $1 and "$@" expands to
    // exactly those.
    std::vector<std::string> args = {"-c", script, "sh"};
    for (const std::string& word : tool_command(program))
        args.push_back(word);
    return run_program("/bin/sh", args, dir.path());
}

std::string extracting(const std::string& name)
{
    return "Extracting \"" + name + "\".\n";
}

std::string cannot_create(const std::string& path)
{
    return "ERROR: Unable to create file \"" + path + "\".\n";
}

// The message carries the entry's name as the archive spells it, while the create error carries
// the path with the target in front.
std::string through_link(const std::string& name)
{
    return "ERROR: Entry \"" + name + "\" would be written through a link inside the target directory; skipped.\n";
}

std::string music_target(const std::string& target)
{
    return "ERROR: The target [" + target + "] is itself an IMC/IMU music file; it is not written over.\n";
}

bytes wav_of(const bytes& audio)
{
    // 16 bits, 22050 Hz, stereo: the format of a file without a format record.
    bytes out;
    put_text(out, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 1000 bytes of audio give 1036 here and a
    // file of 1044 bytes.
    put_le32(out, static_cast<uint32_t>(36 + audio.size()));
    put_text(out, "WAVEfmt ");
    put_le32(out, 16);
    put_le16(out, 1);
    put_le16(out, 2);
    put_le32(out, 22050);
    // The byte rate is the sample rate times the 4 bytes of one stereo frame, 88200.
    put_le32(out, 22050 * 4);
    put_le16(out, 4);
    put_le16(out, 16);
    put_text(out, "data");
    put_le32(out, static_cast<uint32_t>(audio.size()));
    put_bytes(out, audio);
    return out;
}

}  // namespace

TEST(LinksAtTheName, WhatStandsThereIsReplacedAsANameAndWhatItLedToKeepsItsBytes)
{
    // Each case plants something at out/<name> that leads outside, or to the
    // archive. The entry either replaces the name, as a new regular file, or
    // (a held file or a directory) gets the create error; outside/ and the
    // archive never change.
    const struct {
        const char* label;
        const char* name;
        std::function<void(const temp_dir&)> plant;
        bool replaced;
        std::string reason;  // of the create error
    } cases[] = {
        {"link to a file outside", "a.txt",
         [](const temp_dir& d) { fs::create_symlink("../outside/victim.txt", d / "out" / "a.txt"); }, true, ""},
        {"dangling link to a new file outside", "d.txt",
         [](const temp_dir& d) { fs::create_symlink("../outside/new.txt", d / "out" / "d.txt"); }, true, ""},
        {"hard link to a file outside", "hard.txt",
         [](const temp_dir& d) { fs::create_hard_link(d / "outside" / "victim.txt", d / "out" / "hard.txt"); },
         true, ""},
        {"a plain older file", "old.txt",
         [](const temp_dir& d) { write_file(d / "out" / "old.txt", to_bytes("an older file, longer than the entry")); },
         true, ""},
        {"link to the archive", "x.txt",
         [](const temp_dir& d) { fs::create_symlink("../x.lab", d / "out" / "x.txt"); }, false, REASON_HELD_BY_RUN},
        {"hard link to the archive", "xh.txt",
         [](const temp_dir& d) { fs::create_hard_link(d / "x.lab", d / "out" / "xh.txt"); }, false,
         REASON_HELD_BY_RUN},
        {"link to a directory outside", "dir",
         [](const temp_dir& d) { fs::create_directory_symlink("../outside/dir", d / "out" / "dir"); }, false,
         REASON_FOLDER_AT_NAME},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        fs::create_directories(dir / "outside" / "dir");
        write_file(dir / "outside" / "victim.txt", to_bytes("victim"));
        const bytes archive = build_lab({{c.name, to_bytes("entry")}, {"after.txt", to_bytes("after")}});
        write_file(dir / "x.lab", archive);
        fs::create_directory(dir / "out");
        c.plant(dir);
        const auto outside_before = snapshot(dir / "outside");

        run_result run = run_program(quarry_program(), {"x.lab", "out"}, dir.path());
        const std::string path = "out" + tool_separator() + c.name;
        EXPECT_EQ(run.output, QUARRY_BANNER + (c.replaced ? extracting(c.name) : cannot_create(path) + c.reason) +
                                  extracting("after.txt"))
            << c.label;
        EXPECT_EQ(run.exit_status, c.replaced ? 0 : 1) << c.label;
        EXPECT_EQ(snapshot(dir / "outside"), outside_before) << c.label;
        EXPECT_EQ(read_file(dir / "x.lab"), archive) << c.label;
        if (c.replaced) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "out" / c.name))) << c.label;
            EXPECT_EQ(read_file(dir / "out" / c.name), to_bytes("entry")) << c.label;
        }
        std::vector<std::string> names = {"after.txt", c.name};
        std::sort(names.begin(), names.end());
        EXPECT_EQ(list_dir(dir / "out"), names) << c.label;
    }
}

TEST(LinksOnThePath, AnEntryLeadingThroughALinkBelowTheTargetIsSkipped)
{
    const struct {
        const char* label;
        const char* name;
        std::function<void(const temp_dir&)> plant;
        bool wine_sees_it;  // wine shows a dangling link as nothing at all
    } cases[] = {
        {"link to a directory outside", "sub/a.txt",
         [](const temp_dir& d) { fs::create_directory_symlink("../outside/dir", d / "out" / "sub"); }, true},
        {"link one level down", "real/inner/a.txt",
         [](const temp_dir& d) {
             fs::create_directory(d / "out" / "real");
             fs::create_directory_symlink("../../outside/dir", d / "out" / "real" / "inner");
         },
         true},
        {"link to a directory inside the target", "loop/a.txt",
         [](const temp_dir& d) {
             fs::create_directory(d / "out" / "real");
             fs::create_directory_symlink("real", d / "out" / "loop");
         },
         true},
        {"dangling link", "gone/a.txt",
         [](const temp_dir& d) { fs::create_directory_symlink("../outside/missing", d / "out" / "gone"); }, false},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        fs::create_directories(dir / "outside" / "dir");
        write_file(dir / "x.lab", build_lab({{c.name, to_bytes("entry")}, {"after.txt", to_bytes("after")}}));
        fs::create_directory(dir / "out");
        c.plant(dir);
        const auto outside_before = snapshot(dir / "outside");
        const auto target_before = snapshot(dir / "out");

        run_result run = run_program(quarry_program(), {"x.lab", "out"}, dir.path());
        const std::string path = "out" + tool_separator() + c.name;
        // Where wine does not see the link, the create finds no folder there.
        const std::string refusal =
            tools_on_windows() && !c.wine_sees_it
                ? cannot_create(path) + reason_missing_folder_p_makes(path.substr(0, path.rfind('/')))
                : through_link(c.name);
        EXPECT_EQ(run.output, QUARRY_BANNER + refusal + extracting("after.txt")) << c.label;
        EXPECT_EQ(run.exit_status, 1) << c.label;
        EXPECT_EQ(snapshot(dir / "outside"), outside_before) << c.label;
        auto target_after = snapshot(dir / "out");
        target_after.erase("after.txt");
        EXPECT_EQ(target_after, target_before) << c.label;
    }
}

// The rule against links covers what lies below the target, not the target given on the command
// line. The results are read through real/ to show that the link was followed.
TEST(LinksOnThePath, TheTargetDirectoryItselfMayBeALink)
{
    temp_dir dir;
    fs::create_directories(dir / "real" / "sub");
    fs::create_directory_symlink("real", dir / "chosen");
    write_file(dir / "x.lab", build_lab({{"a.txt", to_bytes("a")}, {"sub/b.txt", to_bytes("b")}}));
    run_result run = run_program(quarry_program(), {"x.lab", "chosen"}, dir.path());
    EXPECT_EQ(run.output, QUARRY_BANNER + extracting("a.txt") + extracting("sub/b.txt"));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(dir / "real" / "a.txt"), to_bytes("a"));
    EXPECT_EQ(read_file(dir / "real" / "sub" / "b.txt"), to_bytes("b"));
}

TEST(StandardOutputOnTheInput, ConsoleTextIsDroppedAndTheWorkGoesOn)
{
    if (tools_on_windows())
        GTEST_SKIP() << "wine hands the program a standard output that Linux opened, with no file identity to "
                        "compare with the archive's or the source's";
    // The second entry leads out of the target and is skipped, so the run has an error line to
    // print besides the usual text.
    const bytes archive = build_lab({{"a.txt", to_bytes("a")}, {"../up.txt", to_bytes("hostile")}});
    const bytes audio = pattern_bytes(1500000, 4);
    const bytes song = imus_file({imus_chunk("data", audio)});
    const struct {
        const char* label;
        // exec puts the tool in the shell's place, so the exit status is the tool's own. 1<> opens
        // the file without emptying it and writes from its start, and >> writes at its end; a
        // plain > would have emptied the input before the tool began.
        const char* script;
        bool quarry;
    } cases[] = {
        {"quarry, read-write", "exec \"$@\" x.lab out 1<> x.lab", true},
        {"quarry, append", "exec \"$@\" x.lab out >> x.lab", true},
        {"quarry, through a hard link", "exec \"$@\" x.lab out >> alias.lab", true},
        {"kalimba, read-write", "exec \"$@\" song.imc 1<> song.imc", false},
        {"kalimba, append", "exec \"$@\" song.imc out.wav >> song.imc", false},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "x.lab", archive);
        // A second name for the same file: the redirection and the archive argument then differ as
        // paths, and only the file's identity shows that they are one.
        fs::create_hard_link(dir / "x.lab", dir / "alias.lab");
        write_file(dir / "song.imc", song);
        run_result run = run_shell(dir, c.script, c.quarry ? quarry_program() : kalimba_program());
        // Both inputs are compared in each case. The tool's text is not checked, since standard
        // output leads into the input and not to the runner.
        EXPECT_EQ(read_file(dir / "x.lab"), archive) << c.label;
        EXPECT_EQ(read_file(dir / "song.imc"), song) << c.label;
        if (c.quarry) {
            // The skipped entry's line was still a line of the run: status 1.
            EXPECT_EQ(run.exit_status, 1) << c.label;
            EXPECT_EQ(read_file(dir / "out" / "a.txt"), to_bytes("a")) << c.label;
        } else {
            EXPECT_EQ(run.exit_status, 0) << c.label;
            // Only the append case names out.wav; without a target the tool derives song.WAV from
            // the source's name.
            const fs::path wav = file_exists(dir / "out.wav") ? dir / "out.wav" : dir / "song.WAV";
            EXPECT_EQ(read_file(wav), wav_of(audio)) << c.label;
        }
    }
}

TEST(MusicTarget, AnExistingMusicFileIsNeverWrittenOver)
{
    const bytes audio = pattern_bytes(1000, 5);
    const bytes first = imus_file({imus_chunk("data", audio)});
    const struct {
        const char* label;
        // The content decides, not the name: b.IMC is refused when it starts with the four letters
        // in upper, lower or mixed case, and is replaced when it holds three of them or a WAV.
        bytes target;  // what stands at b.IMC before the run
        bool delete_source;
        bool refused;
    } cases[] = {
        {"a track", imus_file({imus_chunk("data", pattern_bytes(100, 6))}, "iMUS"), false, true},
        {"a track, with -d", imus_file({imus_chunk("data", pattern_bytes(100, 6))}, "iMUS"), true, true},
        {"a track in upper case", to_bytes("IMUS"), true, true},
        {"a track in lower case", to_bytes("imus and more"), false, true},
        {"three bytes of the magic", to_bytes("imu"), true, false},
        {"an older WAV", wav_of(pattern_bytes(10, 7)), true, false},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "a.IMC", first);
        write_file(dir / "b.IMC", c.target);
        std::vector<std::string> args = {"a.IMC", "b.IMC"};
        if (c.delete_source)
            args.push_back("-d");
        run_result run = run_program(kalimba_program(), args, dir.path());
        if (c.refused) {
            EXPECT_EQ(run.output, KALIMBA_BANNER + music_target("b.IMC")) << c.label;
            EXPECT_EQ(run.exit_status, 1) << c.label;
            EXPECT_EQ(read_file(dir / "b.IMC"), c.target) << c.label;
            // With -d the source must survive a refusal, because no converted copy of it was made.
            EXPECT_EQ(read_file(dir / "a.IMC"), first) << c.label;
            EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"a.IMC", "b.IMC"})) << c.label;
        } else {
            EXPECT_EQ(run.exit_status, 0) << c.label;
            EXPECT_EQ(read_file(dir / "b.IMC"), wav_of(audio)) << c.label;
            // After a conversion that worked, the source is gone exactly when -d was given.
            EXPECT_EQ(file_exists(dir / "a.IMC"), !c.delete_source) << c.label;
        }
    }
}

TEST(MusicTarget, AGlobOfTwoTracksKeepsBoth)
{
    temp_dir dir;
    const bytes a = imus_file({imus_chunk("data", pattern_bytes(100, 1))});
    const bytes b = imus_file({imus_chunk("data", pattern_bytes(100, 2))}, "iMUS");
    write_file(dir / "a.IMC", a);
    write_file(dir / "b.IMC", b);
    // The shell expands the pattern to a.IMC b.IMC, so the second track arrives as the target of
    // the first. Without the refusal b.IMC would be overwritten and a.IMC then deleted by -d.
    run_result run = run_shell(dir, "exec \"$@\" *.IMC -d", kalimba_program());
    EXPECT_EQ(run.output, KALIMBA_BANNER + music_target("b.IMC"));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(read_file(dir / "a.IMC"), a);
    EXPECT_EQ(read_file(dir / "b.IMC"), b);
}

TEST(TwoRunsAtOnce, EachFileHoldsOneWholeEntry)
{
    // Two archives hold x.bin, one larger than the other; both are extracted
    // into one target at the same moment, again and again. Written in place,
    // the later run's entry landed over the start of the earlier's.
    const bytes large(12000000, 'A');
    const bytes small(8000000, 'B');
    temp_dir dir;
    write_file(dir / "a.lab", build_lab({{"x.bin", large}}));
    write_file(dir / "b.lab", build_lab({{"x.bin", small}}));
    const int trials = tools_on_windows() ? 4 : 12;
    for (int trial = 0; trial < trials; ++trial) {
        // Each trial starts without the target, so both runs may find it missing and try to create
        // it.
        fs::remove_all(dir / "t");
        // The first run goes to the background and its process id is kept, so wait can return its
        // status after the second run has ended. The tools' own text is thrown away, which leaves
        // the two statuses as the whole output.
        run_result run = run_shell(dir,
                                   "\"$@\" a.lab t > /dev/null & first=$!; \"$@\" b.lab t > /dev/null; second=$?; "
                                   "wait $first; echo $? $second",
                                   quarry_program());
        EXPECT_EQ(run.output, "0 0\n") << "trial " << trial;
        const bytes got = read_file(dir / "t" / "x.bin");
        // Either run may finish last, so both results are right as long as the file is whole.
        EXPECT_TRUE(got == large || got == small) << "trial " << trial << ": " << got.size() << " bytes";
        // Neither run may leave a temporary file beside the entry.
        EXPECT_EQ(list_dir(dir / "t"), std::vector<std::string>{"x.bin"}) << "trial " << trial;
    }
}

namespace {

// Reads whatever arrives at descriptor until the run has finished and
// nothing more is there: the far end of a stream target.
class stream_reader {
public:
    explicit stream_reader(int descriptor) : descriptor_(descriptor), thread_([this] { read_all(); }) {}
    stream_reader(const stream_reader&) = delete;
    stream_reader& operator=(const stream_reader&) = delete;
    ~stream_reader() { finish(); }

    // Called once the run is over; what it wrote is there by then.
    bytes finish()
    {
        finished_ = true;
        if (thread_.joinable())
            thread_.join();
        return received_;
    }

private:
    void read_all()
    {
        uint8_t buffer[65536];
        for (;;) {
            pollfd ready = {descriptor_, POLLIN, 0};
            if (poll(&ready, 1, 50) > 0) {
                ssize_t got = read(descriptor_, buffer, sizeof buffer);
                if (got > 0) {
                    received_.insert(received_.end(), buffer, buffer + got);
                    continue;
                }
            }
            if (finished_)
                return;
        }
    }

    int descriptor_;
    bytes received_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// Descriptors the test holds open for a target and closes at its end.
struct held_descriptors {
    std::vector<int> all;
    ~held_descriptors()
    {
        for (int descriptor : all)
            close(descriptor);
    }
};

}  // namespace

TEST(StreamTargets, ADeviceAFifoOrALinkToStandardOutputIsWrittenThroughAndStaysWhatItWas)
{
    if (tools_on_windows())
        GTEST_SKIP() << "device nodes, FIFOs and /proc/self/fd are Linux's; the Windows devices have a test "
                        "of their own";
    // Each target is made in the run's directory as "target": the far end
    // receives exactly the bytes that the tool writes to standard output
    // for "-", and the target is the same node, FIFO or link afterwards.
    enum class made { device, fifo, link_to_standard_output };
    const struct {
        const char* label;
        std::vector<std::string> args;  // "target" stands for the target
        bool quarry;
    } tools[] = {
        {"quarry -c", {"-c", "target", "tree"}, true},
        {"kalimba", {"song.imc", "target"}, false},
        {"kalimba --to-imc", {"--to-imc", "in.wav", "target"}, false},
    };
    const bytes audio = pattern_bytes(1500000, 9);
    // The device comes last: a run that may not make one ends the test there.
    for (const made kind : {made::fifo, made::link_to_standard_output, made::device}) {
        for (const auto& tool : tools) {
            const std::string label = std::string(tool.label) + (kind == made::device ? ", device node"
                                                                 : kind == made::fifo ? ", FIFO"
                                                                                      : ", link to /proc/self/fd/1");
            temp_dir dir;
            fs::create_directory(dir / "tree");
            write_file(dir / "tree" / "big.bin", pattern_bytes(1500000, 8));
            write_file(dir / "tree" / "a.txt", to_bytes("a"));
            write_file(dir / "song.imc", imus_file({imus_chunk("data", audio)}));
            write_file(dir / "in.wav", wav_of(audio));
            std::vector<std::string> to_output = tool.args;
            std::replace(to_output.begin(), to_output.end(), std::string("target"), std::string("-"));
            const std::string program = tool.quarry ? quarry_program() : kalimba_program();
            const run_result by_dash = run_program(program, to_output, dir.path());
            ASSERT_EQ(by_dash.exit_status, 0) << label;
            ASSERT_GT(by_dash.output.size(), 1000000u) << label;

            const fs::path target = dir / "target";
            held_descriptors held;
            int far_end = -1;
            if (kind == made::device) {
                if (geteuid() != 0)
                    GTEST_SKIP() << "a device node can be made only as root (mknod)";
                // A node of the controlling terminal's device (/dev/tty's):
                // the run's terminal is the test's pseudo-terminal, whose
                // other end the test reads.
                ASSERT_EQ(mknod(target.c_str(), S_IFCHR | 0600, makedev(5, 0)), 0) << label;
                const int probe = open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
                if (probe < 0 && errno == EACCES)
                    GTEST_SKIP() << "the temporary directory's file system opens no device nodes (nodev)";
                if (probe >= 0)
                    close(probe);
            } else if (kind == made::fifo) {
                ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
                // The test's own writer keeps the reader from an end of file
                // before the tool has opened the FIFO.
                far_end = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(far_end, 0);
                const int writer = open(target.c_str(), O_WRONLY | O_CLOEXEC);
                ASSERT_GE(writer, 0);
                held.all = {far_end, writer};
            } else {
                fs::create_symlink("/proc/self/fd/1", target);
            }
            const std::string before = what_stands_at(target);

            std::vector<std::string> args = tool.args;
            std::replace(args.begin(), args.end(), std::string("target"), target.string());
            run_result run;
            if (kind == made::device) {
                // Quiet, so that the terminal carries the data alone.
                args.push_back("-q");
                run = run_program_on_controlling_terminal(program, args, dir.path());
                EXPECT_EQ(run.output.size(), by_dash.output.size()) << label;
                EXPECT_TRUE(run.output == by_dash.output) << label;
            } else if (far_end >= 0) {
                stream_reader reader(far_end);
                run = run_program(program, args, dir.path());
                const bytes received = reader.finish();
                EXPECT_EQ(received.size(), by_dash.output.size()) << label;
                EXPECT_TRUE(received == to_bytes(by_dash.output)) << label;
                // The console text is the run's as ever, on standard output.
                EXPECT_NE(run.output.find(tool.quarry ? "Adding \"big.bin\"" : "done!"), std::string::npos)
                    << label << "\n" << run.output;
            } else {
                // The tool's standard output is the stream: the data alone
                // comes there, its console text on standard error, as for "-".
                run = run_program(program, args, dir.path());
                EXPECT_EQ(run.output.size(), by_dash.output.size()) << label;
                EXPECT_TRUE(run.output == by_dash.output) << label;
                EXPECT_NE(run.error_output.find(tool.quarry ? "Adding \"big.bin\"" : "done!"), std::string::npos)
                    << label << "\n" << run.error_output;
            }
            EXPECT_EQ(run.exit_status, 0) << label << "\n" << run.output;
            EXPECT_EQ(what_stands_at(target), before) << label;
            EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"in.wav", "song.imc", "target", "tree"}))
                << label;
        }
    }
}

TEST(StreamTargets, NulAndConAreWrittenThroughOnWindows)
{
    if (!tools_on_windows())
        GTEST_SKIP() << "NUL and CON are devices on Windows alone; here they are plain names";
    // NUL takes every write. CON is the console, and wine gives a program
    // whose output goes to pipes none: CON cannot be opened there, and the
    // run stops at the create error before it writes anything. Neither
    // name is ever made a file, nor a temporary file put beside it.
    const bytes audio = pattern_bytes(1500000, 9);
    for (const char* device : {"NUL", "CON"}) {
        const bool opens = std::string(device) == "NUL";
        const struct {
            const char* label;
            std::vector<std::string> args;
            const char* shown;    // a line that shows the run went to its end
            const char* refusal;  // the create error of a device that cannot be opened
        } cases[] = {
            {"quarry -c", {"-c", device, "tree"}, "Adding \"big.bin\"", "ERROR: Unable to create LAB archive [CON].\n"},
            {"kalimba", {"song.imc", device}, "done!", "ERROR: Unable to create target .WAV file [CON].\n"},
            {"kalimba --to-imc", {"--to-imc", "in.wav", device}, "done!",
             "ERROR: Unable to create target .IMC file [CON].\n"},
        };
        for (const auto& c : cases) {
            const std::string label = std::string(c.label) + " " + device;
            temp_dir dir;
            fs::create_directory(dir / "tree");
            write_file(dir / "tree" / "big.bin", pattern_bytes(1500000, 8));
            write_file(dir / "song.imc", imus_file({imus_chunk("data", audio)}));
            write_file(dir / "in.wav", wav_of(audio));
            const bool quarry = std::string(c.label) == "quarry -c";
            run_result run = run_program(quarry ? quarry_program() : kalimba_program(), c.args, dir.path());
            if (opens) {
                EXPECT_EQ(run.exit_status, 0) << label << "\n" << run.output;
                EXPECT_NE(run.output.find(c.shown), std::string::npos) << label << "\n" << run.output;
            } else {
                EXPECT_EQ(run.exit_status, 1) << label << "\n" << run.output;
                EXPECT_NE(run.output.find(c.refusal), std::string::npos) << label << "\n" << run.output;
                EXPECT_EQ(run.output.find(c.shown), std::string::npos) << label << "\n" << run.output;
            }
            EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"in.wav", "song.imc", "tree"})) << label;
        }
    }
}
