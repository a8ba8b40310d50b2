#include "extract.h"

#include "byte_sink.h"
#include "byte_source.h"
#include "console.h"
#include "copy.h"
#include "entry_errors.h"
#include "files.h"
#include "lab_extraction.h"
#include "paths.h"
#include "quarry_texts.h"
#include "selection.h"
#include "windows_name.h"

#include <cstring>

namespace {

// An entry of at most this many bytes is read whole with its head: one read
// serves the test for "MCMP" and the copy.
constexpr uint32_t SMALL_ENTRY_SIZE = 65536;

// Entries that rebuild to less are not worth a call to set room aside.
constexpr uint64_t RESERVE_MIN = 1 << 20;

step_result report_copy(const lab_entry& entry, const char* output_path, const copy_result& copied)
{
    console_print(QUARRY_LINE_END);
    step_result result = step_result::done;
    if (copied.bytes_read != entry.size) {
        error_lines printed;
        report_cut_short(printed, entry.name, copied.bytes_read, entry.size);
        result = step_result::entry_failed;
    }
    if (copied.write_failed) {
        console_error(QUARRY_ERROR_WRITE, output_path);
        console_error_reason();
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

// The reason line of a create that failed. A folder missing below the
// target is one that -p makes, which the line says where -p was not given.
void report_create_reason(const char* prefix, bool folders_made)
{
    const platform_failure& failure = platform_last_failure();
    const size_t prefix_length = std::strlen(prefix);
    if (!folders_made && failure.reason == platform_reason::missing_folder &&
        std::strlen(failure.folder) > prefix_length && std::strncmp(failure.folder, prefix, prefix_length) == 0) {
        console_error(QUARRY_REASON_MISSING_FOLDER_MAKE, failure.folder);
        return;
    }
    console_error_reason();
}

// With -p, the folders of the entry's tree name, made below prefix before
// its file; false after the entry's error line when one cannot be.
bool make_entry_folders(const char* prefix, const char* tree, const char* name, const char* output_path)
{
    platform_create_failure failure = platform_create_failure::none;
    if (platform_make_folders(prefix, tree, failure))
        return true;
    if (failure == platform_create_failure::through_link) {
        console_error(QUARRY_ERROR_THROUGH_LINK, name);
    } else {
        console_error(QUARRY_ERROR_CREATE, output_path);
        console_error_reason();
    }
    return false;
}

// The entry's output: its file under prefix, created (replacing what
// stands at its name when it is closed) or, with new_files, only where
// nothing stands, an existing one then being left as it is (kept is set;
// report_kept gives its line); standard output; or the discard. shown_path
// is set to the name that messages give the output.
scoped_file open_output(const char* prefix, const char* name, const char* output_path, entry_output where,
                        bool at_once, bool folders_made, const char*& shown_path, bool& kept)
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
        return output;
    if (failure == platform_create_failure::through_link)
        console_error(QUARRY_ERROR_THROUGH_LINK, name);
    else if (!output) {
        console_error(QUARRY_ERROR_CREATE, shown_path);
        report_create_reason(prefix, folders_made);
    }
    return output;
}

// The line of an entry whose existing file is kept: -k's, which is no
// error, or, for an entry of which the archive holds only `held` bytes, an
// error line that says the file keeps every byte.
step_result report_kept(const lab_entry& entry, const char* output_path, uint32_t held)
{
    if (held == entry.size) {
        console_print(QUARRY_KEPT, output_path);
        return step_result::done;
    }
    error_lines printed;
    report_cut_kept(printed, entry.name, held, entry.size, output_path);
    return step_result::entry_failed;
}

void print_dot()
{
    console_print(QUARRY_DOT);
}

// An MCMP entry rebuilt into output: its parsed tables checked against the
// room the target has, its blocks decoded or copied, each with its dot.
step_result rebuild_mcmp(const lab_extraction& extraction, platform_file* output, mcmp_scratch& scratch)
{
    const char* name = extraction.entry.name;
    const mcmp_entry& parsed = extraction.container;
    error_lines printed;
    if (parsed.refusal != mcmp_refusal::none) {
        report_mcmp_refusal(printed, name, parsed.refusal, parsed.names_size);
        return step_result::entry_dropped;
    }
    byte_source source = extraction.data;

    // 65535 blocks can claim 281 TB from a few hundred kilobytes: a claim
    // that the target cannot take is refused before anything is written.
    uint64_t free_space = platform_free_space(output);
    if (parsed.claimed > free_space) {
        console_error(QUARRY_ERROR_MCMP_NO_ROOM, name, static_cast<unsigned long long>(parsed.claimed),
                      static_cast<unsigned long long>(free_space));
        return step_result::entry_dropped;
    }

    console_print(QUARRY_DECOMPRESSING, name);
    if (!mcmp_ready_scratch(parsed, source, scratch)) {
        console_print(QUARRY_LINE_END);
        report_mcmp_damage(printed, name, mcmp_report{0, 0, true, false});
        return step_result::entry_dropped;
    }
    // The rebuilt length is known: the file system sets its room aside at
    // once rather than block by block as the writes come.
    if (parsed.claimed >= RESERVE_MIN)
        platform_reserve(output, parsed.claimed);
    byte_sink sink = sink_to_file(output, scratch.gather.data(), scratch.gather_size);
    mcmp_report report = mcmp_extract_entry(parsed, source, sink, print_dot);
    console_print(QUARRY_LINE_END);

    // A failed write ends the entry; it is all that is said of it.
    if (report.write_failed) {
        console_error(QUARRY_ERROR_MCMP_WRITE, name);
        console_error_reason();
        return step_result::entry_dropped;
    }
    report_mcmp_damage(printed, name, report);
    // Bytes read as zero and blocks copied as stored leave a file of the
    // entry's whole length; one that memory stopped halfway is no whole file.
    if (report.out_of_memory)
        return step_result::entry_dropped;
    return printed.any ? step_result::entry_failed : step_result::done;
}

// The bytes of an entry that extraction does not refuse, into output, which
// may be any file the platform writes to (the entry's own file, standard
// output or the discard): copied as stored, or rebuilt when it is an MCMP
// container, with its progress line and error lines. A failed write of a
// stored entry is reported under output_path.
step_result write_entry_bytes(const lab_archive& archive, const lab_extraction& extraction, platform_file* output,
                              const char* output_path, uint8_t* chunk_buffer, mcmp_scratch& scratch)
{
    const lab_entry& entry = extraction.entry;
    if (extraction.kind != lab_entry_kind::stored)
        return rebuild_mcmp(extraction, output, scratch);
    if (extraction.read_whole)
        return extract_small_stored(entry, output, output_path, chunk_buffer, extraction.got);
    return extract_stored(archive.file.get(), entry, output, output_path, chunk_buffer);
}

}  // namespace

bool prepare_target(const char* argument, char (&prefix)[PATH_BUFFER_SIZE], bool create_directory)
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

void entry_tree_name(const char* name, char (&tree)[PATH_BUFFER_SIZE])
{
    size_t i = 0;
    for (; name[i] != '\0' && i + 1 < PATH_BUFFER_SIZE; ++i)
        tree[i] = name[i] == '\\' || name[i] == '/' ? PLATFORM_SEPARATOR : name[i];
    tree[i] = '\0';
}

bool entry_folders_plain(const char* tree)
{
    char folders[PATH_BUFFER_SIZE];
    const size_t length = path_name_start(tree);
    std::memcpy(folders, tree, length);
    folders[length] = '\0';
    return windows_name_is_plain_file(folders);
}

step_result extract_entry(const lab_archive& archive, uint32_t index, const char* prefix, entry_output where,
                          uint8_t* chunk_buffer, mcmp_scratch& scratch, bool make_folders)
{
    error_lines printed;
    // A small entry is read whole into the chunk buffer with its head: one
    // read serves the test for "MCMP" and the copy. With -p a file is
    // written under its tree name, in the folders it names; outputs that
    // are no file take the name as stored.
    make_folders = make_folders && (where == entry_output::files || where == entry_output::new_files);
    lab_extraction_rules rules{prefix};
    rules.tree_names = make_folders;
    lab_extraction extraction;
    lab_extraction_of(archive, index, rules, extraction, chunk_buffer, SMALL_ENTRY_SIZE);
    const lab_entry& entry = extraction.entry;
    // Refused before any output is opened, so that a test run, standard
    // output and a listing refuse it as extraction does.
    if (extraction.refusal != lab_extraction_refusal::none) {
        report_extraction_refusal(printed, archive, index, extraction);
        return step_result::entry_failed;
    }
    const char* written_name = extraction.output_path + std::strlen(prefix);
    if (make_folders && !entry_folders_plain(written_name)) {
        console_error(QUARRY_ERROR_FOLDER_NOT_PLAIN, entry.name);
        return step_result::entry_failed;
    }
    if (extraction.claim == lab_name_claim::where_free && where == entry_output::files)
        where = entry_output::new_files;
    const char* output_path = extraction.output_path;
    const uint32_t held = extraction.held;

    const char* shown_path = output_path;
    bool kept = false;
    // A small stored entry, read before its output is opened, is written by
    // one write, so its file may be created at a free name directly; an MCMP
    // entry and a large one are written beside their name, which a refusal
    // or a failure then never touches.
    bool at_once = extraction.read_whole && extraction.kind == lab_entry_kind::stored;
    // The folders stay when the file then fails: they hold nothing of it.
    if (make_folders && !make_entry_folders(prefix, written_name, entry.name, output_path))
        return step_result::entry_failed;
    scoped_file output =
        open_output(prefix, written_name, output_path, where, at_once, make_folders, shown_path, kept);
    if (!output)
        return kept ? report_kept(entry, output_path, held) : step_result::entry_failed;
    step_result result = write_entry_bytes(archive, extraction, output.get(), shown_path, chunk_buffer, scratch);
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
            step_result kept_grade = report_kept(entry, output_path, held);
            return kept_grade == step_result::done ? result : kept_grade;
        }
        console_error(QUARRY_ERROR_CREATE, output_path);
        console_error_reason();
        return step_result::entry_failed;
    }
    return result;
}

