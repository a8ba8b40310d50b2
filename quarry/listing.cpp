#include "listing.h"

#include "console.h"
#include "lab.h"
#include "mcmp.h"
#include "paths.h"
#include "platform.h"
#include "selection.h"
#include "texts.h"
#include "utf8.h"

#include <cstdio>
#include <cstring>

namespace {

// Room for the error lines of one entry, for its JSON object: a few lines,
// each with a name of at most 262 characters.
constexpr size_t ERROR_TEXT_SIZE = 4096;

// What the listing says of one entry.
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
    char errors[ERROR_TEXT_SIZE];  // its error lines, held (console_hold_errors)
};

// JSON Lines go to standard output through a buffer of their own, since
// every message of the run goes to standard error.
struct json_output {
    platform_file* file;
    char buffer[65536];
    size_t used;
    bool failed;  // a write failed: the rest is dropped
};

void json_flush(json_output& out)
{
    if (out.used != 0 && out.file != nullptr && !out.failed &&
        !platform_write(out.file, out.buffer, static_cast<uint32_t>(out.used)))
        out.failed = true;
    out.used = 0;
}

void json_put(json_output& out, const char* text, size_t length)
{
    while (length != 0) {
        if (out.used == sizeof out.buffer)
            json_flush(out);
        size_t room = sizeof out.buffer - out.used;
        size_t piece = length < room ? length : room;
        std::memcpy(out.buffer + out.used, text, piece);
        out.used += piece;
        text += piece;
        length -= piece;
    }
}

void json_text(json_output& out, const char* text)
{
    json_put(out, text, std::strlen(text));
}

void json_number(json_output& out, unsigned long long value)
{
    char digits[24];
    int length = std::snprintf(digits, sizeof digits, "%llu", value);
    json_put(out, digits, static_cast<size_t>(length));
}

void json_escape(json_output& out, unsigned code)
{
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
    json_put(out, escaped, 6);
}

// A JSON string of the bytes of a name: well-formed UTF-8 as it is, with
// '"', '\' and the controls (below 0x20, 0x7F, U+0080 to U+009F) escaped;
// every byte outside a well-formed sequence as \udcXX, the low surrogate
// U+DC00 plus the byte, so that a reader gets the bytes back exactly (in
// Python: .encode("utf-8", "surrogateescape")).
void json_string(json_output& out, const char* text)
{
    json_put(out, "\"", 1);
    const auto* c = reinterpret_cast<const unsigned char*>(text);
    while (*c != 0) {
        if (*c < 0x80) {
            if (*c == '"' || *c == '\\') {
                const char escaped[2] = {'\\', static_cast<char>(*c)};
                json_put(out, escaped, 2);
            } else if (*c < 0x20 || *c == 0x7F) {
                json_escape(out, *c);
            } else {
                json_put(out, reinterpret_cast<const char*>(c), 1);
            }
            ++c;
            continue;
        }
        size_t length = utf8_sequence_length(c);
        if (length == 0) {
            json_escape(out, 0xDC00u + *c);
            ++c;
        } else if (length == 2 && c[0] == 0xC2 && c[1] <= 0x9F) {
            json_escape(out, c[1]);
            c += 2;
        } else {
            json_put(out, reinterpret_cast<const char*>(c), length);
            c += length;
        }
    }
    json_put(out, "\"", 1);
}

// The entry's held error lines as one JSON string: each without its
// "ERROR: ", joined by a blank.
void json_error_text(json_output& out, const char* lines)
{
    char text[ERROR_TEXT_SIZE];
    size_t length = 0;
    for (const char* line = lines; *line != '\0'; line += std::strlen(line) + 1) {
        const char* shown = std::strncmp(line, "ERROR: ", 7) == 0 ? line + 7 : line;
        size_t piece = std::strlen(shown);
        if (length != 0)
            text[length++] = ' ';
        std::memcpy(text + length, shown, piece);
        length += piece;
    }
    text[length] = '\0';
    json_string(out, text);
}

