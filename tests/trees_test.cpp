// quarry -p: an archive of a folder tree extracts into that tree, "\" and
// "/" both separating its folders, and packs back from it byte for byte;
// a folder that cannot be made costs its entry alone. Run as processes on
// real files, and under wine against the Windows build.
#include "banners.h"
#include "fs.h"
#include "lab_builder.h"
#include "process.h"
#include "reason_lines.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The tests name archives and folders relative to dir and look for the results below it, so the
// messages they compare hold short names such as "out" and never the path of the temporary folder.
run_result quarry(const temp_dir& dir, const std::vector<std::string>& args)
{
    return run_program(quarry_program(), args, dir.path());
}

// Every name below root, with each regular file's bytes, each link's
// target and "folder" for each folder.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    // A sorted map makes two snapshots comparable whatever order the file system lists its names
    // in.
    std::map<std::string, std::string> seen;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        // Names come out with "/" between folders on either platform, so one expected map serves
        // both. On Linux a "\" is an ordinary character of a name and stays, which keeps a flat
        // file apart from the same file in its folders.
        const std::string name = fs::relative(item.path(), root).generic_string();
        // Links are tested first because is_regular_file follows them: a link to a file would
        // otherwise be recorded as that file's bytes. The iterator does not descend into linked
        // folders, so a link is one item and nothing behind it is listed.
        if (item.is_symlink()) {
            seen[name] = "-> " + fs::read_symlink(item.path()).string();
        } else if (item.is_regular_file()) {
            const bytes content = read_file(item.path());
            seen[name] = std::string(content.begin(), content.end());
        } else {
            seen[name] = "folder";
        }
    }
    return seen;
}

// Seven levels of folders with blanks in their names, files at three of
// them, as "/" ways.
const std::map<std::string, std::string> TREE = {
    {"top file.txt", "at the top\n"},
    {"one a/two b/middle file.txt", "in the middle\n"},
    {"one a/two b/three c/four d/five e/six f/seven g/deep file.txt", "seven folders down\n"},
    {"one a/other/x.bin", std::string("\0\1\2\3", 4)},
};

void write_tree(const fs::path& root, const std::map<std::string, std::string>& tree, bool flat)
{
    for (const auto& [way, content] : tree) {
        std::string name = way;
        if (flat)
            std::replace(name.begin(), name.end(), '/', '\\');
        // For a way without folders, such as "top file.txt", the parent is root itself, so this
        // makes root as well. Folders that exist already are no error.
        fs::create_directories((root / name).parent_path());
        write_file(root / name, to_bytes(content));
    }
}

// Drops the folders from a snapshot by their marker, so that the rest compares directly with a map
// like TREE. A test file must therefore not hold exactly the text "folder", or it would be dropped
// too.
std::map<std::string, std::string> files_of(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (const auto& [name, content] : snapshot(root)) {
        if (content != "folder")
            files[name] = content;
    }
    return files;
}

