#include "listing.h"

#include "byte_sink.h"
#include "byte_source.h"
#include "console.h"
#include "entry_errors.h"
#include "json.h"
#include "lab.h"
#include "lab_extraction.h"
#include "mcmp.h"
#include "platform.h"
#include "quarry_texts.h"
#include "selection.h"

#include <cstdio>
#include <cstring>

namespace {

// What the listing says of one entry, and what a rebuild of its data would
// report.
struct entry_listing {
    uint32_t number;        // index from 1
    const char* name;       // nullptr when the entry has none
    bool long_name;         // longer than any path: the text shows its start
    bool mcmp;
    uint32_t offset;        // data_offset
    uint32_t size;
    uint64_t rebuilt_size;  // what extraction writes: the size, or the blocks' decompressed sizes
    uint32_t blocks;
    char codec_table[MCMP_NAME_BUFFER_SIZE];   // a copy of its codec-name table
    const char* codecs[MCMP_MAX_CODEC_NAMES];  // the names its blocks use, in table order, in codec_table
    size_t codec_count;
    mcmp_report damage;     // what a rebuild of an MCMP entry meets, from its tables
};

// JSON Lines go to standard output through a gather of their own, since
// every message of the run goes to standard error.
uint8_t json_gather[65536];

// An entry's error lines, held as text, as one JSON string: each without
// its "ERROR: " and its line end, joined by a blank.
void json_error_text(byte_sink& out, const uint8_t* lines, size_t length, byte_sink& joined)
{
    const auto* text = reinterpret_cast<const char*>(lines);
    const char* end = text + length;
    while (text < end) {
        const char* line_end = static_cast<const char*>(std::memchr(text, '\n', static_cast<size_t>(end - text)));
        if (line_end == nullptr)
            line_end = end;
        const char* shown = std::strncmp(text, "ERROR: ", 7) == 0 ? text + 7 : text;
        if (sink_written(joined) != 0)
            sink_put(joined, " ", 1);
        sink_put(joined, shown, static_cast<size_t>(line_end - shown));
        text = line_end + 1;
    }
    sink_put(joined, "", 1);
    json_string(out, reinterpret_cast<const char*>(joined.gather));
}

// The listing's JSON object of one entry; errors holds its error lines.
void print_json(byte_sink& out, const entry_listing& listed, const byte_sink& errors)
{
    json_text(out, "{\"index\":");
    json_number(out, listed.number);
    json_text(out, ",\"name\":");
    if (listed.name != nullptr)
        json_string(out, listed.name);
    else
        json_text(out, "null");
    json_text(out, listed.mcmp ? ",\"kind\":\"mcmp\",\"offset\":" : ",\"kind\":\"stored\",\"offset\":");
    json_number(out, listed.offset);
    json_text(out, ",\"size\":");
    json_number(out, listed.size);
    json_text(out, ",\"rebuilt_size\":");
    json_number(out, listed.rebuilt_size);
    json_text(out, ",\"blocks\":");
    json_number(out, listed.blocks);
    json_text(out, ",\"codecs\":[");
    for (size_t i = 0; i < listed.codec_count; ++i) {
        if (i != 0)
            json_text(out, ",");
        json_string(out, listed.codecs[i]);
    }
    json_text(out, "]");
    if (sink_written(errors) != 0) {
        json_text(out, ",\"error\":");
        work_buffer joined_memory;
        byte_sink joined = sink_to_memory(joined_memory);
        json_error_text(out, errors.gather, static_cast<size_t>(sink_written(errors)), joined);
    }
    json_text(out, "}\n");
}

// One line of the text listing: number, kind, stored size, rebuilt size, name.
void print_line(const entry_listing& listed)
{
    char kind[32];
    if (!listed.mcmp)
        std::snprintf(kind, sizeof kind, "stored");
    else
        std::snprintf(kind, sizeof kind, listed.blocks == 1 ? "MCMP, %lu block" : "MCMP, %lu blocks",
                      static_cast<unsigned long>(listed.blocks));
    char columns[96];
    std::snprintf(columns, sizeof columns, QUARRY_LIST_COLUMNS, static_cast<unsigned long>(listed.number), kind,
                  static_cast<unsigned long>(listed.size), static_cast<unsigned long long>(listed.rebuilt_size));
    // Shortened as in its error line; JSON holds the name whole.
    char shown[LAB_SHOWN_NAME_SIZE];
    console_print(QUARRY_LIST_LINE, columns, lab_shown_name(listed.name, listed.long_name, shown));
}

// The codec names that the blocks of a parsed entry use, in table order.
void list_used_codecs(const mcmp_entry& parsed, entry_listing& listed)
{
    bool used[MCMP_MAX_CODEC_NAMES] = {};
    const mcmp_block* blocks = mcmp_blocks(parsed);
    for (uint32_t i = 0; i < parsed.block_count; ++i) {
        if (blocks[i].codec_index < parsed.codec_names.count)
            used[blocks[i].codec_index] = true;
    }
    std::memcpy(listed.codec_table, parsed.name_table, sizeof listed.codec_table);
    listed.codec_count = 0;
    for (size_t i = 0; i < parsed.codec_names.count; ++i) {
        if (used[i])
            listed.codecs[listed.codec_count++] = listed.codec_table + (parsed.codec_names.names[i] - parsed.name_table);
    }
}

// What the entry's data is, as extraction tells it (lab_extraction_of):
// stored data, or an MCMP container with its blocks, what it rebuilds to
// and what a rebuild would report that its tables already show.
void describe_data(const lab_extraction& extraction, entry_listing& listed)
{
    const lab_entry& entry = extraction.entry;
    if (extraction.kind == lab_entry_kind::stored) {
        listed.rebuilt_size = entry.size;
        return;
    }
    const mcmp_entry& parsed = extraction.container;
    listed.mcmp = true;
    listed.blocks = parsed.block_count;
    if (extraction.kind == lab_entry_kind::refused_container)
        return;  // nothing is rebuilt: its file stays empty
    listed.rebuilt_size = parsed.claimed;
    list_used_codecs(parsed, listed);
    listed.damage.bytes_missing = mcmp_bytes_missing(parsed, source_remaining(extraction.data));
    listed.damage.unlisted_codecs = static_cast<uint32_t>(mcmp_unlisted_blocks(parsed));
}

// The error lines extraction would give the entry. Of an entry that
// extraction refuses before opening its output, only that is said:
// extraction does not get to its data.
void report_entry(error_lines& out, const lab_archive& archive, uint32_t index, const lab_extraction& extraction,
                  const entry_listing& listed)
{
    const lab_entry& entry = extraction.entry;
    const mcmp_entry& parsed = extraction.container;
    if (extraction.refusal != lab_extraction_refusal::none)
        report_extraction_refusal(out, archive, index, extraction);
    else if (extraction.kind == lab_entry_kind::refused_container)
        report_mcmp_refusal(out, entry.name, parsed.refusal, parsed.names_size);
    else if (extraction.kind == lab_entry_kind::container)
        report_mcmp_damage(out, entry.name, listed.damage);
    else if (extraction.held != entry.size)
        report_cut_short(out, entry.name, extraction.held, entry.size);
}

// What the listing adds up over the taken entries.
struct listing_totals {
    unsigned long entries;
    uint64_t stored;
    uint64_t rebuilt;
};

// One entry: its line or its JSON object, then the error lines extraction
// would give it. Its data is described whatever its name. An entry without
// a name has no line of text. False when it had an error line.
bool list_entry(const lab_archive& archive, uint32_t index, const char* prefix, byte_sink* json,
                work_buffer& held_memory, listing_totals& totals)
{
    lab_extraction extraction;
    lab_extraction_of(archive, index, lab_extraction_rules{prefix}, extraction);
    const lab_entry& entry = extraction.entry;
    entry_listing listed{};
    listed.number = index + 1;
    listed.offset = entry.data_offset;
    listed.size = entry.size;
    listed.name = entry.name;
    listed.long_name = entry.refusal == lab_refusal::name_too_long;
    describe_data(extraction, listed);

    // The JSON object holds the error lines as well; on the console they
    // follow the entry's line or object.
    if (json != nullptr) {
        byte_sink held = sink_to_memory(held_memory);
        error_lines in_object;
        in_object.held = &held;
        report_entry(in_object, archive, index, extraction, listed);
        print_json(*json, listed, held);
    } else if (listed.name != nullptr) {
        print_line(listed);
    }
    error_lines errors;
    report_entry(errors, archive, index, extraction, listed);
    ++totals.entries;
    totals.stored += listed.size;
    totals.rebuilt += listed.rebuilt_size;
    return !errors.any;
}

}  // namespace

