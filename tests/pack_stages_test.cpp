// quarry -c --like with an old archive that changes while the pack reads
// from it. The pack tells the test when its walk is done and when the last
// byte of the new archive is written, and the test changes the old archive
// right there, so the moment is the test's own and no race decides it.
// Every change fails the run; the old archive stays as the test left it
// and the target keeps the bytes that stood there.
#include "console.h"
#include "fs.h"
#include "lab_builder.h"
#include "pack.h"

#include <gtest/gtest.h>

#include <string>

namespace fs = std::filesystem;

namespace {

// A change of the old archive at one stage of the pack.
struct old_change {
    const char* what;
    pack_stage stage;
    void (*make)(const fs::path& old);  // nullptr: the old archive stays as it is
};

struct stage_hook {
    const old_change& change;
    fs::path old;
    bool made;
};

void change_at_stage(pack_stage stage, void* context)
{
    auto& hook = *static_cast<stage_hook*>(context);
    if (stage != hook.change.stage || hook.change.make == nullptr)
        return;
    hook.change.make(hook.old);
    hook.made = true;
}

void cut_short(const fs::path& old)
{
    fs::resize_file(old, 100);
}

void grow(const fs::path& old)
{
    fs::resize_file(old, fs::file_size(old) + 1);
}

// The same size, other bytes: its write time moves on, as a write in a
// later tick of the file system's clock moves it.
void rewrite(const fs::path& old)
{
    const auto written = fs::last_write_time(old);
    bytes content = read_file(old);
    for (uint8_t& byte : content)
        byte ^= 0x5A;
    write_file(old, content);
    fs::last_write_time(old, written + std::chrono::hours(1));
}

TEST(PackStages, AnOldArchiveThatChangesDuringTheRunFailsItAndEveryFileStaysAsItWas)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows holds the --like archive open without sharing: nothing else can change it during the run";
#endif
    console_init();
    const bytes old = build_lab({{"a.txt", pattern_bytes(3000, 1)}, {"b.txt", pattern_bytes(5000, 2)}});
    const bytes standing = to_bytes("the archive that stood at the name");
    const old_change changes[] = {
        {"cut short before any entry is compared", pack_stage::walked, cut_short},
        {"grown before any entry is compared", pack_stage::walked, grow},
        {"cut short once the new archive is written", pack_stage::written, cut_short},
        {"rewritten once the new archive is written", pack_stage::written, rewrite},
        {"unchanged", pack_stage::written, nullptr},
    };
    for (const old_change& change : changes) {
        temp_dir dir;
        write_file(dir / "old.lab", old);
        write_file(dir / "new.lab", standing);
        fs::create_directories(dir / "tree");
        write_file(dir / "tree" / "a.txt", pattern_bytes(3000, 1));
        write_file(dir / "tree" / "b.txt", pattern_bytes(5000, 3));
        const std::string archive = (dir / "new.lab").string();
        const std::string like = (dir / "old.lab").string();
        const std::string directory = (dir / "tree").string();
        stage_hook hook{change, dir / "old.lab", false};
        pack_request request{archive.c_str(), directory.c_str(), like.c_str(), false, false, 0, 1};
        request.at_stage = change_at_stage;
        request.stage_context = &hook;
        entry_selection every_file{};

        testing::internal::CaptureStdout();
        const step_result result = pack_archive(request, every_file);
        console_flush();
        const std::string output = testing::internal::GetCapturedStdout();
        // The next run's directories are others at the same paths.
        platform_release_directories();

        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"new.lab", "old.lab", "tree"})) << change.what;
        if (change.make == nullptr) {
            EXPECT_EQ(result, step_result::done);
            EXPECT_EQ(read_file(dir / "new.lab"),
                      build_lab({{"a.txt", pattern_bytes(3000, 1)}, {"b.txt", pattern_bytes(5000, 3)}}));
            continue;
        }
        EXPECT_TRUE(hook.made) << change.what;
        EXPECT_EQ(result, step_result::run_over) << change.what;
        EXPECT_NE(output.find("ERROR: LAB archive [" + like + "] changed while it was packed from; no archive written.\n"),
                  std::string::npos)
            << change.what << ":\n"
            << output;
        EXPECT_EQ(read_file(dir / "new.lab"), standing) << change.what;
    }
}

}  // namespace
