#include "to_imc.h"

#include "console.h"
#include "convert.h"
#include "copy.h"
#include "files.h"
#include "imus.h"
#include "kalimba_texts.h"
#include "wav.h"

#include <cstring>

namespace {

// The bits of PCM that an IMC's format record is given.
constexpr uint16_t MOST_PCM_BITS = 32;

// Opens an input of the conversion (the WAV, or the IMC it is written
// like); an empty file after the error line that says why it could not be
// opened.
scoped_file open_input(const char* path, bool wav)
{
    scoped_file file = open_for_reading(path);
    if (file)
        return file;
    switch (platform_kind_of_path(path)) {
    case platform_path_kind::none:
        // "-" names a file here: the IMC's head gives the audio's size
        // before the audio, which a WAV streamed into a pipe leaves
        // unfilled, so the WAV is read from a file, never from standard
        // input.
        if (wav && std::strcmp(path, "-") == 0)
            console_error(KALIMBA_ERROR_NO_WAV_FILE_DASH);
        else
            console_error(KALIMBA_ERROR_NO_SOURCE, path);
        console_error_reason();
        break;
    case platform_path_kind::directory:
    case platform_path_kind::stream:
        console_error(KALIMBA_ERROR_NOT_REGULAR, path);
        break;
    case platform_path_kind::regular:
        console_error(KALIMBA_ERROR_CANNOT_OPEN, path);
        console_error_reason();
        break;
    }
    return file;
}

// Reads the WAV's format and finds its audio; false, after its error line,
// for anything that is not PCM of one or two channels.
bool accept_wav(platform_file* source, const char* path, wav_audio& audio)
{
    switch (wav_read_audio(source, audio)) {
    case wav_read_result::not_wav:
        console_error(KALIMBA_ERROR_NOT_WAV, path);
        return false;
    case wav_read_result::no_format:
        console_error(KALIMBA_ERROR_NO_FMT, path);
        return false;
    case wav_read_result::no_data:
        console_error(KALIMBA_ERROR_NO_WAV_DATA, path);
        return false;
    case wav_read_result::ok:
        break;
    }
    if (audio.format_tag != WAV_FORMAT_PCM) {
        console_error(KALIMBA_ERROR_NOT_PCM, path, static_cast<unsigned long>(audio.format_tag));
        return false;
    }
    if (audio.channels != 1 && audio.channels != 2) {
        console_error(KALIMBA_ERROR_CHANNELS, path, static_cast<unsigned long>(audio.channels));
        return false;
    }
    if (audio.bits_per_sample == 0 || audio.bits_per_sample > MOST_PCM_BITS) {
        console_error(KALIMBA_ERROR_BITS, path, static_cast<unsigned long>(audio.bits_per_sample));
        return false;
    }
    if (audio.audio_size > IMUS_WRITTEN_AUDIO_LIMIT) {
        console_error(KALIMBA_ERROR_TOO_LONG, path);
        return false;
    }
    console_print(KALIMBA_WAV_FORMAT_LINE, static_cast<unsigned long>(audio.sample_rate),
                  static_cast<unsigned long>(audio.bits_per_sample));
    console_print(audio.channels == 1 ? KALIMBA_FORMAT_MONO : KALIMBA_FORMAT_STEREO);
    return true;
}

// Opens and walks the IMC that the target is written like; false, after
// its error line, when it cannot serve. One without a format record reads
// as the default format, so it serves only audio of that format.
bool accept_original(const char* path, const imus_format& format, scoped_file& file, imus_original& original)
{
    file = open_input(path, false);
    if (!file)
        return false;
    switch (imus_read_original(file.get(), original)) {
    case imus_walk_result::not_imus:
        console_error(KALIMBA_ERROR_NOT_IMUS, path);
        return false;
    case imus_walk_result::no_data:
        console_error(KALIMBA_ERROR_NO_DATA);
        return false;
    case imus_walk_result::at_audio:
        break;
    }
    const imus_format defaults = IMUS_DEFAULT_FORMAT;
    if (!original.has_format &&
        (format.bits_per_sample != defaults.bits_per_sample || format.sample_rate != defaults.sample_rate ||
         format.channels != defaults.channels)) {
        console_error(KALIMBA_ERROR_NO_FORMAT_RECORD, path);
        return false;
    }
    return true;
}

// True, after its error line, when the target already exists as a WAV: a
// source of this direction is never written over, as by
// "kalimba -m --to-imc" on a name meant as a second source. Every other
// existing target may be.
bool refuse_wav_target(const char* target_path)
{
    uint8_t head[WAV_RIFF_HEAD_SIZE] = {};
    if (!wav_is_riff_head(head, platform_read_head(target_path, head, sizeof head)))
        return false;
    console_error(KALIMBA_ERROR_WAV_TARGET, target_path);
    return true;
}

// The fields a written original's record is given: the WAV's, but where the
// original's own value gives the same WAV (a channel count or bits whose low
// 16 bits agree, which is all a WAV holds), that value stays, so that the
// WAV of an original brings the original back whole.
imus_format fields_for_original(const imus_format& format, const imus_original& original)
{
    imus_format fields = format;
    if (!original.has_format)
        return fields;
    if (static_cast<uint16_t>(original.format.bits_per_sample) == format.bits_per_sample)
        fields.bits_per_sample = original.format.bits_per_sample;
    if (static_cast<uint16_t>(original.format.channels) == format.channels)
        fields.channels = original.format.channels;
    return fields;
}

// False, after its error line, when the IMC written like the original would
// not lead a reader to the new format and audio: its head is walked, as it
// would be written, before anything is.
bool accept_written_head(const char* path, platform_file* file, const imus_format& format,
                         const imus_original& original, uint32_t data_size)
{
    if (imus_head_like_reads_back(file, original, fields_for_original(format, original), data_size))
        return true;
    console_error(KALIMBA_ERROR_LIKE_UNREADABLE, path);
    return false;
}

// A line that says so when the WAV's format is not the original's, as a WAV
// holds it (the low 16 bits of bits and channels): the game plays the new
// IMC by its new format record, which may not be what it expects there. The
// conversion goes on.
void warn_of_other_format(const char* wav_path, const imus_format& format, const char* path,
                          const imus_original& original)
{
    const imus_format old = original.has_format ? original.format : IMUS_DEFAULT_FORMAT;
    if (static_cast<uint16_t>(old.bits_per_sample) == format.bits_per_sample &&
        old.sample_rate == format.sample_rate && static_cast<uint16_t>(old.channels) == format.channels)
        return;
    console_error(KALIMBA_WARNING_LIKE_FORMAT, wav_path, static_cast<unsigned long>(format.sample_rate),
                  static_cast<unsigned long>(format.bits_per_sample), static_cast<unsigned long>(format.channels),
                  path, static_cast<unsigned long>(old.sample_rate), static_cast<unsigned long>(old.bits_per_sample),
                  static_cast<unsigned long>(old.channels));
}

// Everything before the audio: the file's own head, or the original's
// bytes with the new format and size.
imus_copy_result write_head(platform_file* target, const imus_format& format, uint32_t data_size,
                            platform_file* original_file, const imus_original& original, uint8_t* buffer)
{
    if (original_file != nullptr)
        return imus_write_head_like(original_file, original, fields_for_original(format, original), data_size,
                                    target, buffer);
    uint8_t head[IMUS_WRITTEN_HEAD_SIZE];
    imus_store_head(format, data_size, head);
    return imus_copy_result{false, !platform_write(target, head, sizeof head)};
}

}  // namespace

