#include "lab.h"

#include "byte_order.h"

#include <cstring>

namespace {

constexpr uint8_t LAB_MAGIC[4] = {'L', 'A', 'B', 'N'};

lab_header read_header_fields(const uint8_t (&raw)[LAB_HEADER_SIZE])
{
    lab_header header{};
    std::memcpy(header.magic, raw, 4);
    header.unused = load_le32(raw + 4);
    header.entry_count = load_le32(raw + 8);
    header.name_table_size = load_le32(raw + 12);
    return header;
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

// True for a name of more than 259 characters: it fits no output path. Only
// its first 259 characters and the NUL after them are looked for: entries
// that share one long name, or begin at every byte of it, would otherwise
// cost time in proportion to the name for each entry, far more than the
// archive holds. bytes_to_table_end counts from the name to the end of the
// table's terminated part, which holds the name's NUL.
bool is_overlong_name(const char* name, size_t bytes_to_table_end)
{
    size_t searched = bytes_to_table_end < PATH_BUFFER_SIZE ? bytes_to_table_end : PATH_BUFFER_SIZE;
    return std::memchr(name, 0, searched) == nullptr;
}

bool is_separator_in_archive(char c)
{
    return c == '/' || c == '\\';
}

// Reads and checks the header and both tables from the archive's first
// byte on; archive_size is what the archive holds.
lab_archive_refusal read_tables(byte_source& whole, uint64_t archive_size, lab_archive& archive)
{
    uint8_t raw_header[LAB_HEADER_SIZE] = {};
    size_t header_read = source_read(whole, raw_header, sizeof raw_header);
    archive.header = read_header_fields(raw_header);
    if (std::memcmp(archive.header.magic, LAB_MAGIC, sizeof LAB_MAGIC) != 0)
        return lab_archive_refusal::not_lab;

    // The tables must lie whole inside the archive before any buffer is
    // sized from them.
    uint64_t table_bytes = uint64_t{LAB_ENTRY_SIZE} * archive.header.entry_count;
    archive.tables_needed = LAB_HEADER_SIZE + table_bytes + archive.header.name_table_size;
    if (header_read < LAB_HEADER_SIZE || archive.tables_needed > archive_size) {
        archive.tables_held = archive_size;
        return lab_archive_refusal::truncated;
    }

    // An entry table of 2^32 bytes or more is beyond what one read can fill.
    bool table_fits = table_bytes <= UINT32_MAX;
    archive.entries = work_buffer(table_fits ? static_cast<size_t>(table_bytes) : 0);
    archive.names = work_buffer(table_fits ? archive.header.name_table_size : 0);
    if (!table_fits || !archive.entries || !archive.names)
        return lab_archive_refusal::no_memory;

    size_t entries_read = source_read(whole, archive.entries.data(), static_cast<size_t>(table_bytes));
    size_t names_read = source_read(whole, archive.names.data(), archive.header.name_table_size);
    if (entries_read != table_bytes || names_read != archive.header.name_table_size) {
        // The archive shrank after its size was taken.
        archive.tables_held = LAB_HEADER_SIZE + entries_read + names_read;
        return lab_archive_refusal::truncated;
    }
    archive.names_terminated = terminated_length(archive.names);
    return lab_archive_refusal::none;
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

lab_archive_refusal lab_open_archive(const char* path, lab_archive& archive)
{
    archive.path = path;
    // "-" is standard input, which must be a file: entries are read at
    // their offsets, in any order. It is read from its start.
    const bool from_standard_input = std::strcmp(path, "-") == 0;
    archive.file = from_standard_input ? scoped_file(platform_standard_input()) : open_for_reading(path);
    if (!archive.file)
        return lab_archive_refusal::cannot_open;
    if (from_standard_input && (!platform_can_seek(archive.file.get()) || !platform_seek(archive.file.get(), 0)))
        return lab_archive_refusal::not_a_file;
    platform_stamp(archive.file.get(), archive.stamp);
    uint64_t archive_size = platform_size(archive.file.get());
    byte_source whole = source_from_file(archive.file.get(), 0, archive_size, nullptr, 0);
    return read_tables(whole, archive_size, archive);
}

lab_archive_refusal lab_open_memory(const uint8_t* bytes, size_t size, lab_archive& archive)
{
    archive.path = "";
    archive.memory = bytes;
    archive.memory_size = size;
    byte_source whole = source_from_memory(bytes, size);
    return read_tables(whole, size, archive);
}

uint64_t lab_archive_size(const lab_archive& archive)
{
    return archive.file ? platform_size(archive.file.get()) : archive.memory_size;
}

bool lab_archive_unchanged(const lab_archive& archive)
{
    if (!archive.file)
        return true;
    platform_file_stamp now{};
    return platform_stamp(archive.file.get(), now) && now.size == archive.stamp.size &&
           now.written == archive.stamp.written && now.changed == archive.stamp.changed;
}

uint32_t lab_entry_bytes_held(const lab_archive& archive, const lab_entry& entry)
{
    uint64_t archive_size = lab_archive_size(archive);
    uint64_t in_archive = entry.data_offset < archive_size ? archive_size - entry.data_offset : 0;
    return entry.size < in_archive ? entry.size : static_cast<uint32_t>(in_archive);
}

uint64_t lab_table_end(const lab_archive& archive)
{
    uint64_t end = LAB_HEADER_SIZE + archive.entries.size() + archive.names.size();
    for (uint32_t index = 0; index < archive.header.entry_count; ++index) {
        const lab_record record = lab_record_at(archive, index);
        uint64_t entry_end = uint64_t{record.data_offset} + record.size;
        if (record.size != 0 && entry_end > end)
            end = entry_end;
    }
    return end;
}

byte_source lab_entry_source(const lab_archive& archive, const lab_entry& entry)
{
    uint64_t length = lab_entry_bytes_held(archive, entry);
    if (archive.file)
        return source_from_file(archive.file.get(), entry.data_offset, length, nullptr, 0);
    return source_from_memory(archive.memory + (length == 0 ? 0 : entry.data_offset), static_cast<size_t>(length));
}

lab_record lab_record_at(const lab_archive& archive, uint32_t index)
{
    const uint8_t* record = archive.entries.data() + uint64_t{LAB_ENTRY_SIZE} * index;
    return lab_record{load_le32(record), load_le32(record + 4), load_le32(record + 8), load_le32(record + 12)};
}

lab_entry lab_entry_at(const lab_archive& archive, uint32_t index)
{
    const lab_record record = lab_record_at(archive, index);
    lab_entry entry{record.name_offset, record.data_offset, record.size, nullptr, lab_refusal::none, record.unused};
    if (entry.name_offset >= archive.names_terminated) {
        entry.refusal = lab_refusal::no_name;
        return entry;
    }
    entry.name = reinterpret_cast<const char*>(archive.names.data() + entry.name_offset);
    if (is_overlong_name(entry.name, archive.names_terminated - entry.name_offset))
        entry.refusal = lab_refusal::name_too_long;
    else if (!lab_name_is_contained(entry.name))
        entry.refusal = lab_refusal::outside_target;
    return entry;
}

const char* lab_shown_name(const char* name, bool too_long, char (&shown)[LAB_SHOWN_NAME_SIZE])
{
    if (!too_long)
        return name;
    std::memcpy(shown, name, PATH_BUFFER_SIZE - 1);
    std::memcpy(shown + PATH_BUFFER_SIZE - 1, "...", 4);
    return shown;
}
