// quarry's options, run as a process on real archives: help, version and
// usage, "--", entry selection, kept files and quiet runs. Standard output
// and standard error are compared byte for byte.
#include "banners.h"
#include "fs.h"
#include "lab_builder.h"
#include "process.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string& BANNER = QUARRY_BANNER;
const std::string USAGE = "usage: QUARRY labfile [targetdir]\n";

run_result quarry(const temp_dir& dir, const std::vector<std::string>& args)
{
    return run_program(quarry_program(), args, dir.path());
}

std::string extracting(const std::string& name)
{
    return "Extracting \"" + name + "\".\n";
}

// Every file below dir as a relative path with "/", sorted.
std::vector<std::string> files_below(const fs::path& dir)
{
    std::vector<std::string> names;
    if (!fs::exists(dir))
        return names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_directory())
            names.push_back(fs::relative(entry.path(), dir).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(QuarryOptions, HelpAndVersionAnswerAndUnfitCommandLinesGetTheUsage)
{
    temp_dir dir;
    write_file(dir / "x.lab", build_lab({{"a.txt", to_bytes("a")}}));

    // Every option of the help text, one line each.
    const std::vector<std::string> option_lines = {
        "  -h, --help ", "  -V, --version ", "  -l, --list ", "      --json ", "  -t, --test ",
        "  -i, --include GLOB ", "  -x, --exclude GLOB ", "  -O, --to-stdout ", "  -k, --keep-existing ",
        "  -q, --quiet ", "  -- ",
    };
    for (const char* help : {"-h", "--help"}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{help}, std::vector<std::string>{"-q", help, "-z", "x.lab"}}) {
            run_result r = quarry(dir, args);
            EXPECT_EQ(r.exit_status, 0) << help;
            EXPECT_EQ(r.output.substr(0, BANNER.size() + 44),
                      BANNER + "usage: QUARRY [options] labfile [targetdir]\n")
                << help;
            for (const std::string& line : option_lines)
                EXPECT_NE(r.output.find("\n" + line), std::string::npos) << help << ": " << line;
            EXPECT_EQ(r.error_output, "");
        }
    }
    for (const char* version : {"-V", "--version"}) {
        run_result r = quarry(dir, {version, "x.lab"});
        EXPECT_EQ(r.output, "quarry 1.1\n");
        EXPECT_EQ(r.exit_status, 0);
    }

    // Each of these gets the banner and the usage line, exit status 2, and
    // writes nothing.
    const std::vector<std::vector<std::string>> unfit = {
        {"-z", "x.lab"},          {"--bogus", "x.lab"},         {"-kz", "x.lab"},
        {"-i"},                   {"x.lab", "-i"},              {"-l"},
        {"--"},                   {"--json", "x.lab"},          {"-l", "-t", "x.lab"},
        {"-t", "-O", "x.lab"},    {"-l", "-O", "x.lab"},        {"--list=yes", "x.lab"},
        {"--LIST", "x.lab"},      {"-k", "x.lab", "out", "a.txt"}, {"--", "x.lab", "out", "a.txt"},
        {"-z", "-h"},
    };
    for (const auto& args : unfit) {
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        run_result r = quarry(dir, args);
        if (args == std::vector<std::string>{"x.lab", "-i"}) {
            // The second operand is the target directory, whatever it reads.
            EXPECT_EQ(r.output, BANNER + "Extracting \"a.txt\".\n") << shown;
            EXPECT_EQ(read_file(dir / "-i" / "a.txt"), to_bytes("a"));
            fs::remove_all(dir / "-i");
            continue;
        }
        // With -O every message goes to standard error, the usage text too.
        const bool to_stdout = std::find(args.begin(), args.end(), "-O") != args.end();
        EXPECT_EQ(to_stdout ? r.error_output : r.output, BANNER + USAGE) << shown;
        EXPECT_EQ(to_stdout ? r.output : r.error_output, "") << shown;
        EXPECT_EQ(r.exit_status, 2) << shown;
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"x.lab"}) << shown;
    }
}

TEST(QuarryOptions, DoubleDashLetsAnArchiveNameBeginWithADash)
{
    temp_dir dir;
    write_file(dir / "-x.lab", build_lab({{"a.txt", to_bytes("a")}}));
    run_result r = quarry(dir, {"--", "-x.lab", "-out"});
    EXPECT_EQ(r.output, BANNER + extracting("a.txt"));
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(read_file(dir / "-out" / "a.txt"), to_bytes("a"));
}

