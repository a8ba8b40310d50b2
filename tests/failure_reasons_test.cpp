// The line that follows the error line of a failed create, open or write
// and says why it failed, in both tools: the folder that is missing or is
// a file named by its path as given, a full disk, and the error line itself
// unchanged. The other tests expect these lines wherever their error lines
// come; this one holds the failures that users meet first.
#include "banners.h"
#include "bytes.h"
#include "fs.h"
#include "imus_builder.h"
#include "lab_builder.h"
#include "process.h"
#include "reason_lines.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

TEST(FailureReasons, EachFailedCreateOpenAndWriteSaysWhy)
{
    const struct {
        const char* what;
        bool quarry;
        std::vector<std::string> args;
        uint64_t file_size_limit;  // 0: none
        std::string output;        // after the banner
    } cases[] = {
        {"an archive created in a folder that does not exist", true, {"-c", "nodir/x.lab", "tree"}, 0,
         "ERROR: Unable to create LAB archive [nodir/x.lab].\n" + reason_missing_folder("nodir")},
        {"a WAV created two folders down, the second missing", false, {"song.imc", "sub/deeper/out.wav"}, 0,
         "ERROR: Unable to create target .WAV file [sub/deeper/out.wav].\n" + reason_missing_folder("sub/deeper")},
        {"an archive opened through a file", true, {"plain/x.lab", "out"}, 0,
         "ERROR: Unable to open LAB archive [plain/x.lab].\n" + reason_not_a_folder("plain")},
        {"a source opened in a folder that does not exist", false, {"nodir/song.imc"}, 0,
         "ERROR: The file \"nodir/song.imc\" does not exist.\n" + reason_missing_folder("nodir")},
        // The tree's file outgrows the limit only when the archive's last
        // bytes are written: the progress line has ended by then.
        {"an archive that the disk cannot take", true, {"-c", "new.lab", "tree"}, 8192,
         "Adding \"big.bin\".\nERROR: Unable to write LAB archive [new.lab]; no archive written.\n" +
             reason_file_size_limit()},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        fs::create_directories(dir / "tree");
        write_file(dir / "tree" / "big.bin", pattern_bytes(10000, 3));
        fs::create_directory(dir / "sub");
        write_file(dir / "plain", to_bytes("a file"));
        write_file(dir / "song.imc", imus_file({imus_chunk("data", to_bytes("audio!"))}));
        const std::vector<std::string> before = files_below(dir.path());
        run_result run = run_program(c.quarry ? quarry_program() : kalimba_program(), c.args, dir.path(), 0,
                                     c.file_size_limit);
        const std::string& banner =
            !c.quarry ? KALIMBA_BANNER : c.args[0] == "-c" ? QUARRY_PACK_BANNER : QUARRY_BANNER;
        EXPECT_EQ(run.output, banner + c.output) << c.what;
        EXPECT_EQ(run.exit_status, 1) << c.what;
        // Nothing was made, not even the folders that were missing.
        EXPECT_EQ(files_below(dir.path()), before) << c.what;
        EXPECT_FALSE(fs::exists(dir / "nodir")) << c.what;
        EXPECT_FALSE(fs::exists(dir / "sub" / "deeper")) << c.what;
    }
}
