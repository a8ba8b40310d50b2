// The console of both tools against hostile names and a broken standard
// output, with the built tools run as processes: names with control bytes
// are shown escaped on a terminal and carried raw when redirected, and a
// standard output that is closed, full or abandoned by its reader costs no
// byte of any file.
#include "banners.h"
#include "fs.h"
#include "imus_builder.h"
#include "lab_builder.h"
#include "process.h"
#include "reason_lines.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The information marker 0xFE as a UTF-8 terminal is given it.
const std::string MARKER_GLYPH = "\xE2\x96\xA0";

bytes wav_for(const bytes& audio, uint32_t declared)
{
    bytes out;
    put_text(out, "RIFF");
    put_le32(out, declared + 36);
    put_text(out, "WAVE");
    put_text(out, "fmt ");
    put_le32(out, 16);
    put_le16(out, 1);
    put_le16(out, 2);
    put_le32(out, 22050);
    put_le32(out, 88200);
    put_le16(out, 4);
    put_le16(out, 16);
    put_text(out, "data");
    put_le32(out, declared);
    put_bytes(out, audio);
    return out;
}

const bytes AUDIO = pattern_bytes(12, 5);
const bytes SONG = imus_file({imus_chunk("data", AUDIO)});

// Names that would drive a terminal: a title change ended by BEL, a screen
// clear, an 8-bit CSI in its UTF-8 form, and bytes a lenient UTF-8 decoder
// could take for controls (a stray 0x9B, an overlong ESC) beside DEL and
// well-formed UTF-8 that stays as it is.
const std::string TITLE = "\x1b]0;pwned\x07x";
const std::string CLEAR = "\x1b[2Jy";
const std::string CSI_UTF8 = "\xC2\x9B" "31mred";
const std::string STRAY = "\x9B\xC0\x9B\x7F\xC3\xA9\xE2\x82\xAC";

struct name_case {
    const char* label;
    bool kalimba;
    std::function<void(const temp_dir&)> prepare;
    std::vector<std::string> args;
    std::string redirected;   // after the banner, on a pipe
    std::string on_terminal;  // after the banner, on a pseudo-terminal
    int status;
    std::function<void(const temp_dir&)> check_files;
};

}  // namespace

