#include "extract.h"

#include "console.h"
#include "copy.h"
#include "files.h"
#include "paths.h"
#include "selection.h"
#include "texts.h"

#include <cstring>

namespace {

// An entry of at most this many bytes is read whole with its head: one read
// serves the test for "MCMP" and the copy.
constexpr uint32_t SMALL_ENTRY_SIZE = 65536;

step_result report_copy(const lab_entry& entry, const char* output_path, const copy_result& copied)
{
    console_print(QUARRY_LINE_END);
    step_result result = step_result::done;
    if (copied.bytes_read != entry.size) {
        console_error(QUARRY_ERROR_CUT_SHORT, entry.name, static_cast<unsigned long>(copied.bytes_read),
                      static_cast<unsigned long>(entry.size));
        result = step_result::entry_failed;
    }
    if (copied.write_failed) {
        console_error(QUARRY_ERROR_WRITE, output_path);
        result = step_result::entry_dropped;
    }
    return result;
}

step_result extract_stored(platform_file* archive, const lab_entry& entry, platform_file* output,
                           const char* output_path, uint8_t* chunk_buffer)
{
    platform_seek(archive, entry.data_offset);
    console_print(QUARRY_EXTRACTING, entry.name);
    copy_result copied = copy_chunked(archive, output, entry.size, chunk_buffer);
    return report_copy(entry, output_path, copied);
}

// A small stored entry whose `got` bytes already stand in the chunk buffer:
// its one chunk, as copy_chunked would move it.
step_result extract_small_stored(const lab_entry& entry, platform_file* output, const char* output_path,
                                 const uint8_t* chunk_buffer, uint32_t got)
{
    console_print(QUARRY_EXTRACTING, entry.name);
    copy_result copied{got, false};
    if (entry.size != 0) {
        console_print(QUARRY_DOT);
        if (got != 0 && !platform_write(output, chunk_buffer, got))
            copied.write_failed = true;
    }
    return report_copy(entry, output_path, copied);
}

// The entry's output: its file under prefix, created (replacing what
// stands at its name when it is closed) or, with new_files, only where
// nothing stands, an existing one then getting its line and left as it is;
// standard output; or the discard. shown_path is set to the name that
// messages give the output, kept to whether an existing file was left.
scoped_file open_output(const char* prefix, const char* name, const char* output_path, entry_output where,
                        bool at_once, const char*& shown_path, bool& kept)
{
    shown_path = where == entry_output::standard_output ? QUARRY_STANDARD_OUTPUT_NAME : output_path;
    platform_create_failure failure = platform_create_failure::none;
    scoped_file output;
    switch (where) {
    case entry_output::files:
        output = create_for_writing(prefix, name, failure, at_once);
        break;
    case entry_output::new_files:
        output = scoped_file(platform_create_new(prefix, name, failure));
        break;
    case entry_output::standard_output:
        output = scoped_file(platform_standard_output());
        break;
    case entry_output::nowhere:
        output = scoped_file(platform_discard());
        break;
    }
    kept = failure == platform_create_failure::exists;
    if (kept)
        console_print(QUARRY_KEPT, output_path);
    else if (failure == platform_create_failure::through_link)
        console_error(QUARRY_ERROR_THROUGH_LINK, name);
    else if (!output)
        console_error(QUARRY_ERROR_CREATE, shown_path);
    return output;
}

}  // namespace

bool lab_prepare_target(const char* argument, char (&prefix)[PATH_BUFFER_SIZE], bool create_directory)
{
    // An empty argument would become the root directory once a separator
    // is appended.
    if (argument[0] == '\0') {
        console_error(QUARRY_ERROR_EMPTY_TARGET);
        return false;
    }
    std::memset(prefix, 0, sizeof prefix);
    if (!path_copy(prefix, sizeof prefix, argument)) {
        console_error(QUARRY_ERROR_TARGET_TOO_LONG, argument);
        return false;
    }
    path_remove_separator(prefix);
    char directory[PATH_BUFFER_SIZE];
    std::memcpy(directory, prefix, sizeof directory);
    if (!path_add_separator(prefix, sizeof prefix)) {
        console_error(QUARRY_ERROR_TARGET_TOO_LONG, argument);
        return false;
    }
    // Only the last level is created; a missing parent makes every entry's
    // creation fail later, each with its own message.
    if (create_directory)
        path_make_last_level(directory);
    return true;
}