TEST(Trees, ATreePacksExtractsWithPAndPacksBackByteForByte)
{
    temp_dir dir;
    write_tree(dir / "tree", TREE, false);
    ASSERT_EQ(quarry(dir, {"-q", "-c", "a.lab", "tree"}).exit_status, 0);
    // These bytes are the yardstick for each repack below.
    const bytes packed = read_file(dir / "a.lab");

    run_result extracted = quarry(dir, {"-q", "-p", "a.lab", "nested"});
    EXPECT_EQ(extracted.output, "");
    EXPECT_EQ(extracted.exit_status, 0);
    EXPECT_EQ(files_of(dir / "nested"), TREE);
    // The flat names of an extraction without -p, as Linux writes them.
    if (!tools_on_windows()) {
        ASSERT_EQ(quarry(dir, {"-q", "a.lab", "flat"}).exit_status, 0);
    }

    const struct {
        const char* label;
        const char* source;
    } sources[] = {{"the packed tree", "tree"}, {"the -p extraction", "nested"}, {"the flat extraction", "flat"}};
    for (const auto& s : sources) {
        if (tools_on_windows() && std::string(s.source) == "flat")
            continue;  // wine shows no file name that holds a "\"
        // Without this, an archive left by the pass before could pass for the result of a repack
        // that wrote nothing. On the first pass there is nothing to remove, which is no error.
        fs::remove(dir / "again.lab");
        run_result repacked = quarry(dir, {"-q", "-c", "again.lab", "--like", "a.lab", s.source});
        EXPECT_EQ(repacked.output, "") << s.label;
        EXPECT_EQ(repacked.exit_status, 0) << s.label;
        EXPECT_EQ(read_file(dir / "again.lab"), packed) << s.label;
    }

    // A tree that holds an entry's file both in its folders and under its
    // flat name: the same bytes are the entry's, different ones are refused.
    if (!tools_on_windows()) {
        const std::string middle = "one a/two b/middle file.txt";
        const std::string flat_middle = "one a\\two b\\middle file.txt";
        // On Linux the flat name is a single file directly in "nested", beside the folder "one a",
        // so the entry now has two files that could supply it.
        fs::copy_file(dir / "nested" / middle, dir / "nested" / flat_middle);
        fs::remove(dir / "again.lab");
        run_result both = quarry(dir, {"-q", "-c", "again.lab", "--like", "a.lab", "nested"});
        EXPECT_EQ(both.output, "");
        EXPECT_EQ(read_file(dir / "again.lab"), packed);
        // Only the flat copy changes, so the two files for the one entry now disagree.
        write_file(dir / "nested" / flat_middle, to_bytes("another middle\n"));
        fs::remove(dir / "again.lab");
        run_result differ = quarry(dir, {"-q", "-c", "again.lab", "--like", "a.lab", "nested"});
        EXPECT_EQ(differ.output, "ERROR: \"" + flat_middle + "\" and \"" + middle + "\" are both where entry \"" +
                                     flat_middle + "\" is extracted, and they differ; not packed.\n" +
                                     "ERROR: 1 file cannot be packed; no archive written.\n");
        EXPECT_EQ(differ.exit_status, 1);
        EXPECT_FALSE(fs::exists(dir / "again.lab"));
        // Takes the second candidate away, so that "nested" holds just the files of TREE again for
        // the next step.
        fs::remove(dir / "nested" / flat_middle);
    }

    // One file changed deep down: its entry alone is replaced.
    const std::string deep = "one a/two b/three c/four d/five e/six f/seven g/deep file.txt";
    write_file(dir / "nested" / deep, to_bytes("changed\n"));
    // Run without -q because the summary line is what is checked. TREE has 4 files: the 3
    // untouched ones count as unchanged and the deep one as replaced.
    run_result changed = quarry(dir, {"-c", "changed.lab", "--like", "a.lab", "nested"});
    EXPECT_NE(changed.output.find("3 entries unchanged, 1 replaced, 0 added"), std::string::npos) << changed.output;
    // Extracting into a new folder shows that the archive itself carries the change, independent
    // of the edited "nested".
    ASSERT_EQ(quarry(dir, {"-q", "-p", "changed.lab", "check"}).exit_status, 0);
    std::map<std::string, std::string> expected = TREE;
    expected[deep] = "changed\n";
    EXPECT_EQ(files_of(dir / "check"), expected);
}

TEST(Trees, BothSeparatorsMakeOneTreeAndPWorksWithKeepAndMembers)
{
    temp_dir dir;
    // The first entry separates with "\" and then "/", the second the other way round, yet both
    // must land in the one folder "music/big band".
    write_file(dir / "mixed.lab", build_lab({{"music\\big band/song.txt", to_bytes("one")},
                                             {"music/big band\\other.txt", to_bytes("two")},
                                             {"music\\solo.txt", to_bytes("three")}}));
    ASSERT_EQ(quarry(dir, {"-q", "-p", "mixed.lab", "out"}).exit_status, 0);
    EXPECT_EQ(files_of(dir / "out"), (std::map<std::string, std::string>{{"music/big band/other.txt", "two"},
                                                                          {"music/big band/song.txt", "one"},
                                                                          {"music/solo.txt", "three"}}));

    // -k keeps what stands; a member makes only its own folders; -x
    // leaves its entries and their folders out.
    write_file(dir / "out" / "music" / "solo.txt", to_bytes("kept"));
    run_result kept = quarry(dir, {"-p", "-k", "-q", "mixed.lab", "out", "*solo*"});
    EXPECT_EQ(kept.output, "");
    EXPECT_EQ(kept.exit_status, 0);
    EXPECT_EQ(read_file(dir / "out" / "music" / "solo.txt"), to_bytes("kept"));
    ASSERT_EQ(quarry(dir, {"-q", "-p", "-x", "*band*", "mixed.lab", "few"}).exit_status, 0);
    // Compares the full snapshot rather than files_of, so that an empty "music/big band" left
    // behind by the excluded entries would fail the test.
    EXPECT_EQ(snapshot(dir / "few"), (std::map<std::string, std::string>{{"music", "folder"},
                                                                           {"music/solo.txt", "three"}}));
}

