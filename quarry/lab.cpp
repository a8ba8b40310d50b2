#include "lab.h"

#include "byte_order.h"
#include "console.h"
#include "copy.h"
#include "files.h"
#include "mcmp.h"
#include "paths.h"
#include "selection.h"
#include "texts.h"

#include <cstring>

namespace {

constexpr uint8_t LAB_MAGIC[4] = {'L', 'A', 'B', 'N'};
constexpr uint8_t MCMP_MAGIC[4] = {'M', 'C', 'M', 'P'};

lab_header read_header_fields(const uint8_t (&raw)[LAB_HEADER_SIZE])
{
    lab_header header{};
    std::memcpy(header.magic, raw, 4);
    header.entry_count = load_u32(raw + 8);
    header.name_table_size = load_u32(raw + 12);
    return header;
}

lab_entry read_entry_fields(const uint8_t* record)
{
    return lab_entry{load_u32(record), load_u32(record + 4), load_u32(record + 8)};
}

// The length of the name table up to and including its last NUL, 0 when it
// has none: a name ends inside the table exactly when it begins before that.
size_t terminated_length(const work_buffer& names)
{
    size_t length = names.size();
    while (length != 0 && names.data()[length - 1] != 0)
        --length;
    return length;
}

// The entry's name, or nullptr when name_offset lies outside the name table
// or the name has no NUL before the table's end.
const char* entry_name(const work_buffer& names, size_t terminated, uint32_t name_offset)
{
    if (name_offset >= terminated)
        return nullptr;
    return reinterpret_cast<const char*>(names.data() + name_offset);
}

// True, after its error line, for a name of more than 259 characters: it
// fits no output path. Only its first 259 characters are read and shown,
// followed by "...": entries that share one long name, or begin at every
// byte of it, would otherwise cost time and console text in proportion to
// the name for each entry, far more than the archive holds.
// bytes_to_table_end counts from the name to the end of the table's
// terminated part, which holds the name's NUL.
bool is_overlong_name(const char* name, size_t bytes_to_table_end)
{
    size_t searched = bytes_to_table_end < PATH_BUFFER_SIZE ? bytes_to_table_end : PATH_BUFFER_SIZE;
    return std::memchr(name, 0, searched) == nullptr;
}

bool refuse_overlong_name(const char* name, size_t bytes_to_table_end)
{
    if (!is_overlong_name(name, bytes_to_table_end))
        return false;
    char shown[PATH_BUFFER_SIZE + 3];
    std::memcpy(shown, name, PATH_BUFFER_SIZE - 1);
    std::memcpy(shown + PATH_BUFFER_SIZE - 1, "...", 4);
    console_print(QUARRY_ERROR_PATH_TOO_LONG, shown);
    return true;
}

bool is_separator_in_archive(char c)
{
    return c == '/' || c == '\\';
}

// An entry of at most this many bytes is read whole with its head: one read
// serves the test for "MCMP" and the copy.
constexpr uint32_t SMALL_ENTRY_SIZE = 65536;

void report_copy(const lab_entry& entry, const char* name, const char* output_path, const copy_result& copied)
{
    console_print(QUARRY_LINE_END);
    if (copied.bytes_read != entry.size)
        console_print(QUARRY_ERROR_CUT_SHORT, name, static_cast<unsigned long>(copied.bytes_read),
                      static_cast<unsigned long>(entry.size));
    if (copied.write_failed)
        console_print(QUARRY_ERROR_WRITE, output_path);
}

void extract_stored(platform_file* archive, const lab_entry& entry, const char* name,
                    platform_file* output, const char* output_path, uint8_t* chunk_buffer)
{
    platform_seek(archive, entry.data_offset);
    console_print(QUARRY_EXTRACTING, name);
    copy_result copied = copy_chunked(archive, output, entry.size, chunk_buffer);
    report_copy(entry, name, output_path, copied);
}

// A small stored entry whose `got` bytes already stand in the chunk buffer:
// its one chunk, as copy_chunked would move it.
void extract_small_stored(const lab_entry& entry, const char* name, platform_file* output,
                          const char* output_path, const uint8_t* chunk_buffer, uint32_t got)
{
    console_print(QUARRY_EXTRACTING, name);
    copy_result copied{got, false};
    if (entry.size != 0) {
        console_print(QUARRY_DOT);
        if (got != 0 && !platform_write(output, chunk_buffer, got))
            copied.write_failed = true;
    }
    report_copy(entry, name, output_path, copied);
}

bool is_mcmp_head(const uint8_t* bytes, uint32_t got)
{
    return got >= sizeof MCMP_MAGIC && std::memcmp(bytes, MCMP_MAGIC, sizeof MCMP_MAGIC) == 0;
}

// The entry's output: its file, created or emptied, or only created, an
// existing file then getting its line and left as it is; standard output;
// or the discard. shown_path is set to the name that messages give it.
scoped_file open_output(const char* output_path, entry_output where, const char*& shown_path)
{
    shown_path = where == entry_output::standard_output ? QUARRY_STANDARD_OUTPUT_NAME : output_path;
    bool exists = false;
    scoped_file output;
    switch (where) {
    case entry_output::files:
        output = scoped_file(platform_create(output_path));
        break;
    case entry_output::new_files:
        output = scoped_file(platform_create_new(output_path, exists));
        break;
    case entry_output::standard_output:
        output = scoped_file(platform_standard_output());
        break;
    case entry_output::nowhere:
        output = scoped_file(platform_discard());
        break;
    }
    if (exists)
        console_print(QUARRY_KEPT, output_path);
    else if (!output)
        console_print(QUARRY_ERROR_CREATE, shown_path);
    return output;
}

void extract_entry(platform_file* archive, const lab_entry& entry, const char* name, const char* prefix,
                   entry_output where, uint8_t* chunk_buffer, mcmp_scratch& scratch)
{
    if (!lab_name_is_contained(name)) {
        console_print(QUARRY_ERROR_UNSAFE_NAME, name);
        return;
    }
    char output_path[PATH_BUFFER_SIZE] = {};
    if (!path_copy(output_path, sizeof output_path, prefix) ||
        !path_append(output_path, sizeof output_path, name)) {
        console_print(QUARRY_ERROR_PATH_TOO_LONG, name);
        return;
    }

    const char* shown_path = output_path;
    scoped_file output = open_output(output_path, where, shown_path);
    if (!output)
        return;

    // Only an entry that holds a whole head can be an MCMP container; a
    // shorter one is stored data, whatever bytes follow it in the archive.
    // Missing head bytes read as zero.
    uint8_t head[MCMP_HEAD_SIZE] = {};
    if (entry.size <= SMALL_ENTRY_SIZE) {
        uint32_t got = entry.size == 0 ? 0 : platform_read_at(archive, entry.data_offset, chunk_buffer, entry.size);
        if (entry.size >= MCMP_HEAD_SIZE && is_mcmp_head(chunk_buffer, got)) {
            std::memcpy(head, chunk_buffer, got < MCMP_HEAD_SIZE ? got : MCMP_HEAD_SIZE);
            mcmp_extract_entry(archive, head, entry, name, output.get(), scratch);
        } else {
            extract_small_stored(entry, name, output.get(), shown_path, chunk_buffer, got);
        }
    } else {
        uint32_t got = platform_read_at(archive, entry.data_offset, head, sizeof head);
        if (is_mcmp_head(head, got))
            mcmp_extract_entry(archive, head, entry, name, output.get(), scratch);
        else
            extract_stored(archive, entry, name, output.get(), shown_path, chunk_buffer);
    }
    output.close();
}

}  // namespace