step_result lab_write_entry(platform_file* archive, const lab_entry& entry, platform_file* output,
                            const char* output_path, uint8_t* chunk_buffer, mcmp_scratch& scratch)
{
    // Only an entry that holds a whole head can be an MCMP container; a
    // shorter one is stored data, whatever bytes follow it in the archive.
    // Missing head bytes read as zero.
    uint8_t head[MCMP_HEAD_SIZE] = {};
    if (entry.size <= SMALL_ENTRY_SIZE) {
        uint32_t got = entry.size == 0 ? 0 : platform_read_at(archive, entry.data_offset, chunk_buffer, entry.size);
        if (entry.size < MCMP_HEAD_SIZE || !mcmp_is_head(chunk_buffer, got))
            return extract_small_stored(entry, output, output_path, chunk_buffer, got);
        std::memcpy(head, chunk_buffer, got < MCMP_HEAD_SIZE ? got : MCMP_HEAD_SIZE);
    } else {
        uint32_t got = platform_read_at(archive, entry.data_offset, head, sizeof head);
        if (!mcmp_is_head(head, got))
            return extract_stored(archive, entry, output, output_path, chunk_buffer);
    }
    return mcmp_extract_entry(archive, head, entry, output, scratch);
}

step_result lab_extract_entry(const lab_archive& archive, uint32_t index, const char* prefix, entry_output where,
                              uint8_t* chunk_buffer, mcmp_scratch& scratch)
{
    lab_entry entry = lab_entry_at(archive, index);
    if (entry.refusal != lab_refusal::none) {
        lab_print_refusal(archive, index, entry);
        return step_result::entry_failed;
    }
    char output_path[PATH_BUFFER_SIZE] = {};
    if (!path_copy(output_path, sizeof output_path, prefix) ||
        !path_append(output_path, sizeof output_path, entry.name)) {
        console_error(QUARRY_ERROR_PATH_TOO_LONG, entry.name);
        return step_result::entry_failed;
    }
    // Refused before any output is opened, so that a test run, standard
    // output and a listing refuse it as extraction does.
    if (!path_names_file(output_path)) {
        console_error(QUARRY_ERROR_CREATE, output_path);
        return step_result::entry_failed;
    }

    const char* shown_path = output_path;
    bool kept = false;
    // A small entry is written by one write, so its file may be created
    // at a free name directly; any other is written beside its name.
    scoped_file output =
        open_output(prefix, entry.name, output_path, where, entry.size <= SMALL_ENTRY_SIZE, shown_path, kept);
    if (!output)
        return kept ? step_result::done : step_result::entry_failed;
    step_result result = lab_write_entry(archive.file.get(), entry, output.get(), shown_path, chunk_buffer, scratch);
    // Closed beside its creation: the one place where an entry's output
    // begins and ends. A file takes the entry's name only now and only
    // whole, replacing what stood there (or, with -k, only where nothing
    // stands: a name that another run filled meanwhile is kept).
    if (result == step_result::entry_dropped) {
        output.abandon();
        return result;
    }
    bool name_taken = false;
    if (!output.close(&name_taken)) {
        if (name_taken) {
            console_print(QUARRY_KEPT, output_path);
            return result;
        }
        console_error(QUARRY_ERROR_CREATE, output_path);
        return step_result::entry_failed;
    }
    return result;
}

step_result lab_extract_archive(const char* archive_path, const char* prefix, entry_selection& selection,
                                entry_output where)
{
    lab_archive archive;
    if (lab_open_archive(archive_path, archive) != step_result::done)
        return step_result::run_over;
    work_buffer chunk(COPY_CHUNK_SIZE);
    if (!chunk) {
        console_error(QUARRY_ERROR_NO_MEMORY, archive_path);
        return step_result::run_over;
    }

    mcmp_scratch scratch;
    step_result result = step_result::done;
    for (uint32_t index = 0; index < archive.header.entry_count; ++index) {
        if (!selection_takes(selection, lab_entry_at(archive, index)))
            continue;
        if (lab_extract_entry(archive, index, prefix, where, chunk.data(), scratch) != step_result::done)
            result = step_result::entry_failed;
        // Standard output that took no write takes no more: its entry's
        // error line is the last one, not the first of many.
        if (where == entry_output::standard_output && platform_standard_output_failed())
            return step_result::run_over;
    }
    if (selection_report_unused(selection, archive_path) != step_result::done)
        result = step_result::entry_failed;
    return result;
}
