// quarry --sha256 run as a process on real archives: its manifest is what
// sha256sum -c checks in the folder that an extraction of the same archive
// wrote, entry for entry, and it tells the errors that extraction tells.
#include "fs.h"
#include "lab_builder.h"
#include "process.h"
#include "quirky_archive.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The paths of a manifest's lines, unescaped as the checking tools read them.
std::vector<std::string> manifest_paths(const std::string& manifest)
{
    std::vector<std::string> paths;
    std::istringstream lines(manifest);
    for (std::string line; std::getline(lines, line);) {
        bool escaped = !line.empty() && line[0] == '\\';
        std::string path = line.substr((escaped ? 1 : 0) + 64 + 2);
        std::string plain;
        for (size_t i = 0; i < path.size(); ++i) {
            if (escaped && path[i] == '\\' && i + 1 < path.size()) {
                ++i;
                plain += path[i] == 'n' ? '\n' : path[i] == 'r' ? '\r' : path[i];
            } else {
                plain += path[i];
            }
        }
        paths.push_back(plain);
    }
    return paths;
}

}  // namespace

TEST(Sha256, TheManifestChecksTheExtractionOfEachFileThatStays)
{
    struct row {
        const char* label;
        bytes archive;
        std::vector<std::string> options;  // of the manifest and the extraction alike
        int status;                      // the manifest's, as extraction's
        std::vector<std::string> paths;  // the lines' paths, in table order
    };
    std::vector<row> rows = {
        // Refused entries have their error lines and no line; of two entries
        // of one name, the later one's file stays; the music entry is rebuilt.
        {"quirky", quirky_archive(), {}, 1, {"zebra.txt", "TUNE.IMC", "apple.txt", "empty.dat", "twice.txt"}},
        // With -p the paths are the tree's, "/" between folders on every
        // platform; "a\\b" and "a/b" are one file, the later entry's.
        {"tree", build_lab({{"sub\\x.txt", to_bytes("deep")}, {"a/b", to_bytes("1")}, {"a\\b", to_bytes("2")}}),
         {"-p"}, 0, {"sub/x.txt", "a/b"}},
    };
    // A name with a backslash is a plain file's name on Linux, written
    // escaped in the manifest.
    if (!tools_on_windows())
        rows.push_back({"backslash", build_lab({{"sub\\x.txt", to_bytes("deep")}, {"plain", to_bytes("p")}}), {}, 0,
                        {"sub\\x.txt", "plain"}});
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        temp_dir dir;
        write_file(dir / "a.lab", r.archive);
        std::vector<std::string> manifest_args = r.options, extraction_args = r.options;
        manifest_args.insert(manifest_args.end(), {"--sha256", "a.lab"});
        extraction_args.insert(extraction_args.end(), {"-q", "a.lab", "out"});
        run_result manifest = run_program(quarry_program(), manifest_args, dir.path());
        EXPECT_EQ(manifest.exit_status, r.status) << manifest.error_output;
        EXPECT_EQ(manifest_paths(manifest.output), r.paths);
        write_file(dir / "a.sha256", to_bytes(manifest.output));

        run_result extraction = run_program(quarry_program(), extraction_args, dir.path());
        EXPECT_EQ(extraction.exit_status, r.status);
        // The manifest's error lines are extraction's.
        EXPECT_EQ(manifest.error_output, extraction.error_output + extraction.output);
        run_result check = run_program("/usr/bin/sha256sum", {"-c", "../a.sha256"}, dir / "out");
        EXPECT_EQ(check.exit_status, 0) << check.output << check.error_output;
        EXPECT_EQ(std::count(check.output.begin(), check.output.end(), '\n'), std::ptrdiff_t(r.paths.size()));
    }
}

TEST(Sha256, AManifestOfMembersHoldsTheirLinesAlone)
{
    temp_dir dir;
    write_file(dir / "a.lab", build_lab({{"a.txt", to_bytes("a")}, {"b.bin", to_bytes("b")}, {"c.txt", to_bytes("c")}}));
    run_result members = run_program(quarry_program(), {"--sha256", "a.lab", "*.txt"}, dir.path());
    EXPECT_EQ(members.exit_status, 0);
    EXPECT_EQ(manifest_paths(members.output), (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(members.error_output, "");
}
