// MCMP containers written: a music file whose audio is 16-bit PCM of one or
// two channels, its audio as VIMA blocks and the rest as stored blocks, so
// that the extraction rebuilds the file's bytes outside the audio exactly
// and the audio as the encoder's decode.
//
//   block 0              stored: the file's bytes up to its first audio byte
//   blocks 1 to n        VIMA: the audio, MCMP_VIMA_BLOCK_SIZE decoded bytes
//                        each (or the sizes given), the last one shorter
//   block n + 1          stored, only when bytes follow the audio's last
//                        whole frame: those bytes, a part frame included
//
// The codec-name table names an empty codec (index 0, stored) and "VIMA"
// (index 1).
#pragma once

#include "byte_sink.h"
#include "mcmp.h"
#include "platform.h"

#include <cstdint>

// The encoder's helper threads (vima_encode.h), which the run that writes
// containers owns and hands to each.
struct vima_encode_pool;

constexpr uint32_t MCMP_VIMA_BLOCK_SIZE = 8192;
// The block count is 16 bits.
constexpr uint32_t MCMP_MAX_BLOCKS = 65535;

// Where a music file's audio lies.
struct mcmp_music {
    uint64_t size;           // of the whole file
    uint64_t audio_offset;   // of the first audio byte
    uint64_t audio_size;     // whole frames of audio from there
    int channels;            // 1 or 2
};

// Whether the open file is an IMC/IMU music file whose format says 16 bits
// and one or two channels (a file with no format record is 16-bit stereo),
// with a data chunk; fills music. The audio is what the data chunk declares
// as far as the file holds it, cut to whole frames. The file's position is
// not defined on return.
bool mcmp_music_of(platform_file* file, mcmp_music& music);

// Why a file is no music that a container takes, as mcmp_music_of judges.
enum class mcmp_not_music : uint8_t {
    none,        // it is: music is filled
    not_imus,    // it does not begin as a music file
    no_data,     // a music file without a data chunk
    bits,        // its format says other than 16 bits
    channels,    // its format says other than one or two channels
};
struct mcmp_music_verdict {
    mcmp_not_music why;
    uint32_t bits;      // as its format says, for bits and channels
    uint32_t channels;
};
mcmp_music_verdict mcmp_judge_music(platform_file* file, mcmp_music& music);

struct mcmp_write_settings {
    int level;                    // the encoder's effort
    unsigned threads;             // 0: every core
    // The decoded sizes of the VIMA blocks in order, as an older container
    // cut the audio, or nullptr for MCMP_VIMA_BLOCK_SIZE each. Each is taken
    // down to whole frames (one frame at least); a block that would pass
    // the audio's end is cut there, and past the last size the last one
    // repeats.
    const uint32_t* block_sizes;
    uint32_t block_size_count;
    // The codec-name table written, names_size bytes, and the indexes in it
    // of a name that means stored and of "VIMA"; names nullptr for the
    // table of an empty name and "VIMA".
    const char* names;
    uint16_t names_size;
    uint8_t stored_codec;
    uint8_t vima_codec;
};

// The layout of an older container for a new one: the decoded sizes of
// its VIMA blocks, in order, into sizes (room for parsed.block_count; a
// last block shorter than the one before it is left out, as the end piece
// of the old audio rather than a size of the layout), and
// its codec-name table with its first stored and first VIMA index, into
// settings. False, leaving settings alone, when the old container has no
// VIMA block or names no codec that is stored as it is.
bool mcmp_like_layout(const mcmp_entry& parsed, uint32_t* sizes, mcmp_write_settings& settings);

enum class mcmp_write_result : uint8_t {
    done,
    too_large,     // more than MCMP_MAX_BLOCKS blocks, or a file of 4 GiB or more
    no_memory,
    read_failed,   // the file gave fewer bytes than it holds
    write_failed,  // the sink failed
};

// Checks, before anything is read or written, that the music file fits
// one container as the settings cut it (done, or too_large), and gives the
// fewest bytes the container can take: its tables, the bytes outside the
// audio and every VIMA block's header.
mcmp_write_result mcmp_plan_music(const mcmp_music& music, const mcmp_write_settings& settings, uint64_t& least_size);

// The container's size, as mcmp_write_music would write it: the audio
// encoded and its blocks dropped, nothing written. For a sink that must be
// given the container's size before its first byte.
mcmp_write_result mcmp_measure_music(platform_file* file, const mcmp_music& music, const mcmp_write_settings& settings,
                                     vima_encode_pool& pool, uint64_t& size);

// Told, as the container is written, how many of its bytes the sink holds.
struct mcmp_write_progress {
    void (*written)(void* context, uint64_t bytes);
    void* context;
};
constexpr mcmp_write_progress MCMP_NO_PROGRESS = {nullptr, nullptr};

// Writes the music file as an MCMP container into sink, from the file's
// first byte, whatever its position; nothing is printed. The file is read
// as the container is written: the bytes outside the audio a chunk at a
// time, the audio a block at a time as the encoder takes it, so memory is
// a few blocks per thread, whatever the file's size. Where the sink can
// patch (sink_can_patch), the container's tables are written as zeros
// first and filled in last; where it cannot, the audio is encoded twice,
// once to measure its blocks and once after the tables. The audio is
// encoded on settings.threads threads, the pool's helpers beside the
// calling one. The sink is flushed at the end. On a result other than done the sink may hold part of the
// container.
mcmp_write_result mcmp_write_music(platform_file* file, const mcmp_music& music, const mcmp_write_settings& settings,
                                   vima_encode_pool& pool, byte_sink& sink,
                                   const mcmp_write_progress& progress = MCMP_NO_PROGRESS);
