// The exit status of whole runs of both tools follows the grade of the work
// that the run's walk returns: 0 when everything was done, 1 when an entry
// or a conversion failed or the run could not go on, 2 for the usage text.
#include "fs.h"
#include "imus_builder.h"
#include "lab_builder.h"
#include "process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(ExitStatus, FollowsTheGradeOfTheRun)
{
    const bytes song = imus_file({imus_chunk("data", to_bytes("audio!"))});
    const struct {
        const char* what;
        bool quarry;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"every entry extracted", true, {"good.lab", "out"}, 0},
        {"one entry refused, the rest extracted", true, {"mixed.lab", "out"}, 1},
        {"an archive that cannot be opened", true, {"none.lab", "out"}, 1},
        {"no LAB archive", true, {"song.imc", "out"}, 1},
        {"an existing file kept with -k", true, {"-k", "good.lab", "kept"}, 0},
        {"a test of a good archive", true, {"-t", "good.lab"}, 0},
        {"a listing with an entry extraction refuses", true, {"-l", "mixed.lab"}, 1},
        {"an include that takes no entry", true, {"-i", "nothing*", "good.lab", "out"}, 1},
        {"quarry's usage text", true, {}, 2},
        {"a conversion", false, {"song.imc", "song.wav"}, 0},
        {"a source that does not exist", false, {"none.imc", "none.wav"}, 1},
        {"many, one of them failing", false, {"-m", "song.imc", "none.imc"}, 1},
        {"kalimba's usage text", false, {}, 2},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir / "good.lab", build_lab({{"a.txt", to_bytes("a")}, {"b.txt", to_bytes("b")}}));
        write_file(dir / "mixed.lab", build_lab({{"../outside", to_bytes("x")}, {"fine.txt", to_bytes("ok")}}));
        write_file(dir / "song.imc", song);
        std::filesystem::create_directory(dir / "kept");
        write_file(dir / "kept" / "a.txt", to_bytes("old"));
        run_result r = run_program(c.quarry ? quarry_program() : kalimba_program(), c.args, dir.path());
        EXPECT_EQ(r.exit_status, c.status) << c.what << "\n" << r.output;
    }
}
