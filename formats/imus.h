// The IMC/IMU music file ("imus"), as the converter reads and writes it.
// Every number is an unsigned 32-bit big-endian value.
//
//   offset 0   magic "imus", letter case of A to Z aside
//   offset 4   4 bytes, not used by the reader
//   offset 8   top-level chunks, back to back: tag (4 bytes), body size N,
//              body of N bytes
//
// Two top-level chunks matter. "MAP " begins with a sub-chunk of the same
// form; when that first sub-chunk is "FRMT" of size 20, its body is the
// format record: 8 unused bytes, then bits per sample, sample rate and
// channel count. "data" (any letter case) holds the audio and ends the walk.
#pragma once

#include "byte_sink.h"
#include "byte_source.h"

#include <cstdint>

// The audio format the WAV header is made from: 16 bits, 22050 Hz, two
// channels until a format record replaces all three.
struct imus_format {
    uint32_t bits_per_sample;
    uint32_t sample_rate;
    uint32_t channels;
};

// Whether the got bytes at head begin with the magic of a music file.
bool imus_is_music_head(const uint8_t* head, uint32_t got);

constexpr imus_format IMUS_DEFAULT_FORMAT = {16, 22050, 2};

// Told of every format record the walk takes, in the order they are met.
using imus_format_seen = void (*)(const imus_format& format);

enum class imus_walk_result {
    at_audio,  // the source stands at the data chunk's first audio byte
    not_imus,  // the source does not begin with the magic
    no_data,   // no data chunk header lies whole within the source
};

// The most bytes a walk asks to stand in its source at once: the window of
// a source over a file holds at least these.
constexpr uint32_t IMUS_WALK_WINDOW = 36;

// Walks a source from the file's start to the data chunk. format starts as
// IMUS_DEFAULT_FORMAT; each "MAP " chunk whose first sub-chunk is an FRMT
// record of 20 bytes replaces it and is passed to seen. At at_audio,
// data_size is the size the data chunk declares, and the audio is what the
// source gives from where it stands. A forward-only source (a pipe) gives
// the walk every outcome that the same bytes give as a file. Nothing is
// printed.
imus_walk_result imus_walk_to_audio(byte_source& source, imus_format_seen seen, imus_format& format,
                                    uint32_t& data_size);

// One chunk as a listing of a music file shows it.
struct imus_listed_chunk {
    uint8_t tag[4];
    uint64_t offset;  // of its header
    uint32_t size;    // of its body, as its header declares it
    bool in_map;      // a sub-chunk within a "MAP " chunk's body
};

// The most chunks a listing holds; it counts the others.
constexpr uint32_t IMUS_MOST_LISTED = 64;

struct imus_chunk_list {
    imus_listed_chunk chunks[IMUS_MOST_LISTED];
    uint32_t count;
    uint64_t not_listed;  // chunks past the first IMUS_MOST_LISTED
};

// Lists the chunks of a music file from a source at its start, its length
// known (a file or memory): every top-level chunk whose header lies whole
// within the source, in order, past the data chunk too, and after each
// "MAP " chunk the sub-chunks of the same form, back to back from the
// start of its body, whose headers lie whole within what it declares and
// the source holds. Only chunk headers are read.
void imus_list_chunks(byte_source& source, imus_chunk_list& list);

// The file the converter writes from a WAV, 52 bytes before the audio:
//
//   offset 0   "iMUS", then the size of everything after these 8 bytes
//   offset 8   "MAP " of size 28, holding only the FRMT sub-chunk of size
//              20: two fields of 0, bits per sample, sample rate, channels
//   offset 44  "DATA", the audio's size, then the audio
constexpr uint32_t IMUS_WRITTEN_HEAD_SIZE = 52;

// The largest audio that a written file's sizes can count: the size at
// offset 4 counts 44 bytes of chunks besides the audio.
constexpr uint32_t IMUS_WRITTEN_AUDIO_LIMIT = 0xFFFFFFFFu - (IMUS_WRITTEN_HEAD_SIZE - 8);

void imus_store_head(const imus_format& format, uint32_t data_size, uint8_t (&out)[IMUS_WRITTEN_HEAD_SIZE]);

// Puts the 52 bytes of that head; false once the sink has failed.
bool imus_write_head(const imus_format& format, uint32_t data_size, byte_sink& target);

// An existing music file that a new one is written like: every byte of it
// is kept but for its audio, the data chunk's size, the last three fields of
// the format record that decides its format, and the size at offset 4.
struct imus_original {
    uint64_t size;           // of the whole file
    uint64_t data_offset;    // of the data chunk's header
    uint32_t data_size;      // as the data chunk declares it
    bool has_format;         // a format record decides the format, and lies before the data chunk
    imus_format format;      // with has_format: the format it gives
    uint64_t fields_offset;  // with has_format: where its bits, rate and channels lie
};

// Walks original, a source from the file's start whose length is known, as
// imus_walk_to_audio does and fills in where its parts lie.
imus_walk_result imus_read_original(byte_source& original_source, imus_original& original);

// What writing the original's bytes came to.
struct imus_copy_result {
    bool read_short;    // the original delivered fewer bytes than the walk found
    bool write_failed;  // some write of the target did not complete
};

// Whether the head that imus_write_head_like writes with format and
// data_size reads back as meant: walked as imus_walk_to_audio walks it, it
// leads to the data chunk where the original's lies, declaring data_size,
// with format (the default format for an original without a format
// record), and reads nothing of the new audio on the way. False for an
// original whose record shares bytes with another chunk's head or with the
// audio (a "MAP " chunk that declares less than its record, so that the
// new fields would move the walk), or whose data chunk's size is also read
// as part of an earlier chunk. original_source stands at the original's
// start; nothing is written.
bool imus_head_like_reads_back(byte_source& original_source, const imus_original& original,
                               const imus_format& format, uint32_t data_size);

// Puts the original's bytes from its start (where original_source stands)
// through the data chunk's header, with the new format in the record that
// decides it, the new data_size in the data chunk's header, and the size at
// offset 4 moved by as much as the audio's length changes. The source is
// left at the original's audio.
imus_copy_result imus_write_head_like(byte_source& original_source, const imus_original& original,
                                      const imus_format& format, uint32_t data_size, byte_sink& target);

// Puts whatever of the original follows its audio, as it stands, from the
// source as imus_write_head_like left it.
imus_copy_result imus_write_tail_like(byte_source& original_source, const imus_original& original,
                                      byte_sink& target);
