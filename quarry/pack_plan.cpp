// The plan of an archive to write (pack_plan.h): room for its entries, the
// new entries after the old ones, the layout of the pieces, and the plan
// of a fresh pack, where every file is a new entry.
#include "pack_plan.h"

#include "constants.h"
#include "lab.h"
#include "pack_errors.h"
#include "pack_music.h"

#include <cstring>

namespace pack {

// Two pieces per entry and two more are the room that each lay-out fills: 3 entries get 8. The
// count is widened before it is doubled, so that the product is not cut to 32 bits where size_t is
// wider.
bool plan_room(archive_plan& plan, uint32_t count)
{
    plan.count = count;
    plan.layout = record_array<lab_layout_entry>(count);
    plan.pieces = record_array<lab_piece>(2 * size_t{count} + 2);
    return plan.layout && plan.pieces;
}

// Keeps the walk's own order, which walk_tree sorted. The room is for every file, the most that
// can be unclaimed; added_count tells how much of it is used.
bool collect_new(pack_state& state)
{
    state.added = record_array<uint32_t>(state.walk.count);
    if (!state.added)
        return false;
    state.added_count = 0;
    for (size_t i = 0; i < state.walk.count; ++i) {
        if (!state.walk.files[i].claimed)
            state.added[state.added_count++] = static_cast<uint32_t>(i);
    }
    return true;
}

// Measures all names first, then copies them end to end, each with its NUL: "a" and "bcd" take 2 +
// 4 = 6 bytes. plan.layout and state.entries must already have room for old_count + added_count
// entries.
bool plan_new_entries(pack_state& state)
{
    archive_plan& plan = state.plan;
    size_t names_size = 0;
    for (uint32_t k = 0; k < state.added_count; ++k)
        names_size += std::strlen(name_of(state.walk, state.added[k])) + 1;
    plan.new_names = record_array<char>(names_size);
    if (!plan.new_names)
        return false;
    size_t at = 0;
    for (uint32_t k = 0; k < state.added_count; ++k) {
        const found_file& file = state.walk.files[state.added[k]];
        const char* name = text_at(state.walk, file.name);
        size_t length = std::strlen(name) + 1;
        std::memcpy(plan.new_names.data() + at, name, length);
        // The cast loses nothing in a fresh pack: problem_of marks a file above UINT32_MAX as too
        // big, and plan_fresh stops on it before coming here.
        plan.layout[plan.old_count + k] = lab_layout_entry{0, 0, static_cast<uint32_t>(file.size), true};
        state.entries[plan.old_count + k].file = state.added[k];
        at += length;
    }
    plan.new_names_size = static_cast<uint32_t>(names_size);
    return true;
}

lab_tables plan_tables(const archive_plan& plan)
{
    return lab_tables{plan.old, plan.new_names.data(), plan.new_names_size};
}

uint64_t plan_table_end(const archive_plan& plan)
{
    return lab_tables_size(plan_tables(plan), plan.count);
}

bool plan_layout(archive_plan& plan, const lab_layout_old& old, const char* directory)
{
    const uint64_t table_end = plan_table_end(plan);
    if (table_end > UINT32_MAX) {
        report_pack({pack_line::archive_too_big, nullptr, nullptr, nullptr, table_end});
        return false;
    }
    plan.old_layout = old;
    plan.layout_in = record_array<lab_layout_entry>(plan.count);
    if (!plan.layout_in) {
        report_pack({pack_line::no_memory, directory});
        return false;
    }
    // Copied before lab_lay_out works on layout in place, so that plan_again can start from the
    // same input. An empty plan skips memcpy, which must not be given null pointers even for no
    // bytes.
    if (plan.count != 0)
        std::memcpy(plan.layout_in.data(), plan.layout.data(), sizeof(lab_layout_entry) * plan.count);
    plan.length = lab_lay_out(old, table_end, plan.layout.data(), plan.count, plan.pieces.data(), plan.piece_count,
                              &plan.fixed_pieces);
    // UINT64_MAX marks a failed lay-out, not a length, so it is tested before the size limit,
    // which it would also exceed.
    if (plan.length == UINT64_MAX) {
        report_pack({pack_line::no_memory, directory});
        return false;
    }
    if (plan.length > UINT32_MAX) {
        report_pack({pack_line::archive_too_big, nullptr, nullptr, nullptr, plan.length});
        return false;
    }
    return true;
}

// Sizes changed in layout_in since the last lay-out take effect here. fixed_pieces keeps its first
// value, and the length is not held to 32 bits: write_archive checks that after its last call.
bool plan_again(archive_plan& plan)
{
    if (plan.count != 0)
        std::memcpy(plan.layout.data(), plan.layout_in.data(), sizeof(lab_layout_entry) * plan.count);
    plan.length = lab_lay_out(plan.old_layout, plan_table_end(plan), plan.layout.data(), plan.count,
                              plan.pieces.data(), plan.piece_count);
    return plan.length != UINT64_MAX;
}

void report_refused_count(unsigned long refused)
{
    report_pack({pack_line::files_refused, nullptr, nullptr, nullptr, refused});
}

bool plan_fresh(const pack_request& request, pack_state& state, platform_directory* root)
{
    unsigned long refused = state.walk.refused + report_new_problems(state.walk);
    if (refused != 0) {
        report_refused_count(refused);
        return false;
    }
    // The bound keeps the entries' total size, and so every file index, within 32 bits.
    // collect_new must run before plan_room, which takes the added_count it sets.
    if (state.walk.count > UINT32_MAX / LAB_ENTRY_SIZE || !collect_new(state) ||
        !plan_room(state.plan, state.added_count)) {
        report_pack({pack_line::no_memory, request.directory});
        return false;
    }
    state.entries = record_array<planned_entry>(state.plan.count);
    if (!state.entries || !plan_new_entries(state)) {
        report_pack({pack_line::no_memory, request.directory});
        return false;
    }
    // Containers are chosen first, since their planned sizes go into the layout.
    return plan_music(request, state, root, nullptr) && plan_layout(state.plan, LAB_EMPTY_OLD, request.directory);
}

}  // namespace pack
