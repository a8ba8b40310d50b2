// The converter's readers and writers of IMC/IMU and WAV files, on bytes in
// memory: the WAV walk, the iMUS walk up to the audio, and the heads each
// writer puts, read back by the other direction's reader.
#include "byte_sink.h"
#include "byte_source.h"
#include "bytes.h"
#include "imus.h"
#include "imus_builder.h"
#include "wav.h"
#include "wav_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The next count bytes the source gives, fewer where it ends.
bytes take_bytes(byte_source& source, size_t count)
{
    // Allocates the full count first, then shrinks to what source_read reports. A source that ends
    // early therefore gives a shorter result instead of zero padding, so comparing with the
    // expected bytes also checks the length.
    bytes out(count);
    out.resize(source_read(source, out.data(), count));
    return out;
}

// The audio member is compared only when result is ok; the refusal cases leave it as {}.
struct wav_case {
    std::string name;
    bytes file;
    wav_read_result result;
    wav_audio audio;  // format_tag, channels, sample_rate, bits_per_sample, audio_offset, audio_size
};

TEST(WavReader, FindsTheFormatAndTheAudioInMemory)
{
    // Every case that ends in ok holds these same ten bytes, wherever its data chunk stands, so
    // one comparison at the end of the loop serves them all.
    const bytes audio = pattern_bytes(10, 3);
    const bytes fmt = riff_chunk("fmt ", wav_fmt(1, 2, 22050, 16));
    const bytes data = riff_chunk("data", audio);
    // Offsets count from the start of the file. Plain case: 12 bytes of RIFF head, 8 + 16 of fmt
    // and 8 of data header give 44. After the odd chunk: 12 + 8 + 3 + 1 pad byte + 8 give 32;
    // without the pad byte the walk would lose step. The extensible fmt body has 40 bytes, so 12 +
    // 48 + 8 give 68. With data first, the reader has to remember the audio's place while it goes
    // on looking for fmt.
    const std::vector<wav_case> cases = {
        {"fmt, then data", riff_wave({fmt, data}), wav_read_result::ok, {1, 2, 22050, 16, 44, 10}},
        {"data first, after an odd chunk and its pad byte",
         riff_wave({riff_chunk("LIST", pattern_bytes(3, 1)), data, riff_chunk("fmt ", wav_fmt(1, 1, 8000, 8))}),
         wav_read_result::ok, {1, 1, 8000, 8, 32, 10}},
        {"extensible PCM", riff_wave({riff_chunk("fmt ", wav_fmt_extensible(1, 2, 48000, 24, 24)), data}),
         wav_read_result::ok, {1, 2, 48000, 24, 68, 10}},
        {"a streamed data size of 0 runs to the end", riff_wave({fmt, riff_chunk_declaring("data", 0, audio)}),
         wav_read_result::ok, {1, 2, 22050, 16, 44, 10}},
        {"a data size past the end gives what is held", riff_wave({fmt, riff_chunk_declaring("data", 1000, audio)}),
         wav_read_result::ok, {1, 2, 22050, 16, 44, 10}},
        {"a fmt chunk of 14 bytes", riff_wave({riff_chunk("fmt ", pattern_bytes(14, 2)), data}),
         wav_read_result::no_format, {}},
        {"no fmt chunk", riff_wave({data}), wav_read_result::no_format, {}},
        {"no data chunk", riff_wave({fmt}), wav_read_result::no_data, {}},
        {"not RIFF/WAVE", to_bytes("RIFX....WAVE"), wav_read_result::not_wav, {}},
    };
    for (const wav_case& c : cases) {
        byte_source source = source_from_memory(c.file.data(), c.file.size());
        wav_audio got{};
        // A wrong result ends the whole test, not just this case, as the fields checked below mean
        // nothing without it.
        ASSERT_EQ(wav_read_audio(source, got), c.result) << c.name;
        if (c.result != wav_read_result::ok)
            continue;
        EXPECT_EQ(got.format_tag, c.audio.format_tag) << c.name;
        EXPECT_EQ(got.channels, c.audio.channels) << c.name;
        EXPECT_EQ(got.sample_rate, c.audio.sample_rate) << c.name;
        EXPECT_EQ(got.bits_per_sample, c.audio.bits_per_sample) << c.name;
        EXPECT_EQ(got.audio_offset, c.audio.audio_offset) << c.name;
        ASSERT_EQ(got.audio_size, c.audio.audio_size) << c.name;
        // The size is asserted before this because the range is formed from it. The casts give the
        // signed offsets that iterator arithmetic takes.
        EXPECT_EQ(bytes(c.file.begin() + static_cast<long>(got.audio_offset),
                        c.file.begin() + static_cast<long>(got.audio_offset + got.audio_size)),
                  audio)
            << c.name;
    }
}