TEST(ConsoleNames, ControlBytesAreEscapedOnATerminalAndCarriedRawWhenRedirected)
{
    if (tools_on_windows())
        GTEST_SKIP() << "under wine a pseudo-terminal gets wine's own console, which redraws the lines with "
                        "cursor-control sequences of its own";
    const bytes archive = build_lab({{TITLE, to_bytes("title")},
                                     {CSI_UTF8, to_bytes("csi")},
                                     {STRAY, to_bytes("stray")},
                                     {"../" + CLEAR, to_bytes("outside")},
                                     {"missing/" + CLEAR, to_bytes("no directory")}});
    const name_case cases[] = {
        {"quarry: entries extracted and refused", false,
         [&](const temp_dir& d) { write_file(d / "x.lab", archive); },
         {"x.lab", "out"},
         "Extracting \"" + TITLE + "\".\n" + "Extracting \"" + CSI_UTF8 + "\".\n" + "Extracting \"" + STRAY +
             "\".\n" + "ERROR: Entry \"../" + CLEAR + "\" would be written outside the target directory; skipped.\n" +
             "ERROR: Unable to create file \"out/missing/" + CLEAR + "\".\n" + reason_missing_folder_p_makes("out/missing"),
         "Extracting \"\\x1b]0;pwned\\x07x\".\n"
         "Extracting \"\\xc2\\x9b31mred\".\n"
         "Extracting \"\\x9b\\xc0\\x9b\\x7f\xC3\xA9\xE2\x82\xAC\".\n"
         "ERROR: Entry \"../\\x1b[2Jy\" would be written outside the target directory; skipped.\n"
         "ERROR: Unable to create file \"out/missing/\\x1b[2Jy\".\n" + reason_missing_folder_p_makes("out/missing"),
         1,
         [](const temp_dir& d) {
             // The files keep the names' bytes.
             EXPECT_EQ(read_file(d / "out" / TITLE), to_bytes("title"));
             EXPECT_EQ(read_file(d / "out" / CSI_UTF8), to_bytes("csi"));
             EXPECT_EQ(read_file(d / "out" / STRAY), to_bytes("stray"));
             EXPECT_EQ(list_dir(d / "out").size(), 3u);
         }},
        {"quarry: archive that cannot be opened", false, [](const temp_dir&) {}, {TITLE + ".lab"},
         "ERROR: Unable to open LAB archive [" + TITLE + ".lab].\n" + REASON_NO_SUCH_NAME,
         "ERROR: Unable to open LAB archive [\\x1b]0;pwned\\x07x.lab].\n" + REASON_NO_SUCH_NAME, 1,
         [](const temp_dir&) {}},
        {"kalimba: source and derived target", true,
         [](const temp_dir& d) { write_file(d / (TITLE + ".imc"), SONG); },
         {TITLE + ".imc"},
         "\xFE Converting \"" + TITLE + ".imc\" to \"" + TITLE + ".WAV\"..done!\n\n",
         MARKER_GLYPH + " Converting \"\\x1b]0;pwned\\x07x.imc\" to \"\\x1b]0;pwned\\x07x.WAV\"..done!\n\n", 0,
         [](const temp_dir& d) {
             EXPECT_EQ(read_file(d / (TITLE + ".WAV")), wav_for(AUDIO, 12));
             EXPECT_EQ(read_file(d / (TITLE + ".imc")), SONG);
         }},
        {"kalimba: target that cannot be created", true, [](const temp_dir& d) { write_file(d / "song.imc", SONG); },
         {"song.imc", "missing/" + CLEAR + ".wav", "-d"},
         "ERROR: Unable to create target .WAV file [missing/" + CLEAR + ".wav].\n" + reason_missing_folder("missing"),
         "ERROR: Unable to create target .WAV file [missing/\\x1b[2Jy.wav].\n" + reason_missing_folder("missing"), 1,
         [](const temp_dir& d) { EXPECT_EQ(read_file(d / "song.imc"), SONG); }},
        {"kalimba: missing source", true, [](const temp_dir&) {}, {CSI_UTF8 + CLEAR + ".imc"},
         "ERROR: The file \"" + CSI_UTF8 + CLEAR + ".imc\" does not exist.\n" + REASON_NO_SUCH_NAME,
         "ERROR: The file \"\\xc2\\x9b31mred\\x1b[2Jy.imc\" does not exist.\n" + REASON_NO_SUCH_NAME, 1,
         [](const temp_dir&) {}},
    };
    for (const auto& c : cases) {
        const std::string program = c.kalimba ? kalimba_program() : quarry_program();
        const std::string& banner = c.kalimba ? KALIMBA_BANNER : QUARRY_BANNER;

        temp_dir on_terminal;
        c.prepare(on_terminal);
        run_result shown = run_program_on_terminal(program, c.args, on_terminal.path());
        EXPECT_EQ(shown.output, banner + c.on_terminal) << c.label;
        EXPECT_EQ(shown.exit_status, c.status) << c.label;
        c.check_files(on_terminal);

        temp_dir redirected;
        c.prepare(redirected);
        run_result carried = run_program(program, c.args, redirected.path());
        EXPECT_EQ(carried.output, banner + c.redirected) << c.label;
        EXPECT_EQ(carried.exit_status, c.status) << c.label;
        c.check_files(redirected);
    }
}

namespace {

const broken_output BROKEN_OUTPUTS[] = {broken_output::closed, broken_output::all_closed,
                                        broken_output::reader_gone, broken_output::full_device};

const char* label(broken_output how)
{
    switch (how) {
    case broken_output::closed:
        return "standard output closed";
    case broken_output::all_closed:
        return "standard input, output and error closed";
    case broken_output::reader_gone:
        return "reader gone";
    case broken_output::full_device:
        return "/dev/full";
    }
    return "";
}

}  // namespace

