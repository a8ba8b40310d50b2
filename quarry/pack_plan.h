// The plan of an archive to write: its entries (old ones first, with
// --like, then the new ones), where each one's bytes come from, the tables
// and the layout of the pieces. pack_state is what every step of a pack
// shares: the walk, the plan and what each entry becomes.
#pragma once

#include "lab_extraction.h"
#include "lab_write.h"
#include "pack.h"
#include "pack_walk.h"
#include "record_array.h"

#include <cstddef>
#include <cstdint>

struct vima_encode_pool;

namespace pack {

// The gather of the archive written, and each window a comparison reads
// through.
constexpr size_t PACK_GATHER_SIZE = size_t{1} << 20;

// What a written archive is made of, besides its pieces: the entry table,
// the old archive whose header, records and names its tables keep, and the
// new part of the name table.
struct archive_plan {
    record_array<lab_layout_entry> layout;  // per entry
    record_array<lab_piece> pieces;         // 2 * count + 2
    size_t piece_count = 0;
    uint32_t count = 0;
    uint32_t old_count = 0;
    const lab_archive* old = nullptr;  // (--like) the old archive; its first old_count entries are the plan's first
    record_array<char> new_names;
    uint32_t new_names_size = 0;
    uint64_t length = 0;
    // What the layout was made from, kept to lay the entries out again once
    // the MCMP containers written have their sizes, and how many pieces
    // come before any that those sizes could change.
    record_array<lab_layout_entry> layout_in;
    lab_layout_old old_layout = LAB_EMPTY_OLD;
    size_t fixed_pieces = 0;
};

// --like: what each old entry becomes.
enum class old_fate : uint8_t {
    kept,       // no file of its own that the run takes: the old bytes stay
    unchanged,  // its file is what extraction makes of it
    replaced,   // its file differs
    shared,     // its file is another old entry's, which is compared: the old bytes stay
};

// One entry of the plan.
struct planned_entry {
    uint32_t file;   // its file in the walk, for those whose bytes come from one; NO_FILE for an old entry without
    bool container;  // its file is written as an MCMP container
    // (--like) for an old entry: what extraction makes of it
    // (lab_extraction_of), kept for every step of the repack
    // (decide_old_entries).
    bool has_path;  // extraction refuses neither its name nor its output path: a file below the directory may be its own
    lab_entry_kind kind;
    lab_name_claim claim;
    old_fate fate;
};

// --like: how many old entries each fate took.
struct fate_counts {
    unsigned long kept = 0;
    unsigned long unchanged = 0;
    unsigned long replaced = 0;
    unsigned long shared = 0;
};

// The state of a pack: the walk, the plan and what writes it.
struct pack_state {
    walk_result walk;
    archive_plan plan;
    record_array<planned_entry> entries;  // per entry of the plan
    record_array<uint32_t> added;         // per new entry: its file in the walk
    uint32_t added_count = 0;
    uint32_t container_count = 0;
    bool tables_first = false;  // the archive cannot be written back into: containers are measured first
    fate_counts fates;          // (--like)
    unsigned long like_refused = 0;  // (--like) old entries whose two files differ
    vima_encode_pool* encoders = nullptr;  // the run's encoder helper threads
};

// Room for the plan's count entries. False when memory ran out.
bool plan_room(archive_plan& plan, uint32_t count);

// The new entries: every file of the walk that no old entry claims, in
// byte order of their names. False when memory ran out.
bool collect_new(pack_state& state);

// Adds the new entries (the files not claimed by an old entry) after the
// old ones, their names after the old name table. False when memory ran
// out.
bool plan_new_entries(pack_state& state);

// The tables that the plan writes.
lab_tables plan_tables(const archive_plan& plan);

// Where the tables end, and the first piece may begin.
uint64_t plan_table_end(const archive_plan& plan);

// Lays the planned entries out. False, after its error line, when the
// archive would be too large to address or the layout cannot be held.
bool plan_layout(archive_plan& plan, const lab_layout_old& old, const char* directory);

// Lays the entries out again from what the layout was made from, with the
// sizes that the containers written so far have. False when the layout
// cannot be held.
bool plan_again(archive_plan& plan);

// -c without --like: every file is a new entry. False, after the error
// lines, when the archive cannot be written.
bool plan_fresh(const pack_request& request, pack_state& state, platform_directory* root);

// The line that ends a run some of whose files cannot be packed.
void report_refused_count(unsigned long refused);

}  // namespace pack
