/*
 * Picks entries by matching their names against a list of include and exclude patterns. The list
 * lives in the one buffer that selection_prepare obtains, so that call comes first, and its
 * capacity must cover every selection_add. selection_takes judges an entry and marks the includes
 * that took it; selection_report_unused reads those marks, so it belongs after the last entry.
 */
#include "selection.h"

#include "console.h"
#include "glob.h"
#include "quarry_texts.h"

bool selection_prepare(entry_selection& selection, size_t capacity)
{
    selection.storage = work_buffer(capacity * sizeof(selection_pattern));
    selection.patterns = reinterpret_cast<selection_pattern*>(selection.storage.data());
    selection.count = 0;
    selection.include_count = 0;
    return static_cast<bool>(selection.storage);
}

void selection_add(entry_selection& selection, const char* pattern, bool include)
{
    selection.patterns[selection.count++] = selection_pattern{pattern, include, false};
    if (include)
        ++selection.include_count;
}

bool selection_takes(entry_selection& selection, const lab_entry& entry)
{
    if (selection.count == 0)
        return true;
    if (entry.refusal == lab_refusal::no_name || entry.refusal == lab_refusal::name_too_long)
        return selection.include_count == 0;
    const char* name = entry.name;
    bool included = selection.include_count == 0;
    for (size_t i = 0; i < selection.count; ++i) {
        const selection_pattern& p = selection.patterns[i];
        if (!glob_matches(p.pattern, name))
            continue;
        if (!p.include)
            return false;
        included = true;
    }
    if (!included)
        return false;
    // Marking waits for a second pass because an exclude further on can still refuse the entry:
    // with -i *.imu -x a*, a.imu is refused and must leave *.imu unmarked.
    for (size_t i = 0; i < selection.count; ++i) {
        selection_pattern& p = selection.patterns[i];
        if (p.include && !p.took_an_entry && glob_matches(p.pattern, name))
            p.took_an_entry = true;
    }
    return true;
}

step_result selection_report_unused(const entry_selection& selection, const char* archive_path)
{
    step_result result = step_result::done;
    for (size_t i = 0; i < selection.count; ++i) {
        const selection_pattern& p = selection.patterns[i];
        if (p.include && !p.took_an_entry) {
            console_error(QUARRY_ERROR_NO_MATCH, p.pattern, archive_path);
            result = step_result::entry_failed;
        }
    }
    return result;
}