// Shared between note_format and the test: the callback receives nothing but the record, so it has
// no other place to leave it. It has to be emptied before each walk.
std::vector<imus_format> formats_seen;

void note_format(const imus_format& format)
{
    formats_seen.push_back(format);
}

// data_size is what the data chunk declares, while audio is what the source can really give; the
// two differ where a file is cut short.
struct imus_case {
    std::string name;
    bytes file;
    imus_walk_result result;
    std::vector<imus_format> seen;  // every record the walk takes; the last is the format
    uint32_t data_size;
    bytes audio;  // what the source gives from where the walk leaves it
};

TEST(ImusWalk, StopsAtTheAudioWithTheFormatInForce)
{
    const bytes audio = pattern_bytes(10, 5);
    const bytes data = imus_chunk("DATA", audio);
    const imus_format mono8 = {8, 11025, 1};
    const imus_format stereo16 = {16, 44100, 2};
    // Unlike the WAV reader, the walk does not cut a declared size down to the bytes held: the
    // chunk declaring 100 over ten bytes reports 100, and the later read gives ten. A record
    // counts as seen even when no audio follows, as in the case without a data chunk.
    const std::vector<imus_case> cases = {
        {"no format record: the default", imus_file({imus_chunk("TEXT", to_bytes("x")), data}),
         imus_walk_result::at_audio, {}, 10, audio},
        {"records in two MAP chunks: the last one's",
         imus_file({imus_map({imus_frmt(8, 11025, 1)}), imus_map({imus_frmt(16, 44100, 2)}), imus_chunk("data", audio)},
                   "IMUS"),
         imus_walk_result::at_audio, {mono8, stereo16}, 10, audio},
        // The MAP chunk declares only its record's header: the next chunk
        // lies inside the record, whose unused fields read as a data chunk of
        // 12 bytes, and its bits, rate and channels are that chunk's audio.
        {"a MAP chunk that declares less than its record",
         imus_file({imus_chunk_declaring("MAP ", 8, imus_frmt(8, 11025, 1, 0x64617461u, 12))}),
         imus_walk_result::at_audio, {mono8}, 12, [] {
             // Three big-endian fields of 4 bytes make up the 12 bytes declared. They show that
             // the walk takes the record whole, yet resumes where the MAP chunk's declared 8 bytes
             // end.
             bytes fields;
             put_be32(fields, 8);
             put_be32(fields, 11025);
             put_be32(fields, 1);
             return fields;
         }()},
        {"a data chunk that declares more than is held", imus_file({imus_chunk_declaring("DATA", 100, audio)}),
         imus_walk_result::at_audio, {}, 100, audio},
        {"no data chunk", imus_file({imus_map({imus_frmt(8, 11025, 1)})}), imus_walk_result::no_data, {mono8}, 0, {}},
        {"a data chunk header cut short", [&] {
             // Four letters with no size behind them: half a chunk header must count as no data
             // chunk, not as one of size zero.
             bytes file = imus_file({});
             put_text(file, "DATA");
             return file;
         }(),
         imus_walk_result::no_data, {}, 0, {}},
        {"no magic", to_bytes("RIFF....WAVE"), imus_walk_result::not_imus, {}, 0, {}},
    };
    for (const imus_case& c : cases) {
        // Without this, records from the case before would add to this one's count.
        formats_seen.clear();
        byte_source source = source_from_memory(c.file.data(), c.file.size());
        imus_format format{};
        uint32_t data_size = 0;
        ASSERT_EQ(imus_walk_to_audio(source, note_format, format, data_size), c.result) << c.name;
        // Asserted because the loop below indexes formats_seen by the expected length.
        ASSERT_EQ(formats_seen.size(), c.seen.size()) << c.name;
        for (size_t i = 0; i < c.seen.size(); ++i) {
            EXPECT_EQ(formats_seen[i].bits_per_sample, c.seen[i].bits_per_sample) << c.name;
            EXPECT_EQ(formats_seen[i].sample_rate, c.seen[i].sample_rate) << c.name;
            EXPECT_EQ(formats_seen[i].channels, c.seen[i].channels) << c.name;
        }
        // Checked before the failing cases are skipped, so a walk that finds no audio, or no
        // magic, must still leave a format behind: the last record taken, or the default. The
        // variable starts zeroed, so the default has to come from the walk.
        const imus_format expected = c.seen.empty() ? IMUS_DEFAULT_FORMAT : c.seen.back();
        EXPECT_EQ(format.sample_rate, expected.sample_rate) << c.name;
        if (c.result != imus_walk_result::at_audio)
            continue;
        EXPECT_EQ(data_size, c.data_size) << c.name;
        // Works only because the walk leaves the source at the first audio byte; nothing
        // repositions it in between.
        EXPECT_EQ(take_bytes(source, data_size), c.audio) << c.name;
    }
}

