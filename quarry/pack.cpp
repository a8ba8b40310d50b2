#include "pack.h"

#include "ascii.h"
#include "byte_order.h"
#include "byte_sink.h"
#include "byte_source.h"
#include "console.h"
#include "constants.h"
#include "entry_errors.h"
#include "extract.h"
#include "files.h"
#include "lab.h"
#include "lab_write.h"
#include "mcmp.h"
#include "mcmp_write.h"
#include "paths.h"
#include "platform.h"
#include "quarry_texts.h"
#include "vima_encode.h"
#include "windows_name.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The gather of the archive written, and each window a comparison reads
// through.
constexpr size_t PACK_GATHER_SIZE = size_t{1} << 20;

// The separator of the format's platform, between the components of an
// entry name.
constexpr char ENTRY_SEPARATOR = '\\';

// Room for a way built during the walk: a way of up to 259 characters and
// one more component of up to 255.
constexpr size_t WAY_BUFFER_SIZE = 2 * PATH_BUFFER_SIZE;

// Makes the buffer hold at least `needed` bytes, keeping what it holds.
bool grow_to(work_buffer& buffer, size_t needed)
{
    if (buffer && buffer.size() >= needed)
        return true;
    size_t size = buffer.size() < 65536 ? 65536 : buffer.size();
    while (size < needed)
        size *= 2;
    work_buffer larger(size);
    if (!larger)
        return false;
    if (buffer)
        std::memcpy(larger.data(), buffer.data(), buffer.size());
    buffer = static_cast<work_buffer&&>(larger);
    return true;
}

// Why a file found below the directory cannot become a new entry.
enum class name_problem : uint8_t { none, too_long, outside_target, not_plain, too_big };

// One regular file found below the directory.
struct found_file {
    size_t name;  // its entry name in the walk's texts
    size_t way;   // its way from the directory there, the platform's separator between components
    uint64_t size;
    platform_file_identity identity;
    name_problem problem;
    bool claimed;   // (--like) the file of an old entry
    uint32_t twin;  // the file before it whose name is one file with its on Windows, or NO_FILE
};

constexpr uint32_t NO_FILE = UINT32_MAX;

// What the walk found: the files, and their names and ways, NUL-ended,
// back to back.
struct walk_result {
    work_buffer files;
    size_t count = 0;
    work_buffer texts;
    size_t texts_used = 0;
    unsigned long refused = 0;  // links, special files, unreadable directories
    bool out_of_memory = false;
};

const char* text_at(const walk_result& walk, size_t at)
{
    return reinterpret_cast<const char*>(walk.texts.data() + at);
}

found_file* files_of(const walk_result& walk)
{
    return reinterpret_cast<found_file*>(walk.files.data());
}

// Stores length bytes of text and a NUL; where they begin, or SIZE_MAX.
size_t store_text(walk_result& walk, const char* text, size_t length)
{
    if (!grow_to(walk.texts, walk.texts_used + length + 1)) {
        walk.out_of_memory = true;
        return SIZE_MAX;
    }
    size_t at = walk.texts_used;
    std::memcpy(walk.texts.data() + at, text, length);
    walk.texts.data()[at + length] = 0;
    walk.texts_used += length + 1;
    return at;
}

// What the walk must leave out: the archive being written (its temporary
// file) and the file that stands at its name, when either lies below the
// directory, and the --like archive, which the run holds open.
struct left_out {
    platform_file_identity files[2];
    size_t count;
    const char* name;  // the archive's last component
    platform_file_identity like;
    bool like_known;
    const char* like_name;  // the --like archive's last component, or nullptr
};

bool same_identity(const platform_file_identity& a, const platform_file_identity& b)
{
    return a.volume == b.volume && a.index == b.index;
}

// Why the walk leaves a file out.
enum class left_out_reason : uint8_t { none, archive, like_archive };

// Whether the entry is the archive being written or the --like archive.
// Where the walk does not tell identities, only a name that one of them or
// a temporary file can have is looked at; one that cannot be looked at is
// held exclusively, as the run holds both.
left_out_reason reason_left_out(platform_directory* directory, const platform_directory_entry& entry,
                                const left_out& out, platform_file_identity& identity)
{
    identity = entry.identity;
    if (!entry.identity_known) {
        const bool like_name = out.like_name != nullptr && equal_ignoring_ascii_case(entry.name, out.like_name);
        if (!like_name && !equal_ignoring_ascii_case(entry.name, out.name) &&
            std::strncmp(entry.name, ".partial-", 9) != 0)
            return left_out_reason::none;
        if (!platform_identify_in(directory, entry.name, identity))
            return like_name ? left_out_reason::like_archive : left_out_reason::archive;
    }
    for (size_t i = 0; i < out.count; ++i) {
        if (same_identity(identity, out.files[i]))
            return left_out_reason::archive;
    }
    if (out.like_known && same_identity(identity, out.like))
        return left_out_reason::like_archive;
    return left_out_reason::none;
}

// Why an entry name cannot be a new entry: one that extraction would
// refuse, here or on Windows, where the archives' game reads them.
name_problem problem_of(const char* name, size_t length, uint64_t size)
{
    if (length >= PATH_BUFFER_SIZE)
        return name_problem::too_long;
    if (!lab_name_is_contained(name))
        return name_problem::outside_target;
    if (!windows_name_is_plain_file(name) || windows_name_has_forbidden_byte(name))
        return name_problem::not_plain;
    if (size > UINT32_MAX)
        return name_problem::too_big;
    return name_problem::none;
}

void print_problem(const found_file& file, const char* name)
{
    switch (file.problem) {
    case name_problem::none:
        break;
    case name_problem::too_long:
        console_error(QUARRY_ERROR_PACK_TOO_LONG, name);
        break;
    case name_problem::outside_target:
        console_error(QUARRY_ERROR_PACK_OUTSIDE, name);
        break;
    case name_problem::not_plain:
        console_error(QUARRY_ERROR_PACK_NOT_PLAIN, name);
        break;
    case name_problem::too_big:
        console_error(QUARRY_ERROR_PACK_TOO_BIG, name, static_cast<unsigned long long>(file.size));
        break;
    }
}

struct walk_step {
    walk_result& walk;
    entry_selection& selection;
    const left_out& out;
    bool archive_named;        // the line that leaves the archive out is printed
};

// The line for a file that the walk leaves out. The archive being written
// is named as it will stand, not by its temporary file, and once, although
// its temporary file and an old archive at its name may both be there.
void print_left_out(walk_step& step, left_out_reason reason, const char* name, size_t directory_length)
{
    if (reason == left_out_reason::like_archive) {
        console_print(QUARRY_LEFT_OUT_LIKE, name);
        return;
    }
    if (step.archive_named)
        return;
    step.archive_named = true;
    if (step.out.name[0] == '\0') {
        console_print(QUARRY_LEFT_OUT_ARCHIVE, name);  // standard output, redirected to this file
        return;
    }
    char shown[WAY_BUFFER_SIZE + PATH_BUFFER_SIZE] = {};
    std::memcpy(shown, name, directory_length);
    std::memcpy(shown + directory_length, step.out.name, std::strlen(step.out.name) + 1);
    console_print(QUARRY_LEFT_OUT_ARCHIVE, shown);
}

bool selection_takes_name(entry_selection& selection, const char* name)
{
    lab_entry entry{0, 0, 0, name, lab_refusal::none};
    return selection_takes(selection, entry);
}

void record_file(walk_step& step, const char* name, size_t name_length, const char* way, size_t way_length,
                 uint64_t size, const platform_file_identity& identity)
{
    walk_result& walk = step.walk;
    if (!grow_to(walk.files, (walk.count + 1) * sizeof(found_file))) {
        walk.out_of_memory = true;
        return;
    }
    size_t name_at = store_text(walk, name, name_length);
    size_t way_at = store_text(walk, way, way_length);
    if (walk.out_of_memory)
        return;
    files_of(walk)[walk.count++] =
        found_file{name_at, way_at, size, identity, problem_of(name, name_length, size), false, NO_FILE};
}

