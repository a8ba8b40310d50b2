/*
 * Turns refusal codes, byte counts and rebuild reports into error lines. Each reporter picks a
 * text and its arguments and hands them to one helper, which sends the line to the caller's sink
 * or to the console and records in the same error_lines object that a line was given. An
 * extraction refusal is passed on to the narrower reporters, so the same fault reads the same
 * wherever it is met. Nothing here clears the record, so a caller can pass one object through
 * several reports and then ask once whether any of them spoke.
 */
#include "entry_errors.h"

#include "console.h"
#include "quarry_texts.h"

#include <cstdarg>

namespace {

// Declared apart from its definition to carry the format check: 2 and 3 are the positions of the
// format and of the first variable argument, and must move if the parameters do. The reporters
// cast their integers because variable arguments are not converted to the type the format expects.
void error_line(error_lines& out, const char* format, ...) CONSOLE_PRINTF_FORMAT_AT(2, 3);

void error_line(error_lines& out, const char* format, ...)
{
    // Set for both destinations, so a caller can grade an entry without knowing where its lines
    // went.
    out.any = true;
    va_list arguments;
    va_start(arguments, format);
    if (out.held != nullptr)
        console_format_list(*out.held, format, arguments);
    else
        console_error_list(format, arguments);
    va_end(arguments);
}

}  // namespace

void report_archive_refusal(error_lines& out, const lab_archive& archive, lab_archive_refusal refusal)
{
    switch (refusal) {
    case lab_archive_refusal::none:
        break;
    case lab_archive_refusal::cannot_open:
        error_line(out, QUARRY_ERROR_OPEN_ARCHIVE, archive.path);
        // The reason goes to the console, not to the sink, so a caller that holds its lines gets
        // the first line alone.
        if (out.held == nullptr)
            console_error_reason();
        break;
    case lab_archive_refusal::not_a_file:
        error_line(out, QUARRY_ERROR_ARCHIVE_NOT_FILE);
        break;
    case lab_archive_refusal::not_lab:
        error_line(out, QUARRY_ERROR_NOT_LAB, archive.path);
        break;
    case lab_archive_refusal::truncated:
        error_line(out, QUARRY_ERROR_TRUNCATED, archive.path, static_cast<unsigned long long>(archive.tables_needed),
                   static_cast<unsigned long long>(archive.tables_held));
        break;
    case lab_archive_refusal::no_memory:
        error_line(out, QUARRY_ERROR_NO_MEMORY, archive.path);
        break;
    }
}

void report_entry_refusal(error_lines& out, const lab_archive& archive, uint32_t index, const lab_entry& entry)
{
    char shown[LAB_SHOWN_NAME_SIZE];
    switch (entry.refusal) {
    case lab_refusal::none:
        break;
    case lab_refusal::no_name:
        // The index counts from 0 and the line from 1: index 0 is shown as entry 1. The number
        // stands in for the name, which this entry lacks.
        error_line(out, QUARRY_ERROR_NO_NAME, static_cast<unsigned long>(index) + 1, archive.path);
        break;
    case lab_refusal::name_too_long:
        error_line(out, QUARRY_ERROR_PATH_TOO_LONG, lab_shown_name(entry.name, true, shown));
        break;
    case lab_refusal::outside_target:
        error_line(out, QUARRY_ERROR_UNSAFE_NAME, entry.name);
        break;
    }
}

void report_extraction_refusal(error_lines& out, const lab_archive& archive, uint32_t index,
                               const lab_extraction& extraction)
{
    const lab_entry& entry = extraction.entry;
    switch (extraction.refusal) {
    case lab_extraction_refusal::none:
        break;
    case lab_extraction_refusal::name:
        // The extraction refusal says only that the name is at fault; which fault it is stands in
        // entry.refusal.
        report_entry_refusal(out, archive, index, entry);
        break;
    case lab_extraction_refusal::path_too_long:
        report_path_too_long(out, entry.name);
        break;
    case lab_extraction_refusal::names_no_file:
        report_names_no_file(out, extraction.output_path);
        break;
    case lab_extraction_refusal::past_end:
        report_past_end(out, entry.name);
        break;
    }
}

