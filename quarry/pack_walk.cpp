// The walk of a directory to pack and the naming of what it finds: entry
// names from ways, the rules a name must meet to be an entry, and what
// the walk leaves out (pack_walk.h).
#include "pack_walk.h"

#include "ascii.h"
#include "console.h"
#include "constants.h"
#include "files.h"
#include "lab.h"
#include "pack_errors.h"
#include "quarry_texts.h"
#include "windows_name.h"

#include <algorithm>
#include <cstring>

namespace pack {

namespace {

// The separator of the format's platform, between the components of an
// entry name.
constexpr char ENTRY_SEPARATOR = '\\';

// Room for a way built during the walk: a way of up to 259 characters and
// one more component of up to 255.
constexpr size_t WAY_BUFFER_SIZE = 2 * PATH_BUFFER_SIZE;

// Stores length bytes of text and a NUL; where they begin, or SIZE_MAX.
size_t store_text(walk_result& walk, const char* text, size_t length)
{
    if (!walk.texts.grow_to(walk.texts_used + length + 1)) {
        walk.out_of_memory = true;
        return SIZE_MAX;
    }
    size_t at = walk.texts_used;
    std::memcpy(walk.texts.data() + at, text, length);
    walk.texts[at + length] = 0;
    walk.texts_used += length + 1;
    return at;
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

// The line of a file whose name cannot be an entry (problem_of).
pack_problem problem_line(const found_file& file, const char* name)
{
    switch (file.problem) {
    case name_problem::too_long:
        return {pack_line::too_long, name};
    case name_problem::outside_target:
        return {pack_line::outside_target, name};
    case name_problem::not_plain:
        return {pack_line::not_plain, name};
    case name_problem::too_big:
    case name_problem::none:  // never asked for
        break;
    }
    return {pack_line::too_big, name, nullptr, nullptr, file.size};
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
    if (!walk.files.grow_to(walk.count + 1)) {
        walk.out_of_memory = true;
        return;
    }
    size_t name_at = store_text(walk, name, name_length);
    size_t way_at = store_text(walk, way, way_length);
    if (walk.out_of_memory)
        return;
    walk.files[walk.count++] =
        found_file{name_at, way_at, size, identity, problem_of(name, name_length, size), false, NO_FILE};
}

void walk_directory(walk_step& step, platform_directory* directory, char (&name)[WAY_BUFFER_SIZE],
                    size_t name_length, char (&way)[WAY_BUFFER_SIZE], size_t way_length);

// A directory below the one walked, whose entry name and way are the
// first full and way_full characters of name and way: walked in turn, or
// refused.
void walk_below(walk_step& step, platform_directory* directory, const platform_directory_entry& entry,
                char (&name)[WAY_BUFFER_SIZE], size_t full, char (&way)[WAY_BUFFER_SIZE], size_t way_full)
{
    if (full + 1 >= PATH_BUFFER_SIZE) {
        name[full] = ENTRY_SEPARATOR;
        name[full + 1] = '\0';
        report_pack({pack_line::too_long, name});
        ++step.walk.refused;
        return;
    }
    platform_directory* below = platform_open_subdirectory(directory, entry.name);
    if (below == nullptr) {
        report_pack({pack_line::unreadable, name});
        ++step.walk.refused;
        return;
    }
    name[full] = ENTRY_SEPARATOR;
    name[full + 1] = '\0';
    way[way_full] = PLATFORM_SEPARATOR;
    way[way_full + 1] = '\0';
    walk_directory(step, below, name, full + 1, way, way_full + 1);
    platform_close_directory(below);
}

// Anything else in the directory walked, whose entry name is name (the
// directory's prefix of it name_length characters) and whose way is way:
// a file recorded, left out or refused, or a link or special file refused.
void walk_file(walk_step& step, platform_directory* directory, const platform_directory_entry& entry,
               const char* name, size_t name_length, size_t full, const char* way, size_t way_full)
{
    if (!selection_takes_name(step.selection, name))
        return;
    if (entry.kind == platform_entry_kind::link || entry.kind == platform_entry_kind::other) {
        report_pack({entry.kind == platform_entry_kind::link ? pack_line::link : pack_line::not_file, name});
        ++step.walk.refused;
        return;
    }
    platform_file_identity identity{};
    const left_out_reason reason = reason_left_out(directory, entry, step.out, identity);
    if (reason != left_out_reason::none) {
        print_left_out(step, reason, name, name_length);
        return;
    }
    // Every file is opened here, so that one that cannot be read is
    // refused and counted before any byte is written.
    scoped_file file(platform_open_read_in(directory, entry.name));
    if (!file || (!entry.identity_known && !platform_identify(file.get(), identity))) {
        report_pack({pack_line::unreadable, name});
        ++step.walk.refused;
        return;
    }
    record_file(step, name, full, way, way_full, entry.size, identity);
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
        if (entry.kind == platform_entry_kind::directory)
            walk_below(step, directory, entry, name, name_length + length, way, way_length + length);
        else
            walk_file(step, directory, entry, name, name_length, name_length + length, way, way_length + length);
    }
}

}  // namespace

bool same_identity(const platform_file_identity& a, const platform_file_identity& b)
{
    return a.volume == b.volume && a.index == b.index;
}

bool identity_less(const platform_file_identity& a, const platform_file_identity& b)
{
    return a.volume != b.volume ? a.volume < b.volume : a.index < b.index;
}

// The files below the directory, in byte order of their entry names, and
// of their ways where two give one name, so that what is said of them does
// not hang on the order of reading a directory.
bool walk_tree(platform_directory* root, walk_result& walk, entry_selection& selection, const left_out& out)
{
    walk_step step{walk, selection, out, false};
    char name[WAY_BUFFER_SIZE] = {};
    char way[WAY_BUFFER_SIZE] = {};
    walk_directory(step, root, name, 0, way, 0);
    if (walk.out_of_memory)
        return false;
    std::sort(walk.files.data(), walk.files.data() + walk.count, [&walk](const found_file& a, const found_file& b) {
        const int order = std::strcmp(text_at(walk, a.name), text_at(walk, b.name));
        return order != 0 ? order < 0 : std::strcmp(text_at(walk, a.way), text_at(walk, b.way)) < 0;
    });
    return true;
}

bool order_as_windows(walk_result& walk)
{
    walk.as_windows = record_array<uint32_t>(walk.count);
    if (!walk.as_windows)
        return false;
    uint32_t* order = walk.as_windows.data();
    for (size_t f = 0; f < walk.count; ++f)
        order[f] = static_cast<uint32_t>(f);
    std::sort(order, order + walk.count, [&walk](uint32_t a, uint32_t b) {
        const int c = windows_name_compare(name_of(walk, a), name_of(walk, b));
        return c != 0 ? c < 0 : a < b;
    });
    for (size_t p = 1; p < walk.count; ++p) {
        if (windows_name_compare(name_of(walk, order[p - 1]), name_of(walk, order[p])) == 0)
            walk.files[order[p]].twin = order[p - 1];
    }
    return true;
}

unsigned long report_new_problems(const walk_result& walk)
{
    unsigned long refused = 0;
    for (size_t i = 0; i < walk.count; ++i) {
        const found_file& file = walk.files[i];
        const char* name = text_at(walk, file.name);
        if (file.claimed)
            continue;
        if (file.problem != name_problem::none) {
            report_pack(problem_line(file, name));
            ++refused;
        } else if (file.twin != NO_FILE) {
            const char* twin = name_of(walk, file.twin);
            if (std::strcmp(twin, name) == 0)
                report_pack({pack_line::twice, name});
            else
                report_pack({pack_line::one_on_windows, twin, name});
            ++refused;
        }
    }
    return refused;
}

}  // namespace pack