// Walks one directory: name and way hold the entry-name prefix and the way
// of the directory (each empty, or ending in its separator).
void walk_directory(walk_step& step, platform_directory* directory, char (&name)[WAY_BUFFER_SIZE],
                    size_t name_length, char (&way)[WAY_BUFFER_SIZE], size_t way_length)
{
    platform_directory_entry entry{};
    while (!step.walk.out_of_memory && platform_next_entry(directory, entry)) {
        size_t length = std::strlen(entry.name);
        if (name_length + length + 2 > WAY_BUFFER_SIZE)
            length = WAY_BUFFER_SIZE - name_length - 2;  // too long all the same
        std::memcpy(name + name_length, entry.name, length);
        name[name_length + length] = '\0';
        std::memcpy(way + way_length, entry.name, length);
        way[way_length + length] = '\0';
        const size_t full = name_length + length;

        if (entry.kind == platform_entry_kind::directory) {
            if (full + 1 >= PATH_BUFFER_SIZE) {
                name[full] = ENTRY_SEPARATOR;
                name[full + 1] = '\0';
                console_error(QUARRY_ERROR_PACK_TOO_LONG, name);
                ++step.walk.refused;
                continue;
            }
            platform_directory* below = platform_open_subdirectory(directory, entry.name);
            if (below == nullptr) {
                console_error(QUARRY_ERROR_PACK_UNREADABLE, name);
                console_error_reason();
                ++step.walk.refused;
                continue;
            }
            name[full] = ENTRY_SEPARATOR;
            name[full + 1] = '\0';
            way[way_length + length] = PLATFORM_SEPARATOR;
            way[way_length + length + 1] = '\0';
            walk_directory(step, below, name, full + 1, way, way_length + length + 1);
            platform_close_directory(below);
            continue;
        }
        if (!selection_takes_name(step.selection, name))
            continue;
        if (entry.kind == platform_entry_kind::link || entry.kind == platform_entry_kind::other) {
            console_error(entry.kind == platform_entry_kind::link ? QUARRY_ERROR_PACK_LINK : QUARRY_ERROR_PACK_NOT_FILE,
                          name);
            ++step.walk.refused;
            continue;
        }
        platform_file_identity identity{};
        const left_out_reason reason = reason_left_out(directory, entry, step.out, identity);
        if (reason != left_out_reason::none) {
            print_left_out(step, reason, name, name_length);
            continue;
        }
        // Every file is opened here, so that one that cannot be read is
        // refused and counted before any byte is written.
        scoped_file file(platform_open_read_in(directory, entry.name));
        if (!file || (!entry.identity_known && !platform_identify(file.get(), identity))) {
            console_error(QUARRY_ERROR_PACK_UNREADABLE, name);
            console_error_reason();
            ++step.walk.refused;
            continue;
        }
        record_file(step, name, full, way, way_length + length, entry.size, identity);
    }
}

// The files below the directory, in byte order of their entry names, and
// of their ways where two give one name, so that what is said of them does
// not hang on the order of reading a directory.
bool walk_tree(platform_directory* root, walk_step& step)
{
    char name[WAY_BUFFER_SIZE] = {};
    char way[WAY_BUFFER_SIZE] = {};
    walk_directory(step, root, name, 0, way, 0);
    if (step.walk.out_of_memory)
        return false;
    const walk_result& walk = step.walk;
    std::sort(files_of(walk), files_of(walk) + walk.count, [&walk](const found_file& a, const found_file& b) {
        const int order = std::strcmp(text_at(walk, a.name), text_at(walk, b.name));
        return order != 0 ? order < 0 : std::strcmp(text_at(walk, a.way), text_at(walk, b.way)) < 0;
    });
    return true;
}

// What a written archive is made of, besides its pieces: the header's
// first 8 bytes, the entry table and the old and new parts of the name
// table.
struct archive_plan {
    uint8_t header_start[8] = {'L', 'A', 'B', 'N', 0, 0, 0, 0};
    work_buffer layout;  // lab_layout_entry per entry
    work_buffer pieces;  // lab_piece, 2 * count + 2
    size_t piece_count = 0;
    uint32_t count = 0;
    uint32_t old_count = 0;
    const uint8_t* old_records = nullptr;  // the old entry table as stored
    const uint8_t* old_names = nullptr;
    uint32_t old_names_size = 0;
    work_buffer new_names;
    uint32_t new_names_size = 0;
    uint64_t length = 0;
    // What the layout was made from, kept to lay the entries out again once
    // the MCMP containers written have their sizes, and how many pieces
    // come before any that those sizes could change.
    work_buffer layout_in;
    lab_layout_old old_layout = LAB_EMPTY_OLD;
    size_t fixed_pieces = 0;
};

lab_layout_entry* layout_of(const archive_plan& plan)
{
    return reinterpret_cast<lab_layout_entry*>(plan.layout.data());
}

bool plan_room(archive_plan& plan, uint32_t count)
{
    plan.count = count;
    plan.layout = work_buffer(sizeof(lab_layout_entry) * count);
    plan.pieces = work_buffer(sizeof(lab_piece) * (2 * uint64_t{count} + 2));
    return plan.layout && plan.pieces;
}

// Adds the new entries (the files not claimed by an old entry) after the
// old ones, their names after the old name table. False, after the error
// line, when their names do not fit.
bool plan_new_entries(archive_plan& plan, const walk_result& walk, const uint32_t* added, uint32_t added_count)
{
    size_t names_size = 0;
    for (uint32_t k = 0; k < added_count; ++k)
        names_size += std::strlen(text_at(walk, files_of(walk)[added[k]].name)) + 1;
    plan.new_names = work_buffer(names_size);
    if (!plan.new_names)
        return false;
    size_t at = 0;
    for (uint32_t k = 0; k < added_count; ++k) {
        const found_file& file = files_of(walk)[added[k]];
        const char* name = text_at(walk, file.name);
        size_t length = std::strlen(name) + 1;
        std::memcpy(plan.new_names.data() + at, name, length);
        layout_of(plan)[plan.old_count + k] = lab_layout_entry{0, 0, static_cast<uint32_t>(file.size), true};
        at += length;
    }
    plan.new_names_size = static_cast<uint32_t>(names_size);
    return true;
}

uint64_t plan_table_end(const archive_plan& plan)
{
    return LAB_HEADER_SIZE + uint64_t{LAB_ENTRY_SIZE} * plan.count + plan.old_names_size + uint64_t{plan.new_names_size};
}

// Lays the planned entries out. False, after its error line, when the
// archive would be too large to address or the layout cannot be held.
bool plan_layout(archive_plan& plan, const lab_layout_old& old, const char* directory)
{
    const uint64_t table_end = plan_table_end(plan);
    if (table_end > UINT32_MAX) {
        console_error(QUARRY_ERROR_ARCHIVE_TOO_BIG, static_cast<unsigned long long>(table_end));
        return false;
    }
    plan.old_layout = old;
    plan.layout_in = work_buffer(sizeof(lab_layout_entry) * plan.count);
    if (!plan.layout_in) {
        console_error(QUARRY_ERROR_PACK_NO_MEMORY, directory);
        return false;
    }
    if (plan.count != 0)
        std::memcpy(plan.layout_in.data(), plan.layout.data(), sizeof(lab_layout_entry) * plan.count);
    plan.length = lab_lay_out(old, table_end, layout_of(plan), plan.count,
                              reinterpret_cast<lab_piece*>(plan.pieces.data()), plan.piece_count, &plan.fixed_pieces);
    if (plan.length == UINT64_MAX) {
        console_error(QUARRY_ERROR_PACK_NO_MEMORY, directory);
        return false;
    }
    if (plan.length > UINT32_MAX) {
        console_error(QUARRY_ERROR_ARCHIVE_TOO_BIG, static_cast<unsigned long long>(plan.length));
        return false;
    }
    return true;
}

// Lays the entries out again from what the layout was made from, with the
// sizes that the containers written so far have. False when the layout
// cannot be held.
bool plan_again(archive_plan& plan)
{
    if (plan.count != 0)
        std::memcpy(plan.layout.data(), plan.layout_in.data(), sizeof(lab_layout_entry) * plan.count);
    plan.length = lab_lay_out(plan.old_layout, plan_table_end(plan), layout_of(plan), plan.count,
                              reinterpret_cast<lab_piece*>(plan.pieces.data()), plan.piece_count);
    return plan.length != UINT64_MAX;
}

// How a planned entry's music file is encoded: its audio, and the settings
// with the old entry's layout that they point into.
struct music_plan {
    mcmp_music music{};
    mcmp_write_settings settings{};
    mcmp_entry parsed;
    std::vector<uint32_t> sizes;
};

