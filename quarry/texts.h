// Every console text of quarry, in one place. Texts are printf formats;
// "%lu" takes an unsigned long.
#pragma once

#include "constants.h"
#include "version.h"

// The macros here bear names that quarry/quarry_texts.h defines too. A source file that includes
// both headers compiles cleanly only while each shared text is the same in both, so a change to
// one has to be made in the other.
#define QUARRY_BANNER \
    "\nQuarry v" TOOLS_VERSION " - Extracts internal files from a LAB archive\n" TOOLS_CREDIT_LINE "\n"
#define QUARRY_USAGE "usage: QUARRY labfile [targetdir]\n"

// Left without a line end so that dots can follow; QUARRY_LINE_END finishes the line.
#define QUARRY_EXTRACTING "Extracting \"%s\""
#define QUARRY_DECOMPRESSING "Decompressing \"%s\""
#define QUARRY_DOT "."
#define QUARRY_LINE_END "\n"

#define QUARRY_ERROR_OPEN_ARCHIVE "ERROR: Unable to open LAB archive [%s].\n"
#define QUARRY_ERROR_NOT_LAB "ERROR: File \"%s\" is not a valid LAB archive.\n"
#define QUARRY_ERROR_CREATE "ERROR: Unable to create file \"%s\".\n"

#define QUARRY_ERROR_EMPTY_TARGET "ERROR: The target directory name is empty.\n"
#define QUARRY_ERROR_TARGET_TOO_LONG "ERROR: Target directory name [%s] is too long.\n"
// Needed bytes first, held bytes second, both unsigned long long.
#define QUARRY_ERROR_TRUNCATED \
    "ERROR: LAB archive [%s] is truncated: its header and tables need %llu bytes, the file holds %llu.\n"
#define QUARRY_ERROR_NO_MEMORY "ERROR: Not enough memory for the tables of LAB archive [%s].\n"
// The number stands in for the name the entry lacks.
#define QUARRY_ERROR_NO_NAME "ERROR: Entry %lu of LAB archive [%s] has no name inside the name table.\n"
#define QUARRY_ERROR_UNSAFE_NAME "ERROR: Entry \"%s\" would be written outside the target directory; skipped.\n"
#define QUARRY_ERROR_THROUGH_LINK \
    "ERROR: Entry \"%s\" would be written through a link inside the target directory; skipped.\n"
#define QUARRY_ERROR_PATH_TOO_LONG "ERROR: Output path for entry \"%s\" is longer than 259 characters; skipped.\n"
// Extracted bytes first, then the entry's full size.
#define QUARRY_ERROR_CUT_SHORT \
    "ERROR: Entry \"%s\" runs past the end of the archive: %lu of its %lu bytes extracted.\n"
#define QUARRY_ERROR_WRITE "ERROR: Unable to write file \"%s\".\n"

#define QUARRY_ERROR_MCMP_TOO_SMALL "ERROR: Entry \"%s\" is smaller than its own MCMP header; not extracted.\n"
#define QUARRY_ERROR_MCMP_NAMES_TOO_LONG \
    "ERROR: Entry \"%s\" has a codec-name table of %lu bytes, more than the 500 supported; not extracted.\n"
#define QUARRY_ERROR_MCMP_MISSING \
    "ERROR: Entry \"%s\" runs past the end of the archive or of its block data: %llu bytes read as zero.\n"
// One line gives the number of such blocks, so an entry with many of them needs no line for each.
#define QUARRY_ERROR_MCMP_UNLISTED \
    "ERROR: Entry \"%s\" has %lu blocks whose codec is not in its codec-name table; copied as stored.\n"
#define QUARRY_ERROR_MCMP_NO_ROOM                                                                \
    "ERROR: Entry \"%s\" would decompress to %llu bytes, more than the %llu bytes free on the target; " \
    "not extracted.\n"
// Speaks of the rest because part of the entry may already be in the file.
#define QUARRY_ERROR_MCMP_NO_MEMORY "ERROR: Not enough memory to decompress entry \"%s\"; the rest of it is not written.\n"
#define QUARRY_ERROR_MCMP_WRITE "ERROR: Unable to write the file of entry \"%s\".\n"
