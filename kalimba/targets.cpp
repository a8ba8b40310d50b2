// The targets a run of many sources (-m) has written, so that none is
// written twice.
#include "targets.h"

#include "ascii.h"

#include <cstring>

namespace kalimba {

namespace {

uint64_t name_hash(const char* name)
{
    // FNV-1a over the folded bytes.
    uint64_t hash = 14695981039346656037u;
    for (const char* c = name; *c != '\0'; ++c) {
        // Folds "A/b" and "a/B" to one hash; targets_earlier depends on this, since names whose
        // hashes differ never reach platform_same_name.
        uint8_t byte = platform_is_separator(*c) ? uint8_t{'/'} : ascii_lower(static_cast<uint8_t>(*c));
        hash = (hash ^ byte) * 1099511628211u;
    }
    return hash;
}

bool same_identity(const platform_file_identity& a, const platform_file_identity& b)
{
    return a.volume == b.volume && a.index == b.index;
}

written_target* records_of(const written_targets& written)
{
    // The records lie in a raw byte buffer that targets_reserve replaces when it grows, so a
    // pointer from here, or from targets_earlier, must not be kept across that call.
    return reinterpret_cast<written_target*>(written.records.data());
}

}  // namespace

target_look targets_look(const convert_job& job)
{
    target_look look{};
    look.existed = platform_identify_path(job.target_path, look.identity);
    return look;
}

const written_target* targets_earlier(const written_targets& written, const convert_job& job,
                                      const target_look& before)
{
    const uint64_t hash = name_hash(job.target_path);
    const written_target* records = records_of(written);
    for (size_t i = 0; i < written.count; ++i) {
        // Finds a file already written even when job reaches it by another name; without existed
        // there is no identity to compare.
        if (before.existed && same_identity(records[i].identity, before.identity))
            return &records[i];
        // Different names can share a hash, so the full comparison decides.
        if (records[i].name_hash == hash && platform_same_name(records[i].target, job.target_path))
            return &records[i];
    }
    return nullptr;
}

bool targets_reserve(written_targets& written)
{
    if (written.count < written.capacity)
        return true;
    // Room goes 64, 128, 256 and so on; if the larger buffer cannot be had, the old records and
    // capacity stay as they were.
    size_t capacity = written.capacity == 0 ? 64 : written.capacity * 2;
    work_buffer grown(sizeof(written_target) * capacity);
    if (!grown)
        return false;
    // Copies before the move below replaces the old buffer.
    if (written.count != 0)
        std::memcpy(grown.data(), written.records.data(), sizeof(written_target) * written.count);
    written.records = std::move(grown);
    written.capacity = capacity;
    return true;
}

void targets_note(written_targets& written, const convert_job& job, const target_look& before)
{
    // A replaced name leads to a new file; one that failed leads to the old.
    target_look after = targets_look(job);
    // A full array drops the note rather than write past its end, hence targets_reserve first.
    if (!after.existed || (before.existed && same_identity(before.identity, after.identity)) ||
        written.count == written.capacity)
        return;
    written_target& record = records_of(written)[written.count++];
    record.name_hash = name_hash(job.target_path);
    record.identity = after.identity;
    // Copies PATH_BUFFER_SIZE bytes whatever the name's length, so job's paths must be readable
    // that far.
    std::memcpy(record.target, job.target_path, sizeof record.target);
    std::memcpy(record.source, job.source_path, sizeof record.source);
}

}  // namespace kalimba
