// MCMP containers written from music files: the container read back through
// the parse (block table, codec kinds), rebuilt by quarry as a process,
// which gives the file's bytes outside the audio exactly and the audio as
// the blocks decode; block layouts given; files that are stored as they are.
#include "banners.h"
#include "byte_order.h"
#include "byte_sink.h"
#include "fs.h"
#include "imus_builder.h"
#include "lab.h"
#include "lab_builder.h"
#include "mcmp.h"
#include "mcmp_write.h"
#include "pcm.h"
#include "process.h"
#include "tools.h"
#include "vima_encode.h"
#include "vima_encoder.h"
#include "vima_reference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bytes pcm_of(uint32_t frames, int channels)
{
    return pcm_bytes(vima_synthetic_tune(frames, channels));
}

// A music file: MAP with its format record, the data chunk, and what
// follows it.
bytes music_file(uint32_t bits, uint32_t channels, const bytes& audio, const bytes& after = {})
{
    bytes file = imus_file({imus_map({imus_frmt(bits, 22050, channels)}), imus_chunk("DATA", audio)});
    put_bytes(file, after);
    return file;
}

struct written {
    mcmp_write_result result;
    mcmp_music music;
    bytes container;
};

written write_container(const temp_dir& dir, const bytes& file, const mcmp_write_settings& settings)
{
    write_file(dir / "song.imc", file);
    const std::string path = (dir / "song.imc").string();
    scoped_file source = open_for_reading(path.c_str());
    written out{mcmp_write_result::done, {}, {}};
    EXPECT_TRUE(mcmp_music_of(source.get(), out.music));
    work_buffer memory;
    byte_sink sink = sink_to_memory(memory);
    vima_encode_pool pool;
    out.result = mcmp_write_music(source.get(), out.music, settings, pool, sink);
    out.container.assign(memory.data(), memory.data() + sink_written(sink));
    return out;
}

// The container as the parse reads it, from an archive that holds it.
void parse_container(const temp_dir&, const bytes& container, mcmp_entry& parsed)
{
    const bytes archive_bytes = build_lab({{"song.imc", container}});
    lab_archive archive;
    ASSERT_EQ(lab_open_memory(archive_bytes.data(), archive_bytes.size(), archive), lab_archive_refusal::none);
    const lab_entry entry = lab_entry_at(archive, 0);
    byte_source source = lab_entry_source(archive, entry);
    ASSERT_TRUE(mcmp_is_container(source_bytes(source), static_cast<uint32_t>(source_held(source)), entry.size));
    mcmp_parse_entry(source, entry.size, parsed);
    ASSERT_EQ(parsed.refusal, mcmp_refusal::none);
}

// The audio as the reference decoder makes it of the container's VIMA
// blocks, which follow the stored first block.
bytes reference_audio(const bytes& container, const mcmp_entry& parsed)
{
    bytes audio;
    const mcmp_block* blocks = mcmp_blocks(parsed);
    size_t at = parsed.header_size;
    for (uint16_t k = 0; k < parsed.block_count; ++k) {
        if (parsed.kinds[blocks[k].codec_index] == CODEC_VIMA) {
            bytes out(blocks[k].decompressed_size);
            vima_reference_channel state[2] = {};
            vima_reference_decode_block(out.data(), container.data() + at, blocks[k].decompressed_size,
                                        blocks[k].compressed_size, state);
            put_bytes(audio, out);
        }
        at += blocks[k].compressed_size;
    }
    return audio;
}

const mcmp_write_settings DEFAULT_SETTINGS = {VIMA_ENCODE_DEFAULT, 0, nullptr, 0, nullptr, 0, 0, 0};

}  // namespace