step_result convert_wav_to_imus(const convert_job& job)
{
    scoped_file source = open_input(job.source_path, true);
    if (!source)
        return step_result::run_over;
    wav_audio audio{};
    if (!accept_wav(source.get(), job.source_path, audio))
        return step_result::run_over;
    const imus_format format = {audio.bits_per_sample, audio.sample_rate, audio.channels};
    const uint32_t data_size = static_cast<uint32_t>(audio.audio_size);

    scoped_file original_file;
    imus_original original{};
    const bool like = job.like_path[0] != '\0';
    if (like && (!accept_original(job.like_path, format, original_file, original) ||
                 !accept_written_head(job.like_path, original_file.get(), format, original, data_size)))
        return step_result::run_over;
    if (like)
        warn_of_other_format(job.source_path, format, job.like_path, original);

    if (!job.to_standard_output && refuse_wav_target(job.target_path))
        return step_result::run_over;
    // The buffer comes before the target, so that no target is left with a
    // head and no audio for want of it.
    work_buffer chunk(COPY_CHUNK_SIZE);
    if (!chunk) {
        console_error(KALIMBA_ERROR_NO_MEMORY, job.source_path);
        return step_result::run_over;
    }
    bool kept_target = false;
    scoped_file target =
        job.to_standard_output ? scoped_file(platform_standard_output()) : create_target(job, kept_target);
    if (kept_target)
        return step_result::kept;
    if (!target) {
        console_error(KALIMBA_ERROR_CREATE_IMC, job.target_path);
        console_error_reason();
        return step_result::run_over;
    }

    console_print(KALIMBA_CONVERTING, job.source_path, job.target_path);
    imus_copy_result kept =
        write_head(target.get(), format, data_size, original_file.get(), original, chunk.data());
    // The WAV stands at its first audio byte, where its walk left it.
    copy_result copied = copy_chunked(source.get(), target.get(), data_size, chunk.data());
    if (like) {
        imus_copy_result tail = imus_write_tail_like(original_file.get(), original, target.get(), chunk.data());
        kept.read_short = kept.read_short || tail.read_short;
        kept.write_failed = kept.write_failed || tail.write_failed;
    }

    // Only a whole IMC takes the target's name: one whose write failed, or
    // whose WAV or original delivered less than their walks found (they
    // changed under the run), would declare audio or chunks it lacks.
    const bool write_failed = kept.write_failed || copied.write_failed;
    const bool whole = !write_failed && !kept.read_short && copied.bytes_read == data_size;
    bool name_taken = false;
    const bool named = target.close_if_whole(whole, &name_taken);
    conversion_end end{named, name_taken, write_failed, kept.read_short ? job.like_path : nullptr,
                       copied.bytes_read, data_size};
    original_file.close();
    source.close();
    return finish_conversion(job, end);
}