// Each head is written before its audio and so must be told the size, 7, in advance. The odd
// length shows that the readers return exactly seven bytes, although no pad byte is written.
TEST(MusicWriters, HeadsPutInMemoryReadBackThroughTheOtherReader)
{
    const bytes audio = pattern_bytes(7, 9);
    const imus_format format = {8, 11025, 1};

    work_buffer wav_bytes;
    byte_sink wav_sink = sink_to_memory(wav_bytes);
    ASSERT_TRUE(wav_write_header(wav_header_for(8, 11025, 1, 7), wav_sink));
    ASSERT_TRUE(sink_put(wav_sink, audio.data(), audio.size()));
    // The length comes from the sink, which knows how much was written, and not from the buffer.
    byte_source wav_source = source_from_memory(wav_bytes.data(), sink_written(wav_sink));
    wav_audio read{};
    ASSERT_EQ(wav_read_audio(wav_source, read), wav_read_result::ok);
    EXPECT_EQ(read.channels, 1);
    EXPECT_EQ(read.sample_rate, 11025u);
    EXPECT_EQ(read.bits_per_sample, 8);
    EXPECT_EQ(bytes(wav_bytes.data() + read.audio_offset, wav_bytes.data() + read.audio_offset + read.audio_size),
              audio);

    work_buffer imus_bytes;
    byte_sink imus_sink = sink_to_memory(imus_bytes);
    ASSERT_TRUE(imus_write_head(format, 7, imus_sink));
    ASSERT_TRUE(sink_put(imus_sink, audio.data(), audio.size()));
    EXPECT_EQ(sink_written(imus_sink), IMUS_WRITTEN_HEAD_SIZE + 7);
    byte_source imus_source = source_from_memory(imus_bytes.data(), sink_written(imus_sink));
    imus_format walked{};
    uint32_t data_size = 0;
    // With no callback the records go unreported, but the format still comes back through walked.
    ASSERT_EQ(imus_walk_to_audio(imus_source, nullptr, walked, data_size), imus_walk_result::at_audio);
    EXPECT_EQ(walked.bits_per_sample, 8u);
    EXPECT_EQ(walked.sample_rate, 11025u);
    EXPECT_EQ(walked.channels, 1u);
    EXPECT_EQ(take_bytes(imus_source, data_size), audio);
}

TEST(MusicWriters, AnOriginalKeepsEveryChunkButItsFormatAndAudio)
{
    const bytes jump = imus_chunk("JUMP", pattern_bytes(12, 4));
    const bytes tail = imus_chunk("TAIL", pattern_bytes(5, 6));
    const bytes old_audio = pattern_bytes(30, 1);
    const bytes new_audio = pattern_bytes(7, 2);
    // JUMP sits beside the format record inside MAP and TAIL follows the audio, so both places
    // where chunks must survive are covered.
    const bytes original = imus_file({imus_map({imus_frmt(16, 22050, 2), jump}), imus_chunk("DATA", old_audio), tail},
                                     "iMUS", 1000);
    // The figure given as 1000 is shifted by the change in audio length, 1000 - 30 + 7 = 977, not
    // counted afresh from the bytes written.
    const bytes expected = imus_file({imus_map({imus_frmt(8, 11025, 1), jump}), imus_chunk("DATA", new_audio), tail},
                                     "iMUS", 1000 - 30 + 7);
    const imus_format format = {8, 11025, 1};

    imus_original parts{};
    byte_source walked = source_from_memory(original.data(), original.size());
    ASSERT_EQ(imus_read_original(walked, parts), imus_walk_result::at_audio);
    // Reading moves a source on, so the check and the copy each start from a fresh one over the
    // same bytes.
    byte_source checked = source_from_memory(original.data(), original.size());
    ASSERT_TRUE(imus_head_like_reads_back(checked, parts, format, 7));

    work_buffer written;
    byte_sink sink = sink_to_memory(written);
    byte_source kept = source_from_memory(original.data(), original.size());
    // The sink only appends, so the order of calls is the file's layout: head, then the caller's
    // own audio of exactly the 7 bytes announced, then tail. Head and tail read from the same
    // source, kept.
    const imus_copy_result head = imus_write_head_like(kept, parts, format, 7, sink);
    ASSERT_TRUE(sink_put(sink, new_audio.data(), new_audio.size()));
    const imus_copy_result end = imus_write_tail_like(kept, parts, sink);
    EXPECT_FALSE(head.read_short || head.write_failed || end.read_short || end.write_failed);
    EXPECT_EQ(bytes(written.data(), written.data() + sink_written(sink)), expected);
}

}  // namespace