void report_path_too_long(error_lines& out, const char* name)
{
    error_line(out, QUARRY_ERROR_PATH_TOO_LONG, name);
}

void report_names_no_file(error_lines& out, const char* output_path)
{
    // No reason line follows, unlike after a create that failed in extract_entry: this path is
    // refused before any create is tried, so there is no platform failure to explain.
    error_line(out, QUARRY_ERROR_CREATE, output_path);
}

void report_cut_short(error_lines& out, const char* name, uint32_t got, uint32_t size)
{
    error_line(out, QUARRY_ERROR_CUT_SHORT, name, static_cast<unsigned long>(got), static_cast<unsigned long>(size));
}

void report_past_end(error_lines& out, const char* name)
{
    error_line(out, QUARRY_ERROR_PAST_END, name);
}

void report_cut_kept(error_lines& out, const char* name, uint32_t held, uint32_t size, const char* output_path)
{
    error_line(out, QUARRY_ERROR_CUT_KEPT, name, static_cast<unsigned long>(held), static_cast<unsigned long>(size),
               output_path);
}

void report_archive_cut(error_lines& out, const lab_archive& archive, unsigned long cut)
{
    // Returning before error_line leaves out.any as it was, so a walk without cut entries does not
    // count as one with errors.
    if (cut == 0)
        return;
    error_line(out, cut == 1 ? QUARRY_ERROR_ARCHIVE_CUT_ONE : QUARRY_ERROR_ARCHIVE_CUT,
               static_cast<unsigned long long>(lab_archive_size(archive)),
               static_cast<unsigned long long>(lab_table_end(archive)), cut);
}

step_result finish_archive_walk(const lab_archive& archive, unsigned long cut, entry_selection& selection,
                                const char* archive_path, step_result result)
{
    error_lines printed;
    report_archive_cut(printed, archive, cut);
    if (cut != 0)
        result = step_result::entry_failed;
    // Tested on its own rather than as an else, so unused patterns are still reported after a cut
    // line. Either finding replaces the grade passed in; with neither, it is returned unchanged.
    if (selection_report_unused(selection, archive_path) != step_result::done)
        result = step_result::entry_failed;
    return result;
}

void report_mcmp_refusal(error_lines& out, const char* name, mcmp_refusal refusal, uint16_t names_size)
{
    switch (refusal) {
    case mcmp_refusal::none:
        break;
    case mcmp_refusal::too_small:
        error_line(out, QUARRY_ERROR_MCMP_TOO_SMALL, name);
        break;
    case mcmp_refusal::names_too_long:
        error_line(out, QUARRY_ERROR_MCMP_NAMES_TOO_LONG, name, static_cast<unsigned long>(names_size));
        break;
    case mcmp_refusal::no_memory:
        error_line(out, QUARRY_ERROR_MCMP_NO_MEMORY, name);
        break;
    }
}

void report_mcmp_damage(error_lines& out, const char* name, const mcmp_report& report)
{
    // The three tests are independent, so one report can give up to three lines. A report with
    // none of them leaves out.any untouched, which rebuild_mcmp relies on to grade the entry done.
    // A failed write has no line here; rebuild_mcmp handles it and returns before calling this.
    if (report.out_of_memory)
        error_line(out, QUARRY_ERROR_MCMP_NO_MEMORY, name);
    if (report.bytes_missing != 0)
        error_line(out, QUARRY_ERROR_MCMP_MISSING, name, static_cast<unsigned long long>(report.bytes_missing));
    if (report.unlisted_codecs != 0)
        error_line(out, report.unlisted_codecs == 1 ? QUARRY_ERROR_MCMP_UNLISTED_ONE : QUARRY_ERROR_MCMP_UNLISTED, name,
                   static_cast<unsigned long>(report.unlisted_codecs));
}