bool lab_name_is_contained(const char* name)
{
    if (is_separator_in_archive(name[0]))
        return false;
    if (name[0] != '\0' && name[1] == ':')
        return false;
    const char* component = name;
    for (const char* c = name;; ++c) {
        if (*c == '\0' || is_separator_in_archive(*c)) {
            if (c - component == 2 && component[0] == '.' && component[1] == '.')
                return false;
            if (*c == '\0')
                return platform_name_is_plain_file(name);
            component = c + 1;
        }
    }
}

bool lab_prepare_target(const char* argument, char (&prefix)[PATH_BUFFER_SIZE], bool create_directory)
{
    // An empty argument would become the root directory once a separator
    // is appended.
    if (argument[0] == '\0') {
        console_print(QUARRY_ERROR_EMPTY_TARGET);
        return false;
    }
    std::memset(prefix, 0, sizeof prefix);
    if (!path_copy(prefix, sizeof prefix, argument)) {
        console_print(QUARRY_ERROR_TARGET_TOO_LONG, argument);
        return false;
    }
    path_remove_separator(prefix);
    char directory[PATH_BUFFER_SIZE];
    std::memcpy(directory, prefix, sizeof directory);
    if (!path_add_separator(prefix, sizeof prefix)) {
        console_print(QUARRY_ERROR_TARGET_TOO_LONG, argument);
        return false;
    }
    // Only the last level is created; a missing parent makes every entry's
    // creation fail later, each with its own message.
    if (create_directory && !platform_path_exists(directory))
        platform_make_directory(directory);
    return true;
}

