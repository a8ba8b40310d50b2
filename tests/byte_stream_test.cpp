// The byte source and the byte sink: the same walk over a file and over
// memory gives the same bytes, a file that ends early gives fewer bytes and
// never invented ones, and a sink that fails stays failed.
#include "byte_sink.h"
#include "byte_source.h"
#include "bytes.h"
#include "files.h"
#include "fs.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// One step of a walk over a source: what is asked and how much.
enum class source_step { fill_take, skip, read, take_whole };

struct walk_step {
    source_step step;
    size_t count;
};

// Applies the steps and returns every byte they took, in order; skipped
// bytes are left out and whole pieces included with their zero tail.
bytes walk(byte_source& source, const std::vector<walk_step>& steps)
{
    bytes taken;
    for (const walk_step& s : steps) {
        switch (s.step) {
        case source_step::fill_take: {
            size_t there = source_fill(source, s.count);
            size_t used = there < s.count ? there : s.count;
            put_raw(taken, source_bytes(source), used);
            source_take(source, used);
            break;
        }
        case source_step::skip:
            source_skip(source, s.count);
            break;
        case source_step::read: {
            bytes piece(s.count);
            piece.resize(source_read(source, piece.data(), s.count));
            put_bytes(taken, piece);
            break;
        }
        case source_step::take_whole: {
            uint32_t got = 0;
            work_buffer whole = source_take_whole(source, static_cast<uint32_t>(s.count), got);
            EXPECT_TRUE(whole);
            put_raw(taken, whole.data(), got);
            for (size_t i = got; i < s.count; ++i)
                EXPECT_EQ(whole.data()[i], 0) << "beyond the stream at " << i;
            break;
        }
        }
    }
    return taken;
}

std::vector<walk_step> random_steps(uint32_t seed, size_t window)
{
    std::mt19937 random(seed);
    std::vector<walk_step> steps;
    for (int i = 0; i < 60; ++i) {
        auto step = static_cast<source_step>(random() % 4);
        size_t count = random() % (step == source_step::fill_take ? window + 1 : 3 * window);
        steps.push_back({step, count});
    }
    return steps;
}

}  // namespace

// Walks of every kind of step over a stretch in the middle of a file, read
// through a small window, take what the same walk takes from memory, and
// both end where the stretch ends.
TEST(ByteSource, FileThroughAWindowGivesWhatMemoryGives)
{
    temp_dir dir;
    const bytes content = pattern_bytes(5000, 7);
    write_file(dir / "data", content);
    const size_t offset = 300;
    const size_t length = 4000;
    const size_t window_size = 97;

    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const std::vector<walk_step> steps = random_steps(seed, window_size);
        scoped_file file = open_for_reading((dir / "data").string().c_str());
        ASSERT_TRUE(file);
        bytes window(window_size);
        byte_source from_file = source_from_file(file.get(), offset, length, window.data(), window.size());
        byte_source from_memory = source_from_memory(content.data() + offset, length);

        EXPECT_EQ(walk(from_file, steps), walk(from_memory, steps)) << "seed " << seed;
        EXPECT_EQ(source_remaining(from_file), source_remaining(from_memory)) << "seed " << seed;
    }
}

// A skip, fills, reads and a whole piece that reach past the file's end:
// only the bytes the file holds come, and the stream then ends.
TEST(ByteSource, FileShorterThanItsStretchEndsWhereTheFileEnds)
{
    temp_dir dir;
    const bytes content = pattern_bytes(1000, 3);
    write_file(dir / "data", content);
    struct stretch_case {
        const char* what;
        std::vector<walk_step> steps;
        bytes expected;
    };
    const bytes tail(content.begin() + 900, content.end());
    const std::vector<stretch_case> cases = {
        {"fills", {{source_step::fill_take, 64}, {source_step::fill_take, 64}}, tail},
        {"read", {{source_step::read, 500}}, tail},
        {"whole", {{source_step::take_whole, 300}}, tail},
        {"skip then fill", {{source_step::skip, 50}, {source_step::fill_take, 64}}, bytes(tail.begin() + 50, tail.end())},
        {"skip past the end", {{source_step::skip, 400}, {source_step::read, 10}}, {}},
    };
    for (const stretch_case& c : cases) {
        scoped_file file = open_for_reading((dir / "data").string().c_str());
        bytes window(64);
        // The stretch claims 400 bytes from offset 900; the file holds 100.
        byte_source source = source_from_file(file.get(), 900, 400, window.data(), window.size());
        EXPECT_EQ(walk(source, c.steps), c.expected) << c.what;
        EXPECT_EQ(source_fill(source, 1), 0u) << c.what;
        EXPECT_EQ(source_remaining(source), 0u) << c.what;
    }
}

