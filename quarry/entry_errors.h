// The error lines of an archive and of its entries, for every walk over
// them (extraction, test, standard output, listing): each text is given in
// one place here, from the refusals and reports that the formats return.
#pragma once

#include "byte_sink.h"
#include "constants.h"
#include "lab.h"
#include "lab_extraction.h"
#include "mcmp.h"
#include "selection.h"
#include "step_result.h"

#include <cstdint>

// Where an entry's error lines go: printed as the run's error lines, or held
// as text in a sink, for a caller whose own line must come first (a JSON
// object): each line as a file receives it, its name as stored.
struct error_lines {
    byte_sink* held = nullptr;  // nullptr: printed
    bool any = false;           // a line was given
};

// The line of an archive that cannot be read at all.
void report_archive_refusal(error_lines& out, const lab_archive& archive, lab_archive_refusal refusal);

// The line of an entry that extraction refuses before any output is opened
// (lab_extraction_of); none when it does not.
void report_extraction_refusal(error_lines& out, const lab_archive& archive, uint32_t index,
                               const lab_extraction& extraction);

// The line of an entry whose name cannot be written (lab_entry_at).
void report_entry_refusal(error_lines& out, const lab_archive& archive, uint32_t index, const lab_entry& entry);

// The line of an entry whose output path would be longer than 259
// characters.
void report_path_too_long(error_lines& out, const char* name);

// The line of an entry whose output path names no file (lab_extraction_refusal::names_no_file):
// it cannot be created.
void report_names_no_file(error_lines& out, const char* output_path);

// The line of a stored entry of which only `got` bytes lie in the archive.
void report_cut_short(error_lines& out, const char* name, uint32_t got, uint32_t size);

// The line of an entry of which the archive holds no byte: it gets no file.
void report_past_end(error_lines& out, const char* name);

// The line of an entry of which only `held` bytes lie in the archive, whose
// output path names a file that exists and is kept whole.
void report_cut_kept(error_lines& out, const char* name, uint32_t held, uint32_t size, const char* output_path);

// The line after a walk that met `cut` cut entries (none: no line): where
// the archive ends and where its table needs it to end (lab_table_end).
void report_archive_cut(error_lines& out, const lab_archive& archive, unsigned long cut);

// What every walk over the taken entries prints at its end: the cut line of
// an archive that cuts `cut` of them, and the line of each pattern that took
// no entry. Returns the walk's grade so far, made entry_failed by either.
step_result finish_archive_walk(const lab_archive& archive, unsigned long cut, entry_selection& selection,
                                const char* archive_path, step_result result);

// The line of an MCMP entry that is not rebuilt at all; names_size is the
// size of its codec-name table.
void report_mcmp_refusal(error_lines& out, const char* name, mcmp_refusal refusal, uint16_t names_size);

// The lines of what a rebuild met beside a failed write: memory that ran
// out, missing stored bytes, blocks of unlisted codecs; in that order.
void report_mcmp_damage(error_lines& out, const char* name, const mcmp_report& report);