void lab_extract_archive(const char* archive_path, const char* prefix, entry_selection& selection,
                         entry_output where)
{
    scoped_file archive = open_for_reading(archive_path);
    if (!archive) {
        console_print(QUARRY_ERROR_OPEN_ARCHIVE, archive_path);
        return;
    }

    uint8_t raw_header[LAB_HEADER_SIZE] = {};
    uint32_t header_read = platform_read(archive.get(), raw_header, sizeof raw_header);
    lab_header header = read_header_fields(raw_header);
    if (std::memcmp(header.magic, LAB_MAGIC, sizeof LAB_MAGIC) != 0) {
        archive.close();
        console_print(QUARRY_ERROR_NOT_LAB, archive_path);
        return;
    }

    // The tables must lie whole inside the archive before any buffer is
    // sized from them.
    uint64_t archive_size = platform_size(archive.get());
    uint64_t table_bytes = uint64_t{LAB_ENTRY_SIZE} * header.entry_count;
    uint64_t needed = LAB_HEADER_SIZE + table_bytes + header.name_table_size;
    if (header_read < LAB_HEADER_SIZE || needed > archive_size) {
        archive.close();
        console_print(QUARRY_ERROR_TRUNCATED, archive_path, static_cast<unsigned long long>(needed),
                      static_cast<unsigned long long>(archive_size));
        return;
    }

    // An entry table of 2^32 bytes or more is beyond what one read can fill.
    bool table_fits = table_bytes <= UINT32_MAX;
    work_buffer entries(table_fits ? static_cast<size_t>(table_bytes) : 0);
    work_buffer names(table_fits ? header.name_table_size : 0);
    work_buffer chunk(table_fits ? COPY_CHUNK_SIZE : 0);
    if (!table_fits || !entries || !names || !chunk) {
        chunk.release();
        names.release();
        entries.release();
        archive.close();
        console_print(QUARRY_ERROR_NO_MEMORY, archive_path);
        return;
    }

    uint32_t entries_read = platform_read(archive.get(), entries.data(), static_cast<uint32_t>(table_bytes));
    uint32_t names_read = platform_read(archive.get(), names.data(), header.name_table_size);
    if (entries_read != table_bytes || names_read != header.name_table_size) {
        // The archive shrank after its size was taken.
        chunk.release();
        names.release();
        entries.release();
        archive.close();
        console_print(QUARRY_ERROR_TRUNCATED, archive_path, static_cast<unsigned long long>(needed),
                      static_cast<unsigned long long>(LAB_HEADER_SIZE + entries_read + names_read));
        return;
    }

    mcmp_scratch scratch;
    const size_t terminated = terminated_length(names);
    for (uint32_t index = 0; index < header.entry_count; ++index) {
        lab_entry entry = read_entry_fields(entries.data() + uint64_t{LAB_ENTRY_SIZE} * index);
        const char* name = entry_name(names, terminated, entry.name_offset);
        // Patterns are tried only on a name that fits a path, so that their
        // work stays bounded like the name's.
        const bool usable = name != nullptr && !is_overlong_name(name, terminated - entry.name_offset);
        if (!selection_takes(selection, usable ? name : nullptr))
            continue;
        if (name == nullptr) {
            console_print(QUARRY_ERROR_NO_NAME, static_cast<unsigned long>(index) + 1, archive_path);
            continue;
        }
        if (refuse_overlong_name(name, terminated - entry.name_offset))
            continue;
        extract_entry(archive.get(), entry, name, prefix, where, chunk.data(), scratch);
    }
    selection_report_unused(selection, archive_path);

    scratch.gather.release();
    scratch.window.release();
    chunk.release();
    names.release();
    entries.release();
    archive.close();
}