// What becomes of a planned entry's file: stored as it is, written as an
// MCMP container, or neither (too long for one container, or no memory).
enum class music_choice : uint8_t { stored, container, too_long, no_memory };

music_choice choose_music(const pack_request& request, const lab_archive* old, uint32_t old_count, uint32_t i,
                          platform_file* file, const char* name, bool report, music_plan& plan, uint64_t& least);

// Where the bytes of the archive come from, and where they go.
struct pack_writer {
    byte_sink sink;
    platform_file* old;          // the old archive, or nullptr
    platform_directory* root;    // the directory packed
    const char* archive_path;
    const char* old_path;
    const walk_result* walk;
    const uint32_t* entry_files; // per entry: its file in the walk, for those whose bytes come from one
    const pack_request* request;
    const lab_archive* like;     // the old archive, or nullptr
    archive_plan* plan;
    const uint8_t* containers;   // per entry: 1 where its file is written as an MCMP container
    bool tables_last;            // the sink can be written back into: the tables are written last
};

// The header, the entry table and the name table.
bool write_tables(pack_writer& writer, const archive_plan& plan)
{
    uint8_t header[LAB_HEADER_SIZE];
    lab_put_header(header, plan.header_start, plan.count, plan.old_names_size + plan.new_names_size);
    sink_put(writer.sink, header, sizeof header);
    uint32_t new_name_offset = plan.old_names_size;
    for (uint32_t i = 0; i < plan.count; ++i) {
        const lab_layout_entry& entry = layout_of(plan)[i];
        uint8_t* record = sink_room(writer.sink, LAB_ENTRY_SIZE);
        if (record == nullptr)
            return false;
        uint8_t unused[4] = {};
        uint32_t name_offset = new_name_offset;
        if (i < plan.old_count) {
            const uint8_t* old = plan.old_records + uint64_t{LAB_ENTRY_SIZE} * i;
            name_offset = load_le32(old);
            std::memcpy(unused, old + 12, 4);
        } else {
            const char* name = reinterpret_cast<const char*>(plan.new_names.data()) + (new_name_offset - plan.old_names_size);
            new_name_offset += static_cast<uint32_t>(std::strlen(name) + 1);
        }
        lab_put_record(record, name_offset, entry.data_offset, entry.size, unused);
        sink_commit(writer.sink, LAB_ENTRY_SIZE);
    }
    sink_put(writer.sink, plan.old_names, plan.old_names_size);
    return sink_put(writer.sink, plan.new_names.data(), plan.new_names_size);
}

// Old bytes, copied from the old archive. False, after the error line,
// when it no longer holds them.
bool write_old_bytes(pack_writer& writer, uint64_t offset, uint64_t length)
{
    while (length != 0) {
        size_t piece = length < PACK_GATHER_SIZE ? static_cast<size_t>(length) : PACK_GATHER_SIZE;
        uint8_t* room = sink_room(writer.sink, piece);
        if (room == nullptr)
            return false;
        uint32_t got = platform_read_at(writer.old, offset, room, static_cast<uint32_t>(piece));
        if (got != piece) {
            console_error(QUARRY_ERROR_OLD_CHANGED, writer.old_path);
            return false;
        }
        sink_commit(writer.sink, piece);
        offset += piece;
        length -= piece;
    }
    return true;
}

// Bytes of a file below the directory, read straight into the gather:
// one dot for every started million of them. The last read asks one byte
// more than is due, so that a file that grew shows it.
bool copy_file_bytes(pack_writer& writer, platform_file* file, uint64_t size, const char* name)
{
    uint64_t left = size;
    do {
        uint32_t piece = left < COPY_CHUNK_SIZE ? static_cast<uint32_t>(left) : COPY_CHUNK_SIZE;
        uint32_t asked = piece == left ? piece + 1 : piece;
        if (piece != 0)
            console_print(QUARRY_DOT);
        uint8_t* room = sink_room(writer.sink, asked);
        if (room == nullptr) {
            console_print(QUARRY_LINE_END);
            return false;
        }
        uint32_t got = platform_read(file, room, asked);
        // A read that fails is told from one that ends early, an empty
        // file's included.
        if (got != piece || platform_read_failed(file)) {
            console_print(QUARRY_LINE_END);
            // A read that failed, rather than a file that shrank, says so and why.
            console_error(platform_read_failed(file) ? QUARRY_ERROR_PACK_READ : QUARRY_ERROR_CHANGED_SIZE, name);
            console_error_reason();
            return false;
        }
        sink_commit(writer.sink, piece);
        left -= piece;
    } while (left != 0);
    return true;
}

// One dot for every started million bytes of a container, as the bytes
// come.
struct container_dots {
    uint64_t printed;
};

void print_container_dots(void* context, uint64_t bytes)
{
    auto& dots = *static_cast<container_dots*>(context);
    while (bytes > dots.printed * COPY_CHUNK_SIZE) {
        console_print(QUARRY_DOT);
        ++dots.printed;
    }
}

// Writes an entry's music file as an MCMP container, as it is encoded, and
// gives the entry the container's size. False, after the error line, when
// it cannot be; stored is set for a file that no longer is music to encode,
// to be written as it is.
bool write_container(pack_writer& writer, uint32_t entry, platform_file* file, const char* name, bool replacing,
                     uint64_t planned, bool& stored)
{
    archive_plan& plan = *writer.plan;
    music_plan music;
    uint64_t least = 0;
    const music_choice choice =
        choose_music(*writer.request, writer.like, plan.old_count, entry, file, name, false, music, least);
    stored = choice == music_choice::stored;
    if (stored)
        return true;
    if (choice == music_choice::too_long)
        console_error(QUARRY_ERROR_VIMA_TOO_LONG, name);
    else if (choice == music_choice::no_memory)
        console_error(QUARRY_ERROR_PACK_NO_MEMORY, writer.request->directory);
    if (choice != music_choice::container)
        return false;
    console_print(QUARRY_ENCODING, name);
    console_print(replacing ? QUARRY_REPLACING : QUARRY_ADDING, name);
    const uint64_t start = sink_written(writer.sink);
    container_dots dots{0};
    const mcmp_write_result result = mcmp_write_music(file, music.music, music.settings, writer.sink,
                                                      mcmp_write_progress{print_container_dots, &dots});
    const uint64_t size = sink_written(writer.sink) - start;
    console_print(QUARRY_LINE_END);
    if (result == mcmp_write_result::too_large || (result == mcmp_write_result::done && size > UINT32_MAX))
        console_error(QUARRY_ERROR_VIMA_TOO_LONG, name);
    else if (result == mcmp_write_result::read_failed) {
        console_error(QUARRY_ERROR_PACK_UNREADABLE, name);
        console_error_reason();
    }
    else if (result == mcmp_write_result::no_memory)
        console_error(QUARRY_ERROR_PACK_NO_MEMORY, writer.request->directory);
    else if (result == mcmp_write_result::write_failed && !sink_failed(writer.sink))
        // The encoder gives the same blocks for the same audio: blocks that
        // differ from those measured come from a file that changed.
        console_error(QUARRY_ERROR_CHANGED_SIZE, name);
    if (result != mcmp_write_result::done || size > UINT32_MAX)
        return false;
    // Tables written first gave the size measured before: a file that
    // changed since gives another.
    if (!writer.tables_last && size != planned) {
        console_error(QUARRY_ERROR_CHANGED_SIZE, name);
        return false;
    }
    reinterpret_cast<lab_layout_entry*>(plan.layout_in.data())[entry].new_size = static_cast<uint32_t>(size);
    return true;
}

bool write_file_piece(pack_writer& writer, uint32_t entry, uint64_t size, bool replacing)
{
    const found_file& found = files_of(*writer.walk)[writer.entry_files[entry]];
    const char* name = text_at(*writer.walk, found.name);
    scoped_file file(platform_open_read_below(writer.root, text_at(*writer.walk, found.way)));
    if (!file) {
        console_error(QUARRY_ERROR_PACK_UNREADABLE, name);
        console_error_reason();
        return false;
    }
    if (writer.containers[entry] != 0) {
        if (platform_size(file.get()) != found.size) {
            console_error(QUARRY_ERROR_CHANGED_SIZE, name);
            return false;
        }
        bool stored = false;
        if (!write_container(writer, entry, file.get(), name, replacing, size, stored))
            return false;
        if (!stored)
            return true;
        // No longer music: its bytes as they are, in the room planned for
        // the container, where the tables come last; tables already
        // written gave the container's size.
        if (!writer.tables_last) {
            console_error(QUARRY_ERROR_CHANGED_SIZE, name);
            return false;
        }
        size = found.size;
        reinterpret_cast<lab_layout_entry*>(writer.plan->layout_in.data())[entry].new_size = static_cast<uint32_t>(size);
        if (!platform_seek(file.get(), 0)) {
            console_error(QUARRY_ERROR_PACK_UNREADABLE, name);
            console_error_reason();
            return false;
        }
    }
    console_print(replacing ? QUARRY_REPLACING : QUARRY_ADDING, name);
    if (!copy_file_bytes(writer, file.get(), size, name))
        return false;
    console_print(QUARRY_LINE_END);
    return true;
}

