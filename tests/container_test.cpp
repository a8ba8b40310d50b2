// The MCMP container in process: block lists rebuilt by the block loop
// against the bytes the container's rules give, with what the report says
// of them. Each list is rebuilt from an archive in memory into memory, and
// from the same archive in a real file through the extractor's window into
// a file through its gather, and both must give the same. Two entries
// rebuilt on two threads at once give what one after the other gives.
#include "byte_sink.h"
#include "byte_source.h"
#include "fs.h"
#include "lab.h"
#include "lab_builder.h"
#include "mcmp.h"
#include "mcmp_builder.h"
#include "vima_encoder.h"
#include "vima_reference.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const bytes& VIMA_BLOCK = MCMP_FIXTURE_VIMA_BLOCK;
const bytes& VIMA_SAMPLES = MCMP_FIXTURE_VIMA_SAMPLES;

const bytes& TINY_STEREO_BLOCK = MCMP_FIXTURE_TINY_STEREO_BLOCK;

bytes concat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& part : parts)
        put_bytes(out, part);
    return out;
}

// A block decoded by the plain transcription into a zero-filled buffer.
bytes reference_decode(const bytes& block, uint32_t decompressed_size)
{
    return vima_reference_decode(block, decompressed_size);
}

// What one rebuild gave.
struct rebuilt {
    mcmp_refusal refusal;
    bytes output;
    mcmp_report report;
    uint32_t notes;
};

uint32_t notes_seen = 0;

void count_note()
{
    ++notes_seen;
}

// Entry 0 of an open archive, parsed and rebuilt: into memory when output
// is nullptr, else through the extractor's window and gather into output.
rebuilt rebuild_first_entry(const lab_archive& archive, platform_file* output)
{
    lab_entry entry = lab_entry_at(archive, 0);
    byte_source source = lab_entry_source(archive, entry);
    mcmp_entry parsed;
    mcmp_parse_entry(source, entry.size, parsed);
    rebuilt result{parsed.refusal, {}, {}, 0};
    if (parsed.refusal != mcmp_refusal::none)
        return result;
    mcmp_scratch scratch;
    work_buffer memory;
    byte_sink sink = sink_to_memory(memory);
    if (output != nullptr) {
        EXPECT_TRUE(mcmp_ready_scratch(parsed, source, scratch));
        sink = sink_to_file(output, scratch.gather.data(), scratch.gather_size);
    }
    notes_seen = 0;
    result.report = mcmp_extract_entry(parsed, source, sink, count_note);
    result.notes = notes_seen;
    if (output == nullptr)
        result.output.assign(memory.data(), memory.data() + sink_written(sink));
    return result;
}

rebuilt rebuild_in_memory(const bytes& archive_bytes)
{
    lab_archive archive;
    EXPECT_EQ(lab_open_memory(archive_bytes.data(), archive_bytes.size(), archive), lab_archive_refusal::none);
    return rebuild_first_entry(archive, nullptr);
}

// The same from a file into a file, as the extractor reads and writes them.
rebuilt rebuild_through_files(const bytes& archive_bytes)
{
    temp_dir dir;
    write_file(dir / "x.lab", archive_bytes);
    lab_archive archive;
    EXPECT_EQ(lab_open_archive((dir / "x.lab").string().c_str(), archive), lab_archive_refusal::none);
    rebuilt result;
    {
        scoped_file output = create_for_writing((dir / "out").string().c_str());
        result = rebuild_first_entry(archive, output.get());
        EXPECT_TRUE(output.close());
    }
    if (result.refusal == mcmp_refusal::none)
        result.output = read_file(dir / "out");
    return result;
}

struct container_case {
    const char* what;
    std::vector<mcmp_fixture_block> blocks;
    bytes codecs;
    bytes expected;
    uint64_t missing = 0;
    uint32_t unlisted = 0;
};

