#include "convert.h"

#include "console.h"
#include "copy.h"
#include "files.h"
#include "imus.h"
#include "kalimba_texts.h"
#include "wav.h"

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

// True, after its error line, when the target already exists as an IMC/IMU
// music file: a track is never written over with a WAV. Every other
// existing target may be. A target that the run holds open is left to the
// create, which refuses it.
bool refuse_music_target(const char* target_path)
{
    uint8_t head[4] = {};
    if (!imus_is_music_head(head, platform_read_head(target_path, head, sizeof head)))
        return false;
    console_error(KALIMBA_ERROR_MUSIC_TARGET, target_path);
    return true;
}

// Writes the header again over the first bytes of a target whose audio was
// cut short, so that it declares the bytes written rather than the data
// chunk's claim; false when a write failed. A target that cannot be
// positioned (standard output, a pipe or a device) keeps the claim.
bool declare_audio_written(platform_file* target, const imus_format& format, uint32_t written)
{
    if (!platform_can_seek(target))
        return true;
    uint8_t header[WAV_HEADER_SIZE];
    wav_store_header(wav_header_for(format.bits_per_sample, format.sample_rate, format.channels, written), header);
    return platform_seek(target, 0) && platform_write(target, header, sizeof header);
}

}  // namespace

step_result convert_imus_to_wav(const convert_job& job)
{
    scoped_file source =
        job.from_standard_input ? scoped_file(platform_standard_input()) : open_for_reading(job.source_path);
    if (!source) {
        console_error(KALIMBA_ERROR_NO_SOURCE, job.source_path);
        console_error_reason();
        return step_result::run_over;
    }

    imus_format format{};
    uint32_t data_size = 0;
    imus_audio_lead lead{};
    switch (imus_walk_to_audio(source.get(), print_format_line, format, data_size, lead)) {
    case imus_walk_result::not_imus:
        console_error(KALIMBA_ERROR_NOT_IMUS, job.source_path);
        return step_result::run_over;
    case imus_walk_result::no_data:
        if (job.name_in_errors)
            console_error(KALIMBA_ERROR_NO_DATA_IN, job.source_path);
        else
            console_error(KALIMBA_ERROR_NO_DATA);
        return step_result::run_over;
    case imus_walk_result::at_audio:
        break;
    }

    // A WAV is never written over a music file, as by "kalimba *.IMC", which
    // names a second track as the target; standard output is no such file.
    if (!job.to_standard_output && refuse_music_target(job.target_path))
        return step_result::run_over;
    // The platform refuses a target that is the open source under any other
    // path, before anything is created; and standard output that is the
    // source.
    bool kept = false;
    scoped_file target = job.to_standard_output ? scoped_file(platform_standard_output()) : create_target(job, kept);
    if (kept)
        return step_result::kept;
    if (!target) {
        console_error(KALIMBA_ERROR_CREATE, job.target_path);
        console_error_reason();
        return step_result::run_over;
    }

    uint8_t header[WAV_HEADER_SIZE];
    wav_store_header(wav_header_for(format.bits_per_sample, format.sample_rate, format.channels, data_size),
                     header);
    // A failed header write is reported together with the copy's, after the
    // line of dots.
    bool write_failed = !platform_write(target.get(), header, sizeof header);

    work_buffer chunk(COPY_CHUNK_SIZE);
    if (!chunk) {
        target.abandon();
        console_error(KALIMBA_ERROR_NO_MEMORY, job.source_path);
        return step_result::run_over;
    }

    console_print(KALIMBA_CONVERTING, job.source_path, job.target_path);
    copy_result copied = copy_chunked_after(lead.bytes, lead.count, source.get(), target.get(), data_size, chunk.data());
    write_failed = write_failed || copied.write_failed;
    if (!write_failed && copied.bytes_read != data_size && !job.to_standard_output)
        write_failed = !declare_audio_written(target.get(), format, copied.bytes_read);

    // Both files are closed before the source may be deleted. The WAV takes
    // the target's name only now, and only whole: one whose write failed is
    // removed again, and what stood at the name keeps every byte.
    bool name_taken = false;
    const bool named = target.close_if_whole(!write_failed, &name_taken);
    conversion_end end{named, name_taken, write_failed, nullptr, copied.bytes_read, data_size};
    source.close();
    return finish_conversion(job, end);
}

bool target_to_keep(const convert_job& job)
{
    platform_file_identity existing{};
    return job.keep_existing && !job.to_standard_output && platform_identify_path(job.target_path, existing) &&
           platform_kind_of_path(job.target_path) != platform_path_kind::stream;
}

scoped_file create_target(const convert_job& job, bool& kept)
{
    // A stream at the name is written through whatever -k says; anything
    // else that appears there after the look is kept as it is.
    platform_create_failure failure = platform_create_failure::none;
    scoped_file target = create_for_writing(job.target_path, job.keep_existing, failure);
    kept = failure == platform_create_failure::exists;
    if (kept)
        console_print(KALIMBA_KEPT, job.target_path);
    return target;
}

step_result finish_conversion(const convert_job& job, const conversion_end& end)
{
    // Only a complete conversion may cost the source. A failure ends the
    // line of dots first, so that its message stands on a line of its own.
    if (!end.named) {
        console_print(KALIMBA_LINE_END);
        if (end.name_taken) {
            console_print(KALIMBA_KEPT, job.target_path);
            return step_result::kept;
        }
        if (job.to_imc)
            console_error(KALIMBA_ERROR_CREATE_IMC, job.target_path);
        else
            console_error(KALIMBA_ERROR_CREATE, job.target_path);
        console_error_reason();
        return step_result::run_over;
    }
    if (end.write_failed) {
        console_print(KALIMBA_LINE_END);
        if (job.to_imc)
            console_error(KALIMBA_ERROR_WRITE_IMC, job.target_path);
        else
            console_error(KALIMBA_ERROR_WRITE, job.target_path);
        console_error_reason();
        return step_result::run_over;
    }
    if (end.changed_input != nullptr) {
        console_print(KALIMBA_LINE_END);
        console_error(KALIMBA_ERROR_LIKE_CHANGED, end.changed_input);
        console_error_reason();
        return step_result::run_over;
    }
    if (end.audio_read != end.audio_size) {
        console_print(KALIMBA_LINE_END);
        console_error(KALIMBA_ERROR_CUT_SHORT, job.source_path, static_cast<unsigned long>(end.audio_read),
                      static_cast<unsigned long>(end.audio_size));
        // A read that failed, rather than a file that ends early, says why.
        console_error_reason();
        return step_result::run_over;
    }
    if (job.delete_source)
        platform_delete_file(job.source_path);
    console_print(KALIMBA_DONE);
    return step_result::done;
}
