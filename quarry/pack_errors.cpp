// The one place where packing's error and warning lines are printed, from
// the values that the rest of packing hands over (pack_errors.h).
#include "pack_errors.h"

#include "console.h"
#include "quarry_texts.h"

namespace pack {

namespace {

// For counts and small figures: an entry's number, the refused files, a WAV's bits or channels.
// Where unsigned long has 32 bits, as on Windows, a larger value loses its high bits: 4294967297
// would print as 1. Byte sizes therefore go through size_of.
unsigned long number_of(const pack_problem& problem)
{
    return static_cast<unsigned long>(problem.number);
}

// For sizes in bytes, which may pass 4 GiB: unsigned long long holds at least 64 bits on every
// platform.
unsigned long long size_of(const pack_problem& problem)
{
    return static_cast<unsigned long long>(problem.number);
}

}  // namespace

// Only prints: it returns nothing and stops nothing, so the caller ends the pack itself, as
// pack_archive does by returning run_over. Which fields must be set depends on problem.line. For
// old_changed, pack_archive passes a null name and puts the --like path in archive, so that case
// must not use name.
void report_pack(const pack_problem& problem)
{
    const char* name = problem.name;
    // Set by the cases whose line is followed by a reason; the others leave it false.
    bool why = false;
    // There is no default: a pack_line value without a case here prints nothing at all, so a new
    // value needs its own case.
    switch (problem.line) {
    case pack_line::not_directory:
        console_error(QUARRY_ERROR_NOT_DIRECTORY, name);
        why = true;
        break;
    case pack_line::unreadable:
        console_error(QUARRY_ERROR_PACK_UNREADABLE, name);
        why = true;
        break;
    case pack_line::link:
        console_error(QUARRY_ERROR_PACK_LINK, name);
        break;
    case pack_line::not_file:
        console_error(QUARRY_ERROR_PACK_NOT_FILE, name);
        break;
    case pack_line::too_long:
        console_error(QUARRY_ERROR_PACK_TOO_LONG, name);
        break;
    case pack_line::outside_target:
        console_error(QUARRY_ERROR_PACK_OUTSIDE, name);
        break;
    case pack_line::not_plain:
        console_error(QUARRY_ERROR_PACK_NOT_PLAIN, name);
        break;
    case pack_line::too_big:
        console_error(QUARRY_ERROR_PACK_TOO_BIG, name, size_of(problem));
        break;
    case pack_line::twice:
        console_error(QUARRY_ERROR_PACK_TWICE, name);
        break;
    case pack_line::one_on_windows:
        console_error(QUARRY_ERROR_PACK_ONE_ON_WINDOWS, name, problem.other);
        break;
    // Takes three names, and their order here has to agree with the order in which the text uses
    // them.
    case pack_line::two_differ:
        console_error(QUARRY_ERROR_PACK_TWO_DIFFER, name, problem.other, problem.entry);
        break;
    case pack_line::one_with_entry:
        console_error(QUARRY_ERROR_PACK_ONE_WITH_ENTRY, name, problem.other, problem.archive);
        break;
    case pack_line::not_old_entry:
        console_error(QUARRY_ERROR_PACK_NEW, name, problem.archive);
        break;
    case pack_line::no_room_for_names:
        console_error(QUARRY_ERROR_PACK_NO_ROOM_FOR_NAMES, problem.archive);
        break;
    case pack_line::nameless:
        console_error(QUARRY_ERROR_PACK_NAMELESS, number_of(problem), problem.archive);
        break;
    case pack_line::vima_too_long:
        console_error(QUARRY_ERROR_VIMA_TOO_LONG, name);
        break;
    case pack_line::changed_size:
        console_error(QUARRY_ERROR_CHANGED_SIZE, name);
        break;
    // Same text as changed_size, but followed by the reason.
    case pack_line::changed_in_copy:
        console_error(QUARRY_ERROR_CHANGED_SIZE, name);
        why = true;
        break;
    case pack_line::read_failed:
        console_error(QUARRY_ERROR_PACK_READ, name);
        why = true;
        break;
    case pack_line::old_changed:
        console_error(QUARRY_ERROR_OLD_CHANGED, problem.archive);
        break;
    case pack_line::no_memory:
        console_error(QUARRY_ERROR_PACK_NO_MEMORY, name);
        break;
    case pack_line::archive_too_big:
        console_error(QUARRY_ERROR_ARCHIVE_TOO_BIG, size_of(problem));
        break;
    case pack_line::cannot_create:
        console_error(QUARRY_ERROR_PACK_CREATE, problem.archive);
        why = true;
        break;
    // Same text as cannot_create, for a caller that has no reason to show.
    case pack_line::cannot_create_plain:
        console_error(QUARRY_ERROR_PACK_CREATE, problem.archive);
        break;
    case pack_line::cannot_write:
        console_error(QUARRY_ERROR_PACK_WRITE, problem.archive);
        why = true;
        break;
    // Exactly 1 picks the singular text; 0, 2 and above pick the other. The count is passed along
    // with either.
    case pack_line::files_refused:
        console_error(problem.number == 1 ? QUARRY_ERROR_PACK_REFUSED_ONE : QUARRY_ERROR_PACK_REFUSED,
                      number_of(problem));
        break;
    // From here on the lines are warnings; they take the same way out as the errors, through
    // console_error.
    case pack_line::added:
        console_error(QUARRY_WARNING_ADDED, name, problem.archive);
        break;
    case pack_line::added_wav:
        console_error(QUARRY_WARNING_ADDED_WAV, name, problem.archive);
        break;
    case pack_line::music_no_data:
        console_error(QUARRY_WARNING_NO_DATA, name);
        break;
    case pack_line::music_bits:
        console_error(QUARRY_WARNING_NOT_16_BIT, name, number_of(problem));
        break;
    case pack_line::music_channels:
        console_error(QUARRY_WARNING_CHANNELS, name, number_of(problem));
        break;
    case pack_line::old_layout_too_small:
        console_error(QUARRY_WARNING_OLD_LAYOUT, name, problem.archive, number_of(problem));
        break;
    }
    // The reason comes after the line it explains, so this has to stay behind the switch.
    if (why)
        console_error_reason();
}

}  // namespace pack