TEST(McmpWrite, MusicBecomesStoredHeadVimaBlocksAndStoredTailThatQuarryRebuilds)
{
    struct music_case {
        int channels;
        uint32_t frames;
        bytes after;   // bytes behind the data chunk
        bool part_frame;
    };
    const music_case cases[] = {
        {2, 10000, {}, false},
        {1, 7000, to_bytes("TAIL chunk after the audio"), false},
        {2, 4096, {}, true},   // whole blocks, then one odd byte of audio
    };
    for (const music_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.frames) + " frames");
        temp_dir dir;
        bytes audio = pcm_of(c.frames, c.channels);
        if (c.part_frame)
            audio.push_back(0x5A);
        const bytes file = music_file(16, static_cast<uint32_t>(c.channels), audio, c.after);
        const written w = write_container(dir, file, DEFAULT_SETTINGS);
        ASSERT_EQ(w.result, mcmp_write_result::done);

        mcmp_entry parsed;
        parse_container(dir, w.container, parsed);
        const uint32_t frame = 2 * static_cast<uint32_t>(c.channels);
        const uint32_t audio_size = c.frames * frame;
        const uint32_t vima_count = (audio_size + MCMP_VIMA_BLOCK_SIZE - 1) / MCMP_VIMA_BLOCK_SIZE;
        const uint32_t tail = static_cast<uint32_t>(c.after.size()) + (c.part_frame ? 1 : 0);
        ASSERT_EQ(parsed.block_count, 1 + vima_count + (tail != 0 ? 1 : 0));
        const mcmp_block* blocks = mcmp_blocks(parsed);
        EXPECT_EQ(blocks[0].codec_index, 0);
        EXPECT_EQ(blocks[0].decompressed_size, w.music.audio_offset);
        EXPECT_EQ(blocks[0].compressed_size, w.music.audio_offset);
        for (uint32_t k = 1; k <= vima_count; ++k) {
            EXPECT_EQ(blocks[k].codec_index, 1);
            EXPECT_EQ(blocks[k].decompressed_size,
                      k < vima_count ? MCMP_VIMA_BLOCK_SIZE : audio_size - (vima_count - 1) * MCMP_VIMA_BLOCK_SIZE);
        }
        if (tail != 0) {
            EXPECT_EQ(blocks[vima_count + 1].codec_index, 0);
            EXPECT_EQ(blocks[vima_count + 1].decompressed_size, tail);
        }
        EXPECT_EQ(parsed.kinds[0], CODEC_RAW);
        EXPECT_EQ(parsed.kinds[1], CODEC_VIMA);
        EXPECT_EQ(parsed.codec_names.count, 2u);
        EXPECT_STREQ(parsed.codec_names.names[0], "");
        EXPECT_STREQ(parsed.codec_names.names[1], "VIMA");
        EXPECT_EQ(parsed.claimed, file.size());

        // quarry rebuilds it: the head and tail as they were, the audio as
        // the blocks decode, close to the input.
        write_file(dir / "x.lab", build_lab({{"song.imc", w.container}}));
        const run_result run = run_program(quarry_program(), {"x.lab", "out"}, dir.path());
        EXPECT_EQ(run.exit_status, 0) << run.output;
        const bytes rebuilt = read_file(dir / "out" / "song.imc");
        ASSERT_EQ(rebuilt.size(), file.size());
        const size_t audio_at = w.music.audio_offset;
        EXPECT_EQ(bytes(rebuilt.begin(), rebuilt.begin() + audio_at), bytes(file.begin(), file.begin() + audio_at));
        EXPECT_EQ(bytes(rebuilt.begin() + audio_at + audio_size, rebuilt.end()),
                  bytes(file.begin() + audio_at + audio_size, file.end()));
        const bytes rebuilt_audio(rebuilt.begin() + audio_at, rebuilt.begin() + audio_at + audio_size);
        EXPECT_EQ(rebuilt_audio, reference_audio(w.container, parsed));
        EXPECT_GT(pcm_snr_db(bytes(audio.begin(), audio.begin() + audio_size), rebuilt_audio), 40.0);
    }
}

