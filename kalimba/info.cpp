// --info: each file's head is read as the conversion reads it (the iMUS
// walk, or the WAV walk), the IMC's chunk headers are listed, and what was
// found is told as a block of lines, or as one JSON object per line.
#include "info.h"

#include "byte_sink.h"
#include "byte_source.h"
#include "console.h"
#include "files.h"
#include "imus.h"
#include "json.h"
#include "kalimba_texts.h"
#include "wav.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace kalimba {

namespace {

enum class info_kind : uint8_t { unknown, imc, wav };

// What is missing from a file, as the conversion would say it.
enum class info_error : uint8_t { none, no_source, not_music, no_data, cut_short, no_fmt, no_wav_data };

// What --info found of one file.
struct file_info {
    const char* path;
    info_kind kind;
    bool has_format;          // the format is known
    imus_format format;       // bits, rate and channels
    bool from_record;         // IMC: a format record gave the format
    uint16_t format_tag;      // WAV: 1 for PCM
    bool has_audio;           // the audio was found
    uint64_t audio_size;      // as declared (IMC) or held (WAV)
    uint64_t audio_held;      // the bytes of it the file holds
    imus_chunk_list chunks;   // IMC
    info_error error;         // what is missing
};

// Prints the file's error line.
void print_error(const file_info& info)
{
    switch (info.error) {
    case info_error::none:
        break;
    case info_error::no_source:
        console_error(KALIMBA_ERROR_NO_SOURCE, info.path);
        console_error_reason();
        break;
    case info_error::not_music:
        console_error(KALIMBA_ERROR_NOT_MUSIC, info.path);
        break;
    case info_error::no_data:
        console_error(KALIMBA_ERROR_NO_DATA_IN, info.path);
        break;
    case info_error::cut_short:
        console_error(KALIMBA_ERROR_CUT_SHORT, info.path, static_cast<unsigned long>(info.audio_held),
                      static_cast<unsigned long>(info.audio_size));
        break;
    case info_error::no_fmt:
        console_error(KALIMBA_ERROR_NO_FMT, info.path);
        break;
    case info_error::no_wav_data:
        console_error(KALIMBA_ERROR_NO_WAV_DATA, info.path);
        break;
    }
}

// The same line as a text, for the JSON.
void format_error(const file_info& info, char* text, size_t size)
{
    switch (info.error) {
    case info_error::none:
        text[0] = '\0';
        break;
    case info_error::no_source:
        std::snprintf(text, size, KALIMBA_ERROR_NO_SOURCE, info.path);
        break;
    case info_error::not_music:
        std::snprintf(text, size, KALIMBA_ERROR_NOT_MUSIC, info.path);
        break;
    case info_error::no_data:
        std::snprintf(text, size, KALIMBA_ERROR_NO_DATA_IN, info.path);
        break;
    case info_error::cut_short:
        std::snprintf(text, size, KALIMBA_ERROR_CUT_SHORT, info.path, static_cast<unsigned long>(info.audio_held),
                      static_cast<unsigned long>(info.audio_size));
        break;
    case info_error::no_fmt:
        std::snprintf(text, size, KALIMBA_ERROR_NO_FMT, info.path);
        break;
    case info_error::no_wav_data:
        std::snprintf(text, size, KALIMBA_ERROR_NO_WAV_DATA, info.path);
        break;
    }
}

// The window the heads are read through: room for every walk's longest look.
constexpr size_t INFO_WINDOW_SIZE = 4096;
static_assert(INFO_WINDOW_SIZE >= IMUS_WALK_WINDOW);

// The format records the walk of the file at hand has met: the walk tells
// of each, and the last one's format is in force.
unsigned records_seen;

void count_record(const imus_format& /*format*/)
{
    ++records_seen;
}

void read_imc(platform_file* file, uint8_t* window, file_info& info)
{
    info.kind = info_kind::imc;
    const uint64_t size = platform_size(file);
    byte_source walked = source_from_file(file, 0, size, window, INFO_WINDOW_SIZE);
    uint32_t data_size = 0;
    records_seen = 0;
    const imus_walk_result result = imus_walk_to_audio(walked, count_record, info.format, data_size);
    info.from_record = records_seen != 0;
    const uint64_t audio_offset = source_position(walked);
    byte_source listed = source_from_file(file, 0, size, window, INFO_WINDOW_SIZE);
    imus_list_chunks(listed, info.chunks);
    info.has_format = true;
    if (result != imus_walk_result::at_audio) {
        info.error = info_error::no_data;
        return;
    }
    info.has_audio = true;
    info.audio_size = data_size;
    const uint64_t held = size > audio_offset ? size - audio_offset : 0;
    info.audio_held = held < data_size ? held : data_size;
    if (info.audio_held != data_size)
        info.error = info_error::cut_short;
}

void read_wav(platform_file* file, uint8_t* window, file_info& info)
{
    info.kind = info_kind::wav;
    byte_source source = source_from_file(file, 0, platform_size(file), window, INFO_WINDOW_SIZE);
    wav_audio audio{};
    switch (wav_read_audio(source, audio)) {
    case wav_read_result::ok:
        break;
    case wav_read_result::no_format:
        info.error = info_error::no_fmt;
        return;
    case wav_read_result::not_wav:
    case wav_read_result::no_data:
        info.error = info_error::no_wav_data;
        return;
    }
    info.has_format = true;
    info.format = {audio.bits_per_sample, audio.sample_rate, audio.channels};
    info.format_tag = audio.format_tag;
    info.has_audio = true;
    info.audio_size = audio.audio_size;
    info.audio_held = audio.audio_size;
}

// Reads what the file holds into info; the error line says what is missing.
void read_file_info(const char* path, file_info& info)
{
    info.path = path;
    scoped_file file = open_for_reading(path);
    if (!file) {
        info.error = info_error::no_source;
        return;
    }
    uint8_t window[INFO_WINDOW_SIZE];
    byte_source head = source_from_file(file.get(), 0, platform_size(file.get()), window, sizeof window);
    const auto got = static_cast<uint32_t>(source_fill(head, WAV_RIFF_HEAD_SIZE));
    if (imus_is_music_head(source_bytes(head), got))
        read_imc(file.get(), window, info);
    else if (wav_is_riff_head(source_bytes(head), got))
        read_wav(file.get(), window, info);
    else
        info.error = info_error::not_music;
}

// The whole frames of the audio and its length in thousandths of a second;
// false when the format has no whole frame (no channels, no bits) or no rate.
bool audio_length(const file_info& info, unsigned long long& frames, unsigned long long& millis)
{
    const uint64_t frame_size = uint64_t{info.format.channels} * ((uint64_t{info.format.bits_per_sample} + 7) / 8);
    if (frame_size == 0 || info.format.sample_rate == 0)
        return false;
    frames = info.audio_size / frame_size;
    millis = frames * 1000 / info.format.sample_rate;
    return true;
}

// A chunk's tag as a text: printable ASCII as it is, any other byte as "?".
void tag_text(const uint8_t* tag, char (&text)[5])
{
    for (int i = 0; i < 4; ++i)
        text[i] = tag[i] >= 0x20 && tag[i] < 0x7F ? static_cast<char>(tag[i]) : '?';
    text[4] = '\0';
}

void print_lines(const file_info& info)
{
    console_print(KALIMBA_INFO_FILE, info.path);
    if (info.kind == info_kind::imc)
        console_print(KALIMBA_INFO_IMC_TYPE);
    else if (info.kind == info_kind::wav && info.has_format && info.format_tag == WAV_FORMAT_PCM)
        console_print(KALIMBA_INFO_WAV_PCM_TYPE);
    else if (info.kind == info_kind::wav && info.has_format)
        console_print(KALIMBA_INFO_WAV_TYPE, static_cast<unsigned long>(info.format_tag));
    if (info.has_format) {
        console_print(KALIMBA_INFO_CHANNELS, static_cast<unsigned long>(info.format.channels));
        console_print(KALIMBA_INFO_RATE, static_cast<unsigned long>(info.format.sample_rate));
        console_print(KALIMBA_INFO_BITS, static_cast<unsigned long>(info.format.bits_per_sample));
        if (info.kind == info_kind::imc && !info.from_record)
            console_print(KALIMBA_INFO_NO_RECORD);
    }
    if (info.has_audio) {
        unsigned long long frames = 0;
        unsigned long long millis = 0;
        if (audio_length(info, frames, millis)) {
            const unsigned long long hundredths = millis / 10;
            char time[48];
            std::snprintf(time, sizeof time, "%llu:%02llu:%02llu.%02llu", hundredths / 360000, hundredths / 6000 % 60,
                          hundredths / 100 % 60, hundredths % 100);
            console_print(KALIMBA_INFO_LENGTH, time, frames);
        } else {
            console_print(KALIMBA_INFO_NO_LENGTH);
        }
        console_print(KALIMBA_INFO_AUDIO, static_cast<unsigned long long>(info.audio_size));
    }
    if (info.kind == info_kind::imc && info.chunks.count != 0) {
        console_print(KALIMBA_INFO_CHUNKS);
        for (uint32_t i = 0; i < info.chunks.count; ++i) {
            const imus_listed_chunk& chunk = info.chunks.chunks[i];
            char tag[5];
            tag_text(chunk.tag, tag);
            console_print(chunk.in_map ? KALIMBA_INFO_SUB_CHUNK : KALIMBA_INFO_CHUNK, tag,
                          static_cast<unsigned long long>(chunk.offset), static_cast<unsigned long>(chunk.size));
        }
        if (info.chunks.not_listed != 0)
            console_print(KALIMBA_INFO_MORE_CHUNKS, static_cast<unsigned long long>(info.chunks.not_listed));
    }
    print_error(info);
    console_print(KALIMBA_INFO_END);
}

// JSON Lines go to standard output through a gather of their own, since
// every message of the run goes to standard error.
uint8_t json_gather[65536];

void json_key_number(byte_sink& out, const char* key, bool known, unsigned long long value)
{
    json_text(out, key);
    if (known)
        json_number(out, value);
    else
        json_text(out, "null");
}

void json_chunk(byte_sink& out, const imus_listed_chunk& chunk)
{
    json_text(out, "{\"tag\":");
    json_bytes(out, chunk.tag, sizeof chunk.tag);
    json_text(out, ",\"offset\":");
    json_number(out, chunk.offset);
    json_text(out, ",\"size\":");
    json_number(out, chunk.size);
}

// The chunks as an array, each MAP chunk's sub-chunks in its own "chunks".
void json_chunks(byte_sink& out, const imus_chunk_list& list)
{
    json_text(out, ",\"chunks\":[");
    bool in_map = false;
    for (uint32_t i = 0; i < list.count; ++i) {
        const imus_listed_chunk& chunk = list.chunks[i];
        if (chunk.in_map) {
            json_text(out, in_map ? "}," : ",\"chunks\":[");
            in_map = true;
            json_chunk(out, chunk);
            continue;
        }
        if (i != 0)
            json_text(out, in_map ? "}]}," : "},");
        in_map = false;
        json_chunk(out, chunk);
    }
    if (list.count != 0)
        json_text(out, in_map ? "}]}" : "}");
    json_text(out, "]");
    json_key_number(out, ",\"chunks_not_listed\":", true, list.not_listed);
}

void print_json(byte_sink& out, const file_info& info)
{
    json_text(out, "{\"file\":");
    json_string(out, info.path);
    json_text(out, ",\"type\":");
    json_text(out, info.kind == info_kind::imc ? "\"imc\"" : info.kind == info_kind::wav ? "\"wav\"" : "null");
    json_key_number(out, ",\"bits\":", info.has_format, info.format.bits_per_sample);
    json_key_number(out, ",\"rate\":", info.has_format, info.format.sample_rate);
    json_key_number(out, ",\"channels\":", info.has_format, info.format.channels);
    if (info.kind == info_kind::imc)
        json_text(out, info.from_record ? ",\"format_record\":true" : ",\"format_record\":false");
    if (info.kind == info_kind::wav)
        json_key_number(out, ",\"format_tag\":", info.has_format, info.format_tag);
    unsigned long long frames = 0;
    unsigned long long millis = 0;
    const bool timed = info.has_audio && audio_length(info, frames, millis);
    json_key_number(out, ",\"frames\":", timed, frames);
    json_text(out, ",\"seconds\":");
    if (timed) {
        char seconds[32];
        const int length = std::snprintf(seconds, sizeof seconds, "%llu.%03llu", millis / 1000, millis % 1000);
        sink_put(out, seconds, static_cast<size_t>(length));
    } else {
        json_text(out, "null");
    }
    json_key_number(out, ",\"audio_size\":", info.has_audio, info.audio_size);
    json_key_number(out, ",\"audio_held\":", info.has_audio, info.audio_held);
    if (info.kind == info_kind::imc)
        json_chunks(out, info.chunks);
    if (info.error != info_error::none) {
        // The error line without its "ERROR: " and its line end.
        // Room for the longest line with its name; the numbers and words
        // take less than 256 bytes.
        const size_t size = std::strlen(info.path) + 256;
        auto text = std::make_unique<char[]>(size);
        format_error(info, text.get(), size);
        text[std::strcspn(text.get(), "\n")] = '\0';
        json_text(out, ",\"error\":");
        json_string(out, std::strncmp(text.get(), "ERROR: ", 7) == 0 ? text.get() + 7 : text.get());
    }
    json_text(out, "}\n");
    sink_flush(out);
}

struct info_run {
    const kalimba_command* command;
    byte_sink* json;
    unsigned long failed;
};

void tell_of(const char* path, void* context)
{
    info_run& run = *static_cast<info_run*>(context);
    // Large: the chunk list and the error line.
    auto info = std::make_unique<file_info>();
    read_file_info(path, *info);
    if (run.json != nullptr) {
        print_json(*run.json, *info);
        print_error(*info);
    } else {
        print_lines(*info);
    }
    if (info->error != info_error::none)
        ++run.failed;
}

}  // namespace

step_result show_info(const kalimba_command& command)
{
    byte_sink json = sink_to_stream(platform_stream::output, json_gather, sizeof json_gather);
    info_run run{&command, command.json ? &json : nullptr, 0};
    for (int i = 0; i < command.source_count; ++i) {
        if (platform_each_file_named(command.sources[i], tell_of, &run) == 0) {
            console_error(KALIMBA_ERROR_NO_MATCH, command.sources[i]);
            ++run.failed;
        }
    }
    return run.failed == 0 ? step_result::done : step_result::entry_failed;
}

}  // namespace kalimba
