#include "targets.h"

#include "ascii.h"

namespace {

uint64_t name_hash(const char* name)
{
    // FNV-1a over the folded bytes.
    uint64_t hash = 14695981039346656037u;
    for (const char* c = name; *c != '\0'; ++c) {
        uint8_t byte = platform_is_separator(*c) ? uint8_t{'/'} : ascii_lower(static_cast<uint8_t>(*c));
        hash = (hash ^ byte) * 1099511628211u;
    }
    return hash;
}

bool same_identity(const platform_identity& a, const platform_identity& b)
{
    return a.volume == b.volume && a.index == b.index;
}

written_target* records_of(const written_targets& written)
{
    return reinterpret_cast<written_target*>(written.records.data());
}

}  // namespace

bool targets_begin(written_targets& written, const kalimba_command& command)
{
    written.count = 0;
    written.records = work_buffer(sizeof(written_target) * static_cast<size_t>(command.source_count));
    return static_cast<bool>(written.records);
}

int targets_earlier(const written_targets& written, const kalimba_command& command, const convert_job& job,
                    const target_look& before)
{
    const uint64_t hash = name_hash(job.target_path);
    const written_target* records = records_of(written);
    for (int i = 0; i < written.count; ++i) {
        if (before.existed && same_identity(records[i].identity, before.identity))
            return records[i].source;
        if (records[i].name_hash != hash)
            continue;
        // The earlier job settled before, so it settles again, silently.
        convert_job earlier{};
        if (settle_job(command, command.sources[records[i].source], earlier) == job_outcome::ready &&
            platform_same_name(earlier.target_path, job.target_path))
            return records[i].source;
    }
    return -1;
}

target_look targets_look(const convert_job& job)
{
    target_look look{};
    look.existed = platform_identify(job.target_path, look.identity);
    return look;
}

void targets_note(written_targets& written, int source, const convert_job& job, const target_look& before)
{
    // A replaced name leads to a new file; one that failed leads to the old.
    target_look after = targets_look(job);
    if (!after.existed || (before.existed && same_identity(before.identity, after.identity)))
        return;
    records_of(written)[written.count++] = written_target{name_hash(job.target_path), after.identity, source};
}