step_result list_archive(const char* archive_path, const char* prefix, entry_selection& selection, bool json)
{
    error_lines printed;
    lab_archive archive;
    lab_archive_refusal refusal = lab_open_archive(archive_path, archive);
    if (refusal != lab_archive_refusal::none) {
        report_archive_refusal(printed, archive, refusal);
        return step_result::run_over;
    }
    // JSON Lines alone go to standard output, the console's text to
    // standard error (main sees to that).
    scoped_file standard_output;
    byte_sink json_lines = sink_to_discard(json_gather, sizeof json_gather);
    if (json) {
        standard_output = scoped_file(platform_standard_output());
        if (!standard_output) {
            console_error(QUARRY_ERROR_CREATE, QUARRY_STANDARD_OUTPUT_NAME);
            console_error_reason();
            return step_result::run_over;
        }
        json_lines = sink_to_file(standard_output.get(), json_gather, sizeof json_gather);
    } else {
        console_print(QUARRY_LIST_HEAD);
    }

    step_result result = step_result::done;
    listing_totals totals{};
    work_buffer held_memory;
    unsigned long cut = 0;
    for (uint32_t index = 0; index < archive.header.entry_count; ++index) {
        lab_entry entry = lab_entry_at(archive, index);
        if (!selection_takes(selection, entry))
            continue;
        if (lab_entry_bytes_held(archive, entry) != entry.size)
            ++cut;
        if (!list_entry(archive, index, prefix, json ? &json_lines : nullptr, held_memory, totals))
            result = step_result::entry_failed;
    }
    if (json)
        sink_flush(json_lines);
    else if (totals.entries == 1)
        console_print(QUARRY_LIST_TOTALS_ONE, totals.entries, static_cast<unsigned long long>(totals.stored),
                      static_cast<unsigned long long>(totals.rebuilt));
    else
        console_print(QUARRY_LIST_TOTALS, totals.entries, static_cast<unsigned long long>(totals.stored),
                      static_cast<unsigned long long>(totals.rebuilt));
    // The listing is the run's result: one that did not reach standard
    // output is a failure, told on standard error.
    if (json ? sink_failed(json_lines) : console_output_failed()) {
        console_use_error_stream();
        console_error(QUARRY_ERROR_WRITE, QUARRY_STANDARD_OUTPUT_NAME);
        // The JSON lines are written as a file is; the console's text
        // keeps its reason apart.
        if (json)
            console_error_reason();
        else
            console_output_reason();
        result = step_result::run_over;
    }
    // After the totals, as after an extraction's walk.
    return finish_archive_walk(archive, cut, selection, archive_path, result);
}