TEST(BrokenConsole, QuarryStillExtractsEveryEntryExactly)
{
    // Long names make over 64 KiB of console text, so that it is written
    // while entries are: with descriptors 0 to 2 closed and nothing put in
    // their place, the archive would take descriptor 0 and the first output
    // file descriptor 1, and the text would land in it.
    std::vector<lab_fixture_entry> entries;
    for (uint32_t i = 0; i < 400; ++i)
        entries.push_back({std::string(200, 'n') + std::to_string(i), pattern_bytes(50 + i, i)});
    const bytes archive = build_lab(entries);
    for (broken_output how : BROKEN_OUTPUTS) {
        temp_dir dir;
        write_file(dir / "x.lab", archive);
        EXPECT_EQ(run_program_with_broken_output(quarry_program(), {"x.lab", "out"}, dir.path(), how), 0)
            << label(how);
        EXPECT_EQ(read_file(dir / "x.lab"), archive) << label(how);
        EXPECT_EQ(list_dir(dir / "out").size(), entries.size()) << label(how);
        for (const auto& entry : entries)
            ASSERT_EQ(read_file(dir / "out" / entry.name), entry.data) << label(how) << ": " << entry.name;
    }
}

TEST(BrokenConsole, KalimbaFinishesAndDeletesTheSourceOrKeepsItWhenTheAudioIsCutShort)
{
    const bytes audio = pattern_bytes(2500000, 3);
    const bytes whole = imus_file({imus_chunk("data", audio)});
    const bytes cut = imus_file({imus_chunk_declaring("data", 3000000, audio)});
    for (broken_output how : BROKEN_OUTPUTS) {
        {
            temp_dir dir;
            write_file(dir / "song.imc", whole);
            EXPECT_EQ(run_program_with_broken_output(kalimba_program(), {"song.imc", "-d"}, dir.path(), how), 0)
                << label(how);
            EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"song.WAV"}) << label(how);
            EXPECT_EQ(read_file(dir / "song.WAV"), wav_for(audio, 2500000)) << label(how);
        }
        {
            // The exit status still follows the lines the run printed; wine,
            // started with all three standard descriptors closed, takes them
            // for itself and hands back 0 whatever the program returned.
            temp_dir dir;
            write_file(dir / "song.imc", cut);
            const int status = run_program_with_broken_output(kalimba_program(), {"song.imc", "-d"}, dir.path(), how);
            if (!tools_on_windows() || how != broken_output::all_closed) {
                EXPECT_EQ(status, 1) << label(how);
            }
            EXPECT_EQ(read_file(dir / "song.imc"), cut) << label(how);
            EXPECT_EQ(read_file(dir / "song.WAV"), wav_for(audio, 2500000)) << label(how);
        }
    }
}