namespace {

// The same puts, zeros and bytes made in place (at most room_limit at once),
// for any sink; returns the bytes they put.
bytes fill_sink(byte_sink& sink, uint32_t seed, size_t room_limit)
{
    std::mt19937 random(seed);
    bytes expected;
    for (int i = 0; i < 50; ++i) {
        size_t count = random() % 300;
        switch (random() % 3) {
        case 0: {
            bytes piece = pattern_bytes(count, seed * 100 + i);
            EXPECT_TRUE(sink_put(sink, piece.data(), piece.size()));
            put_bytes(expected, piece);
            break;
        }
        case 1:
            EXPECT_TRUE(sink_zeros(sink, count));
            expected.resize(expected.size() + count);
            break;
        default: {
            count = count < room_limit ? count : room_limit;
            EXPECT_GE(sink_most_room(sink), count);
            uint8_t* room = sink_room(sink, count);
            EXPECT_NE(room, nullptr);
            EXPECT_GE(sink_free(sink), count);
            bytes piece = pattern_bytes(count, seed * 200 + i);
            std::copy(piece.begin(), piece.end(), room);
            sink_commit(sink, count);
            put_bytes(expected, piece);
            break;
        }
        }
        EXPECT_EQ(sink_written(sink), expected.size());
    }
    EXPECT_TRUE(sink_flush(sink));
    EXPECT_FALSE(sink_failed(sink));
    return expected;
}

}  // namespace

// File, memory and discard sinks, with gathers smaller and larger than
// the pieces, take the same bytes; the file and the memory hold exactly
// them, and the discard counts them.
TEST(ByteSink, FileMemoryAndDiscardTakeTheSameBytes)
{
    temp_dir dir;
    for (size_t gather_size : {size_t{1}, size_t{64}, size_t{256}, size_t{100000}}) {
        for (uint32_t seed = 1; seed <= 5; ++seed) {
            const std::string name = "out" + std::to_string(gather_size) + "-" + std::to_string(seed);
            bytes gather(gather_size);
            bytes expected;
            {
                scoped_file file = create_for_writing((dir / name).string().c_str());
                ASSERT_TRUE(file);
                byte_sink sink = sink_to_file(file.get(), gather.data(), gather.size());
                expected = fill_sink(sink, seed, gather_size);
                ASSERT_TRUE(file.close());
            }
            EXPECT_EQ(read_file(dir / name), expected) << name;

            work_buffer memory;
            byte_sink in_memory = sink_to_memory(memory);
            EXPECT_EQ(fill_sink(in_memory, seed, gather_size), expected);
            ASSERT_EQ(sink_written(in_memory), expected.size());
            EXPECT_EQ(bytes(memory.data(), memory.data() + expected.size()), expected) << name;

            byte_sink discard = sink_to_discard(gather.data(), gather.size());
            EXPECT_EQ(fill_sink(discard, seed, gather_size).size(), expected.size());
        }
    }
}

// A memory sink over a buffer that held other bytes starts empty and
// overwrites them; zeros are zeros there too.
TEST(ByteSink, MemoryReusedStartsAtItsFront)
{
    work_buffer memory(16);
    std::fill(memory.data(), memory.data() + 16, uint8_t{0xAA});
    byte_sink sink = sink_to_memory(memory);
    ASSERT_TRUE(sink_put(sink, "ab", 2));
    ASSERT_TRUE(sink_zeros(sink, 3));
    ASSERT_TRUE(sink_flush(sink));
    EXPECT_EQ(bytes(memory.data(), memory.data() + 5), make_bytes({'a', 'b', 0, 0, 0}));
}

#ifndef _WIN32
// A file that refuses every write: the first write out fails the sink, and
// every call after it says so.
TEST(ByteSink, FailedWriteStaysFailed)
{
    temp_dir dir;
    link_to_full_device(dir / "full");
    const std::string device = what_stands_at("/dev/full");
    scoped_file full = create_for_writing((dir / "full").c_str());
    ASSERT_TRUE(full);
    bytes gather(8);
    byte_sink sink = sink_to_file(full.get(), gather.data(), gather.size());
    EXPECT_TRUE(sink_put(sink, "1234", 4));
    EXPECT_FALSE(sink_failed(sink));
    EXPECT_FALSE(sink_put(sink, "56789", 5));
    EXPECT_TRUE(sink_failed(sink));
    EXPECT_FALSE(sink_zeros(sink, 1));
    EXPECT_EQ(sink_room(sink, 1), nullptr);
    EXPECT_FALSE(sink_flush(sink));
    full.close();
    EXPECT_EQ(what_stands_at("/dev/full"), device);
}
#endif