TEST(QuarryOptions, IncludeAndExcludeChooseEntriesByStoredName)
{
    // An entry without a name and one whose name fits no path can match no
    // include, so they are left out silently once there is one.
    bytes archive = build_lab({{"a.txt", to_bytes("a")},
                               {"B.TXT", to_bytes("b")},
                               {"c.imc", to_bytes("c")},
                               {"sub/d.imc", to_bytes("d")},
                               {"nameless", to_bytes("e")},
                               {std::string(300, 'n'), to_bytes("f")}});
    patch_le32(archive, lab_name_offset_field(4), 0xFFFFFF);
    const std::string no_name = "ERROR: Entry 5 of LAB archive [x.lab] has no name inside the name table.\n";
    const std::string too_long =
        "ERROR: Output path for entry \"" + std::string(259, 'n') + "...\" is longer than 259 characters; skipped.\n";
    auto no_match = [](const std::string& pattern) {
        return "ERROR: No entry matches \"" + pattern + "\" in LAB archive [x.lab].\n";
    };
    const struct {
        std::vector<std::string> options;
        std::string output;  // after the banner
        std::vector<std::string> files;
    } cases[] = {
        {{},
         extracting("a.txt") + extracting("B.TXT") + extracting("c.imc") + extracting("sub/d.imc") + no_name +
             too_long,
         {"B.TXT", "a.txt", "c.imc", "sub/d.imc"}},
        {{"-i", "*.txt"}, extracting("a.txt") + extracting("B.TXT"), {"B.TXT", "a.txt"}},
        {{"-x", "*.IMC"}, extracting("a.txt") + extracting("B.TXT") + no_name + too_long, {"B.TXT", "a.txt"}},
        {{"--include=SUB\\*"}, extracting("sub/d.imc"), {"sub/d.imc"}},
        {{"-i", "?.txt", "--include", "[c-d].*"}, extracting("a.txt") + extracting("B.TXT") + extracting("c.imc"),
         {"B.TXT", "a.txt", "c.imc"}},
        {{"-i", "*", "-x", "[ab].*", "--exclude=*n*"}, extracting("c.imc") + extracting("sub/d.imc"),
         {"c.imc", "sub/d.imc"}},
        {{"-i", "zzz", "-i", "a.txt", "-i", "A.TXT"}, extracting("a.txt") + no_match("zzz"), {"a.txt"}},
        {{"-i", "c.imc", "-x", "c.*"}, no_match("c.imc"), {}},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "x.lab", archive);
        fs::create_directories(dir / "out" / "sub");
        std::vector<std::string> args = c.options;
        args.push_back("x.lab");
        args.push_back("out");
        run_result r = quarry(dir, args);
        std::string shown;
        for (const auto& a : c.options)
            shown += a + " ";
        EXPECT_EQ(r.output, BANNER + c.output) << shown;
        const bool errors = c.output.find("ERROR: ") != std::string::npos;
        EXPECT_EQ(r.exit_status, errors ? 1 : 0) << shown;
        EXPECT_EQ(files_below(dir / "out"), c.files) << shown;
        for (const std::string& file : c.files)
            EXPECT_EQ(read_file(dir / "out" / file).size(), 1u) << file;
    }
}

TEST(QuarryOptions, KeepExistingLeavesEveryExistingFileWhole)
{
    const std::string t = "out" + tool_separator();
    const bytes archive =
        build_lab({{"old.txt", to_bytes("new")}, {"new.txt", to_bytes("fresh")}, {"new.txt", to_bytes("again")}});
    const struct {
        std::vector<std::string> options;
        std::string output;
    } cases[] = {
        {{"-k"}, "Keeping \"" + t + "old.txt\": the file exists.\n" + extracting("new.txt") + "Keeping \"" + t +
                     "new.txt\": the file exists.\n"},
        {{"--keep-existing", "-q"}, ""},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "x.lab", archive);
        fs::create_directory(dir / "out");
        write_file(dir / "out" / "old.txt", to_bytes("old content"));
        std::vector<std::string> args = c.options;
        args.push_back("x.lab");
        args.push_back("out");
        run_result r = quarry(dir, args);
        const std::string banner = c.output.empty() ? "" : BANNER;
        EXPECT_EQ(r.output, banner + c.output);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(read_file(dir / "out" / "old.txt"), to_bytes("old content"));
        // The first of two same-named entries is the one written.
        EXPECT_EQ(read_file(dir / "out" / "new.txt"), to_bytes("fresh"));
    }
}

TEST(QuarryOptions, KeepExistingTakesALinkToNothingForAFile)
{
    if (tools_on_windows())
        GTEST_SKIP() << "symbolic links are not followed the same way by wine's file calls";
    temp_dir dir;
    write_file(dir / "x.lab", build_lab({{"link.txt", to_bytes("data")}}));
    fs::create_directory(dir / "out");
    fs::create_symlink(dir / "elsewhere.txt", dir / "out" / "link.txt");
    run_result r = quarry(dir, {"-k", "x.lab", "out"});
    EXPECT_EQ(r.output, BANNER + "Keeping \"out/link.txt\": the file exists.\n");
    EXPECT_FALSE(file_exists(dir / "elsewhere.txt"));
}

TEST(QuarryOptions, QuietPrintsOnlyTheErrorLines)
{
    const struct {
        const char* label;
        bytes archive;
        std::string output;
        int status;
    } cases[] = {
        {"good archive", build_lab({{"a.txt", pattern_bytes(2000001)}}), "", 0},
        {"a hostile name", build_lab({{"../a.txt", to_bytes("a")}, {"b.txt", to_bytes("b")}}),
         "ERROR: Entry \"../a.txt\" would be written outside the target directory; skipped.\n", 1},
        {"not an archive", to_bytes("nothing"), "ERROR: File \"x.lab\" is not a valid LAB archive.\n", 1},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "x.lab", c.archive);
        run_result r = quarry(dir, {"-q", "x.lab", "out"});
        EXPECT_EQ(r.output, c.output) << c.label;
        EXPECT_EQ(r.error_output, "") << c.label;
        EXPECT_EQ(r.exit_status, c.status) << c.label;
    }
}