// The header and tables, written last over the room kept for them at the
// archive's start, once the containers' sizes are known.
bool write_tables_last(pack_writer& writer, const archive_plan& plan)
{
    if (!sink_flush(writer.sink))
        return false;
    platform_file* file = writer.sink.file;
    if (!platform_seek(file, 0)) {
        writer.sink.failed = true;
        return false;
    }
    writer.sink = sink_to_file(file, writer.sink.gather, writer.sink.capacity);
    return write_tables(writer, plan) && sink_flush(writer.sink);
}

// Writes the planned archive through the writer's sink. Where the tables
// come last, their room is kept first, each container is written as it is
// encoded, and the entries are laid out again with the containers' sizes:
// once the pieces that no size changes are written, and once at the end.
bool write_archive(pack_writer& writer, archive_plan& plan)
{
    const bool again = writer.tables_last;
    if (again ? !sink_zeros(writer.sink, plan_table_end(plan)) : !write_tables(writer, plan))
        return false;
    for (size_t p = 0; p < plan.piece_count; ++p) {
        if (again && p == plan.fixed_pieces && !plan_again(plan)) {
            console_error(QUARRY_ERROR_PACK_NO_MEMORY, writer.request->directory);
            return false;
        }
        const lab_piece piece = reinterpret_cast<const lab_piece*>(plan.pieces.data())[p];
        bool written = piece.entry == LAB_PIECE_OLD
                           ? write_old_bytes(writer, piece.old_offset, piece.length)
                           : write_file_piece(writer, piece.entry, piece.length, piece.entry < plan.old_count);
        if (!written)
            return false;
    }
    if (!again)
        return sink_flush(writer.sink);
    if (!plan_again(plan)) {
        console_error(QUARRY_ERROR_PACK_NO_MEMORY, writer.request->directory);
        return false;
    }
    if (plan.length > UINT32_MAX) {
        console_error(QUARRY_ERROR_ARCHIVE_TOO_BIG, static_cast<unsigned long long>(plan.length));
        return false;
    }
    return write_tables_last(writer, plan);
}

// The archive's temporary file beside its name, and what the walk must
// leave out.
struct archive_output {
    scoped_file file;
    left_out out{};
    bool to_stream = false;  // "-" or a device, FIFO or socket: nothing to rename or remove
};

// The archive "-" is standard output, as tar's: written as it comes, with
// nothing to rename. What it is, when it is a file, is left out of the walk.
bool archive_to_standard_output(const char* path, archive_output& output)
{
    output.out.name = "";
    output.file = scoped_file(platform_standard_output());
    if (!output.file) {
        console_error(QUARRY_ERROR_PACK_CREATE, path);
        console_error_reason();
        return false;
    }
    output.to_stream = true;
    if (platform_identify(output.file.get(), output.out.files[0]))
        output.out.count = 1;
    return true;
}

// An archive whose path leads to a device, a FIFO or a socket, through
// links too (/dev/null, /dev/stdout, a named pipe): written through as the
// stream it is, as "-" is, never replaced by a file. False when the path
// leads to no stream; else true, with ready false after the error line
// when the stream could not be opened.
bool archive_to_stream(const char* path, archive_output& output, bool& ready)
{
    bool is_stream = false;
    output.file = scoped_file(platform_open_stream(path, is_stream));
    if (!is_stream)
        return false;
    ready = static_cast<bool>(output.file);
    if (!ready) {
        console_error(QUARRY_ERROR_PACK_CREATE, path);
        return true;
    }
    output.out.name = "";
    output.to_stream = true;
    return true;
}

bool create_archive(const char* path, archive_output& output)
{
    if (std::strcmp(path, "-") == 0)
        return archive_to_standard_output(path, output);
    bool ready = false;
    if (archive_to_stream(path, output, ready))
        return ready;
    char directory[PATH_BUFFER_SIZE] = {};
    size_t name_start = path_name_start(path);
    if (name_start >= sizeof directory || std::strlen(path) >= PATH_BUFFER_SIZE) {
        console_error(QUARRY_ERROR_PACK_CREATE, path);
        return false;
    }
    std::memcpy(directory, path, name_start);
    output.out.name = path + name_start;
    // The file that stands at the name now: left out too.
    {
        scoped_file standing(platform_open_read(path));
        if (standing && platform_identify(standing.get(), output.out.files[output.out.count]))
            ++output.out.count;
    }
    platform_create_failure failure = platform_create_failure::none;
    output.file = scoped_file(platform_create_whole(directory, path + name_start, failure));
    if (!output.file) {
        console_error(QUARRY_ERROR_PACK_CREATE, path);
        console_error_reason();
        return false;
    }
    if (platform_identify(output.file.get(), output.out.files[output.out.count]))
        ++output.out.count;
    return true;
}

// Gives the archive its name, or removes its temporary file.
step_result finish_archive(archive_output& output, bool written, const char* path)
{
    if (!written) {
        if (output.to_stream)
            output.file.close();
        else
            output.file.abandon();
        return step_result::run_over;
    }
    if (!output.file.close()) {
        console_error(QUARRY_ERROR_PACK_WRITE, path);
        console_error_reason();
        return step_result::run_over;
    }
    return step_result::done;
}

// The line that ends a run some of whose files cannot be packed.
void report_refused_count(unsigned long refused)
{
    console_error(refused == 1 ? QUARRY_ERROR_PACK_REFUSED_ONE : QUARRY_ERROR_PACK_REFUSED, refused);
}

// Reports every file that cannot be a new entry; how many. Of two files
// whose names are one file on Windows, the later in the order of
// windows_name_compare is refused.
unsigned long report_new_problems(const walk_result& walk)
{
    unsigned long refused = 0;
    for (size_t i = 0; i < walk.count; ++i) {
        const found_file& file = files_of(walk)[i];
        const char* name = text_at(walk, file.name);
        if (file.claimed)
            continue;
        if (file.problem != name_problem::none) {
            print_problem(file, name);
            ++refused;
        } else if (file.twin != NO_FILE) {
            const char* twin = text_at(walk, files_of(walk)[file.twin].name);
            if (std::strcmp(twin, name) == 0)
                console_error(QUARRY_ERROR_PACK_TWICE, name);
            else
                console_error(QUARRY_ERROR_PACK_ONE_ON_WINDOWS, twin, name);
            ++refused;
        }
    }
    return refused;
}

bool identity_less(const platform_file_identity& a, const platform_file_identity& b)
{
    return a.volume != b.volume ? a.volume < b.volume : a.index < b.index;
}

// Files of the walk by their identities, for searches of an ordered list
// of them.
struct identity_order {
    const walk_result& walk;
    bool operator()(uint32_t f, const platform_file_identity& identity) const
    {
        return identity_less(files_of(walk)[f].identity, identity);
    }
    bool operator()(const platform_file_identity& identity, uint32_t f) const
    {
        return identity_less(identity, files_of(walk)[f].identity);
    }
};

// Files of the walk by their names as Windows tells them apart.
struct windows_name_order {
    const walk_result& walk;
    bool operator()(uint32_t f, const char* name) const
    {
        return windows_name_compare(text_at(walk, files_of(walk)[f].name), name) < 0;
    }
    bool operator()(const char* name, uint32_t f) const
    {
        return windows_name_compare(name, text_at(walk, files_of(walk)[f].name)) < 0;
    }
};

// --like: what extraction makes of an old entry.
enum class old_kind : uint8_t {
    no_file,            // it refuses the entry's name or output path: it writes no file
    stored,             // it copies the entry as stored
    container,          // it rebuilds the entry's MCMP container
    refused_container,  // it refuses the entry's MCMP tables and writes nothing
};