// The container in an archive with a neighbour entry behind it, whose bytes
// must never leak into it; cut bytes are taken off the archive's end.
bytes archive_of(const container_case& c, size_t cut = 0)
{
    bytes archive = build_lab({{"m", build_mcmp(c.blocks, c.codecs)}, {"neighbour", to_bytes("NEIGHBOUR!")}});
    if (cut != 0) {
        archive = build_lab({{"m", build_mcmp(c.blocks, c.codecs)}});
        archive.resize(archive.size() - cut);
    }
    return archive;
}

void expect_rebuilds(const container_case& c, const bytes& archive)
{
    for (bool files : {false, true}) {
        const std::string how = std::string(c.what) + (files ? ", through files" : ", in memory");
        rebuilt r = files ? rebuild_through_files(archive) : rebuild_in_memory(archive);
        ASSERT_EQ(r.refusal, mcmp_refusal::none) << how;
        EXPECT_EQ(r.output, c.expected) << how;
        EXPECT_EQ(r.notes, c.blocks.size()) << how;
        EXPECT_EQ(r.report.bytes_missing, c.missing) << how;
        EXPECT_EQ(r.report.unlisted_codecs, c.unlisted) << how;
        EXPECT_FALSE(r.report.out_of_memory) << how;
        EXPECT_FALSE(r.report.write_failed) << how;
    }
}

}  // namespace

TEST(Container, BlockListsRebuildToTheirRulesBytes)
{
    const bytes codecs = raw_and_vima_codecs();
    const container_case cases[] = {
        {"every rule, in table order", mcmp_every_rule_blocks(), codecs, mcmp_every_rule_output()},
        {"no blocks", {}, {}, {}},
        {"consecutive VIMA blocks, paired after the first",
         {{1, 8, VIMA_BLOCK}, {1, 9, VIMA_BLOCK}, {1, 10, VIMA_BLOCK}, {1, 7, VIMA_BLOCK}, {0, 1, to_bytes("r")}},
         codecs,
         concat({reference_decode(VIMA_BLOCK, 8), reference_decode(VIMA_BLOCK, 9), reference_decode(VIMA_BLOCK, 10),
                 reference_decode(VIMA_BLOCK, 7), to_bytes("r")})},
        {"only the exact name VIMA is decoded",
         {{0, 8, VIMA_BLOCK}, {1, 8, VIMA_BLOCK}, {2, 8, VIMA_BLOCK}},
         to_bytes(std::string("vima\0VIMAX\0VIMA\0", 16)),
         concat({VIMA_BLOCK, bytes(1), VIMA_BLOCK, bytes(1), VIMA_SAMPLES})},
        {"unlisted: a last name without its NUL", {{1, 8, VIMA_BLOCK}}, to_bytes(std::string("\0VIMA", 5)),
         concat({VIMA_BLOCK, bytes(1)}), 0, 1},
        {"unlisted: an index past the names", {{2, 8, VIMA_BLOCK}, {0, 1, to_bytes("z")}}, codecs,
         concat({VIMA_BLOCK, bytes(1), to_bytes("z")}), 0, 1},
        {"the 100th of 100 empty names is listed", {{99, 8, VIMA_BLOCK}}, bytes(100, 0),
         concat({VIMA_BLOCK, bytes(1)})},
        {"names past the 100 listed", {{120, 8, VIMA_BLOCK}}, bytes(150, 0), concat({VIMA_BLOCK, bytes(1)}), 0, 1},
        {"the 101st name, VIMA, is past the 100 listed", {{100, 8, VIMA_BLOCK}},
         concat({bytes(100, 0), to_bytes(std::string("VIMA\0", 5))}), concat({VIMA_BLOCK, bytes(1)}), 0, 1},
        {"a codec-name table of exactly 500 bytes", {{0, 8, VIMA_BLOCK}},
         concat({to_bytes(std::string("VIMA\0", 5)), bytes(495, 0)}), reference_decode(VIMA_BLOCK, 8)},
        // The second block claims 10 stored bytes; only 3 belong to the entry.
        {"stored bytes past the block data read as zero", {{0, 2, to_bytes("ab")}, {0, 10, to_bytes("cde"), 10}},
         bytes(1, 0), concat({to_bytes("abcde"), bytes(7)}), 7},
    };
    for (const container_case& c : cases)
        expect_rebuilds(c, archive_of(c));
}