TEST(BrokenConsole, AFileThatIsStandardOutputIsNotCreatedOver)
{
    if (tools_on_windows())
        GTEST_SKIP() << "wine hands the program a standard output that Linux opened, outside wine's sharing "
                        "rules and with no file identity to compare; on Windows the system's sharing rule "
                        "refuses the create";
    // Created over, the file would be cut and then overwritten by the
    // console text at standard output's own offset, after -d had already
    // deleted the source. It is held open like the run's own files.
    {
        temp_dir dir;
        write_file(dir / "song.imc", SONG);
        std::vector<std::string> args = {"-c", "exec \"$@\" song.imc out.wav -d > out.wav", "sh"};
        for (const std::string& word : tool_command(kalimba_program()))
            args.push_back(word);
        run_result run = run_program("/bin/sh", args, dir.path());
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(read_file(dir / "out.wav"),
                  to_bytes(KALIMBA_BANNER + "ERROR: Unable to create target .WAV file [out.wav].\n" +
                           REASON_HELD_BY_RUN));
        EXPECT_EQ(read_file(dir / "song.imc"), SONG);
    }
    {
        temp_dir dir;
        write_file(dir / "x.lab", build_lab({{"a", to_bytes("first")}, {"log.txt", to_bytes("would cut the log")},
                                            {"b", to_bytes("last")}}));
        fs::create_directory(dir / "out");
        std::vector<std::string> args = {"-c", "exec \"$@\" x.lab out > out/log.txt", "sh"};
        for (const std::string& word : tool_command(quarry_program()))
            args.push_back(word);
        run_result run = run_program("/bin/sh", args, dir.path());
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(read_file(dir / "out" / "log.txt"),
                  to_bytes(QUARRY_BANNER + "Extracting \"a\".\nERROR: Unable to create file \"out" + tool_separator() +
                           "log.txt\".\n" + REASON_HELD_BY_RUN + "Extracting \"b\".\n"));
        EXPECT_EQ(read_file(dir / "out" / "a"), to_bytes("first"));
        EXPECT_EQ(read_file(dir / "out" / "b"), to_bytes("last"));
    }
}

TEST(BrokenConsole, DataThatDoesNotReachStandardOutputIsAFailure)
{
    // Where standard output carries the run's result (the listing, its
    // JSON, -O's entries, -c's WAV), losing it is an error line on standard
    // error and exit status 1, whether standard output is closed, full or
    // abandoned by its reader.
    const struct {
        const char* label;
        bool quarry;
        std::vector<std::string> args;
    } modes[] = {
        {"quarry -l", true, {"-l", "x.lab"}},
        {"quarry -l --json", true, {"-l", "--json", "x.lab"}},
        {"quarry -O", true, {"-O", "x.lab"}},
        {"kalimba -c", false, {"-c", "song.imc"}},
    };
    const std::string quarry_line = "ERROR: Unable to write file \"<standard output>\".\n";
    const std::string kalimba_line = "ERROR: Unable to write target .WAV file [<standard output>].\n";
    for (const auto& mode : modes) {
        for (broken_output how : {broken_output::closed, broken_output::reader_gone, broken_output::full_device}) {
            temp_dir dir;
            write_file(dir / "x.lab", build_lab({{"a.txt", to_bytes("some data")}}));
            write_file(dir / "song.imc", SONG);
            const std::string& program = mode.quarry ? quarry_program() : kalimba_program();
            EXPECT_EQ(run_program_with_broken_output(program, mode.args, dir.path(), how), 1)
                << mode.label << ", " << label(how);
        }
        // The line itself and its reason, with standard output closed and
        // full.
        const struct {
            const char* redirection;
            const std::string& reason;
        } redirections[] = {{">&-", REASON_OUTPUT_CLOSED}, {">/dev/full", REASON_NO_SPACE}};
        for (const auto& [redirection, reason] : redirections) {
            temp_dir dir;
            write_file(dir / "x.lab", build_lab({{"a.txt", to_bytes("some data")}}));
            write_file(dir / "song.imc", SONG);
            std::string script = "exec \"$@\"";
            for (const std::string& word : mode.args)
                script += " " + word;
            std::vector<std::string> args = {"-c", script + " " + redirection, "sh"};
            for (const std::string& word : tool_command(mode.quarry ? quarry_program() : kalimba_program()))
                args.push_back(word);
            run_result run = run_program("/bin/sh", args, dir.path());
            const std::string line = (mode.quarry ? quarry_line : kalimba_line) + reason;
            EXPECT_NE(run.error_output.find(line), std::string::npos)
                << mode.label << " " << redirection << "\n" << run.error_output;
            EXPECT_EQ(run.exit_status, 1) << mode.label << " " << redirection;
            EXPECT_TRUE(file_exists(dir / "song.imc")) << mode.label;
        }
    }
}
