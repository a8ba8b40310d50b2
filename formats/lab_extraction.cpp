// The one answer to what extraction does with an entry: the refusals in
// the order extraction meets them, the output path, and the head test that
// tells a stored entry from an MCMP container.
#include "lab_extraction.h"

#include "paths.h"
#include "platform.h"

#include <cstring>

namespace {

// Why an entry with a writable name gets no output, by its path and its
// bytes alone.
lab_extraction_refusal refusal_of_path(const lab_extraction_rules& rules, const lab_entry& entry, uint32_t held,
                                       char (&path)[PATH_BUFFER_SIZE])
{
    std::memset(path, 0, sizeof path);
    if (!path_copy(path, sizeof path, rules.prefix) || !path_append(path, sizeof path, entry.name))
        return lab_extraction_refusal::path_too_long;
    // With -p the name's folders are the platform's: its tree name.
    for (size_t i = std::strlen(rules.prefix); rules.tree_names && path[i] != '\0'; ++i) {
        if (path[i] == '\\' || path[i] == '/')
            path[i] = PLATFORM_SEPARATOR;
    }
    if (!path_names_file(path) || !platform_name_can_be_created(entry.name))
        return lab_extraction_refusal::names_no_file;
    if (held == 0 && entry.size != 0)
        return lab_extraction_refusal::past_end;
    return lab_extraction_refusal::none;
}

}  // namespace

void lab_extraction_of(const lab_archive& archive, uint32_t index, const lab_extraction_rules& rules,
                       lab_extraction& out, uint8_t* first, uint32_t first_capacity)
{
    out.entry = lab_entry_at(archive, index);
    const lab_entry& entry = out.entry;
    out.held = lab_entry_bytes_held(archive, entry);
    out.refusal = entry.refusal != lab_refusal::none ? lab_extraction_refusal::name
                                                     : refusal_of_path(rules, entry, out.held, out.output_path);
    if (out.refusal == lab_extraction_refusal::name)
        std::memset(out.output_path, 0, sizeof out.output_path);
    out.claim = out.refusal != lab_extraction_refusal::none ? lab_name_claim::none
                : out.held != entry.size                    ? lab_name_claim::where_free
                                                            : lab_name_claim::replaces;

    // The head test, once: bytes past the archive's end are missing, and an
    // entry too short for a whole head is stored data whatever follows it.
    const byte_source at_start = lab_entry_source(archive, entry);
    byte_source source = at_start;
    uint8_t head[MCMP_HEAD_SIZE] = {};
    const uint8_t* head_bytes = head;
    uint32_t head_got = 0;
    out.read_whole = first != nullptr && entry.size <= first_capacity;
    out.got = 0;
    if (out.read_whole) {
        out.got = entry.size == 0 ? 0 : static_cast<uint32_t>(source_read(source, first, entry.size));
        head_bytes = first;
        head_got = out.got;
    } else {
        head_got = static_cast<uint32_t>(source_read(source, head, sizeof head));
    }
    out.data = at_start;
    if (!mcmp_is_container(head_bytes, head_got, entry.size)) {
        out.kind = lab_entry_kind::stored;
        return;
    }
    mcmp_parse_entry(out.data, entry.size, out.container);
    out.kind = out.container.refusal == mcmp_refusal::none ? lab_entry_kind::container
                                                           : lab_entry_kind::refused_container;
}

bool lab_extraction_leaves_file(lab_entry_kind kind, lab_name_claim claim, bool name_filled)
{
    if (kind == lab_entry_kind::refused_container)
        return false;
    return claim == lab_name_claim::replaces || (claim == lab_name_claim::where_free && !name_filled);
}
