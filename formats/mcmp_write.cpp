#include "mcmp_write.h"

#include "byte_order.h"
#include "files.h"
#include "imus.h"
#include "mcmp.h"
#include "vima_encode.h"

#include <new>
#include <vector>

namespace {

// The codec-name table written: an empty name at index 0 for the stored
// blocks, "VIMA" at index 1.
constexpr uint8_t MCMP_WRITTEN_NAMES[] = {0, 'V', 'I', 'M', 'A', 0};
constexpr uint8_t MCMP_STORED_CODEC = 0;
constexpr uint8_t MCMP_VIMA_CODEC = 1;

void mcmp_no_format_report(const imus_format&) {}

// The decoded sizes of the VIMA blocks that the audio is cut into; false
// when the container could not count them.
bool mcmp_cut_audio(const mcmp_music& music, const mcmp_write_settings& settings, uint32_t most,
                    std::vector<uint32_t>& sizes)
{
    const uint32_t frame = 2u * static_cast<uint32_t>(music.channels);
    uint64_t left = music.audio_size;
    while (left != 0) {
        if (sizes.size() == most)
            return false;
        uint32_t size = MCMP_VIMA_BLOCK_SIZE;
        if (settings.block_sizes != nullptr && settings.block_size_count != 0) {
            const size_t k = sizes.size() < settings.block_size_count ? sizes.size() : settings.block_size_count - 1;
            size = settings.block_sizes[k];
        }
        size -= size % frame;
        size = size == 0 ? frame : size;
        size = size > left ? static_cast<uint32_t>(left) : size;
        sizes.push_back(size);
        left -= size;
    }
    return true;
}

void mcmp_put_record(std::vector<uint8_t>& header, uint8_t codec, uint32_t decompressed, uint32_t compressed)
{
    uint8_t record[MCMP_BLOCK_RECORD_SIZE];
    record[0] = codec;
    store_be32(record + 1, decompressed);
    store_be32(record + 5, compressed);
    header.insert(header.end(), record, record + sizeof record);
}

// The head, the block table and the codec-name table.
std::vector<uint8_t> mcmp_written_header(const mcmp_write_settings& settings, uint32_t head_size,
                                         const std::vector<uint32_t>& sizes,
                                         const std::vector<uint32_t>& stored_sizes, uint32_t tail_size)
{
    const bool own = settings.names == nullptr;
    const uint8_t stored_codec = own ? MCMP_STORED_CODEC : settings.stored_codec;
    const uint8_t vima_codec = own ? MCMP_VIMA_CODEC : settings.vima_codec;
    const uint8_t* names = own ? MCMP_WRITTEN_NAMES : reinterpret_cast<const uint8_t*>(settings.names);
    const uint16_t names_size = own ? sizeof MCMP_WRITTEN_NAMES : settings.names_size;
    const uint32_t count = 1 + static_cast<uint32_t>(sizes.size()) + (tail_size != 0 ? 1 : 0);
    std::vector<uint8_t> header = {'M', 'C', 'M', 'P', static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
    mcmp_put_record(header, stored_codec, head_size, head_size);
    for (size_t k = 0; k < sizes.size(); ++k)
        mcmp_put_record(header, vima_codec, sizes[k], stored_sizes[k]);
    if (tail_size != 0)
        mcmp_put_record(header, stored_codec, tail_size, tail_size);
    header.push_back(static_cast<uint8_t>(names_size >> 8));
    header.push_back(static_cast<uint8_t>(names_size));
    header.insert(header.end(), names, names + names_size);
    return header;
}

}  // namespace

bool mcmp_like_layout(const mcmp_entry& parsed, uint32_t* sizes, mcmp_write_settings& settings)
{
    int stored = -1;
    int vima = -1;
    for (int index = 0; index < 256; ++index) {
        if (stored < 0 && parsed.kinds[index] == CODEC_RAW)
            stored = index;
        if (vima < 0 && parsed.kinds[index] == CODEC_VIMA)
            vima = index;
    }
    uint32_t count = 0;
    const mcmp_block* blocks = mcmp_blocks(parsed);
    for (uint32_t k = 0; k < parsed.block_count; ++k)
        if (parsed.kinds[blocks[k].codec_index] == CODEC_VIMA)
            sizes[count++] = blocks[k].decompressed_size;
    if (stored < 0 || count == 0)
        return false;
    // The old audio's shorter end piece is no size of the layout: past the
    // old blocks the one before it repeats.
    if (count >= 2 && sizes[count - 1] < sizes[count - 2])
        --count;
    settings.block_sizes = sizes;
    settings.block_size_count = count;
    settings.names = parsed.name_table;
    settings.names_size = parsed.names_size;
    settings.stored_codec = static_cast<uint8_t>(stored);
    settings.vima_codec = static_cast<uint8_t>(vima);
    return true;
}

bool mcmp_music_of(platform_file* file, mcmp_music& music)
{
    return mcmp_judge_music(file, music).why == mcmp_not_music::none;
}

mcmp_music_verdict mcmp_judge_music(platform_file* file, mcmp_music& music)
{
    imus_format format{};
    uint32_t data_size = 0;
    uint8_t window[IMUS_WALK_WINDOW];
    byte_source source = platform_can_seek(file) ? source_from_file(file, 0, platform_size(file), window, sizeof window)
                                                 : source_from_stream(file, window, sizeof window);
    const imus_walk_result walked = imus_walk_to_audio(source, mcmp_no_format_report, format, data_size);
    if (walked != imus_walk_result::at_audio)
        return {walked == imus_walk_result::no_data ? mcmp_not_music::no_data : mcmp_not_music::not_imus, 0, 0};
    if (format.bits_per_sample != 16)
        return {mcmp_not_music::bits, format.bits_per_sample, format.channels};
    if (format.channels != 1 && format.channels != 2)
        return {mcmp_not_music::channels, format.bits_per_sample, format.channels};
    music.size = platform_size(file);
    music.audio_offset = source_position(source);
    music.channels = static_cast<int>(format.channels);
    const uint64_t held = music.size > music.audio_offset ? music.size - music.audio_offset : 0;
    music.audio_size = data_size < held ? data_size : held;
    music.audio_size -= music.audio_size % (2u * format.channels);
    return {mcmp_not_music::none, format.bits_per_sample, format.channels};
}

namespace {

// The bytes of the container before its block data.
uint64_t mcmp_header_size(const mcmp_write_settings& settings, uint32_t block_count)
{
    const uint16_t names_size = settings.names == nullptr ? sizeof MCMP_WRITTEN_NAMES : settings.names_size;
    return MCMP_HEAD_SIZE + uint64_t{MCMP_BLOCK_RECORD_SIZE} * block_count + 2 + names_size;
}

// Where the container's bytes go while it is written: the sink, and who
// is told how many it holds.
struct mcmp_output {
    byte_sink& sink;
    uint64_t start;  // sink_written at the container's first byte
    const mcmp_write_progress& progress;
};

void mcmp_tell(const mcmp_output& out)
{
    if (out.progress.written != nullptr)
        out.progress.written(out.progress.context, sink_written(out.sink) - out.start);
}

// Bytes of the music file, from offset on, put into the sink a chunk at a
// time; false when the file gave fewer, or the sink failed.
mcmp_write_result mcmp_copy_file(platform_file* file, uint64_t offset, uint64_t count, const mcmp_output& out)
{
    const size_t most = sink_most_room(out.sink) < COPY_CHUNK_SIZE ? sink_most_room(out.sink) : COPY_CHUNK_SIZE;
    while (count != 0) {
        const uint32_t piece = count < most ? static_cast<uint32_t>(count) : static_cast<uint32_t>(most);
        uint8_t* room = sink_room(out.sink, piece);
        if (room == nullptr)
            return mcmp_write_result::write_failed;
        if (platform_read_at(file, offset, room, piece) != piece)
            return mcmp_write_result::read_failed;
        sink_commit(out.sink, piece);
        mcmp_tell(out);
        offset += piece;
        count -= piece;
    }
    return mcmp_write_result::done;
}

// The audio of a music file, fetched a block at a time, and its blocks put
// into the sink, or, where a first run only measures them, dropped.
struct mcmp_audio_stream {
    platform_file* file;
    uint64_t audio_offset;
    const mcmp_output* out;         // nullptr: the blocks are dropped
    const uint32_t* expected_sizes; // the sizes a first run measured, which the header already gives; or nullptr
};

const uint8_t* mcmp_audio_pcm(void* context, uint64_t at, uint32_t size, uint8_t* room)
{
    const auto& stream = *static_cast<mcmp_audio_stream*>(context);
    return platform_read_at(stream.file, stream.audio_offset + at, room, size) == size ? room : nullptr;
}

bool mcmp_audio_take(void* context, uint32_t k, const uint8_t* block, uint32_t size)
{
    const auto& stream = *static_cast<mcmp_audio_stream*>(context);
    if (stream.out == nullptr)
        return true;
    // The encoder gives the same bytes every time: a size that differs
    // from the measured one would leave the header wrong.
    if (stream.expected_sizes != nullptr && stream.expected_sizes[k] != size)
        return false;
    if (!sink_put(stream.out->sink, block, size))
        return false;
    mcmp_tell(*stream.out);
    return true;
}

mcmp_write_result mcmp_encode_audio(platform_file* file, const mcmp_music& music, const mcmp_write_settings& settings,
                                    vima_encode_pool& pool, const std::vector<uint32_t>& sizes,
                                    uint32_t* stored_sizes, const mcmp_output* out, const uint32_t* expected_sizes)
{
    mcmp_audio_stream stream{file, music.audio_offset, out, expected_sizes};
    const vima_stream_io io{mcmp_audio_pcm, mcmp_audio_take, &stream};
    switch (vima_encode_stream(pool, sizes.data(), static_cast<uint32_t>(sizes.size()), music.channels,
                               settings.level, settings.threads, io, stored_sizes)) {
    case vima_stream_result::done:
        return mcmp_write_result::done;
    case vima_stream_result::read_failed:
        return mcmp_write_result::read_failed;
    case vima_stream_result::take_failed:
        return mcmp_write_result::write_failed;
    case vima_stream_result::no_memory:
        break;
    }
    return mcmp_write_result::no_memory;
}

// The bytes of the music file after its audio: one block of their own when
// there are any.
uint64_t tail_size_of(const mcmp_music& music)
{
    return music.size - music.audio_offset - music.audio_size;
}

// Cuts the audio into the VIMA blocks of the container's layout, leaving
// room in the block table for the head's block and, when there is one, the
// tail's; count is then the table's whole. False when they do not fit.
bool cut_into_blocks(const mcmp_music& music, const mcmp_write_settings& settings, std::vector<uint32_t>& sizes,
                     uint32_t& count)
{
    const uint32_t tail_blocks = tail_size_of(music) != 0 ? 1 : 0;
    if (!mcmp_cut_audio(music, settings, MCMP_MAX_BLOCKS - 1 - tail_blocks, sizes))
        return false;
    count = 1 + static_cast<uint32_t>(sizes.size()) + tail_blocks;
    return true;
}

}  // namespace

mcmp_write_result mcmp_plan_music(const mcmp_music& music, const mcmp_write_settings& settings, uint64_t& least_size)
{
    if (music.size > UINT32_MAX)
        return mcmp_write_result::too_large;
    const uint64_t tail_size = tail_size_of(music);
    try {
        std::vector<uint32_t> sizes;
        uint32_t count = 0;
        if (!cut_into_blocks(music, settings, sizes, count))
            return mcmp_write_result::too_large;
        // Every VIMA block holds its header whole, whatever its stream.
        const uint32_t block_header = music.channels == 2 ? 6 : 3;
        least_size = mcmp_header_size(settings, count) + music.audio_offset + tail_size +
                     uint64_t{block_header} * sizes.size();
    } catch (const std::bad_alloc&) {
        return mcmp_write_result::no_memory;
    }
    return mcmp_write_result::done;
}

mcmp_write_result mcmp_measure_music(platform_file* file, const mcmp_music& music, const mcmp_write_settings& settings,
                                     vima_encode_pool& pool, uint64_t& size)
{
    if (music.size > UINT32_MAX)
        return mcmp_write_result::too_large;
    try {
        std::vector<uint32_t> sizes;
        uint32_t count = 0;
        if (!cut_into_blocks(music, settings, sizes, count))
            return mcmp_write_result::too_large;
        std::vector<uint32_t> stored_sizes(sizes.size());
        const mcmp_write_result result =
            mcmp_encode_audio(file, music, settings, pool, sizes, stored_sizes.data(), nullptr, nullptr);
        if (result != mcmp_write_result::done)
            return result;
        size = mcmp_header_size(settings, count) + music.audio_offset + tail_size_of(music);
        for (uint32_t stored : stored_sizes)
            size += stored;
    } catch (const std::bad_alloc&) {
        return mcmp_write_result::no_memory;
    }
    return mcmp_write_result::done;
}

mcmp_write_result mcmp_write_music(platform_file* file, const mcmp_music& music, const mcmp_write_settings& settings,
                                   vima_encode_pool& pool, byte_sink& sink, const mcmp_write_progress& progress)
{
    if (music.size > UINT32_MAX)
        return mcmp_write_result::too_large;
    const uint32_t head_size = static_cast<uint32_t>(music.audio_offset);
    const uint32_t tail_size = static_cast<uint32_t>(tail_size_of(music));
    const mcmp_output out{sink, sink_written(sink), progress};
    try {
        std::vector<uint32_t> sizes;
        uint32_t count = 0;
        if (!cut_into_blocks(music, settings, sizes, count))
            return mcmp_write_result::too_large;
        std::vector<uint32_t> stored_sizes(sizes.size());
        mcmp_write_result result = mcmp_write_result::done;
        if (sink_can_patch(sink)) {
            // The header's room first, filled in once the blocks' stored
            // sizes are known.
            if (!sink_zeros(sink, mcmp_header_size(settings, count)))
                return mcmp_write_result::write_failed;
            result = mcmp_copy_file(file, 0, head_size, out);
            if (result == mcmp_write_result::done)
                result = mcmp_encode_audio(file, music, settings, pool, sizes, stored_sizes.data(), &out, nullptr);
        } else {
            // A sink that cannot be written back into: the blocks are
            // encoded once to measure them, and again after the header.
            std::vector<uint32_t> measured(sizes.size());
            result = mcmp_encode_audio(file, music, settings, pool, sizes, measured.data(), nullptr, nullptr);
            const std::vector<uint8_t> header = mcmp_written_header(settings, head_size, sizes, measured, tail_size);
            if (result == mcmp_write_result::done && !sink_put(sink, header.data(), header.size()))
                result = mcmp_write_result::write_failed;
            if (result == mcmp_write_result::done)
                result = mcmp_copy_file(file, 0, head_size, out);
            if (result == mcmp_write_result::done)
                result = mcmp_encode_audio(file, music, settings, pool, sizes, stored_sizes.data(), &out,
                                           measured.data());
        }
        if (result == mcmp_write_result::done)
            result = mcmp_copy_file(file, music.audio_offset + music.audio_size, tail_size, out);
        if (result != mcmp_write_result::done)
            return sink_failed(sink) ? mcmp_write_result::write_failed : result;
        if (sink_can_patch(sink)) {
            const std::vector<uint8_t> header = mcmp_written_header(settings, head_size, sizes, stored_sizes, tail_size);
            if (!sink_patch(sink, out.start, header.data(), header.size()))
                return mcmp_write_result::write_failed;
        }
    } catch (const std::bad_alloc&) {
        return mcmp_write_result::no_memory;
    }
    return sink_flush(sink) ? mcmp_write_result::done : mcmp_write_result::write_failed;
}