TEST(Container, AnArchiveEndingInsideAnEntryGivesZerosAndCountsThem)
{
    // Cut inside the VIMA block: its header and first stream byte remain.
    // With only 4A of the stream left: 7, 2, then zero codes repeat 2.
    container_case c{"cut inside a VIMA block",
                     {{0, 4, to_bytes("head")}, {1, 8, VIMA_BLOCK}, {0, 5, to_bytes("tail!")}},
                     raw_and_vima_codecs(),
                     concat({to_bytes("head"), make_bytes({0x07, 0x00, 0x02, 0x00, 0x02, 0x00, 0x02, 0x00}), bytes(5)}),
                     8};
    expect_rebuilds(c, archive_of(c, 5 + 3));

    // Cut inside the second block record, whose compressed size then reads
    // as zero: 4 bytes of it and the 2 of the names size are missing, and
    // the first block's one stored byte. No codec is listed.
    container_case tables{"cut inside the block table",
                          {{0, 1, to_bytes("a")}, {0, 1, to_bytes("b")}},
                          {},
                          bytes(2),
                          4 + 2 + 1,
                          2};
    expect_rebuilds(tables, archive_of(tables, 2 + 2 + 4));
}

// Blocks of every shape around the 1 MB read window and write gather, as in
// the extractor's own files: small VIMA blocks (in pairs, with part frames
// and empty outputs), raw blocks cut or padded, a raw block larger than a
// whole gather, a VIMA block whose stored bytes exceed the window, and VIMA
// blocks whose output exceeds a gather. The expected bytes follow the
// container's rules with the plain transcription as decoder.
TEST(Container, LargeMixedEntriesMatchTheRulesBlockByBlock)
{
    std::mt19937 rng(424242);
    auto random_bytes = [&](size_t n) {
        bytes out(n);
        for (uint8_t& byte : out)
            byte = static_cast<uint8_t>(rng());
        return out;
    };
    auto vima_block = [&](size_t stream_bytes) {
        bool stereo = rng() % 2 == 0;
        bytes block;
        block.push_back(static_cast<uint8_t>(stereo ? ~(rng() % 89) : rng() % 89));
        put_be16(block, static_cast<uint16_t>(rng()));
        if (stereo) {
            block.push_back(static_cast<uint8_t>(rng() % 89));
            put_be16(block, static_cast<uint16_t>(rng()));
        }
        put_bytes(block, random_bytes(stream_bytes));
        return block;
    };
    container_case c{"large and mixed", {}, raw_and_vima_codecs(), {}};
    auto add_vima = [&](bytes stored, uint32_t decompressed_size) {
        put_bytes(c.expected, reference_decode(stored, decompressed_size));
        c.blocks.push_back({1, decompressed_size, std::move(stored)});
    };
    auto add_raw = [&](bytes stored, uint32_t decompressed_size) {
        size_t kept = std::min<size_t>(stored.size(), decompressed_size);
        put_raw(c.expected, stored.data(), kept);
        c.expected.resize(c.expected.size() + (decompressed_size - kept));
        c.blocks.push_back({0, decompressed_size, std::move(stored)});
    };
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 300; ++i) {
            uint32_t frames = static_cast<uint32_t>(rng() % 4096);
            if (rng() % 5 == 0)
                add_raw(random_bytes(rng() % 9000), static_cast<uint32_t>(rng() % 9000));
            else
                add_vima(vima_block(frames * 3), frames * 4 + static_cast<uint32_t>(rng() % 4) * (rng() % 3 == 0));
        }
        add_vima(vima_block(0), 0);
        add_raw(bytes(1300000, 0xFF), 1200000);
        add_raw(random_bytes(2500000), 10);
        add_vima(vima_block(1100000 + rng() % 1000), 2500001);
        add_vima(TINY_STEREO_BLOCK, 3000002);
    }
    expect_rebuilds(c, archive_of(c));
}