// An older container's block sizes: taken down to whole frames, cut at the
// audio's end, the last one repeated past the list.
TEST(McmpWrite, GivenBlockSizesAreFollowed)
{
    temp_dir dir;
    const bytes file = music_file(16, 2, pcm_of(5000, 2));   // 20000 bytes of audio
    const uint32_t sizes[] = {4096, 1002, 6000};
    const written w = write_container(dir, file, {9, 2, sizes, 3, nullptr, 0, 0, 0});
    ASSERT_EQ(w.result, mcmp_write_result::done);
    mcmp_entry parsed;
    parse_container(dir, w.container, parsed);
    const uint32_t expected[] = {4096, 1000, 6000, 6000, 2904};
    ASSERT_EQ(parsed.block_count, 1 + 5);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(mcmp_blocks(parsed)[k + 1].decompressed_size, expected[k]) << k;

    // More blocks than the container's 16-bit count: refused.
    const uint32_t one_frame = 4;
    const bytes long_file = music_file(16, 2, pcm_of(MCMP_MAX_BLOCKS, 2));
    EXPECT_EQ(write_container(dir, long_file, {1, 0, &one_frame, 1, nullptr, 0, 0, 0}).result,
              mcmp_write_result::too_large);
}

// Only 16-bit music of one or two channels is encoded; a file without a
// format record is 16-bit stereo.
TEST(McmpWrite, WhichFilesAreMusicToEncode)
{
    struct file_case {
        const char* what;
        bytes file;
        bool music;
    };
    const bytes audio = pcm_of(100, 2);
    const file_case cases[] = {
        {"16-bit mono", music_file(16, 1, audio), true},
        {"no format record", imus_file({imus_chunk("data", audio)}), true},
        {"8-bit", music_file(8, 2, audio), false},
        {"three channels", music_file(16, 3, audio), false},
        {"no data chunk", imus_file({imus_map({imus_frmt(16, 22050, 2)})}), false},
        {"not music", to_bytes("RIFF....WAVEfmt "), false},
    };
    temp_dir dir;
    for (const file_case& c : cases) {
        write_file(dir / "f", c.file);
        const std::string path = (dir / "f").string();
        scoped_file source = open_for_reading(path.c_str());
        mcmp_music music{};
        EXPECT_EQ(mcmp_music_of(source.get(), music), c.music) << c.what;
    }
}

// A new container in an old one's layout: its VIMA blocks' sizes and its
// codec-name table, whose stored and VIMA names stand where they stood.
TEST(McmpWrite, ContainerLikeAnOlderOne)
{
    temp_dir dir;
    const bytes old_audio = pcm_of(3000, 2);   // 12000 bytes
    const bytes file = music_file(16, 2, old_audio);
    const uint32_t old_sizes[] = {5000, 7000};
    const bytes old_names = {'V', 'I', 'M', 'A', 0, 'R', 'A', 'W', 0};   // VIMA at 0, another codec at 1
    const written old = write_container(dir, file, {5, 0, old_sizes, 2, reinterpret_cast<const char*>(old_names.data()),
                                                    static_cast<uint16_t>(old_names.size()), 1, 0});
    ASSERT_EQ(old.result, mcmp_write_result::done);
    mcmp_entry old_parsed;
    parse_container(dir, old.container, old_parsed);

    mcmp_write_settings settings = DEFAULT_SETTINGS;
    std::vector<uint32_t> sizes(old_parsed.block_count);
    ASSERT_TRUE(mcmp_like_layout(old_parsed, sizes.data(), settings));
    const bytes changed = music_file(16, 2, pcm_of(4000, 2));   // 16000 bytes
    const written w = write_container(dir, changed, settings);
    ASSERT_EQ(w.result, mcmp_write_result::done);
    mcmp_entry parsed;
    parse_container(dir, w.container, parsed);
    ASSERT_EQ(parsed.block_count, 1 + 3);
    const mcmp_block* blocks = mcmp_blocks(parsed);
    EXPECT_EQ(blocks[0].codec_index, 1);
    const uint32_t expected[] = {5000, 7000, 4000};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(blocks[k + 1].codec_index, 0);
        EXPECT_EQ(blocks[k + 1].decompressed_size, expected[k]);
    }
    EXPECT_EQ(parsed.names_size, old_names.size());
    EXPECT_EQ(bytes(parsed.name_table, parsed.name_table + parsed.names_size), old_names);
    EXPECT_EQ(reference_audio(w.container, parsed).size(), 16000u);
}