step_result extract_archive(const char* archive_path, const char* prefix, entry_selection& selection,
                            entry_output where, bool make_folders)
{
    error_lines printed;
    lab_archive archive;
    lab_archive_refusal refusal = lab_open_archive(archive_path, archive);
    if (refusal != lab_archive_refusal::none) {
        report_archive_refusal(printed, archive, refusal);
        return step_result::run_over;
    }
    work_buffer chunk(COPY_CHUNK_SIZE);
    if (!chunk) {
        report_archive_refusal(printed, archive, lab_archive_refusal::no_memory);
        return step_result::run_over;
    }

    mcmp_scratch scratch;
    step_result result = step_result::done;
    unsigned long cut = 0;
    for (uint32_t index = 0; index < archive.header.entry_count; ++index) {
        lab_entry entry = lab_entry_at(archive, index);
        if (!selection_takes(selection, entry))
            continue;
        if (lab_entry_bytes_held(archive, entry) != entry.size)
            ++cut;
        if (extract_entry(archive, index, prefix, where, chunk.data(), scratch, make_folders) !=
            step_result::done)
            result = step_result::entry_failed;
        // Standard output that took no write takes no more: its entry's
        // error line is the last one, not the first of many.
        if (where == entry_output::standard_output && platform_standard_output_failed())
            return step_result::run_over;
    }
    return finish_archive_walk(archive, cut, selection, archive_path, result);
}
