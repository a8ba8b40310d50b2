// The manifest of --sha256: each entry's bytes as extraction writes them,
// put through a digest in place of a file, and the lines that state them.
#include "checksums.h"

#include "ascii.h"
#include "byte_sink.h"
#include "byte_source.h"
#include "console.h"
#include "entry_errors.h"
#include "extract.h"
#include "files.h"
#include "lab_extraction.h"
#include "quarry_texts.h"
#include "record_array.h"

#include <algorithm>
#include <cstring>

namespace {

// Entries of at most this many bytes are read whole with their head, as
// extraction reads them; the same buffer is the window of larger ones.
constexpr uint32_t WHOLE_ENTRY_SIZE = 65536;

// An entry the run takes, in table order, and whether its file is the one
// that stays at its path after an extraction.
struct manifest_entry {
    uint32_t index;
    const char* name;  // the path inside the target directory
    lab_entry_kind kind;
    lab_name_claim claim;
    bool refused;
    bool stays;
};

// A name's byte as the platform takes it when it names a file: as it
// stands, or on Windows with ASCII letter case aside; with tree names (-p)
// "\\" and "/" alike, as on Windows.
int name_byte(char c, bool tree_names)
{
    const bool windows = PLATFORM_SEPARATOR == '\\';
    if ((windows || tree_names) && (c == '\\' || c == '/'))
        return '/';
    return windows ? ascii_lower(static_cast<uint8_t>(c)) : static_cast<uint8_t>(c);
}

// Names in that order, so that the entries of one file stand side by side;
// 0 when they name one file.
int compare_names(const char* a, const char* b, bool tree_names)
{
    for (;; ++a, ++b) {
        int x = name_byte(*a, tree_names);
        int y = name_byte(*b, tree_names);
        if (x != y || x == 0)
            return x - y;
    }
}

// Marks, of the entries of each path, the one whose file stays there: the
// last in table order whose file extraction leaves at the name.
bool mark_staying(record_array<manifest_entry>& entries, uint32_t count, bool tree_names)
{
    record_array<uint32_t> order_buffer(count);
    if (!order_buffer && count != 0)
        return false;
    uint32_t* order = order_buffer.data();
    uint32_t written = 0;
    for (uint32_t k = 0; k < count; ++k) {
        if (!entries[k].refused)
            order[written++] = k;
    }
    std::sort(order, order + written, [&](uint32_t a, uint32_t b) {
        int order_of_names = compare_names(entries[a].name, entries[b].name, tree_names);
        return order_of_names != 0 ? order_of_names < 0 : a < b;
    });
    for (uint32_t k = 0; k < written;) {
        uint32_t end = k + 1;
        while (end < written && compare_names(entries[order[k]].name, entries[order[end]].name, tree_names) == 0)
            ++end;
        bool filled = false;
        manifest_entry* stayer = nullptr;
        for (uint32_t j = k; j < end; ++j) {
            manifest_entry& e = entries[order[j]];
            if (lab_extraction_leaves_file(e.kind, e.claim, filled)) {
                stayer = &e;
                filled = true;
            }
        }
        if (stayer != nullptr)
            stayer->stays = true;
        k = end;
    }
    return true;
}

// Puts an entry's stored bytes through the digest: those read whole with
// its head, or the rest read through the window.
bool digest_stored(const lab_extraction& extraction, const uint8_t* whole, uint8_t* window,
                   platform_sha256* digest)
{
    if (extraction.read_whole)
        return platform_sha256_add(digest, whole, extraction.got);
    byte_source source = extraction.data;
    source_use_window(source, window, WHOLE_ENTRY_SIZE);
    while (source_fill(source, 1) != 0) {
        if (!platform_sha256_add(digest, source_bytes(source), source_held(source)))
            return false;
        source_take(source, source_held(source));
    }
    return true;
}

// The digest of what extraction writes for an entry it does not refuse,
// into out; false, with the error lines extraction gives, when it would not
// write the entry whole, and with a line of its own when the system gave no
// digest.
bool digest_entry(const lab_extraction& extraction, const uint8_t* whole, uint8_t* window, mcmp_scratch& scratch,
                  uint8_t (&out)[platform_sha256_size])
{
    const lab_entry& entry = extraction.entry;
    error_lines printed;
    if (extraction.kind == lab_entry_kind::refused_container) {
        report_mcmp_refusal(printed, entry.name, extraction.container.refusal, extraction.container.names_size);
        return false;
    }
    platform_sha256* digest = platform_sha256_begin();
    bool digested = digest != nullptr;
    if (digested && extraction.kind == lab_entry_kind::stored) {
        digested = digest_stored(extraction, whole, window, digest);
        if (digested && extraction.held != entry.size)
            report_cut_short(printed, entry.name, extraction.held, entry.size);
    } else if (digested) {
        byte_source source = extraction.data;
        if (!mcmp_ready_scratch(extraction.container, source, scratch)) {
            report_mcmp_damage(printed, entry.name, mcmp_report{0, 0, true, false});
        } else {
            byte_sink sink = sink_to_digest(digest, scratch.gather.data(), scratch.gather_size);
            mcmp_report report = mcmp_extract_entry(extraction.container, source, sink, nullptr);
            digested = !report.write_failed;
            if (digested)
                report_mcmp_damage(printed, entry.name, report);
        }
    }
    if (!digested) {
        platform_sha256_abandon(digest);
        console_error(QUARRY_ERROR_NO_DIGEST, entry.name);
        return false;
    }
    if (printed.any) {
        platform_sha256_abandon(digest);
        return false;
    }
    if (!platform_sha256_finish(digest, out)) {
        console_error(QUARRY_ERROR_NO_DIGEST, entry.name);
        return false;
    }
    return true;
}

// Whether extraction refuses the entry before any output: by its name or
// path, or with tree names (-p) by a folder name that Windows refuses, with
// its error line when `report` is set.
bool refused(const lab_archive& archive, const lab_extraction& extraction, uint32_t index, bool tree_names,
             bool report)
{
    error_lines printed;
    if (extraction.refusal != lab_extraction_refusal::none) {
        if (report)
            report_extraction_refusal(printed, archive, index, extraction);
        return true;
    }
    if (tree_names && !entry_folders_plain(extraction.output_path)) {
        if (report)
            console_error(QUARRY_ERROR_FOLDER_NOT_PLAIN, extraction.entry.name);
        return true;
    }
    return false;
}

}  // namespace