void print_json(json_output& out, const entry_listing& listed)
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
    if (listed.errors[0] != '\0') {
        json_text(out, ",\"error\":");
        json_error_text(out, listed.errors);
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

// An MCMP entry from its head and tables: its blocks, what it rebuilds to,
// and the error lines of a rebuild that the tables already show.
void describe_mcmp(platform_file* archive, const uint8_t (&head)[MCMP_HEAD_SIZE], const lab_entry& entry,
                   uint64_t archive_size, entry_listing& listed)
{
    mcmp_entry parsed;
    mcmp_parse_entry(archive, head, entry, parsed);
    listed.blocks = parsed.block_count;
    if (parsed.refusal != mcmp_refusal::none) {
        // Nothing is rebuilt: its file stays empty.
        mcmp_print_refusal(entry.name, parsed);
        return;
    }
    listed.rebuilt_size = parsed.claimed;
    list_used_codecs(parsed, listed);
    uint64_t missing = mcmp_bytes_missing(parsed, archive_size);
    if (missing != 0)
        console_error(QUARRY_ERROR_MCMP_MISSING, entry.name, static_cast<unsigned long long>(missing));
    unsigned long unlisted = mcmp_unlisted_blocks(parsed);
    if (unlisted != 0)
        console_error(QUARRY_ERROR_MCMP_UNLISTED, entry.name, unlisted);
}

// What the entry's data is: its head tells an MCMP container from stored
// data, as extraction tells them apart; only an entry that holds a whole
// head can be a container.
void describe_data(const lab_archive& archive, const lab_entry& entry, entry_listing& listed)
{
    const uint64_t archive_size = platform_size(archive.file.get());
    uint8_t head[MCMP_HEAD_SIZE] = {};
    uint32_t got = entry.size < MCMP_HEAD_SIZE
                       ? 0
                       : platform_read_at(archive.file.get(), entry.data_offset, head, sizeof head);
    if (mcmp_is_head(head, got)) {
        listed.mcmp = true;
        describe_mcmp(archive.file.get(), head, entry, archive_size, listed);
        return;
    }
    listed.rebuilt_size = entry.size;
    const uint64_t end = uint64_t{entry.data_offset} + entry.size;
    if (end > archive_size) {
        uint64_t there = entry.data_offset < archive_size ? archive_size - entry.data_offset : 0;
        console_error(QUARRY_ERROR_CUT_SHORT, entry.name, static_cast<unsigned long>(there),
                      static_cast<unsigned long>(entry.size));
    }
}

// What the listing adds up over the taken entries.
struct listing_totals {
    unsigned long entries;
    uint64_t stored;
    uint64_t rebuilt;
};

// One entry: its line or its JSON object, then the error lines extraction
// would give it. Of an entry whose name extraction refuses, only that is
// said; its data is described all the same. An entry without a name has no
// line of text. False when it had an error line.
bool list_entry(const lab_archive& archive, uint32_t index, const char* prefix, json_output* json,
                listing_totals& totals)
{
    lab_entry entry = lab_entry_at(archive, index);
    entry_listing listed{};
    listed.number = index + 1;
    listed.offset = entry.data_offset;
    listed.size = entry.size;
    listed.name = entry.name;
    listed.long_name = entry.refusal == lab_refusal::name_too_long;

    char output_path[PATH_BUFFER_SIZE] = {};
    const bool path_fits = entry.refusal == lab_refusal::none &&
                           path_copy(output_path, sizeof output_path, prefix) &&
                           path_append(output_path, sizeof output_path, entry.name);
    const bool names_file = path_fits && path_names_file(output_path);
    if (!names_file) {
        // What the data would say is not said: extraction does not get to it.
        char unsaid[ERROR_TEXT_SIZE];
        console_hold_errors(unsaid, sizeof unsaid);
        describe_data(archive, entry, listed);
    }
    console_hold_errors(listed.errors, sizeof listed.errors);
    if (entry.refusal != lab_refusal::none)
        lab_print_refusal(archive, index, entry);
    else if (!path_fits)
        console_error(QUARRY_ERROR_PATH_TOO_LONG, entry.name);
    else if (!names_file)
        console_error(QUARRY_ERROR_CREATE, output_path);
    else
        describe_data(archive, entry, listed);
    console_hold_errors(nullptr, 0);

    if (json != nullptr)
        print_json(*json, listed);
    else if (listed.name != nullptr)
        print_line(listed);
    for (const char* line = listed.errors; *line != '\0'; line += std::strlen(line) + 1)
        console_error("%s\n", line);
    ++totals.entries;
    totals.stored += listed.size;
    totals.rebuilt += listed.rebuilt_size;
    return listed.errors[0] == '\0';
}

}  // namespace

step_result lab_list_archive(const char* archive_path, const char* prefix, entry_selection& selection, bool json)
{
    lab_archive archive;
    if (lab_open_archive(archive_path, archive) != step_result::done)
        return step_result::run_over;
    // JSON Lines alone go to standard output, the console's text to
    // standard error (main sees to that).
    json_output* out = nullptr;
    static json_output json_lines;
    scoped_file standard_output;
    if (json) {
        standard_output = scoped_file(platform_standard_output());
        if (!standard_output) {
            console_error(QUARRY_ERROR_CREATE, QUARRY_STANDARD_OUTPUT_NAME);
            return step_result::run_over;
        }
        json_lines.file = standard_output.get();
        json_lines.used = 0;
        json_lines.failed = false;
        out = &json_lines;
    } else {
        console_print(QUARRY_LIST_HEAD);
    }

    step_result result = step_result::done;
    listing_totals totals{};
    for (uint32_t index = 0; index < archive.header.entry_count; ++index) {
        if (!selection_takes(selection, lab_entry_at(archive, index)))
            continue;
        if (!list_entry(archive, index, prefix, out, totals))
            result = step_result::entry_failed;
    }
    if (json)
        json_flush(json_lines);
    else if (totals.entries == 1)
        console_print(QUARRY_LIST_TOTALS_ONE, totals.entries, static_cast<unsigned long long>(totals.stored),
                      static_cast<unsigned long long>(totals.rebuilt));
    else
        console_print(QUARRY_LIST_TOTALS, totals.entries, static_cast<unsigned long long>(totals.stored),
                      static_cast<unsigned long long>(totals.rebuilt));
    // The listing is the run's result: one that did not reach standard
    // output is a failure, told on standard error.
    bool lost = json ? json_lines.failed : console_output_failed();
    if (lost) {
        console_use_error_stream();
        console_error(QUARRY_ERROR_WRITE, QUARRY_STANDARD_OUTPUT_NAME);
        result = step_result::run_over;
    }
    if (selection_report_unused(selection, archive_path) != step_result::done)
        result = step_result::entry_failed;
    return result;
}
