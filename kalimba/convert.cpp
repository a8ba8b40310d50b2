// The skeleton of a conversion, the same in both directions: the source's
// head is read, the target guarded and created, its head written, the audio
// copied with a line of dots, what follows it written, and the end
// reported. What differs lies in the direction's steps (conversion.h).
#include "convert.h"

#include "console.h"
#include "constants.h"
#include "conversion.h"
#include "files.h"
#include "kalimba_texts.h"

#include <memory>

namespace kalimba {

namespace {

// True, after its error line, when the target already exists as a file of
// the kind the direction reads: a track is never written over with a WAV
// (as by "kalimba *.IMC", which names a second track as the target), nor a
// WAV with a track (as by "kalimba -m --to-imc" on a name meant as a second
// source). Every other existing target may be. A target that the run holds
// open is left to the create, which refuses it.
bool refuse_target(const conversion_direction& direction, const convert_job& job)
{
    const char* target_path = job.target_path;
    uint8_t head[16] = {};
    const uint32_t got = platform_read_head(target_path, head, direction.source_head_size);
    if (!direction.is_source_head(head, got))
        return false;
    console_error(job.to_imc ? KALIMBA_ERROR_WAV_TARGET : KALIMBA_ERROR_MUSIC_TARGET, target_path);
    return true;
}

// Creates the target file of a conversion that does not go to standard
// output: to replace what stands at its name, or with -k only where nothing
// does. An empty file when it could not be created; kept is then set, after
// its line, when something stood at the name and is left as it is.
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

// Puts count bytes of audio from source, printing "." before each piece of
// COPY_CHUNK_SIZE bytes: one dot for every started million bytes, none for
// 0. A source that ends early gives the target only the bytes that exist,
// never invented ones. Returns the bytes the source gave.
uint32_t copy_audio(byte_source& source, byte_sink& target, uint32_t count)
{
    uint32_t copied = 0;
    for (uint32_t left = count; left != 0;) {
        console_print(".");
        const uint32_t piece = left < COPY_CHUNK_SIZE ? left : COPY_CHUNK_SIZE;
        copied += static_cast<uint32_t>(sink_put_from(target, source, piece));
        left -= piece;
        if (left != 0)
            platform_stop_at(STOP_BETWEEN_CHUNKS);
    }
    return copied;
}

// How a conversion went, once its files are closed.
struct conversion_end {
    bool named;                 // the target took its name
    bool name_taken;            // with -k: something else took the name meanwhile, and keeps it
    bool write_failed;          // some write of the target did not complete
    const char* changed_input;  // an input besides the source that delivered less than it held, or nullptr
    uint32_t audio_read;        // the audio bytes the source delivered
    uint32_t audio_size;        // the audio bytes it was to deliver
};

// Reports the end of a conversion: its failure, after the line of dots, as
// the first of these that holds: the target could not take its name (kept,
// with its line, where -k found it taken meanwhile), a write failed, an
// input changed, the audio was cut short; otherwise the source is deleted
// when the job asks for it, and "done!" ends the line.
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
        console_error(job.to_imc ? KALIMBA_ERROR_CREATE_IMC : KALIMBA_ERROR_CREATE, job.target_path);
        console_error_reason();
        return step_result::run_over;
    }
    if (end.write_failed) {
        console_print(KALIMBA_LINE_END);
        console_error(job.to_imc ? KALIMBA_ERROR_WRITE_IMC : KALIMBA_ERROR_WRITE, job.target_path);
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

}  // namespace

step_result convert_file(const convert_job& job)
{
    const conversion_direction& direction = job.to_imc ? TO_IMC : TO_WAV;
    // Large: the windows of the source and the original.
    auto run = std::make_unique<conversion>();
    run->job = &job;
    if (!direction.read_source(*run))
        return step_result::run_over;
    // Standard output is no file that could be written over.
    if (!job.to_standard_output && refuse_target(direction, job))
        return step_result::run_over;

    // The gather comes before the target, so that no target is left with a
    // head and no audio for want of it.
    work_buffer gather(COPY_CHUNK_SIZE);
    if (!gather) {
        console_error(KALIMBA_ERROR_NO_MEMORY, job.source_path);
        return step_result::run_over;
    }
    // The platform refuses a target that is the open source under any other
    // path, before anything is created; and standard output that is the
    // source.
    bool kept = false;
    scoped_file target = job.to_standard_output ? scoped_file(platform_standard_output()) : create_target(job, kept);
    if (kept)
        return step_result::kept;
    if (!target) {
        console_error(job.to_imc ? KALIMBA_ERROR_CREATE_IMC : KALIMBA_ERROR_CREATE, job.target_path);
        console_error_reason();
        return step_result::run_over;
    }

    byte_sink sink = sink_to_file(target.get(), gather.data(), gather.size());
    // A created file can be positioned to be written again; standard
    // output, a pipe or a device cannot.
    if (!job.to_standard_output && platform_can_seek(target.get()))
        sink_let_patch(sink, 0);
    console_print(KALIMBA_CONVERTING, job.source_path, job.target_path);
    direction.write_head(*run, sink);
    const uint32_t audio_read = copy_audio(run->audio, sink, run->data_size);
    direction.write_end(*run, sink, audio_read);
    sink_flush(sink);

    // Both files are closed before the source may be deleted. The target
    // takes its name only now, and only whole: one whose write failed is
    // removed again, and what stood at the name keeps every byte; so is an
    // IMC whose WAV or original delivered less than their walks found (they
    // changed under the run), which would declare audio or chunks it lacks.
    const bool write_failed = sink_failed(sink);
    const bool whole = !write_failed && !run->original_short &&
                       (direction.keeps_cut_target || audio_read == run->data_size);
    bool name_taken = false;
    const bool named = target.close_if_whole(whole, &name_taken);
    const conversion_end end{named,        name_taken, write_failed, run->original_short ? job.like_path : nullptr,
                             audio_read, run->data_size};
    run->original_file.close();
    run->source_file.close();
    return finish_conversion(job, end);
}

bool target_to_keep(const convert_job& job)
{
    platform_file_identity existing{};
    return job.keep_existing && !job.to_standard_output && platform_identify_path(job.target_path, existing) &&
           platform_kind_of_path(job.target_path) != platform_path_kind::stream;
}

}  // namespace kalimba