void sha256_manifest_line(const uint8_t (&digest)[platform_sha256_size], const char* path, bool slashes,
                          char (&line)[SHA256_LINE_SIZE])
{
    static const char digits[] = "0123456789abcdef";
    char written[PATH_BUFFER_SIZE] = {};
    std::strncpy(written, path, sizeof written - 1);
    if (slashes)
        std::replace(written, written + std::strlen(written), '\\', '/');
    path = written;
    size_t at = 0;
    bool escaped = std::strpbrk(path, "\\\n\r") != nullptr;
    if (escaped)
        line[at++] = '\\';
    for (uint8_t byte : digest) {
        line[at++] = digits[byte >> 4];
        line[at++] = digits[byte & 15];
    }
    line[at++] = ' ';
    line[at++] = ' ';
    for (const char* c = path; *c != '\0' && at + 4 < SHA256_LINE_SIZE; ++c) {
        if (escaped && (*c == '\\' || *c == '\n' || *c == '\r')) {
            line[at++] = '\\';
            line[at++] = *c == '\\' ? '\\' : *c == '\n' ? 'n' : 'r';
        } else {
            line[at++] = *c;
        }
    }
    line[at++] = '\n';
    line[at] = '\0';
}

step_result write_sha256_manifest(const char* archive_path, entry_selection& selection, bool tree_names)
{
    error_lines printed;
    lab_archive archive;
    lab_archive_refusal refusal = lab_open_archive(archive_path, archive);
    if (refusal != lab_archive_refusal::none) {
        report_archive_refusal(printed, archive, refusal);
        return step_result::run_over;
    }
    const uint32_t n = archive.header.entry_count;
    record_array<manifest_entry> entries(n);
    work_buffer buffers(2 * size_t{WHOLE_ENTRY_SIZE});
    if ((!entries && n != 0) || !buffers) {
        report_archive_refusal(printed, archive, lab_archive_refusal::no_memory);
        return step_result::run_over;
    }
    // What extraction does with each taken entry, and whose file stays at
    // each path, before any digest is taken.
    lab_extraction_rules rules{""};
    rules.tree_names = tree_names;
    uint32_t count = 0;
    for (uint32_t index = 0; index < n; ++index) {
        lab_extraction extraction;
        lab_extraction_of(archive, index, rules, extraction);
        if (!selection_takes(selection, extraction.entry))
            continue;
        entries[count++] = manifest_entry{index,           extraction.entry.name, extraction.kind,
                                          extraction.claim, refused(archive, extraction, index, tree_names, false),
                                          false};
    }
    if (!mark_staying(entries, count, tree_names)) {
        report_archive_refusal(printed, archive, lab_archive_refusal::no_memory);
        return step_result::run_over;
    }

    scoped_file standard_output(platform_standard_output());
    if (!standard_output) {
        console_error(QUARRY_ERROR_CREATE, QUARRY_STANDARD_OUTPUT_NAME);
        console_error_reason();
        return step_result::run_over;
    }
    uint8_t gather[4096];
    byte_sink lines = sink_to_file(standard_output.get(), gather, sizeof gather);
    // Where "\\" parts folders (on Windows, and with tree names) the lines
    // give "/", which the checking tools take on either platform.
    const bool slashes = tree_names || PLATFORM_SEPARATOR == '\\';
    uint8_t* whole = buffers.data();
    uint8_t* window = whole + WHOLE_ENTRY_SIZE;
    mcmp_scratch scratch;
    step_result result = step_result::done;
    unsigned long cut = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const manifest_entry& taken = entries[k];
        lab_extraction extraction;
        lab_extraction_of(archive, taken.index, rules, extraction, whole, WHOLE_ENTRY_SIZE);
        if (extraction.held != extraction.entry.size)
            ++cut;
        if (refused(archive, extraction, taken.index, tree_names, true)) {
            result = step_result::entry_failed;
            continue;
        }
        uint8_t digest[platform_sha256_size];
        if (!digest_entry(extraction, whole, window, scratch, digest)) {
            result = step_result::entry_failed;
            continue;
        }
        if (taken.stays) {
            char line[SHA256_LINE_SIZE];
            sha256_manifest_line(digest, extraction.output_path, slashes, line);
            sink_put(lines, line, std::strlen(line));
        }
    }
    sink_flush(lines);
    if (sink_failed(lines)) {
        console_error(QUARRY_ERROR_WRITE, QUARRY_STANDARD_OUTPUT_NAME);
        console_error_reason();
        return step_result::run_over;
    }
    return finish_archive_walk(archive, cut, selection, archive_path, result);
}
