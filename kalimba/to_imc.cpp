// The steps of the conversion of a RIFF/WAVE file into an IMC music file:
// the WAV reader (wav.h) finds the format and the audio; the iMUS writer
// (imus.h) writes the file's own head, or an original's bytes with the new
// format, before the audio, and the original's tail after it.
#include "console.h"
#include "conversion.h"
#include "kalimba_texts.h"
#include "wav.h"

#include <cstring>

namespace kalimba {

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
bool accept_wav(platform_file* source, const char* path, uint8_t* window, wav_audio& audio)
{
    byte_source head = source_from_file(source, 0, platform_size(source), window, HEAD_WINDOW_SIZE);
    switch (wav_read_audio(head, audio)) {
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

// The original's bytes from its start, read by the offsets its chunks
// give.
byte_source original_from_start(conversion& run)
{
    platform_file* file = run.original_file.get();
    return source_from_file(file, 0, platform_size(file), run.original_window, sizeof run.original_window);
}

// Opens and walks the IMC that the target is written like; false, after
// its error line, when it cannot serve. One without a format record reads
// as the default format, so it serves only audio of that format.
bool accept_original(conversion& run, const char* path, const imus_format& format)
{
    run.original_file = open_input(path, false);
    if (!run.original_file)
        return false;
    byte_source walked = original_from_start(run);
    switch (imus_read_original(walked, run.original)) {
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
    if (!run.original.has_format &&
        (format.bits_per_sample != defaults.bits_per_sample || format.sample_rate != defaults.sample_rate ||
         format.channels != defaults.channels)) {
        console_error(KALIMBA_ERROR_NO_FORMAT_RECORD, path);
        return false;
    }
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
bool accept_written_head(conversion& run, const char* path, const imus_format& format, uint32_t data_size)
{
    byte_source original = original_from_start(run);
    if (imus_head_like_reads_back(original, run.original, fields_for_original(format, run.original), data_size))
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

// Opens the WAV and reads its head; with --like, opens and walks the
// original too and warns when the formats differ.
bool read_wav(conversion& run)
{
    const convert_job& job = *run.job;
    run.source_file = open_input(job.source_path, true);
    if (!run.source_file)
        return false;
    wav_audio audio{};
    if (!accept_wav(run.source_file.get(), job.source_path, run.audio_window, audio))
        return false;
    run.format = {audio.bits_per_sample, audio.sample_rate, audio.channels};
    run.data_size = static_cast<uint32_t>(audio.audio_size);
    run.audio = source_from_file(run.source_file.get(), audio.audio_offset, audio.audio_size, run.audio_window,
                                 sizeof run.audio_window);

    if (job.like_path[0] == '\0')
        return true;
    if (!accept_original(run, job.like_path, run.format) ||
        !accept_written_head(run, job.like_path, run.format, run.data_size))
        return false;
    warn_of_other_format(job.source_path, run.format, job.like_path, run.original);
    return true;
}

// Everything before the audio: the file's own head, or the original's
// bytes with the new format and size.
void write_imus_head(conversion& run, byte_sink& target)
{
    if (!run.original_file) {
        imus_write_head(run.format, run.data_size, target);
        return;
    }
    run.original_source = original_from_start(run);
    const imus_copy_result head = imus_write_head_like(
        run.original_source, run.original, fields_for_original(run.format, run.original), run.data_size, target);
    run.original_short = head.read_short;
}

// What follows the audio: the original's tail, as it stands.
void write_imus_tail(conversion& run, byte_sink& target, uint32_t /*audio_read*/)
{
    if (!run.original_file)
        return;
    const imus_copy_result tail = imus_write_tail_like(run.original_source, run.original, target);
    run.original_short = run.original_short || tail.read_short;
}

}  // namespace

const conversion_direction TO_IMC = {
    read_wav, wav_is_riff_head, WAV_RIFF_HEAD_SIZE, 
    write_imus_head, write_imus_tail, false,
};

}  // namespace kalimba
