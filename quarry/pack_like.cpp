// Packing like an old archive (pack_like.h): each old entry's file found
// as extraction would have written it, old entries that share one file,
// the comparison of each file with what extraction makes of its entry,
// and the refusals of new files that the old archive cannot take.
#include "pack_like.h"

#include "ascii.h"
#include "byte_sink.h"
#include "byte_source.h"
#include "console.h"
#include "constants.h"
#include "extract.h"
#include "files.h"
#include "pack_errors.h"
#include "pack_music.h"
#include "paths.h"
#include "quarry_texts.h"
#include "windows_name.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pack {

namespace {

// Files of the walk by their identities, for searches of an ordered list
// of them.
struct identity_order {
    const walk_result& walk;
    bool operator()(uint32_t f, const platform_file_identity& identity) const
    {
        return identity_less(walk.files[f].identity, identity);
    }
    bool operator()(const platform_file_identity& identity, uint32_t f) const
    {
        return identity_less(identity, walk.files[f].identity);
    }
};

// Files of the walk by their names as Windows tells them apart.
struct windows_name_order {
    const walk_result& walk;
    bool operator()(uint32_t f, const char* name) const
    {
        return windows_name_compare(text_at(walk, walk.files[f].name), name) < 0;
    }
    bool operator()(const char* name, uint32_t f) const
    {
        return windows_name_compare(name, text_at(walk, walk.files[f].name)) < 0;
    }
};

// --like: the walk's files in order of their identities.
bool order_by_identity(const walk_result& walk, record_array<uint32_t>& order_buffer)
{
    order_buffer = record_array<uint32_t>(walk.count);
    if (!order_buffer)
        return false;
    uint32_t* order = order_buffer.data();
    for (size_t f = 0; f < walk.count; ++f)
        order[f] = static_cast<uint32_t>(f);
    std::sort(order, order + walk.count, [&walk](uint32_t a, uint32_t b) {
        return identity_less(walk.files[a].identity, walk.files[b].identity);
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

// What extraction makes of an old entry, as the plan keeps it: whether it
// gives the entry an output path, at which a file of the directory may be
// the entry's own (also for one that the archive holds nothing of, whose
// file is then the entry's new bytes), what its bytes are, and how its
// file takes its name.
planned_entry plan_old_entry(const lab_extraction& extraction)
{
    const bool has_path = extraction.refusal == lab_extraction_refusal::none ||
                          extraction.refusal == lab_extraction_refusal::past_end;
    return planned_entry{NO_FILE, false, has_path, extraction.kind, extraction.claim, old_fate::kept};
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
        if (windows_name_compare(text_at(walk, walk.files[*f].name), name) == 0)
            return *f;
    }
    return first == last ? NO_FILE : *first;
}

// Marks every name of the file as an old entry's, so that none is added.
void claim_walked(walk_result& walk, uint32_t* by_identity, uint32_t file)
{
    const auto [first, last] = walked_as(walk, by_identity, walk.files[file].identity);
    for (const uint32_t* f = first; f != last; ++f)
        walk.files[*f].claimed = true;
}

// An old entry with no file at its name: the one file of the walk whose
// name is the entry's on Windows and that no entry has claimed, or
// NO_FILE. So a file renamed in letter case only, where the file system
// tells case apart, stays its entry's.
uint32_t walked_file_named(const pack_state& state, const char* name)
{
    const walk_result& walk = state.walk;
    const uint32_t* order = walk.as_windows.data();
    const auto [first, last] = std::equal_range(order, order + walk.count, name, windows_name_order{walk});
    uint32_t found = NO_FILE;
    for (const uint32_t* f = first; f != last; ++f) {
        if (walk.files[*f].claimed)
            continue;
        if (found != NO_FILE)
            return NO_FILE;
        found = *f;
    }
    return found;
}

// Of old entries that share one file (two names of one file, or one name
// twice) leaves only one with it: the one whose file extraction leaves at
// the name (lab_extraction_leaves_file), the last of all when extraction
// leaves none of theirs. The others are shared: their bytes stay,
// uncompared.
bool share_files(pack_state& state, uint32_t count)
{
    planned_entry* like = state.entries.data();
    const walk_result& walk = state.walk;
    record_array<uint32_t> order_buffer(count);
    if (!order_buffer)
        return false;
    uint32_t* order = order_buffer.data();
    uint32_t with_file = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (like[i].file != NO_FILE)
            order[with_file++] = i;
    }
    auto identity_of = [&](uint32_t i) -> const platform_file_identity& { return walk.files[like[i].file].identity; };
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
            if (!lab_extraction_leaves_file(like[order[j]].kind, like[order[j]].claim, written))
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

// Whether two open files hold the same bytes.
bool same_bytes(platform_file* a, platform_file* b, work_buffer& windows)
{
    const uint64_t size = platform_size(a);
    if (size != platform_size(b))
        return false;
    uint8_t* in_a = windows.data();
    uint8_t* in_b = in_a + PACK_GATHER_SIZE;
    for (uint64_t at = 0; at < size;) {
        const uint32_t want = static_cast<uint32_t>(size - at < PACK_GATHER_SIZE ? size - at : PACK_GATHER_SIZE);
        if (platform_read_at(a, at, in_a, want) != want || platform_read_at(b, at, in_b, want) != want ||
            std::memcmp(in_a, in_b, want) != 0)
            return false;
        at += want;
    }
    return true;
}

// The file that extraction writes for an old entry, opened: at its tree
// name (what -p writes) or, where that is another name here (a "\" on
// Linux), at its flat name (what extraction without -p writes). Where both
// stand as two files, the tree's is taken when they hold the same bytes,
// and other_file is set to the flat one's, the entry's too; where they
// differ, the entry is refused with its line (refused is set).
scoped_file old_entry_file(platform_directory* root, const char* name, work_buffer& windows, bool& refused,
                           scoped_file& other_file)
{
    refused = false;
    char tree[PATH_BUFFER_SIZE];
    entry_tree_name(name, tree);
    scoped_file flat(platform_open_read_below(root, name));
    if (platform_same_name(tree, name))
        return flat;
    scoped_file nested(platform_open_read_below(root, tree));
    if (!nested)
        return flat;
    platform_file_identity nested_identity{};
    platform_file_identity flat_identity{};
    if (!flat || (platform_identify(nested.get(), nested_identity) && platform_identify(flat.get(), flat_identity) &&
                  same_identity(nested_identity, flat_identity)))
        return nested;
    if (!windows)
        windows = work_buffer(2 * PACK_GATHER_SIZE);
    if (!windows || !same_bytes(nested.get(), flat.get(), windows)) {
        pack_problem problem{pack_line::two_differ, name, tree};
        problem.entry = name;
        report_pack(problem);
        refused = true;
    }
    other_file = static_cast<scoped_file&&>(flat);
    return nested;
}

// Decides, once for every step of the repack, what extraction makes of each
// old entry and which file of the walk is its own: the one that extraction
// writes for it (the directory plus its name, split where extraction
// splits it), when the run's selection takes the entry and the walk took
// that very file. An entry left out, without a file, or whose file is not
// the one the walk found has none, and keeps its stored bytes.
bool decide_old_entries(pack_state& state, const lab_archive& old, const lab_extraction_rules& rules,
                        platform_directory* root, entry_selection& selection)
{
    const uint32_t n = old.header.entry_count;
    record_array<uint32_t> by_identity_buffer;
    record_array<uint32_t> unfound_buffer(n);
    if (!order_by_identity(state.walk, by_identity_buffer) || !unfound_buffer)
        return false;
    uint32_t* by_identity = by_identity_buffer.data();
    uint32_t* unfound = unfound_buffer.data();
    uint32_t unfound_count = 0;
    planned_entry* like = state.entries.data();
    work_buffer windows;
    for (uint32_t i = 0; i < n; ++i) {
        lab_extraction extraction;
        lab_extraction_of(old, i, rules, extraction);
        const lab_entry& entry = extraction.entry;
        like[i] = plan_old_entry(extraction);
        if (!like[i].has_path || !selection_takes(selection, entry))
            continue;
        bool refused = false;
        scoped_file other;
        scoped_file file = old_entry_file(root, entry.name, windows, refused, other);
        if (!file) {
            unfound[unfound_count++] = i;
            continue;
        }
        // Both files of an entry are its own, and neither is added.
        if (other) {
            const uint32_t other_walked = walked_file_of(state.walk, by_identity, other.get(), entry.name);
            if (other_walked != NO_FILE)
                claim_walked(state.walk, by_identity, other_walked);
        }
        like[i].file = walked_file_of(state.walk, by_identity, file.get(), entry.name);
        if (like[i].file != NO_FILE)
            claim_walked(state.walk, by_identity, like[i].file);
        if (refused) {
            ++state.like_refused;
            like[i].file = NO_FILE;
        }
    }
    // Only once every entry has its own: a file renamed in case does not
    // take another entry's file.
    for (uint32_t k = 0; k < unfound_count; ++k) {
        const uint32_t i = unfound[k];
        like[i].file = walked_file_named(state, lab_entry_at(old, i).name);
        if (like[i].file != NO_FILE)
            claim_walked(state.walk, by_identity, like[i].file);
    }
    return share_files(state, n);
}

// Whether the file is exactly what extraction makes of the old entry:
// its bytes put through a comparison with the file's, MCMP entries rebuilt
// as extraction rebuilds them, without a word; a container that extraction
// refuses, or whose window or gather cannot be had, puts nothing.
bool extraction_makes(lab_extraction& extraction, platform_file* file, uint64_t file_size, work_buffer& windows,
                      mcmp_scratch& scratch)
{
    uint8_t* file_window = windows.data();
    uint8_t* old_window = file_window + PACK_GATHER_SIZE;
    uint8_t* gather = old_window + PACK_GATHER_SIZE;
    byte_source against = source_from_file(file, 0, file_size, file_window, PACK_GATHER_SIZE);
    byte_sink sink = sink_to_compare(against, gather, PACK_GATHER_SIZE);

    byte_source& bytes = extraction.data;
    if (extraction.kind == lab_entry_kind::container) {
        if (mcmp_ready_scratch(extraction.container, bytes, scratch))
            mcmp_extract_entry(extraction.container, bytes, sink, nullptr);
    } else if (extraction.kind == lab_entry_kind::stored) {
        byte_source& stored = bytes;
        source_use_window(stored, old_window, PACK_GATHER_SIZE);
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
    record_array<const char*> names_buffer(n);
    if (!names_buffer)
        return false;
    const char** names = names_buffer.data();
    uint32_t named = 0;
    for (uint32_t i = 0; i < n; ++i) {
        lab_entry entry = lab_entry_at(old, i);
        if (entry.name != nullptr)
            names[named++] = entry.name;
    }
    auto before = [](const char* a, const char* b) { return windows_name_compare(a, b) < 0; };
    std::sort(names, names + named, before);
    for (uint32_t k = 0; k < state.added_count; ++k) {
        const found_file& file = state.walk.files[state.added[k]];
        if (file.problem != name_problem::none || file.twin != NO_FILE)
            continue;  // refused already
        const char* name = text_at(state.walk, file.name);
        const char* const* at = std::lower_bound(names, names + named, name, before);
        if (at == names + named || windows_name_compare(*at, name) != 0)
            continue;
        if (std::strcmp(*at, name) == 0)
            report_pack({pack_line::twice, name});
        else
            report_pack({pack_line::one_with_entry, name, *at, old.path});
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
    for (uint32_t k = 0; k < state.added_count; ++k)
        added_names += std::strlen(name_of(state.walk, state.added[k])) + 1;
    const uint32_t table = old.header.name_table_size;
    for (uint32_t i = 0; i < old.header.entry_count; ++i) {
        const uint32_t name_offset = lab_record_at(old, i).name_offset;
        if (name_offset >= table && name_offset - table < added_names) {
            report_pack({pack_line::nameless, nullptr, nullptr, old.path, uint64_t{i} + 1});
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
        for (uint32_t k = 0; k < state.added_count; ++k)
            report_pack({pack_line::not_old_entry, name_of(state.walk, state.added[k]), nullptr, request.like});
        refused += state.added_count;
        return true;
    }
    refused += report_new_problems(state.walk);
    if (!report_names_taken(old, state, refused))
        return false;
    if (state.added_count != 0 && old.names_terminated != old.header.name_table_size) {
        report_pack({pack_line::no_room_for_names, nullptr, nullptr, request.like});
        ++refused;
    } else if (!nameless_entries_stay_nameless(old, state)) {
        ++refused;
    }
    return true;
}

// Decides every fate that the file of an old entry leaves open by
// comparing the file with what extraction makes of the entry. A file that
// is no longer the one the walk found leaves its entry as stored.
bool compare_old_entries(const lab_archive& old, const lab_extraction_rules& rules, platform_directory* root,
                         pack_state& state, unsigned long& refused)
{
    work_buffer windows(3 * PACK_GATHER_SIZE);
    if (!windows)
        return false;
    mcmp_scratch scratch;
    planned_entry* like = state.entries.data();
    for (uint32_t i = 0; i < old.header.entry_count; ++i) {
        lab_layout_entry& planned = state.plan.layout[i];
        const lab_record record = lab_record_at(old, i);
        planned = lab_layout_entry{record.data_offset, record.size, 0, false};
        if (like[i].file == NO_FILE)
            continue;
        const found_file& found = state.walk.files[like[i].file];
        scoped_file file(platform_open_read_below(root, text_at(state.walk, found.way)));
        if (!file) {
            report_pack({pack_line::unreadable, text_at(state.walk, found.name)});
            ++refused;
            continue;
        }
        platform_file_identity identity{};
        if (!platform_identify(file.get(), identity) || !same_identity(identity, found.identity)) {
            like[i].file = NO_FILE;
            continue;
        }
        const uint64_t size = platform_size(file.get());
        lab_extraction extraction;
        lab_extraction_of(old, i, rules, extraction);
        if (extraction_makes(extraction, file.get(), size, windows, scratch)) {
            like[i].fate = old_fate::unchanged;
            continue;
        }
        if (size > UINT32_MAX) {
            report_pack({pack_line::too_big, text_at(state.walk, found.name), nullptr, nullptr, size});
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
    for (uint32_t k = 0; k < state.added_count; ++k) {
        const char* name = name_of(state.walk, state.added[k]);
        report_pack({is_wav_name(name) ? pack_line::added_wav : pack_line::added, name, nullptr, like});
    }
}

void count_fate(fate_counts& counts, old_fate fate)
{
    switch (fate) {
    case old_fate::kept:
        ++counts.kept;
        break;
    case old_fate::unchanged:
        ++counts.unchanged;
        break;
    case old_fate::replaced:
        ++counts.replaced;
        break;
    case old_fate::shared:
        ++counts.shared;
        break;
    }
}

}  // namespace

bool plan_like(const pack_request& request, pack_state& state, const lab_archive& old, platform_directory* root,
               entry_selection& selection)
{
    const uint32_t n = old.header.entry_count;
    char prefix[PATH_BUFFER_SIZE] = {};
    const lab_extraction_rules rules{prefix};
    state.entries = record_array<planned_entry>(size_t{n} + state.walk.count);
    if (!state.entries || !prepare_target(request.directory, prefix, false) ||
        !decide_old_entries(state, old, rules, root, selection) || !collect_new(state) ||
        !plan_room(state.plan, n + state.added_count)) {
        report_pack({pack_line::no_memory, request.directory});
        return false;
    }
    state.plan.old_count = n;
    state.plan.old = &old;

    unsigned long refused = state.walk.refused + state.like_refused;
    if (!report_new_refusals(request, state, old, refused) ||
        (refused == 0 && !compare_old_entries(old, rules, root, state, refused))) {
        report_pack({pack_line::no_memory, request.directory});
        return false;
    }
    if (refused != 0) {
        report_refused_count(refused);
        return false;
    }
    // What was compared is what the old archive held: the layout takes its
    // size and its bytes from now on.
    if (!lab_archive_unchanged(old)) {
        report_pack({pack_line::old_changed, nullptr, nullptr, request.like});
        return false;
    }
    warn_added(state, request.like);
    if (!plan_new_entries(state)) {
        report_pack({pack_line::no_memory, request.directory});
        return false;
    }
    const lab_layout_old layout_old{LAB_HEADER_SIZE + uint64_t{LAB_ENTRY_SIZE} * n + old.header.name_table_size,
                                    platform_size(old.file.get()), n};
    for (uint32_t i = 0; i < n; ++i)
        count_fate(state.fates, state.entries[i].fate);
    return plan_music(request, state, root, &old) && plan_layout(state.plan, layout_old, request.directory);
}

void leave_out_like(const lab_archive& old, const char* path, left_out& out)
{
    out.like_known = platform_identify(old.file.get(), out.like);
    if (std::strcmp(path, "-") != 0)
        out.like_name = path + path_name_start(path);
}

void print_like_summary(const pack_state& state)
{
    const fate_counts& fates = state.fates;
    console_print(fates.unchanged == 1 ? QUARRY_LIKE_SUMMARY_ONE : QUARRY_LIKE_SUMMARY, fates.unchanged, fates.replaced,
                  static_cast<unsigned long>(state.added_count), fates.kept);
    if (fates.shared != 0)
        console_print(QUARRY_LIKE_SUMMARY_SHARED, fates.shared);
    console_print(QUARRY_LIKE_SUMMARY_END);
}


}  // namespace pack
