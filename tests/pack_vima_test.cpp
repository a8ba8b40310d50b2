// quarry -c --vima: music files packed as MCMP containers of VIMA blocks,
// every other file as it is; the same archive on any number of threads;
// with --like, a changed music entry in the old container's block layout
// and an unchanged one kept as the old bytes; the options' refusals. Run as
// a process on real files.
#include "banners.h"
#include "byte_sink.h"
#include "byte_source.h"
#include "fs.h"
#include "imus_builder.h"
#include "lab.h"
#include "lab_builder.h"
#include "mcmp.h"
#include "mcmp_builder.h"
#include "mcmp_write.h"
#include "pcm.h"
#include "process.h"
#include "tools.h"
#include "vima_encode.h"
#include "vima_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string& BANNER = QUARRY_PACK_BANNER;

// The directory goes along as the third argument so that relative names such as "a.lab" or "d" in
// the arguments mean the same files the tests reach through dir / "a.lab".
run_result quarry(const temp_dir& dir, const std::vector<std::string>& args)
{
    return run_program(quarry_program(), args, dir.path());
}

// A file below the test's directory, its directories made first.
void put_file(const std::filesystem::path& path, const bytes& content)
{
    // The tests write into folders such as "d" and "src" that do not exist yet. Creating a
    // directory that is already there is no error, so several files can go into one folder.
    std::filesystem::create_directories(path.parent_path());
    write_file(path, content);
}

// Samples are 16-bit, so a frame takes 2 bytes per channel: song(9000, 2) holds 36000 bytes of
// audio and song(5000, 1) holds 10000. The audio is the last thing in the file, after the map, and
// the size sums in the tests depend on that.
bytes song(uint32_t frames, int channels)
{
    return imus_file({imus_map({imus_frmt(16, 22050, static_cast<uint32_t>(channels))}),
                      imus_chunk("DATA", pcm_bytes(vima_synthetic_tune(frames, channels)))});
}

// The parsed block table of the archive's entry of that name.
struct parsed_entry {
    // While this is false the three vectors below stay empty, so check it before indexing them.
    bool mcmp = false;
    std::vector<uint32_t> sizes;   // decoded sizes, every block
    std::vector<uint8_t> codecs;   // codec index, every block
    bytes names;                   // the codec-name table
};

// Goes through the archive by index and copies out what the block table says, so the result stays
// valid after the archive bytes read here are gone. A name the archive lacks and an entry that is
// no container both come back with mcmp false.
parsed_entry parse_entry(const temp_dir& dir, const std::string& archive_name, const std::string& name)
{
    const bytes archive_bytes = read_file(dir / archive_name);
    lab_archive archive;
    EXPECT_EQ(lab_open_memory(archive_bytes.data(), archive_bytes.size(), archive), lab_archive_refusal::none);
    parsed_entry out;
    for (uint32_t i = 0; i < archive.header.entry_count; ++i) {
        const lab_entry entry = lab_entry_at(archive, i);
        // The null test has to come first, since comparing a std::string with a null pointer is
        // undefined.
        if (entry.name == nullptr || name != entry.name)
            continue;
        byte_source source = lab_entry_source(archive, entry);
        // Decided from the bytes the source already holds and the entry's size, before any
        // parsing. A plain file therefore returns early instead of failing the refusal check
        // below.
        out.mcmp = mcmp_is_container(source_bytes(source), static_cast<uint32_t>(source_held(source)), entry.size);
        if (!out.mcmp)
            return out;
        mcmp_entry parsed;
        mcmp_parse_entry(source, entry.size, parsed);
        EXPECT_EQ(parsed.refusal, mcmp_refusal::none);
        for (uint16_t k = 0; k < parsed.block_count; ++k) {
            out.sizes.push_back(mcmp_blocks(parsed)[k].decompressed_size);
            out.codecs.push_back(mcmp_blocks(parsed)[k].codec_index);
        }
        out.names.assign(parsed.name_table, parsed.name_table + parsed.names_size);
    }
    return out;
}

