/*
 * Turns one to three arguments into a convert_job, and separately tests the first bytes of an
 * existing target. The source path is copied first because a derived target is built from that
 * copy, and the names are compared last because both paths must be settled by then. Paths are
 * handled purely as text until refuse_music_target reads from the disk.
 */
#include "job.h"

#include "ascii.h"
#include "console.h"
#include "imus.h"
#include "platform.h"
#include "paths.h"
#include "texts.h"

#include <cstring>

namespace {

bool equal_ignoring_ascii_case(const char* a, const char* b)
{
    // A shorter string's NUL differs from the other's character, so neither is read past its end:
    // "-D" matches "-d", while "-dx" stops at 'x' against NUL.
    for (; ascii_lower(static_cast<uint8_t>(*a)) == ascii_lower(static_cast<uint8_t>(*b)); ++a, ++b) {
        if (*a == '\0')
            return true;
    }
    return false;
}

bool is_delete_option(const char* argument)
{
    return equal_ignoring_ascii_case(argument, "-d");
}

}  // namespace

bool derive_target_path(const char* source_path, char (&target_path)[PATH_BUFFER_SIZE])
{
    std::memset(target_path, 0, sizeof target_path);
    if (!path_copy(target_path, sizeof target_path, source_path))
        return false;
    // A source "a.wav" becomes "a.WAV", which the caller's same-name test then refuses.
    path_remove_extension(target_path);
    return path_append(target_path, sizeof target_path, ".WAV");
}

job_outcome read_command_line(int argument_count, const char* const* arguments, convert_job& job)
{
    if (argument_count < 1 || argument_count > 3) {
        console_print(KALIMBA_USAGE);
        console_print(KALIMBA_USAGE_OPTIONS);
        return job_outcome::usage;
    }

    // Clearing matters for delete_source, which is only ever set to true below.
    std::memset(&job, 0, sizeof job);
    if (!path_copy(job.source_path, sizeof job.source_path, arguments[0])) {
        console_error(KALIMBA_ERROR_SOURCE_TOO_LONG, arguments[0]);
        return job_outcome::refused;
    }

    // "-d" counts only as the second of two arguments or the third of three;
    // with three, the second is the target whatever it reads.
    const char* target_argument = nullptr;
    // "A.IMC -d" leaves target_argument null, so the name is derived; "A.IMC -d -d" writes to "-d"
    // and requests deletion.
    if (argument_count == 2 && is_delete_option(arguments[1]))
        job.delete_source = true;
    else if (argument_count >= 2)
        target_argument = arguments[1];
    if (argument_count == 3 && is_delete_option(arguments[2]))
        job.delete_source = true;

    if (target_argument != nullptr) {
        if (!path_copy(job.target_path, sizeof job.target_path, target_argument)) {
            console_error(KALIMBA_ERROR_TARGET_TOO_LONG, target_argument);
            return job_outcome::refused;
        }
    } else if (!derive_target_path(job.source_path, job.target_path)) {
        console_error(KALIMBA_ERROR_DERIVED_TOO_LONG, job.source_path);
        return job_outcome::refused;
    }

    // Plain strings only: two different spellings of one file get past this
    // test and are stopped when the target is created.
    if (equal_ignoring_ascii_case(job.source_path, job.target_path)) {
        console_error(KALIMBA_ERROR_SAME_NAME);
        return job_outcome::refused;
    }
    return job_outcome::ready;
}

bool refuse_music_target(const char* target_path)
{
    uint8_t head[4] = {};
    // A count below 4 fails the magic test, so a shorter target is not refused.
    if (!imus_is_music_head(head, platform_read_head(target_path, head, sizeof head)))
        return false;
    console_error(KALIMBA_ERROR_MUSIC_TARGET, target_path);
    return true;
}