namespace {

// Entry i of an archive in memory rebuilt into memory; nothing of it is
// shared with another rebuild but the archive's bytes.
bytes rebuild_entry(const lab_archive& archive, uint32_t i)
{
    lab_entry entry = lab_entry_at(archive, i);
    byte_source source = lab_entry_source(archive, entry);
    mcmp_entry parsed;
    mcmp_parse_entry(source, entry.size, parsed);
    EXPECT_EQ(parsed.refusal, mcmp_refusal::none);
    work_buffer memory;
    byte_sink sink = sink_to_memory(memory);
    mcmp_extract_entry(parsed, source, sink, nullptr);
    return bytes(memory.data(), memory.data() + sink_written(sink));
}

// A song of encoded music behind a stored head block: VIMA blocks that the
// block loop decodes in pairs, the first one on its own, and a last one
// whose claim exceeds a gather, decoded in pieces.
bytes song(int channels)
{
    const uint32_t frames = 2048;
    const std::vector<int16_t> tune = vima_synthetic_tune(frames * 24, channels);
    std::vector<mcmp_fixture_block> blocks = {{0, 12, to_bytes("iMUS header!")}};
    for (uint32_t b = 0; b < 24; ++b)
        blocks.push_back({1, frames * 2 * static_cast<uint32_t>(channels),
                          vima_nearest_encode(tune.data() + size_t{b} * frames * channels, frames, channels)});
    blocks.push_back({1, 1500000, blocks[5].stored});
    return build_mcmp(blocks, raw_and_vima_codecs());
}

}  // namespace

// Two entries rebuilt on two threads at once, over and over, give the bytes
// of rebuilding one after the other: the block loop and the decoder keep no
// state that the threads share (the tsan preset runs this under
// ThreadSanitizer).
TEST(Container, TwoEntriesOnTwoThreadsGiveTheBytesOfOneAfterTheOther)
{
    const bytes archive_bytes = build_lab({{"mono", song(1)}, {"stereo", song(2)}});
    lab_archive archive;
    ASSERT_EQ(lab_open_memory(archive_bytes.data(), archive_bytes.size(), archive), lab_archive_refusal::none);
    const bytes one_after_the_other[2] = {rebuild_entry(archive, 0), rebuild_entry(archive, 1)};
    ASSERT_GT(one_after_the_other[0].size(), 1500000u);

    constexpr int ROUNDS = 3;
    bytes at_once[2][ROUNDS];
    std::thread threads[2];
    for (uint32_t i = 0; i < 2; ++i)
        threads[i] = std::thread([&, i] {
            for (bytes& rebuilt : at_once[i])
                rebuilt = rebuild_entry(archive, i);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (uint32_t i = 0; i < 2; ++i)
        for (const bytes& rebuilt : at_once[i])
            EXPECT_TRUE(rebuilt == one_after_the_other[i]) << "entry " << i;
}

// A sink that fails stops the block loop at once, and the report says so.
#ifndef _WIN32
TEST(Container, AFailedWriteStopsTheLoopAfterTheFirstBlock)
{
    container_case c{"", {{0, 3, to_bytes("abc")}, {1, 8, VIMA_BLOCK}}, raw_and_vima_codecs(), {}};
    bytes archive_bytes = archive_of(c);
    lab_archive archive;
    ASSERT_EQ(lab_open_memory(archive_bytes.data(), archive_bytes.size(), archive), lab_archive_refusal::none);
    temp_dir dir;
    link_to_full_device(dir / "full");
    const std::string device = what_stands_at("/dev/full");
    scoped_file full = create_for_writing((dir / "full").c_str());
    ASSERT_TRUE(full);
    rebuilt r = rebuild_first_entry(archive, full.get());
    EXPECT_TRUE(r.report.write_failed);
    EXPECT_EQ(r.notes, 1u);
    full.close();
    EXPECT_EQ(what_stands_at("/dev/full"), device);
}
#endif