// --like: what each old entry becomes.
enum class old_fate : uint8_t {
    kept,       // no file of its own that the run takes: the old bytes stay
    unchanged,  // its file is what extraction makes of it
    replaced,   // its file differs
    shared,     // its file is another old entry's, which is compared: the old bytes stay
};

// --like: the one decision about an old entry that every step of the
// repack asks (decide_old_entries).
struct like_entry {
    uint32_t file;  // its file in the walk, or NO_FILE
    old_kind kind;
    old_fate fate;
};

// The state of a pack: the walk, the plan and what writes it.
struct pack_state {
    walk_result walk;
    archive_plan plan;
    work_buffer entry_files;  // uint32_t per entry
    work_buffer added;        // uint32_t per new entry: its file in the walk
    uint32_t added_count = 0;
    work_buffer as_windows;   // uint32_t per file of the walk, in the order of windows_name_compare
    work_buffer containers;   // uint8_t per entry: 1 where its file is written as an MCMP container
    uint32_t container_count = 0;
    bool tables_first = false;  // the archive cannot be written back into: containers are measured first
    work_buffer like;         // (--like) like_entry per old entry
    unsigned long fates[4] = {};  // (--like) old entries kept, unchanged, replaced and shared
};

uint32_t* entry_files_of(const pack_state& state)
{
    return reinterpret_cast<uint32_t*>(state.entry_files.data());
}

like_entry* like_of(const pack_state& state)
{
    return reinterpret_cast<like_entry*>(state.like.data());
}

// Orders the walk's files as Windows tells them apart (byte order among
// names that are one file there) and gives each whose name is one file
// with the one before it that one as its twin.
bool order_as_windows(pack_state& state)
{
    const walk_result& walk = state.walk;
    state.as_windows = work_buffer(sizeof(uint32_t) * walk.count);
    if (!state.as_windows)
        return false;
    auto* order = reinterpret_cast<uint32_t*>(state.as_windows.data());
    for (size_t f = 0; f < walk.count; ++f)
        order[f] = static_cast<uint32_t>(f);
    std::sort(order, order + walk.count, [&walk](uint32_t a, uint32_t b) {
        const int c = windows_name_compare(text_at(walk, files_of(walk)[a].name), text_at(walk, files_of(walk)[b].name));
        return c != 0 ? c < 0 : a < b;
    });
    for (size_t p = 1; p < walk.count; ++p) {
        found_file& file = files_of(walk)[order[p]];
        if (windows_name_compare(text_at(walk, files_of(walk)[order[p - 1]].name), text_at(walk, file.name)) == 0)
            file.twin = order[p - 1];
    }
    return true;
}

// The new entries: every file of the walk that no old entry claims, in
// byte order of their names.
bool collect_new(pack_state& state)
{
    state.added = work_buffer(sizeof(uint32_t) * state.walk.count);
    if (!state.added)
        return false;
    auto* added = reinterpret_cast<uint32_t*>(state.added.data());
    state.added_count = 0;
    for (size_t i = 0; i < state.walk.count; ++i) {
        if (!files_of(state.walk)[i].claimed)
            added[state.added_count++] = static_cast<uint32_t>(i);
    }
    return true;
}

bool write_planned(const pack_request& request, pack_state& state, archive_output& output,
                   platform_directory* root, const lab_archive* like)
{
    for (uint32_t k = 0; k < state.added_count; ++k)
        entry_files_of(state)[state.plan.old_count + k] = reinterpret_cast<uint32_t*>(state.added.data())[k];
    work_buffer gather(PACK_GATHER_SIZE + 1);
    if (!gather) {
        console_error(QUARRY_ERROR_PACK_NO_MEMORY, request.directory);
        return false;
    }
    platform_reserve(output.file.get(), state.plan.length);
    pack_writer writer{sink_to_file(output.file.get(), gather.data(), gather.size()),
                       like != nullptr ? like->file.get() : nullptr,
                       root,
                       request.archive,
                       request.like,
                       &state.walk,
                       entry_files_of(state),
                       &request,
                       like,
                       &state.plan,
                       state.containers.data(),
                       state.container_count != 0 && !state.tables_first};
    if (writer.tables_last)
        sink_let_patch(writer.sink, 0);
    bool written = write_archive(writer, state.plan);
    if (!written && sink_failed(writer.sink)) {
        console_error(QUARRY_ERROR_PACK_WRITE, request.archive);
        console_error_reason();
    }
    return written;
}

// --vima: the file of planned entry i, an old entry's or a new one's.
uint32_t file_of_entry(const pack_state& state, uint32_t i)
{
    if (i < state.plan.old_count)
        return entry_files_of(state)[i];
    return reinterpret_cast<const uint32_t*>(state.added.data())[i - state.plan.old_count];
}

// Whether an old entry's bytes begin as an MCMP container, as extraction
// judges it.
bool old_entry_is_container(const lab_archive& old, const lab_entry& entry)
{
    uint8_t head[MCMP_HEAD_SIZE] = {};
    uint32_t got = entry.size == 0 ? 0 : platform_read_at(old.file.get(), entry.data_offset, head, sizeof head);
    return mcmp_is_container(head, got, entry.size);
}

// Parses an old entry's container tables into parsed; false when the entry
// is no container.
bool parse_old_container(const lab_archive& old, const lab_entry& entry, mcmp_entry& parsed)
{
    if (!old_entry_is_container(old, entry))
        return false;
    byte_source container = lab_entry_source(old, entry);
    mcmp_parse_entry(container, entry.size, parsed);
    return true;
}

// The layout of an old entry for its new container, when it is an MCMP
// container with VIMA blocks; parsed and sizes hold what settings points at.
void take_old_layout(const lab_archive& old, const lab_entry& entry, mcmp_entry& parsed, std::vector<uint32_t>& sizes,
                     mcmp_write_settings& settings)
{
    if (!parse_old_container(old, entry, parsed) || parsed.refusal != mcmp_refusal::none)
        return;
    sizes.resize(parsed.block_count);
    mcmp_like_layout(parsed, sizes.data(), settings);
}

// The warning for a music file that the encoder does not take.
void warn_not_encoded(const char* name, const mcmp_music_verdict& verdict)
{
    if (verdict.why == mcmp_not_music::no_data)
        console_error(QUARRY_WARNING_NO_DATA, name);
    else if (verdict.why == mcmp_not_music::bits)
        console_error(QUARRY_WARNING_NOT_16_BIT, name, static_cast<unsigned long>(verdict.bits));
    else if (verdict.why == mcmp_not_music::channels)
        console_error(QUARRY_WARNING_CHANNELS, name, static_cast<unsigned long>(verdict.channels));
}

// Whether planned entry i's open file becomes an MCMP container: with
// --vima every music file that the encoder takes does, and with --like a
// changed entry that was a container in the old archive does without it,
// so that it keeps its kind. It takes the old entry's block layout where
// that can hold the new audio, and the layout of its own where it cannot.
// least receives the fewest bytes the container can take. With report,
// the warnings are printed; the caller prints the error line of a file
// that cannot be packed.
music_choice choose_music(const pack_request& request, const lab_archive* old, uint32_t old_count, uint32_t i,
                          platform_file* file, const char* name, bool report, music_plan& plan, uint64_t& least)
{
    const bool old_container = old != nullptr && i < old_count && old_entry_is_container(*old, lab_entry_at(*old, i));
    if (request.vima_level == 0 && !old_container)
        return music_choice::stored;
    const mcmp_music_verdict verdict = mcmp_judge_music(file, plan.music);
    if (verdict.why != mcmp_not_music::none) {
        if (report)
            warn_not_encoded(name, verdict);
        return music_choice::stored;
    }
    const int level = request.vima_level != 0 ? request.vima_level : VIMA_ENCODE_DEFAULT;
    const mcmp_write_settings own{level, request.threads, nullptr, 0, nullptr, 0, 0, 0};
    plan.settings = own;
    if (old_container)
        take_old_layout(*old, lab_entry_at(*old, i), plan.parsed, plan.sizes, plan.settings);
    mcmp_write_result planned = mcmp_plan_music(plan.music, plan.settings, least);
    if (planned == mcmp_write_result::too_large && plan.settings.block_sizes != nullptr) {
        plan.settings = own;
        planned = mcmp_plan_music(plan.music, plan.settings, least);
        if (planned == mcmp_write_result::done && report)
            console_error(QUARRY_WARNING_OLD_LAYOUT, name, request.like, static_cast<unsigned long>(MCMP_VIMA_BLOCK_SIZE));
    }
    if (planned == mcmp_write_result::done)
        return music_choice::container;
    return planned == mcmp_write_result::too_large ? music_choice::too_long : music_choice::no_memory;
}