// The bytes of the archive's entry of that name, read from its table.
bytes entry_bytes(const bytes& archive, const std::string& name)
{
    const uint32_t count = peek_le32(archive, 8);
    const uint32_t names_at = 16 + 16 * count;
    for (uint32_t i = 0; i < count; ++i) {
        const char* at = reinterpret_cast<const char*>(archive.data()) + names_at + peek_le32(archive, 16 + 16 * i);
        if (name == at)
            return bytes(archive.begin() + peek_le32(archive, 20 + 16 * i),
                         archive.begin() + peek_le32(archive, 20 + 16 * i) + peek_le32(archive, 24 + 16 * i));
    }
    return bytes();
}

}  // namespace

TEST(PackVima, MusicBecomesVimaEveryOtherFileStaysAndExtractionGivesItBack)
{
    temp_dir dir;
    const bytes stereo = song(9000, 2), mono = song(5000, 1);
    const bytes eight_bit = imus_file({imus_map({imus_frmt(8, 22050, 1)}), imus_chunk("DATA", bytes(3000, 0x80))});
    put_file(dir / "d" / "stereo.IMC", stereo);
    put_file(dir / "d" / "mono.imu", mono);
    put_file(dir / "d" / "eight.IMC", eight_bit);
    put_file(dir / "d" / "notes.txt", to_bytes("not music"));

    run_result run = quarry(dir, {"-c", "a.lab", "--vima", "d"});
    ASSERT_EQ(run.exit_status, 0) << run.output;
    // Each music file is encoded as its entry is written; the 8-bit one is
    // said to be stored as it is.
    EXPECT_EQ(run.output, BANNER + "WARNING: \"eight.IMC\" is music of 8 bits per sample, and VIMA encodes 16; "
                                   "stored as it is.\n"
                                   "Adding \"eight.IMC\".\nEncoding \"mono.imu\" as VIMA\nAdding \"mono.imu\".\n"
                                   "Adding \"notes.txt\".\nEncoding \"stereo.IMC\" as VIMA\nAdding \"stereo.IMC\".\n");
    EXPECT_TRUE(parse_entry(dir, "a.lab", "stereo.IMC").mcmp);
    EXPECT_TRUE(parse_entry(dir, "a.lab", "mono.imu").mcmp);
    EXPECT_FALSE(parse_entry(dir, "a.lab", "eight.IMC").mcmp);
    EXPECT_FALSE(parse_entry(dir, "a.lab", "notes.txt").mcmp);
    const parsed_entry encoded = parse_entry(dir, "a.lab", "stereo.IMC");
    EXPECT_EQ(encoded.names, (bytes{0, 'V', 'I', 'M', 'A', 0}));
    EXPECT_EQ(encoded.sizes[1], MCMP_VIMA_BLOCK_SIZE);

    // The listing tells the encoded entries by their kind.
    run = quarry(dir, {"-l", "a.lab"});
    EXPECT_NE(run.output.find("MCMP, 6 blocks"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("MCMP, 3 blocks"), std::string::npos) << run.output;

    ASSERT_EQ(quarry(dir, {"a.lab", "out"}).exit_status, 0);
    EXPECT_EQ(read_file(dir / "out" / "notes.txt"), to_bytes("not music"));
    EXPECT_EQ(read_file(dir / "out" / "eight.IMC"), eight_bit);
    for (const auto& [name, original] : {std::pair{"stereo.IMC", stereo}, std::pair{"mono.imu", mono}}) {
        const bytes rebuilt = read_file(dir / "out" / name);
        ASSERT_EQ(rebuilt.size(), original.size()) << name;
        const size_t audio_at = original.size() - (original == stereo ? 9000 * 4 : 5000 * 2);
        EXPECT_EQ(bytes(rebuilt.begin(), rebuilt.begin() + audio_at),
                  bytes(original.begin(), original.begin() + audio_at));
        EXPECT_GT(pcm_snr_db(bytes(original.begin() + audio_at, original.end()),
                             bytes(rebuilt.begin() + audio_at, rebuilt.end())),
                  40.0)
            << name;
    }

    // Any number of threads, any level given: the same archive for the same
    // level, and --vima alone is level 5.
    ASSERT_EQ(quarry(dir, {"-c", "one.lab", "--vima=5", "-j", "1", "d"}).exit_status, 0);
    ASSERT_EQ(quarry(dir, {"-c", "many.lab", "-j", "7", "--vima=5", "d"}).exit_status, 0);
    EXPECT_EQ(read_file(dir / "one.lab"), read_file(dir / "a.lab"));
    EXPECT_EQ(read_file(dir / "many.lab"), read_file(dir / "a.lab"));
    ASSERT_EQ(quarry(dir, {"-c", "fast.lab", "--vima=1", "d"}).exit_status, 0);
    EXPECT_NE(read_file(dir / "fast.lab"), read_file(dir / "a.lab"));

    // Standard output takes the tables first: each container is measured
    // before the archive, and the bytes are the same.
    run = quarry(dir, {"-c", "-", "--vima", "d"});
    ASSERT_EQ(run.exit_status, 0) << run.error_output;
    EXPECT_EQ(to_bytes(run.output), read_file(dir / "a.lab"));
}

// --like OLD --vima: a changed music entry that was MCMP in OLD takes OLD's
// VIMA block sizes and codec-name table; an unchanged one keeps OLD's bytes.
TEST(PackVima, LikeAnOldArchiveChangedMusicTakesItsBlockLayout)
{
    temp_dir dir;
    // The old archive: its music in blocks of 4096 decoded bytes, with a
    // codec-name table of its own ("VIMA" first, the stored codec second).
    put_file(dir / "src" / "song.IMC", song(6000, 2));
    put_file(dir / "src" / "other.IMC", song(3000, 1));
    {
        const bytes names = {'V', 'I', 'M', 'A', 0, 'R', 'A', 'W', 0};
        const uint32_t sizes[] = {4096};
        std::vector<lab_fixture_entry> entries;
        for (const char* name : {"other.IMC", "song.IMC"}) {
            const std::string path = (dir / "src" / name).string();
            scoped_file file = open_for_reading(path.c_str());
            mcmp_music music{};
            ASSERT_TRUE(mcmp_music_of(file.get(), music));
            work_buffer memory;
            byte_sink sink = sink_to_memory(memory);
            vima_encode_pool pool;
            ASSERT_EQ(mcmp_write_music(file.get(), music,
                                       {5, 1, sizes, 1, reinterpret_cast<const char*>(names.data()),
                                        static_cast<uint16_t>(names.size()), 1, 0},
                                       pool, sink),
                      mcmp_write_result::done);
            entries.push_back({name, bytes(memory.data(), memory.data() + sink_written(sink))});
        }
        write_file(dir / "old.lab", build_lab(entries));
    }
    ASSERT_EQ(quarry(dir, {"old.lab", "d"}).exit_status, 0);
    // The modder's new track, longer than the old one.
    write_file(dir / "d" / "song.IMC", song(7000, 2));

    const run_result run = quarry(dir, {"-c", "new.lab", "--like", "old.lab", "--vima", "d"});
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(run.output, BANNER + "Encoding \"song.IMC\" as VIMA\nReplacing \"song.IMC\".\n"
                                   "1 entry unchanged, 1 replaced, 0 added, 0 kept as stored without a file.\n");
    const parsed_entry old_song = parse_entry(dir, "old.lab", "song.IMC");
    const parsed_entry new_song = parse_entry(dir, "new.lab", "song.IMC");
    EXPECT_EQ(new_song.names, old_song.names);
    ASSERT_EQ(new_song.sizes.size(), 1 + (7000 * 4 + 4095) / 4096);
    EXPECT_EQ(new_song.codecs[0], 1);
    for (size_t k = 1; k < new_song.sizes.size(); ++k) {
        EXPECT_EQ(new_song.codecs[k], 0) << k;
        EXPECT_EQ(new_song.sizes[k], k + 1 < new_song.sizes.size() ? 4096u : 7000u * 4 % 4096) << k;
    }

    // The unchanged entry is OLD's bytes; extracting gives the new track.
    const bytes old_archive = read_file(dir / "old.lab"), new_archive = read_file(dir / "new.lab");
    EXPECT_EQ(entry_bytes(new_archive, "other.IMC"), entry_bytes(old_archive, "other.IMC"));
    ASSERT_EQ(quarry(dir, {"new.lab", "again"}).exit_status, 0);
    EXPECT_EQ(read_file(dir / "again" / "song.IMC").size(), song(7000, 2).size());
}

// --like keeps each entry's kind: a changed music entry that was MCMP in
// OLD is encoded again without --vima, at the default level, or at the
// level --vima gives; one that was stored stays stored.
TEST(PackVima, LikeKeepsEachChangedEntrysKind)
{
    temp_dir dir;
    put_file(dir / "src" / "song.IMC", song(6000, 2));
    put_file(dir / "src" / "eight.IMC", song(3000, 1));
    put_file(dir / "src" / "notes.txt", to_bytes("notes"));
    ASSERT_EQ(quarry(dir, {"-c", "old.lab", "--vima", "src"}).exit_status, 0);
    ASSERT_EQ(quarry(dir, {"-c", "plain.lab", "src"}).exit_status, 0);
    // The modder's files: a longer song, an 8-bit track for a 16-bit one
    // (which VIMA cannot take), and new notes.
    put_file(dir / "src" / "song.IMC", song(7000, 2));
    put_file(dir / "src" / "eight.IMC",
             imus_file({imus_map({imus_frmt(8, 22050, 1)}), imus_chunk("DATA", bytes(3000, 0x80))}));
    put_file(dir / "src" / "notes.txt", to_bytes("new notes"));

    const struct {
        std::vector<std::string> like;   // a repack like OLD
        std::vector<std::string> fresh;  // a fresh pack that encodes song.IMC alike
    } cases[] = {
        {{"-c", "new.lab", "--like", "old.lab", "src"}, {"-c", "fresh.lab", "--vima", "src"}},
        {{"-c", "new.lab", "--like", "old.lab", "--vima=1", "src"}, {"-c", "fresh.lab", "--vima=1", "src"}},
    };
    for (const auto& c : cases) {
        const run_result run = quarry(dir, c.like);
        ASSERT_EQ(run.exit_status, 0) << run.output;
        EXPECT_EQ(run.output, BANNER + "WARNING: \"eight.IMC\" is music of 8 bits per sample, and VIMA encodes 16; "
                                       "stored as it is.\n"
                                       "Replacing \"eight.IMC\".\nReplacing \"notes.txt\".\n"
                                       "Encoding \"song.IMC\" as VIMA\nReplacing \"song.IMC\".\n"
                                       "0 entries unchanged, 3 replaced, 0 added, 0 kept as stored without a file.\n");
        ASSERT_EQ(quarry(dir, c.fresh).exit_status, 0);
        const bytes written = read_file(dir / "new.lab");
        EXPECT_EQ(entry_bytes(written, "song.IMC"), entry_bytes(read_file(dir / "fresh.lab"), "song.IMC")) << c.like.size();
        EXPECT_EQ(entry_bytes(written, "eight.IMC"), read_file(dir / "src" / "eight.IMC"));
        EXPECT_EQ(entry_bytes(written, "notes.txt"), read_file(dir / "src" / "notes.txt"));
    }
    // Like an archive that stored its music, the music stays stored.
    const run_result run = quarry(dir, {"-q", "-c", "new.lab", "--like", "plain.lab", "src"});
    EXPECT_EQ(run.output, "");
    EXPECT_FALSE(parse_entry(dir, "new.lab", "song.IMC").mcmp);
    EXPECT_EQ(entry_bytes(read_file(dir / "new.lab"), "song.IMC"), read_file(dir / "src" / "song.IMC"));
}

// An old container whose VIMA blocks hold a frame or less cannot take a
// longer track in 65535 blocks: the track is encoded in the layout of its
// own, and a line says so.
TEST(PackVima, LikeFallsBackToTheOwnLayoutWhereTheOldOneCannotHoldTheTrack)
{
    const bytes one_frame = song(1, 2);
    const bytes head(one_frame.begin(), one_frame.end() - 4);
    for (const uint32_t block_size : {0u, 1u, 4u}) {
        temp_dir dir;
        std::vector<mcmp_fixture_block> blocks(3, {1, block_size, MCMP_FIXTURE_TINY_STEREO_BLOCK});
        blocks.insert(blocks.begin(), {0, static_cast<uint32_t>(head.size()), head});
        write_file(dir / "old.lab", build_lab({{"song.IMC", build_mcmp(blocks, raw_and_vima_codecs())}}));
        put_file(dir / "d" / "song.IMC", song(70000, 2));

        const run_result run = quarry(dir, {"-c", "new.lab", "--like", "old.lab", "--vima", "d"});
        ASSERT_EQ(run.exit_status, 0) << run.output;
        EXPECT_EQ(run.output, BANNER + "WARNING: \"song.IMC\" holds more audio than the block layout of its entry in "
                                       "LAB archive [old.lab] can; encoded in blocks of 8192 bytes.\n"
                                       "Encoding \"song.IMC\" as VIMA\nReplacing \"song.IMC\".\n"
                                       "0 entries unchanged, 1 replaced, 0 added, 0 kept as stored without a file.\n")
            << block_size;
        const parsed_entry written = parse_entry(dir, "new.lab", "song.IMC");
        ASSERT_EQ(written.sizes.size(), 1 + (70000 * 4 + 8191) / 8192) << block_size;
        EXPECT_EQ(written.sizes[1], 8192u);
        ASSERT_EQ(quarry(dir, {"new.lab", "out"}).exit_status, 0);
        EXPECT_EQ(read_file(dir / "out" / "song.IMC").size(), song(70000, 2).size());
    }
}

// The warnings: a pack that is written as asked, but most likely not as
// meant. -q keeps them, and the exit status stays 0.
TEST(PackVima, WarningsSayWhatIsStoredAsItIsOrAddedAndQuietKeepsThem)
{
    temp_dir dir;
    put_file(dir / "d" / "eight.IMC", imus_file({imus_map({imus_frmt(8, 22050, 1)}), imus_chunk("DATA", bytes(300, 1))}));
    put_file(dir / "d" / "three.IMC",
             imus_file({imus_map({imus_frmt(16, 22050, 3)}), imus_chunk("DATA", bytes(600, 1))}));
    put_file(dir / "d" / "nodata.IMC", imus_file({imus_map({imus_frmt(16, 22050, 2)})}));
    put_file(dir / "d" / "song.IMC", song(3000, 2));
    run_result run = quarry(dir, {"-q", "-c", "old.lab", "--vima", "d"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, "WARNING: \"eight.IMC\" is music of 8 bits per sample, and VIMA encodes 16; stored as it is.\n"
                          "WARNING: \"nodata.IMC\" is music without a data chunk, which VIMA cannot encode; stored as "
                          "it is.\n"
                          "WARNING: \"three.IMC\" is music of 3 channels, and VIMA encodes 1 or 2; stored as it is.\n");

    // The mod made as the README shows it: the music extracted, converted
    // to WAV files beside it, and the tree packed like the old archive.
    ASSERT_EQ(quarry(dir, {"old.lab", "x"}).exit_status, 0);
    put_file(dir / "x" / "song.wav", to_bytes("RIFF"));
    put_file(dir / "x" / "extra.txt", to_bytes("extra"));
    run = quarry(dir, {"-q", "-c", "new.lab", "--like", "old.lab", "x"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, "WARNING: \"extra.txt\" is no entry of LAB archive [old.lab]; added as a new entry (--no-new "
                          "refuses such files).\n"
                          "WARNING: \"song.wav\" is no entry of LAB archive [old.lab]; added as a new entry (--no-new "
                          "refuses such files, -x \"*.wav\" leaves out the WAV files).\n");
    run = quarry(dir, {"-q", "-c", "new.lab", "--like", "old.lab", "-x", "*.wav", "-x", "*.txt", "x"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(read_file(dir / "new.lab"), read_file(dir / "old.lab"));
}

// Memory follows the audio: a music file of 1000 bytes of audio and a
// sparse tail of 200 MB is packed under a 64 MB address space, its tail
// copied a chunk at a time and its container written as it is encoded.
TEST(PackVima, ALongTailIsPackedFromBoundedMemory)
{
    if (built_with_sanitizer_shadow())
        GTEST_SKIP() << "an address-space limit does not go with the sanitizer's shadow memory";
    if (tools_on_windows())
        GTEST_SKIP() << "an address-space limit (RLIMIT_AS) would bind wine itself, not the Windows program";
    const uint64_t tail = 200u << 20;
    temp_dir dir;
    const bytes music = song(250, 2);
    put_file(dir / "d" / "long.IMC", music);
    std::filesystem::resize_file(dir / "d" / "long.IMC", music.size() + tail);
    const run_result run = run_program(quarry_program(), {"-q", "-c", "a.lab", "--vima", "-j", "2", "d"},
                                       dir.path(), size_t{64} << 20);
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    const parsed_entry written = parse_entry(dir, "a.lab", "long.IMC");
    ASSERT_TRUE(written.mcmp);
    EXPECT_EQ(written.sizes.back(), tail);
}

TEST(PackVima, OptionsThatDoNotFitGetTheUsage)
{
    const std::string usage = "usage: QUARRY [options] labfile [targetdir] [member...]\n"
                              "       QUARRY -l|-t|-O|--sha256 [options] labfile [member...]\n"
                              "       QUARRY -c archive [options] directory [member...]\n"
                              "QUARRY -h lists the options.\n";
    const struct {
        std::vector<std::string> args;
        std::string why;
    } cases[] = {
        {{"--vima", "x.lab"}, "ERROR: Option --vima encodes the music that -c packs: it needs -c.\n"},
        {{"-c", "a.lab", "-j", "2", "d"},
         "ERROR: Option -j sets the threads that --vima encodes on: it needs --vima.\n"},
        {{"-c", "a.lab", "--vima=0", "d"}, "ERROR: Option --vima takes a level from 1 to 9, as --vima=5.\n"},
        {{"-c", "a.lab", "--vima=10", "d"}, "ERROR: Option --vima takes a level from 1 to 9, as --vima=5.\n"},
        {{"-c", "a.lab", "--vima=", "d"}, "ERROR: Option --vima takes a level from 1 to 9, as --vima=5.\n"},
        {{"-c", "a.lab", "--vima", "-j", "0", "d"}, "ERROR: Option -j takes a number of threads from 1 to 1024.\n"},
        {{"-c", "a.lab", "--vima", "-j1025", "d"}, "ERROR: Option -j takes a number of threads from 1 to 1024.\n"},
        {{"-c", "a.lab", "--vima", "-j", "x", "d"}, "ERROR: Option -j takes a number of threads from 1 to 1024.\n"},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        const run_result run = quarry(dir, c.args);
        // The banner of packing where -c is given.
        const std::string& banner = c.args[0] == "-c" ? BANNER : QUARRY_BANNER;
        EXPECT_EQ(run.output, banner + c.why + usage) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(run.exit_status, 2);
    }
    EXPECT_TRUE(list_dir(dir.path()).empty());
}
