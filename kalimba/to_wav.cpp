// The steps of the conversion of an IMC/IMU music file into a WAV: the iMUS
// walk (imus.h) finds the format and the audio, and the WAV header (wav.h)
// is written from them before the audio.
#include "console.h"
#include "conversion.h"
#include "kalimba_texts.h"
#include "wav.h"

namespace kalimba {

namespace {

void print_format_line(const imus_format& format)
{
    console_print(KALIMBA_FORMAT_LINE, static_cast<unsigned long>(format.sample_rate),
                  static_cast<unsigned long>(format.bits_per_sample));
    if (format.channels == 1)
        console_print(KALIMBA_FORMAT_MONO);
    else
        console_print(KALIMBA_FORMAT_STEREO);
}

// Opens the music file (or takes standard input) and walks it to its
// audio, printing the format of every record met on the way.
bool read_music(conversion& run)
{
    const convert_job& job = *run.job;
    run.source_file =
        job.from_standard_input ? scoped_file(platform_standard_input()) : open_for_reading(job.source_path);
    if (!run.source_file) {
        console_error(KALIMBA_ERROR_NO_SOURCE, job.source_path);
        console_error_reason();
        return false;
    }
    // A pipe is read forward only; a file by the offsets its chunks give.
    platform_file* file = run.source_file.get();
    run.audio = platform_can_seek(file)
                    ? source_from_file(file, 0, platform_size(file), run.audio_window, sizeof run.audio_window)
                    : source_from_stream(file, run.audio_window, sizeof run.audio_window);
    switch (imus_walk_to_audio(run.audio, print_format_line, run.format, run.data_size)) {
    case imus_walk_result::not_imus:
        console_error(KALIMBA_ERROR_NOT_IMUS, job.source_path);
        return false;
    case imus_walk_result::no_data:
        if (job.name_in_errors)
            console_error(KALIMBA_ERROR_NO_DATA_IN, job.source_path);
        else
            console_error(KALIMBA_ERROR_NO_DATA);
        return false;
    case imus_walk_result::at_audio:
        break;
    }
    return true;
}

wav_header header_for(const conversion& run, uint32_t data_size)
{
    return wav_header_for(run.format.bits_per_sample, run.format.sample_rate, run.format.channels, data_size);
}

void write_wav_head(conversion& run, byte_sink& target)
{
    wav_write_header(header_for(run, run.data_size), target);
}

// A target whose audio was cut short gets its header again, so that it
// declares the bytes written rather than the data chunk's claim. A target
// that cannot be positioned (standard output, a pipe or a device) keeps the
// claim.
void declare_audio_written(conversion& run, byte_sink& target, uint32_t audio_read)
{
    if (audio_read == run.data_size || !sink_can_patch(target) || sink_failed(target))
        return;
    uint8_t header[WAV_HEADER_SIZE];
    wav_store_header(header_for(run, audio_read), header);
    sink_patch(target, 0, header, sizeof header);
}

}  // namespace

const conversion_direction TO_WAV = {
    read_music, imus_is_music_head, 4, write_wav_head,
    declare_audio_written, true,
};

}  // namespace kalimba
