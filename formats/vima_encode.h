// The VIMA encoder: 16-bit PCM into blocks that the decoder of vima.h reads.
//
// Every block carries its own start state: each channel begins with its
// first sample as predictor and a step index searched for that block, so
// blocks encode (and decode) on their own, in any order or side by side.
// The codes are chosen by a search that weighs the squared error against
// the bits the codes take, following the decoder's step index and
// predictor exactly, clamps and escapes included: at the lower levels a
// lookahead over the next samples for every code, at the higher ones a
// beam over the whole block.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// Effort levels: 1 is the fastest, 9 the closest to the input, all at about
// the same bits per sample; the default is the one a user who names no
// level gets.
constexpr int VIMA_ENCODE_FASTEST = 1;
constexpr int VIMA_ENCODE_BEST = 9;
constexpr int VIMA_ENCODE_DEFAULT = 5;

// The most bytes a block of `frames` frames of 1 or 2 channels can take: its
// header and, for every sample, the widest code followed by an escape's 16
// bits.
uint32_t vima_encode_bound(uint32_t frames, int channels);

// Encodes one block.
//   block     the caller's buffer of capacity bytes
//   capacity  at least vima_encode_bound of the block's frames, or nothing
//             is written and 0 returned
//   pcm       interleaved little-endian 16-bit samples, as the decoder
//             writes them; frames = pcm_size / (2 x channels), and the 1 to
//             3 bytes of a part frame after them are not encoded
//   channels  1 or 2
//   level     effort, VIMA_ENCODE_FASTEST to VIMA_ENCODE_BEST (others are
//             taken as the nearest of the two)
//   decoded   null, or pcm_size bytes that receive the samples the block
//             decodes to, as the search followed them (a part frame's bytes
//             are left alone)
// Returns the block's size in bytes: the header and the bit stream, without
// the stream's trailing zero bytes, which the decoder reads as zero anyway.
// Decoding the block with vima_decode_block(out, block, pcm_size, size)
// gives exactly the samples written to decoded. Allocates nothing (a beam
// keeps its ways on the stack, under 200 KB); any number of calls may run
// at once.
uint32_t vima_encode_block(uint8_t* block, uint32_t capacity, const uint8_t* pcm, uint32_t pcm_size, int channels,
                           int level, uint8_t* decoded = nullptr);

// What a level searches, each part of it settable on its own: a level is a
// preset of these (vima_encode_level), and a bench or a test can try one
// part at a time. Values out of range are taken as the nearest in range.
enum : uint8_t {
    VIMA_TRY_LARGEST = 1,   // the largest magnitude short of the escape, towards the sample
    VIMA_TRY_ZERO = 2,      // magnitude 0
    VIMA_TRY_LOWER = 4,     // the magnitude under the one just below the wanted difference
};
constexpr int VIMA_ENCODE_MAX_DEPTH = 8;
constexpr int VIMA_ENCODE_MAX_ABOVE = 3;
constexpr int VIMA_ENCODE_MAX_SURVIVORS = 256;
constexpr int64_t VIMA_ENCODE_MAX_BIT_PRICE = int64_t{1} << 32;

struct vima_encode_settings {
    // Samples that each code's ways are followed ahead, 1 to 8, where
    // survivors is 0 or 1; the beam does not look ahead.
    uint8_t depth;
    // Magnitudes tried over the one just above the wanted difference, 0 to
    // 3 (the one just below it, the one just above and the escape are
    // always tried).
    uint8_t above;
    // Further magnitudes tried: VIMA_TRY_* ored together.
    uint8_t extras;
    // 0 or 1: each code is the first of the cheapest way over the next
    // depth samples. 2 to 256: the codes are those of the cheapest way
    // through the whole block, as a beam that keeps that many ways finds
    // it.
    uint16_t survivors;
    // The squared error that one bit is worth, 0 to 2^32: the lower, the
    // more bits the block takes and the closer it comes to the input.
    int64_t bit_price;
};

// The settings of an effort level (others are taken as the nearest of
// VIMA_ENCODE_FASTEST and VIMA_ENCODE_BEST).
vima_encode_settings vima_encode_level(int level);

// Encodes one block, as the other form does, with the given settings.
uint32_t vima_encode_block(uint8_t* block, uint32_t capacity, const uint8_t* pcm, uint32_t pcm_size, int channels,
                           const vima_encode_settings& settings, uint8_t* decoded = nullptr);

// Where a stream's PCM comes from and where its finished blocks go.
struct vima_stream_io {
    // The size bytes of PCM from offset `at` of the stream: a pointer to
    // them where they are held already, or room (size bytes) filled with
    // them; nullptr when they cannot be had. Called by one thread at a
    // time, not always the caller's, and in no set order.
    const uint8_t* (*pcm)(void* context, uint64_t at, uint32_t size, uint8_t* room);
    // Takes block k's size bytes, in table order, on the calling thread;
    // false stops the stream.
    bool (*take)(void* context, uint32_t k, const uint8_t* block, uint32_t size);
    void* context;
};

enum class vima_stream_result : uint8_t {
    done,
    no_memory,
    read_failed,  // the source gave no PCM for a block
    take_failed,  // take refused a block
};

struct vima_stream_work;

// The helper threads that encode a stream's blocks beside the thread that
// asks for the stream; the run that encodes owns one and hands it to every
// stream. A thread takes milliseconds to be running on a core of its own
// after it is started, as long as a short stream takes, and a parked one a
// fraction of that to wake, so the helpers are started as the streams first
// ask for them and kept for the owner's later streams. One stream is worked
// on at a time: streams asked for at once, from threads of their own, take
// turns. Destroying the pool, after its last stream, stops and joins the
// helpers.
struct vima_encode_pool {
    vima_encode_pool() = default;
    ~vima_encode_pool();
    vima_encode_pool(const vima_encode_pool&) = delete;
    vima_encode_pool& operator=(const vima_encode_pool&) = delete;

    std::mutex lock;
    std::condition_variable wake;         // a stream wants helpers, or the pool stops
    std::condition_variable free;         // the stream's place is free again
    std::vector<std::thread> threads;
    vima_stream_work* stream = nullptr;   // the stream being worked on
    unsigned seats = 0;                   // helpers it still takes
    bool stopping = false;
};

// Encodes a stream as blocks on several threads, as vima_encode_blocks
// does, its PCM fetched a block at a time from io and its blocks handed to
// io as they are finished: memory is a few blocks per thread, whatever the
// stream's length. stored_sizes[k] receives block k's size before it is
// taken.
vima_stream_result vima_encode_stream(vima_encode_pool& pool, const uint32_t* block_sizes, uint32_t block_count,
                                      int channels, int level, unsigned threads, const vima_stream_io& io,
                                      uint32_t* stored_sizes);

// Encodes a whole stream of PCM as blocks, on several threads: block k
// decodes to block_sizes[k] bytes of pcm, the blocks following one another
// from pcm's start (the sizes add up to at most the stream's bytes). Each
// block's bytes are appended to stored in table order and their count set
// in stored_sizes[k]. threads 0 takes as many threads as the machine has
// cores; all but the calling one come from the pool, which starts those it
// lacks, and a thread that cannot be started leaves its share to the
// others. The bytes are the same whatever the number of threads: every
// block is encoded on its own by vima_encode_block. False when memory
// cannot be had; stored then holds nothing of the stream.
bool vima_encode_blocks(vima_encode_pool& pool, const uint8_t* pcm, const uint32_t* block_sizes,
                        uint32_t block_count, int channels, int level, unsigned threads,
                        std::vector<uint8_t>& stored, uint32_t* stored_sizes);