TEST(Trees, AFolderThatCannotBeMadeCostsItsEntryAloneAndNothingOutside)
{
    const std::string sep = tool_separator();
    // This text and the next begin with the quote that closes the entry name opened in each case's
    // line.
    const std::string unsafe_line = "\" would be written outside the target directory; skipped.\n";
    const std::string refused_folder = "\" needs a folder whose name Windows refuses; skipped.\n";
    // Each case gives an entry name, what to plant beforehand and the exact error expected. The
    // planted link's "../outside" resolves from "out", and "up\..\..\outside\a.txt" goes into
    // "up", back to "out", up to the temporary folder and into "outside": both aim at the folder
    // that must stay untouched.
    const struct {
        const char* label;
        const char* name;
        std::function<void(const temp_dir&)> plant;
        std::string line;
    } cases[] = {
        {"a link at a folder's name", "link\\a.txt",
         [](const temp_dir& d) { fs::create_directory_symlink("../outside", d / "out" / "link"); },
         "ERROR: Entry \"link\\a.txt\" would be written through a link inside the target directory; skipped.\n"},
        {"a file where a folder must go", "file\\a.txt",
         [](const temp_dir& d) { write_file(d / "out" / "file", to_bytes("a file")); },
         "ERROR: Unable to create file \"out" + sep + "file" + sep + "a.txt\".\n" +
             reason_not_a_folder("out" + sep + "file")},
        {"a parent component", "up\\..\\..\\outside\\a.txt", [](const temp_dir&) {},
         "ERROR: Entry \"up\\..\\..\\outside\\a.txt" + unsafe_line},
        // Windows refuses these names already as files of its own.
        {"a device name as a folder", "aux\\CON\\a.txt", [](const temp_dir&) {},
         "ERROR: Entry \"aux\\CON\\a.txt" + (tools_on_windows() ? unsafe_line : refused_folder)},
        {"a folder that ends in a dot", "dot.\\a.txt", [](const temp_dir&) {},
         "ERROR: Entry \"dot.\\a.txt" + (tools_on_windows() ? unsafe_line : refused_folder)},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        fs::create_directories(dir / "outside");
        fs::create_directories(dir / "out");
        // The second entry is harmless and comes after the bad one, so its file shows that
        // extraction went on.
        write_file(dir / "x.lab", build_lab({{c.name, to_bytes("entry")}, {"after\\b.txt", to_bytes("after")}}));
        c.plant(dir);
        // Both snapshots are taken after planting, so the planted link or file is part of what
        // must still stand afterwards.
        const auto outside_before = snapshot(dir / "outside");
        auto target_expected = snapshot(dir / "out");
        target_expected["after"] = "folder";
        target_expected["after/b.txt"] = "after";

        run_result run = quarry(dir, {"-q", "-p", "x.lab", "out"});
        EXPECT_EQ(run.output, c.line) << c.label;
        EXPECT_EQ(run.exit_status, 1) << c.label;
        EXPECT_EQ(snapshot(dir / "outside"), outside_before) << c.label;
        // Folders count here, so one made for the refused entry, such as "up" or "aux", would show
        // as a difference.
        EXPECT_EQ(snapshot(dir / "out"), target_expected) << c.label;
    }
}

TEST(Trees, WithoutPAMissingFolderSaysThatPMakesIt)
{
    temp_dir dir;
    write_file(dir / "x.lab", build_lab({{"sub/a.txt", to_bytes("a")}, {"b.txt", to_bytes("b")}}));
    run_result run = quarry(dir, {"x.lab", "out"});
    const std::string sep = tool_separator();
    // The separator after "out" is the platform's, while the "/" inside the entry's name is
    // expected as stored, giving "out\sub/a.txt" on Windows.
    EXPECT_EQ(run.output, QUARRY_BANNER + "ERROR: Unable to create file \"out" + sep + "sub/a.txt\".\n" +
                              "  (the folder \"out" + sep + "sub\" does not exist; -p makes it)\n" +
                              "Extracting \"b.txt\".\n");
    EXPECT_EQ(run.exit_status, 1);
    // The target "out" did not exist before the run, so it is made even without -p; just the
    // folder below it is not.
    EXPECT_EQ(files_below(dir / "out"), std::vector<std::string>{"b.txt"});
}

}  // namespace