// Plans one entry's file: whether it becomes an MCMP container, and the
// size planned for it. False, after the error line, when it cannot be
// packed.
bool plan_entry_music(const pack_request& request, pack_state& state, platform_directory* root, const lab_archive* old,
                      uint32_t i)
{
    const found_file& found = files_of(state.walk)[file_of_entry(state, i)];
    const char* name = text_at(state.walk, found.name);
    scoped_file file(platform_open_read_below(root, text_at(state.walk, found.way)));
    if (!file) {
        console_error(QUARRY_ERROR_PACK_UNREADABLE, name);
        console_error_reason();
        return false;
    }
    music_plan music;
    uint64_t size = 0;
    const music_choice choice = choose_music(request, old, state.plan.old_count, i, file.get(), name, true, music, size);
    if (choice == music_choice::too_long)
        console_error(QUARRY_ERROR_VIMA_TOO_LONG, name);
    else if (choice == music_choice::no_memory)
        console_error(QUARRY_ERROR_PACK_NO_MEMORY, request.directory);
    if (choice != music_choice::container)
        return choice == music_choice::stored;
    if (state.tables_first) {
        const mcmp_write_result measured = mcmp_measure_music(file.get(), music.music, music.settings, size);
        if (measured == mcmp_write_result::read_failed) {
            console_error(QUARRY_ERROR_PACK_UNREADABLE, name);
            console_error_reason();
        }
        else if (measured == mcmp_write_result::too_large)
            console_error(QUARRY_ERROR_VIMA_TOO_LONG, name);
        else if (measured != mcmp_write_result::done)
            console_error(QUARRY_ERROR_PACK_NO_MEMORY, request.directory);
        if (measured != mcmp_write_result::done)
            return false;
    }
    if (size > UINT32_MAX) {
        console_error(QUARRY_ERROR_VIMA_TOO_LONG, name);
        return false;
    }
    state.containers.data()[i] = 1;
    ++state.container_count;
    layout_of(state.plan)[i].new_size = static_cast<uint32_t>(size);
    return true;
}

// Every planned entry whose bytes come from a file: whether that file is
// written as an MCMP container, with --vima or where --like keeps an old
// entry's kind.
bool plan_music(const pack_request& request, pack_state& state, platform_directory* root, const lab_archive* old)
{
    state.containers = work_buffer(state.plan.count);
    if (!state.containers) {
        console_error(QUARRY_ERROR_PACK_NO_MEMORY, request.directory);
        return false;
    }
    if (request.vima_level == 0 && old == nullptr)
        return true;
    for (uint32_t i = 0; i < state.plan.count; ++i) {
        if (layout_of(state.plan)[i].replaced && !plan_entry_music(request, state, root, old, i))
            return false;
    }
    return true;
}

// -c without --like: every file is a new entry.
bool plan_fresh(const pack_request& request, pack_state& state, platform_directory* root)
{
    unsigned long refused = state.walk.refused + report_new_problems(state.walk);
    if (refused != 0) {
        report_refused_count(refused);
        return false;
    }
    if (state.walk.count > UINT32_MAX / LAB_ENTRY_SIZE || !collect_new(state) ||
        !plan_room(state.plan, state.added_count)) {
        console_error(QUARRY_ERROR_PACK_NO_MEMORY, request.directory);
        return false;
    }
    state.entry_files = work_buffer(sizeof(uint32_t) * state.plan.count);
    if (!state.entry_files || !plan_new_entries(state.plan, state.walk, reinterpret_cast<uint32_t*>(state.added.data()),
                                                state.added_count)) {
        console_error(QUARRY_ERROR_PACK_NO_MEMORY, request.directory);
        return false;
    }
    return plan_music(request, state, root, nullptr) && plan_layout(state.plan, LAB_EMPTY_OLD, request.directory);
}

// --like: the walk's files in order of their identities.
bool order_by_identity(const walk_result& walk, work_buffer& order_buffer)
{
    order_buffer = work_buffer(sizeof(uint32_t) * walk.count);
    if (!order_buffer)
        return false;
    auto* order = reinterpret_cast<uint32_t*>(order_buffer.data());
    for (size_t f = 0; f < walk.count; ++f)
        order[f] = static_cast<uint32_t>(f);
    std::sort(order, order + walk.count, [&walk](uint32_t a, uint32_t b) {
        return identity_less(files_of(walk)[a].identity, files_of(walk)[b].identity);
    });
    return true;
}

// The files of the walk that are the file of that identity: more than one
// where it has more than one name below the directory.
std::pair<uint32_t*, uint32_t*> walked_as(const walk_result& walk, uint32_t* by_identity,
                                          const platform_file_identity& identity)
{
    return std::equal_range(by_identity, by_identity + walk.count, identity, identity_order{walk});
}

// What extraction makes of an old entry: whether it writes a file for it,
// and whether it copies the entry or rebuilds it.
old_kind kind_of_old_entry(const lab_archive& old, const lab_entry& entry, const char* prefix)
{
    char output_path[PATH_BUFFER_SIZE];
    if (entry.refusal != lab_refusal::none || !entry_output_path(prefix, entry.name, output_path) ||
        !entry_names_file(output_path, entry.name))
        return old_kind::no_file;
    mcmp_entry parsed;
    if (!parse_old_container(old, entry, parsed))
        return old_kind::stored;
    return parsed.refusal == mcmp_refusal::none ? old_kind::container : old_kind::refused_container;
}

// The file that extraction writes for the old entry, when the walk took
// that very file: of its names below the directory, the one that is the
// entry's on Windows, else the first. NO_FILE when there is none, when the
// walk left it out (the selection, the archive being written) or did not
// see it (it appeared later). file is the file at the entry's name.
uint32_t walked_file_of(const walk_result& walk, uint32_t* by_identity, platform_file* file, const char* name)
{
    platform_file_identity identity{};
    if (!platform_identify(file, identity))
        return NO_FILE;
    const auto [first, last] = walked_as(walk, by_identity, identity);
    for (const uint32_t* f = first; f != last; ++f) {
        if (windows_name_compare(text_at(walk, files_of(walk)[*f].name), name) == 0)
            return *f;
    }
    return first == last ? NO_FILE : *first;
}

// Marks every name of the file as an old entry's, so that none is added.
void claim_walked(walk_result& walk, uint32_t* by_identity, uint32_t file)
{
    const auto [first, last] = walked_as(walk, by_identity, files_of(walk)[file].identity);
    for (const uint32_t* f = first; f != last; ++f)
        files_of(walk)[*f].claimed = true;
}

// An old entry with no file at its name: the one file of the walk whose
// name is the entry's on Windows and that no entry has claimed, or
// NO_FILE. So a file renamed in letter case only, where the file system
// tells case apart, stays its entry's.
uint32_t walked_file_named(const pack_state& state, const char* name)
{
    const walk_result& walk = state.walk;
    const auto* order = reinterpret_cast<const uint32_t*>(state.as_windows.data());
    const auto [first, last] = std::equal_range(order, order + walk.count, name, windows_name_order{walk});
    uint32_t found = NO_FILE;
    for (const uint32_t* f = first; f != last; ++f) {
        if (files_of(walk)[*f].claimed)
            continue;
        if (found != NO_FILE)
            return NO_FILE;
        found = *f;
    }
    return found;
}

// Of old entries that share one file (two names of one file, or one name
// twice) leaves only one with it: the last in table order that extraction
// writes, since its later one wins and one it refuses leaves the file to
// those before it; the last of all when extraction writes none of them.
// An entry of which a cut archive holds nothing writes no file, and one
// that it cuts short is written only where no file stands, so it does not
// take the file of one before it. The others are shared: their bytes stay,
// uncompared.
bool share_files(pack_state& state, const lab_archive& old, uint32_t count)
{
    like_entry* like = like_of(state);
    const walk_result& walk = state.walk;
    work_buffer order_buffer(sizeof(uint32_t) * count);
    if (!order_buffer)
        return false;
    auto* order = reinterpret_cast<uint32_t*>(order_buffer.data());
    uint32_t with_file = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (like[i].file != NO_FILE)
            order[with_file++] = i;
    }
    auto identity_of = [&](uint32_t i) -> const platform_file_identity& { return files_of(walk)[like[i].file].identity; };
    std::sort(order, order + with_file, [&](uint32_t a, uint32_t b) {
        if (!same_identity(identity_of(a), identity_of(b)))
            return identity_less(identity_of(a), identity_of(b));
        return a < b;
    });
    for (uint32_t k = 0; k < with_file;) {
        uint32_t end = k + 1;
        while (end < with_file && same_identity(identity_of(order[k]), identity_of(order[end])))
            ++end;
        uint32_t keeper = end - 1;
        bool written = false;
        for (uint32_t j = k; j < end; ++j) {
            const old_kind kind = like[order[j]].kind;
            if (kind != old_kind::stored && kind != old_kind::container)
                continue;
            const lab_entry entry = lab_entry_at(old, order[j]);
            const uint32_t held = lab_entry_bytes_held(old, entry);
            if ((held == 0 && entry.size != 0) || (written && held != entry.size))
                continue;
            keeper = j;
            written = true;
        }
        for (uint32_t j = k; j < end; ++j) {
            if (j != keeper) {
                like[order[j]].file = NO_FILE;
                like[order[j]].fate = old_fate::shared;
            }
        }
        k = end;
    }
    return true;
}

// Decides, once for every step of the repack, what extraction makes of each
// old entry and which file of the walk is its own: the one that extraction
// writes for it (the directory plus its name, split where extraction
// splits it), when the run's selection takes the entry and the walk took
// that very file. An entry left out, without a file, or whose file is not
// the one the walk found has none, and keeps its stored bytes.
bool decide_old_entries(pack_state& state, const lab_archive& old, const char* prefix, platform_directory* root,
                        entry_selection& selection)
{
    const uint32_t n = old.header.entry_count;
    work_buffer by_identity_buffer;
    work_buffer unfound_buffer(sizeof(uint32_t) * n);
    if (!order_by_identity(state.walk, by_identity_buffer) || !unfound_buffer)
        return false;
    auto* by_identity = reinterpret_cast<uint32_t*>(by_identity_buffer.data());
    auto* unfound = reinterpret_cast<uint32_t*>(unfound_buffer.data());
    uint32_t unfound_count = 0;
    like_entry* like = like_of(state);
    for (uint32_t i = 0; i < n; ++i) {
        const lab_entry entry = lab_entry_at(old, i);
        like[i] = like_entry{NO_FILE, kind_of_old_entry(old, entry, prefix), old_fate::kept};
        if (like[i].kind == old_kind::no_file || !selection_takes(selection, entry))
            continue;
        scoped_file file(platform_open_read_below(root, entry.name));
        if (!file) {
            unfound[unfound_count++] = i;
            continue;
        }
        like[i].file = walked_file_of(state.walk, by_identity, file.get(), entry.name);
        if (like[i].file != NO_FILE)
            claim_walked(state.walk, by_identity, like[i].file);
    }
    // Only once every entry has its own: a file renamed in case does not
    // take another entry's file.
    for (uint32_t k = 0; k < unfound_count; ++k) {
        const uint32_t i = unfound[k];
        like[i].file = walked_file_named(state, lab_entry_at(old, i).name);
        if (like[i].file != NO_FILE)
            claim_walked(state.walk, by_identity, like[i].file);
    }
    if (!share_files(state, old, n))
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        if (like[i].file != NO_FILE)
            entry_files_of(state)[i] = like[i].file;
    }
    return true;
}

// Whether the file is exactly what extraction makes of the old entry:
// its bytes put through a comparison with the file's, MCMP entries rebuilt.
bool extraction_makes(const lab_archive& old, const lab_entry& entry, old_kind kind, platform_file* file,
                      uint64_t file_size, work_buffer& windows, mcmp_scratch& scratch)
{
    uint8_t* file_window = windows.data();
    uint8_t* old_window = file_window + PACK_GATHER_SIZE;
    uint8_t* gather = old_window + PACK_GATHER_SIZE;
    byte_source against = source_from_file(file, 0, file_size, file_window, PACK_GATHER_SIZE);
    byte_sink sink = sink_to_compare(against, gather, PACK_GATHER_SIZE);

    if (kind == old_kind::container || kind == old_kind::refused_container) {
        byte_source container = lab_entry_source(old, entry);
        mcmp_rebuild_entry(container, entry.size, sink, scratch);
    } else {
        byte_source stored = source_from_file(old.file.get(), entry.data_offset, entry.size, old_window, PACK_GATHER_SIZE);
        while (!sink_failed(sink) && source_fill(stored, 1) != 0) {
            sink_put(sink, source_bytes(stored), source_held(stored));
            source_take(stored, source_held(stored));
        }
    }
    sink_flush(sink);
    return !sink_failed(sink) && sink_written(sink) == file_size && source_remaining(against) == 0;
}

// Whether any new entry's name is an old entry's name as well, or one file
// with it on Windows: the two would be extracted into one file.
bool report_names_taken(const lab_archive& old, const pack_state& state, unsigned long& refused)
{
    const uint32_t n = old.header.entry_count;
    work_buffer names_buffer(sizeof(const char*) * n);
    if (!names_buffer)
        return false;
    auto* names = reinterpret_cast<const char**>(names_buffer.data());
    uint32_t named = 0;
    for (uint32_t i = 0; i < n; ++i) {
        lab_entry entry = lab_entry_at(old, i);
        if (entry.name != nullptr)
            names[named++] = entry.name;
    }
    auto before = [](const char* a, const char* b) { return windows_name_compare(a, b) < 0; };
    std::sort(names, names + named, before);
    const auto* added = reinterpret_cast<const uint32_t*>(state.added.data());
    for (uint32_t k = 0; k < state.added_count; ++k) {
        const found_file& file = files_of(state.walk)[added[k]];
        if (file.problem != name_problem::none || file.twin != NO_FILE)
            continue;  // refused already
        const char* name = text_at(state.walk, file.name);
        const char* const* at = std::lower_bound(names, names + named, name, before);
        if (at == names + named || windows_name_compare(*at, name) != 0)
            continue;
        if (std::strcmp(*at, name) == 0)
            console_error(QUARRY_ERROR_PACK_TWICE, name);
        else
            console_error(QUARRY_ERROR_PACK_ONE_WITH_ENTRY, name, *at, old.path);
        ++refused;
    }
    return true;
}

// Whether adding names would give one to an old entry that has none:
// names are added after the old name table, so a name_offset past its end
// would lead into them. Such an archive is refused new files, with the
// first such entry's error line; true when there is none.
bool nameless_entries_stay_nameless(const lab_archive& old, const pack_state& state)
{
    uint64_t added_names = 0;
    const auto* added = reinterpret_cast<const uint32_t*>(state.added.data());
    for (uint32_t k = 0; k < state.added_count; ++k)
        added_names += std::strlen(text_at(state.walk, files_of(state.walk)[added[k]].name)) + 1;
    const uint32_t table = old.header.name_table_size;
    for (uint32_t i = 0; i < old.header.entry_count; ++i) {
        const uint32_t name_offset = load_le32(old.entries.data() + uint64_t{LAB_ENTRY_SIZE} * i);
        if (name_offset >= table && name_offset - table < added_names) {
            console_error(QUARRY_ERROR_PACK_NAMELESS, static_cast<unsigned long>(i) + 1, old.path);
            return false;
        }
    }
    return true;
}

// The refusals of the new files: with --no-new every one, else those whose
// names cannot be entries and those that the old archive cannot take.
bool report_new_refusals(const pack_request& request, const pack_state& state, const lab_archive& old,
                         unsigned long& refused)
{
    if (request.no_new) {
        const auto* added = reinterpret_cast<const uint32_t*>(state.added.data());
        for (uint32_t k = 0; k < state.added_count; ++k)
            console_error(QUARRY_ERROR_PACK_NEW, text_at(state.walk, files_of(state.walk)[added[k]].name), request.like);
        refused += state.added_count;
        return true;
    }
    refused += report_new_problems(state.walk);
    if (!report_names_taken(old, state, refused))
        return false;
    if (state.added_count != 0 && old.names_terminated != old.header.name_table_size) {
        console_error(QUARRY_ERROR_PACK_NO_ROOM_FOR_NAMES, request.like);
        ++refused;
    } else if (!nameless_entries_stay_nameless(old, state)) {
        ++refused;
    }
    return true;
}

// Decides every fate that the file of an old entry leaves open by
// comparing the file with what extraction makes of the entry. A file that
// is no longer the one the walk found leaves its entry as stored.
bool compare_old_entries(const lab_archive& old, platform_directory* root, pack_state& state, unsigned long& refused)
{
    work_buffer windows(3 * PACK_GATHER_SIZE);
    if (!windows)
        return false;
    mcmp_scratch scratch;
    like_entry* like = like_of(state);
    for (uint32_t i = 0; i < old.header.entry_count; ++i) {
        lab_layout_entry& planned = layout_of(state.plan)[i];
        const uint8_t* record = old.entries.data() + uint64_t{LAB_ENTRY_SIZE} * i;
        planned = lab_layout_entry{load_le32(record + 4), load_le32(record + 8), 0, false};
        if (like[i].file == NO_FILE)
            continue;
        const found_file& found = files_of(state.walk)[like[i].file];
        scoped_file file(platform_open_read_below(root, text_at(state.walk, found.way)));
        if (!file) {
            console_error(QUARRY_ERROR_PACK_UNREADABLE, text_at(state.walk, found.name));
            console_error_reason();
            ++refused;
            continue;
        }
        platform_file_identity identity{};
        if (!platform_identify(file.get(), identity) || !same_identity(identity, found.identity)) {
            like[i].file = NO_FILE;
            continue;
        }
        const uint64_t size = platform_size(file.get());
        if (extraction_makes(old, lab_entry_at(old, i), like[i].kind, file.get(), size, windows, scratch)) {
            like[i].fate = old_fate::unchanged;
            continue;
        }
        if (size > UINT32_MAX) {
            console_error(QUARRY_ERROR_PACK_TOO_BIG, text_at(state.walk, found.name),
                          static_cast<unsigned long long>(size));
            ++refused;
            continue;
        }
        like[i].fate = old_fate::replaced;
        planned.replaced = true;
        planned.new_size = static_cast<uint32_t>(size);
    }
    return true;
}

// Whether an entry name ends in ".wav", letter case aside: a track that
// kalimba wrote for editing, which goes back into the archive as an IMC.
bool is_wav_name(const char* name)
{
    const size_t length = std::strlen(name);
    return length >= 4 && equal_ignoring_ascii_case(name + length - 4, ".wav");
}

// --like: every file that it adds is said, since a file the old archive
// does not hold is most often one that the directory should not hold.
void warn_added(const pack_state& state, const char* like)
{
    const auto* added = reinterpret_cast<const uint32_t*>(state.added.data());
    for (uint32_t k = 0; k < state.added_count; ++k) {
        const char* name = text_at(state.walk, files_of(state.walk)[added[k]].name);
        console_error(is_wav_name(name) ? QUARRY_WARNING_ADDED_WAV : QUARRY_WARNING_ADDED, name, like);
    }
}

// -c --like: the old archive's entries, each kept, unchanged, replaced or
// shared, and the new ones after them.
bool plan_like(const pack_request& request, pack_state& state, const lab_archive& old, platform_directory* root,
               entry_selection& selection)
{
    const uint32_t n = old.header.entry_count;
    char prefix[PATH_BUFFER_SIZE] = {};
    state.like = work_buffer(sizeof(like_entry) * n);
    state.entry_files = work_buffer(sizeof(uint32_t) * (uint64_t{n} + state.walk.count));
    if (!state.like || !state.entry_files || !prepare_target(request.directory, prefix, false) ||
        !decide_old_entries(state, old, prefix, root, selection) || !collect_new(state) ||
        !plan_room(state.plan, n + state.added_count)) {
        console_error(QUARRY_ERROR_PACK_NO_MEMORY, request.directory);
        return false;
    }
    state.plan.old_count = n;
    state.plan.old_records = old.entries.data();
    state.plan.old_names = old.names.data();
    state.plan.old_names_size = old.header.name_table_size;
    platform_read_at(old.file.get(), 0, state.plan.header_start, sizeof state.plan.header_start);

    unsigned long refused = state.walk.refused;
    if (!report_new_refusals(request, state, old, refused) ||
        (refused == 0 && !compare_old_entries(old, root, state, refused))) {
        console_error(QUARRY_ERROR_PACK_NO_MEMORY, request.directory);
        return false;
    }
    if (refused != 0) {
        report_refused_count(refused);
        return false;
    }
    // What was compared is what the old archive held: the layout takes its
    // size and its bytes from now on.
    if (!lab_archive_unchanged(old)) {
        console_error(QUARRY_ERROR_OLD_CHANGED, request.like);
        return false;
    }
    warn_added(state, request.like);
    if (!plan_new_entries(state.plan, state.walk, reinterpret_cast<uint32_t*>(state.added.data()), state.added_count)) {
        console_error(QUARRY_ERROR_PACK_NO_MEMORY, request.directory);
        return false;
    }
    const lab_layout_old layout_old{LAB_HEADER_SIZE + uint64_t{LAB_ENTRY_SIZE} * n + old.header.name_table_size,
                                    platform_size(old.file.get()), n};
    for (uint32_t i = 0; i < n; ++i)
        ++state.fates[static_cast<int>(like_of(state)[i].fate)];
    return plan_music(request, state, root, &old) && plan_layout(state.plan, layout_old, request.directory);
}

// --like: the old archive is left out of the walk as well, by identity, and
// where the walk tells none, by its name.
void leave_out_like(const lab_archive& old, const char* path, left_out& out)
{
    out.like_known = platform_identify(old.file.get(), out.like);
    if (std::strcmp(path, "-") != 0)
        out.like_name = path + path_name_start(path);
}

// --like: the closing count of what the old entries became.
void print_like_summary(const pack_state& state)
{
    const unsigned long unchanged = state.fates[static_cast<int>(old_fate::unchanged)];
    console_print(unchanged == 1 ? QUARRY_LIKE_SUMMARY_ONE : QUARRY_LIKE_SUMMARY, unchanged,
                  state.fates[static_cast<int>(old_fate::replaced)], static_cast<unsigned long>(state.added_count),
                  state.fates[static_cast<int>(old_fate::kept)]);
    if (state.fates[static_cast<int>(old_fate::shared)] != 0)
        console_print(QUARRY_LIKE_SUMMARY_SHARED, state.fates[static_cast<int>(old_fate::shared)]);
    console_print(QUARRY_LIKE_SUMMARY_END);
}

void tell_stage(const pack_request& request, pack_stage stage)
{
    if (request.at_stage != nullptr)
        request.at_stage(stage, request.stage_context);
}

}  // namespace

step_result pack_archive(const pack_request& request, entry_selection& selection)
{
    lab_archive old;
    if (request.like != nullptr) {
        lab_archive_refusal refusal = lab_open_archive(request.like, old);
        if (refusal != lab_archive_refusal::none) {
            error_lines printed;
            report_archive_refusal(printed, old, refusal);
            return step_result::run_over;
        }
    }
    platform_directory* root = platform_open_directory(request.directory);
    if (root == nullptr) {
        console_error(QUARRY_ERROR_NOT_DIRECTORY, request.directory);
        console_error_reason();
        return step_result::run_over;
    }
    archive_output output;
    if (!create_archive(request.archive, output)) {
        platform_close_directory(root);
        return step_result::run_over;
    }
    if (request.like != nullptr)
        leave_out_like(old, request.like, output.out);
    pack_state state;
    state.tables_first = output.to_stream;
    walk_step step{state.walk, selection, output.out, false};
    bool planned = walk_tree(root, step) && order_as_windows(state);
    tell_stage(request, pack_stage::walked);
    if (!planned)
        console_error(QUARRY_ERROR_PACK_NO_MEMORY, request.directory);
    if (planned && selection_report_unused(selection, request.archive) != step_result::done)
        planned = false;
    if (planned)
        planned = request.like != nullptr ? plan_like(request, state, old, root, selection)
                                          : plan_fresh(request, state, root);
    bool written = planned && write_planned(request, state, output, root, request.like != nullptr ? &old : nullptr);
    tell_stage(request, pack_stage::written);
    // The old archive's bytes went in as they were compared, or the archive
    // never takes its name.
    if (written && !lab_archive_unchanged(old)) {
        console_error(QUARRY_ERROR_OLD_CHANGED, request.like);
        written = false;
    }
    step_result result = finish_archive(output, written, request.archive);
    platform_close_directory(root);
    if (result == step_result::done && request.like != nullptr)
        print_like_summary(state);
    return result;
}
